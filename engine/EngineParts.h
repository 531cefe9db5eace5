// SPDX-License-Identifier: GPL-3.0-or-later
// Internal pieces of the media engine: owning handles for FFmpeg structs and the playback
// clock that the audio callback steers and the poller reads. Not part of the public interface.
#pragma once

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace orlune::detail {

struct FormatCloser {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecFreer {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFreer {
    void operator()(SwrContext* p) const { swr_free(&p); }
};
struct SwsFreer {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};
struct AvFreer {
    void operator()(void* p) const { av_free(p); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;
using AvBuffer = std::unique_ptr<std::uint8_t, AvFreer>;

// Playback clock in media seconds. Runs from a base reading taken at a steady time; the audio
// callback re-anchors it to the sound handed to the device and caps it at the end of that
// sound, so pictures never run ahead of it. Readings never go backwards. Thread-safe.
class Clock {
public:
    using Steady = std::chrono::steady_clock;
    static constexpr double kNoCap = std::numeric_limits<double>::infinity();

    explicit Clock(double startPts = 0.0) : base_(startPts), last_(startPts) {}

    // Stopped at pts, not started, not paused.
    void reset(double pts) {
        std::lock_guard<std::mutex> lk(m_);
        base_ = last_ = pts;
        cap_ = kNoCap;
        started_ = running_ = paused_ = false;
    }

    // Starts running at pts now (unless paused); capped clocks wait for the first anchor.
    void start(double pts, bool capped) {
        std::lock_guard<std::mutex> lk(m_);
        started_ = true;
        base_ = pts;
        last_ = std::max(last_, pts);
        at_ = Steady::now();
        cap_ = capped ? pts : kNoCap;
        running_ = !paused_;
    }

    // Audio callback: the sound now heard is at pts; nothing past cap has been handed out.
    void anchor(double pts, double cap, Steady::time_point at) {
        std::lock_guard<std::mutex> lk(m_);
        if (!running_)
            return;
        base_ = pts;
        at_ = at;
        cap_ = cap;
    }

    void uncap() {
        std::lock_guard<std::mutex> lk(m_);
        if (running_) {
            const auto now = Steady::now();
            base_ = readLocked(now);
            at_ = now;
        }
        cap_ = kNoCap;
    }

    void pause() {
        std::lock_guard<std::mutex> lk(m_);
        if (running_)
            base_ = readLocked(Steady::now());
        paused_ = true;
        running_ = false;
    }

    void resume() {
        std::lock_guard<std::mutex> lk(m_);
        paused_ = false;
        if (started_ && !running_) {
            base_ = last_;
            at_ = Steady::now();
            running_ = true;
        }
    }

    double read() const {
        std::lock_guard<std::mutex> lk(m_);
        return readLocked(Steady::now());
    }

private:
    double readLocked(Steady::time_point now) const {
        double v = base_;
        if (running_)
            v += std::chrono::duration<double>(now - at_).count();
        v = std::min(v, cap_);
        last_ = std::max(last_, v);
        return last_;
    }

    mutable std::mutex m_;
    double base_;
    mutable double last_;
    Steady::time_point at_{};
    double cap_ = kNoCap;
    bool started_ = false;
    bool running_ = false;
    bool paused_ = false;
};

} // namespace orlune::detail
