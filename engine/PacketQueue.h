// SPDX-License-Identifier: GPL-3.0-or-later
// A queue of demuxed packets for one stream, between the read thread and one decoder thread.
// Its own lock; the reader bounds it (it reads the fill through levels()). Each packet carries
// the serial of the stretch of timeline it belongs to: the reader bumps the serial where the
// file's timestamps break, so a decoder can tell a discontinuity from a late packet.
#pragma once

#include "FFmpegHandles.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace orlune::detail {

class PacketQueue {
public:
    struct Levels {
        std::size_t packets = 0;
        std::size_t bytes = 0;
        double seconds = 0.0; // summed packet durations
        bool ended = false;
        bool aborted = false;
    };

    explicit PacketQueue(AVRational timeBase = AVRational{1, 1}) : timeBase_(timeBase) {}

    // Called after every pop, outside the queue's lock (the reader's wake-up).
    void setOnPop(std::function<void()> f) { onPop_ = std::move(f); }

    void push(PacketPtr pkt, int serial); // never blocks
    void end();                           // nothing more will come
    void abort();                         // pops return null from now on
    // Next packet, waiting for one; null at the end or on abort. serial receives its serial.
    PacketPtr pop(int* serial);
    Levels levels() const;
    // The earliest presentation time after pts among the next packets waiting (as far as a
    // stream reorders pictures); AV_NOPTS_VALUE when none is known.
    int64_t nextPtsAfter(int64_t pts) const;

private:
    struct Entry {
        PacketPtr pkt;
        int serial = 0;
    };

    const AVRational timeBase_;
    std::function<void()> onPop_; // set before the threads start
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Entry> q_;
    std::size_t bytes_ = 0;
    int64_t durationTs_ = 0;
    bool ended_ = false;
    bool aborted_ = false;
};

} // namespace orlune::detail
