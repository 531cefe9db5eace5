// SPDX-License-Identifier: GPL-3.0-or-later
// The playing speed: [ and ] step through kSpeeds, Backspace goes back to 1, MPRIS sets the
// nearest step. What plays goes on at the new speed where it is, with the sound at its own
// pitch; every later engine of the run (jumps, repeats, other entries) opens at it; a new start
// of the program plays at 1. Each change is said in the picture's corner.
// Window's slots for this live in speed.cpp.
#pragma once

// The speeds offered, slowest first.
inline constexpr double kSpeeds[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};

// The offered speed nearest to speed (1 for one that is not a number).
double nearestSpeed(double speed);
