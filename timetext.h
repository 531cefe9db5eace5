// SPDX-License-Identifier: GPL-3.0-or-later
// Time arithmetic of the playback display: the text of the time label and the whole-second
// length that the time slider and the end-of-media check use. Pure functions, no state.
#pragma once

#include <QString>

// Whether the engine has told a usable length: positive and finite. Zero, negative, NaN and
// infinity all mean "not known (yet)".
bool durationknown(double mediatime);

// The length cut to whole seconds, 0 while it is not known.
int wholeseconds(double mediatime);

// "hh:mm:ss/hh:mm:ss": the position `step` (whole seconds) and the length `mediatime` (real
// seconds, fractions cut off per field); each field at least two digits, hours unbounded.
// A length that is not known prints as 00:00:00.
QString timetext(int step, double mediatime);

// "hh:mm:ss" of whole seconds (negative ones as 0), fields as in timetext.
QString clocktext(int seconds);
