// SPDX-License-Identifier: GPL-3.0-or-later
#include "Decoder.h"

#include <algorithm>

extern "C" {
#include <libavutil/cpu.h>
}

namespace orlune::detail {

namespace {
// Both decoders run at most this many packets: the first decoder's delay is its threads plus
// the stream's reordering, well under this.
constexpr int kMaxOverlap = 16;

int64_t timeOf(const AVFrame* f) {
    return f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
}

// MPEG-4 Part 2: the coding type (0 I, 1 P, 2 B, 3 S) of each VOP in a packet, in order, to
// f until f returns false. A packed chunk holds two VOPs.
constexpr int kVopB = 2;
template <typename F> void forEachVop(const uint8_t* d, int size, F f) {
    for (int i = 0; d && i + 4 < size; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB6) {
            if (!f(d[i + 4] >> 6))
                return;
            i += 3;
        }
}

// Calls f with the header byte of each NAL unit in an H.264 packet, until f returns false:
// length-prefixed units (lengthSize 1-4, as MP4 and Matroska store them) or units after start
// codes (0). False when f stopped it or the packet does not split cleanly.
template <typename F> bool forEachNal(const uint8_t* d, int size, int lengthSize, F f) {
    if (!d || size <= 0)
        return false;
    if (lengthSize == 0) {
        bool any = false;
        for (int i = 0; i + 3 < size; ++i) {
            if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
                if (!f(d[i + 3]))
                    return false;
                any = true;
                i += 2;
            }
        }
        return any;
    }
    int pos = 0;
    while (pos < size) {
        if (size - pos < lengthSize)
            return false;
        uint32_t len = 0;
        for (int i = 0; i < lengthSize; ++i)
            len = (len << 8) | d[pos + i];
        pos += lengthSize;
        if (len == 0 || len > static_cast<uint32_t>(size - pos) || !f(d[pos]))
            return false;
        pos += static_cast<int>(len);
    }
    return true;
}
} // namespace

int Decoder::cores() {
    return std::max(av_cpu_count(), 1);
}

int Decoder::frameThreads() {
    return std::min(cores() + 1, 16);
}

CodecPtr Decoder::makeContext(const AVStream* st, int threads, bool sliceOnly) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return nullptr;
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0)
        return nullptr;
    ctx->pkt_timebase = st->time_base;
    ctx->thread_count = threads;
    if (sliceOnly)
        ctx->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return nullptr;
    return ctx;
}

BsfPtr Decoder::makeUnpacker(const AVStream* st) {
    if (st->codecpar->codec_id != AV_CODEC_ID_MPEG4)
        return nullptr;
    const AVBitStreamFilter* filter = av_bsf_get_by_name("mpeg4_unpack_bframes");
    AVBSFContext* raw = nullptr;
    if (!filter || av_bsf_alloc(filter, &raw) < 0)
        return nullptr;
    BsfPtr bsf(raw);
    if (avcodec_parameters_copy(bsf->par_in, st->codecpar) < 0)
        return nullptr;
    bsf->time_base_in = st->time_base;
    if (av_bsf_init(bsf.get()) < 0)
        return nullptr; // decoded as it is: packed pictures still play, with the decoder's help
    return bsf;
}

bool Decoder::open(const AVStream* st, int threads, bool sliceOnly, int startThreads) {
    stream_ = st;
    unpacker_ = makeUnpacker(st);
    const AVCodecParameters* par = st->codecpar;
    nalLengthSize_ = -1;
    if (par->codec_id == AV_CODEC_ID_H264)
        nalLengthSize_ =
            par->extradata_size >= 7 && par->extradata[0] == 1 ? (par->extradata[4] & 3) + 1 : 0;
    const bool fastStart = startThreads > threads && !sliceOnly;
    ctx_ = makeContext(st, fastStart ? startThreads : threads, sliceOnly);
    // A library decoder with threads of its own (dav1d) reports no thread type: its start-up
    // threads are handed over as frame threads are.
    if (fastStart && ctx_ &&
        (ctx_->active_thread_type == FF_THREAD_FRAME ||
         (ctx_->codec->capabilities & AV_CODEC_CAP_OTHER_THREADS)))
        steadyThreads_ = threads;
    return ctx_ != nullptr;
}

bool Decoder::give(FramePtr& frame, int serial, const Sink& sink) {
    const int64_t t = timeOf(frame.get());
    if (filter_) {
        if (t != AV_NOPTS_VALUE && lastPts_ != AV_NOPTS_VALUE && t <= lastPts_)
            return true; // given out already, by the decoder before the hand-over
        filter_ = false;
    }
    if (next_ && t != AV_NOPTS_VALUE && t >= handOverPts_)
        reached_ = true;
    given_ = true;
    if (t != AV_NOPTS_VALUE)
        lastPts_ = t;
    return sink(frame, serial);
}

bool Decoder::receive(int serial, const Sink& sink) {
    for (;;) {
        if (!frame_)
            frame_.reset(av_frame_alloc());
        if (!frame_)
            return false;
        const int ret = avcodec_receive_frame(ctx_.get(), frame_.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0)
            return true; // a broken frame: skip it
        const bool go = give(frame_, serial, sink);
        if (frame_)
            av_frame_unref(frame_.get());
        if (!go)
            return false;
    }
}

bool Decoder::send(const AVPacket* pkt, int serial, const Sink& sink) {
    const int ret = avcodec_send_packet(ctx_.get(), pkt);
    if (ret == AVERROR(EAGAIN)) {
        // Output waits to be taken first; then the packet goes in.
        if (!receive(serial, sink))
            return false;
        avcodec_send_packet(ctx_.get(), pkt);
    }
    // Any other failure is a damaged packet, skipped; what was decoded still comes out.
    return receive(serial, sink);
}

void Decoder::feedNext(const AVPacket* pkt) {
    auto drain = [&] {
        for (;;) {
            FramePtr f(av_frame_alloc());
            if (!f || avcodec_receive_frame(next_.get(), f.get()) < 0)
                return;
            held_.push_back(std::move(f));
        }
    };
    if (avcodec_send_packet(next_.get(), pkt) == AVERROR(EAGAIN)) {
        drain();
        avcodec_send_packet(next_.get(), pkt);
    }
    drain();
}

bool Decoder::handOver(int serial, const Sink& sink) {
    ctx_ = std::move(next_); // the first decoder's pictures still in flight are all held too
    filter_ = true;
    std::vector<FramePtr> held = std::move(held_);
    held_.clear();
    for (FramePtr& f : held)
        if (!give(f, serial, sink))
            return false;
    return true;
}

bool Decoder::disposable(const AVPacket& pkt) const {
    if (nalLengthSize_ < 0 || (pkt.flags & AV_PKT_FLAG_KEY))
        return false;
    // Only slices of non-IDR pictures and units that change nothing (SEI, delimiters, filler),
    // all with nal_ref_idc 0; anything else, or a header with its forbidden bit set, goes in.
    // A reference picture stops the reading at its first slice.
    bool slice = false;
    const bool only = forEachNal(pkt.data, pkt.size, nalLengthSize_, [&](uint8_t h) {
        const int type = h & 0x1f;
        slice |= type == 1;
        return (h & 0xe0) == 0 && (type == 1 || type == 6 || type == 9 || type == 12);
    });
    return only && slice;
}

int64_t Decoder::shownFor(const PacketQueue& queue, const AVPacket& pkt) {
    // Pictures come in decoding order: the one shown next may have come just before (the
    // reference picture a B picture precedes) or still wait in the queue.
    constexpr std::size_t kRecent = 16;
    if (pkt.pts == AV_NOPTS_VALUE)
        return std::max<int64_t>(pkt.duration, 0);
    int64_t next = queue.nextPtsAfter(pkt.pts);
    for (const int64_t t : recentPts_)
        if (t > pkt.pts && (next == AV_NOPTS_VALUE || t < next))
            next = t;
    recentPts_.push_back(pkt.pts);
    if (recentPts_.size() > kRecent)
        recentPts_.pop_front();
    return next != AV_NOPTS_VALUE ? next - pkt.pts : std::max<int64_t>(pkt.duration, 0);
}

bool Decoder::drain(int serial, const Sink& sink) {
    if (next_) {
        if (!send(nullptr, serial, sink))
            return false;
        feedNext(nullptr);
        return handOver(serial, sink);
    }
    return send(nullptr, serial, sink);
}

bool Decoder::decodePacket(PacketQueue& queue, const SkipPolicy& skip, const Sink& sink,
                           AVPacket* pkt, int serial) {
    const AVDiscard discard = skip ? skip(*pkt, shownFor(queue, *pkt)) : AVDISCARD_DEFAULT;
    if (discard >= AVDISCARD_NONREF && disposable(*pkt))
        return true;
    if (steadyThreads_ > 0 && given_ && (pkt->flags & AV_PKT_FLAG_KEY) &&
        pkt->pts != AV_NOPTS_VALUE) {
        next_ = makeContext(stream_, steadyThreads_, false);
        steadyThreads_ = 0;
        handOverPts_ = pkt->pts;
        overlap_ = 0;
        reached_ = false;
    }
    ctx_->skip_frame = discard;
    if (next_) {
        next_->skip_frame = discard;
        feedNext(pkt);
        ++overlap_;
    }
    if (!send(pkt, serial, sink))
        return false;
    if (next_ && (reached_ || overlap_ >= kMaxOverlap) && !handOver(serial, sink))
        return false;
    return true;
}

bool Decoder::run(PacketQueue& queue, const SkipPolicy& skip, const Sink& sink) {
    int serial = 0;
    PacketPtr out(unpacker_ ? av_packet_alloc() : nullptr);
    if (unpacker_ && !out)
        return false;
    for (;;) {
        PacketPtr pkt = queue.pop(&serial);
        if (!pkt) {
            const PacketQueue::Levels l = queue.levels();
            if (l.aborted || !l.ended)
                return false;
        }
        if (!unpacker_) {
            if (!pkt)
                return drain(serial, sink);
            if (!decodePacket(queue, skip, sink, pkt.get(), serial))
                return false;
            continue;
        }
        if (pkt && !reordered_)
            forEachVop(pkt->data, pkt->size, [&](int type) {
                reordered_ = type == kVopB;
                return !reordered_;
            });
        // A packet that the filter refuses is damaged: it is skipped like one the decoder
        // refuses. At the end, the filter gives out what it holds first.
        av_bsf_send_packet(unpacker_.get(), pkt.get());
        for (;;) {
            const int ret = av_bsf_receive_packet(unpacker_.get(), out.get());
            if (ret == AVERROR(EAGAIN))
                break;
            if (ret == AVERROR_EOF)
                return drain(serial, sink);
            if (ret < 0) { // a damaged packet: the filter starts afresh with the next
                av_bsf_flush(unpacker_.get());
                if (!pkt)
                    return drain(serial, sink);
                break;
            }
            // AVI keeps decoding times only. Where libavformat sees no B pictures (packed in
            // with the picture after them) it takes them for presentation times too, which
            // puts an I or P picture before the B pictures it is shown after: such a picture
            // is timed by the decoder from the decoding times instead, as it is where
            // libavformat sees the B pictures.
            if (reordered_ && out->pts != AV_NOPTS_VALUE && out->pts == out->dts) {
                bool b = false;
                forEachVop(out->data, out->size, [&](int type) {
                    b = type == kVopB;
                    return false; // the first VOP: after the filter, the only one
                });
                if (!b)
                    out->pts = AV_NOPTS_VALUE;
            }
            const bool go = decodePacket(queue, skip, sink, out.get(), serial);
            av_packet_unref(out.get());
            if (!go)
                return false;
        }
    }
}

bool Decoder::decodeOnly(const AVPacket& pkt, const Sink& sink) {
    if (avcodec_send_packet(ctx_.get(), &pkt) < 0)
        return true;
    return send(nullptr, 0, sink);
}

} // namespace orlune::detail
