#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-sanitize/ and
# runs the whole test suite there (leaks inside system libraries are suppressed), then builds
# the engine's tests with ThreadSanitizer into build-tsan/ and runs them (ctest names engine_*).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
jobs=${ORLUNE_JOBS:-$(nproc)}
./scripts/install-deps.sh test

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DORLUNE_SANITIZE=address -DORLUNE_QT=5
cmake --build build-sanitize -j"$jobs"
(
  export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
)

# Optimised, so that the engine still plays in real time under ThreadSanitizer's slowdown.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLUNE_SANITIZE=thread -DORLUNE_QT=5
cmake --build build-tsan -j"$jobs" --target tst_engine tst_units tst_pictures
(
  export TSAN_OPTIONS="suppressions=$top/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
  ctest --test-dir build-tsan -R '^engine_' --output-on-failure -j"$jobs"
)
