// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureConverter.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace orlune::detail {

// Recycles picture buffers of one size: allocating tens of MiB per picture costs more in page
// faults than the conversion itself.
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
    // Pictures converted ahead wait in the frame queue (up to 6) besides the shown one. Huge
    // pictures are not kept: a spare one would cost as much as the whole queue.
    static constexpr std::size_t kKept = 8;
    static constexpr std::size_t kKeptBytes = 64u << 20;

    void put(AvBuffer buf, std::size_t size) {
        std::lock_guard<std::mutex> lk(m_);
        if (size == size_ && free_.size() < kKept && (free_.size() + 1) * size <= kKeptBytes)
            free_.push_back(std::move(buf));
    }

    std::mutex m_;
    std::size_t size_ = 0;
    std::vector<AvBuffer> free_;
};

namespace {

// The VideoFrame handed out, holding its pixels.
struct OwnedVideoFrame : VideoFrame {
    std::shared_ptr<std::uint8_t> buffer;
};
// Marks a frame as an OwnedVideoFrame (std::get_deleter finds it).
struct OwnedDeleter {
    void operator()(OwnedVideoFrame* p) const { delete p; }
};
std::shared_ptr<OwnedVideoFrame> makeOwned() {
    return std::shared_ptr<OwnedVideoFrame>(new OwnedVideoFrame, OwnedDeleter{});
}

// A decoded picture that is already in the VideoFrame's form, handed out as it is.
struct SharedVideoFrame : VideoFrame {
    FramePtr frame;
};

int colourSpace(const AVFrame* f) {
    switch (f->colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_UNSPECIFIED:
        // Untagged: HD is BT.709 (wide film of 1280x544 as well), anything smaller BT.601.
        return f->width >= 1280 || f->height > 576 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    default:
        return SWS_CS_DEFAULT;
    }
}

} // namespace

namespace {
// Scaling down, each pixel averages the source pixels it covers: fewer taps than bilinear at
// a label's usual factors (4 against 6 at 1920 to 800), and nearer a Lanczos scaling of the
// same picture. Scaling up, it is bilinear.
constexpr int kScaler = SWS_AREA;

// One pool for every converter of every engine: a jump's new engine reuses the old one's
// buffers instead of allocating its own on its own threads, which the allocator would keep.
std::shared_ptr<PicturePool> sharedPool() {
    static const std::shared_ptr<PicturePool> pool = std::make_shared<PicturePool>();
    return pool;
}
} // namespace

PictureConverter::PictureConverter() : pool_(sharedPool()) {}

bool PictureConverter::reserve(AvBuffer& buf, std::size_t& have, std::size_t need) {
    if (have >= need)
        return true;
    buf.reset(static_cast<uint8_t*>(av_malloc(need)));
    have = buf ? need : 0;
    return buf != nullptr;
}

AVPixelFormat PictureConverter::scaledAs(AVPixelFormat pf, int height) {
    // Each as it is, at its own depth or more, where swscale writes the scaled planes with SIMD
    // code: 12 bits as 16, the semi-planar forms as planes.
    switch (pf) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        return height % 2 == 0 ? pf : AV_PIX_FMT_NONE; // the SIMD RGB pass takes pairs of rows
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
        return height % 2 == 0 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NONE;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV420P10:
    case AV_PIX_FMT_YUV422P10:
    case AV_PIX_FMT_YUV444P10:
        return pf;
    case AV_PIX_FMT_YUV420P12:
        return AV_PIX_FMT_YUV420P16;
    case AV_PIX_FMT_YUV422P12:
        return AV_PIX_FMT_YUV422P16;
    case AV_PIX_FMT_YUV444P12:
        return AV_PIX_FMT_YUV444P16;
    case AV_PIX_FMT_P010:
        return AV_PIX_FMT_YUV420P10;
    case AV_PIX_FMT_P016:
        return AV_PIX_FMT_YUV420P16;
    default:
        return AV_PIX_FMT_NONE;
    }
}

bool PictureConverter::prescale(const AVFrame* f, int ow, int oh) {
    const auto pf = static_cast<AVPixelFormat>(f->format);
    // The tone mapping reads HDR10's 10-bit planes row by row; other HDR pictures go to 16-bit
    // RGB in one pass.
    const bool hdr = ToneMapper::wanted(f);
    const AVPixelFormat mid = hdr ? AV_PIX_FMT_NONE : scaledAs(pf, oh);
    if (mid == AV_PIX_FMT_NONE && !(pf == AV_PIX_FMT_YUV420P10 && hdr))
        return false;
    midFormat_ = mid == AV_PIX_FMT_NONE ? pf : mid;
    const int key[5] = {f->width, f->height, static_cast<int>(pf), ow, oh};
    if (std::memcmp(key, midKey_, sizeof key) != 0) {
        // The same kind of YUV on both sides: the samples are scaled, never converted.
        pre_.reset(sws_getContext(f->width, f->height, pf, ow, oh, midFormat_, kScaler, nullptr,
                                  nullptr, nullptr));
        const int size = av_image_get_buffer_size(midFormat_, ow, oh, 64);
        mid_.reset(size > 0 && pre_ ? static_cast<uint8_t*>(av_malloc(size + 64)) : nullptr);
        if (!mid_ ||
            av_image_fill_arrays(midData_, midLines_, mid_.get(), midFormat_, ow, oh, 64) < 0) {
            pre_.reset();
            mid_.reset();
            std::memset(midKey_, -1, sizeof midKey_);
            return false;
        }
        std::memcpy(midKey_, key, sizeof key);
    }
    sws_scale(pre_.get(), f->data, f->linesize, 0, f->height, midData_, midLines_);
    return true;
}
PictureConverter::~PictureConverter() = default;

std::shared_ptr<VideoFrame> PictureConverter::writable(std::shared_ptr<const VideoFrame> f) {
    if (!f)
        return nullptr;
    if (f.use_count() == 1 && std::get_deleter<OwnedDeleter>(f))
        return std::const_pointer_cast<VideoFrame>(std::move(f));
    auto out = makeOwned();
    const std::size_t size = static_cast<std::size_t>(f->stride) * f->height;
    out->buffer = sharedPool()->get(size);
    if (!out->buffer)
        return nullptr;
    std::memcpy(out->buffer.get(), f->data, size);
    out->width = f->width;
    out->height = f->height;
    out->stride = f->stride;
    out->pts = f->pts;
    out->data = out->buffer.get();
    return out;
}

std::shared_ptr<VideoFrame> PictureConverter::black(int width, int height, double pts) {
    if (width <= 0 || height <= 0)
        return nullptr;
    auto out = makeOwned();
    const std::size_t size = pictureBytes(width, height);
    out->buffer = sharedPool()->get(size);
    if (!out->buffer)
        return nullptr;
    std::memset(out->buffer.get(), 0, size);
    out->width = width;
    out->height = height;
    out->stride = pictureStride(width);
    out->pts = pts;
    out->data = out->buffer.get();
    return out;
}

int PictureConverter::pictureStride(int width) {
    return (width * 3 + 3) & ~3;
}

std::size_t PictureConverter::pictureBytes(int width, int height) {
    return static_cast<std::size_t>(pictureStride(width)) * height;
}

void PictureConverter::keptSize(int width, int height, AVRational sar, bool swap, int areaWidth,
                                int areaHeight, int* keptWidth, int* keptHeight) {
    // The shape as whole numbers, width * sar.num by height * sar.den, in lowest terms of at
    // most 16 bits (a shape no screen tells apart), so that any area multiplies them safely.
    const bool square = sar.num <= 0 || sar.den <= 0;
    int rw = 1, rh = 1;
    av_reduce(&rw, &rh, static_cast<std::int64_t>(std::max(width, 1)) * (square ? 1 : sar.num),
              static_cast<std::int64_t>(std::max(height, 1)) * (square ? 1 : sar.den), 65535);
    std::int64_t sw = std::max(rw, 1);
    std::int64_t sh = std::max(rh, 1);
    if (swap)
        std::swap(sw, sh);
    const std::int64_t aw = std::max(areaWidth, 1);
    const std::int64_t ah = std::max(areaHeight, 1);
    // The side's length to the nearest even number, within 1 .. limit.
    const auto side = [](std::int64_t num, std::int64_t den, std::int64_t limit) {
        const std::int64_t even = (num + den) / (2 * den) * 2;
        return static_cast<int>(std::clamp<std::int64_t>(even, 1, limit));
    };
    if (aw * sh <= ah * sw) { // as wide as the area
        *keptWidth = static_cast<int>(aw);
        *keptHeight = side(aw * sh, sw, ah);
    } else { // as tall as the area
        *keptWidth = side(ah * sw, sh, aw);
        *keptHeight = static_cast<int>(ah);
    }
}

void PictureConverter::setOutputSize(int width, int height) {
    const bool own = width <= 0 || height <= 0;
    outWidth_ = own ? 0 : width;
    outHeight_ = own ? 0 : height;
}

void PictureConverter::setOrientation(Orientation o) {
    orientation_ = o;
}

std::shared_ptr<const VideoFrame> PictureConverter::convert(const AVFrame* f, double pts) {
    const int w = f->width;
    const int h = f->height;
    if (w <= 0 || h <= 0)
        return nullptr;
    const auto pf = static_cast<AVPixelFormat>(f->format);
    Orientation turn = orientation_;
    orientationOf(f, &turn); // the picture's own matrix, where it carries one, goes first
    // RGB24 at its own size with the rows as VideoFrame lays them out (PNG, raw RGB): the
    // decoder's buffer is the picture; a copy would cost a whole picture more.
    const bool ownSize = (outWidth_ <= 0 || outWidth_ == w) && (outHeight_ <= 0 || outHeight_ == h);
    if (pf == AV_PIX_FMT_RGB24 && ownSize && turn.upright() && f->linesize[0] == pictureStride(w) &&
        f->buf[0]) {
        auto out = std::make_shared<SharedVideoFrame>();
        out->frame.reset(av_frame_clone(f));
        if (!out->frame)
            return nullptr;
        out->width = w;
        out->height = h;
        out->stride = f->linesize[0];
        out->pts = pts;
        out->data = out->frame->data[0];
        return out;
    }
    // Straight to the size it is shown at: scaling down in the same pass costs less than
    // converting every full-size pixel. A turned picture is scaled as stored, to the shown
    // size with its sides exchanged, and then turned.
    const int ow = outWidth_ > 0 ? outWidth_ : (turn.swap ? h : w); // shown
    const int oh = outHeight_ > 0 ? outHeight_ : (turn.swap ? w : h);
    const int tw = turn.swap ? oh : ow; // scaled, as stored
    const int th = turn.swap ? ow : oh;
    const uint8_t* const* srcData = f->data;
    const int* srcLines = f->linesize;
    int sw = w;
    int sh = h;
    AVPixelFormat sf = pf;
    if ((tw != w || th != h) && prescale(f, tw, th)) {
        srcData = midData_;
        srcLines = midLines_;
        sw = tw;
        sh = th;
        sf = midFormat_;
    }
    // HDR pictures are tone-mapped into the 8-bit picture: read as decoded when they are
    // HDR10's 10-bit 4:2:0 (scaled as YUV first), else through 16-bit RGB from swscale.
    const bool hdr = ToneMapper::wanted(f);
    const bool hdrYuv = hdr && ToneMapper::readsYuv(f) && sw == tw && sh == th;
    if (!hdrYuv) {
        const AVPixelFormat scaled = hdr ? AV_PIX_FMT_RGB48 : AV_PIX_FMT_RGB24;
        sws_.reset(sws_getCachedContext(sws_.release(), sw, sh, sf, tw, th, scaled, kScaler,
                                        nullptr, nullptr, nullptr));
        if (!sws_)
            return nullptr;
        const bool fullRange = f->color_range == AVCOL_RANGE_JPEG || pf == AV_PIX_FMT_YUVJ420P ||
                               pf == AV_PIX_FMT_YUVJ422P || pf == AV_PIX_FMT_YUVJ444P;
        const int space = colourSpace(f);
        // A new source format or size makes sws_getCachedContext build a fresh context with
        // default colour details: the key holds all of them.
        const int key[8] = {sw, sh, static_cast<int>(sf), tw, th, space, fullRange ? 1 : 0, scaled};
        if (std::memcmp(key, key_, sizeof key) != 0) {
            sws_setColorspaceDetails(sws_.get(), sws_getCoefficients(space), fullRange ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            std::memcpy(key_, key, sizeof key);
        }
    }

    const int rowBytes = ow * 3;
    const int stride = pictureStride(ow);
    const std::size_t size = pictureBytes(ow, oh);
    // Converters write whole SIMD blocks; room after the last row keeps them inside.
    constexpr std::size_t kSlack = 64;
    auto out = makeOwned();
    out->buffer = pool_->get(size + kSlack);
    if (!out->buffer)
        return nullptr;
    // The RGB24 picture as stored, at tw x th: written straight into the frame when it needs
    // no turn and its rows suit (whole SIMD blocks, or written by the tone mapping), else into
    // aligned, padded rows turned or copied over after.
    const bool direct = turn.upright() && (hdr || rowBytes % 32 == 0);
    uint8_t* rgb = out->buffer.get();
    int rgbStride = stride;
    if (!direct) {
        rgbStride = FFALIGN(tw * 3, 64) + 64;
        if (!reserve(scratch_, scratchSize_, static_cast<std::size_t>(rgbStride) * (th + 1)))
            return nullptr;
        rgb = scratch_.get();
    }
    if (hdrYuv) {
        tone_.prepare(f);
        for (int y = 0; y < th; ++y) {
            const auto row = [&](int plane, int at) {
                return reinterpret_cast<const std::uint16_t*>(
                    srcData[plane] + static_cast<std::ptrdiff_t>(at) * srcLines[plane]);
            };
            tone_.mapYuvRow(row(0, y), row(1, y >> 1), row(2, y >> 1),
                            rgb + static_cast<std::size_t>(y) * rgbStride, tw);
        }
    } else if (hdr) {
        const int wideStride = FFALIGN(tw * 6, 64) + 64;
        if (!reserve(wide_, wideSize_, static_cast<std::size_t>(wideStride) * (th + 1)))
            return nullptr;
        uint8_t* dst[1] = {wide_.get()};
        const int dstStride[1] = {wideStride};
        sws_scale(sws_.get(), srcData, srcLines, 0, sh, dst, dstStride);
        tone_.prepare(f);
        for (int y = 0; y < th; ++y)
            tone_.mapRow(reinterpret_cast<const std::uint16_t*>(
                             wide_.get() + static_cast<std::size_t>(y) * wideStride),
                         rgb + static_cast<std::size_t>(y) * rgbStride, tw);
    } else {
        uint8_t* dst[1] = {rgb};
        const int dstStride[1] = {rgbStride};
        sws_scale(sws_.get(), srcData, srcLines, 0, sh, dst, dstStride);
    }
    if (!turn.upright())
        orientRgb24(rgb, tw, th, rgbStride, out->buffer.get(), stride, turn);
    const bool copy = !direct && turn.upright();
    for (int y = 0; (copy || stride > rowBytes) && y < oh; ++y) {
        uint8_t* row = out->buffer.get() + static_cast<std::size_t>(y) * stride;
        if (copy)
            std::memcpy(row, rgb + static_cast<std::size_t>(y) * rgbStride, rowBytes);
        std::memset(row + rowBytes, 0, static_cast<std::size_t>(stride - rowBytes));
    }
    out->width = ow;
    out->height = oh;
    out->stride = stride;
    out->pts = pts;
    out->data = out->buffer.get();
    return out;
}

} // namespace orlune::detail
