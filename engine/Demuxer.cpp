// SPDX-License-Identifier: GPL-3.0-or-later
#include "Demuxer.h"

#include <algorithm>

namespace orlune::detail {

namespace {
constexpr std::size_t kMaxQueuedBytes = 48u << 20; // all packet queues together
constexpr std::size_t kStarvingBytes = 160u << 20; // while the sound waits for its packets
constexpr std::size_t kEnoughPackets = 25;         // per stream, with at least a second
constexpr double kEnoughSeconds = 1.0;
constexpr int kMaxReadErrors = 100; // read failures in a row before giving up

bool enough(const PacketQueue::Levels& l) {
    return l.ended ||
           (l.packets >= kEnoughPackets && (l.seconds == 0.0 || l.seconds > kEnoughSeconds));
}
} // namespace

Demuxer::~Demuxer() {
    stop();
}

int Demuxer::interruptCb(void* opaque) {
    return static_cast<Demuxer*>(opaque)->abort_.load() ? 1 : 0;
}

int Demuxer::open(const std::string& path) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return AVERROR(ENOMEM);
    raw->interrupt_callback.callback = &Demuxer::interruptCb;
    raw->interrupt_callback.opaque = this;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    // The file protocol alone: a name is never parsed as a URL or a protocol chain.
    const std::string url = "file:" + path;
    int ret = avformat_open_input(&raw, url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (ret < 0)
        return ret; // raw is freed by avformat_open_input
    fmt_.reset(raw);
    ret = avformat_find_stream_info(fmt_.get(), nullptr);
    return ret < 0 ? ret : 0;
}

double Demuxer::startOffset() const {
    return fmt_->start_time != AV_NOPTS_VALUE ? static_cast<double>(fmt_->start_time) / AV_TIME_BASE
                                              : 0.0;
}

void Demuxer::start(Routes routes) {
    routes_ = std::move(routes);
    thread_ = std::thread([this] { run(); });
}

void Demuxer::setPaused(bool paused) {
    {
        std::lock_guard<std::mutex> lk(m_);
        paused_ = paused;
    }
    cv_.notify_all();
}

void Demuxer::stop() {
    abort_ = true;
    wake();
    if (thread_.joinable())
        thread_.join();
}

void Demuxer::wake() {
    { std::lock_guard<std::mutex> lk(m_); }
    cv_.notify_all();
}

bool Demuxer::done() const {
    std::lock_guard<std::mutex> lk(m_);
    return done_;
}

double Demuxer::silentAudioEnd() const {
    std::lock_guard<std::mutex> lk(m_);
    return silentAudioEnd_;
}

bool Demuxer::atByteCap() const {
    const PacketQueue::Levels v = routes_.video ? routes_.video->levels() : PacketQueue::Levels{};
    const PacketQueue::Levels a = routes_.audio ? routes_.audio->levels() : PacketQueue::Levels{};
    // Sound far from its pictures in the file: read on, or the clock would starve.
    const bool soundStarving = routes_.audio && a.packets == 0;
    return v.bytes + a.bytes >= (soundStarving ? kStarvingBytes : kMaxQueuedBytes);
}

bool Demuxer::shouldWaitLocked() const {
    if (paused_)
        return true;
    if (!routes_.video && !routes_.audio)
        return false; // nothing is queued: only the end of a silent stream is tracked
    if (atByteCap())
        return true;
    const bool videoFull = !routes_.video || enough(routes_.video->levels());
    const bool audioFull = !routes_.audio || enough(routes_.audio->levels());
    return videoFull && audioFull;
}

void Demuxer::route(PacketPtr pkt) {
    if (pkt->stream_index == routes_.videoIndex && routes_.video) {
        routes_.video->push(std::move(pkt), 0);
    } else if (pkt->stream_index == routes_.audioIndex && routes_.audio) {
        routes_.audio->push(std::move(pkt), 0);
    } else if (pkt->stream_index == routes_.audioIndex && routes_.trackAudioEnd &&
               pkt->pts != AV_NOPTS_VALUE) {
        AVStream* st = fmt_->streams[routes_.audioIndex];
        const double end = toSeconds(pkt->pts + pkt->duration, st->time_base) - startOffset();
        std::lock_guard<std::mutex> lk(m_);
        silentAudioEnd_ = std::max(silentAudioEnd_, std::max(end, routes_.target));
    }
}

void Demuxer::seekTo(double seconds) {
    const int64_t base = fmt_->start_time != AV_NOPTS_VALUE ? fmt_->start_time : 0;
    const int64_t ts = base + static_cast<int64_t>(seconds * AV_TIME_BASE);
    if (avformat_seek_file(fmt_.get(), -1, INT64_MIN, ts, ts, 0) < 0)
        avformat_seek_file(fmt_.get(), -1, INT64_MIN, ts, INT64_MAX, 0);
}

// Positions the file for an exact start: the first picture needs the keyframe at or before
// the start. Formats without an index may land after it, so this reads on to the first
// keyframe and, when that comes too late, seeks further back (1, 2, 4 ... s, then the
// beginning). The packets read from a good position on are returned in order.
std::vector<PacketPtr> Demuxer::findStart() {
    std::vector<PacketPtr> kept;
    const double target = routes_.target;
    if (target <= 0.0)
        return kept;
    constexpr std::size_t kMaxSearchBytes = 32u << 20;
    AVStream* vs = routes_.video ? fmt_->streams[routes_.videoIndex] : nullptr;
    const double offset = startOffset();
    double back = 0.0;
    for (;;) {
        const double at = std::max(0.0, target - back);
        seekTo(at);
        kept.clear();
        if (!vs)
            return kept; // sound is decodable from any packet
        std::size_t bytes = 0;
        bool tooLate = false;
        while (!abort_ && bytes < kMaxSearchBytes) {
            PacketPtr pkt(av_packet_alloc());
            if (!pkt || av_read_frame(fmt_.get(), pkt.get()) < 0)
                break;
            if (pkt->stream_index == routes_.videoIndex) {
                if (!(pkt->flags & AV_PKT_FLAG_KEY))
                    continue; // undecodable before its keyframe
                const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                const double keyAt =
                    t != AV_NOPTS_VALUE ? toSeconds(t, vs->time_base) - offset : at;
                if (keyAt > target + 1e-3 && at > 0.0) {
                    tooLate = true;
                    break;
                }
                kept.push_back(std::move(pkt));
                return kept;
            }
            if (pkt->stream_index == routes_.audioIndex) {
                bytes += static_cast<std::size_t>(pkt->size);
                kept.push_back(std::move(pkt));
            }
        }
        if (abort_ || at <= 0.0 || (!tooLate && bytes < kMaxSearchBytes))
            return kept; // from the beginning, or the end came first: take what there is
        back = back == 0.0 ? 1.0 : back * 2.0;
        if (back > 64.0)
            back = target;
    }
}

void Demuxer::run() {
    for (PacketPtr& pkt : findStart())
        route(std::move(pkt));
    int readErrors = 0;
    for (;;) {
        bool noRoom = false;
        {
            std::unique_lock<std::mutex> lk(m_);
            noRoom = routes_.started && !routes_.started() && atByteCap();
        }
        if (noRoom && routes_.noRoomBeforeStart)
            routes_.noRoomBeforeStart(); // no room left before the start: start with what there is
        {
            std::unique_lock<std::mutex> lk(m_);
            cv_.wait(lk, [&] { return abort_ || !shouldWaitLocked(); });
            if (abort_)
                return;
        }
        PacketPtr pkt(av_packet_alloc());
        if (!pkt)
            break;
        const int ret = av_read_frame(fmt_.get(), pkt.get());
        if (ret == AVERROR(EAGAIN))
            continue;
        if (ret < 0) {
            // A damaged stretch is skipped; the end of the file, or damage that goes on and on,
            // ends what has been read.
            const bool atEnd = ret == AVERROR_EOF || !fmt_->pb || avio_feof(fmt_->pb);
            if (!atEnd && ++readErrors < kMaxReadErrors)
                continue;
            break;
        }
        readErrors = 0;
        route(std::move(pkt));
    }
    {
        std::lock_guard<std::mutex> lk(m_);
        done_ = true;
    }
    if (routes_.video)
        routes_.video->end();
    if (routes_.audio)
        routes_.audio->end();
}

} // namespace orlune::detail
