// SPDX-License-Identifier: GPL-3.0-or-later
// VideoThread: the video thread and its policy, PacketQueue -> Decoder -> PictureMaker ->
// FrameQueue. It decides which pictures are made: one over before the start, more than a
// picture behind the clock, or out of reach of every poll is not decoded when no other picture
// refers to it; one a poll will likely hand out is converted here when that makes it no larger
// (scaled down), and, while lines are shown, whatever its size, with the lines of its time
// drawn on it; the rest are queued decoded for the poller to convert. A cover is decoded once.
// Its state is its thread's alone; it tells once the first pictures wait and once it is done.
#pragma once

#include "FFmpegHandles.h"
#include "PictureMaker.h"

#include <atomic>
#include <functional>
#include <thread>

namespace orlune::detail {

class PacketQueue;
struct QueuedFrame;

class VideoThread {
public:
    // What the thread works with; every one outlives it.
    struct Links : PictureStages {
        PacketQueue* packets = nullptr; // the picture stream's (null for a cover)
        std::function<void()> ready;    // the first pictures wait (queue full), or none will come
    };

    explicit VideoThread(Links links) : l_(std::move(links)) {}
    ~VideoThread() { join(); }
    VideoThread(const VideoThread&) = delete;
    VideoThread& operator=(const VideoThread&) = delete;

    void start();
    void join();
    // The decoder is drained: nothing more will be queued. Any thread.
    bool done() const { return done_; }

private:
    void run();
    // Queues a decoded picture unless it ends before the start; false on abort.
    bool queuePicture(FramePtr& frame, int serial);
    void convertAhead(QueuedFrame& q);
    AVDiscard skipFor(const AVPacket& pkt, int64_t shownFor) const;

    const Links l_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    bool predictionSet_ = false; // the thread's
    double lastPts_ = 0.0;       // the thread's: the time of the picture queued last
};

} // namespace orlune::detail
