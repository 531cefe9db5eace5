#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLUNE_QT=5
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# The same suite built against Qt 6 (in build-qt6/), so that neither Qt build rots.
cmake -S . -B build-qt6 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLUNE_QT=6
cmake --build build-qt6 -j"$(nproc)"
ctest --test-dir build-qt6 --output-on-failure -j"$(nproc)"

# Hardening: the suite again under AddressSanitizer + UndefinedBehaviorSanitizer, the engine's
# tests under ThreadSanitizer, and each fuzz target for a bounded time (a crash fails the run).
./scripts/test-sanitized.sh
./scripts/fuzz.sh 60
