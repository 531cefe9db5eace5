#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) into
# build-fuzz/ and runs each for SECONDS (default 60), starting from the seeds that
# make-fuzz-seeds.sh makes and from what earlier runs found (build-fuzz/corpus). Prints each
# target's runs, runs a second and crashes; fails when any target crashed, hung or leaked
# (the input that did it is kept in build-fuzz/crashes/).
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (targets: engine subtitles listfile)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(engine subtitles listfile)
build=$top/build-fuzz
jobs=${ORLUNE_JOBS:-$(nproc)}

mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DORLUNE_FUZZ=ON -DORLUNE_SANITIZE=address -DORLUNE_QT=5 >"$build/cmake.log" 2>&1 ||
  { cat "$build/cmake.log"; exit 1; }
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}"
seeds=$build/seeds
if [ ! -f "$seeds/.made" ] || [ scripts/make-fuzz-seeds.sh -nt "$seeds/.made" ]; then
  rm -rf "$seeds"
  scripts/make-fuzz-seeds.sh "$seeds"
  touch "$seeds/.made"
fi

export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1"
failed=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  crashes=$build/crashes
  mkdir -p "$corpus" "$crashes"
  log=$build/fuzz-$t.log
  before=$(find "$crashes" -name "$t-*" | wc -l)
  set +e
  "$build/tests/fuzz/fuzz_$t" -max_total_time="$secs" -timeout=25 -rss_limit_mb=4096 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$crashes/$t-" \
    "$corpus" "$seeds/$t" >"$log" 2>&1
  status=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  after=$(find "$crashes" -name "$t-*" | wc -l)
  rate=$(awk -v r="${runs:-0}" -v s="${took:-$secs}" 'BEGIN { printf "%.1f", (s > 0 ? r / s : 0) }')
  echo "fuzz $t: ${runs:-?} runs in ${took:-?} s ($rate runs/s), $((after - before)) crashes," \
       "corpus $(find "$corpus" -type f | wc -l) inputs, exit $status"
  if [ "$status" -ne 0 ] || [ "$after" -ne "$before" ]; then
    failed=1
    grep -E 'ERROR|SUMMARY|fuzz_|==[0-9]+==|artifact' "$log" | head -n 40 >&2 || true
  fi
done
exit $failed
