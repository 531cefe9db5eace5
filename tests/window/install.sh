#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a temporary prefix and checks the layout: the executable and the
# fifteen on-disk images together in one folder (the base directory), the same bytes as in the
# source tree, about.png left in the bundle only, and bin/Orlune a relative link to the program.
# Usage: install.sh CMAKE BUILD-DIR SOURCE-IMG-DIR LIBDIR BINDIR
set -eu
cmake=$1
build=$2
img=$3
libdir=$4
bindir=$5
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
app="$prefix/$libdir/orlune"
[ -x "$app/Orlune" ] || fail "no executable in $app"
link="$prefix/$bindir/Orlune"
[ -L "$link" ] || fail "$link is not a symbolic link"
case $(readlink "$link") in /*) fail "the link is absolute: $(readlink "$link")" ;; esac
[ "$(readlink -f "$link")" = "$(readlink -f "$app/Orlune")" ] || fail "the link does not reach the program"
count=0
for f in "$img"/*.png; do
    cmp -s "$f" "$app/img/$(basename "$f")" || fail "img/$(basename "$f") missing or different"
    count=$((count + 1))
done
[ "$count" -eq 15 ] || fail "expected 15 images in the source folder, found $count"
[ "$(ls "$app/img" | wc -l)" -eq 15 ] || fail "img/ beside the program holds $(ls "$app/img")"
[ -e "$app/img/github.png" ] || fail "github.png missing"
[ ! -e "$app/img/about.png" ] || fail "about.png belongs to the bundle only"
echo "installed layout ok"
