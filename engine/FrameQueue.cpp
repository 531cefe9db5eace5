// SPDX-License-Identifier: GPL-3.0-or-later
#include "FrameQueue.h"

namespace orlune::detail {

bool FrameQueue::roomLocked(std::size_t bytes) const {
    if (q_.empty())
        return true;
    return q_.size() < maxCount_ && bytes_ + bytes <= maxBytes_;
}

bool FrameQueue::push(QueuedFrame f, std::size_t* count) {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [&] { return aborted_ || (!paused_ && roomLocked(f.bytes)); });
    if (aborted_)
        return false;
    bytes_ += f.bytes;
    q_.push_back(std::move(f));
    if (count)
        *count = q_.size();
    return true;
}

bool FrameQueue::popDue(double now, QueuedFrame* out, long* passedOver) {
    bool have = false;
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
    }
    if (have)
        cv_.notify_one();
    return have;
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
