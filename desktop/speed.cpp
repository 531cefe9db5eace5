// SPDX-License-Identifier: GPL-3.0-or-later
// The speeds offered and the steps between them.
#include "desktop/speed.h"

#include "Orlunedemo.h"

#include <cmath>
#include <iterator>

// Snaps requests to the speeds in kSpeeds: Faster and Slower look for the neighbour of the
// window's present rate, and every change passes through setspeed, which announces it and hands it
// to the window.
double nearestSpeed(double speed) {
    if (!std::isfinite(speed))
        return 1.0;
    double best = kSpeeds[0];
    // The strict comparison keeps the slower speed on a tie: 1.75 is 0.25 from both 1.5 and 2.0
    // and gives 1.5.
    for (const double s : kSpeeds)
        if (std::abs(s - speed) < std::abs(best - speed))
            best = s;
    return best;
}

Speeds::Speeds(Window& window) : QObject(&window), w(window) {}

void Speeds::Faster() {
    for (const double s : kSpeeds)
        if (s > w.rate()) {
            setspeed(s);
            return;
        }
    setspeed(w.rate()); // the fastest already: said again
}

void Speeds::Slower() {
    for (auto it = std::rbegin(kSpeeds); it != std::rend(kSpeeds); ++it)
        if (*it < w.rate()) {
            setspeed(*it);
            return;
        }
    setspeed(w.rate());
}

void Speeds::Normalspeed() {
    setspeed(1.0);
}

void Speeds::setspeed(double to) {
    to = nearestSpeed(to);
    w.say(QStringLiteral("速度 %1×").arg(to));
    w.setSpeed(to);
}
