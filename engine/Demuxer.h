// SPDX-License-Identifier: GPL-3.0-or-later
// The file's reader: opens the container (under an interrupt callback with a deadline), finds
// the exact start, and runs the read thread that feeds the video and audio packet queues.
// It reads while a queue wants more and the queues together stay under a byte bound; its gate
// (a lock and a condition variable) is taken before a queue's lock, never inside one.
// A file opened again unchanged, as a jump does, takes the stream details FFmpeg's probe
// found the time before (MP4 and Matroska: ProbeCache) and skips the probe; a file whose
// timestamps may restart is scanned for recordings joined end to end (JoinedRecordings).
#pragma once

#include "FFmpegHandles.h"
#include "PacketQueue.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orlune::detail {

class Demuxer {
public:
    // Where packets go. A null queue leaves its stream unread.
    struct Routes {
        int videoIndex = -1;
        PacketQueue* video = nullptr;
        int audioIndex = -1;
        PacketQueue* audio = nullptr;
        bool trackAudioEnd = false; // sound without a device: only where it ends counts
        double target = 0.0;        // exact start, seconds from the media's start
        // Called on the read thread when the queues fill up before playback has started.
        std::function<void()> noRoomBeforeStart;
        std::function<bool()> started;
        std::function<bool()> soundStalled; // the sound has stopped coming for now
        // Packets of subtitle streams, on the read thread (null: not read for them).
        std::function<void(const AVPacket&)> subtitle;
    };

    Demuxer() = default;
    ~Demuxer(); // stops the read thread
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    // Opens the local file and reads its stream details within a deadline (or recalls them,
    // for the file opened last, unchanged); an FFmpeg error code on failure, AVERROR_EXIT when
    // the deadline passed. Lists of other files (playlists and the like) are refused as not
    // media, before anything they name is opened.
    int open(const std::string& path);
    AVFormatContext* format() const { return fmt_.get(); }
    double startOffset() const; // the container's start time in seconds

    void start(Routes routes); // starts the read thread
    void setPaused(bool paused);
    void stop(); // interrupts and joins the read thread
    void wake(); // a queue has room again

    bool done() const; // the file has been read to its end
    // The furthest media time read so far, and whether the file's timestamps jumped.
    double furthest(bool* jumped) const;
    // Whether the read started from the file's beginning to reach the start (set before the
    // first packet is queued).
    bool readFromStart() const { return fromBeginning_.load(); }
    double silentAudioEnd() const; // end of sound read without a device
    // For recordings joined end to end (found on open): the length of their joined timeline
    // as far as timestamps spread over the file tell; negative for other files.
    double joinedLength() const { return joinedLength_; }

private:
    static int interruptCb(void* opaque);
    void run();
    std::vector<PacketPtr> findStart();
    std::vector<PacketPtr> readFromBeginning();
    bool seekTo(double seconds);
    int read(AVPacket* pkt);
    void keepContinuous(AVPacket* pkt);
    void forgetTimestamps();
    bool shouldWaitLocked() const;
    bool atByteCap() const;
    void route(PacketPtr pkt);
    bool isSubtitle(const AVPacket& pkt) const; // of a subtitle stream, with a route for it

    FormatPtr fmt_;
    Routes routes_;
    std::atomic<bool> abort_{false};
    // Steady-clock nanoseconds after which FFmpeg's blocking calls give up; 0 for none.
    std::atomic<int64_t> deadline_{0};
    std::thread thread_;

    // Read thread only: timestamp continuity.
    bool watchJumps_ = false;
    std::vector<int64_t> lastUs_;         // per stream, the last dts read, AV_TIME_BASE units
    std::vector<int64_t> endUs_;          // per stream, the furthest presentation end read
    int64_t furthestUs_ = AV_NOPTS_VALUE; // the furthest end read
    int64_t offsetUs_ = 0;                // added to every timestamp read
    int serial_ = 0;
    std::atomic<bool> fromBeginning_{false};
    bool joined_ = false;        // set by open
    double joinedLength_ = -1.0; // set by open

    mutable std::mutex m_; // the gate
    std::condition_variable cv_;
    bool paused_ = false;
    bool done_ = false;
    double silentAudioEnd_ = -std::numeric_limits<double>::infinity();
    double furthest_ = 0.0;
    bool jumped_ = false;
};

} // namespace orlune::detail
