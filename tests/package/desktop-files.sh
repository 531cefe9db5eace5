#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a temporary prefix and checks what a Linux desktop reads from it: the
# desktop entry (desktop-file-validate, the command, categories, media types, Chinese and English
# texts), the icon at every hicolor size and as SVG, the AppStream metainfo (appstreamcli) that
# names the same id, and the manual page (groff without warnings).
# Usage: desktop-files.sh CMAKE BUILD-DIR
set -eu
cmake=$1
build=$2
id=io.github.orlune.Orlune
for tool in desktop-file-validate appstreamcli groff python3; do
    command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool not installed"; exit 77; }
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
share=$prefix/share

# The desktop entry.
desktop=$share/applications/$id.desktop
if [ ! -f "$desktop" ]; then
    fail "no $desktop"
else
    out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate says: $out"
    key() { sed -n "s/^$1=//p" "$desktop"; }
    [ "$(key Exec)" = "Orlune %F" ] || fail "Exec=$(key Exec)"
    [ "$(key Icon)" = "$id" ] || fail "Icon=$(key Icon)"
    case ";$(key Categories)" in *";AudioVideo;"*";Player;"*) ;; *) fail "Categories=$(key Categories)" ;; esac
    for k in 'Name' 'Name\[zh_CN\]' 'Comment' 'Comment\[zh_CN\]'; do
        [ -n "$(key "$k")" ] || fail "no $k"
    done
    key 'Name\[zh_CN\]' | grep -q '播放器' || fail "Name[zh_CN] is not Chinese"
    mimes=$(key MimeType | tr ';' '\n')
    for want in video/mp4 video/x-matroska video/webm video/x-msvideo audio/mpeg audio/flac audio/ogg audio/x-wav; do
        echo "$mimes" | grep -qx "$want" || fail "MimeType lacks $want"
    done
    # every type named is one the shared MIME database knows (a typo would never match a file)
    if [ -f /usr/share/mime/types ]; then
        for m in $mimes; do grep -qx "$m" /usr/share/mime/types || fail "unknown MIME type $m"; done
    fi
fi

# The icon: square PNGs of the size their folder names, and the SVG.
python3 - "$share/icons/hicolor" "$id" <<'PY' || fails=$((fails + 1))
import struct, sys, xml.etree.ElementTree as ET
root, name = sys.argv[1:3]
bad = 0
for size in (16, 22, 24, 32, 48, 64, 128, 256):
    path = "%s/%dx%d/apps/%s.png" % (root, size, size, name)
    try:
        head = open(path, "rb").read(33)
    except OSError:
        print("FAIL: missing", path); bad = 1; continue
    w, h = struct.unpack(">II", head[16:24])
    colour_type = head[25]
    if head[:8] != b"\x89PNG\r\n\x1a\n" or (w, h) != (size, size) or colour_type != 6:
        print("FAIL: %s is %dx%d, colour type %d (want %dx%d RGBA)" % (path, w, h, colour_type, size, size)); bad = 1
svg = "%s/scalable/apps/%s.svg" % (root, name)
try:
    el = ET.parse(svg).getroot()
    if el.tag != "{http://www.w3.org/2000/svg}svg" or el.get("viewBox") != "0 0 256 256":
        print("FAIL: %s is no square SVG" % svg); bad = 1
except (OSError, ET.ParseError) as e:
    print("FAIL: %s: %s" % (svg, e)); bad = 1
sys.exit(bad)
PY

# The metainfo: valid, the same id, launched through the desktop entry, release 1.0.0.
meta=$share/metainfo/$id.metainfo.xml
if [ ! -f "$meta" ]; then
    fail "no $meta"
else
    out=$(appstreamcli validate --no-net --no-color "$meta" 2>&1) || fail "appstreamcli validate: $out"
    grep -q "<id>$id</id>" "$meta" || fail "metainfo id is not $id"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta" || fail "no launchable $id.desktop"
    grep -q '<release version="1.0.0"' "$meta" || fail "no release 1.0.0"
    grep -q '<content_rating type="oars-1.1"' "$meta" || fail "no content rating"
fi

# The manual page: compressed, and groff reads it without a warning.
man=$share/man/man1/Orlune.1.gz
if [ ! -f "$man" ]; then
    fail "no $man"
else
    out=$(gzip -dc "$man" | groff -man -ww -z -Tutf8 2>&1) || fail "groff: $out"
    [ -z "$out" ] || fail "groff warns: $out"
    gzip -dc "$man" | grep -q '^\.TH ORLUNE 1' || fail "the manual page has no .TH line"
    # Its KEYS section names every key of the window, each at the start of an entry.
    keys=$(gzip -dc "$man" | groff -man -Tutf8 -P-cbou 2>/dev/null |
           sed -n '/^KEYS/,/^[A-Z]/p' | sed -n 's/^       \([^ ].*\)/\1/p')
    for key in Space "Left / Right" "Up / Down" "0 / 9, Ctrl+Up / Ctrl+Down" M Ctrl+O Delete \
               Enter "F, or a double click" Esc "the keyboard's Play/Pause and Stop keys"; do
        printf '%s\n' "$keys" | awk -v k="$key" 'index($0, k) == 1 &&
            (length($0) == length(k) || substr($0, length(k) + 1, 1) == " ") { f = 1 }
            END { exit !f }' || fail "the manual page's KEYS lack $key"
    done
fi

[ -f "$share/doc/orlune/copyright" ] || fail "no copyright file"
[ $fails -eq 0 ] || exit 1
echo "PASS: desktop entry, icons, metainfo and manual page in place and valid"
