#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Soak of the real program under an X server: a clip plays, then 50 jumps (+10 s and -10 s in
# turn, each reopening the clip in a new engine) are clicked on bfastforward and bfastback.
# Afterwards the process's threads and open files come back to their counts while playing
# before the jumps, and its resident memory stays within a few MiB (read from /proc/PID; not
# with ORLUNE_SOAK_MEMORY=off, for sanitizer builds).
# Usage (with DISPLAY set, e.g. under scripts/with-xvfb.sh): jumps.sh ORLUNE CLIP
set -euo pipefail
orlune=${1:?usage: jumps.sh ORLUNE CLIP}
clip=${2:?usage: jumps.sh ORLUNE CLIP}
if [ ! -d /proc/self/fd ]; then
    echo "SKIP: reads /proc"
    exit 0
fi

. "$(dirname "$0")/../e2e-common.sh"

# Qt's pool threads come and go by themselves (one ends after 30 s without work), each with its
# event dispatcher's descriptor: both are left out of the counts.
pooled() { cat /proc/"$pid"/task/*/comm 2>/dev/null | grep -c '^Thread (pooled)$' || true; }
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }
threads() { echo $(($(awk '/^Threads:/ { print $2 }' "/proc/$pid/status") - $(pooled))); }
fds() { echo $(($(ls "/proc/$pid/fd" | wc -l) - $(pooled))); }
names() { cat /proc/"$pid"/task/*/comm 2>/dev/null | sort | uniq -c | tr -s ' \n' ' '; }
files() { ls -l "/proc/$pid/fd" 2>/dev/null | awk 'NR > 1 { print $NF }' | sed 's/[0-9]*//g' | sort | uniq -c | tr -s ' \n' ' '; }
playing() { [ "$(threads)" -gt "$idle_threads" ]; }

printf '%s\n' "$clip" >"$work/Orlunelist.txt"
cd "$work"
# Each new decoding thread may take a malloc arena of its own, and what the arenas keep varies
# by a few MiB from run to run; with two arenas the reading is what the program holds. Fixed
# thresholds keep malloc from raising them after large frees (then it holds up to tens of MiB
# freed): large buffers go back to the system when freed, and so does a heap's free top.
MALLOC_ARENA_MAX=2 MALLOC_MMAP_THRESHOLD_=131072 MALLOC_TRIM_THRESHOLD_=131072 \
    SDL_AUDIODRIVER=dummy "$orlune" >"$work/app.log" 2>&1 &
pid=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Orlune$' | head -n 1) ||
    fail "the main window did not appear"
eval "$(xdotool getwindowgeometry --shell "$wid")" # X, Y, WIDTH, HEIGHT
# Places inside the window (the form's fixed layout): the first list entry, the two jump buttons.
entry_x=$((X + 60)) entry_y=$((Y + 44))
back_x=$((X + WIDTH - 564)) forward_x=$((X + WIDTH - 379)) buttons_y=$((Y + HEIGHT - 34))
sleep 1
idle_threads=$(threads)

xdotool mousemove --sync "$entry_x" "$entry_y" click --repeat 2 --delay 100 1
waitfor 20 playing || fail "the clip did not start (threads stay at $idle_threads)"
jump() {
    xdotool mousemove --sync "$1" "$buttons_y" click 1
    sleep 0.25 # a pace for the clicks; nothing is measured against it
}
# A few jumps first, so that every one-time set-up is done; then the resting values.
for _ in 1 2; do jump "$forward_x"; jump "$back_x"; done
# The last jump's engine settles (its device and threads start, the old one is let go) before the
# resting counts are read: the same counts on five readings in a row.
steady() {
    local last="" now same=0
    for _ in $(seq 100); do
        now="$(threads) $(fds)"
        if [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; fi
        [ "$same" -ge 4 ] && return 0
        last=$now
        sleep 0.2
    done
    return 1
}
steady || fail "the counts never settled after the first jumps"
rest_rss=$(rss) rest_threads=$(threads) rest_fds=$(fds) rest_names=$(names) rest_files=$(files)
for _ in $(seq 25); do jump "$forward_x"; jump "$back_x"; done
kill -0 "$pid" 2>/dev/null || fail "the program died"
back() { [ "$(threads)" -eq "$rest_threads" ] && [ "$(fds)" -eq "$rest_fds" ]; }
waitfor 10 back || fail "threads $rest_threads -> $(threads), fds $rest_fds -> $(fds) after 50 jumps
  threads before: $rest_names
  threads after:  $(names)
  files before: $rest_files
  files after:  $(files)"
end_rss=$(rss)
echo "soak window: 50 jumps; resident $rest_rss -> $end_rss KiB ($((end_rss - rest_rss))), threads" \
     "$rest_threads -> $(threads), fds $rest_fds -> $(fds)"
if [ "${ORLUNE_SOAK_MEMORY:-on}" != off ]; then
    [ $((end_rss - rest_rss)) -le 8192 ] || fail "resident memory grew by more than 8 MiB"
fi
grep -q 'ERROR' "$work/app.log" && fail "the program reported errors" || true
echo "50 jumps leave threads, files and memory as they were"
