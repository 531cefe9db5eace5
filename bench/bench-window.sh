#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whole-program benchmark under Xvfb: the real Orlune against peers doing the same work on the
# same clips, run in turn (A B A B ...) for several rounds; prints medians, pairwise ratios and,
# for each figure, its target with PASS or MISS.
#  - CPU seconds (user + system, whole process, start-up included) and peak memory over a whole
#    clip (1080p30, 2160p30 and HEVC Main10 2160p30), side by side with mpv, every
#    picture shown by each program (equal work): Orlune plays it from a double click on its list entry with SDL's dummy audio driver; mpv
#    (--vo=x11 --ao=null) and ffplay draw into a window of the picture label's size, VLC
#    (cvlc, xcb_x11 output, dummy audio) is zoomed to that size. Peak memory is VmHWM.
#  - Paused: CPU over 10 s while paused, against mpv started paused.
#  - Pace: every picture on time. Clips at 30 and 60 fps whose top-left box changes brightness
#    with every picture (eight levels in turn); the box is watched on screen every millisecond
#    for 8 s and each change is a picture shown. Printed: pictures shown of those due, and the
#    gaps between shown pictures (median, p99, longest) for Orlune and mpv in the same window
#    size, in turn (A B A B); the target for p99 is one picture + one refresh of a 60 Hz screen
#    (Xvfb has no refresh of its own: 60 Hz is assumed, as Qt reports for it).
#  - Jumps: a click on fast forward or back (through XTest) and the time until the label shows
#    the new picture, watched on a patch of the screen every ~2 ms (bench/xpatch.cpp); the jump
#    clip's top-left box changes brightness every second, so the new position shows as a new
#    level. A jump lands on a whole second; the clip has a keyframe every 2 s, so it lands on one
#    or 30 pictures past one, and the clicks are timed to give each as many jumps (the figures
#    are also given by landing). mpv does the same jumps, in turn (A B A B): a click on its
#    window seeks exactly to the whole second 10 s on or back (a script of a few lines).
#  - The window's thread: bench/window_bench.cpp runs the real Window through ten jumps and
#    prints the longest engine call of each kind made on it, and where each jump's time went
#    (its new engine's open begun and returned on a thread of its own, taken by the window, the
#    new picture polled, painted and flushed to the X server): the open row is the time from
#    the start of that open to its first picture flushed.
#  - Hidden: the same real Window plays 15 s of the 1080p clip shown, then hidden 1 s after the
#    start (as closing it to the tray does), in turn; CPU seconds of each.
# Usage: bench/bench-window.sh [--quick | --rounds N] [--only PARTS] [--cores LIST] [BUILD_DIR]
#   (default build/, 3 rounds; PARTS: a comma-separated choice of play (the video clips' CPU),
#   idle (the MP3 and paused), pace, jumps, thread, hidden; all by default; --cores runs every
#   program measured, Orlune and its peers alike, under taskset -c LIST, so that a many-core
#   machine measures what a desktop of that many cores would; the watching tools run unpinned)
# Needs Orlune, orlune_window_bench and orlune_xpatch built in BUILD_DIR; mpv, cvlc and ffplay
# (scripts/install-deps.sh bench) for the peers. Takes about 20 minutes (10 with --quick).
set -euo pipefail
rounds=3
build=""
only=play,idle,pace,jumps,thread,hidden
cores=""
while [ $# -gt 0 ]; do
    case $1 in
    --cores) cores=$2; shift ;;
    --quick) rounds=1 ;;
    --rounds) rounds=$2; shift ;;
    --only) only=$2; shift ;;
    -h | --help) sed -n '3,40p' "$0"; exit 0 ;;
    *) build=$1 ;;
    esac
    shift
done
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${build:-$top/build}" && pwd)
orlune=$build/Orlune
winbench=$build/bench/orlune_window_bench
xpatch=$build/bench/orlune_xpatch
for exe in "$orlune" "$winbench" "$xpatch"; do
    [ -x "$exe" ] || {
        echo "bench-window: no $exe; build it first (cmake --build $build --target Orlune" \
            "orlune_window_bench orlune_xpatch)" >&2
        exit 1
    }
done
if [ "${ORLUNE_BENCH_XVFB:-}" != 1 ]; then
    exec env ORLUNE_BENCH_XVFB=1 "$top/scripts/with-xvfb.sh" "$0" --rounds "$rounds" --only "$only" \
        ${cores:+--cores "$cores"} "$build"
fi
# The programs measured run under this (empty: on every core).
pin=()
if [ -n "$cores" ]; then
    taskset -c "$cores" true || { echo "bench-window: taskset cannot use cores $cores" >&2; exit 1; }
    pin=(taskset -c "$cores")
fi

# The work folder ($work) and the program started as $pid both go at exit.
. "$top/tests/e2e-common.sh"
chmod 755 "$work"
mkdir -p "$work/res" "$work/run"
export SDL_AUDIODRIVER=dummy
began=$(date +%s)
want() { [[ ",$only," == *",$1,"* ]]; } # PART: measured in this run

# --- Clips (made once, kept in BUILD_DIR/bench-clips; the first two as the engine benchmark's).
clips=$build/bench-clips
mkdir -p "$clips"
ff=(nice -n 15 ffmpeg -hide_banner -loglevel error -nostdin -y)
make_clip() { # NAME SIZE SECONDS
    local f=$clips/$1
    [ -s "$f" ] && return
    "${ff[@]}" -f lavfi -i "testsrc2=s=$2:r=30:d=$3" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:d=$3" \
        -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -g 60 -keyint_min 60 \
        -sc_threshold 0 -c:a aac -ac 2 -b:a 160k -shortest -movflags +faststart "$f.tmp.mp4"
    mv "$f.tmp.mp4" "$f"
}
make_clip clip-1080p.mp4 1920x1080 20
make_clip clip-2160p.mp4 3840x2160 10
# HEVC Main10 at 2160p30 (SDR, BT.709), as 10-bit films come.
clip2160h10=$clips/clip-2160p-hevc10.mp4
if [ ! -s "$clip2160h10" ]; then
    "${ff[@]}" -f lavfi -i "testsrc2=s=3840x2160:r=30:d=10" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:d=10" \
        -c:v libx265 -preset ultrafast -crf 24 -pix_fmt yuv420p10le \
        -x265-params "log-level=none:keyint=60" -colorspace bt709 -color_primaries bt709 \
        -color_trc bt709 -tag:v hvc1 -c:a aac -ac 2 -b:a 160k -shortest -movflags +faststart \
        "$clip2160h10.tmp.mp4"
    mv "$clip2160h10.tmp.mp4" "$clip2160h10"
fi
# 60 s at 1080p30 whose top-left quarter box has luma 46 + 3 * (whole second): a jump shows as
# a step in the box's brightness (30 luma per 10 s, never wrapping).
jumpclip=$clips/jump-1080p.mp4
if [ ! -s "$jumpclip" ]; then
    "${ff[@]}" -f lavfi -i "testsrc2=s=1920x1080:r=30:d=60" \
        -f lavfi -i "color=c=gray:s=480x270:r=30:d=60" \
        -f lavfi -i "sine=frequency=1000:sample_rate=48000:d=60" \
        -filter_complex "[1:v]format=yuv420p,geq=lum='46+3*mod(floor(T),60)':cb=128:cr=128[box];[0:v][box]overlay=0:0:format=yuv420,format=yuv420p[v]" \
        -map "[v]" -map 2:a -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -g 60 \
        -keyint_min 60 -sc_threshold 0 -c:a aac -ac 2 -b:a 160k -shortest -movflags +faststart \
        "$jumpclip.tmp.mp4"
    mv "$jumpclip.tmp.mp4" "$jumpclip"
fi
# 20 s at 1280x720 whose top-left quarter box has luma 40 + 20 * (picture number mod 8): every
# new picture on screen is a step in the box's brightness.
make_paced() { # NAME FPS
    local f=$clips/$1
    [ -s "$f" ] && return
    "${ff[@]}" -f lavfi -i "testsrc2=s=1280x720:r=$2:d=20" \
        -f lavfi -i "color=c=gray:s=320x180:r=$2:d=20" \
        -f lavfi -i "sine=frequency=1000:sample_rate=48000:d=20" \
        -filter_complex "[1:v]format=yuv420p,geq=lum='40+20*mod(N,8)':cb=128:cr=128[box];[0:v][box]overlay=0:0:format=yuv420,format=yuv420p[v]" \
        -map "[v]" -map 2:a -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -g "$(($2 * 2))" \
        -c:a aac -ac 2 -b:a 160k -shortest -movflags +faststart "$f.tmp.mp4"
    mv "$f.tmp.mp4" "$f"
}
if want pace; then
    make_paced pace-30.mp4 30
    make_paced pace-60.mp4 60
fi
mp3=$clips/tone-60s.mp3
if [ ! -s "$mp3" ]; then
    "${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=44100:d=60" -ac 2 -c:a libmp3lame \
        -b:a 192k "$mp3.tmp.mp3"
    mv "$mp3.tmp.mp3" "$mp3"
fi
seconds() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }

# --- Where things are in the window (the form's layout, asked of the real Window).
printf '%s\n' "$jumpclip" >"$work/run/Orlunelist.txt"
(cd "$work/run" && "${pin[@]}" "$winbench" --layout) >"$work/layout" 2>/dev/null
place() { # WIDGET FIELD
    awk -v w="$1" -v f="$2" '$1 == w { for (i = 2; i <= NF; i++) { split($i, kv, "=");
        if (kv[1] == f) print kv[2] } }' "$work/layout"
}
mx=$(place lmedia x) my=$(place lmedia y) mw=$(place lmedia w) mh=$(place lmedia h)
[ -n "$mw" ] || { echo "bench-window: could not read the window's layout" >&2; exit 1; }
centre() { echo $(($(place "$1" x) + $(place "$1" w) / 2)) $(($(place "$1" y) + $(place "$1" h) / 2)); }
read -r ex ey < <(centre entry)
read -r ffx ffy < <(centre bfastforward)
read -r fbx fby < <(centre bfastback)
read -r plx ply < <(centre bplay)

tick=$(getconf CLK_TCK)
cputicks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
ticks2s() { awk -v t="$1" -v k="$tick" 'BEGIN { printf "%.2f", t / k }'; }
# CPU nanoseconds of all of a process's threads (for short idle spans, where ticks are too coarse).
cpuns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
ns2ms() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1e6 }'; }
record() { echo "$2" >>"$work/res/$1"; } # KEY VALUE: one line per run

# --- Orlune: started in a fresh folder whose list names the clip; X, Y its window's corner.
start_orlune() { # CLIP
    printf '%s\n' "$1" >"$work/run/Orlunelist.txt"
    (cd "$work/run" && exec "${pin[@]}" "$orlune" >"$work/app.log" 2>&1) &
    pid=$!
    local wid
    wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Orlune$' | head -n 1) || {
        echo "bench-window: Orlune's window did not appear" >&2
        sed 's/^/  app: /' "$work/app.log" >&2
        exit 1
    }
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    sleep 0.5
}
stop_program() { # the one started as $pid: Orlune, or a peer run by hand
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
}
media_patch() { echo $((X + mx + mw / 2 - 100)) $((Y + my + mh / 2 - 100)) 200 200; }
lit() { "$xpatch" wait $(media_patch) lit 12 "$1" 20 >/dev/null; }  # MS
dark() { "$xpatch" wait $(media_patch) dark 8 "$1" 50 >/dev/null; } # MS (the end: polled gently)
play_entry() { "$xpatch" click $((X + ex)) $((Y + ey)) 2; }

# Plays CLIP whole; records CPU s, start-up CPU s and peak KiB under KEY.
orlune_play() { # KEY CLIP video|audio
    local key=$1 clip=$2 length before
    length=$(seconds "$clip")
    start_orlune "$clip"
    before=$(cputicks "$pid")
    play_entry
    if [ "$3" = video ]; then
        if ! lit 30000 || ! dark $((${length%.*} * 1000 + 30000)); then
            echo "bench-window: Orlune did not play $clip through" >&2
            stop_program
            return 0
        fi
    else
        sleep "$(awk -v l="$length" 'BEGIN { print l + 1.5 }')"
    fi
    record "$key.cpu" "$(ticks2s "$(cputicks "$pid")")"
    record "$key.start" "$(ticks2s "$before")"
    record "$key.kib" "$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")"
    stop_program
}

orlune_paused() {
    start_orlune "$clip1080"
    play_entry
    lit 30000 || true
    sleep 2
    "$xpatch" click $((X + plx)) $((Y + ply))
    sleep 1
    local c0
    c0=$(cpuns "$pid")
    sleep 10
    record orlune.paused "$(ns2ms $(($(cpuns "$pid") - c0)))"
    stop_program
}

# --- Peers, each measured by GNU time over the whole clip.
vlc=(cvlc)
if [ "$(id -u)" = 0 ]; then # VLC refuses to run as root
    mkdir -p "$work/vlchome"
    chown 65534:65534 "$work/vlchome"
    vlc=(env HOME="$work/vlchome" setpriv --reuid=65534 --regid=65534 --clear-groups cvlc)
fi
have() { command -v "$1" >/dev/null 2>&1; }
peer() { # KEY CMD...: records CPU s and peak KiB
    local key=$1
    shift
    /usr/bin/time -f '%U %S %M' -o "$work/time" "${pin[@]}" "$@" </dev/null >/dev/null 2>&1 || true
    read -r u s k < <(tail -n 1 "$work/time")
    record "$key.cpu" "$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')"
    record "$key.kib" "$k"
}
# mpv drawing into a window of the label's size, the picture stretched to it as Orlune's is.
mpv_window=(mpv --no-config --really-quiet --ao=null --vo=x11 --geometry="${mw}x$mh"
    --autofit="${mw}x$mh" --no-keepaspect)
mpv_video() { peer "$1" "${mpv_window[@]}" "$2"; }
vlc_video() { # KEY CLIP WIDTH: zoomed from the clip's width and stretched to the label's shape
    peer "$1" "${vlc[@]}" -q --intf dummy --no-video-title-show --vout=xcb_x11 --aout=adummy \
        --aspect-ratio="$mw:$mh" --zoom="$(awk -v a="$mw" -v b="$3" 'BEGIN { print a / b }')" \
        --play-and-exit "$2"
}
ffplay_video() { peer "$1" env SDL_RENDER_DRIVER=software ffplay -loglevel error -autoexit \
    -x "$mw" -y "$mh" "$2"; }
mpv_paused() {
    "${pin[@]}" "${mpv_window[@]}" --pause "$clip1080" </dev/null >/dev/null 2>&1 &
    pid=$!
    sleep 3
    local c0
    c0=$(cpuns "$pid")
    sleep 10
    record mpv.paused "$(ns2ms $(($(cpuns "$pid") - c0)))"
    stop_program
}

clip1080=$clips/clip-1080p.mp4
clip2160=$clips/clip-2160p.mp4
echo "Orlune whole-program benchmark: $rounds round(s) under Xvfb, picture label ${mw}x$mh," \
    "${cores:+cores $cores (taskset) of }$(nproc --all) on the machine"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "clips: $(basename "$clip1080") ($(seconds "$clip1080") s), $(basename "$clip2160")" \
    "($(seconds "$clip2160") s), $(basename "$mp3") ($(seconds "$mp3") s), $(basename "$jumpclip")"
{ want play || want idle; } && for r in $(seq 1 "$rounds"); do
    echo "round $r/$rounds ($(($(date +%s) - began)) s)" >&2
    if want play; then
        orlune_play o1080 "$clip1080" video
        have mpv && mpv_video m1080 "$clip1080"
        have cvlc && vlc_video v1080 "$clip1080" 1920
        have ffplay && ffplay_video f1080 "$clip1080"
        orlune_play o2160 "$clip2160" video
        have mpv && mpv_video m2160 "$clip2160"
        [ "$r" = 1 ] && have cvlc && vlc_video v2160 "$clip2160" 3840
        orlune_play o2160h10 "$clip2160h10" video
        have mpv && mpv_video m2160h10 "$clip2160h10"
    fi
    if want idle; then
        orlune_play omp3 "$mp3" audio
        have mpv && peer mmp3 mpv --no-config --really-quiet --no-video --ao=null "$mp3"
        [ "$r" = 1 ] && have ffplay && peer fmp3 ffplay -loglevel error -autoexit -nodisp "$mp3"
        orlune_paused
        have mpv && mpv_paused
    fi
done

# --- Jumps, watched on screen: Orlune and mpv in turn, twice; each ten forward and ten back.
want jumps && echo "jumps ($(($(date +%s) - began)) s)" >&2
boxpatch() { echo $((X + mx + mw / 8 - 8)) $((Y + my + mh / 8 - 8)) 16 16; }
# The box's brightness back to the second it shows: luma 46 + 3 s, drawn 1.164 (luma - 16). An awk
# function, for every script below that reads the box.
boxsecond='function boxsecond(b) { return (b / 1.164 + 16 - 46) / 3 }'
second_of() { awk -v b="$1" "$boxsecond"' BEGIN { if (b < 0) print -1; else printf "%d\n", boxsecond(b) + 0.5 }'; }
# Waits (3 s at most) until the box shows a second of PARITY (0: even, a keyframe 10 s on or
# back), then 0.25 s more, so that the click comes well inside that second.
await_parity() { # PARITY
    local t s
    for t in $(seq 1 60); do
        s=$(second_of "$("$xpatch" mean $(boxpatch))")
        [ "$s" -ge 0 ] && [ $((s % 2)) = "$1" ] && break
        sleep 0.05
    done
    sleep 0.25
}
# Ten rounds of a jump forward then back; landings alternate between keyframes and 1 s past.
jump_rounds() { # WHO FFX FFY FBX FBY
    local i
    for i in $(seq 1 10); do
        await_parity $((i % 2))
        "$xpatch" jump "$2" "$3" $(boxpatch) 3000 | sed 's/^/dir=ff /' >>"$work/res/jump.$1" || true
        await_parity $(((i + 1) % 2))
        "$xpatch" jump "$4" "$5" $(boxpatch) 3000 | sed 's/^/dir=fb /' >>"$work/res/jump.$1" || true
    done
}
orlune_jumps() {
    start_orlune "$jumpclip"
    play_entry
    lit 30000 || true
    sleep 1.5
    jump_rounds orlune $((X + ffx)) $((Y + ffy)) $((X + fbx)) $((Y + fby))
    stop_program
}
cat >"$work/jump.lua" <<'LUA'
-- A left click jumps to the whole second 10 s on, the next one 10 s back, in turn (exact).
local back = false
mp.add_forced_key_binding("MBTN_LEFT", "bench-jump", function()
    local s = math.floor(mp.get_property_number("time-pos") or 0) + (back and -10 or 10)
    back = not back
    mp.commandv("seek", tostring(math.max(s, 0)), "absolute+exact")
end)
LUA
mpv_shown() { # MPV-ARGS...: mpv started in the window size, its window's place in X and Y, the
    # picture's margins (mx, my) zero as it fills the window; fails when no window comes
    "${pin[@]}" "${mpv_window[@]}" "$@" </dev/null >/dev/null 2>&1 &
    pid=$!
    local wid
    wid=$(timeout 30 xdotool search --sync --onlyvisible --class mpv | head -n 1) || {
        echo "bench-window: mpv's window did not appear" >&2
        stop_program
        return 1
    }
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    mx=0 my=0
}
mpv_jumps() {
    local saved_mx=$mx saved_my=$my
    mpv_shown --script="$work/jump.lua" "$jumpclip" || return 0
    sleep 2
    jump_rounds mpv $((X + mw / 2)) $((Y + mh / 2)) $((X + mw / 2)) $((Y + mh / 2))
    mx=$saved_mx my=$saved_my
    stop_program
}
want jumps && for r in 1 2; do
    orlune_jumps
    have mpv && mpv_jumps
done

# --- Pace: every picture on time, watched on screen; Orlune and mpv in turn, twice for each clip.
trace_box() { # KEY: the box's changes over 8 s; gaps between them (ms) to res/KEY.gaps
    "$xpatch" trace $(boxpatch) 8000 >"$work/trace"
    awk 'NR > 1 { printf "%.2f\n", $1 - t } { t = $1 }' "$work/trace" >>"$work/res/$1.gaps"
    record "$1.seen" "$(wc -l <"$work/trace")"
}
orlune_pace() { # KEY CLIP
    start_orlune "$2"
    play_entry
    lit 30000 || true
    sleep 1.5
    trace_box "$1"
    stop_program
}
mpv_pace() { # KEY CLIP
    local saved_mx=$mx saved_my=$my
    mpv_shown "$2" || return 0
    sleep 1.5
    trace_box "$1"
    mx=$saved_mx my=$saved_my
    stop_program
}
if want pace; then
    echo "pace ($(($(date +%s) - began)) s)" >&2
    for fps in 30 60; do
        for r in 1 2; do
            orlune_pace "opace$fps" "$clips/pace-$fps.mp4"
            have mpv && mpv_pace "mpace$fps" "$clips/pace-$fps.mp4"
        done
    done
fi

# --- The window's thread: the real Window through ten jumps, its engine calls timed.
if want thread; then
    echo "window's thread ($(($(date +%s) - began)) s)" >&2
    printf '%s\n' "$jumpclip" >"$work/run/Orlunelist.txt"
    (cd "$work/run" && "${pin[@]}" "$winbench" --jumps 10) >"$work/winbench" 2>"$work/winbench.err" || true
    # The 100,000-line ASS script beside the film, found by the film's name.
    hostile=$clips/hostile-subtitles
    if [ ! -s "$hostile/many-at-once.ass" ]; then
        "$top/tests/subtitles/make-hostile-subtitles.sh" "$hostile" >/dev/null
    fi
    mkdir -p "$work/ass"
    ln -sf "$jumpclip" "$work/ass/film.mp4"
    cp "$hostile/many-at-once.ass" "$work/ass/film.ass"
    printf '%s\n' "$work/ass/film.mp4" >"$work/run/Orlunelist.txt"
    (cd "$work/run" && "${pin[@]}" "$winbench" --jumps 10) >"$work/winbench-ass" 2>"$work/winbench-ass.err" ||
        true
fi

# --- Hidden in the tray: the real Window playing 15 s of the 1080p clip, shown and hidden in turn.
want hidden && echo "hidden ($(($(date +%s) - began)) s)" >&2
printf '%s\n' "$clip1080" >"$work/run/Orlunelist.txt"
want hidden && for i in 1 2; do
    for how in shown hidden; do
        flag=""
        [ "$how" = hidden ] && flag=--hidden
        (cd "$work/run" && "${pin[@]}" "$winbench" --jumps 0 --period 15000 $flag) 2>/dev/null |
            sed -n 's/^cpu_s=//p' >>"$work/res/window.$how" || true
    done
done

# --- Figures.
median() { # FILE [FIELD]: median of a column, "-" when there is none
    [ -s "$1" ] || { echo -; return; }
    awk -v f="${2:-1}" '$f != "" && $f != "-" { print $f }' "$1" | sort -g |
        awk '{ v[NR] = $1 } END { if (!NR) print "-"; else if (NR % 2) printf "%.2f", v[(NR + 1) / 2];
            else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
pairratio() { # A B: median over rounds of A/B taken pair by pair
    local a=$work/res/$1 b=$work/res/$2
    { [ -s "$a" ] && [ -s "$b" ]; } || { echo -; return; }
    paste "$a" "$b" | awk '$2 > 0 { printf "%.4f\n", $1 / $2 }' >"$work/ratio"
    median "$work/ratio"
}
verdict() { # VALUE OP LIMIT
    awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN { if (v == "-" || v == "") { print "MISS"; exit }
        ok = op == "<=" ? v + 0 <= l + 0 : v + 0 >= l + 0; print ok ? "PASS" : "MISS" }'
}
mib() { [ "$1" = - ] && echo - || awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
line() { # TEXT VALUE UNIT OP LIMIT
    printf '%-62s %9s %-3s (target %s %s %s)  %s\n' "$1" "$2" "$3" "$4" "$5" "$3" "$(verdict "$2" "$4" "$5")"
}
info() { printf '%-62s %9s %-3s\n' "$1" "$2" "$3"; }

echo
runs() { [ -s "$1" ] && paste -sd ' ' "$1" || echo -; }
table() {
    printf '  %-44s %8s %9s   %s\n' "$1" "$(median "$work/res/$2.cpu")" \
        "$(mib "$(median "$work/res/$2.kib")")" "$(runs "$work/res/$2.cpu")"
}
if want play || want idle; then
    echo "Medians over $rounds round(s): CPU s (user + system, whole process), peak MiB"
    printf '  %-44s %8s %9s   %s\n' "" "CPU s" "peak MiB" "CPU s of each run"
fi
if want play; then
    table "Orlune 1080p30 (whole program)" o1080
    info "    of it before the double click" "$(median "$work/res/o1080.start")" s
    table "mpv --vo=x11 ${mw}x$mh 1080p30" m1080
    table "cvlc xcb_x11 ${mw}x$mh 1080p30" v1080
    table "ffplay ${mw}x$mh 1080p30" f1080
    table "Orlune 2160p30 (whole program)" o2160
    table "mpv --vo=x11 ${mw}x$mh 2160p30" m2160
    table "cvlc xcb_x11 ${mw}x$mh 2160p30 (round 1 only)" v2160
    table "Orlune HEVC Main10 2160p30 (whole program)" o2160h10
    table "mpv --vo=x11 ${mw}x$mh HEVC Main10 2160p30" m2160h10
    echo
    echo "Side by side with mpv --vo=x11 ${mw}x$mh (medians; ratios: median of the round-by-round ratios)"
    printf '  %-24s %9s %9s %8s   %9s %9s %8s\n' "" "Orlune s" "mpv s" "CPU" "Orlune MiB" "mpv MiB" "memory"
    for pair in "1080p30:o1080:m1080" "2160p30:o2160:m2160" "HEVC 10-bit 2160p30:o2160h10:m2160h10"; do
        IFS=: read -r name o m <<<"$pair"
        printf '  %-24s %9s %9s %7sx   %9s %9s %7sx\n' "$name" "$(median "$work/res/$o.cpu")" \
            "$(median "$work/res/$m.cpu")" "$(pairratio "$o.cpu" "$m.cpu")" \
            "$(mib "$(median "$work/res/$o.kib")")" "$(mib "$(median "$work/res/$m.kib")")" \
            "$(pairratio "$o.kib" "$m.kib")"
    done
fi
if want idle; then
    table "Orlune 60 s MP3 (whole program)" omp3
    info "    of it before the double click" "$(median "$work/res/omp3.start")" s
    table "mpv --no-video 60 s MP3" mmp3
    table "ffplay -nodisp 60 s MP3 (round 1 only)" fmp3
fi
if want play || want idle; then
    echo
    echo "Targets (ratios: median of the round-by-round ratios)"
fi
if want play; then
    line "1080p30 H.264 CPU, Orlune / mpv" "$(pairratio o1080.cpu m1080.cpu)" x "<=" 0.85
    line "1080p30 H.264 CPU, Orlune / VLC" "$(pairratio o1080.cpu v1080.cpu)" x "<=" 1.0
    info "1080p30 H.264 CPU, Orlune / ffplay" "$(pairratio o1080.cpu f1080.cpu)" x
    line "2160p30 H.264 CPU, Orlune / mpv" "$(pairratio o2160.cpu m2160.cpu)" x "<=" 0.95
    info "2160p30 H.264 CPU, Orlune / VLC" "$(pairratio o2160.cpu v2160.cpu)" x
    line "2160p30 peak memory, whole program" "$(mib "$(median "$work/res/o2160.kib")")" MiB "<=" 250
    line "HEVC Main10 2160p30 CPU, Orlune / mpv" "$(pairratio o2160h10.cpu m2160h10.cpu)" x "<=" 0.8
    line "1080p30 peak memory, Orlune / mpv" "$(pairratio o1080.kib m1080.kib)" x "<=" 1.0
    line "2160p30 peak memory, Orlune / mpv" "$(pairratio o2160.kib m2160.kib)" x "<=" 1.0
    line "HEVC Main10 2160p30 peak memory, Orlune / mpv" "$(pairratio o2160h10.kib m2160h10.kib)" x "<=" 1.0
fi
if want idle; then
    line "60 s MP3 CPU, Orlune / mpv --no-video" "$(pairratio omp3.cpu mmp3.cpu)" x "<=" 1.0
    info "60 s MP3 CPU, Orlune / ffplay -nodisp" "$(pairratio omp3.cpu fmp3.cpu)" x
    paused_o=$(median "$work/res/orlune.paused") paused_m=$(median "$work/res/mpv.paused")
    info "Paused 10 s CPU ms of each run: Orlune $(runs "$work/res/orlune.paused"), mpv $(runs "$work/res/mpv.paused")" "" ""
    line "Paused 10 s CPU, Orlune (mpv paused: $paused_m ms)" "$paused_o" ms "<=" "$paused_m"
fi

if want jumps; then
    # Jumps: time to the new picture by who, direction and landing (the box's second after the jump:
    # even is a keyframe), black seen on the way, and how far each landed from the picture before.
    jumpsplit() { # WHO DIR KIND (all|key|past): the times of those jumps that showed a new picture
        [ -s "$work/res/jump.$1" ] || return 0
        awk -v d="dir=$2" -v k="$3" "$boxsecond"' $1 == d { a = $3; t = $4; sub(/after=/, "", a); sub(/new_ms=/, "", t)
            if (a + 0 < 0 || t + 0 < 0) next; s = int(boxsecond(a) + 0.5)
            if (k == "all" || (k == "key") == (s % 2 == 0)) print t }' "$work/res/jump.$1"
    }
    jumpmedian() { jumpsplit "$@" >"$work/jm"; median "$work/jm"; }
    jumpcount() { jumpsplit "$@" | wc -l; }
    ofratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }
    echo "Jumps to a whole second, exact picture, 1080p: click -> new picture on screen, median ms (jumps)"
    printf '  %-44s %14s %14s %11s\n' "" "Orlune" "mpv" "Orlune/mpv"
    for dir in ff fb; do
        name=$([ "$dir" = ff ] && echo "fast forward" || echo "fast back")
        for kind in all key past; do
            label=$(case $kind in all) echo "$name, all" ;; key) echo "  landing on a keyframe" ;;
                past) echo "  landing 1 s (30 pictures) past one" ;; esac)
            o=$(jumpmedian orlune "$dir" "$kind") m=$(jumpmedian mpv "$dir" "$kind")
            printf '  %-44s %9s (%2d) %9s (%2d) %9s x\n' "$label" "$o" "$(jumpcount orlune "$dir" "$kind")" \
                "$m" "$(jumpcount mpv "$dir" "$kind")" "$(ofratio "$o" "$m")"
        done
    done
    touch "$work/res/jump.orlune"
    ff_made=$(grep -c '^dir=ff' "$work/res/jump.orlune" || true)
    line "Click on fast forward -> new picture, 1080p, median of $(jumpcount orlune ff all)/$ff_made" \
        "$(jumpmedian orlune ff all)" ms "<=" 80
    line "  of them landing 1 s past a keyframe (the exact picture: 30 decoded)" "$(jumpmedian orlune ff past)" ms "<=" 80
    line "  jumps showing a black picture on the way (both directions)" \
        "$(awk '$1 ~ /^dir=/ && / black=1 / { n++ } END { print n + 0 }' "$work/res/jump.orlune")" "" "<=" 0
    landed=$(awk "$boxsecond"' { b = $2; a = $3; sub(/before=/, "", b); sub(/after=/, "", a);
        if (a + 0 >= 0) printf "%s %+.0f\n", $1, boxsecond(a) - boxsecond(b) }' \
        "$work/res/jump.orlune" | sort | uniq -c |
        awk '{ sub(/dir=/, "", $2); printf "%s%s %s s x%d", (NR > 1 ? ", " : ""), $2, $3, $1 }')
    info "  where Orlune's new picture landed (seconds from the one before): $landed" "" ""
fi

# Pace: gaps between the pictures shown.
quantile() { # FILE Q: the Q quantile (nearest rank) of a column, "-" when there is none
    [ -s "$1" ] || { echo -; return; }
    sort -g "$1" | awk -v q="$2" '{ v[NR] = $1 } END { i = int(q * NR); if (i < q * NR) i++
        if (i < 1) i = 1; printf "%.1f", v[i] }'
}
if want pace; then
    echo "Every picture on time: 8 s watched on screen twice, pictures seen (of those due) and the gaps"
    echo "between shown pictures, ms (window of ${mw}x$mh; mpv --vo=x11 the same size)"
    printf '  %-28s %14s %9s %9s %9s\n' "" "seen (due)" "median" "p99" "longest"
    for fps in 30 60; do
        for who in orlune mpv; do
            k=${who:0:1}pace$fps
            printf '  %-28s %14s %9s %9s %9s\n' "$fps fps, $who" \
                "$(runs "$work/res/$k.seen") ($((8 * fps)))" "$(quantile "$work/res/$k.gaps" 0.5)" \
                "$(quantile "$work/res/$k.gaps" 0.99)" "$(quantile "$work/res/$k.gaps" 1)"
        done
        line "  $fps fps: p99 gap between shown pictures, Orlune" \
            "$(quantile "$work/res/opace$fps.gaps" 0.99)" ms "<=" \
            "$(awk -v f="$fps" 'BEGIN { printf "%.1f", 1000 / f + 1000 / 60 }')"
    done
fi

# The window's thread.
longest() { # GROUP NAME...: the longest over the names, "-" when none was seen (in $winout)
    local g=$1
    shift
    local n
    for n in "$@"; do awk -v g="$g" -v n="$n" '$1 == g && $2 == n { sub(/longest_ms=/, "", $4); print $4 }' "${winout:-$work/winbench}"; done |
        sort -g | tail -n 1 | awk 'END { print NR ? $1 : "-" }'
}
count() { awk -v g="$1" -v n="$2" '$1 == g && $2 == n { sub(/count=/, "", $3); print $3 }' "$work/winbench"; }
# FIELD [KIND (key|past)]: that field of the jump lines (ms from the click), one a line
jumpfield() {
    awk -v f="$1" -v k="${2:-all}" '$1 == "jump" { l = -1; v = ""; b = ""
        for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "landing") l = kv[2]
            if (kv[1] == f) v = kv[2]; if (kv[1] == "begun_ms") b = kv[2] }
        if (v == "" || v < 0 || (k != "all" && (k == "key") != (l % 2 == 0))) next
        print v }' "$work/winbench"
}
fieldmedian() { jumpfield "$@" >"$work/jt1"; median "$work/jt1"; }
if want thread; then
    if [ ! -s "$work/winbench" ]; then
        echo "window's thread: the window benchmark printed nothing" >&2
        sed 's/^/  /' "$work/winbench.err" >&2
    fi
    calls=$(awk '$1 == "call" { print $2 }' "$work/winbench" |
        grep -vx -e open -e open_thread -e close -e pollFrame | paste -sd ' ')
    echo "On the window's thread, 1080p with ten jumps (longest of each; calls seen: $(awk '$1 == "call" { sub(/count=/, "", $3); printf "%s%s %s", (n++ ? ", " : ""), $2, $3 }' "$work/winbench"))"
    line "  close" "$(longest call close)" ms "<=" 5
    line "  pollFrame" "$(longest call pollFrame)" ms "<=" 5
    line "  other engine calls ($calls)" "$(longest call $calls)" ms "<=" 5
    info "  open on the window's thread (none: engines open on a thread of their own)" "$(longest call open)" ms
    info "  whole frame tick (Show, $(count event frame_tick) ticks)" "$(longest event frame_tick)" ms
    info "  whole jump click (Fastforward / Fastback)" "$(longest event click_bfastforward click_bfastback)" ms
    info "  whole second tick (Step)" "$(longest event second_tick)" ms
    info "  any other event" "$(longest event other)" ms
    # A jump's new engine opens on a thread of its own: from the start of its open to its first
    # picture painted and flushed to the X server.
    awk '$1 == "jump" { b = -1; p = -1; for (i = 2; i <= NF; i++) { split($i, kv, "=")
        if (kv[1] == "begun_ms") b = kv[2]; if (kv[1] == "painted_ms") p = kv[2] }
        if (b >= 0 && p >= 0) printf "%.2f\n", p - b }' "$work/winbench" >"$work/openshown"
    line "  open -> its first picture on screen (a jump's new engine, median)" "$(median "$work/openshown")" ms "<=" 80
    info "    longest of $(wc -l <"$work/openshown"); the open call itself on its thread, longest" \
        "$(sort -g "$work/openshown" | tail -n 1) / $(longest call open_thread)" ms
    # Where a jump's time goes, from the click (medians, by landing).
    for kind in key past; do
        n=$(jumpfield painted_ms "$kind" | wc -l)
        what=$([ "$kind" = key ] && echo "on a keyframe" || echo "1 s past one")
        info "  jumps landing $what ($n): open begun $(fieldmedian begun_ms "$kind"), returned $(fieldmedian open_ms "$kind"), taken by the window $(fieldmedian opened_ms "$kind") (picture there: $(jumpfield first_ready "$kind" | awk '{ n += $1 } END { print n + 0 }')/$n), polled $(fieldmedian picture_ms "$kind"), painted $(fieldmedian painted_ms "$kind")" "" ms
    done
    # The same run with 100,000 ASS lines at one moment beside the film.
    if [ ! -s "$work/winbench-ass" ]; then
        echo "window's thread with the ASS script: the window benchmark printed nothing" >&2
        sed 's/^/  /' "$work/winbench-ass.err" >&2
    fi
    winout=$work/winbench-ass
    acalls=$(awk '$1 == "call" { print $2 }' "$winout" | grep -vx -e open -e open_thread | paste -sd ' ')
    echo "On the window's thread, 1080p with ten jumps and 100,000 ASS lines at one moment beside it (longest of each: $(awk '$1 == "call" { sub(/longest_ms=/, "", $4); printf "%s%s %s", (n++ ? ", " : ""), $2, $4 }' "$winout") ms)"
    line "  longest engine call ($acalls)" "$(longest call $acalls)" ms "<=" 5
    line "  pollFrame" "$(longest call pollFrame)" ms "<=" 5
    info "  whole frame tick (Show)" "$(longest event frame_tick)" ms
    winout=""
fi
if want hidden; then
    echo "Playing 15 s of the 1080p clip, the real Window (CPU s of each run: shown $(runs "$work/res/window.shown"); hidden $(runs "$work/res/window.hidden"))"
    info "  shown" "$(median "$work/res/window.shown")" s
    info "  hidden in the tray 1 s after the start" "$(median "$work/res/window.hidden")" s
fi
echo "total time $(($(date +%s) - began)) s; load average (1, 5, 15 min) at the start $load_start," \
    "at the end $(cut -d' ' -f1-3 /proc/loadavg)"
