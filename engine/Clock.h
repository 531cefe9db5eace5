// SPDX-License-Identifier: GPL-3.0-or-later
// The playback clock in media seconds. It runs from a base reading taken at a steady time; the
// audio output re-anchors it to the sound handed to the device and caps it at the end of that
// sound, so pictures never run ahead of what is heard. Without a cap it runs on steady time
// alone. It runs at the playing speed (media seconds per second), which the sound heard sets
// while there is sound. Readings never go backwards. Thread-safe; its lock is taken last, after
// any other.
#pragma once

#include <chrono>
#include <limits>
#include <mutex>

namespace orlune::detail {

class Clock {
public:
    using Steady = std::chrono::steady_clock;
    static constexpr double kNoCap = std::numeric_limits<double>::infinity();

    explicit Clock(double startPts = 0.0) : base_(startPts), last_(startPts) {}

    void reset(double pts); // stopped at pts, not started, not paused
    // The calls below that read steady time take it as `now` (tests pass their own).
    // Runs from pts at now (unless paused).
    void start(double pts, bool capped, Steady::time_point now = Steady::now());
    // Sound heard at pts at steady time `at`, going on at rate; nothing beyond cap is heard yet.
    void anchor(double pts, double cap, Steady::time_point at, double rate);
    // Media seconds per steady second from now on (> 0; else 1).
    void setRate(double rate, Steady::time_point now = Steady::now());
    double rate() const;
    void uncap(Steady::time_point now = Steady::now()); // from now on runs on steady time alone
    void pause(Steady::time_point now = Steady::now());
    void resume(Steady::time_point now = Steady::now());
    double read(Steady::time_point now = Steady::now()) const; // the clock at now
    bool running() const;                                      // started and not paused
    // The steady time at which the clock reaches pts, if it keeps running as now.
    Steady::time_point when(double pts, Steady::time_point now = Steady::now()) const;

private:
    double readLocked(Steady::time_point now) const;

    mutable std::mutex m_;
    double base_;
    mutable double last_;
    Steady::time_point at_{};
    double cap_ = kNoCap;
    bool started_ = false;
    bool running_ = false;
    bool paused_ = false;
    double rate_ = 1.0;
};

} // namespace orlune::detail
