#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the player and starts it.
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
top=$PWD
./scripts/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLUNE_QT=5
cmake --build build -j"$(nproc)" --target Orlune
cd "$here"
exec "$top/build/Orlune" "$@"
