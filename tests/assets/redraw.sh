#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: redraw.sh DRAW_IMAGES_PY IMG_DIR
# Draws every image afresh into a temporary folder and compares it byte for byte with IMG_DIR:
# the PNGs, and the application icon's SVG and .ico.
set -eu
script=$1
img=$2
py=
for cand in /usr/bin/python3 python3; do
  if command -v "$cand" >/dev/null 2>&1 && "$cand" -c 'import PIL' 2>/dev/null; then py=$cand; break; fi
done
[ -n "$py" ] || { echo "SKIP: no python3 with PIL"; exit 77; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$py" "$script" "$out"

fail=0
images() { (cd "$1" && find . \( -name '*.png' -o -name '*.svg' -o -name '*.ico' \) | sort); }
drawn=$(images "$out")
committed=$(images "$img")
if [ "$drawn" != "$committed" ]; then
  echo "FAIL: the generator draws a different set of files than is committed"
  printf 'drawn:\n%s\ncommitted:\n%s\n' "$drawn" "$committed"
  fail=1
fi
for f in $drawn; do
  if [ -f "$img/$f" ] && ! cmp -s "$out/$f" "$img/$f"; then
    echo "FAIL: $f differs from a fresh drawing (rerun scripts/draw_images.py and commit)"
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "PASS: $(echo "$drawn" | wc -l) images redrawn identically"
exit $fail
