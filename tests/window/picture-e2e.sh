#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The picture's shape on the real program under an X server of 1280x1024 (5:4), full screen,
# keys sent with xdotool. A phone's video stored 640x360 asking for a quarter turn: its bright
# corner lands where the ffmpeg tool's own turning puts it, filling the screen and, after A,
# kept at 576x1024 between black bars left and right (A remembered in the settings file). A PAL
# DVD's 720x576 picture at 64:45, started again with the proportions remembered: 1280x720
# between black bars above and below (a picture taken as 5:4 would fill the screen); after A
# it fills the screen again. Its subtitle is drawn on the picture: kept, above the bar below it;
# filling, at the bottom of the screen.
# Usage (with DISPLAY set, under scripts/with-xvfb.sh --size 1280x1024x24): picture-e2e.sh
#        ORLUNE FIXTURES
set -euo pipefail
orlune=${1:?usage: picture-e2e.sh ORLUNE FIXTURES}
fixtures=${2:?usage: picture-e2e.sh ORLUNE FIXTURES}
export QT_FONT_DPI=96 SDL_AUDIODRIVER=dummy

. "$(dirname "$0")/../e2e-common.sh"
private_runtime_dir

# The screen once, then its pixels as "R G B".
snap() { import -window root "$work/screen.ppm"; }
pixel() {
    convert "$work/screen.ppm" -crop "1x1+$1+$2" +repage \
        -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:
}
# is X Y KIND: the pixel is black (every channel below 16), lit (one above 24, the picture's
# dark grey included) or blue (the DVD's 60,140,220, each within 40).
is() {
    local r g b
    read -r r g b <<<"$(pixel "$1" "$2")"
    case $3 in
    black) [ "$r" -lt 16 ] && [ "$g" -lt 16 ] && [ "$b" -lt 16 ] ;;
    lit) [ "$r" -gt 24 ] || [ "$g" -gt 24 ] || [ "$b" -gt 24 ] ;;
    blue) [ $((r > 60 ? r - 60 : 60 - r)) -lt 40 ] && [ $((g > 140 ? g - 140 : 140 - g)) -lt 40 ] &&
        [ $((b > 220 ? b - 220 : 220 - b)) -lt 40 ] ;;
    esac
}
# looks "X Y KIND ...": one screen shows every point as said; else says the first that is not.
looks() {
    snap
    local x y kind
    set -- $1
    while [ $# -ge 3 ]; do
        x=$1 y=$2 kind=$3
        shift 3
        is "$x" "$y" "$kind" || { why="$x,$y is $(pixel "$x" "$y"), not $kind"; return 1; }
    done
}
# The bright quarter (0 top left, 1 top right, 2 bottom left, 3 bottom right) of the screen's
# rectangle W H X Y, or of the ffmpeg tool's first picture of a file; "none" unless one quarter
# is bright and the others are not.
brightest() { # four levels, 0 .. 255 each
    awk '{ m = 1; for (i = 2; i <= 4; i++) if ($i > $m) m = i
           for (i = 1; i <= 4; i++) if ((i == m) != ($i > 160)) { print "none"; exit }
           print m - 1 }'
}
quarter_on_screen() {
    local w=$1 h=$2 x=$3 y=$4 levels="" qx qy r g b
    snap
    for qy in 1 3; do
        for qx in 1 3; do
            read -r r g b <<<"$(pixel $((x + qx * w / 4)) $((y + qy * h / 4)))"
            levels="$levels $(((r + g + b) / 3))"
        done
    done
    echo "$levels" | brightest
}
quarter_of_tool() {
    ffmpeg -hide_banner -loglevel error -nostdin -i "$1" -frames:v 1 -vf scale=2:2:flags=area \
        -f rawvideo -pix_fmt gray - | od -An -tu1 | brightest
}
end() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
    rm -f "$work/Orlunelist.txt"
}

cp "$fixtures/phone-90.mp4" "$fixtures/anamorphic-720x576.mp4" "$work/"
corner=$(quarter_of_tool "$work/phone-90.mp4")
echo "the ffmpeg tool shows the phone's bright corner in quarter $corner"

echo "-- upright corner: the phone's picture turned as the tool turns it, filling the screen"
start_fullscreen phone-90.mp4
waitfor 15 looks "640 4 lit 640 1019 lit 4 512 lit 1275 512 lit" || fail "not filling the screen: $why"
got=$(quarter_on_screen 1280 1024 0 0)
[ "$got" = "$corner" ] || fail "the bright corner is in quarter $got, not $corner"

echo "-- A: kept at 576x1024 between bars left and right, the corner still in place"
xdotool key a
waitfor 10 looks "344 512 black 360 512 lit 919 512 lit 935 512 black 640 4 lit 640 1019 lit" ||
    fail "not kept at 576x1024 in the middle: $why"
got=$(quarter_on_screen 576 1024 352 0)
[ "$got" = "$corner" ] || fail "kept, the bright corner is in quarter $got, not $corner"
grep -q 'keepProportions=true' "$XDG_CONFIG_HOME/orlune/orlune.conf" || fail "A not remembered"
end

echo "-- kept from the start: the DVD's picture at 16:9, bars above and below, its subtitle on it"
# A subtitle file beside the film, shown with it: one line from start to end.
printf '1\n00:00:00,000 --> 00:00:30,000\n画面里的字幕\n\n' >"$work/anamorphic-720x576.srt"
start_fullscreen anamorphic-720x576.mp4
waitfor 15 looks "160 144 black 160 160 blue 160 863 blue 160 879 black 8 512 blue 1271 512 blue" ||
    fail "not kept at 1280x720 in the middle: $why"
# The share of bright pixels (the subtitle's white) in the screen's rectangle WxH+X+Y.
bright() {
    snap
    convert "$work/screen.ppm" -crop "$1" +repage -colorspace Gray -threshold 80% \
        -format '%[fx:mean]' info:
}
some() { awk -v b="$(bright "$1")" 'BEGIN { exit !(b > 0.002) }'; }
waitfor 15 some 1280x200+0+672 || fail "no subtitle at the bottom of the picture"
below=$(bright 1280x152+0+872)
awk -v b="$below" 'BEGIN { exit !(b == 0) }' || fail "subtitle drawn on the bar below ($below)"

echo "-- A again: filling the screen, no bars, the subtitle at the bottom of the screen"
xdotool key a
waitfor 10 looks "160 8 blue 160 1015 blue 8 512 blue 1271 512 blue" || fail "not filling: $why"
waitfor 10 some 1280x152+0+872 || fail "no subtitle at the bottom of the screen"
grep -q 'keepProportions=false' "$XDG_CONFIG_HOME/orlune/orlune.conf" || fail "A not remembered"
echo "PASS"
