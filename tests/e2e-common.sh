# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced (by sh or bash) by the scripts that drive the real program: a work folder that goes at
# exit, after the program started as $pid and those given to also_end have been ended; fail, which
# shows the program's log (those matching $logs); waitfor; a runtime folder of the run's own; a
# window's geometry; what the program would play, recorded by SDL's disk driver and read back; the
# number a test picture carries; start_fullscreen and start_window_manager.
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

# A runtime folder of this run's own, as a desktop session has: the players' sockets go there.
private_runtime_dir() {
    export XDG_RUNTIME_DIR="$work/run"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
}

# geometry [ID]: where window ID ($wid by default) is on the screen, as "X Y WIDTH HEIGHT".
geometry() {
    xwininfo -id "${1:-$wid}" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
                                     /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'
}

# record_sound [FILE]: the programs started from now on play through SDL's disk driver into
# $sound (FILE, or sound.raw in the work folder): raw signed 16-bit samples, interleaved, at the
# device's rate and channel count (48 kHz, as many channels as the file's sound has).
record_sound() {
    sound=${1:-$work/sound.raw}
    export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$sound"
}
# How many bytes of sound $sound holds so far (0 before the first).
sound_bytes() { stat -c %s "$sound" 2>/dev/null || echo 0; }
# sounded BYTES: true once $sound holds more than BYTES.
sounded() { [ "$(sound_bytes)" -gt "$1" ]; }
# sound_samples [SKIP [COUNT]]: $sound's samples one a line, from byte SKIP on, COUNT bytes of them.
sound_samples() {
    od -An -t d2 -v ${1:+-j "$1"} ${2:+-N "$2"} "$sound" | tr -s ' ' '\n' | sed '/^$/d'
}
# rising_crossings [CHANNELS]: how often the first channel of the samples read (of CHANNELS
# interleaved, 1 by default) rises through zero; a tone's frequency over a second of them.
rising_crossings() {
    awk -v ch="${1:-1}" '{ if (n++ % ch == 0) { if (have && last < 0 && $1 >= 0) c++; last = $1; have = 1 } }
                         END { print c + 0 }'
}

# frame_number IMAGE: the number a test picture carries as 8 bars (bar b bright when bit b of the
# number is set, read at the middle of the bar on the middle row; as tests/common/framenumber.h).
frame_number() {
    local n=0 b w h
    w=$(identify -format '%w' "$1")
    h=$(identify -format '%h' "$1")
    for b in 0 1 2 3 4 5 6 7; do
        if [ "$(convert "$1" -format "%[fx:p{$(((2 * b + 1) * w / 16)),$((h / 2))}.intensity>0.5]" info:)" = 1 ]; then
            n=$((n | (1 << b)))
        fi
    done
    echo "$n"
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
