#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the playback suites' clips into OUTDIR (small, so the suites stay fast):
#   short.mp4  2 s  160x120 moving test picture + 1 kHz tone (ends quickly)
#   long.mp4   25 s 320x240 moving test picture + 1 kHz tone (room for 10 s jumps)
#   tone.m4a   2 s  1 kHz tone, no picture
#   nolength.h264  2 s raw H.264 stream, a file whose length the demuxer cannot tell
#   low.m4a    4 s  440 Hz tone, no picture (told apart from the others' 1 kHz by its sound)
#   twelve.mp4 12 s 160x120 moving test picture + tone (an end long after the start)
#   tail.mp4   2.6 s 160x120 moving test picture + tone (a length with a fraction of a second)
#   minutes.mp4 200 s 160x120 at 5 pictures a second + tone (room for many jumps)
#   count24.mp4, count30.mp4, count60.mp4  4 s 320x240 at 24, 30 and 60 pictures a second +
#              tone, each picture showing its number as 8 bars (bar b bright: bit b set)
#   slowstart.mp4  12 s 960x540, keyframes at 0 and 10 s only: a start at 9 s decodes 225
#                  pictures first, longer than an engine's open waits for its first picture
#   covered.mp3 3 s  440 Hz tone with tags (title, artist and album in Chinese) and a 320x240
#                    PNG cover, orange (200, 100, 50)
#   covered.m4a 3 s  440 Hz tone with tags and a 320x240 JPEG cover, blue (50, 100, 200)
#   wide.mp4    4 s  160x120 stored, sample aspect ratio 2:1 (seen at 320x120), 25 fps, the
#                    frame index as 8 bars (bar b bright = bit b set) + 440 Hz tone
# Usage: make-clips.sh OUTDIR
set -euo pipefail
out=${1:?usage: make-clips.sh OUTDIR}
mkdir -p "$out"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
enc=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 10 -c:a aac -b:a 64k -shortest)
"${ff[@]}" -f lavfi -i testsrc2=size=160x120:rate=10:duration=2 \
    -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=2 "${enc[@]}" "$out/short.mp4"
"${ff[@]}" -f lavfi -i testsrc2=size=320x240:rate=25:duration=25 \
    -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=25 "${enc[@]}" "$out/long.mp4"
"${ff[@]}" -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=2 -c:a aac -b:a 64k \
    "$out/tone.m4a"
"${ff[@]}" -f lavfi -i testsrc2=size=160x120:rate=10:duration=2 -c:v libx264 -preset veryfast \
    -pix_fmt yuv420p -g 10 -f h264 "$out/nolength.h264"
"${ff[@]}" -f lavfi -i testsrc2=size=960x540:rate=25:duration=12 \
    -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=12 "${enc[@]}" -g 250 \
    -keyint_min 250 -sc_threshold 0 "$out/slowstart.mp4"
"${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -c:a aac -b:a 64k \
    "$out/low.m4a"
"${ff[@]}" -f lavfi -i testsrc2=size=160x120:rate=10:duration=12 \
    -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=12 "${enc[@]}" "$out/twelve.mp4"
"${ff[@]}" -f lavfi -i testsrc2=size=160x120:rate=10:duration=2.6 \
    -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=2.6 "${enc[@]}" "$out/tail.mp4"
"${ff[@]}" -f lavfi -i testsrc2=size=160x120:rate=5:duration=200 \
    -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=200 "${enc[@]}" "$out/minutes.mp4"

# Tagged sound with a cover picture.
"${ff[@]}" -f lavfi -i "color=c=0xC86432:s=320x240:d=1" -frames:v 1 "$out/cover-orange.png"
"${ff[@]}" -f lavfi -i "color=c=0x3264C8:s=320x240:d=1" -frames:v 1 "$out/cover-blue.png"
"${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -i "$out/cover-orange.png" \
    -map 0 -map 1 -c:a libmp3lame -b:a 96k -c:v png -disposition:v attached_pic -id3v2_version 3 \
    -metadata title=晨曲 -metadata artist="Orlune 合唱团" -metadata album=测试专辑 "$out/covered.mp3"
"${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -i "$out/cover-blue.png" \
    -map 0 -map 1 -c:a aac -b:a 64k -c:v mjpeg -disposition:v attached_pic \
    -metadata title="Evening Song" -metadata artist=Someone -metadata album="Album B" \
    "$out/covered.m4a"
rm -f "$out/cover-orange.png" "$out/cover-blue.png"
# Anamorphic pictures that count themselves.
"${ff[@]}" -f lavfi -i "color=black:s=160x120:r=25:d=4,format=yuv420p,geq=lum='if(mod(floor(N/pow(2\,floor(X*8/W)))\,2)\,235\,16)':cb=128:cr=128,setsar=2" \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 "${enc[@]}" "$out/wide.mp4"
# Pictures that count themselves at 24, 30 and 60 a second.
bars="geq=lum='if(mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)\\,235\\,16)':cb=128:cr=128"
for r in 24 30 60; do
  "${ff[@]}" -f lavfi -i "color=black:s=320x240:r=$r:d=4,format=yuv420p,$bars" \
      -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=4 "${enc[@]}" -qp 10 \
      "$out/count$r.mp4"
done
