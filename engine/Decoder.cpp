// SPDX-License-Identifier: GPL-3.0-or-later
#include "Decoder.h"

namespace orlune::detail {

bool Decoder::open(const AVStream* st, int threads, bool sliceOnly) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return false;
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0)
        return false;
    ctx->pkt_timebase = st->time_base;
    ctx->thread_count = threads;
    if (sliceOnly)
        ctx->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return false;
    ctx_ = std::move(ctx);
    return true;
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
        const bool go = sink(frame_, serial);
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

bool Decoder::run(PacketQueue& queue, const SkipPolicy& skip, const Sink& sink) {
    int serial = 0;
    for (;;) {
        PacketPtr pkt = queue.pop(&serial);
        if (!pkt) {
            const PacketQueue::Levels l = queue.levels();
            if (l.aborted || !l.ended)
                return false;
            return send(nullptr, serial, sink);
        }
        if (skip)
            ctx_->skip_frame = skip(*pkt);
        if (!send(pkt.get(), serial, sink))
            return false;
    }
}

bool Decoder::decodeOnly(const AVPacket& pkt, const Sink& sink) {
    if (avcodec_send_packet(ctx_.get(), &pkt) < 0)
        return true;
    return send(nullptr, 0, sink);
}

} // namespace orlune::detail
