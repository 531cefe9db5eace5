// SPDX-License-Identifier: GPL-3.0-or-later
// The playing speed: [ and ] step through kSpeeds, Backspace goes back to 1, MPRIS sets the
// nearest step. What plays goes on at the new speed where it is, with the sound at its own
// pitch; every later engine of the run (jumps, repeats, other entries) opens at it; a new start
// of the program plays at 1. Each change is said in the picture's corner. This room picks the
// speed among those offered and tells the window through setSpeed, which plays at it.
#pragma once

#include <QObject>

// The speeds offered, slowest first.
inline constexpr double kSpeeds[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};

// The offered speed nearest to speed (1 for one that is not a number).
double nearestSpeed(double speed);

class Window;

class Speeds : public QObject {
    Q_OBJECT

public:
    explicit Speeds(Window& window); // a child of window

public slots:
    void Faster();      // the next speed up
    void Slower();      // the next speed down
    void Normalspeed(); // back to 1
    // To the offered speed nearest to `to`, said in the corner; what plays goes on at it.
    void setspeed(double to);

private:
    Window& w;
};
