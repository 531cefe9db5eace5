#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Full screen on the real program under an X server with a real window manager (openbox), keys
# and clicks sent with xdotool: one F, or one double click on the picture, gives the picture alone
# on the whole screen (no list, no buttons), and Esc, F or a double click gives back the window's
# exact earlier geometry. From a fresh start with a film as argument (F as soon as the window
# shows), after a second start handed a file over, paused, after a jump, and by double clicks.
# Usage (with DISPLAY set, e.g. under scripts/with-xvfb.sh): fullscreen-e2e.sh ORLUNE CLIP
set -euo pipefail
orlune=${1:?usage: fullscreen-e2e.sh ORLUNE CLIP}
clip=${2:?usage: fullscreen-e2e.sh ORLUNE CLIP}
export SDL_AUDIODRIVER=dummy QT_FONT_DPI=96

. "$(dirname "$0")/../e2e-common.sh"
private_runtime_dir
logs='*.log'
cp "$clip" "$work/clip.mp4"
cp "$clip" "$work/second clip.mp4"

start_window_manager openbox

at_geometry() { [ "$(geometry)" = "$1" ]; }
# Whether the screen at x y shows the test picture's colour bars: a saturated colour, where the
# window's grey, the list's white and the label's black are not.
coloured() {
    local r g b hi lo
    read -r r g b <<<"$(import -window root -crop "1x1+$1+$2" +repage \
        -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info: 2>/dev/null)"
    [ -n "${b:-}" ] || return 1
    hi=$((r > g ? (r > b ? r : b) : (g > b ? g : b)))
    lo=$((r < g ? (r < b ? r : b) : (g < b ? g : b)))
    [ $((hi - lo)) -gt 100 ]
}
# The picture reaches every edge of the screen: left, right, top and bottom (clear of the
# picture's own clock at the top left).
picture_alone() {
    coloured 3 540 && coloured 1916 540 && coloured 1100 3 && coloured 1100 1076
}
click_picture() { # a double click in the middle of the picture
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    xdotool mousemove --sync $((X + WIDTH - 400)) $((Y + 300)) click --repeat 2 --delay 60 1
}
# round WHAT IN OUT: full screen by IN (f or double), the picture alone on it, left by OUT (Escape,
# f or double) to the geometry of before, which it keeps.
round() {
    local what=$1 in=$2 out=$3 before
    before=$(geometry)
    if [ "$in" = double ]; then click_picture; else xdotool key "$in"; fi
    waitfor 10 at_geometry "0 0 1920 1080" || fail "$what: $in gave the window at $(geometry)"
    waitfor 10 picture_alone || fail "$what: $in did not leave the picture alone on the screen"
    sleep 0.5 # whatever the window manager still had to say about it
    at_geometry "0 0 1920 1080" || fail "$what: full screen went, the window at $(geometry)"
    if [ "$out" = double ]; then click_picture; else xdotool key "$out"; fi
    waitfor 10 at_geometry "$before" || fail "$what: $out left the window at $(geometry), not $before"
    sleep 0.5
    at_geometry "$before" || fail "$what: after $out the window moved on to $(geometry)"
}

echo "-- a fresh start with a film: the first F"
(cd "$work" && exec "$orlune" clip.mp4) >"$work/app.log" 2>&1 &
pid=$!
waitfor 30 bash -c "xdotool search --onlyvisible --name '^Orlune$' >/dev/null 2>&1" || fail "no window"
wid=$(xdotool search --onlyvisible --name '^Orlune$' | head -n 1)
waitfor 10 bash -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $wid ]" ||
    fail "the window manager did not make the window active"
round "fresh start" f Escape

echo "-- after a second start handed a file over"
(cd "$work" && exec "$orlune" "second clip.mp4") >"$work/second.log" 2>&1 || fail "no hand-over"
waitfor 10 grep -qx "$work/second clip.mp4" "$work/Orlunelist.txt" || fail "not handed over"
sleep 1
round "hand-over" f Escape
round "hand-over, double click" double double

echo "-- paused"
xdotool key space
round "paused" f f

echo "-- after a jump"
xdotool key Right
round "jump" f Escape
round "jump, double click and Esc" double Escape
echo "full screen in and out under a window manager"
