#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that raw signed 16-bit sound (as SDL's disk driver writes it) carries a tone.

Usage: tone.py FILE HZ RATE CHANNELS. Looks at the loudest second of the first channel: it must be
loud enough and cross zero at the rate of a HZ tone, within 5 %.
"""
import array
import sys


def main():
    path, hz, rate, channels = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    samples = array.array("h")
    with open(path, "rb") as f:
        data = f.read()
    samples.frombytes(data[: len(data) - len(data) % 2])
    if sys.byteorder == "big":
        samples.byteswap()
    first = samples[::channels]
    if len(first) < rate:
        print(f"only {len(first)} frames of sound")
        return 1
    # The loudest one-second window, in quarter-second steps.
    best, start = -1, 0
    for at in range(0, len(first) - rate + 1, rate // 4):
        level = sum(abs(s) for s in first[at : at + rate : 16])
        if level > best:
            best, start = level, at
    window = first[start : start + rate]
    peak = max(abs(s) for s in window)
    crossings = sum(1 for a, b in zip(window, window[1:]) if (a < 0) != (b < 0))
    measured = crossings / 2.0
    print(f"loudest second at frame {start}: peak {peak}, about {measured:.0f} Hz")
    if peak < 1000:
        print("the sound is (nearly) silent")
        return 1
    if abs(measured - hz) > hz * 0.05:
        print(f"expected a {hz:.0f} Hz tone")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
