// SPDX-License-Identifier: GPL-3.0-or-later
#include "FrameQueue.h"

namespace orlune::detail {

bool FrameQueue::roomLocked(std::size_t bytes) const {
    if (q_.empty())
        return true;
    return q_.size() < maxCount_ && bytes_ + bytes <= maxBytes_;
}

bool FrameQueue::push(QueuedFrame f, bool* full) {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        if (aborted_)
            return false;
        if (!paused_ && roomLocked(f.bytes))
            break;
        if (paused_ || !clock_.running()) {
            idle_ = true;
            cv_.wait(lk);
            idle_ = false;
            continue;
        }
        // Full while playing: the front picture is late once the one after it is due; it
        // would only be passed over by the next poll, so it goes now.
        const double now = clock_.read();
        auto next = [&]() -> const QueuedFrame& { return q_.size() >= 2 ? q_[1] : f; };
        bool dropped = false;
        while (!q_.empty() && next().pts <= now) {
            bytes_ -= q_.front().bytes;
            q_.pop_front();
            ++dropped_;
            dropped = true;
        }
        if (!dropped)
            cv_.wait_until(lk, clock_.when(next().pts));
    }
    bytes_ += f.bytes;
    const std::size_t size = f.bytes;
    q_.push_back(std::move(f));
    if (full)
        *full = !roomLocked(size);
    return true;
}

void FrameQueue::waitForRoom() {
    std::unique_lock<std::mutex> lk(m_);
    while (!aborted_ && !q_.empty() && bytes_ > maxBytes_) {
        idle_ = true; // woken by the poll that takes the picture
        cv_.wait(lk);
        idle_ = false;
    }
}

bool FrameQueue::hasDue(double now) const {
    std::lock_guard<std::mutex> lk(m_);
    return !q_.empty() && q_.front().pts <= now;
}

bool FrameQueue::nextPts(double* pts) const {
    std::lock_guard<std::mutex> lk(m_);
    if (q_.empty())
        return false;
    *pts = q_.front().pts;
    return true;
}

bool FrameQueue::popDue(double now, QueuedFrame* out, long* passedOver) {
    bool have = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lk(m_);
        while (!q_.empty() && q_.front().pts <= now) {
            if (have && passedOver)
                ++*passedOver;
            *out = std::move(q_.front());
            bytes_ -= out->bytes;
            q_.pop_front();
            have = true;
        }
        // Waiting for room while playing, the decoder wakes by itself when the next picture
        // is due, at most a picture from now. Waking it here would let the kernel hand it the
        // poller's core, and the poll would wait for it (1-3 ms): only an idle decoder, or
        // one with half its pictures gone, is woken.
        wake = have && (idle_ || q_.size() * 2 <= maxCount_);
    }
    if (wake)
        cv_.notify_one();
    return have;
}

long FrameQueue::takeDropped() {
    std::lock_guard<std::mutex> lk(m_);
    const long n = dropped_;
    dropped_ = 0;
    return n;
}

bool FrameQueue::empty() const {
    std::lock_guard<std::mutex> lk(m_);
    return q_.empty();
}

void FrameQueue::setPaused(bool paused) {
    {
        std::lock_guard<std::mutex> lk(m_);
        paused_ = paused;
    }
    cv_.notify_all();
}

void FrameQueue::abort() {
    {
        std::lock_guard<std::mutex> lk(m_);
        aborted_ = true;
    }
    cv_.notify_all();
}

} // namespace orlune::detail
