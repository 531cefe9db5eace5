// SPDX-License-Identifier: GPL-3.0-or-later
// Window's playing speed.
#include "desktop/speed.h"

#include "Orlunedemo.h"

#include <QTimer>

#include <cmath>
#include <iterator>

double nearestSpeed(double speed) {
    if (!std::isfinite(speed))
        return 1.0;
    double best = kSpeeds[0];
    for (const double s : kSpeeds)
        if (std::abs(s - speed) < std::abs(best - speed))
            best = s;
    return best;
}

void Window::Faster() {
    for (const double s : kSpeeds)
        if (s > speed) {
            setspeed(s);
            return;
        }
    setspeed(speed); // the fastest already: said again
}

void Window::Slower() {
    for (auto it = std::rbegin(kSpeeds); it != std::rend(kSpeeds); ++it)
        if (*it < speed) {
            setspeed(*it);
            return;
        }
    setspeed(speed);
}

void Window::Normalspeed() {
    setspeed(1.0);
}

void Window::setspeed(double to) {
    to = nearestSpeed(to);
    say(QStringLiteral("速度 %1×").arg(to));
    if (to == speed)
        return;
    speed = to;
    emit speedChanged(speed);
    // The engine playing goes on at it where it is; one on its way takes it once it is there.
    if (player)
        player->setSpeed(to);
    if (steptimer && steptimer->isActive())
        steptimer->start(untilnext()); // the next second comes sooner or later now
}
