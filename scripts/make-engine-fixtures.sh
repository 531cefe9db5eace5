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
# The same pictures with an open GOP: the B pictures just before each keyframe (after it in
# decoding order) refer to the GOP before it.
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=25:d=6,format=yuv420p,$bars" -c:v libx264 \
  -preset veryfast -qp 10 -g 50 -keyint_min 50 -sc_threshold 0 -bf 2 -x264-params open-gop=1:b-adapt=0 \
  open-gop.mp4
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
# MPEG-TS with one keyframe in 10 s (at the start), 12 s of counting pictures and sound: its
# sound starts 21 ms before its pictures, so the file's clock and the pictures' own differ.
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=25:d=12,format=yuv420p,$bars" \
  -f lavfi -i "$staircase:d=12" -c:v libx264 -preset veryfast -qp 10 -g 250 -keyint_min 250 \
  -sc_threshold 0 -c:a aac -b:a 64k -shortest keygap.ts
# Constant-bit-rate sound of 3 s with no index or header telling its length: MP3 without a
# Xing header, raw ADTS AAC, GSM. Only the bit rate tells how long they are.
"${ff[@]}" -f lavfi -i "aevalsrc=$t|$t:s=44100:d=3" -c:a libmp3lame -b:a 128k -write_xing 0 \
  no-xing.mp3
"${ff[@]}" -f lavfi -i "aevalsrc=$t|$t:s=44100:d=3" -c:a aac -b:a 128k -f adts raw.aac
"${ff[@]}" -f lavfi -i "aevalsrc=$t:s=8000:d=3" -c:a libgsm -f gsm raw.gsm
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
# Odd widths (FFV1 keeps odd sizes): brightness rises by 4 per row. 21 pixels make rows of 63
# bytes padded to 64, which converters write past.
for w in 1 3 21 1366; do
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

# --- Files from real life that once froze, drifted or hung the engine ---
# Sound that stops for good while the pictures go on: 8 s of raw 1280x720 pictures (over
# 270 MB, more than the reader queues while it waits for sound) with 1 s of sound.
"${ff[@]}" -f lavfi -i "color=black:s=1280x720:r=25:d=8,format=yuv420p,$bars" \
  -f lavfi -i "$staircase:d=1" \
  -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le sound-ends-early.nut
# Sound that starts late (first sample at 6 s) and sound with a 5.5 s gap (second 1 of the
# tone moved to 6.5 s); the pictures run 7.5 s.
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=25:d=7.5,format=yuv420p,$bars" \
  -f lavfi -i "$staircase:d=1.5,asetpts='PTS+6/TB'" -copyts -c:v libx264 -preset veryfast -qp 10 \
  -g 25 -c:a pcm_s16le sound-starts-late.mkv
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=25:d=7.5,format=yuv420p,$bars" \
  -f lavfi -i "$staircase:d=2,asetnsamples=n=480,asetpts='if(gte(T,1),PTS+5.5/TB,PTS)'" \
  -c:v libx264 -preset veryfast -qp 10 -g 25 -c:a pcm_s16le sound-gap.mkv
# Two MPEG-TS recordings joined with cat: both clocks start at 1.4 s. The second one's frame
# indices start at 100 and its tone is a quarter scale throughout.
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=25:d=4,format=yuv420p,$bars" \
  -f lavfi -i "$staircase:d=4" -c:v libx264 -preset veryfast -qp 10 -g 25 -c:a aac -b:a 128k \
  -f mpegts part1.ts
bars100="geq=lum='if(mod(floor((N+100)/pow(2\,floor(X*8/W)))\,2)\,235\,16)':cb=128:cr=128"
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=25:d=4,format=yuv420p,$bars100" \
  -f lavfi -i "aevalsrc='0.25*sin(2*PI*440*t)|0.25*sin(2*PI*440*t)':s=48000:d=4" \
  -c:v libx264 -preset veryfast -qp 10 -g 25 -c:a aac -b:a 128k -f mpegts part2.ts
cat part1.ts part2.ts >joined.ts
rm -f part1.ts part2.ts
# Raw H.264 and HEVC streams of 20 s (10 fps, keyframe every second): no index, and a length
# FFmpeg can only guess from the bit rate.
"${ff[@]}" -f lavfi -i "color=black:s=160x120:r=10:d=20,format=yuv420p,$bars" \
  -c:v libx264 -preset veryfast -qp 10 -g 10 -bsf:v h264_mp4toannexb -f h264 video-20s.h264
"${ff[@]}" -f lavfi -i "color=black:s=160x120:r=10:d=20,format=yuv420p,$bars" \
  -c:v libx265 -preset veryfast -x265-params log-level=none:keyint=10:qp=10 -f hevc \
  video-20s.hevc
# Slow motion and game recordings: 240 and 144 pictures a second, 4 s, with sound.
for r in 240 144; do
  "${ff[@]}" -f lavfi -i "color=black:s=320x240:r=$r:d=4,format=yuv420p,$bars" \
    -f lavfi -i "$staircase:d=4" -c:v libx264 -preset ultrafast -qp 10 -g $r -c:a aac \
    -shortest "video-${r}fps.mp4"
done
# 8-bit pictures, then 10-bit ones of the same size, both BT.709, one colour (31,127,223).
for depth in 8 10; do
  pf=yuv420p; [ $depth = 10 ] && pf=yuv420p10le
  offset=0; [ $depth = 10 ] && offset=1
  "${ff[@]}" -f lavfi -i "color=c=0x1F7FDF:s=320x240:r=25:d=1,format=rgb24" \
    -vf "scale=out_color_matrix=bt709:out_range=tv,format=$pf" -c:v libx264 -preset veryfast \
    -qp 0 -g 25 -colorspace bt709 -color_primaries bt709 -color_trc bt709 \
    -output_ts_offset $offset -f mpegts "depth-$depth.ts"
done
cat depth-8.ts depth-10.ts >depth-switch.ts
rm -f depth-8.ts depth-10.ts
# Quad sound (FL FR BL BR) with a tone on one channel only: back left, then back right.
"${ff[@]}" -f lavfi -i "aevalsrc='0|0|$t|0:c=quad:s=48000:d=1.5'" -c:a pcm_s16le quad-bl.wav
"${ff[@]}" -f lavfi -i "aevalsrc='0|0|0|$t:c=quad:s=48000:d=1.5'" -c:a pcm_s16le quad-br.wav
# A playlist naming itself, also under a media file's name.
printf '#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nself.m3u8\n' >self.m3u8
cp self.m3u8 self-playlist.mp4
sed -i 's/self.m3u8$/self-playlist.mp4/' self-playlist.mp4
# Pictures far larger than the file: 8192x4320 and 8192x8192, black, two seconds.
for s in 8192x4320 8192x8192; do
  "${ff[@]}" -f lavfi -i "color=black:s=$s:r=2:d=2" -c:v libx264 -preset ultrafast \
    -x264-params log-level=none -pix_fmt yuv420p "large-$s.mp4"
done
"${ff[@]}" -f lavfi -i "color=black:s=8192x8192:r=2:d=2" -c:v png -pix_fmt rgb24 \
  large-8192x8192-png.mkv
# Untagged colour (no matrix in the stream): one colour (30,190,60) turned into YUV with the
# matrix a player guesses from the size, BT.709 for wide HD film (1280x544), BT.601 for PAL.
for m in 1280x544:bt709 720x576:bt601; do
  "${ff[@]}" -f lavfi -i "color=c=0x1EBE3C:s=${m%:*}:r=25:d=0.2,format=rgb24" \
    -vf "scale=out_color_matrix=${m#*:}:out_range=tv,format=yuv420p" -c:v libx264 \
    -preset veryfast -qp 0 "untagged-${m%:*}.mkv"
done

# Pictures stored turned, as phones store them: white top left, red top right, blue bottom
# left on grey. turn-R.mp4 asks to be turned R degrees clockwise; turn-R.rgb is the first
# picture as the ffmpeg tool shows it, turned upright (raw RGB24). turn-mirror.mp4 asks to be
# mirrored left to right, turn-transpose.mp4 to swap its x and y (a quarter turn and a mirror);
# their references are the stored picture mirrored and transposed.
"${ff[@]}" -f lavfi \
  -i "color=c=0x303030:s=320x240:r=25:d=1,format=yuv420p,drawbox=x=0:y=0:w=64:h=48:c=white:t=fill,drawbox=x=256:y=0:w=64:h=48:c=red:t=fill,drawbox=x=0:y=192:w=64:h=48:c=blue:t=fill" \
  -c:v libx264 -preset veryfast -qp 10 -g 25 turn-0.mp4
for r in 90 180 270; do
  "${ff[@]}" -i turn-0.mp4 -c copy -metadata:s:v rotate=$r turn-$r.mp4
  "${ff[@]}" -i turn-$r.mp4 -frames:v 1 -f rawvideo -pix_fmt rgb24 turn-$r.rgb
done
python3 - turn-0.mp4 <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
identity = struct.pack('>9i', 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
at = data.index(identity, data.index(b'tkhd'))
for name, matrix in (('mirror', (-0x10000, 0, 0, 0, 0x10000, 0, 320 << 16, 0, 0x40000000)),
                     ('transpose', (0, 0x10000, 0, 0x10000, 0, 0, 0, 0, 0x40000000))):
    open('turn-%s.mp4' % name, 'wb').write(data[:at] + struct.pack('>9i', *matrix) +
                                           data[at + len(identity):])
PY
"${ff[@]}" -noautorotate -i turn-0.mp4 -frames:v 1 -vf hflip -f rawvideo -pix_fmt rgb24 \
  turn-mirror.rgb
"${ff[@]}" -noautorotate -i turn-0.mp4 -frames:v 1 -vf transpose=cclock_flip -f rawvideo \
  -pix_fmt rgb24 turn-transpose.rgb

# Kept proportions: a PAL DVD's anamorphic picture, 720x576 stored with a sample aspect ratio
# of 64:45 (seen at 1024x576, 16:9), one colour (60,140,220) throughout; and a phone's upright
# video, stored 640x360 with a quarter turn asked for (seen at 360x640), a white block in the
# stored picture's top-left quarter on dark grey. 30 s each (long enough to look at on screen),
# pictures only.
"${ff[@]}" -f lavfi -i "color=c=0x3C8CDC:s=720x576:r=25:d=30,format=yuv420p,setsar=64/45" \
  -c:v libx264 -preset veryfast -g 50 anamorphic-720x576.mp4
"${ff[@]}" -f lavfi \
  -i "color=c=0x303030:s=640x360:r=25:d=30,format=yuv420p,drawbox=x=0:y=0:w=320:h=180:c=white:t=fill" \
  -c:v libx264 -preset veryfast -g 50 phone-stored.mp4
"${ff[@]}" -i phone-stored.mp4 -c copy -metadata:s:v rotate=90 phone-90.mp4
rm -f phone-stored.mp4

# HDR10: eight patches (white, red, green, blue, brown, steel blue, grey, dark grey; 4 x 2 of 80x120)
# whose white is 1000 cd/m², in PQ with BT.2020 primaries, 10-bit HEVC that tells a light level
# of 1000 cd/m². hdr10.rgb is its first picture tone-mapped by FFmpeg's zscale and tonemap
# (Hable, no desaturation) to BT.709, raw RGB24.
patches=()
for c in FFFFFF FF0000 00FF00 0000FF C08040 4080C0 808080 404040; do
  patches+=(-f lavfi -i "color=c=0x$c:s=80x120:r=25:d=1")
done
"${ff[@]}" "${patches[@]}" -filter_complex \
  "xstack=inputs=8:layout=0_0|80_0|160_0|240_0|0_120|80_120|160_120|240_120,format=gbrpf32le,zscale=tin=bt709:pin=bt709:t=smpte2084:p=bt2020:m=bt2020nc:r=tv:npl=1000,format=yuv420p10le" \
  -c:v libx265 -preset veryfast \
  -x265-params log-level=none:qp=4:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:range=limited:max-cll=1000,400 \
  -tag:v hvc1 hdr10.mp4
# The same in 4:4:4 (hdr10-444), which takes another path.
"${ff[@]}" -i hdr10.mp4 -vf format=yuv444p10le -c:v libx265 -preset veryfast \
  -x265-params log-level=none:qp=4:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:range=limited:max-cll=1000,400 \
  hdr10-444.mp4
for f in hdr10 hdr10-444; do
  "${ff[@]}" -i $f.mp4 -frames:v 1 \
    -vf "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,zscale=t=bt709,format=gbrp" \
    -f rawvideo -pix_fmt rgb24 $f.rgb
done

# --- Subtitles and audio tracks ---
# The same eight lines in Simplified Chinese, Traditional Chinese and Japanese, as SubRip.
srt() { # srt LINE...: one cue per line, 0.5 s on, 0.5 s off, from 0.5 s
  local i=0 line
  for line in "$@"; do
    printf '%d\n00:00:%02d,500 --> 00:00:%02d,000\n%s\n\n' $((i + 1)) $i $((i + 1)) "$line"
    i=$((i + 1))
  done
}
srt "今天天气很好，我们去公园散步吧。" "这个问题我们明天再讨论。" "你说的话我都听见了，谢谢你。" \
  "电话响了很久，没有人接。" "我觉得这部电影非常有意思。" "请把门关上，外面太冷了。" \
  "时间过得真快，又是一年。" "他们从东边来，还带了很多书。" >zh-hans.utf8.srt
srt "今天天氣很好，我們去公園散步吧。" "這個問題我們明天再討論。" "你說的話我都聽見了，謝謝你。" \
  "電話響了很久，沒有人接。" "我覺得這部電影非常有意思。" "請把門關上，外面太冷了。" \
  "時間過得真快，又是一年。" "他們從東邊來，還帶了很多書。" >zh-hant.utf8.srt
srt "今日はいい天気ですね。" "公園を散歩しましょう。" "この問題は明日話し合いましょう。" \
  "ありがとうございました。" "電話が鳴っていますよ。" "この映画はとても面白いと思います。" \
  "ドアを閉めてください、外は寒いです。" "時間が経つのは本当に早いですね。" >ja.utf8.srt
# The same text in the encodings files come in: with and without a byte-order mark.
{ printf '\xEF\xBB\xBF'; cat zh-hans.utf8.srt; } >zh-hans.utf8-bom.srt
"${ff[@]}" -i zh-hans.utf8.srt zh-hans.vtt
iconv -f UTF-8 -t GBK zh-hans.utf8.srt >zh-hans.gbk.srt
iconv -f UTF-8 -t BIG5 zh-hant.utf8.srt >zh-hant.big5.srt
iconv -f UTF-8 -t SHIFT_JIS ja.utf8.srt >ja.sjis.srt
{ printf '\xFF\xFE'; iconv -f UTF-8 -t UTF-16LE zh-hans.utf8.srt; } >zh-hans.utf16le.srt
{ printf '\xFE\xFF'; iconv -f UTF-8 -t UTF-16BE zh-hant.utf8.srt; } >zh-hant.utf16be.srt
# Plain MP4s with a SubRip file beside each: in GBK, in Big5 and in UTF-16 with a mark.
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=25:d=4,format=yuv420p" \
  -f lavfi -i "aevalsrc=$t|$t:s=48000:d=4" -c:v libx264 -preset veryfast -qp 20 \
  -c:a aac -b:a 64k -shortest subs-plain.mp4
for enc in gbk big5 utf16; do cp subs-plain.mp4 "film-$enc.mp4"; done
cp zh-hans.gbk.srt film-gbk.srt
cp zh-hant.big5.srt film-big5.srt
cp zh-hans.utf16le.srt film-utf16.srt
# An ASS script with its own styles: a bottom line and a line placed at the top left.
cat >zh-hans.ass <<'ASS'
[Script Info]
ScriptType: v4.00+
PlayResX: 640
PlayResY: 360

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,sans-serif,32,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,20,20,20,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.50,0:00:01.50,Default,,0,0,0,,今天天气很好
Dialogue: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,{\an7\pos(40,40)}左上角的字幕
ASS
# Matroska with two audio tracks (440 Hz English, 880 Hz Japanese), an ASS track in Simplified
# Chinese and a SubRip track in Traditional Chinese that the file marks as default.
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=25:d=4,format=yuv420p" \
  -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=48000:d=4" \
  -f lavfi -i "aevalsrc=0.5*sin(2*PI*880*t)|0.5*sin(2*PI*880*t):s=48000:d=4" \
  -i zh-hans.ass -i zh-hant.utf8.srt \
  -map 0:v -map 1:a -map 2:a -map 3:s -map 4:s -c:v libx264 -preset veryfast -qp 20 \
  -c:a libopus -b:a 64k -c:s:0 ass -c:s:1 subrip \
  -metadata:s:a:0 language=eng -metadata:s:a:1 language=jpn \
  -metadata:s:s:0 language=chi -metadata:s:s:0 title=简体中文 \
  -metadata:s:s:1 language=chi -metadata:s:s:1 title=繁體中文 \
  -disposition:a:0 default -disposition:a:1 0 -disposition:s:0 0 -disposition:s:1 default \
  tracks.mkv
# The same for a run of 30 s with a line every 2 s, back to back, in each subtitle track (both
# at the bottom), for the window's end-to-end test.
sed -e '/^Dialogue/d' zh-hans.ass >long-hans.ass
: >long-hant.srt
for i in $(seq 0 2 28); do
  printf 'Dialogue: 0,0:00:%02d.00,0:00:%02d.00,Default,,0,0,0,,简体字幕第%d行\n' $i $((i + 2)) $i \
    >>long-hans.ass
  printf '%d\n00:00:%02d,000 --> 00:00:%02d,000\n繁體字幕第%d行\n\n' $((i + 1)) $i $((i + 2)) $i \
    >>long-hant.srt
done
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=25:d=30,format=yuv420p" \
  -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=48000:d=30" \
  -f lavfi -i "aevalsrc=0.5*sin(2*PI*880*t)|0.5*sin(2*PI*880*t):s=48000:d=30" \
  -i long-hans.ass -i long-hant.srt \
  -map 0:v -map 1:a -map 2:a -map 3:s -map 4:s -c:v libx264 -preset veryfast -qp 20 \
  -c:a libopus -b:a 64k -c:s:0 ass -c:s:1 subrip \
  -metadata:s:a:0 language=eng -metadata:s:a:1 language=jpn \
  -metadata:s:s:0 language=chi -metadata:s:s:0 title=简体中文 \
  -metadata:s:s:1 language=chi -metadata:s:s:1 title=繁體中文 \
  tracks-30s.mkv
rm -f long-hans.ass long-hant.srt
# One ASS line from 0.5 s to 9.5 s over pictures with a keyframe every second: a start inside
# it reads on from a keyframe after the line's packet.
sed -e '/^Dialogue/d' zh-hans.ass >long-line.ass
printf 'Dialogue: 0,0:00:00.50,0:00:09.50,Default,,0,0,0,,一句很长的字幕\n' >>long-line.ass
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=25:d=10,format=yuv420p" -i long-line.ass \
  -map 0:v -map 1:s -c:v libx264 -preset veryfast -qp 20 -g 25 -keyint_min 25 -sc_threshold 0 \
  -c:s ass -metadata:s:s:0 language=chi long-line.mkv
rm -f long-line.ass
# Two audio tracks (440 Hz, 880 Hz) and two subtitle tracks in Chinese, SubRip (shown first)
# and ASS, each one line from 0.5 s to 29 s, over pictures with a keyframe every second: a
# switch of either kind at 8 s comes long after the lines' packets.
sed -e '/^Dialogue/d' zh-hans.ass >both-lines.ass
printf 'Dialogue: 0,0:00:00.50,0:00:29.00,Default,,0,0,0,,{\\an7}左上角的一句\n' >>both-lines.ass
printf '1\n00:00:00,500 --> 00:00:29,000\n下方的一句\n' >both-lines.srt
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=25:d=30,format=yuv420p" \
  -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=48000:d=30" \
  -f lavfi -i "aevalsrc=0.5*sin(2*PI*880*t)|0.5*sin(2*PI*880*t):s=48000:d=30" \
  -i both-lines.srt -i both-lines.ass \
  -map 0:v -map 1:a -map 2:a -map 3:s -map 4:s -c:v libx264 -preset veryfast -qp 20 -g 25 \
  -keyint_min 25 -sc_threshold 0 -c:a libopus -b:a 64k -c:s:0 subrip -c:s:1 ass \
  -metadata:s:a:0 language=eng -metadata:s:a:1 language=jpn \
  -metadata:s:s:0 language=chi -metadata:s:s:1 language=chi \
  -disposition:s:0 0 -disposition:s:1 0 switch-lines.mkv
rm -f both-lines.ass both-lines.srt
# A plain film of 30 s, pictures and a tone, nothing else: the window's tests put subtitle files
# beside it.
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=25:d=30,format=yuv420p" \
  -f lavfi -i "aevalsrc=$t|$t:s=48000:d=30" -c:v libx264 -preset veryfast -qp 20 \
  -c:a aac -b:a 64k -shortest plain-30s.mp4
# MP4 with a mov_text track.
"${ff[@]}" -i subs-plain.mp4 -i zh-hans.utf8.srt -map 0 -map 1 -c:v copy -c:a copy \
  -c:s mov_text -metadata:s:s:0 language=chi movtext.mp4
# Picture subtitles: the ffmpeg tool encodes DVD and DVB subtitles only from pictures, never
# from text, so no such track can be made here; the tests make their DVD subtitle packets with
# FFmpeg's encoder from a picture instead.
# A phone-like clip whose rate changes: 3 s at 15 fps, then 1 s at 240 fps (14 ms a picture on
# average; frame indices count at 240 fps: 0, 16, 32 ...), B pictures no other refers to.
"${ff[@]}" -f lavfi \
  -i "color=black:s=320x240:r=240:d=4,format=yuv420p,$bars,select='gte(t\,3)+not(mod(n\,16))'" \
  -fps_mode vfr -enc_time_base 1:240 -c:v libx264 -preset veryfast -qp 10 -bf 3 \
  -x264-params b-pyramid=none:b-adapt=0 \
  -g 240 variable-rate.mp4
# Two 1 s MPEG-TS recordings joined with cat, the second's clock 30 s on from the first's
# (its frame indices go on from 25).
for part in 0 30; do
  first=$((part / 30 * 25))
  "${ff[@]}" -f lavfi -i "color=black:s=160x120:r=25:d=1,format=yuv420p,${bars/N\//(N+$first)\/}" \
    -f lavfi -i "$staircase:d=1" -c:v libx264 -preset veryfast -qp 10 -g 25 -c:a aac \
    -output_ts_offset $part -f mpegts "jump-$part.ts"
done
cat jump-0.ts jump-30.ts >jump-30s.ts
rm -f jump-0.ts jump-30.ts
# MPEG-4 Part 2 at 30 fps with one B picture between references and MP3 sound, 6 s: as XviD
# in AVI, and the same pictures in MP4. tests/engine/make_packed_avi repacks the AVI as DivX 5
# wrote it (divx-packed.avi).
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=30:d=6,format=yuv420p,$bars" \
  -f lavfi -i "$staircase:d=6" -c:v mpeg4 -bf 1 -q:v 3 -g 30 -vtag XVID \
  -c:a libmp3lame -b:a 128k xvid.avi
"${ff[@]}" -f lavfi -i "color=black:s=320x240:r=30:d=6,format=yuv420p,$bars" \
  -f lavfi -i "$staircase:d=6" -c:v mpeg4 -bf 1 -q:v 3 -g 30 -c:a aac -b:a 128k mpeg4.mp4
# Four chapters with titles (Chinese among them) on 10 s of numbered pictures, keyframe every
# 2 s so that no chapter but the first starts on one: at 0, 2.6, 5.2 and 7.8 s (frames 0, 65,
# 130, 195), in Matroska and in MP4. The sound carries no encoder delay into Matroska (FLAC), which
# would start the pictures 21 ms late there and put each chapter's start in the picture before.
cat >chapters.ffmeta <<'META'
;FFMETADATA1
title=四章

[CHAPTER]
TIMEBASE=1/1000
START=0
END=2600
title=序章

[CHAPTER]
TIMEBASE=1/1000
START=2600
END=5200
title=第二章 发展

[CHAPTER]
TIMEBASE=1/1000
START=5200
END=7800
title=Chapter 3

[CHAPTER]
TIMEBASE=1/1000
START=7800
END=10000
title=第四章 结局
META
for sound in mkv:flac mp4:aac; do
  "${ff[@]}" -f lavfi -i "color=black:s=320x240:r=25:d=10,format=yuv420p,$bars" \
    -f lavfi -i "$staircase:d=10" -i chapters.ffmeta -map 0:v -map 1:a -map_metadata 2 \
    -map_chapters 2 -c:v libx264 -preset veryfast -qp 10 -g 50 -keyint_min 50 -sc_threshold 0 \
    -c:a "${sound#*:}" -shortest "chapters.${sound%:*}"
done
rm -f chapters.ffmeta
