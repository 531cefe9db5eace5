#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program under Xvfb, started from a temporary working directory that holds a list file:
# the window titled "Orlune" appears centred at 1144 x 705 on the 1920 x 1080 screen, and a close
# request from outside (WM_DELETE_WINDOW; Xvfb has no tray) ends it with status 0, the list file
# untouched. Scaled to 150 % and 200 %, the window is smaller than the form scaled and lies within
# the screen. Usage: e2e.sh ORLUNE WMDELETE (run under scripts/with-xvfb.sh).
set -eu
orlune=$1
wmdelete=$2
. "$(dirname "$0")/../e2e-common.sh"

cd "$work"
printf '/media/one.mp4\r\n  /media/two three.mkv \r\n' > Orlunelist.txt
cp Orlunelist.txt expected.txt

# shown WHEN: true once a window titled Orlune is shown, its id in id and its x y w h in geometry;
# the program ending before fails the test.
shown() {
    kill -0 "$pid" 2>/dev/null || fail "Orlune exited at start$1: $(cat "$work/out.log")"
    id=$(xdotool search --onlyvisible --name '^Orlune$' 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] || return 1
    geometry=$(geometry "$id")
}
centred() { shown "" && [ "$geometry" = "388 187 1144 705" ]; }
ended() { ! kill -0 "$pid" 2>/dev/null; }
# close WHEN: sends the close request to window $id; the program must end by itself within 30 s,
# with status 0.
close() {
    "$wmdelete" "$id" || fail "could not send WM_DELETE_WINDOW"
    waitfor 30 ended || fail "Orlune$1 still running after the close request"
    status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "Orlune$1 ended with status $status"
}

# The form is laid out for a standard 96-dpi desktop (Xvfb reports 100 dpi).
QT_FONT_DPI=96 "$orlune" >"$work/out.log" 2>&1 &
pid=$!

# Wait (up to 30 s) until the window is mapped and has its final geometry.
id=""
waitfor 30 centred || true
[ -n "$id" ] || fail "no window titled Orlune appeared"
[ "$geometry" = "388 187 1144 705" ] || fail "window at x y w h = $geometry, want 388 187 1144 705"
echo "window $id at $geometry"

close ""
cmp -s Orlunelist.txt expected.txt || fail "the list file changed"
echo "closed with status 0"

# Scaled, the form (1144 x 705 pixels of Qt's) would not fit the screen: the window shrinks into it.
for scale in 1.5 2; do
    QT_FONT_DPI=96 QT_SCALE_FACTOR=$scale "$orlune" >"$work/out.log" 2>&1 &
    pid=$!
    # Mapped at once at its size and place: nothing moves it afterwards without a window manager.
    waitfor 30 shown " at $scale" || fail "no window titled Orlune appeared at $scale"
    echo "at $scale: window at $geometry"
    echo "$geometry $scale" | awk '{ exit !($1 >= 0 && $2 >= 0 && $1 + $3 <= 1920 && $2 + $4 <= 1080 &&
                                             $4 < 705 * $5) }' ||
        fail "at $scale the window at x y w h = $geometry does not fit the 1920 x 1080 screen"
    close " at $scale"
done
