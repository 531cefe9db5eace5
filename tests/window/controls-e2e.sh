#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The list, covers, screenshots and steps by one picture on the real program under an X server,
# full screen, keys sent with xdotool. Two tagged sound files with covers (orange, then blue)
# named on the command line: the first cover shows; at its end the player stops (black), or,
# after L, goes on to the second (blue) and remembers list mode in its settings file. A
# 160x120 film stored at 2:1 whose pictures count themselves in 8 bars: paused, S saves a
# 320x120 PNG in the Pictures folder, and "." and "," move the count by exactly one.
# Usage (with DISPLAY set, e.g. under scripts/with-xvfb.sh): controls-e2e.sh ORLUNE CLIPS
set -euo pipefail
orlune=${1:?usage: controls-e2e.sh ORLUNE CLIPS}
clips=${2:?usage: controls-e2e.sh ORLUNE CLIPS}
export QT_FONT_DPI=96 SDL_AUDIODRIVER=dummy

. "$(dirname "$0")/../e2e-common.sh"
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME" "$work/pictures"
echo "XDG_PICTURES_DIR=\"$work/pictures\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"

# The colour at the middle of the screen (the picture, full screen) as "R G B".
centre() {
    import -window root -crop 1x1+960+540 +repage -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info: 2>/dev/null
}
colour() { # colour R G B: the middle of the screen is within 40 of it
    local r g b
    read -r r g b <<<"$(centre)"
    [ -n "${b:-}" ] && [ $((r > $1 ? r - $1 : $1 - r)) -lt 40 ] &&
        [ $((g > $2 ? g - $2 : $2 - g)) -lt 40 ] && [ $((b > $3 ? b - $3 : $3 - b)) -lt 40 ]
}
orange() { colour 200 100 50; }
blue() { colour 50 100 200; }
black() { colour 0 0 0; }
play() { start_fullscreen "$@"; } # play FILE...: the program in the work folder, full screen
end() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
    rm -f "$work/Orlunelist.txt"
}
# The newest screenshot, and the count its bars show (bar b at x = (2b+1)/16 of the width).
newest() { ls -t "$work"/pictures/Orlune/*.png 2>/dev/null | head -n 1; }
count() {
    local f=$1 n=0 b w h
    read -r w h <<<"$(identify -format '%w %h' "$f")"
    for b in 0 1 2 3 4 5 6 7; do
        if [ "$(convert "$f" -format "%[fx:p{$(((2 * b + 1) * w / 16)),$((h / 2))}.intensity>0.5]" info:)" = 1 ]; then
            n=$((n | (1 << b)))
        fi
    done
    echo "$n"
}
shots() { ls "$work"/pictures/Orlune/*.png 2>/dev/null | wc -l; }
snap() { # snap N: S, then the Nth screenshot is there
    xdotool key s
    waitfor 10 bash -c "[ \$(ls '$work'/pictures/Orlune/*.png 2>/dev/null | wc -l) -ge $1 ]" ||
        fail "no screenshot $1"
    sleep 0.3
}

cp "$clips/covered.mp3" "$clips/covered.m4a" "$clips/wide.mp4" "$work/"

echo "-- list mode off: the cover shows, and the end of the entry stops"
play covered.mp3 covered.m4a
waitfor 10 orange || fail "no orange cover: $(centre)"
waitfor 15 black || fail "the end did not stop: $(centre)"
sleep 2
black || fail "something played after the end: $(centre)"
end

echo "-- L: the next entry follows, and list mode is remembered"
play covered.mp3 covered.m4a
xdotool key l
waitfor 10 orange || fail "no orange cover: $(centre)"
waitfor 15 blue || fail "the next entry did not follow: $(centre)"
grep -q 'listMode=true' "$XDG_CONFIG_HOME/orlune/orlune.conf" || fail "list mode not remembered"
end
rm -f "$XDG_CONFIG_HOME/orlune/orlune.conf"

echo "-- S saves the picture at its own size; '.' and ',' step by one picture"
play wide.mp4
sleep 1
xdotool key space
sleep 0.5
snap 1
first=$(newest)
[ "$(identify -format '%wx%h' "$first")" = 320x120 ] ||
    fail "screenshot $(basename "$first") is $(identify -format '%wx%h' "$first"), not 320x120"
[[ "$(basename "$first")" =~ ^wide_00-00-0[0-9]\.[0-9]{3}\.png$ ]] || fail "named $(basename "$first")"
n=$(count "$first")
echo "paused at picture $n"
xdotool key period
sleep 1
snap 2
[ "$(count "$(newest)")" = $((n + 1)) ] || fail "'.' went from $n to $(count "$(newest)")"
xdotool key comma
sleep 1
xdotool key comma
sleep 1
snap 3
[ "$(count "$(newest)")" = $((n - 1)) ] || fail "', ,' went from $((n + 1)) to $(count "$(newest)")"
echo "PASS"
