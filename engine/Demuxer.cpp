// SPDX-License-Identifier: GPL-3.0-or-later
#include "Demuxer.h"

#include "JoinedRecordings.h"
#include "ProbeCache.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace orlune::detail {

namespace {
constexpr std::size_t kMaxQueuedBytes = 48u << 20; // all packet queues together
constexpr std::size_t kStarvingBytes = 160u << 20; // while the sound waits for its packets
constexpr std::size_t kEnoughPackets = 25;         // per stream, with at least a second
constexpr double kEnoughSeconds = 1.0;
constexpr int kMaxReadErrors = 100; // read failures in a row before giving up
constexpr auto kOpenDeadline = std::chrono::seconds(5);

// Demuxers that open further files or streams named inside the file (playlists, manifests,
// concat lists, scripts): a list picked by mistake can name itself, a FIFO or a device, and
// hang or swallow memory. The engine plays media files, not lists of them.
bool opensOtherFiles(const char* name) {
    static const char* const refused[] = {"hls", "dash", "concat", "imf",      "webm_dash_manifest",
                                          "sdp", "rtsp", "rtp",    "avisynth", "vapoursynth"};
    for (const char* r : refused)
        if (std::strcmp(name, r) == 0)
            return true;
    return false;
}

// Every demuxer this FFmpeg has but those, in the form of the format_whitelist option.
const std::string& allowedDemuxers() {
    static const std::string list = [] {
        std::string names;
        void* it = nullptr;
        while (const AVInputFormat* f = av_demuxer_iterate(&it)) {
            const std::string first(f->name, std::strcspn(f->name, ","));
            if (opensOtherFiles(first.c_str()))
                continue;
            if (!names.empty())
                names += ',';
            names += f->name;
        }
        return names;
    }();
    return list;
}

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool enough(const PacketQueue::Levels& l) {
    return l.ended ||
           (l.packets >= kEnoughPackets && (l.seconds == 0.0 || l.seconds > kEnoughSeconds));
}
} // namespace

Demuxer::~Demuxer() {
    stop();
}

int Demuxer::interruptCb(void* opaque) {
    const auto* self = static_cast<Demuxer*>(opaque);
    if (self->abort_.load())
        return 1;
    const int64_t deadline = self->deadline_.load();
    return deadline != 0 && steadyNanos() > deadline ? 1 : 0;
}

int Demuxer::open(const std::string& path) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return AVERROR(ENOMEM);
    raw->interrupt_callback.callback = &Demuxer::interruptCb;
    raw->interrupt_callback.opaque = this;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    av_dict_set(&opts, "format_whitelist", allowedDemuxers().c_str(), 0);
    // The file protocol alone: a name is never parsed as a URL or a protocol chain.
    const std::string url = "file:" + path;
    deadline_ = steadyNanos() + std::chrono::nanoseconds(kOpenDeadline).count();
    int ret = avformat_open_input(&raw, url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (ret >= 0) {
        fmt_.reset(raw); // else raw is freed by avformat_open_input
        ProbeCache& probes = ProbeCache::instance();
        FileStamp stamp;
        const bool stamped = ProbeCache::serves(fmt_->iformat) && FileStamp::of(path, &stamp);
        if (!stamped || !probes.recall(stamp, fmt_.get())) {
            ret = avformat_find_stream_info(fmt_.get(), nullptr);
            if (stamped && ret >= 0 && steadyNanos() <= deadline_.load())
                probes.remember(stamp, fmt_.get());
        }
        watchJumps_ = (fmt_->iformat->flags & AVFMT_TS_DISCONT) != 0;
        if (ret >= 0 && watchJumps_) {
            FileStamp file;
            const bool known = FileStamp::of(path, &file);
            JoinScan joins;
            if (!known || !JoinMemo::instance().recall(file, &joins)) {
                joins = scanForJoins(fmt_.get(), abort_);
                if (known && !abort_ && steadyNanos() <= deadline_.load())
                    JoinMemo::instance().remember(file, joins);
            }
            joined_ = joins.joined;
            joinedLength_ = joins.length;
        }
        lastUs_.assign(fmt_->nb_streams, AV_NOPTS_VALUE);
        endUs_.assign(fmt_->nb_streams, AV_NOPTS_VALUE);
    }
    const bool late = steadyNanos() > deadline_.load();
    deadline_ = 0;
    if (ret < 0)
        return late ? AVERROR_EXIT : ret;
    return 0;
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

double Demuxer::furthest(bool* jumped) const {
    std::lock_guard<std::mutex> lk(m_);
    if (jumped)
        *jumped = jumped_;
    return furthest_;
}

double Demuxer::silentAudioEnd() const {
    std::lock_guard<std::mutex> lk(m_);
    return silentAudioEnd_;
}

bool Demuxer::atByteCap() const {
    const PacketQueue::Levels v = routes_.video ? routes_.video->levels() : PacketQueue::Levels{};
    const PacketQueue::Levels a = routes_.audio ? routes_.audio->levels() : PacketQueue::Levels{};
    // Sound far from its pictures in the file: read on, or the clock would starve. Sound
    // that has stopped for good gets no such room: the clock goes on without it.
    const bool soundStarving =
        routes_.audio && a.packets == 0 && !(routes_.soundStalled && routes_.soundStalled());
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
        routes_.video->push(std::move(pkt), serial_);
    } else if (pkt->stream_index == routes_.audioIndex && routes_.audio) {
        routes_.audio->push(std::move(pkt), serial_);
    } else if (pkt->stream_index == routes_.audioIndex && routes_.trackAudioEnd &&
               pkt->pts != AV_NOPTS_VALUE) {
        AVStream* st = fmt_->streams[routes_.audioIndex];
        const double end = toSeconds(pkt->pts + pkt->duration, st->time_base) - startOffset();
        std::lock_guard<std::mutex> lk(m_);
        silentAudioEnd_ = std::max(silentAudioEnd_, std::max(end, routes_.target));
    } else if (isSubtitle(*pkt)) {
        routes_.subtitle(*pkt);
    }
}

bool Demuxer::isSubtitle(const AVPacket& pkt) const {
    return routes_.subtitle && pkt.stream_index >= 0 &&
           pkt.stream_index < static_cast<int>(fmt_->nb_streams) &&
           fmt_->streams[pkt.stream_index]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
}

int Demuxer::read(AVPacket* pkt) {
    const int ret = av_read_frame(fmt_.get(), pkt);
    if (ret >= 0)
        keepContinuous(pkt);
    return ret;
}

// Where the file's timestamps jump (recordings joined end to end restart their clocks), the
// later part is moved to begin where what was read so far ends; its packets carry a new
// serial. Only formats that allow such jumps are watched.
void Demuxer::keepContinuous(AVPacket* pkt) {
    if (!watchJumps_ || pkt->stream_index < 0 ||
        pkt->stream_index >= static_cast<int>(lastUs_.size()))
        return;
    const AVStream* st = fmt_->streams[pkt->stream_index];
    const int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (ts == AV_NOPTS_VALUE)
        return;
    constexpr int64_t kBackwards = AV_TIME_BASE;     // dts never steps back this far
    constexpr int64_t kForwards = 10 * AV_TIME_BASE; // nor jumps this far ahead
    const std::size_t i = static_cast<std::size_t>(pkt->stream_index);
    const auto toUs = [&](int64_t t) { return av_rescale_q(t, st->time_base, AV_TIME_BASE_Q); };
    int64_t us = toUs(ts) + offsetUs_;
    if (lastUs_[i] != AV_NOPTS_VALUE &&
        (us < lastUs_[i] - kBackwards || us > lastUs_[i] + kForwards)) {
        // The new part's first presentation follows this stream's last one without a gap.
        const int64_t first = toUs(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : ts) + offsetUs_;
        const int64_t shift = (endUs_[i] != AV_NOPTS_VALUE ? endUs_[i] : furthestUs_) - first;
        offsetUs_ += shift;
        us += shift;
        ++serial_;
        std::lock_guard<std::mutex> lk(m_);
        jumped_ = true;
    }
    if (offsetUs_ != 0) {
        const int64_t d = av_rescale_q(offsetUs_, AV_TIME_BASE_Q, st->time_base);
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts += d;
        if (pkt->dts != AV_NOPTS_VALUE)
            pkt->dts += d;
    }
    lastUs_[i] = us;
    const int64_t shown = pkt->pts != AV_NOPTS_VALUE ? toUs(pkt->pts) : us;
    const int64_t end = shown + toUs(std::max<int64_t>(pkt->duration, 0));
    if (endUs_[i] == AV_NOPTS_VALUE || end > endUs_[i])
        endUs_[i] = end;
    if (furthestUs_ == AV_NOPTS_VALUE || end > furthestUs_) {
        furthestUs_ = end;
        std::lock_guard<std::mutex> lk(m_);
        furthest_ = static_cast<double>(end) / AV_TIME_BASE - startOffset();
    }
}

void Demuxer::forgetTimestamps() {
    std::fill(lastUs_.begin(), lastUs_.end(), AV_NOPTS_VALUE);
    std::fill(endUs_.begin(), endUs_.end(), AV_NOPTS_VALUE);
    furthestUs_ = AV_NOPTS_VALUE;
    offsetUs_ = 0;
}

bool Demuxer::seekTo(double seconds) {
    forgetTimestamps();
    const int64_t base = fmt_->start_time != AV_NOPTS_VALUE ? fmt_->start_time : 0;
    const int64_t ts = base + static_cast<int64_t>(seconds * AV_TIME_BASE);
    return avformat_seek_file(fmt_.get(), -1, INT64_MIN, ts, ts, 0) >= 0 ||
           avformat_seek_file(fmt_.get(), -1, INT64_MIN, ts, INT64_MAX, 0) >= 0;
}

// Reads from the very beginning, for files that cannot seek (raw streams) or whose
// timestamps cannot be sought (joined recordings): keeps the packets from the last keyframe
// at or before the start on; when the packets carry no time, keeps them all, and the
// decoders pass over what comes before the start.
std::vector<PacketPtr> Demuxer::readFromBeginning() {
    std::vector<PacketPtr> kept;
    forgetTimestamps();
    if (av_seek_frame(fmt_.get(), -1, 0, AVSEEK_FLAG_BYTE) < 0 &&
        avformat_seek_file(fmt_.get(), -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) < 0 &&
        avformat_seek_file(fmt_.get(), -1, INT64_MIN, 0, INT64_MAX, 0) < 0)
        return kept; // nowhere to go: play on from where the reader is
    fromBeginning_ = true;
    const double target = routes_.target;
    const double offset = startOffset();
    const AVStream* vs = routes_.video ? fmt_->streams[routes_.videoIndex] : nullptr;
    while (!abort_) {
        PacketPtr pkt(av_packet_alloc());
        if (!pkt || read(pkt.get()) < 0)
            break;
        const AVStream* st = fmt_->streams[pkt->stream_index];
        const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        const double at = t != AV_NOPTS_VALUE ? toSeconds(t, st->time_base) - offset : -1.0;
        if (vs && pkt->stream_index == routes_.videoIndex) {
            if ((pkt->flags & AV_PKT_FLAG_KEY) && t != AV_NOPTS_VALUE) {
                if (at > target + 1e-3) {
                    kept.push_back(std::move(pkt));
                    return kept; // the pictures from here on come in the normal way
                }
                // A later keyframe at or before the start: what came before it is not needed.
                kept.erase(std::remove_if(kept.begin(), kept.end(),
                                          [&](const PacketPtr& p) {
                                              return p->stream_index == routes_.videoIndex;
                                          }),
                           kept.end());
            }
            kept.push_back(std::move(pkt));
        } else if (pkt->stream_index == routes_.audioIndex) {
            const double end = at + toSeconds(std::max<int64_t>(pkt->duration, 0), st->time_base);
            if (t == AV_NOPTS_VALUE || end >= target)
                kept.push_back(std::move(pkt));
            if (!vs && t != AV_NOPTS_VALUE && at > target)
                return kept;
        } else if (isSubtitle(*pkt)) {
            kept.push_back(std::move(pkt)); // lines that may still be on at the start
        }
    }
    return kept;
}

// Positions the file for an exact start: the first picture needs the keyframe at or before
// the start. Formats without an index may land after it, so this reads on to the first
// keyframe and, when that comes too late, seeks further back (1, 2, 4 ... s, then the
// beginning). A seek that fails, or leaves the reader at the end with no picture found,
// falls back to reading from the beginning. The packets to play are returned in order.
std::vector<PacketPtr> Demuxer::findStart() {
    std::vector<PacketPtr> kept;
    const double target = routes_.target;
    if (target <= 0.0)
        return kept;
    constexpr std::size_t kMaxSearchBytes = 32u << 20;
    AVStream* vs = routes_.video ? fmt_->streams[routes_.videoIndex] : nullptr;
    const double offset = startOffset();
    if (joined_)
        return readFromBeginning(); // the true time is known from the beginning on
    double back = 0.0;
    for (;;) {
        const double at = std::max(0.0, target - back);
        if (!seekTo(at))
            return readFromBeginning();
        kept.clear();
        if (!vs)
            return kept; // sound is decodable from any packet
        std::size_t bytes = 0;
        bool tooLate = false;
        bool atEnd = false;
        while (!abort_ && bytes < kMaxSearchBytes) {
            PacketPtr pkt(av_packet_alloc());
            if (!pkt || read(pkt.get()) < 0) {
                atEnd = true;
                break;
            }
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
            } else if (isSubtitle(*pkt)) {
                kept.push_back(std::move(pkt)); // lines that may still be on at the start
            }
        }
        if (abort_)
            return kept;
        if (atEnd && !tooLate && (at > 0.0 || kept.empty()))
            return readFromBeginning(); // the reader went to the end: no index to seek by
        if (at <= 0.0 || (!tooLate && bytes < kMaxSearchBytes))
            return kept; // from the beginning: take what there is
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
        const int ret = read(pkt.get());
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
