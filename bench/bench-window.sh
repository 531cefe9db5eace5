#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whole-program cost of playing: the real Orlune plays the standard 1080p clip under Xvfb for its
# full length (started with a double click on its list entry, SDL's dummy audio driver), and its
# whole-process CPU seconds and peak memory are printed beside `ffmpeg -i CLIP -f null -` and, when
# mpv is installed, `mpv --no-config --ao=null --vo=x11` on the same clip, as ratios of one run.
# Usage: bench/bench-window.sh [BUILD_DIR]   (default: build/; needs Orlune built there)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
orlune=$build/Orlune
[ -x "$orlune" ] || { echo "bench-window: no $orlune; build the Orlune target first" >&2; exit 1; }
if [ "${ORLUNE_BENCH_XVFB:-}" != 1 ]; then
    exec env ORLUNE_BENCH_XVFB=1 "$top/scripts/with-xvfb.sh" "$0" "$build"
fi

work=$(mktemp -d)
pid=""
cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The standard clip, shared with the engine benchmark (same folder, same recipe).
clip=$build/bench-clips/clip-1080p.mp4
if [ ! -s "$clip" ]; then
    mkdir -p "$(dirname "$clip")"
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=s=1920x1080:r=30:d=20" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:d=20" \
        -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -g 60 -keyint_min 60 \
        -sc_threshold 0 -c:a aac -ac 2 -b:a 160k -shortest -movflags +faststart "$clip.tmp.mp4"
    mv "$clip.tmp.mp4" "$clip"
fi
length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$clip")
echo "clip: $clip (${length} s)"

# GNU time: user and system CPU seconds, peak resident KiB.
measure() {
    local name=$1
    shift
    /usr/bin/time -f '%U %S %M' -o "$work/$name.time" "$@" >/dev/null 2>&1
    awk '{ printf "%.2f %d\n", $1 + $2, $3 }' "$work/$name.time"
}
read -r ffmpeg_cpu ffmpeg_kib < <(measure ffmpeg ffmpeg -nostdin -v error -i "$clip" -f null -)
mpv_cpu="" mpv_kib=""
if command -v mpv >/dev/null 2>&1; then
    read -r mpv_cpu mpv_kib < <(measure mpv mpv --no-config --ao=null --vo=x11 "$clip")
fi

# The program: a list file naming the clip, a double click on the entry, and a wait until the
# picture area goes black again at the end of the media.
printf '%s\n' "$clip" >"$work/Orlunelist.txt"
cd "$work"
SDL_AUDIODRIVER=dummy "$orlune" >"$work/app.log" 2>&1 &
pid=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Orlune$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$wid")"
patch="200x200+$((X + WIDTH - 500))+$((Y + 200))"
brightness() {
    import -window root -crop "$patch" +repage "$work/patch.png"
    convert "$work/patch.png" -colorspace Gray -format '%[fx:mean]' info:
}
idle_kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
xdotool mousemove --sync $((X + 60)) $((Y + 44)) click --repeat 2 --delay 100 1
started=$(date +%s)
deadline=$((started + ${length%.*} + 30))
seen=0
while [ "$(date +%s)" -lt "$deadline" ]; do
    sleep 1
    m=$(brightness)
    if awk -v m="$m" 'BEGIN { exit !(m > 0.05) }'; then
        seen=1
    elif [ "$seen" = 1 ]; then
        break
    fi
done
[ "$seen" = 1 ] || { echo "bench-window: the program never showed the picture" >&2; exit 1; }
tick=$(getconf CLK_TCK)
orlune_cpu=$(awk -v t="$tick" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t }' "/proc/$pid/stat")
orlune_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
echo "played for $(($(date +%s) - started)) s"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
printf '%-28s %10s %12s\n' "" "CPU s" "peak MiB"
row() { printf '%-28s %10s %12.1f\n' "$1" "$2" "$(awk -v k="$3" 'BEGIN { print k / 1024 }')"; }
row "Orlune (whole program)" "$orlune_cpu" "$orlune_kib"
row "  of it before playing" "-" "$idle_kib"
row "ffmpeg -f null" "$ffmpeg_cpu" "$ffmpeg_kib"
[ -n "$mpv_cpu" ] && row "mpv --vo=x11 --ao=null" "$mpv_cpu" "$mpv_kib"
echo "Orlune / ffmpeg: CPU $(ratio "$orlune_cpu" "$ffmpeg_cpu") x, memory $(ratio "$orlune_kib" "$ffmpeg_kib") x"
if [ -n "$mpv_cpu" ]; then
    echo "Orlune / mpv:    CPU $(ratio "$orlune_cpu" "$mpv_cpu") x, memory $(ratio "$orlune_kib" "$mpv_kib") x (target: at most 1.0 x each)"
fi
