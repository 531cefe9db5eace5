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
record_sound
"$orlune" "$clip" >"$work/app.log" 2>&1 &
pid=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Orlune$' | head -n 1) ||
    fail "the main window did not appear"
waitfor 20 sounded 96000 || fail "the clip does not play"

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

# Quitting while an open waits on the disk (a hung mount; here a file under a lease that the open
# must break, held by a helper): the lease goes as the window is closed, so that the open goes
# on while the program ends. It ends with 0, and that open touches nothing the program has let go
# (a sanitizer build reports any such use in the log).
mkfifo "$work/go"
python3 -c '
import fcntl, os, signal, sys
signal.signal(signal.SIGIO, lambda *a: print("broken", flush=True))  # an open waits for us
fd = os.open(sys.argv[1], os.O_RDWR)
try:
    fcntl.fcntl(fd, 1024, fcntl.F_WRLCK)  # F_SETLEASE
except OSError:
    print("no leases", flush=True)
    sys.exit(0)
print("held", flush=True)
sys.stdin.readline()
fcntl.fcntl(fd, 1024, fcntl.F_UNLCK)
' "$work/held.mp4" <"$work/go" >"$work/lease.log" 2>&1 &
also_end "$!"
cp "$clip" "$work/held.mp4"
exec 3>"$work/go"
said() { grep -q "$1" "$work/lease.log"; }
waitfor 10 said 'held\|no leases' || fail "the lease helper did not start"
if said 'no leases'; then
    echo "no leases on this file system: quitting during a held open not checked"
    exit 0
fi
: >"$work/app.log"
record_sound "$work/held.raw"
"$orlune" held.mp4 >"$work/app.log" 2>&1 &
pid=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Orlune$' | head -n 1) ||
    fail "the main window did not appear"
waitfor 20 said broken || fail "the open did not wait on the lease"
(sleep 5 && kill -9 "$pid" 2>/dev/null) &
watchdog=$!
echo go >&3
"$wmdelete" "$wid" || fail "could not send WM_DELETE_WINDOW"
status=0
wait "$pid" || status=$?
pid=""
kill "$watchdog" 2>/dev/null || true
[ "$status" -ne 137 ] || fail "still running 5 s after the close request (an open under way)"
[ "$status" -eq 0 ] || fail "ended with status $status while an open was under way"
if grep -q 'ERROR: ' "$work/app.log"; then fail "an open under way went on into the ended program"; fi
echo "quit while an open waited on the disk: ended with 0"
