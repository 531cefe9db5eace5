#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building the Windows program and checking it under Wine need:
# the MinGW-w64 cross compiler with POSIX threads, Wine, NSIS, and what the checks drive Wine with.
# Usage: scripts/windows/install-tools.sh
set -euo pipefail
pkgs=(build-essential cmake pkg-config make perl python3 dpkg-dev locales
      g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
      libz-mingw-w64-dev meson ninja-build
      wine64 wine nsis zip unzip ffmpeg xvfb xauth xdotool x11-utils imagemagick fonts-wqy-microhei)
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
