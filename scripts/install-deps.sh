#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the player, its tests and its benchmarks need.
# Usage: scripts/install-deps.sh [run|test|bench]
set -euo pipefail
. "$(dirname "$0")/install-missing.sh"
what=${1:-test}
pkgs=(build-essential cmake pkg-config qtbase5-dev qtbase5-dev-tools
      libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev libsdl2-dev
      fonts-wqy-microhei qttranslations5-l10n libass-dev libuchardet-dev libxcb1-dev)
if [ "$what" != run ]; then
  pkgs+=(ffmpeg xvfb xauth xdotool x11-utils imagemagick python3 python3-pil
         binutils-mingw-w64-x86-64 locales libx11-dev dbus playerctl clang-14 libclang-rt-14-dev
         qt6-base-dev qt6-base-dev-tools qt6-5compat-dev qt6-qpa-plugins qt6-translations-l10n
         lintian appstream desktop-file-utils dpkg-dev fakeroot groff-base openbox)
fi
if [ "$what" = bench ]; then
  pkgs+=(mpv time vlc-bin vlc-plugin-base vlc-plugin-video-output libxtst-dev)
fi
install_missing "${pkgs[@]}"
# The playlist's encoding tests also run under non-UTF-8 Chinese locales; made once when missing.
if [ "$what" != run ]; then
  for charset in GBK GB18030; do
    if ! locale -a 2>/dev/null | grep -qix "zh_CN\.${charset}"; then
      $sudo localedef -i zh_CN -f "$charset" "zh_CN.$charset" || true
    fi
  done
fi
