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
# Qt writes its messages and the test results to the debugger when stderr is no console (a pipe
# under Wine): QT_FORCE_STDERR_LOGGING sends them to stderr and stdout, where ctest collects them.
# Wine hands no QT_ variable of Linux to Windows programs, only its WINE-prefixed form.
WINEPATH="$winepath${WINEPATH:+;$WINEPATH}" WINEDEBUG=${WINEDEBUG:--all} \
    WINEQT_FORCE_STDERR_LOGGING=1 exec wine "$@"
