#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Subtitles and audio tracks on the real program under an X server: a Matroska file with two
# audio tracks (440 Hz, 880 Hz) and two subtitle tracks with a line every 2 s, back to back, played
# full screen. V, J and # are sent with xdotool; the subtitle is seen by the bright pixels at the
# bottom of the screen, the corner note at the top left, and the sound by the frequency of what
# SDL's disk driver wrote last.
# Usage (with DISPLAY set, e.g. under scripts/with-xvfb.sh): tracks-e2e.sh ORLUNE CLIP
set -euo pipefail
orlune=${1:?usage: tracks-e2e.sh ORLUNE CLIP}
clip=${2:?usage: tracks-e2e.sh ORLUNE CLIP}
export QT_FONT_DPI=96

. "$(dirname "$0")/../e2e-common.sh"
private_runtime_dir
record_sound

shot() { import -window root -crop "$1" +repage "$work/$2.png"; }
# The share of pixels brighter than 80 % in an area.
bright() { shot "$1" "$2" && convert "$work/$2.png" -colorspace Gray -threshold 80% -format '%[fx:mean]' info:; }
lit() { awk -v b="$(bright "$1" "$2")" 'BEGIN { exit !(b > 0.004) }'; }
dark() { awk -v b="$(bright "$1" "$2")" 'BEGIN { exit !(b < 0.0005) }'; }
# The frequency of the left channel over the last quarter second written (stereo, 48 kHz).
tone() {
    local skip
    skip=$((($(sound_bytes) / 4 - 14400) * 4))
    [ "$skip" -gt 0 ] || { echo 0; return; }
    echo $(($(sound_samples "$skip" 48000 | rising_crossings 2) * 4))
}
near() { local f; f=$(tone); [ "$f" -gt $(($1 - 30)) ] && [ "$f" -lt $(($1 + 30)) ]; }

cp "$clip" "$work/film.mkv"
start_fullscreen film.mkv
sleep 1
# Full screen at 1920x1080: the line in the bottom sixth, the note in the top-left corner.
line=1600x220+160+840
note=400x80+0+0

echo "-- the Simplified Chinese track is chosen and drawn"
waitfor 20 lit "$line" a || fail "no subtitle at the bottom ($(bright "$line" a))"
waitfor 10 near 440 || fail "not the first audio track: $(tone) Hz"

echo "-- V hides and shows, saying so in the corner"
# The note stays 2 s from when the program takes the key, which a busy machine may delay.
xdotool key v
waitfor 4 lit "$note" n1 || fail "no note after V ($(bright "$note" n1))"
waitfor 5 dark "$line" b || fail "V did not hide the subtitle ($(bright "$line" b))"
xdotool key v
waitfor 5 lit "$line" c || fail "V did not show the subtitle again"
waitfor 6 dark "$note" n2 || fail "the note stayed"

echo "-- J: the Traditional track, then none, then the first again"
xdotool key j
waitfor 4 lit "$note" n3 || fail "no note after J"
sleep 1
waitfor 5 lit "$line" d || fail "the second subtitle track is not drawn ($(bright "$line" d))"
xdotool key j
waitfor 5 dark "$line" e || fail "J past the last track did not turn the subtitles off"
xdotool key j
waitfor 5 lit "$line" f || fail "J did not come back to the first track"

echo "-- #: the second audio track, where the first was"
xdotool key numbersign
waitfor 5 near 880 || fail "# did not switch to the second audio track: $(tone) Hz"
waitfor 5 lit "$line" g || fail "the subtitle went with the audio switch"
xdotool key numbersign
waitfor 5 near 440 || fail "# did not come back to the first audio track: $(tone) Hz"
echo "PASS"
