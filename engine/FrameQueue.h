// SPDX-License-Identifier: GPL-3.0-or-later
// Decoded pictures waiting for their time, between the video decoder thread and the poller.
// Bounded in count and in bytes (at least one picture always fits); its own lock, taken
// before the clock's. The decoder waits for room; a picture that a later one has made late
// is dropped then, so a slow poller never holds the decoder back. The poller takes the latest
// picture that is due.
#pragma once

#include "Clock.h"
#include "FFmpegHandles.h"
#include "VideoFrame.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace orlune::detail {

// The bytes of decoded pictures waiting for their time that a queue is made for: its count
// follows 4:2:0 pictures of that many bytes, and twice that bounds it.
constexpr std::size_t kFrameQueueBytes = 40u << 20;

// A picture is queued decoded (frame: a screenshot is made of it, and the lines are drawn onto
// it again from it) and, when the poller will likely hand it out and that takes no more room,
// already converted too (picture).
struct QueuedFrame {
    std::shared_ptr<AVFrame> frame; // owned here and by whoever shows it; others look (weak)
    std::shared_ptr<const VideoFrame> picture;
    bool lines = false;             // picture has the subtitle lines of its time drawn on it
    std::uint64_t linesVersion = 0; // the subtitles' version they were drawn at
    double pts = 0.0;
    double duration = 0.0;
    int serial = 0;
    std::size_t bytes = 0;
};

class FrameQueue {
public:
    FrameQueue(std::size_t maxCount, std::size_t maxBytes, const Clock& clock)
        : maxCount_(maxCount), maxBytes_(maxBytes), clock_(clock) {}

    // Queues a picture once there is room and the queue is not paused; false on abort.
    // full receives whether the queue is full after it.
    bool push(QueuedFrame f, bool* full);
    // Before a picture is decoded: waits while the queue holds one over its byte bound, until
    // a poll has taken it, so such pictures are decoded one at a time: one shown, one queued
    // or being decoded. Returns at once on abort.
    void waitForRoom();
    // Whether a picture is due at now.
    bool hasDue(double now) const;
    // The time of the next picture to be handed out; false when none waits.
    bool nextPts(double* pts) const;
    // The latest picture due at now, taking every earlier one out too; passedOver counts the
    // due pictures taken out but not returned. False when none is due.
    bool popDue(double now, QueuedFrame* out, long* passedOver);
    bool empty() const;
    long takeDropped(); // pictures dropped as late since the last call
    void setPaused(bool paused);
    void abort();

private:
    bool roomLocked(std::size_t bytes) const;

    const std::size_t maxCount_;
    const std::size_t maxBytes_;
    const Clock& clock_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<QueuedFrame> q_;
    std::size_t bytes_ = 0;
    bool paused_ = false;
    bool aborted_ = false;
    bool idle_ = false; // the decoder waits with no time set (paused, or the clock not started)
    long dropped_ = 0;
};

} // namespace orlune::detail
