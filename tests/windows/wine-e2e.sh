#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows program under Wine, driven from outside as a Windows desktop user would: the
# installer installs silently into Program Files with a Start menu entry; the installed Orlune.exe
# starts from another folder, finds its icons beside itself, reads a GBK list file (code page 936)
# with Windows paths, rewrites it after a Remove byte for byte in GBK with CR LF, plays a clip whose
# brightness rises each second (seen on screenshots) with its 1 kHz tone written by SDL's disk
# driver, and stops on the keyboard's stop key; a second start in the same folder hands over the
# named pipe a file whose name is outside code page 936 and ends with 0, and the list file becomes
# UTF-8 with a byte-order mark; the tray icon shows in Wine's tray; Quit in its menu ends the
# process with 0; the ZIP's folder runs where it is unpacked; the uninstaller removes the program
# and leaves the list file.
# Usage (DISPLAY set, WINEPREFIX a fresh prefix after `wineboot -i`, LANG=zh_CN.UTF-8 so that Wine's
# ANSI code page is 936; scripts/test-windows.sh sets all of this up):
#   wine-e2e.sh INSTALLER.exe PORTABLE.zip CLIP
set -euo pipefail
installer=${1:?usage: wine-e2e.sh INSTALLER.exe PORTABLE.zip CLIP}
zip=${2:?usage: wine-e2e.sh INSTALLER.exe PORTABLE.zip CLIP}
clip=${3:?usage: wine-e2e.sh INSTALLER.exe PORTABLE.zip CLIP}
here=$(cd "$(dirname "$0")" && pwd)
export WINEDEBUG=${WINEDEBUG:--all}

. "$here/../e2e-common.sh"
logs='*.log'

c=$WINEPREFIX/drive_c
app="$c/Program Files/Orlune"
exe='C:\Program Files\Orlune\Orlune.exe'
test_dir=$c/orlune-test # C:\orlune-test
mkdir -p "$test_dir/work" "$test_dir/媒体"

shot() { import -window root -crop "$1" +repage "$work/$2.png"; }
brightness() { convert "$work/$1.png" -colorspace Gray -format '%[fx:mean]' info:; }
window_of() { timeout 90 xdotool search --sync --onlyvisible --name "$1" | head -n 1; }

echo "-- the installer installs silently into Program Files with a Start menu entry"
wine "$installer" /S >"$work/installer.log" 2>&1 || fail "the installer ended with $?"
for f in Orlune.exe qt.conf img/play.png img/Orlune.png platforms/qwindows.dll \
    styles/qwindowsvistastyle.dll imageformats/qico.dll Qt5Core.dll Qt5Gui.dll Qt5Widgets.dll \
    Qt5Network.dll zlib1.dll avformat-59.dll avcodec-59.dll avutil-57.dll swscale-6.dll swresample-4.dll \
    SDL2.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll Uninstall.exe; do
    [ -f "$app/$f" ] || fail "the installed folder lacks $f"
done
shortcut=$(find "$c" -path '*Start Menu/Programs*' -iname 'Orlune.lnk' | head -n 1)
[ -n "$shortcut" ] || fail "no Start menu entry"
echo "installed; Start menu entry ${shortcut#"$c/"}"

echo "-- from another folder: a GBK list file (code page 936) with Windows paths"
cp "$clip" "$test_dir/媒体/亮度.mp4"
# A drive letter that does not exist, the clip by a path with backslashes, a network path.
entries=('D:\音乐\不存在的歌.mp3' 'C:\orlune-test\媒体\亮度.mp4' '\\服务器\共享\影片.mkv')
gbk() { printf '%s\r\n' "$@" | iconv -f UTF-8 -t GBK; }
gbk "${entries[@]}" >"$test_dir/work/Orlunelist.txt"
! iconv -f UTF-8 -t UTF-8 "$test_dir/work/Orlunelist.txt" >/dev/null 2>&1 ||
    fail "the GBK list file is valid UTF-8 too, so it would not show the code page"
(cd "$test_dir/work" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='C:\orlune-test\sound.raw' \
    exec wine "$exe") >"$work/app.log" 2>&1 &
pid=$!
also_end "$pid"
wid=$(window_of '^Orlune$') || fail "the main window did not appear"
eval "$(xdotool getwindowgeometry --shell "$wid")" # X, Y, WIDTH, HEIGHT
echo "window at $X,$Y size ${WIDTH}x$HEIGHT"
# Places inside the window (the form's fixed layout): the first list entry, the row of buttons,
# and a patch in the middle of the picture label.
entry_x=$((X + 60)) entry_y=$((Y + 44))
buttons="${WIDTH}x44+$X+$((Y + HEIGHT - 56))"
patch="400x300+$((X + WIDTH - 600))+$((Y + 150))"
sleep 2 # the first paint
shot "$buttons" buttons
shot "${WIDTH}x${HEIGHT}+$X+$Y" window

echo "-- the icons it switches to come from img/ beside it: the repeat button's, on a click"
# The form's first icons are compiled in; those that change at run time are read from img/. The
# repeat button switches at any time, playing or not; clicked twice it is as it was.
toggle_loop() {
    xdotool mousemove --sync $((X + 617)) $((Y + HEIGHT - 32)) sleep 0.3 click 1 \
        mousemove --sync $((X + 60)) $((Y + HEIGHT - 87)) sleep 0.5
}
toggle_loop
shot "$buttons" looped
toggle_loop
switched=$(compare -metric AE -fuzz 5% "$work/buttons.png" "$work/looped.png" null: 2>&1 || true)
[ "${switched%%.*}" -gt 50 ] 2>/dev/null ||
    fail "the repeat button did not change on a click ($switched pixels differ)"

echo "-- the tray icon shows in Wine's tray"
tray=$(timeout 30 xdotool search --sync --onlyvisible --name '^Wine System Tray$' | head -n 1) ||
    fail "no tray icon (Wine's tray window stays hidden)"
eval "$(xdotool getwindowgeometry --shell --prefix TRAY_ "$tray")"
echo "tray at $TRAY_X,$TRAY_Y size ${TRAY_WIDTH}x$TRAY_HEIGHT"

echo "-- Remove rewrites the list file byte for byte in GBK with CR LF"
xdotool mousemove --sync "$entry_x" "$entry_y" click 1
sleep 0.5
xdotool key Delete
expected=$work/expected.txt
gbk "${entries[@]:1}" >"$expected"
waitfor 20 cmp -s "$expected" "$test_dir/work/Orlunelist.txt" ||
    fail "the list file after Remove is not the other entries in GBK: $(od -c "$test_dir/work/Orlunelist.txt" | head -n 5)"

echo "-- the clip named by a backslashed path plays: its picture brightens each second"
dark() { shot "$patch" before && awk -v m="$(brightness before)" 'BEGIN { exit !(m < 0.02) }'; }
dark || fail "the picture area is not black before playing ($(brightness before))"
xdotool mousemove --sync "$entry_x" "$entry_y" click --repeat 2 --delay 100 1
lit() { shot "$patch" a && awk -v m="$(brightness a)" 'BEGIN { exit !(m > 0.1) }'; }
waitfor 60 lit || fail "no picture after the double click ($(brightness a))"
first=$(brightness a)
brighter() { shot "$patch" b && awk -v a="$first" -v b="$(brightness b)" 'BEGIN { exit !(b > a + 0.1) }'; }
waitfor 20 brighter || fail "the picture does not brighten while playing ($first, then $(brightness b))"
echo "picture brightness $first, then $(brightness b)"

echo "-- its sound, written by SDL's disk driver, is the clip's 1 kHz tone"
sound=$test_dir/sound.raw # SDL_DISKAUDIOFILE, as Windows names it, above
waitfor 30 sounded 200000 || fail "the sound file stays (nearly) empty"
python3 "$here/../playback/tone.py" "$sound" 1000 48000 1 || fail "the sound is not the clip's tone"

echo "-- the keyboard's stop key stops it: the picture area turns black"
xdotool key XF86AudioStop
waitfor 20 dark || fail "the picture area is not black after the stop key ($(brightness before))"

echo "-- a second start hands a name outside code page 936 over the named pipe and ends with 0"
cp "$clip" "$test_dir/work/한국어 클립.mp4"
(cd "$test_dir/work" && exec wine "$exe" "한국어 클립.mp4") >"$work/second.log" 2>&1 &
second=$!
also_end "$second"
waitfor 60 bash -c "! kill -0 $second 2>/dev/null" || fail "the second start still runs"
status=0
wait "$second" || status=$?
[ "$status" -eq 0 ] || fail "the second start ended with $status"
list=$test_dir/work/Orlunelist.txt
marked() { [ "$(head -c 3 "$list" | od -An -tx1 | tr -d ' ')" = efbbbf ]; }
waitfor 20 marked || fail "the list file did not become UTF-8 with a byte-order mark"
tail -c +4 "$list" | iconv -f UTF-8 -t UTF-8 >/dev/null || fail "the marked list file is not UTF-8"
{
    printf '\xef\xbb\xbf'
    printf '%s\r\n' "${entries[@]:1}"
} >"$expected"
head -c "$(stat -c %s "$expected")" "$list" | cmp -s - "$expected" ||
    fail "the earlier entries changed in the UTF-8 list file"
tail -c +"$(($(stat -c %s "$expected") + 1))" "$list" | grep -aq $'/work/한국어 클립.mp4\r$' ||
    fail "the handed-over file is not the last entry: $(tail -c 80 "$list" | od -c | head -n 4)"
kill -0 "$pid" 2>/dev/null || fail "the player ended"

echo "-- Quit in the tray menu ends the process with 0"
menu_window() {
    local w
    for w in $(xdotool search --onlyvisible --classname 'orlune' 2>/dev/null); do
        [ "$w" = "$wid" ] && continue
        eval "$(xdotool getwindowgeometry --shell --prefix M_ "$w")"
        [ "$M_HEIGHT" -gt 40 ] && [ "$M_WIDTH" -gt 40 ] && menu=$w && return 0
    done
    return 1
}
# Wine's tray takes a click only once the pointer has rested on the icon; a click that came too
# early is given again.
open_menu() {
    menu_window && return 0
    xdotool mousemove --sync $((TRAY_X + 10)) $((TRAY_Y + TRAY_HEIGHT / 2)) sleep 0.5 click 3
    waitfor 3 menu_window
}
waitfor 20 open_menu || fail "the tray menu did not open"
# Quit is the last of the menu's four entries.
xdotool mousemove --sync $((M_X + M_WIDTH / 2)) $((M_Y + M_HEIGHT * 7 / 8)) sleep 0.3 click 1
waitfor 30 bash -c "! kill -0 $pid 2>/dev/null" || fail "the process still runs after Quit"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the process ended with $status after Quit"

echo "-- the ZIP's folder runs where it is unpacked; without img/ the repeat button's icon is missing"
unzip -q "$zip" -d "$c/portable"
portable=$(find "$c/portable" -maxdepth 2 -name Orlune.exe -printf '%h\n' | head -n 1)
[ -n "$portable" ] || fail "the ZIP holds no Orlune.exe"
cmp -s "$portable/Orlune.exe" "$app/Orlune.exe" || fail "the ZIP's Orlune.exe is not the installed one"
rm -r "$portable/img"
mkdir -p "$test_dir/elsewhere"
(cd "$test_dir/elsewhere" && exec wine "$portable/Orlune.exe") >"$work/portable.log" 2>&1 &
bare=$!
also_end "$bare"
wid=$(window_of '^Orlune$') || fail "the unpacked program's window did not appear"
eval "$(xdotool getwindowgeometry --shell "$wid")"
sleep 2
toggle_loop
shot "${WIDTH}x44+$X+$((Y + HEIGHT - 56))" bare
differing=$(compare -metric AE -fuzz 5% "$work/looped.png" "$work/bare.png" null: 2>&1 || true)
[ "${differing%%.*}" -gt 50 ] 2>/dev/null ||
    fail "the repeat button looks the same without img/ ($differing pixels differ): its icon came from elsewhere"
echo "$differing pixels of the buttons differ without img/"
kill "$bare"
wait "$bare" 2>/dev/null || true

echo "-- the uninstaller removes the program and leaves the list file"
# Started from the Start menu entry, the program keeps its list file in its own folder.
gbk "${entries[@]}" >"$app/Orlunelist.txt"
cp "$app/Orlunelist.txt" "$work/kept.txt"
wine "$app/Uninstall.exe" /S >"$work/uninstaller.log" 2>&1 || true
gone() { [ ! -e "$app/Orlune.exe" ] && [ ! -e "$app/Uninstall.exe" ] && [ ! -e "$app/platforms" ]; }
waitfor 60 gone || fail "the uninstaller left the program: $(ls "$app")"
[ "$(cd "$app" && find . -mindepth 1)" = ./Orlunelist.txt ] ||
    fail "the uninstaller left more than the list file: $(cd "$app" && find . -mindepth 1 | head)"
cmp -s "$app/Orlunelist.txt" "$work/kept.txt" || fail "the uninstaller changed the list file"
[ -z "$(find "$c" -path '*Start Menu/Programs*' -iname 'Orlune.lnk')" ] || fail "the Start menu entry stays"
[ -f "$test_dir/work/Orlunelist.txt" ] || fail "the list file in the working folder went"
echo "all seen from outside under Wine"
