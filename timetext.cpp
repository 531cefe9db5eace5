// SPDX-License-Identifier: GPL-3.0-or-later
#include "timetext.h"

#include <cmath>

namespace {
// Longest length printed exactly; beyond it the hours field would overflow its integer.
constexpr double kLongest = 1e15;
} // namespace

bool durationknown(double mediatime) {
    return std::isfinite(mediatime) && mediatime > 0;
}

int wholeseconds(double mediatime) {
    if (!durationknown(mediatime))
        return 0;
    return mediatime >= 2147483647.0 ? 2147483647 : static_cast<int>(mediatime);
}

QString clocktext(int seconds) {
    if (seconds < 0)
        seconds = 0;
    return QString::asprintf("%02d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

QString timetext(int step, double mediatime) {
    double length = durationknown(mediatime) ? std::fmin(mediatime, kLongest) : 0.0;
    // Two divisions with remainder by 60; each part keeps only its whole part.
    const double minutesall = std::floor(length / 60.0);
    const double seconds = length - minutesall * 60.0;
    const double hours = std::floor(minutesall / 60.0);
    const double minutes = minutesall - hours * 60.0;
    return clocktext(step) + QString::asprintf("/%02lld:%02d:%02d", static_cast<long long>(hours),
                                               static_cast<int>(minutes),
                                               static_cast<int>(seconds));
}
