#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program under an X server, driven with the real mouse: a list file names a clip, a
# double click on its entry plays it, a click on the stop button stops it. Checked from outside:
# the picture area shows a changing, non-black picture; the sound written by SDL's disk driver
# carries the clip's 1 kHz tone; after Stop the picture area is black.
# Usage (with DISPLAY set, e.g. under scripts/with-xvfb.sh): endtoend.sh ORLUNE CLIP
set -euo pipefail
orlune=${1:?usage: endtoend.sh ORLUNE CLIP}
clip=${2:?usage: endtoend.sh ORLUNE CLIP}
here=$(cd "$(dirname "$0")" && pwd)

. "$(dirname "$0")/../e2e-common.sh"

printf '%s\n' "$clip" >"$work/Orlunelist.txt"
cd "$work"
record_sound
"$orlune" >"$work/app.log" 2>&1 &
pid=$!

wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Orlune$' | head -n 1) ||
    fail "the main window did not appear"
eval "$(xdotool getwindowgeometry --shell "$wid")" # X, Y, WIDTH, HEIGHT
echo "window at $X,$Y size ${WIDTH}x$HEIGHT"

# Places inside the window (the form's fixed layout): the first list entry, the stop button,
# and a patch in the middle of the picture label.
entry_x=$((X + 60)) entry_y=$((Y + 44))
stop_x=$((X + WIDTH - 427)) stop_y=$((Y + HEIGHT - 34))
patch="400x300+$((X + WIDTH - 600))+$((Y + 150))"

shot() { import -window root -crop "$patch" +repage "$work/$1.png"; }
brightness() { convert "$work/$1.png" -colorspace Gray -format '%[fx:mean]' info:; }
lit() { shot "$1" && awk -v m="$(brightness "$1")" 'BEGIN { exit !(m > 0.1) }'; }
dark() { shot "$1" && awk -v m="$(brightness "$1")" 'BEGIN { exit !(m < 0.02) }'; }
differs() {
    shot b
    local n
    n=$(compare -metric AE -fuzz 5% "$work/a.png" "$work/b.png" null: 2>&1 || true)
    [ "${n%%.*}" -gt 1000 ] 2>/dev/null
}

dark before || fail "the picture area is not black before playing ($(brightness before))"

xdotool mousemove --sync "$entry_x" "$entry_y" click --repeat 2 --delay 100 1
waitfor 20 lit a || fail "no picture after the double click ($(brightness a))"
waitfor 10 differs || fail "the picture does not change while playing"

# Two seconds of sound (16-bit mono at 48 kHz), then its tone.
waitfor 20 sounded 200000 || fail "the sound file stays (nearly) empty"
python3 "$here/tone.py" "$sound" 1000 48000 1 || fail "the sound is not the clip's tone"

xdotool mousemove --sync "$stop_x" "$stop_y" click 1
waitfor 10 dark after || fail "the picture area is not black after Stop ($(brightness after))"
kill -0 "$pid" 2>/dev/null || fail "the program died"
echo "picture, sound and stop all seen from outside"
