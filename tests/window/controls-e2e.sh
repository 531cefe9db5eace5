#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The list, covers, screenshots and steps by one picture on the real program under an X server,
# full screen, keys sent with xdotool. Two tagged sound files with covers (orange, then blue)
# named on the command line: the first cover shows; at its end the player stops (black), or,
# after L, goes on to the second (blue) and remembers list mode in its settings file. A
# 160x120 film stored at 2:1 whose pictures count themselves in 8 bars: paused, S saves a
# 320x120 PNG in the Pictures folder, and "." and "," move the count by exactly one. A 10 s
# film with a 1 kHz tone, sped up to 2 as it plays: the rest of it is heard in half its time,
# its picture there and moving after the change, its tone at 1 kHz in what SDL's disk driver
# wrote.
# Usage (with DISPLAY set, e.g. under scripts/with-xvfb.sh): controls-e2e.sh ORLUNE CLIPS
set -euo pipefail
orlune=${1:?usage: controls-e2e.sh ORLUNE CLIPS}
clips=${2:?usage: controls-e2e.sh ORLUNE CLIPS}
export QT_FONT_DPI=96 SDL_AUDIODRIVER=dummy

. "$(dirname "$0")/../e2e-common.sh"
private_runtime_dir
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
# The newest screenshot, and the count its bars show.
newest() { ls -t "$work"/pictures/Orlune/*.png 2>/dev/null | head -n 1; }
count() { frame_number "$1"; }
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
end

echo "-- ] three times while playing: the rest of a 10 s film is heard in half its time, at 1 kHz"
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=10 \
    -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=10 -c:v libx264 -preset veryfast \
    -pix_fmt yuv420p -c:a aac -b:a 64k -shortest "$work/ten.mp4"
record_sound
# The middle of the screen (a grab takes about half a second), and whether such a grab is no
# black picture (its mean level above 5 %).
screen() { import -window root -crop 480x270+720+405 +repage "$work/screen-$1.png" 2>/dev/null; }
lit() {
    awk -v m="$(convert "$work/screen-$1.png" -colorspace gray -format '%[fx:mean]' info:)" \
        'BEGIN { exit !(m > 0.05) }'
}
play ten.mp4
waitfor 10 bash -c "! { $(declare -f centre colour black); black; }" || fail "no picture"
xdotool key bracketright bracketright bracketright
# Where the change falls in what SDL's disk driver wrote (mono S16 at 48 kHz, in real time).
changed=$(($(sound_bytes) / 2))
sleep 0.2
# Moving: a later grab, still lit, shows another picture (a busy machine may hold one grab back).
moved() {
    screen b && lit b &&
        [ "$(compare -metric AE "$work/screen-a.png" "$work/screen-b.png" null: 2>&1 || true)" != 0 ]
}
screen a
lit a || fail "black after the change"
waitfor 3 moved || fail "the picture stands still after the change"
waitfor 15 black || fail "the film did not end: $(centre)"
end
# The sound tells the speed: the film's time left at the change (10 s less what was heard
# before it) is heard after it in half that time, give or take a fifth.
read -r before after <<<"$(sound_samples |
    awk -v k="$changed" '{ n++; if ($1 > 300 || $1 < -300) { if (!first) first = n; last = n } }
         END { printf "%.2f %.2f", (k - first) / 48000, (last - k) / 48000 }')"
echo "heard $before s before the change and $after s after it"
awk -v b="$before" -v a="$after" 'BEGIN { r = a / ((10 - b) / 2); exit !(b > 0 && r > 0.8 && r < 1.2) }' ||
    fail "heard $after s after the change, not about $(echo "(10 - $before) / 2" | bc -l | cut -c1-4)"
# The tone's rising zero crossings over a second of the sound after the change.
hz=$(sound_samples $(((changed + 12000) * 2)) $((48000 * 2)) | rising_crossings)
echo "tone at $hz Hz"
awk -v f="$hz" 'BEGIN { exit !(f > 980 && f < 1020) }' || fail "the tone is at $hz Hz, not 1000"
echo "PASS"
