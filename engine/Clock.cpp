// SPDX-License-Identifier: GPL-3.0-or-later
#include "Clock.h"

#include <algorithm>

namespace orlune::detail {

// A reading is a straight line from base_ at steady time at_, growing at rate_ while running and
// limited by cap_. Changes of speed or cap and pauses first fold the elapsed time into base_, so
// the line continues from there. last_ holds the highest reading so far, and only a reset lowers
// it. Public methods take m_; readLocked needs it already held.
void Clock::reset(double pts) {
    std::lock_guard<std::mutex> lk(m_);
    base_ = last_ = pts;
    cap_ = kNoCap;
    started_ = running_ = paused_ = false;
}

void Clock::start(double pts, bool capped, Steady::time_point now) {
    std::lock_guard<std::mutex> lk(m_);
    started_ = true;
    base_ = pts;
    last_ = std::max(last_, pts);
    at_ = now;
    cap_ = capped ? pts : kNoCap;
    running_ = !paused_;
}

void Clock::anchor(double pts, double cap, Steady::time_point at, double rate) {
    std::lock_guard<std::mutex> lk(m_);
    // While stopped or paused the whole anchor is dropped, rate included.
    if (!running_)
        return;
    base_ = pts;
    at_ = at;
    cap_ = cap;
    rate_ = rate > 0.0 ? rate : 1.0;
}

void Clock::setRate(double rate, Steady::time_point now) {
    std::lock_guard<std::mutex> lk(m_);
    if (running_) {
        // Time already run counts at the old rate: from 10, 2 s at rate 1 then 1 s at rate 2 reads
        // 14, not 16.
        base_ = readLocked(now);
        at_ = now;
    }
    rate_ = rate > 0.0 ? rate : 1.0;
}

double Clock::rate() const {
    std::lock_guard<std::mutex> lk(m_);
    return rate_;
}

void Clock::uncap(Steady::time_point now) {
    std::lock_guard<std::mutex> lk(m_);
    if (running_) {
        // Read while the cap still holds, so time spent waiting at it is not jumped over.
        base_ = readLocked(now);
        at_ = now;
    }
    cap_ = kNoCap;
}

void Clock::pause(Steady::time_point now) {
    std::lock_guard<std::mutex> lk(m_);
    if (running_)
        base_ = readLocked(now);
    paused_ = true;
    running_ = false;
}

void Clock::resume(Steady::time_point now) {
    std::lock_guard<std::mutex> lk(m_);
    paused_ = false;
    if (started_ && !running_) {
        base_ = last_;
        at_ = now;
        running_ = true;
    }
}

double Clock::read(Steady::time_point now) const {
    std::lock_guard<std::mutex> lk(m_);
    return readLocked(now);
}

bool Clock::running() const {
    std::lock_guard<std::mutex> lk(m_);
    return running_;
}

Clock::Steady::time_point Clock::when(double pts, Steady::time_point now) const {
    std::lock_guard<std::mutex> lk(m_);
    // A pts already passed gives now; the cap is not considered.
    const double ahead = std::clamp((pts - readLocked(now)) / rate_, 0.0, 3600.0);
    return now + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(ahead));
}

double Clock::readLocked(Steady::time_point now) const {
    double v = base_;
    if (running_)
        v += rate_ * std::chrono::duration<double>(now - at_).count();
    v = std::min(v, cap_);
    // After an anchor further back, readings stay at last_ until the line catches up.
    last_ = std::max(last_, v);
    return last_;
}

} // namespace orlune::detail
