// SPDX-License-Identifier: GPL-3.0-or-later
// Decoded pictures waiting for their time, between the video decoder thread and the poller.
// Bounded in count and in bytes (at least one picture always fits); its own lock. The
// decoder waits for room; the poller takes the latest picture that is due.
#pragma once

#include "FFmpegHandles.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace orlune::detail {

struct QueuedFrame {
    FramePtr frame;
    double pts = 0.0;
    double duration = 0.0;
    int serial = 0;
    std::size_t bytes = 0;
};

class FrameQueue {
public:
    FrameQueue(std::size_t maxCount, std::size_t maxBytes)
        : maxCount_(maxCount), maxBytes_(maxBytes) {}

    // Queues a picture once there is room and the queue is not paused; false on abort.
    // count receives the number of pictures queued after it.
    bool push(QueuedFrame f, std::size_t* count);
    // The latest picture due at now, taking every earlier one out too; passedOver counts the
    // due pictures taken out but not returned. False when none is due.
    bool popDue(double now, QueuedFrame* out, long* passedOver);
    bool empty() const;
    void setPaused(bool paused);
    void abort();

private:
    bool roomLocked(std::size_t bytes) const;

    const std::size_t maxCount_;
    const std::size_t maxBytes_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<QueuedFrame> q_;
    std::size_t bytes_ = 0;
    bool paused_ = false;
    bool aborted_ = false;
};

} // namespace orlune::detail
