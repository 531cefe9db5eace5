#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the fuzz targets' seeds into DIR: tiny media files of several containers and codecs made
# by the ffmpeg tool (DIR/engine), and a few list files (DIR/listfile; the first byte of each
# picks the encoding: 0 UTF-8, 1 GBK, 2 GB18030, 3 Latin-1, +4 for CR LF line ends).
# Usage: scripts/make-fuzz-seeds.sh DIR
set -euo pipefail
out=${1:?usage: make-fuzz-seeds.sh DIR}
mkdir -p "$out/engine" "$out/listfile"
out=$(cd "$out" && pwd)
cd "$out/engine"
ff=(ffmpeg -hide_banner -loglevel error -y -nostdin)
# Sound at 48 kHz: SDL waits two device buffers when a device closes, 43 ms at this rate, 64 ms
# at 8 kHz, and the inputs that grow from a seed mostly keep its rate.
v=(-f lavfi -i "testsrc=s=32x24:r=10:d=0.3")
a=(-f lavfi -i "sine=f=440:r=48000:d=0.3")

"${ff[@]}" "${v[@]}" "${a[@]}" -c:v libx264 -preset ultrafast -g 3 -c:a aac -b:a 16k \
  -movflags +faststart -shortest h264-aac.mp4
"${ff[@]}" "${v[@]}" "${a[@]}" -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 20k \
  -c:a libopus -b:a 8k -shortest vp9-opus.webm
"${ff[@]}" "${v[@]}" "${a[@]}" -c:v mpeg4 -q:v 10 -c:a libmp3lame -b:a 8k -shortest mpeg4-mp3.avi
"${ff[@]}" "${v[@]}" "${a[@]}" -c:v mpeg2video -c:a mp2 -b:a 32k -shortest -f mpegts mpeg2.ts
"${ff[@]}" "${v[@]}" -c:v mjpeg -q:v 20 mjpeg.mkv
"${ff[@]}" "${v[@]}" -c:v libx264 -preset ultrafast -bsf:v h264_mp4toannexb -f h264 bare.h264
"${ff[@]}" "${v[@]}" -frames:v 1 still.png
"${ff[@]}" "${v[@]}" -frames:v 2 anim.gif
"${ff[@]}" "${a[@]}" -c:a pcm_s16le tone.wav
"${ff[@]}" "${a[@]}" -c:a libmp3lame -b:a 8k tone.mp3
"${ff[@]}" "${a[@]}" -c:a flac tone.flac
"${ff[@]}" "${a[@]}" -c:a libvorbis -q:a 0 tone.ogg
"${ff[@]}" -f lavfi -i "sine=f=440:r=48000:d=0.3" -ac 6 -c:a aac -b:a 32k surround.m4a
printf 'not media at all\n' >text.txt
# Electronic Arts' ea_cdata header alone: sound at 61 Hz, a rate no device plays.
printf '\x04\x00\x00\x3d' >ea-61hz.cdata

cd "$out/listfile"
printf '\0/m/a.mp4\n/媒体/歌曲 一.mp3\n\n  padded.mkv \n' >utf8
printf '\4a.mp4\r\nb.mp4\r\n' >crlf
printf '\0\xEF\xBB\xBF/clips/\xF0\x9F\x98\x80.mp4\n' >bom
printf '\0/m/a\xFF\xFE.mp4\n/m/caf\xE9.mp3\n' >undecodable
printf '\1/\xC3\xBD\xCC\xE5/\xB8\xE8.mp3\r\x81\n' >gbk
printf '\2/\x95\x32\x82\x36.mp4\n' >gb18030
printf '\3\xFF\xFEa.mp3\n/m\xFAsica.mp3\n' >latin1
