#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows program, built and checked from this Debian machine: the MinGW libraries (built once
# by scripts/windows/build-deps.sh, then taken from ~/.cache/orlune), Orlune.exe and its tests
# cross-built, the installer and the ZIP made by CPack, and then, in a private Wine prefix under
# Xvfb with Wine's ANSI code page 936: the engine's and the list file's tests through ctest (Wine
# is the cross-compiling emulator), and tests/windows/wine-e2e.sh on the installer and the ZIP.
# The Debian packages it needs are installed first (scripts/windows/install-tools.sh).
# Usage: scripts/test-windows.sh [BUILD_DIR]   (default: build-windows in the source tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = --under-xvfb ]; then
    build=$2
    echo "== a private Wine prefix ($WINEPREFIX)"
    wineboot -i >"$build/wineboot.log" 2>&1
    wineserver -w
    # The first program of a Wine session starts Wine's own services, which keep that program's
    # output open for as long as they run: ctest would wait for them to end the first test. They
    # are started here instead, on a server kept until the end, with their output in the log.
    wineserver -p
    wineboot >>"$build/wineboot.log" 2>&1
    cleanup() { wineserver -k 2>/dev/null || true; }
    trap cleanup EXIT
    echo "== the engine's and the list file's tests under Wine"
    ctest --test-dir "$build" -R '^(engine_|window_listfile$|windows_)' -j2 --output-on-failure
    echo "== the installed program and the portable folder under Wine"
    "$root/tests/windows/wine-e2e.sh" "$build"/Orlune-*-win64.exe "$build"/Orlune-*-win64.zip \
        "$build/brightening.mp4"
    exit 0
fi

build=$(realpath -m "${1:-$root/build-windows}")
jobs=${ORLUNE_JOBS:-$(nproc)}

echo "== the tools"
"$root/scripts/windows/install-tools.sh"
mkdir -p "$build"

echo "== the libraries for x86_64-w64-mingw32"
prefix=$("$root/scripts/windows/build-deps.sh" | tail -n 1)
echo "$prefix"

echo "== cross-building Orlune.exe and its tests"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DORLUNE_QT=5 -DORLUNE_MINGW_PREFIX="$prefix" >"$build/configure.log" ||
    { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$jobs" --target Orlune tst_engine tst_listfile tst_windows >"$build/build.log" 2>&1 ||
    { tail -n 60 "$build/build.log"; exit 1; }
grep -E 'warning:' "$build/build.log" || true

echo "== the installer and the ZIP"
rm -f "$build"/Orlune-*-win64.exe "$build"/Orlune-*-win64.zip
(cd "$build" && cpack -G 'NSIS;ZIP' >cpack.log) || { cat "$build/cpack.log"; exit 1; }
ls -l "$build"/Orlune-*-win64.exe "$build"/Orlune-*-win64.zip | awk '{ print $5, $NF }'

# A 10 s clip whose picture brightens each second, with a 1 kHz tone (48 kHz, mono).
ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "color=black:s=320x240:r=25:d=10,format=yuv420p,geq=lum='min(50+20*floor(T),230)':cb=128:cr=128" \
    -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=10 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -c:a aac -b:a 64k -shortest \
    "$build/brightening.mp4"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Wine takes its code page from the locale: zh_CN.UTF-8, compiled into a folder of its own so the
# machine's locales stay as they are, gives the ANSI code page 936 (GBK) and UTF-8 file names.
mkdir -p "$tmp/locale"
localedef -i zh_CN -f UTF-8 "$tmp/locale/zh_CN.UTF-8"
unset LC_ALL LC_CTYPE LANGUAGE
export LOCPATH=$tmp/locale LANG=zh_CN.UTF-8
export WINEPREFIX=$tmp/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
"$root/scripts/with-xvfb.sh" "$0" --under-xvfb "$build"
echo "== Windows program checked under Wine"
