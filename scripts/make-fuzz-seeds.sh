#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the fuzz targets' seeds into DIR: tiny media files of several containers and codecs made
# by the ffmpeg tool (DIR/engine), subtitles (DIR/subtitles: files and packets, the first byte
# picking the way in as tests/fuzz/fuzz_subtitles.cpp reads them), and a few list files
# (DIR/listfile; the first byte of each picks the encoding: 0 UTF-8, 1 GBK, 2 GB18030, 3 Latin-1,
# +4 for CR LF line ends).
# Usage: scripts/make-fuzz-seeds.sh DIR
set -euo pipefail
out=${1:?usage: make-fuzz-seeds.sh DIR}
mkdir -p "$out/engine" "$out/listfile" "$out/subtitles"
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

cd "$out/subtitles"
# Files: 0, the extension (0 .srt, 1 .ass, 2 .vtt, 3 .smi), the bytes.
srt='1\n00:00:00,500 --> 00:00:01,000\n我们<i>明天</i>再说\n\n2\n00:00:01,000 --> 00:00:02,000\nGood {\\an8}morning.\n'
{ printf '\0\0'; printf "$srt"; } >file.srt # (\0 then the 1 would read as one escape)
printf "$srt" | iconv -f UTF-8 -t GBK | { printf '\0\0'; cat; } >file-gbk.srt
ass_style='Style: Default,sans-serif,20,&H00FFFFFF,&H00FFFFFF,&H00101010,&H80000000,0,0,0,0,100,100,0,0,1,1.3,0.5,2,16,16,14,1'
{ printf '\0\1[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n'
  printf 'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n'
  printf '%s\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n' "$ass_style"
  printf 'Dialogue: 0,0:00:00.50,0:00:02.00,Default,,0,0,0,,{\\pos(20,20)\\fscx150\\blur2\\t(0,500,\\fs40)}今天天气很好\n'
  printf 'Dialogue: 1,0:00:00.50,0:00:02.00,Default,,0,0,0,,{\\p1}m 0 0 l 100 0 100 100 0 100{\\p0}\n'
} >file.ass
printf '\0\2WEBVTT\n\n00:00.500 --> 00:01.000 line:10%%\n<b>字幕</b> <c.yellow>text</c>\n' >file.vtt
printf '\0\3<SAMI>\n<BODY>\n<SYNC Start=500><P Class=ZHCC>字幕<br>line\n<SYNC Start=1000><P>&nbsp;\n</BODY>\n</SAMI>\n' >file.smi
# Packets: the codec (1 ASS, 2 SubRip, 3 PGS, 4 DVD, 5 DVB), then each packet as its length and
# time (10 ms steps), 16 bits each, big-endian, before its bytes.
be16() { printf "\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
pkt() { # time, bytes (printf escapes)
  local bytes
  bytes=$(printf "$2" | od -An -tx1 | tr -d ' \n' | sed 's/../\\x&/g')
  be16 $(($(printf "$2" | wc -c))); be16 "$1"; printf "$bytes"
}
{ printf '\1'; pkt 50 '0,0,Default,,0,0,0,,{\\fscx200\\bord3}今天 {\\i1}好{\\i0}'
  pkt 100 '1,1,Default,,0,0,0,,{\\an7\\pos(10,10)}top'; } >packets.ass
{ printf '\2'; pkt 50 '我们 <i>明天</i> <font color="#ff0000">red</font>'; pkt 120 'second\nline'; } >packets.srt
# PGS: an 8x4 picture of colour 1 at (10, 10) on a 320x240 canvas, then cleared.
pcs='\x16\x00\x13\x01\x40\x00\xf0\x10\x00\x00\x80\x00\x00\x01\x00\x00\x00\x00\x00\x0a\x00\x0a'
wds='\x17\x00\x0a\x01\x00\x00\x0a\x00\x0a\x00\x08\x00\x04'
pds='\x14\x00\x07\x00\x00\x01\xeb\x80\x80\xff'
ods='\x15\x00\x1f\x00\x00\x00\xc0\x00\x00\x18\x00\x08\x00\x04\x00\x88\x01\x00\x00\x00\x88\x01\x00\x00\x00\x88\x01\x00\x00\x00\x88\x01\x00\x00'
clear='\x16\x00\x0b\x01\x40\x00\xf0\x10\x00\x01\x00\x00\x00\x00'
{ printf '\3'; pkt 50 "$pcs$wds$pds$ods\x80\x00\x00"; pkt 150 "$clear\x80\x00\x00"; } >packets.pgs
# DVD: a 4x2 picture of colour 1, shown at once and for 1 s.
dvd='\x00\x24\x00\x06\xd5\xd5\x00\x00\x00\x1e\x01\x03\x32\x10\x04\xff\xf0\x05\x00\x00\x03\x00\x00\x01\x06\x00\x04\x00\x05\xff\x00\x64\x00\x1e\x02\xff'
{ printf '\4'; pkt 50 "$dvd"; } >packets.dvd
# DVB (as FFmpeg takes it, without the data identifier): a display definition, a page with one
# region, the region, its CLUT, an object of a line in each field, and the end of the display set.
dvb=''
dvb+='\x0f\x14\x00\x01\x00\x05\x00\x01\x3f\x00\xef'
dvb+='\x0f\x10\x00\x01\x00\x08\x05\x84\x00\x00\x00\x0a\x00\x0a'
dvb+='\x0f\x11\x00\x01\x00\x10\x00\x04\x00\x08\x00\x04\x8c\x00\x00\x00\x00\x00\x00\x00\x00\x00'
dvb+='\x0f\x12\x00\x01\x00\x08\x00\x00\x01\x21\xeb\x80\x80\x00'
dvb+='\x0f\x13\x00\x01\x00\x17\x00\x00\x00\x00\x08\x00\x08'
dvb+='\x12\x01\x01\x01\x01\x00\x00\xf0\x12\x01\x01\x01\x01\x00\x00\xf0'
dvb+='\x0f\x80\x00\x01\x00\x00\xff'
{ printf '\5'; pkt 50 "$dvb"; } >packets.dvb

cd "$out/listfile"
printf '\0/m/a.mp4\n/媒体/歌曲 一.mp3\n\n  padded.mkv \n' >utf8
printf '\4a.mp4\r\nb.mp4\r\n' >crlf
printf '\0\xEF\xBB\xBF/clips/\xF0\x9F\x98\x80.mp4\n' >bom
printf '\0/m/a\xFF\xFE.mp4\n/m/caf\xE9.mp3\n' >undecodable
printf '\1/\xC3\xBD\xCC\xE5/\xB8\xE8.mp3\r\x81\n' >gbk
printf '\2/\x95\x32\x82\x36.mp4\n' >gb18030
printf '\3\xFF\xFEa.mp3\n/m\xFAsica.mp3\n' >latin1
