// SPDX-License-Identifier: GPL-3.0-or-later
// PictureClock: when the poller will take pictures. It learns the rhythm of the caller's polls
// (a window polls on a steady tick, so a picture whose whole time falls between two polls is
// never handed out and need not be made), and it holds the first-picture gate: the one place
// that knows whether the picture at the start is there. open waits on the gate for a moment;
// when the picture comes only after open has returned, the caller's callback tells it, once.
// Two locks of its own, one for each half; neither is held while calling out, but the
// callback, which runs under the gate's lock so that it never runs once stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace orlune::detail {

class PictureClock {
public:
    // --- the polls' rhythm ---
    // A poll at clock reading `clock` (poller's thread).
    void notePoll(double clock);
    // The clock stood still (pause): the phase is lost.
    void forgetRhythm();
    // Whether a poll may fall in [from, to) of the clock. Irregular polls, or too few, make
    // every picture reachable.
    bool reachable(double from, double to) const;

    // --- the first picture ---
    // Told (on the thread that queues it) once the first picture is there, or none will come.
    void noteFirstPicture();
    bool hasFirstPicture() const;
    // Called once, on the thread that notes it, when the first picture comes after
    // waitForFirstPicture has returned; set before.
    void setOnLateFirstPicture(std::function<void()> f);
    // Waits until the first picture is there or `until` has passed; afterwards it is late.
    void waitForFirstPicture(std::chrono::steady_clock::time_point until);
    // The callback is dropped (and never runs again) and waiters are let go.
    void stop();

private:
    static constexpr int kGaps = 6;
    mutable std::mutex rhythmMutex_;
    double gaps_[kGaps] = {};
    int next_ = 0;
    int count_ = 0;
    double last_ = 0.0;
    bool have_ = false;

    mutable std::mutex firstMutex_;
    std::condition_variable firstCv_;
    bool first_ = false;
    bool waited_ = false;          // waitForFirstPicture has returned
    std::function<void()> onLate_; // told when the first picture comes after that
};

} // namespace orlune::detail
