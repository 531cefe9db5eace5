#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Generates the media engine's test fixtures into DIR with the ffmpeg tool.
# Pictures show their frame index as 8 vertical bars (bar b bright = bit b set); sound is a
# 440 Hz tone whose level steps up every second (0.1 in the first second, 0.2 in the
# second, ...), so a test can tell which frame and which second it was given.
# Usage: scripts/make-engine-fixtures.sh DIR
set -euo pipefail
out=${1:?usage: make-engine-fixtures.sh DIR}
mkdir -p "$out"
cd "$out"
ff=(ffmpeg -hide_banner -loglevel error -y -nostdin)

bars="geq=lum='if(mod(floor(N/pow(2\,floor(X*8/W)))\,2)\,235\,16)':cb=128:cr=128"
staircase="aevalsrc='0.1*(1+floor(t))*sin(2*PI*440*t)|0.1*(1+floor(t))*sin(2*PI*440*t)':s=48000"
# A 440 Hz tone at half scale, the same on every channel.
t="0.5*sin(2*PI*440*t)"

# H.264/AAC in MP4, 25 fps, keyframe every 2 s, index moved to the front so a cut copy opens.
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=25:d=6,format=yuv420p,$bars" \
  -f lavfi -i "$staircase:d=6" -c:v libx264 -preset veryfast -qp 10 -g 50 -keyint_min 50 \
  -sc_threshold 0 -bf 2 -c:a aac -b:a 128k -movflags +faststart -shortest h264-aac.mp4
# VP9/Opus in Matroska, same pictures and sound.
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=25:d=6,format=yuv420p,$bars" \
  -f lavfi -i "$staircase:d=6" -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -crf 20 -b:v 0 \
  -g 50 -c:a libopus -b:a 96k -shortest vp9-opus.mkv
# Video only at 10 fps, keyframe every second.
"${ff[@]}" -f lavfi -i "color=black:s=160x120:r=10:d=4,format=yuv420p,$bars" \
  -c:v libx264 -preset veryfast -qp 10 -g 10 video-10fps.mp4
# The same media in MPEG-TS, whose clock starts at 1.4 s, and as a bare H.264 stream that
# carries no duration at all.
"${ff[@]}" -i h264-aac.mp4 -c copy -f mpegts h264-aac.ts
"${ff[@]}" -i video-10fps.mp4 -c copy -bsf:v h264_mp4toannexb video-10fps.h264
# MP3 with and without cover art.
"${ff[@]}" -f lavfi -i "aevalsrc=$t|$t:s=48000:d=4" -c:a libmp3lame -b:a 128k tone.mp3
"${ff[@]}" -f lavfi -i "color=c=0xC86432:s=64x48:d=1" -frames:v 1 cover.png
"${ff[@]}" -i tone.mp3 -i cover.png -map 0:a -map 1:v -c:a copy -c:v png \
  -disposition:v attached_pic -id3v2_version 3 cover.mp3
rm -f cover.png
# Channel layouts: 5.1 AAC, 7.1 FLAC, mono WAV at 22.05 kHz, 3 channels of unspecified order (Matroska keeps no layout).
"${ff[@]}" -f lavfi -i "aevalsrc=$t|$t|$t|$t|$t|$t:c=5.1:s=48000:d=3" -c:a aac surround-5.1.m4a
"${ff[@]}" -f lavfi -i "aevalsrc=$t|$t|$t|$t|$t|$t|$t|$t:c=7.1:s=48000:d=3" -c:a flac \
  surround-7.1.mka
"${ff[@]}" -f lavfi -i "aevalsrc=$t:s=22050:d=3" -c:a pcm_s16le mono-22k.wav
"${ff[@]}" -f lavfi -i "aevalsrc=$t|$t|$t:s=48000:d=3" -c:a pcm_s16le unordered-3ch.mka
# Odd widths (FFV1 keeps odd sizes): brightness rises by 4 per row.
for w in 1 3 1366; do
  "${ff[@]}" -f lavfi \
    -i "color=black:s=1376x40:r=25:d=0.4,format=yuv444p,crop=$w:40:0:0,geq=lum='16+4*Y':cb=128:cr=128,format=yuv420p" \
    -c:v ffv1 "width-$w.mkv"
done
# 10-bit pictures take another conversion path: the same gradient at a width whose rows fill
# whole SIMD blocks (320) and at one whose rows do not (322).
for w in 320 322; do
  "${ff[@]}" -f lavfi \
    -i "color=black:s=1376x40:r=25:d=0.4,format=yuv444p,crop=$w:40:0:0,geq=lum='16+4*Y':cb=128:cr=128,format=yuv420p10le" \
    -c:v ffv1 "width-$w-10bit.mkv"
done
# Damaged copies: cut in half, and bytes overwritten in the middle.
size=$(stat -c %s h264-aac.mp4)
head -c $((size / 2)) h264-aac.mp4 >truncated.mp4
python3 - h264-aac.mp4 corrupted.mp4 <<'PY'
import random, sys
data = bytearray(open(sys.argv[1], 'rb').read())
rng = random.Random(7)
for _ in range(40):
    at = rng.randrange(len(data) // 4, len(data))
    for i in range(at, min(at + 64, len(data))):
        data[i] = rng.randrange(256)
open(sys.argv[2], 'wb').write(bytes(data))
PY
# Not media at all.
: >empty.mp4
printf 'This is a plain text file.\nIt holds no pictures and no sound.\n' >notes.txt
printf '1\n00:00:00,000 --> 00:00:02,000\nsubtitles only\n' >subtitles.srt
