// SPDX-License-Identifier: GPL-3.0-or-later
// MediaEngine over FFmpeg and SDL2. Three threads per engine: demux (reads packets into two
// bounded packet queues), video (decodes into a bounded queue of raw frames) and audio
// (decodes, trims and resamples into a bounded ring that the SDL callback drains). The clock
// starts once the first picture and the first sound are ready; pollFrame converts only the
// picture it hands out. Every wait is on a condition variable; full queues stop the work.
#include "MediaEngine.h"

#include "EngineParts.h"

#include <SDL.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace orlune {

using namespace detail;

namespace {

constexpr std::size_t kMaxQueuedBytes = 48u << 20; // all packet queues together
constexpr std::size_t kStarvingBytes = 160u << 20; // while the sound waits for its packets
constexpr int kEnoughPackets = 25;                 // per stream, with at least a second
constexpr double kEnoughSeconds = 1.0;
constexpr std::size_t kFrameQueueBytes = 40u << 20; // decoded pictures waiting for their time
constexpr int kDeviceSamples = 1024;                // frames per SDL callback
constexpr double kFadeSeconds = 0.005;              // pause, resume and volume ramps
constexpr double kGapTolerance = 0.03;              // audio timestamp jitter accepted as is
constexpr double kMaxGapFill = 5.0;                 // longer audio gaps are timestamp jumps
constexpr int kMaxReadErrors = 100;                 // read failures in a row before giving up

// SDL's audio subsystem, shared by every engine; initialised while any engine has sound.
std::mutex sdlMutex;
int sdlUsers = 0;

bool acquireSdlAudio() {
    std::lock_guard<std::mutex> lk(sdlMutex);
    if (sdlUsers == 0) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
    }
    ++sdlUsers;
    return true;
}

void releaseSdlAudio() {
    std::lock_guard<std::mutex> lk(sdlMutex);
    if (--sdlUsers == 0)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

double toSeconds(int64_t ts, AVRational tb) {
    return static_cast<double>(ts) * av_q2d(tb);
}

struct PacketQueue {
    std::deque<PacketPtr> packets;
    std::size_t bytes = 0;
    int64_t durationTs = 0;
    bool ended = false; // demuxer reached the end; nothing more will come
};

struct QueuedFrame {
    FramePtr frame;
    double pts = 0.0;
    double duration = 0.0;
};

// Recycles picture buffers of one size: allocating tens of MiB per picture costs more in page
// faults than the conversion itself. Shared with the frames, which may outlive the engine.
class PicturePool : public std::enable_shared_from_this<PicturePool> {
public:
    // A buffer of at least size bytes; returns here once the last holder lets go.
    std::shared_ptr<std::uint8_t> get(std::size_t size) {
        AvBuffer buf;
        {
            std::lock_guard<std::mutex> lk(m_);
            if (size != size_)
                free_.clear();
            size_ = size;
            if (!free_.empty()) {
                buf = std::move(free_.back());
                free_.pop_back();
            }
        }
        if (!buf)
            buf.reset(static_cast<std::uint8_t*>(av_malloc(size)));
        if (!buf)
            return nullptr;
        std::weak_ptr<PicturePool> pool = weak_from_this();
        return std::shared_ptr<std::uint8_t>(buf.release(), [pool, size](std::uint8_t* p) {
            AvBuffer owned(p);
            if (auto self = pool.lock())
                self->put(std::move(owned), size);
        });
    }

private:
    void put(AvBuffer buf, std::size_t size) {
        std::lock_guard<std::mutex> lk(m_);
        if (size == size_ && free_.size() < 1)
            free_.push_back(std::move(buf));
    }

    std::mutex m_;
    std::size_t size_ = 0;
    std::vector<AvBuffer> free_;
};

// The VideoFrame handed out, holding its pixels.
struct OwnedVideoFrame : VideoFrame {
    std::shared_ptr<std::uint8_t> buffer;
};

} // namespace

struct MediaEngine::Impl {
    ~Impl() {
        shutdown();
        av_channel_layout_uninit(&swrInLayout);
    }

    // --- set once by open, read by every thread ---
    FormatPtr fmt;
    int videoIndex = -1;
    int audioIndex = -1;
    bool coverArt = false;    // the picture is an attached still (cover art)
    bool audioOut = false;    // sound goes to a device; else the monotonic clock drives
    bool silentAudio = false; // an audio stream plays without a device: only its end counts
    CodecPtr videoDec;
    CodecPtr audioDec;
    double startOffset = 0.0; // container start time in seconds
    double target = 0.0;      // requested start, seconds from the media's start
    double knownDuration = -1.0;
    double frameDuration = 0.04; // fallback length of a picture
    std::size_t frameQueueCap = 6;

    std::atomic<bool> abort{false};
    std::atomic<bool> paused{false};

    // --- guarded by m: packet and frame queues, readiness and end flags ---
    std::mutex m;
    std::condition_variable demuxCv, videoPacketCv, audioPacketCv, frameSpaceCv;
    PacketQueue videoPackets, audioPackets;
    std::deque<QueuedFrame> frames;
    bool videoDone = false; // decoder drained, nothing more will be queued
    bool demuxDone = false;
    bool videoReady = false; // first picture queued (or none will come)
    bool audioReady = false; // first sound buffered (or none will come)
    bool started = false;
    double silentAudioEnd = -std::numeric_limits<double>::infinity();

    // --- sound: guarded by ringMutex, shared with the SDL callback ---
    SDL_AudioDeviceID device = 0;
    bool sdlHeld = false;
    int devRate = 48000;
    int devChannels = 2;
    double latency = 0.0; // sound handed out but not yet heard
    std::mutex ringMutex;
    std::condition_variable ringCv;
    std::vector<int16_t> ring; // interleaved S16 frames
    std::size_t ringCap = 0;   // frames
    std::size_t ringRead = 0;
    std::size_t ringFill = 0;
    int64_t samplesPlayed = 0;  // frames handed to the device since the start
    bool audioDone = false;     // decoder drained into the ring
    bool audioFinished = false; // and the ring handed out
    double audioEnd = 0.0;
    float gain = 0.0f; // current, ramps toward paused ? 0 : volume
    std::atomic<float> volume{1.0f};
    bool closing = false;

    Clock clock;

    // --- poller side (caller thread only) ---
    SwsPtr sws;
    std::shared_ptr<PicturePool> pool = std::make_shared<PicturePool>();
    int swsKey[4] = {-1, -1, -1, -1};
    AvBuffer scratch;
    std::size_t scratchSize = 0;
    std::shared_ptr<const VideoFrame> current;
    double videoEnd = -std::numeric_limits<double>::infinity();
    bool ended = false;
    double endPosition = 0.0;
    Stats stats;

    std::thread demuxThread, videoThread, audioThread;

    // ---------------------------------------------------------------------------------
    void shutdown() {
        abort = true;
        {
            // Under m, so that no thread is starting the device meanwhile.
            std::lock_guard<std::mutex> lk(m);
            if (device) {
                SDL_LockAudioDevice(device); // the callback is not running past this
                closing = true;
                SDL_UnlockAudioDevice(device);
                SDL_CloseAudioDevice(device);
                device = 0;
            }
            demuxCv.notify_all();
            videoPacketCv.notify_all();
            audioPacketCv.notify_all();
            frameSpaceCv.notify_all();
        }
        {
            std::lock_guard<std::mutex> lk(ringMutex);
            ringCv.notify_all();
        }
        for (std::thread* t : {&demuxThread, &videoThread, &audioThread})
            if (t->joinable())
                t->join();
        if (sdlHeld) {
            releaseSdlAudio();
            sdlHeld = false;
        }
    }

    static int interruptCb(void* opaque) {
        return static_cast<Impl*>(opaque)->abort.load() ? 1 : 0;
    }

    // Starts the clock and the sound once both the first picture and the first sound wait.
    void maybeStartLocked() {
        if (started || !videoReady || !audioReady || abort)
            return;
        started = true;
        clock.start(target, audioOut);
        if (audioOut && device)
            SDL_PauseAudioDevice(device, 0);
    }

    // --------------------------------- demux ---------------------------------------
    static bool enough(const PacketQueue& q, AVStream* st) {
        return q.ended ||
               (static_cast<int>(q.packets.size()) >= kEnoughPackets &&
                (q.durationTs == 0 || toSeconds(q.durationTs, st->time_base) > kEnoughSeconds));
    }

    bool queuesAtByteCap() const {
        const std::size_t bytes = videoPackets.bytes + audioPackets.bytes;
        // Sound far from its pictures in the file: read on, or the clock would starve.
        const bool soundStarving = audioOut && audioPackets.packets.empty();
        return bytes >= (soundStarving ? kStarvingBytes : kMaxQueuedBytes);
    }

    bool demuxShouldWait() const {
        if (paused)
            return true;
        if (!((videoDec && !coverArt) || audioOut))
            return false; // nothing is queued: only the end of a silent stream is tracked
        if (queuesAtByteCap())
            return true;
        const bool videoFull =
            !videoDec || coverArt || enough(videoPackets, fmt->streams[videoIndex]);
        const bool audioFull = !audioOut || enough(audioPackets, fmt->streams[audioIndex]);
        return videoFull && audioFull;
    }

    void push(PacketQueue& q, PacketPtr pkt, std::condition_variable& cv) {
        q.bytes += static_cast<std::size_t>(pkt->size);
        q.durationTs += pkt->duration;
        q.packets.push_back(std::move(pkt));
        cv.notify_one();
    }

    // Hands a packet to its queue (or notes the end of sound that has no device). Under m.
    void routeLocked(PacketPtr pkt) {
        if (pkt->stream_index == videoIndex && videoDec && !coverArt) {
            push(videoPackets, std::move(pkt), videoPacketCv);
        } else if (pkt->stream_index == audioIndex && audioOut) {
            push(audioPackets, std::move(pkt), audioPacketCv);
        } else if (pkt->stream_index == audioIndex && silentAudio && pkt->pts != AV_NOPTS_VALUE) {
            AVStream* st = fmt->streams[audioIndex];
            const double end = toSeconds(pkt->pts + pkt->duration, st->time_base) - startOffset;
            silentAudioEnd = std::max(silentAudioEnd, std::max(end, target));
        }
    }

    void seekTo(double seconds) {
        const int64_t base = fmt->start_time != AV_NOPTS_VALUE ? fmt->start_time : 0;
        const int64_t ts = base + static_cast<int64_t>(seconds * AV_TIME_BASE);
        if (avformat_seek_file(fmt.get(), -1, INT64_MIN, ts, ts, 0) < 0)
            avformat_seek_file(fmt.get(), -1, INT64_MIN, ts, INT64_MAX, 0);
    }

    // Positions the file for an exact start: the first picture needs the keyframe at or
    // before the start. Formats without an index may land after it, so this reads on to the
    // first keyframe and, when that comes too late, seeks further back (1, 2, 4 ... s, then
    // the beginning). The packets read from a good position on are returned in order.
    std::vector<PacketPtr> findStart() {
        std::vector<PacketPtr> kept;
        if (target <= 0.0)
            return kept;
        constexpr std::size_t kMaxSearchBytes = 32u << 20;
        AVStream* vs = videoDec && !coverArt ? fmt->streams[videoIndex] : nullptr;
        double back = 0.0;
        for (;;) {
            const double at = std::max(0.0, target - back);
            seekTo(at);
            kept.clear();
            if (!vs)
                return kept; // sound is decodable from any packet
            std::size_t bytes = 0;
            bool tooLate = false;
            while (!abort && bytes < kMaxSearchBytes) {
                PacketPtr pkt(av_packet_alloc());
                if (!pkt || av_read_frame(fmt.get(), pkt.get()) < 0)
                    break;
                if (pkt->stream_index == videoIndex) {
                    if (!(pkt->flags & AV_PKT_FLAG_KEY))
                        continue; // undecodable before its keyframe
                    const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                    const double keyAt =
                        t != AV_NOPTS_VALUE ? toSeconds(t, vs->time_base) - startOffset : at;
                    if (keyAt > target + 1e-3 && at > 0.0) {
                        tooLate = true;
                        break;
                    }
                    kept.push_back(std::move(pkt));
                    return kept;
                }
                if (pkt->stream_index == audioIndex) {
                    bytes += static_cast<std::size_t>(pkt->size);
                    kept.push_back(std::move(pkt));
                }
            }
            if (abort || at <= 0.0 || (!tooLate && bytes < kMaxSearchBytes))
                return kept; // from the beginning, or the end came first: take what there is
            back = back == 0.0 ? 1.0 : back * 2.0;
            if (back > 64.0)
                back = target;
        }
    }

    void demuxLoop() {
        std::vector<PacketPtr> first = findStart();
        {
            std::lock_guard<std::mutex> lk(m);
            for (PacketPtr& pkt : first)
                routeLocked(std::move(pkt));
        }
        int readErrors = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lk(m);
                if (!started && queuesAtByteCap()) {
                    // No room left before the start: start with what there is.
                    videoReady = audioReady = true;
                    maybeStartLocked();
                }
                demuxCv.wait(lk, [&] { return abort || !demuxShouldWait(); });
                if (abort)
                    return;
            }
            PacketPtr pkt(av_packet_alloc());
            if (!pkt)
                break;
            const int ret = av_read_frame(fmt.get(), pkt.get());
            if (ret == AVERROR(EAGAIN))
                continue;
            if (ret < 0) {
                // A damaged stretch is skipped; the end of the file, or damage that goes on
                // and on, ends what has been read.
                const bool atEnd = ret == AVERROR_EOF || !fmt->pb || avio_feof(fmt->pb);
                if (!atEnd && ++readErrors < kMaxReadErrors)
                    continue;
                break;
            }
            readErrors = 0;
            std::lock_guard<std::mutex> lk(m);
            routeLocked(std::move(pkt));
        }
        std::lock_guard<std::mutex> lk(m);
        demuxDone = true;
        videoPackets.ended = true;
        audioPackets.ended = true;
        videoPacketCv.notify_all();
        audioPacketCv.notify_all();
    }

    // Next packet of a queue; null at its end or on abort.
    PacketPtr pop(PacketQueue& q, std::condition_variable& cv) {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return abort || !q.packets.empty() || q.ended; });
        if (abort || q.packets.empty())
            return nullptr;
        PacketPtr pkt = std::move(q.packets.front());
        q.packets.pop_front();
        q.bytes -= static_cast<std::size_t>(pkt->size);
        q.durationTs -= pkt->duration;
        demuxCv.notify_one();
        return pkt;
    }

    // --------------------------------- video ----------------------------------------
    // Queues a decoded picture unless it ends before the start; false on abort.
    bool queuePicture(FramePtr frame, double lastPts) {
        AVStream* st = fmt->streams[videoIndex];
        double pts;
        if (coverArt)
            pts = target;
        else if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
            pts = toSeconds(frame->best_effort_timestamp, st->time_base) - startOffset;
        else
            pts = lastPts + frameDuration;
        double dur =
            frame->pkt_duration > 0 ? toSeconds(frame->pkt_duration, st->time_base) : frameDuration;
        if (coverArt)
            dur = 0.0;
        if (!coverArt && pts + dur <= target + 1e-6)
            return true; // before the start: decoded only to reach it
        std::unique_lock<std::mutex> lk(m);
        frameSpaceCv.wait(lk, [&] { return abort || (frames.size() < frameQueueCap && !paused); });
        if (abort)
            return false;
        frames.push_back(QueuedFrame{std::move(frame), pts, dur});
        // The first picture is handed out before the clock runs; the clock and the sound
        // start once the queue is full, so the decoder is ahead from the first second.
        if (!videoReady && (frames.size() >= frameQueueCap || coverArt)) {
            videoReady = true;
            maybeStartLocked();
        }
        return true;
    }

    bool receivePictures(double& lastPts) {
        for (;;) {
            FramePtr frame(av_frame_alloc());
            if (!frame)
                return false;
            const int ret = avcodec_receive_frame(videoDec.get(), frame.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return true;
            if (ret < 0)
                return true; // a broken picture: skip it
            const double before = lastPts;
            AVStream* st = fmt->streams[videoIndex];
            lastPts = frame->best_effort_timestamp != AV_NOPTS_VALUE
                          ? toSeconds(frame->best_effort_timestamp, st->time_base) - startOffset
                          : before + frameDuration;
            if (!queuePicture(std::move(frame), before))
                return false;
        }
    }

    // A picture over before the start, or more than a picture behind the clock, will never be
    // shown: when no other picture refers to it, the decoder need not make it at all.
    bool alreadyPassed(const AVPacket& pkt) const {
        if (pkt.pts == AV_NOPTS_VALUE)
            return false;
        const double end =
            toSeconds(pkt.pts, fmt->streams[videoIndex]->time_base) - startOffset + frameDuration;
        return end < std::max(clock.read(), target) - frameDuration;
    }

    void videoLoop() {
        double lastPts = target - frameDuration;
        if (coverArt) {
            AVStream* st = fmt->streams[videoIndex];
            if (st->attached_pic.size > 0 &&
                avcodec_send_packet(videoDec.get(), &st->attached_pic) >= 0) {
                avcodec_send_packet(videoDec.get(), nullptr);
                receivePictures(lastPts);
            }
        } else {
            for (;;) {
                PacketPtr pkt = pop(videoPackets, videoPacketCv);
                if (abort)
                    return;
                if (!pkt) {
                    avcodec_send_packet(videoDec.get(), nullptr); // drain
                    receivePictures(lastPts);
                    break;
                }
                videoDec->skip_frame = alreadyPassed(*pkt) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
                if (avcodec_send_packet(videoDec.get(), pkt.get()) == AVERROR(EAGAIN)) {
                    if (!receivePictures(lastPts))
                        return;
                    avcodec_send_packet(videoDec.get(), pkt.get());
                }
                if (!receivePictures(lastPts))
                    return;
            }
        }
        std::lock_guard<std::mutex> lk(m);
        videoDone = true;
        if (!videoReady) {
            videoReady = true;
            maybeStartLocked();
        }
    }

    // --------------------------------- audio ----------------------------------------
    SwrPtr swr;
    AVChannelLayout swrInLayout{};
    int swrInRate = 0;
    int swrInFormat = -1;
    std::vector<int16_t> converted;
    std::vector<const uint8_t*> inPlanes;
    int64_t samplesWritten = 0;
    bool readySignalled = false; // audio thread only
    double nextAudioPts = 0.0;

    double writePts() const { return target + static_cast<double>(samplesWritten) / devRate; }

    bool configureResampler(const AVFrame* f) {
        AVChannelLayout in{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
            !av_channel_layout_check(&f->ch_layout))
            av_channel_layout_default(&in, f->ch_layout.nb_channels);
        else if (av_channel_layout_copy(&in, &f->ch_layout) < 0)
            return false;
        if (swr && swrInRate == f->sample_rate && swrInFormat == f->format &&
            av_channel_layout_compare(&in, &swrInLayout) == 0) {
            av_channel_layout_uninit(&in);
            return true;
        }
        // Output what is buffered in the old resampler before switching.
        if (swr)
            flushResampler();
        AVChannelLayout out{};
        av_channel_layout_default(&out, devChannels);
        SwrContext* s = nullptr;
        int ret =
            swr_alloc_set_opts2(&s, &out, AV_SAMPLE_FMT_S16, devRate, &in,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&out);
        swr.reset(s);
        if (ret < 0 || swr_init(swr.get()) < 0) {
            swr.reset();
            av_channel_layout_uninit(&in);
            return false;
        }
        av_channel_layout_uninit(&swrInLayout);
        swrInLayout = in;
        swrInRate = f->sample_rate;
        swrInFormat = f->format;
        return true;
    }

    // Copies frames into the ring, waiting for room; false on abort.
    bool writeRing(const int16_t* src, std::size_t count) {
        while (count > 0) {
            bool nowReady = false;
            {
                std::unique_lock<std::mutex> lk(ringMutex);
                ringCv.wait(lk, [&] { return abort || (ringFill < ringCap && !paused); });
                if (abort)
                    return false;
                const std::size_t writePos = (ringRead + ringFill) % ringCap;
                const std::size_t n = std::min({count, ringCap - ringFill, ringCap - writePos});
                if (src)
                    std::memcpy(&ring[writePos * devChannels], src,
                                n * devChannels * sizeof(int16_t));
                else
                    std::memset(&ring[writePos * devChannels], 0,
                                n * devChannels * sizeof(int16_t));
                ringFill += n;
                count -= n;
                if (src)
                    src += n * devChannels;
                samplesWritten += static_cast<int64_t>(n);
                nowReady = !readySignalled && ringFill >= ringCap / 2;
            }
            if (nowReady)
                markAudioReady();
        }
        return true;
    }

    void markAudioReady() {
        readySignalled = true;
        std::lock_guard<std::mutex> lk(m);
        if (!audioReady) {
            audioReady = true;
            maybeStartLocked();
        }
    }

    // Places converted sound that starts at pts on the continuous timeline of the ring.
    bool placeSound(const int16_t* data, int count, double pts) {
        const double expected = writePts();
        if (pts > expected + kGapTolerance && pts - expected < kMaxGapFill) {
            const auto gap = static_cast<std::size_t>(std::llround((pts - expected) * devRate));
            if (!writeRing(nullptr, gap))
                return false;
        } else if (pts < expected - kGapTolerance) {
            const auto overlap = std::llround((expected - pts) * devRate);
            if (overlap >= count)
                return true;
            data += overlap * devChannels;
            count -= static_cast<int>(overlap);
        }
        return writeRing(data, static_cast<std::size_t>(count));
    }

    bool flushResampler() {
        if (!swr)
            return true;
        const int outMax = swr_get_out_samples(swr.get(), 0);
        if (outMax <= 0)
            return true;
        converted.resize(static_cast<std::size_t>(outMax) * devChannels);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
        const int n = swr_convert(swr.get(), out, outMax, nullptr, 0);
        return n <= 0 || writeRing(converted.data(), static_cast<std::size_t>(n));
    }

    bool handleSound(const AVFrame* f) {
        if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0)
            return true;
        AVStream* st = fmt->streams[audioIndex];
        double pts = f->best_effort_timestamp != AV_NOPTS_VALUE
                         ? toSeconds(f->best_effort_timestamp, st->time_base) - startOffset
                         : nextAudioPts;
        nextAudioPts = pts + static_cast<double>(f->nb_samples) / f->sample_rate;
        int skip = 0;
        if (pts < target) {
            skip = static_cast<int>(std::llround((target - pts) * f->sample_rate));
            if (skip >= f->nb_samples)
                return true; // wholly before the start
            pts = target;
        }
        if (!configureResampler(f))
            return true;
        const auto fmtIn = static_cast<AVSampleFormat>(f->format);
        const int bps = av_get_bytes_per_sample(fmtIn);
        const bool planar = av_sample_fmt_is_planar(fmtIn);
        const int channels = f->ch_layout.nb_channels;
        std::vector<const uint8_t*>& in = inPlanes;
        in.resize(planar ? channels : 1);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = f->extended_data[i] +
                    static_cast<std::ptrdiff_t>(skip) * bps * (planar ? 1 : channels);
        const int inCount = f->nb_samples - skip;
        const int outMax = swr_get_out_samples(swr.get(), inCount);
        if (outMax <= 0)
            return true;
        converted.resize(static_cast<std::size_t>(outMax) * devChannels);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
        const int n = swr_convert(swr.get(), out, outMax, in.data(), inCount);
        if (n <= 0)
            return true;
        return placeSound(converted.data(), n, pts);
    }

    bool receiveSound() {
        FramePtr frame(av_frame_alloc());
        if (!frame)
            return false;
        for (;;) {
            const int ret = avcodec_receive_frame(audioDec.get(), frame.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return true;
            if (ret < 0)
                return true;
            const bool ok = handleSound(frame.get());
            av_frame_unref(frame.get());
            if (!ok)
                return false;
        }
    }

    void audioLoop() {
        nextAudioPts = target;
        for (;;) {
            PacketPtr pkt = pop(audioPackets, audioPacketCv);
            if (abort)
                return;
            if (!pkt) {
                avcodec_send_packet(audioDec.get(), nullptr);
                if (!receiveSound() || !flushResampler())
                    return;
                break;
            }
            int ret = avcodec_send_packet(audioDec.get(), pkt.get());
            if (ret == AVERROR(EAGAIN)) {
                if (!receiveSound())
                    return;
                avcodec_send_packet(audioDec.get(), pkt.get());
            }
            if (!receiveSound())
                return;
        }
        {
            std::lock_guard<std::mutex> lk(ringMutex);
            audioDone = true;
        }
        markAudioReady();
        av_channel_layout_uninit(&swrInLayout);
    }

    // SDL's audio thread: copies from the ring with the gain ramp, never blocks for long.
    void fill(uint8_t* stream, int len) {
        auto* out = reinterpret_cast<int16_t*>(stream);
        const std::size_t total = static_cast<std::size_t>(len) / (sizeof(int16_t) * devChannels);
        const auto now = Clock::Steady::now();
        std::size_t done = 0;
        {
            std::lock_guard<std::mutex> lk(ringMutex);
            if (closing) {
                std::memset(stream, 0, static_cast<std::size_t>(len));
                return;
            }
            const bool pausedNow = paused;
            const float targetGain = pausedNow ? 0.0f : volume.load();
            const float step = 1.0f / static_cast<float>(kFadeSeconds * devRate);
            while (done < total && ringFill > 0 && !(pausedNow && gain <= 0.0f)) {
                const std::size_t n = std::min({total - done, ringFill, ringCap - ringRead});
                const int16_t* src = &ring[ringRead * devChannels];
                int16_t* dst = out + done * devChannels;
                std::size_t k = 0;
                for (; k < n; ++k) {
                    if (gain == targetGain)
                        break;
                    gain = gain < targetGain ? std::min(targetGain, gain + step)
                                             : std::max(targetGain, gain - step);
                    for (int c = 0; c < devChannels; ++c)
                        dst[k * devChannels + c] = static_cast<int16_t>(
                            static_cast<float>(src[k * devChannels + c]) * gain);
                    if (pausedNow && gain <= 0.0f) {
                        ++k;
                        break;
                    }
                }
                if (!(pausedNow && gain <= 0.0f) && k < n) {
                    const std::size_t samples = (n - k) * devChannels;
                    const int16_t* s = src + k * devChannels;
                    int16_t* o = dst + k * devChannels;
                    if (gain == 1.0f)
                        std::memcpy(o, s, samples * sizeof(int16_t));
                    else
                        for (std::size_t i = 0; i < samples; ++i)
                            o[i] = static_cast<int16_t>(static_cast<float>(s[i]) * gain);
                    k = n;
                }
                ringRead = (ringRead + k) % ringCap;
                ringFill -= k;
                done += k;
            }
            samplesPlayed += static_cast<int64_t>(done);
            const double handedOut = target + static_cast<double>(samplesPlayed) / devRate;
            if (done > 0 && !pausedNow)
                clock.anchor(handedOut - latency, handedOut, now);
            if (audioDone && ringFill == 0 && !audioFinished) {
                audioFinished = true;
                audioEnd = handedOut;
                clock.uncap();
            }
        }
        if (done < total)
            std::memset(out + done * devChannels, 0,
                        (total - done) * devChannels * sizeof(int16_t));
        ringCv.notify_one();
    }

    static void sdlCallback(void* opaque, Uint8* stream, int len) {
        static_cast<Impl*>(opaque)->fill(stream, len);
    }

    bool openDevice(const AVCodecParameters* par) {
        if (!acquireSdlAudio())
            return false;
        sdlHeld = true;
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        const int ch = par->ch_layout.nb_channels;
        want.freq = par->sample_rate > 0 ? par->sample_rate : 48000;
        want.format = AUDIO_S16SYS;
        want.channels =
            static_cast<Uint8>((ch == 1 || ch == 2 || ch == 4 || ch == 6 || ch == 8) ? ch : 2);
        want.samples = kDeviceSamples;
        want.callback = &Impl::sdlCallback;
        want.userdata = this;
        device =
            SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (device == 0) {
            releaseSdlAudio();
            sdlHeld = false;
            return false;
        }
        devRate = have.freq;
        devChannels = have.channels;
        latency = 2.0 * have.samples / have.freq;
        ringCap = std::max<std::size_t>(static_cast<std::size_t>(devRate) / 4,
                                        static_cast<std::size_t>(have.samples) * 4);
        ring.assign(ringCap * devChannels, 0);
        return true;
    }

    // --------------------------------- pictures -------------------------------------
    std::shared_ptr<const VideoFrame> convert(const QueuedFrame& q) {
        const AVFrame* f = q.frame.get();
        const int w = f->width;
        const int h = f->height;
        if (w <= 0 || h <= 0)
            return nullptr;
        sws.reset(sws_getCachedContext(sws.release(), w, h, static_cast<AVPixelFormat>(f->format),
                                       w, h, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr,
                                       nullptr));
        if (!sws)
            return nullptr;
        const AVPixelFormat pf = static_cast<AVPixelFormat>(f->format);
        const bool fullRange = f->color_range == AVCOL_RANGE_JPEG || pf == AV_PIX_FMT_YUVJ420P ||
                               pf == AV_PIX_FMT_YUVJ422P || pf == AV_PIX_FMT_YUVJ444P;
        int space = SWS_CS_DEFAULT;
        switch (f->colorspace) {
        case AVCOL_SPC_BT709:
            space = SWS_CS_ITU709;
            break;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            space = SWS_CS_BT2020;
            break;
        case AVCOL_SPC_FCC:
            space = SWS_CS_FCC;
            break;
        case AVCOL_SPC_SMPTE240M:
            space = SWS_CS_SMPTE240M;
            break;
        case AVCOL_SPC_UNSPECIFIED:
            space = h >= 720 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
            break;
        default:
            space = SWS_CS_DEFAULT;
        }
        const int key[4] = {w, h, space, fullRange ? 1 : 0};
        if (std::memcmp(key, swsKey, sizeof key) != 0) {
            sws_setColorspaceDetails(sws.get(), sws_getCoefficients(space), fullRange ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            std::memcpy(swsKey, key, sizeof key);
        }

        const int rowBytes = w * 3;
        const int stride = (rowBytes + 3) & ~3;
        const std::size_t size = static_cast<std::size_t>(stride) * h;
        // Converters write whole SIMD blocks; room after the last row keeps them inside.
        constexpr std::size_t kSlack = 64;
        auto out = std::make_shared<OwnedVideoFrame>();
        out->buffer = pool->get(size + kSlack);
        if (!out->buffer)
            return nullptr;
        if (rowBytes % 32 == 0) {
            uint8_t* dst[1] = {out->buffer.get()};
            const int dstStride[1] = {stride};
            sws_scale(sws.get(), f->data, f->linesize, 0, h, dst, dstStride);
        } else {
            // Odd rows: convert into aligned, padded rows, then copy the pixels over.
            const int padded = FFALIGN(rowBytes, 64) + 64;
            const std::size_t need = static_cast<std::size_t>(padded) * (h + 1);
            if (scratchSize < need) {
                scratch.reset(static_cast<uint8_t*>(av_malloc(need)));
                scratchSize = scratch ? need : 0;
                if (!scratch)
                    return nullptr;
            }
            uint8_t* dst[1] = {scratch.get()};
            const int dstStride[1] = {padded};
            sws_scale(sws.get(), f->data, f->linesize, 0, h, dst, dstStride);
            for (int y = 0; y < h; ++y) {
                uint8_t* row = out->buffer.get() + static_cast<std::size_t>(y) * stride;
                std::memcpy(row, scratch.get() + static_cast<std::size_t>(y) * padded, rowBytes);
                std::memset(row + rowBytes, 0, static_cast<std::size_t>(stride - rowBytes));
            }
        }
        out->width = w;
        out->height = h;
        out->stride = stride;
        out->pts = q.pts;
        out->data = out->buffer.get();
        return out;
    }

    double durationNow() {
        if (knownDuration >= 0.0)
            return knownDuration;
        if (ended)
            return endPosition;
        return clock.read() + 1.0;
    }

    std::shared_ptr<const VideoFrame> poll(FrameStatus* status) {
        const double now = clock.read();
        QueuedFrame due;
        bool haveDue = false;
        bool eos = false;
        {
            std::lock_guard<std::mutex> lk(m);
            while (!frames.empty() && frames.front().pts <= now) {
                if (haveDue)
                    ++stats.framesDropped;
                due = std::move(frames.front());
                frames.pop_front();
                haveDue = true;
                videoEnd = std::max(videoEnd, due.pts + due.duration);
            }
            if (haveDue)
                frameSpaceCv.notify_one();
            if (started && !haveDue) {
                const bool videoFinished = !videoDec || (videoDone && frames.empty());
                bool soundFinished = true;
                if (audioOut) {
                    std::lock_guard<std::mutex> rl(ringMutex);
                    soundFinished = audioFinished && now >= audioEnd - 1e-6;
                } else if (silentAudio) {
                    soundFinished = demuxDone && now >= silentAudioEnd;
                }
                eos = videoFinished && soundFinished && now >= videoEnd - 1e-6;
            }
        }
        if (eos) {
            if (!ended) {
                ended = true;
                endPosition = now;
            }
            current.reset();
            *status = FrameStatus::EndOfStream;
            return nullptr;
        }
        if (haveDue) {
            auto picture = convert(due);
            if (picture) {
                current = std::move(picture);
                ++stats.framesShown;
            }
        }
        *status = current ? FrameStatus::Frame : FrameStatus::NoFrame;
        return current;
    }

    void setPaused(bool p) {
        if (paused == p)
            return;
        {
            std::lock_guard<std::mutex> lk(m);
            paused = p;
            if (p)
                clock.pause();
            else
                clock.resume();
            demuxCv.notify_all();
            frameSpaceCv.notify_all();
        }
        { std::lock_guard<std::mutex> lk(ringMutex); }
        ringCv.notify_all();
    }

    // --------------------------------- open -----------------------------------------
    // Threads cost CPU and memory of their own (a frame in flight each): one thread decodes
    // up to 1080p at 30 pictures a second with room to spare; larger or faster video gets
    // one per core (not more: a third frame thread on two cores only adds memory).
    static int decoderThreads(const AVStream* st) {
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            return 1;
        const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 30.0;
        const double pixelRate =
            static_cast<double>(st->codecpar->width) * st->codecpar->height * std::min(fps, 240.0);
        if (pixelRate <= 1920.0 * 1088.0 * 31.0)
            return 1;
        return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 16);
    }

    bool openCodec(int index, CodecPtr& out) {
        AVStream* st = fmt->streams[index];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec)
            return false;
        CodecPtr ctx(avcodec_alloc_context3(codec));
        if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0)
            return false;
        ctx->pkt_timebase = st->time_base;
        ctx->thread_count = decoderThreads(st);
        if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
            return false;
        out = std::move(ctx);
        return true;
    }

    bool open(const std::string& path, int startSeconds, std::string* error) {
        auto fail = [&](const std::string& why) {
            if (error)
                *error = why;
            return false;
        };
        // Damaged media is expected and handled; FFmpeg's own complaints are not for users.
        static std::once_flag quietLog;
        std::call_once(quietLog, [] { av_log_set_level(AV_LOG_FATAL); });
        if (path.empty())
            return fail("没有指定要播放的文件");
        namespace fs = std::filesystem;
        std::error_code ec;
#if defined(__cpp_char8_t)
        const fs::path fsPath(std::u8string(path.begin(), path.end()));
#else
        const fs::path fsPath = fs::u8path(path);
#endif
        const fs::file_status st = fs::status(fsPath, ec);
        if (ec || !fs::exists(st))
            return fail("找不到文件：" + path);
        if (!fs::is_regular_file(st))
            return fail("不是可以播放的文件（不是普通文件）：" + path);

        AVFormatContext* raw = avformat_alloc_context();
        if (!raw)
            return fail("内存不足，无法打开：" + path);
        raw->interrupt_callback.callback = &Impl::interruptCb;
        raw->interrupt_callback.opaque = this;
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "protocol_whitelist", "file", 0);
        // The file protocol alone: a name is never parsed as a URL or a protocol chain.
        const std::string url = "file:" + path;
        int ret = avformat_open_input(&raw, url.c_str(), nullptr, &opts);
        av_dict_free(&opts);
        if (ret < 0) {
            if (ret == AVERROR(EACCES) || ret == AVERROR(EPERM))
                return fail("无法读取文件（没有权限）：" + path);
            if (ret == AVERROR(ENOENT))
                return fail("找不到文件：" + path);
            return fail("不是可以播放的媒体文件：" + path);
        }
        fmt.reset(raw);
        if (avformat_find_stream_info(fmt.get(), nullptr) < 0)
            return fail("不是可以播放的媒体文件：" + path);

        const int v = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const int a =
            av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, v >= 0 ? v : -1, nullptr, 0);
        if (v < 0 && a < 0)
            return fail("文件中没有音频或视频：" + path);
        if (v >= 0 && openCodec(v, videoDec)) {
            videoIndex = v;
            coverArt = (fmt->streams[v]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
            AVStream* vs = fmt->streams[v];
            AVRational rate = vs->avg_frame_rate.num > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
            if (rate.num > 0 && rate.den > 0)
                frameDuration = std::clamp(av_q2d(av_inv_q(rate)), 0.001, 1.0);
            const int64_t bytes = static_cast<int64_t>(std::max(vs->codecpar->width, 16)) *
                                  std::max(vs->codecpar->height, 16) * 3 / 2;
            frameQueueCap = static_cast<std::size_t>(
                std::clamp<int64_t>(static_cast<int64_t>(kFrameQueueBytes) / bytes, 2, 6));
        }
        if (a >= 0 && openCodec(a, audioDec))
            audioIndex = a;
        if (!videoDec && !audioDec)
            return fail("文件中的音频和视频都无法解码：" + path);

        startOffset = fmt->start_time != AV_NOPTS_VALUE
                          ? static_cast<double>(fmt->start_time) / AV_TIME_BASE
                          : 0.0;
        target = std::max(0, startSeconds);
        if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
            knownDuration = static_cast<double>(fmt->duration) / AV_TIME_BASE;

        clock.reset(target);
        if (knownDuration >= 0.0 && target >= knownDuration) {
            // Nothing left to play: end at once.
            std::lock_guard<std::mutex> lk(m);
            videoDone = demuxDone = videoReady = audioReady = true;
            maybeStartLocked();
            return true;
        }
        if (audioDec) {
            audioOut = openDevice(fmt->streams[audioIndex]->codecpar);
            silentAudio = !audioOut;
        }
        videoReady = !videoDec;
        audioReady = !audioOut;

        demuxThread = std::thread([this] { demuxLoop(); });
        if (videoDec)
            videoThread = std::thread([this] { videoLoop(); });
        if (audioOut)
            audioThread = std::thread([this] { audioLoop(); });
        std::lock_guard<std::mutex> lk(m);
        maybeStartLocked(); // sound without a device and no pictures: nothing to wait for
        return true;
    }
};

// ------------------------------------------------------------------------------------
MediaEngine::MediaEngine() = default;

MediaEngine::~MediaEngine() {
    close();
}

bool MediaEngine::open(const std::string& pathUtf8, int startSeconds, std::string* error) {
    close();
    auto impl = std::make_unique<Impl>();
    impl->volume = static_cast<float>(volume_);
    if (!impl->open(pathUtf8, startSeconds, error))
        return false; // impl's destructor releases what was opened
    d = std::move(impl);
    return true;
}

std::shared_ptr<const VideoFrame> MediaEngine::pollFrame(FrameStatus* status) {
    FrameStatus ignored;
    FrameStatus* out = status ? status : &ignored;
    if (!d) {
        *out = FrameStatus::EndOfStream;
        return nullptr;
    }
    return d->poll(out);
}

double MediaEngine::duration() const {
    return d ? d->durationNow() : 0.0;
}

void MediaEngine::togglePause() {
    if (d)
        d->setPaused(!d->paused);
}

bool MediaEngine::isPaused() const {
    return d && d->paused;
}

double MediaEngine::volume() const {
    return volume_;
}

void MediaEngine::setVolume(double v) {
    if (std::isnan(v))
        v = 0.0;
    volume_ = std::clamp(v, 0.0, 1.0);
    if (d)
        d->volume = static_cast<float>(volume_);
}

void MediaEngine::close() {
    d.reset();
}

double MediaEngine::position() const {
    return d ? d->clock.read() : 0.0;
}

MediaEngine::Stats MediaEngine::stats() const {
    return d ? d->stats : Stats{};
}

} // namespace orlune
