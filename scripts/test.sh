#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
# Hardening: the suite again under AddressSanitizer + UndefinedBehaviorSanitizer, the engine's
# tests under ThreadSanitizer, and each fuzz target for a bounded time (a crash fails the run).
./scripts/test-sanitized.sh
./scripts/fuzz.sh 60
