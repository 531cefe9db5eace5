# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced (by sh or bash) by the scripts that drive the real program: a work folder that goes at
# exit, after the program started as $pid and those given to also_end have been ended; fail, which
# shows the program's log (those matching $logs); waitfor; and start_window_manager.
work=$(mktemp -d)
# The program's remembered choices go to the work folder, never the user's.
export XDG_CONFIG_HOME="$work/config"
pid=""
pids="" # further programs, for scripts that start several (see also_end)
also_end() { pids="$pids $1"; } # also_end PID: a program ended at exit as $pid is
cleanup() {
    for p in $pid $pids; do kill "$p" 2>/dev/null || true; done
    for p in $pid $pids; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
logs=app.log # the logs in the work folder that fail shows (a pattern: '*.log' for every one)
fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/$logs; do
        [ -f "$log" ] && sed "s|^|  $(basename "$log" .log): |" "$log" >&2
    done
    exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
waitfor() {
    local deadline=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

# Starts $orlune in the work folder on the files given (its log: app.log) as $pid, waits for its
# window ($wid) and puts it full screen (key f). Needs xdotool.
start_fullscreen() {
    (cd "$work" && exec "$orlune" "$@") >"$work/app.log" 2>&1 &
    pid=$!
    waitfor 30 bash -c "xdotool search --onlyvisible --name '^Orlune$' >/dev/null 2>&1" ||
        fail "no window"
    wid=$(xdotool search --onlyvisible --name '^Orlune$' | head -n 1)
    xdotool windowfocus --sync "$wid"
    xdotool key f
}

# Starts the window manager $1 (openbox) on the display, ended at exit, and waits until it has
# taken the screen (its check window named on the root). Needs xprop.
start_window_manager() {
    "$1" >"$work/wm.log" 2>&1 &
    also_end "$!"
    waitfor 20 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'" ||
        fail "the window manager $1 did not start: $(cat "$work/wm.log")"
}
