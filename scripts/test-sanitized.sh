#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-sanitize/ and
# runs the whole test suite there; leaks inside system libraries are suppressed.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
./scripts/install-deps.sh test
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DORLUNE_SANITIZE=ON
cmake --build build-sanitize -j"$(nproc)"
export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"
