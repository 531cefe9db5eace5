#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Generates the standard clips (once) and runs the engine benchmark on them, printing the
# engine's figures beside FFmpeg's decode-only CPU time, its time to a first picture and its
# jumps.
# Then the cost of subtitles and the time to the subtitle after a jump, the CPU of an HDR10
# clip (tone-mapped) beside the same clip in SDR, and plays the
# fixtures of files from real life (sound that stops, starts late or has a gap,
# joined recordings, raw streams started past 0, 240 and 144 fps) and prints their sync.
# Usage: bench/engine-bench.sh [BENCH_BINARY] [CLIP_DIR] [FIXTURE_DIR]
#   BENCH_BINARY defaults to build/bench/orlune_engine_bench, CLIP_DIR to build/bench-clips,
#   FIXTURE_DIR to build/tests/engine/fixtures (made by scripts/make-engine-fixtures.sh when
#   missing).
# Sound goes to SDL's dummy driver unless SDL_AUDIODRIVER is set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bench/orlune_engine_bench}
clips=${2:-$root/build/bench-clips}
fixtures=${3:-$root/build/tests/engine/fixtures}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
mkdir -p "$clips"
ff=(ffmpeg -hide_banner -loglevel error -nostdin)

make_clip() { # NAME SIZE SECONDS
  local f=$clips/$1
  [ -s "$f" ] && return
  "${ff[@]}" -y -f lavfi -i "testsrc2=s=$2:r=30:d=$3" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:d=$3" \
    -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -g 60 -keyint_min 60 \
    -sc_threshold 0 -c:a aac -ac 2 -b:a 160k -shortest -movflags +faststart "$f.tmp.mp4"
  mv "$f.tmp.mp4" "$f"
}
make_clip clip-1080p.mp4 1920x1080 20
make_clip clip-2160p.mp4 3840x2160 10

# CPU seconds (user + system) of a command, its output discarded.
cpu_of() {
  local TIMEFORMAT='%U %S'
  { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.2f", $1 + $2 }'
}
wall_ms_of() {
  local TIMEFORMAT='%R'
  { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.0f", $1 * 1000 }'
}
# A number from the JSON line (file names are escaped there, so a key never appears inside one).
field() { sed -n "s/.*\"$1\":\([^,}]*\).*/\1/p" <<<"$2"; }
# One picture's length in ms for the target "one picture + 10 ms".
picture_ms() {
  ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate -of csv=p=0 "$1" |
    awk -F/ '{ d = ($2 == "" ? 1 : $2); printf "%.1f", ($1 > 0 ? 1000 * d / $1 : 40) }'
}

for clip in clip-1080p.mp4 clip-2160p.mp4; do
  f=$clips/$clip
  line=$("$bin" "$f")
  echo "$line"
  engine_cpu=$(field cpu_s "$line")
  decode_cpu=$(cpu_of "${ff[@]}" -i "$f" -f null -)
  ratio=$(awk -v a="$engine_cpu" -v b="$decode_cpu" 'BEGIN { printf "%.2f", a / b }')
  echo "$clip cpu: engine ${engine_cpu} s, ffmpeg decode-only ${decode_cpu} s, ratio ${ratio} (target <= 1.20)"
  fps=30
  p99=$(field sync_p99_ms "$line")
  echo "$clip sync p99: ${p99} ms (target <= $(awk -v f=$fps 'BEGIN { printf "%.1f", 1000 / f + 10 }') ms)"
  if [ "$clip" = clip-2160p.mp4 ]; then
    echo "$clip peak rss: $(field peak_rss_mib "$line") MiB (target < 250 MiB)"
  else
    echo "$clip peak rss: $(field peak_rss_mib "$line") MiB"
  fi
done

f=$clips/clip-1080p.mp4
line=$("$bin" "$f" --start 15 --seconds 2)
echo "$line"
engine_ms=$(field first_frame_ms "$line")
ffmpeg_ms=$(wall_ms_of "${ff[@]}" -ss 15 -i "$f" -frames:v 1 -f null -)
echo "clip-1080p.mp4 first picture at 15 s: engine ${engine_ms} ms, ffmpeg ${ffmpeg_ms} ms, ratio $(awk -v a="$engine_ms" -v b="$ffmpeg_ms" 'BEGIN { printf "%.2f", a / b }') (target <= 1.30)"

# Jumps while playing, each to 1 s past a keyframe (the clip has one every 2 s): the engine
# against FFmpeg alone seeking and decoding to the same picture, in turn.
line=$("$bin" "$f" --jumps 5,9,13,17 --rounds 5 --size 800x600)
echo "$line"
engine_ms=$(field engine_jump_ms_p50 "$line")
ffmpeg_ms=$(field ffmpeg_jump_ms_p50 "$line")
echo "clip-1080p.mp4 jump to 1 s past a keyframe, median: engine ${engine_ms} ms, ffmpeg alone (skip_frame) ${ffmpeg_ms} ms, ratio $(awk -v a="$engine_ms" -v b="$ffmpeg_ms" 'BEGIN { printf "%.2f", a / b }')"

# Subtitles: the 1080p clip with an ASS track whose line is always on (a new line every 2 s),
# against the same clip without it, shown at 1920x1080 (full screen), in turn (A B A B, four
# rounds, medians); and
# the time from a jump to the first picture with the subtitle of the new moment on it (black
# picture, white line).
ass=$clips/lines.ass
if [ ! -s "$ass" ]; then
  {
    printf '[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n[V4+ Styles]\n'
    printf 'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n'
    printf 'Style: Default,sans-serif,64,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,3,1,2,40,40,50,1\n\n'
    printf '[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n'
    for i in $(seq 0 2 28); do
      printf 'Dialogue: 0,0:00:%02d.00,0:00:%02d.00,Default,,0,0,0,,第%d行：字幕绘制开销的测量 Subtitle line\n' \
        "$i" $((i + 2)) "$i"
    done
  } >"$ass"
fi
[ -s "$clips/clip-1080p-plain.mkv" ] ||
  "${ff[@]}" -y -i "$clips/clip-1080p.mp4" -map 0 -c copy "$clips/clip-1080p-plain.mkv"
[ -s "$clips/clip-1080p-ass.mkv" ] ||
  "${ff[@]}" -y -i "$clips/clip-1080p.mp4" -i "$ass" -map 0 -map 1 -c copy -c:s ass \
    -metadata:s:s:0 language=chi "$clips/clip-1080p-ass.mkv"
[ -s "$clips/subtitle-jumps.mkv" ] ||
  "${ff[@]}" -y -f lavfi -i "color=black:s=1920x1080:r=30:d=20,format=yuv420p" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:d=20" -i "$ass" -map 0 -map 1 -map 2 \
    -c:v libx264 -preset veryfast -crf 20 -g 60 -keyint_min 60 -sc_threshold 0 -c:a aac -ac 2 \
    -c:s ass -metadata:s:s:0 language=chi "$clips/subtitle-jumps.mkv"
# The machine is shared: the load average beside the figures tells how far to trust them.
echo "subtitle rows: load average $(cut -d' ' -f1-3 /proc/loadavg) before"
with=()
without=()
for round in 1 2 3 4; do
  line=$("$bin" "$clips/clip-1080p-ass.mkv" --size 1920x1080)
  echo "$line"
  with+=("$(field cpu_s "$line")")
  line=$("$bin" "$clips/clip-1080p-plain.mkv" --size 1920x1080)
  echo "$line"
  without+=("$(field cpu_s "$line")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
a=$(median "${with[@]}")
b=$(median "${without[@]}")
echo "clip-1080p subtitles shown at 1920x1080: cpu ${with[*]} s with an ASS track, ${without[*]} s without, medians ${a} / ${b}, ratio $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }') (target <= 1.05)"
line=$("$bin" "$clips/subtitle-jumps.mkv" --subtitle-jumps 5,9,13,17 --rounds 3 --size 1920x1080)
echo "$line"
echo "subtitle-jumps.mkv jump to the subtitle of the new moment, median: $(field subtitle_ms_p50 "$line") ms (first picture $(field first_picture_ms_p50 "$line") ms), max $(field subtitle_ms_max "$line") ms"
echo "subtitle rows: load average $(cut -d' ' -f1-3 /proc/loadavg) after"

# HDR10 against SDR: the same 1080p pictures as 10-bit HEVC, once PQ with BT.2020 primaries
# (tone-mapped for the screen) and once BT.709, played at the window's usual size and at their
# own (full screen).
for kind in sdr hdr; do
  f=$clips/clip-1080p-$kind.mp4
  [ -s "$f" ] && continue
  if [ $kind = hdr ]; then
    vf="format=gbrpf32le,zscale=tin=bt709:pin=bt709:t=smpte2084:p=bt2020:m=bt2020nc:r=tv:npl=1000,format=yuv420p10le"
    tags=colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:max-cll=1000,400
  else
    vf=format=yuv420p10le
    tags=colorprim=bt709:transfer=bt709:colormatrix=bt709
  fi
  "${ff[@]}" -y -f lavfi -i "testsrc2=s=1920x1080:r=30:d=20" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:d=20" -vf "$vf" -c:v libx265 \
    -preset veryfast -x265-params "log-level=none:keyint=60:$tags" -c:a aac -ac 2 -b:a 160k \
    -shortest "$f.tmp.mp4"
  mv "$f.tmp.mp4" "$f"
done
for size in 960x540 1920x1080; do
  sdr=$("$bin" "$clips/clip-1080p-sdr.mp4" --size $size)
  hdr=$("$bin" "$clips/clip-1080p-hdr.mp4" --size $size)
  echo "$sdr"
  echo "$hdr"
  echo "clip-1080p HDR10 at ${size} cpu: $(field cpu_s "$hdr") s, SDR $(field cpu_s "$sdr") s, ratio $(awk -v a="$(field cpu_s "$hdr")" -v b="$(field cpu_s "$sdr")" 'BEGIN { printf "%.2f", a / b }') (target <= 1.50)"
done

# Files from real life: each one's sync p99 beside its target (one picture + 10 ms).
if [ ! -s "$fixtures/joined.ts" ]; then
  bash "$root/scripts/make-engine-fixtures.sh" "$fixtures" >/dev/null
fi
real_life=(
  "sound-ends-early.nut 0"  # 1: sound stops after 1 s of 8
  "sound-starts-late.mkv 0" # 2: first sound at 6 s
  "sound-gap.mkv 0"         # 2: a 5.5 s gap in the sound
  "joined.ts 0"             # 3: two recordings joined with cat
  "video-20s.h264 5"        # 4: raw H.264 started at 5 s
  "video-20s.hevc 12"       # 4: raw HEVC started at 12 s
  "video-240fps.mp4 0"      # 5: 240 pictures a second
  "video-144fps.mp4 0"      # 5: 144 pictures a second
)
for entry in "${real_life[@]}"; do
  read -r name start <<<"$entry"
  f=$fixtures/$name
  line=$("$bin" "$f" --start "$start")
  echo "$line"
  pic=$(picture_ms "$f")
  target=$(awk -v p="$pic" 'BEGIN { printf "%.1f", p + 10 }')
  echo "$name from ${start} s sync p99: $(field sync_p99_ms "$line") ms (target <= ${target} ms), shown $(field frames_shown "$line"), dropped $(field frames_dropped "$line"), end reached: $(field eos "$line")"
done
