#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program under an X server and a private session bus, driven from outside as a desktop
# would: keys sent with xdotool, files named on the command line, a second start in the same
# folder (handed over, ends with 0; a missing file handed over is warned about), a start in
# another folder (a player of its own), a start after a player was killed (its socket must not
# block), and MPRIS calls through playerctl.
# Usage (with DISPLAY set and a session bus, e.g. under scripts/with-xvfb.sh dbus-run-session --):
#   desktop-e2e.sh ORLUNE CLIP
set -euo pipefail
orlune=${1:?usage: desktop-e2e.sh ORLUNE CLIP}
clip=${2:?usage: desktop-e2e.sh ORLUNE CLIP}
export SDL_AUDIODRIVER=dummy QT_FONT_DPI=96

. "$(dirname "$0")/../e2e-common.sh"
private_runtime_dir
# Several players here: each is ended, and every log shown.
logs='*.log'
windowids() { # windowids REGEX: the shown windows whose name matches (as xdotool reads it)
    local id
    for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
        [[ "$(xdotool getwindowname "$id" 2>/dev/null)" =~ $1 ]] && echo "$id"
    done
    return 0
}
windows() { windowids "$1" | wc -l; }
has_windows() { [ "$(windows "$1")" -eq "$2" ]; }
at_geometry() { [ "$(geometry "$1")" = "$2" ]; }
shot() { import -window root -crop "$1" +repage "$work/$2.png"; }
lit() { shot "$1" "$2" && [ "$(convert "$work/$2.png" -colorspace Gray -format '%[fx:mean>0.1]' info:)" = 1 ]; }
difference() { # difference PATCH: pixels that differ between two shots half a second apart
    shot "$1" c1 && sleep 0.5 && shot "$1" c2 || { echo -1; return; }
    local n
    n=$(compare -metric AE -fuzz 5% "$work/c1.png" "$work/c2.png" null: 2>&1 || true)
    echo "${n%%.*}"
}
changes() { [ "$(difference "$1")" -gt 1000 ]; }
pixel() { import -window root -crop "1x1+$1+$2" +repage -format '%[hex:u.p{0,0}]' info: 2>/dev/null; }
still() { local n; n=$(difference "$1"); [ "$n" -ge 0 ] && [ "$n" -lt 100 ]; }
dismiss() { # closes the box titled $1 with its default button
    local id
    id=$(windowids "$1" | head -n 1)
    xdotool windowfocus --sync "$id" key Return 2>/dev/null || true
    waitfor 10 has_windows "$1" 0
}
start() { # start DIR NAME ARGS...: the program in DIR, logged to NAME.log
    local dir=$1 name=$2
    shift 2
    (cd "$dir" && exec "$orlune" "$@") >"$work/$name.log" 2>&1 &
    also_end "$!"
    last=$!
}

one=$work/one other=$work/other
mkdir -p "$one" "$other"
cp "$clip" "$one/clip.mp4"
cp "$clip" "$one/second clip.mp4"

echo "-- files on the command line: toolkit options taken, the file played, the missing reported"
start "$one" first -style Fusion clip.mp4 gone.mp4
player=$last
waitfor 30 has_windows '^错误$' 1 || fail "no warning about gone.mp4"
grep -qx "$one/clip.mp4" "$one/Orlunelist.txt" || fail "the list file lacks the absolute path"
[ "$(wc -l <"$one/Orlunelist.txt")" -eq 1 ] || fail "the list file holds more than the file"
dismiss '^错误$' || fail "the warning did not close"
[ -n "$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -type s -name 'orlune-*')" ] ||
    fail "no socket in the runtime folder: $(ls "$XDG_RUNTIME_DIR")"
wid=$(windowids '^Orlune$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$wid")"
picture="300x200+$((X + WIDTH - 600))+$((Y + 200))"
waitfor 20 lit "$picture" a || fail "no picture from the file argument"
waitfor 10 changes "$picture" || fail "the picture does not move"

echo "-- keys: Space pauses and resumes, F and Esc, Delete on the list, Ctrl+O"
xdotool windowfocus --sync "$wid"
xdotool key space
waitfor 5 still "$picture" || fail "Space did not pause"
xdotool key space
waitfor 5 changes "$picture" || fail "Space did not resume"
background=$(pixel $((X + 2)) $((Y + 2))) # the window's own grey, beside the playlist
xdotool key f
waitfor 10 at_geometry "$wid" "0 0 1920 1080" || fail "F: window at $(geometry "$wid")"
sleep 0.5
for at in "3 540" "1916 540" "960 3" "960 1076"; do # the picture reaches every edge
    [ "$(pixel $at)" != "$background" ] || fail "full screen: window grey at $at"
done
waitfor 10 changes "400x300+760+390" || fail "no moving picture in full screen"
xdotool key Escape
waitfor 10 at_geometry "$wid" "$X $Y $WIDTH $HEIGHT" || fail "Esc: window at $(geometry "$wid")"
printf 'extra\n' >>"$one/Orlunelist.txt" # read only at start: the next save rewrites it
xdotool mousemove --sync $((X + 60)) $((Y + 44)) click 1 # the first entry, current
xdotool key Delete
waitfor 10 bash -c "[ ! -s '$one/Orlunelist.txt' ]" || fail "Delete did not save the emptied list"
xdotool key ctrl+o
waitfor 10 has_windows '添加到播放列表' 1 || fail "Ctrl+O opened no file dialog"
xdotool windowfocus --sync "$(windowids '添加到播放列表' | head -n 1)"
xdotool key Escape
waitfor 10 has_windows '添加到播放列表' 0 || fail "the file dialog stayed"

echo "-- a second start in the same folder hands its file over and ends with 0"
(cd "$one" && exec "$orlune" "second clip.mp4") >"$work/second.log" 2>&1 &
second=$!
also_end "$second"
status=0
waitfor 15 bash -c "! kill -0 $second 2>/dev/null" || fail "the second start still runs"
wait "$second" || status=$?
[ "$status" -eq 0 ] || fail "the second start ended with $status"
waitfor 10 grep -qx "$one/second clip.mp4" "$one/Orlunelist.txt" || fail "not appended"
has_windows '^Orlune$' 1 || fail "more than one window"
waitfor 10 changes "$picture" || fail "the handed file does not play"
[ "$(playerctl --player=orlune metadata xesam:title)" = "second clip.mp4" ] ||
    fail "the running player does not play the handed file"

echo "-- a start that hands over a missing file: the warning, and the player outlives the box"
(cd "$one" && exec "$orlune" gone.mp4) >"$work/missing.log" 2>&1 || fail "no hand-over of gone.mp4"
waitfor 30 has_windows '^错误$' 1 || fail "no warning about the handed gone.mp4"
sleep 0.5 # the start has hung up while the box is open
dismiss '^错误$' || fail "the warning about the handed gone.mp4 did not close"
sleep 0.5
kill -0 "$player" 2>/dev/null || fail "the player ended after the warning about a handed file"
has_windows '^Orlune$' 1 || fail "the player's window went with the warning"

echo "-- MPRIS: status, pause, play, volume"
[ "$(playerctl --player=orlune status)" = Playing ] || fail "status: $(playerctl --player=orlune status)"
playerctl --player=orlune pause
waitfor 5 bash -c '[ "$(playerctl --player=orlune status)" = Paused ]' || fail "MPRIS Pause"
waitfor 5 still "$picture" || fail "paused through MPRIS but the picture moves"
playerctl --player=orlune play
waitfor 5 changes "$picture" || fail "MPRIS Play did not resume"
playerctl --player=orlune volume 0.4
waitfor 5 bash -c '[ "$(playerctl --player=orlune volume)" = 0.400000 ]' || fail "MPRIS Volume"

echo "-- another folder: a player of its own"
start "$other" other
waitfor 30 has_windows '^Orlune$' 2 || fail "the start in another folder made no window"
kill -0 "$last" || fail "the start in another folder ended"
waitfor 10 bash -c 'playerctl --list-all | grep -q "orlune.instance"' || fail "no second MPRIS name"

echo "-- a killed player's socket does not block the next start"
kill -KILL "$player"
wait "$player" 2>/dev/null || true
start "$one" again
waitfor 30 has_windows '^Orlune$' 2 || fail "no window after the crash"
kill -0 "$last" || fail "the start after the crash ended: $(cat "$work/again.log")"
(cd "$one" && exec "$orlune") >"$work/third.log" 2>&1 || fail "a start beside it did not hand over"

echo "-- Qt's own texts follow the locale: the same warning box in Chinese and in C differs"
boxshot() { # boxshot NAME LOCALE: the warning about a missing argument, as the screen shows it
    mkdir -p "$work/$1"
    (cd "$work/$1" && LC_ALL=$2 LANG=$2 exec "$orlune" gone.mp4) >"$work/$1.log" 2>&1 &
    local pid=$!
    also_end "$pid"
    waitfor 30 has_windows '^错误$' 1 ||
        fail "no warning under $2; windows: $(for i in $(xdotool search --onlyvisible --name .); do
            echo "$i=$(xdotool getwindowname "$i")"; done | tr '\n' ' ')"
    sleep 0.5
    import -window "$(windowids '^错误$' | head -n 1)" "$work/$1.png"
    dismiss '^错误$' || fail "the warning under $2 did not close"
    kill "$pid"
}
boxshot zh zh_CN.UTF-8
boxshot en C.UTF-8
sizes="$(identify -format '%wx%h' "$work/zh.png") $(identify -format '%wx%h' "$work/en.png")"
if [ "${sizes% *}" = "${sizes#* }" ]; then
    n=$(compare -metric AE "$work/zh.png" "$work/en.png" null: 2>&1 || true)
    [ "${n%%.*}" -gt 50 ] 2>/dev/null || fail "the box reads the same in Chinese and in C ($n)"
fi

echo "-- MPRIS Quit ends the player with 0"
pid_again=$last
dbus-send --session --type=method_call --dest=org.mpris.MediaPlayer2.orlune \
    /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Quit
waitfor 10 bash -c "! kill -0 $pid_again 2>/dev/null" || fail "Quit did not end it"
status=0
wait "$pid_again" || status=$?
[ "$status" -eq 0 ] || fail "Quit ended with $status"
echo "keys, arguments, the single player and MPRIS all seen from outside"
