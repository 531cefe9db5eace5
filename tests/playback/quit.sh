#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Quitting while a file plays: the real program, started with a clip to play (SDL's disk driver),
# is closed from outside as a window manager would (no tray under Xvfb: closing quits). It must
# end by itself; the time from the close request to its end is printed.
# Usage (with DISPLAY set, e.g. under scripts/with-xvfb.sh): quit.sh ORLUNE WMDELETE CLIP
set -euo pipefail
orlune=${1:?usage: quit.sh ORLUNE WMDELETE CLIP}
wmdelete=${2:?usage: quit.sh ORLUNE WMDELETE CLIP}
clip=${3:?usage: quit.sh ORLUNE WMDELETE CLIP}

. "$(dirname "$0")/../e2e-common.sh"

cd "$work"
: >Orlunelist.txt
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw" "$orlune" "$clip" >"$work/app.log" 2>&1 &
pid=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Orlune$' | head -n 1) ||
    fail "the main window did not appear"
sounded() { [ "$(stat -c %s "$work/sound.raw" 2>/dev/null || echo 0)" -gt 96000 ]; }
waitfor 20 sounded || fail "the clip does not play"

# Generous: the program's own part is a few tens of milliseconds.
(sleep 5 && kill -9 "$pid" 2>/dev/null) &
watchdog=$!
start=$(date +%s%N)
"$wmdelete" "$wid" || fail "could not send WM_DELETE_WINDOW"
status=0
wait "$pid" || status=$?
end=$(date +%s%N)
pid=""
kill "$watchdog" 2>/dev/null || true
[ "$status" -ne 137 ] || fail "still running 5 s after the close request"
[ "$status" -eq 0 ] || fail "ended with status $status"
echo "quit while playing: the process ended $(((end - start) / 1000000)) ms after the close request"
