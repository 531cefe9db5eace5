#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the hostile subtitle inputs into DIR, each from a few lines (nothing large is kept in
# git): a 449 KB SAMI file named .srt, a 10 MB WebVTT cue on one line, a 592-byte ASS script with
# \fscx100000 (and one spelling it otherwise), a drawing far larger than its script, a 6 MB ASS script with 100,000 lines at the same
# moment, PGS pictures of 16000x16000 in a small Matroska file, and a Matroska clip carrying a
# 200 MB font (a real one renamed and padded).
# Usage: tests/subtitles/make-hostile-subtitles.sh DIR
set -euo pipefail
out=${1:?usage: make-hostile-subtitles.sh DIR}
mkdir -p "$out"
cd "$out"
ff=(ffmpeg -hide_banner -loglevel error -y -nostdin)
repeat() { yes "$1" | tr '\n' ' ' | head -c "$2" || [ $? -eq 141 ]; } # bytes of "$1 $1 ..."

# 8,000 SAMI lines starting within 0.1 s: none says when it ends, so all are due at once.
{ printf '<SAMI>\n<BODY>\n'
  seq 8000 | awk '{ printf "<SYNC Start=%d><P Class=ZHCC>字幕很长 subtitle %d\n", 500 + $1 / 100, $1 }'
  printf '</BODY>\n</SAMI>\n'; } >sami-named.srt

# One cue of 10 MB on a single line.
{ printf 'WEBVTT\n\n00:00.000 --> 10:00.000\n'
  repeat 'lorem ipsum' 10000000
  printf '\n'; } >one-line.vtt

ass_header() {
  printf '[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n'
  printf 'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, '
  printf 'BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, '
  printf 'BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n'
  printf 'Style: Default,sans-serif,20,&H00FFFFFF,&H00FFFFFF,&H00101010,&H80000000,0,0,0,0,100,'
  printf '100,0,0,1,1.3,0.5,2,16,16,14,1\n\n[Events]\n'
  printf 'Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n'
}
{ ass_header
  printf 'Dialogue: 0,0:00:00.00,0:10:00.00,Default,,0,0,0,,{\\fscx100000\\fscy100000}巨大 Huge\n'
} >huge-scale.ass
# The same by other spellings: an exponent, and a relative size that multiplies with each.
{ ass_header
  printf 'Dialogue: 0,0:00:00.00,0:10:00.00,Default,,0,0,0,,{\\fscx1e5\\fscy1E5}巨大 {\\fscx100'
  for i in $(seq 24); do printf '\\fs+10'; done
  printf '}Huge\n'
} >huge-scale-spelt.ass
# A drawing 11,000 units tall in a script 7 units wide (every unit 150 pixels at 1080p).
{ ass_header | sed 's/^PlayResX: 384$/PlayResX: 7/; s/^PlayResY: 288$/PlayResY: 5/'
  printf 'Dialogue: 0,0:00:00.00,0:10:00.00,Default,,0,0,0,,{\\an7\\pos(0,0)\\p1}m 0 0 l 100 0 100 11000 0 11000\n'
} >huge-drawing.ass
{ ass_header
  seq 100000 | awk '{ printf "Dialogue: 0,0:00:00.00,0:10:00.00,Default,,0,0,0,,第%d行 line\n", $1 }'
} >many-at-once.ass

# PGS: one 16000x16000 picture (every line a single run of colour 1) from 0 s (the muxer takes
# the stream to the film's start), cleared 2 s later,
# as a .sup stream muxed beside a small film.
be16() { printf "\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
be32() { be16 $(($1 >> 16)); be16 $(($1 & 65535)); }
segment() { # pts (90 kHz), type, payload file
  printf 'PG'; be32 "$1"; be32 "$1"; printf "\\x$2"; be16 "$(stat -c %s "$3")"; cat "$3"
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
n=16000
printf '\x00\xfe\x80\x01\x00\x00%.0s' $(seq $n) >"$tmp/rle" # 0x3e80 pixels of colour 1, line end
{ be16 $n; be16 $n; printf '\x10\x00\x00\x80\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00'; } >"$tmp/pcs"
{ printf '\x01\x00\x00\x00\x00\x00'; be16 $n; be16 $n; } >"$tmp/wds"
printf '\x00\x00\x01\xeb\x80\x80\xff' >"$tmp/pds"
rle=$(stat -c %s "$tmp/rle")
first=65000
{ printf '\x00\x00\x00\x80'; printf "\\x$(printf %02x $(((rle + 4) >> 16)))"; be16 $(((rle + 4) & 65535))
  be16 $n; be16 $n; head -c $first "$tmp/rle"; } >"$tmp/ods1"
{ printf '\x00\x00\x00\x40'; tail -c +$((first + 1)) "$tmp/rle"; } >"$tmp/ods2"
: >"$tmp/end"
{ be16 $n; be16 $n; printf '\x10\x00\x01\x00\x00\x00\x00'; } >"$tmp/clear"
{ segment 90000 16 "$tmp/pcs"; segment 90000 17 "$tmp/wds"; segment 90000 14 "$tmp/pds"
  segment 90000 15 "$tmp/ods1"; segment 90000 15 "$tmp/ods2"; segment 90000 80 "$tmp/end"
  segment 270000 16 "$tmp/clear"; segment 270000 80 "$tmp/end"; } >"$tmp/big.sup"
"${ff[@]}" -f lavfi -i "color=gray:s=320x240:r=10:d=4" -f sup -i "$tmp/big.sup" -map 0 -map 1 \
  -c:v libx264 -preset ultrafast -c:s copy pgs-16000.mkv

# A system monospace font under a family name of its own (OrluneAttachMono, so that only the
# attachment has it), padded with zeros to 200 MB, attached to a 10 s clip whose one ASS line
# is set in it.
mono=$(fc-match -f '%{file}' 'DejaVu Sans Mono' 2>/dev/null || true)
[ -f "$mono" ] || mono=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
LC_ALL=C perl -0777 -pe 's/DejaVu Sans Mono/OrluneAttachMono/g;
  s/D\0e\0j\0a\0V\0u\0 \0S\0a\0n\0s\0 \0M\0o\0n\0o/O\0r\0l\0u\0n\0e\0A\0t\0t\0a\0c\0h\0M\0o\0n\0o/g' \
  "$mono" >"$tmp/OrluneAttachMono.ttf"
truncate -s 200M "$tmp/OrluneAttachMono.ttf"
{ ass_header | sed 's/^Style: Default,sans-serif,/Style: Default,OrluneAttachMono,/'
  printf 'Dialogue: 0,0:00:00.00,0:00:10.00,Default,,0,0,0,,iiiiiiiiiiiiiiii\n'
} >"$tmp/mono.ass"
"${ff[@]}" -f lavfi -i "color=gray:s=320x240:r=10:d=10" -i "$tmp/mono.ass" -map 0 -map 1 \
  -c:v libx264 -preset ultrafast -c:s ass -attach "$tmp/OrluneAttachMono.ttf" \
  -metadata:s:t mimetype=application/x-truetype-font font-200mb.mkv
