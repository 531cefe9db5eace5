# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that drive the real program: a work folder that goes at exit, after the
# program started as $pid has been ended; fail, which shows the program's log; and waitfor.
work=$(mktemp -d)
# The program's remembered choices go to the work folder, never the user's.
export XDG_CONFIG_HOME="$work/config"
pid=""
cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/app.log" ] && sed 's/^/  app: /' "$work/app.log" >&2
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
