// SPDX-License-Identifier: GPL-3.0-or-later
#include "PacketQueue.h"

namespace orlune::detail {

void PacketQueue::push(PacketPtr pkt, int serial) {
    {
        std::lock_guard<std::mutex> lk(m_);
        // Both totals are taken before the move below, which leaves pkt null.
        bytes_ += static_cast<std::size_t>(pkt->size);
        durationTs_ += pkt->duration;
        q_.push_back(Entry{std::move(pkt), serial});
    }
    cv_.notify_one();
}

void PacketQueue::end() {
    {
        std::lock_guard<std::mutex> lk(m_);
        ended_ = true;
    }
    cv_.notify_all();
}

void PacketQueue::abort() {
    {
        std::lock_guard<std::mutex> lk(m_);
        aborted_ = true;
    }
    cv_.notify_all();
}

PacketPtr PacketQueue::pop(int* serial) {
    PacketPtr pkt;
    {
        std::unique_lock<std::mutex> lk(m_);
        // ended_ also wakes a waiter, since an empty queue would otherwise hold it for good.
        cv_.wait(lk, [&] { return aborted_ || !q_.empty() || ended_; });
        // Abort drops out even with packets waiting, while after end() the rest is still handed
        // out and null comes once the queue is empty.
        if (aborted_ || q_.empty())
            return nullptr;
        pkt = std::move(q_.front().pkt);
        if (serial)
            *serial = q_.front().serial;
        q_.pop_front();
        bytes_ -= static_cast<std::size_t>(pkt->size);
        durationTs_ -= pkt->duration;
    }
    // m_ is released by now, so the callback may call levels() without deadlocking.
    if (onPop_)
        onPop_();
    return pkt;
}

PacketQueue::Levels PacketQueue::levels() const {
    std::lock_guard<std::mutex> lk(m_);
    return Levels{q_.size(), bytes_, toSeconds(durationTs_, timeBase_), ended_, aborted_};
}

int64_t PacketQueue::nextPtsAfter(int64_t pts) const {
    constexpr std::size_t kLookAhead = 32; // beyond any stream's reordering
    std::lock_guard<std::mutex> lk(m_);
    int64_t next = AV_NOPTS_VALUE;
    for (std::size_t i = 0; i < q_.size() && i < kLookAhead; ++i) {
        const int64_t t = q_[i].pkt->pts;
        // Queue order is not presentation order, so the smallest later time is sought: with pts
        // 100 and 160, 120, 140 waiting, the result is 120.
        if (t != AV_NOPTS_VALUE && t > pts && (next == AV_NOPTS_VALUE || t < next))
            next = t;
    }
    return next;
}

} // namespace orlune::detail
