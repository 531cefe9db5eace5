#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a cross-built Windows program under Wine with its DLLs found in the given folders:
#   wine-run.sh DIR[:DIR...] PROGRAM.exe [ARGUMENTS...]
# CMake's cross-compiling emulator (cmake/mingw-w64.cmake), so ctest runs the tests as on Linux.
# The Wine prefix is WINEPREFIX's (scripts/test-windows.sh makes a private one first).
set -eu
dirs=$1
shift
winepath=
old_ifs=$IFS
IFS=:
for dir in $dirs; do
    winepath="$winepath${winepath:+;}Z:$(printf '%s' "$dir" | tr / '\\')"
done
IFS=$old_ifs
WINEPATH="$winepath${WINEPATH:+;$WINEPATH}" WINEDEBUG=${WINEDEBUG:--all} exec wine "$@"
