#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building the Windows program and checking it under Wine need:
# the MinGW-w64 cross compiler with POSIX threads, Wine, NSIS, and what the checks drive Wine with.
# Usage: scripts/windows/install-tools.sh
set -euo pipefail
. "$(dirname "$0")/../install-missing.sh"
pkgs=(build-essential cmake pkg-config make perl python3 dpkg-dev locales
      g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
      libz-mingw-w64-dev nasm meson ninja-build
      wine64 wine nsis zip unzip ffmpeg xvfb xauth xdotool x11-utils imagemagick fonts-wqy-microhei)
install_missing "${pkgs[@]}"
