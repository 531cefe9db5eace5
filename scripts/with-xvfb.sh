#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command against a fresh Xvfb server of its own and stops the server afterwards.
# Usage: scripts/with-xvfb.sh [--size WxHxD] CMD [ARGS...]; exits with CMD's status.
set -euo pipefail
size=1920x1080x24
if [ "${1:-}" = --size ]; then size=$2; shift 2; fi
fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/fd"
Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset 3>"$fifo_dir/fd" >/dev/null 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$fifo_dir"; }
trap cleanup EXIT
display=""
read -r -t 20 display <"$fifo_dir/fd" || true
if [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
set +e
"$@"
status=$?
set -e
exit $status
