// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureClock.h"

#include <algorithm>
#include <cmath>

namespace orlune::detail {

void PictureClock::notePoll(double clock) {
    std::lock_guard<std::mutex> lk(rhythmMutex_);
    if (have_ && clock > last_) {
        const double d = clock - last_;
        if (d > 0.005 && d < 0.5) {
            gaps_[next_] = d;
            next_ = (next_ + 1) % kGaps;
            count_ = std::min(count_ + 1, kGaps);
        }
    }
    last_ = clock;
    have_ = true;
}

void PictureClock::forgetRhythm() {
    std::lock_guard<std::mutex> lk(rhythmMutex_);
    have_ = false;
    count_ = next_ = 0;
}

// A steady tick's next polls come within the spread of its last gaps of where their mean puts
// them: the room kept on either side of the picture's time is that spread and a millisecond
// more.
bool PictureClock::reachable(double from, double to) const {
    constexpr double kSteady = 0.004; // gaps spread wider: no steady tick
    constexpr double kRoom = 0.001;
    std::lock_guard<std::mutex> lk(rhythmMutex_);
    if (!have_ || count_ < kGaps || from - last_ > 1.0)
        return true;
    const auto [lo, hi] = std::minmax_element(gaps_, gaps_ + kGaps);
    if (*hi - *lo > kSteady)
        return true;
    const double margin = *hi - *lo + kRoom;
    double sum = 0.0;
    for (double g : gaps_)
        sum += g;
    const double period = sum / kGaps;
    const double k = std::ceil((from - margin - last_) / period);
    return last_ + k * period <= to + margin;
}

void PictureClock::noteFirstPicture() {
    {
        std::lock_guard<std::mutex> lk(firstMutex_);
        if (first_)
            return;
        first_ = true;
        // Under the lock, so that once stop() has taken it away it never runs.
        if (waited_ && onLate_)
            onLate_();
    }
    firstCv_.notify_all();
}

bool PictureClock::hasFirstPicture() const {
    std::lock_guard<std::mutex> lk(firstMutex_);
    return first_;
}

void PictureClock::setOnLateFirstPicture(std::function<void()> f) {
    std::lock_guard<std::mutex> lk(firstMutex_);
    onLate_ = std::move(f);
}

void PictureClock::waitForFirstPicture(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lk(firstMutex_);
    firstCv_.wait_until(lk, until, [&] { return first_; });
    waited_ = true;
}

void PictureClock::stop() {
    {
        std::lock_guard<std::mutex> lk(firstMutex_);
        onLate_ = nullptr;
    }
    noteFirstPicture();
}

} // namespace orlune::detail
