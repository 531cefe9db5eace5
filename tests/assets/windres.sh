#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: windres.sh ORLUNE_RC
# Compiles the version record with MinGW's resource compiler into an object file (as the Windows
# build links it) and into a .res, then reads the .res back and checks the values it carries and
# that the icon inside is the .ico the image script draws.
set -eu
rc=$1
windres=x86_64-w64-mingw32-windres
command -v $windres >/dev/null 2>&1 || { echo "SKIP: $windres not installed"; exit 77; }
# windres preprocesses with the MinGW compiler; binutils alone has none, so fall back to cpp.
pre=
if ! command -v x86_64-w64-mingw32-gcc >/dev/null 2>&1; then
  command -v cpp >/dev/null 2>&1 || { echo "SKIP: no C preprocessor for windres"; exit 77; }
  pre=--preprocessor=cpp
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The icon's path in the record is relative to the record's folder, as CMake passes it to the compiler.
inc="-I $(dirname "$rc")"
$windres $pre $inc -i "$rc" -O coff -o "$out/Orlune.o"
$windres $pre $inc -i "$rc" -O res -o "$out/Orlune.res"
$windres -i "$out/Orlune.res" -O rc -o "$out/back.rc"

fail=0
while IFS= read -r want; do
  grep -qF -- "$want" "$out/back.rc" || { echo "FAIL: missing: $want"; fail=1; }
done <<'LINES'
LANGUAGE 4, 2
1 VERSIONINFO
FILEVERSION 1, 0, 0, 0
PRODUCTVERSION 1, 0, 0, 0
BLOCK "080404b0"
VALUE "FileDescription", "Orlune"
VALUE "FileVersion", "1.0.0.0"
VALUE "ProductName", "Orlune"
VALUE "ProductVersion", "1.0.0.0"
VALUE "Translation", 0x804, 1200
"IDI_ICON1" 14 /* RT_GROUP_ICON */
LINES
# Every image of the .ico is in the .res byte for byte: the PNGs it holds, found in the .res.
ico="$(dirname "$rc")/img/icons/Orlune.ico"
python3 - "$ico" "$out/Orlune.res" <<'PY' || fail=1
import struct, sys
ico, res = (open(p, "rb").read() for p in sys.argv[1:3])
count = struct.unpack_from("<HHH", ico)[2]
assert count >= 4, "the icon holds %d images" % count
for i in range(count):
    w, h, _, _, _, bits, size, off = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
    if ico[off:off + size] not in res:
        sys.exit("FAIL: icon image %d (%dx%d) is not in the compiled record" % (i, w or 256, h or 256))
print("icon: %d images in the record" % count)
PY
[ $fail -eq 0 ] || grep -v "^  0x" "$out/back.rc"
[ $fail -eq 0 ] && echo "PASS: version record compiles and carries its values"
exit $fail
