// SPDX-License-Identifier: GPL-3.0-or-later
#include "SubtitleDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orlune::detail {

namespace {

// The AVSubtitle itself sits on decode's stack; avsubtitle_free releases only the pictures and
// texts the decoder allocated inside it, so it fits as the deleter for a pointer to a local.
struct SubtitleFreer {
    void operator()(AVSubtitle* s) const { avsubtitle_free(s); }
};

// A text event's length when neither the decoder nor the packet tells it.
constexpr std::int64_t kUnknownTextMs = 5000;

} // namespace

bool SubtitleDecoder::open(const AVCodecParameters* par, AVRational timeBase, double startOffset,
                           std::string* error) {
    // The old decoder goes first and ctx_ is set again only at the end, so after a failed open
    // isOpen() is false and decode adds nothing.
    ctx_.reset();
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        if (error)
            *error = "不支持这种字幕格式";
        return false;
    }
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) {
        if (error)
            *error = "无法读取字幕";
        return false;
    }
    // Needed before decoding: FFmpeg derives the subtitle's own pts from it, and decode rescales
    // packet times and durations with it.
    ctx->pkt_timebase = timeBase;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        if (error)
            *error = "无法读取字幕";
        return false;
    }
    const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
    // Chooses decode's path: pictures when set, ASS text otherwise, also for a codec without a
    // descriptor.
    bitmap_ = desc && (desc->props & AV_CODEC_PROP_BITMAP_SUB);
    authored_ = par->codec_id == AV_CODEC_ID_ASS || par->codec_id == AV_CODEC_ID_SSA;
    offsetMs_ = static_cast<std::int64_t>(std::llround(startOffset * 1000.0));
    ctx_ = std::move(ctx);
    return true;
}

std::string SubtitleDecoder::header() const {
    // The length comes from subtitle_header_size, so the text need not end in a zero byte.
    if (!ctx_ || bitmap_ || !ctx_->subtitle_header || ctx_->subtitle_header_size <= 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(ctx_->subtitle_header),
                       static_cast<std::size_t>(ctx_->subtitle_header_size));
}

int SubtitleDecoder::canvasWidth() const {
    return ctx_ ? ctx_->width : 0;
}

int SubtitleDecoder::canvasHeight() const {
    return ctx_ ? ctx_->height : 0;
}

void SubtitleDecoder::decode(const AVPacket* pkt, std::vector<SubtitleEvent>* out) {
    if (!ctx_ || !pkt)
        return;
    AVSubtitle raw{};
    int got = 0;
    // got stays 0 when the packet completed no subtitle, as for formats that spread one over
    // several packets. The freer below takes over only once there is something to free.
    if (avcodec_decode_subtitle2(ctx_.get(), &raw, &got, const_cast<AVPacket*>(pkt)) < 0 || !got)
        return;
    std::unique_ptr<AVSubtitle, SubtitleFreer> sub(&raw);

    // The packet's time in milliseconds; the decoder's own when it gives one.
    const AVRational ms{1, 1000};
    std::int64_t base;
    // The decoder's pts counts microseconds: 2500000 gives 2500 ms. Without it the packet's pts
    // serves, then its dts; with none of them the event has no place in time and is dropped.
    if (raw.pts != AV_NOPTS_VALUE) {
        base = av_rescale_q(raw.pts, AV_TIME_BASE_Q, ms);
    } else {
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (ts == AV_NOPTS_VALUE)
            return;
        base = av_rescale_q(ts, ctx_->pkt_timebase, ms);
    }
    // With a media start of 1.4 s, an event at 3400 ms comes out at 2000 ms.
    base -= offsetMs_;
    const std::int64_t start = base + raw.start_display_time;
    std::int64_t duration = -1;
    // Display times are milliseconds after base: 200 to 3200 lasts 3000. UINT32_MAX stands for an
    // end not known. The packet's duration counts from base, so the delay before showing is taken
    // off it. A result of zero or less becomes kUnknownTextMs for text.
    if (raw.end_display_time > raw.start_display_time && raw.end_display_time != UINT32_MAX)
        duration = static_cast<std::int64_t>(raw.end_display_time) - raw.start_display_time;
    else if (pkt->duration > 0)
        duration = av_rescale_q(pkt->duration, ctx_->pkt_timebase, ms) - raw.start_display_time;

    if (!bitmap_) {
        for (unsigned i = 0; i < raw.num_rects; ++i) {
            const AVSubtitleRect* r = raw.rects[i];
            if (r->type != SUBTITLE_ASS || !r->ass)
                continue;
            // "0,0,Default,,0,0,0,,Hi" keeps "0,Default,,0,0,0,,Hi". Each text rect becomes an
            // event of its own with the shared start and duration.
            const char* fields = std::strchr(r->ass, ','); // after ReadOrder
            if (!fields)
                continue;
            SubtitleEvent e;
            e.startMs = start;
            e.durationMs = duration > 0 ? duration : kUnknownTextMs;
            e.text = fields + 1;
            while (!e.text.empty() && (e.text.back() == '\n' || e.text.back() == '\r'))
                e.text.pop_back();
            out->push_back(std::move(e));
        }
        return;
    }

    // One event holds all the pictures, and it is pushed even when none is usable, since an event
    // without pictures clears the screen.
    SubtitleEvent e;
    e.startMs = start;
    e.durationMs = duration;
    e.canvasWidth = ctx_->width;
    e.canvasHeight = ctx_->height;
    // Pictures beyond the bounds are scaled down once, here, with their canvas: one factor for
    // the event, so its pictures keep their places.
    std::int64_t cw = e.canvasWidth > 0 ? e.canvasWidth : videoWidth_;
    std::int64_t ch = e.canvasHeight > 0 ? e.canvasHeight : videoHeight_;
    // A picture reaching past the canvas widens the size measured: x 700 with w 100 on a 720
    // canvas counts as 800. The sums are 64-bit so that x + w cannot overflow.
    for (unsigned i = 0; i < raw.num_rects; ++i) {
        const AVSubtitleRect* r = raw.rects[i];
        if (r->type == SUBTITLE_BITMAP && r->w > 0 && r->h > 0) {
            cw = std::max<std::int64_t>(cw, std::int64_t(r->x) + r->w);
            ch = std::max<std::int64_t>(ch, std::int64_t(r->y) + r->h);
        }
    }
    double f = 1.0;
    if (cw > 0 && ch > 0) {
        // For a canvas of 8192 x 4320 and a video of 1920 x 1080 the smallest ratio is 3840 /
        // 8192, so f is 0.46875 and the canvas becomes 3840 x 2025. Starting from 1.0 means
        // nothing is ever enlarged.
        f = std::min(
            {f, double(kMaxPictureSide) / double(cw), double(kMaxPictureSide) / double(ch)});
        if (videoWidth_ > 0 && videoHeight_ > 0)
            f = std::min({f, 2.0 * videoWidth_ / double(cw), 2.0 * videoHeight_ / double(ch)});
    }
    if (f < 1.0) {
        e.canvasWidth = std::max(1, static_cast<int>(std::lround(double(cw) * f)));
        e.canvasHeight = std::max(1, static_cast<int>(std::lround(double(ch) * f)));
    }
    for (unsigned i = 0; i < raw.num_rects; ++i) {
        const AVSubtitleRect* r = raw.rects[i];
        if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0] || !r->data[1])
            continue;
        SubtitleRect rect;
        rect.x = r->x;
        rect.y = r->y;
        rect.w = r->w;
        rect.h = r->h;
        if (f < 1.0) {
            rect.x = static_cast<int>(std::lround(r->x * f));
            rect.y = static_cast<int>(std::lround(r->y * f));
            // The far edge is rounded and the near one subtracted, so pictures that touch still
            // touch: at f 0.5, x 3 and w 4 give 2 to 4, and a neighbour at 7 starts at 4. A thin
            // picture keeps at least one pixel.
            rect.w = std::max(1, static_cast<int>(std::lround((double(r->x) + r->w) * f)) - rect.x);
            rect.h = std::max(1, static_cast<int>(std::lround((double(r->y) + r->h) * f)) - rect.y);
        }
        rect.rgba.resize(static_cast<std::size_t>(rect.w) * rect.h * 4);
        // The palette holds 32-bit ARGB words in the machine's byte order.
        std::uint32_t palette[256] = {};
        // At most 256 entries are copied; those not given stay zero, fully transparent. A pixel is
        // one byte, so no index leaves the table.
        std::memcpy(palette, r->data[1],
                    sizeof(std::uint32_t) * std::min(256, std::max(0, r->nb_colors)));
        // Each pixel from the nearest of the source (the same one when not scaled).
        std::vector<int> columns(static_cast<std::size_t>(rect.w));
        // Samples at pixel centres: 8 columns shrunk to 4 read columns 1, 3, 5 and 7. The index
        // stays below r->w, and is worked out once for all rows.
        for (int x = 0; x < rect.w; ++x)
            columns[x] =
                static_cast<int>((2 * std::int64_t(x) + 1) * r->w / (2 * std::int64_t(rect.w)));
        std::uint8_t* dst = rect.rgba.data();
        for (int y = 0; y < rect.h; ++y) {
            const auto sy =
                static_cast<int>((2 * std::int64_t(y) + 1) * r->h / (2 * std::int64_t(rect.h)));
            // Rows are linesize[0] bytes apart, which may be more than the picture's width.
            const std::uint8_t* src = r->data[0] + static_cast<std::ptrdiff_t>(sy) * r->linesize[0];
            for (int x = 0; x < rect.w; ++x) {
                // The shifts give R, G, B, A on any byte order: 0x80FF0000 is written as FF 00 00
                // 80.
                const std::uint32_t c = palette[src[columns[x]]];
                *dst++ = static_cast<std::uint8_t>(c >> 16);
                *dst++ = static_cast<std::uint8_t>(c >> 8);
                *dst++ = static_cast<std::uint8_t>(c);
                *dst++ = static_cast<std::uint8_t>(c >> 24);
            }
        }
        e.rects.push_back(std::move(rect));
    }
    out->push_back(std::move(e));
}

void SubtitleDecoder::flush() {
    // Only the codec's state goes; the time offset and video size stay, so decoding goes on
    // without another open.
    if (ctx_)
        avcodec_flush_buffers(ctx_.get());
}

} // namespace orlune::detail
