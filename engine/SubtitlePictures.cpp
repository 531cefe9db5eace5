// SPDX-License-Identifier: GPL-3.0-or-later
#include "SubtitlePictures.h"

#include "FFmpegHandles.h"

#include <algorithm>
#include <cmath>

namespace orlune::detail {

namespace {

// Carries decoded subtitle pictures from event to screen: holdPictures takes an event's pixels
// over, scaleRects fits them to a picture's size, and drawRects blends the result over RGB24 rows.
// Pixel buffers are shared and const once made, so an unscaled rect costs no second copy, and
// heldBytes relies on that sharing to count a buffer once across two lists. Nothing here locks or
// keeps state between calls.
inline std::uint8_t mix(std::uint8_t dst, unsigned src, unsigned k) {
    // k in 0..65025 is the source's weight out of 255 * 255.
    return static_cast<std::uint8_t>((dst * (65025u - k) + src * k + 32512u) / 65025u);
}

} // namespace

PictureEvent holdPictures(SubtitleEvent&& e) {
    PictureEvent held;
    held.startMs = e.startMs;
    held.durationMs = e.durationMs;
    held.canvasWidth = e.canvasWidth;
    held.canvasHeight = e.canvasHeight;
    for (SubtitleRect& r : e.rects) {
        auto rect = std::make_shared<ScaledRect>();
        rect->x = r.x;
        rect->y = r.y;
        rect->w = r.w;
        rect->h = r.h;
        // The move empties the event's own buffer, so the caller must not read its pixels
        // afterwards.
        rect->rgba = std::make_shared<const std::vector<std::uint8_t>>(std::move(r.rgba));
        held.rects.push_back(std::move(rect));
    }
    e.rects.clear();
    return held;
}

ScaledRects scaleRects(const ScaledRects& source, int cw, int ch, int w, int h) {
    ScaledRects scaled;
    for (const auto& r : source) {
        cw = std::max(cw, r->x + r->w); // a canvas too small for its own pictures
        ch = std::max(ch, r->y + r->h);
    }
    // One pair of factors serves all the rects, taken after the canvas has grown, so they keep
    // their places relative to each other.
    const double sx = static_cast<double>(w) / cw, sy = static_cast<double>(h) / ch;
    for (const auto& r : source) {
        auto s = std::make_shared<ScaledRect>();
        s->x = static_cast<int>(std::lround(r->x * sx));
        s->y = static_cast<int>(std::lround(r->y * sy));
        // Size comes from the rounded edges, so touching rects still touch: at a scale of 2/3, x 2
        // and w 2 give edges 1 and 3, hence w 2, where rounding w alone would give 1 and leave a
        // gap. At least 1, so a thin rect does not vanish.
        s->w = std::max(1, static_cast<int>(std::lround((r->x + r->w) * sx)) - s->x);
        s->h = std::max(1, static_cast<int>(std::lround((r->y + r->h) * sy)) - s->y);
        if (s->w == r->w && s->h == r->h) {
            s->rgba = r->rgba;
        } else {
            SwsPtr sws(sws_getContext(r->w, r->h, AV_PIX_FMT_RGBA, s->w, s->h, AV_PIX_FMT_RGBA,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr));
            // The result may thus be shorter than the source, so indexes need not match.
            if (!sws)
                continue;
            auto pixels = std::make_shared<std::vector<std::uint8_t>>(
                static_cast<std::size_t>(s->w) * s->h * 4);
            const std::uint8_t* src[4] = {r->rgba->data(), nullptr, nullptr, nullptr};
            const int srcStride[4] = {r->w * 4, 0, 0, 0};
            std::uint8_t* dst[4] = {pixels->data(), nullptr, nullptr, nullptr};
            const int dstStride[4] = {s->w * 4, 0, 0, 0};
            sws_scale(sws.get(), src, srcStride, 0, r->h, dst, dstStride);
            s->rgba = std::move(pixels);
        }
        scaled.push_back(std::move(s));
    }
    return scaled;
}

bool drawRects(const ScaledRects& rects, std::uint8_t* rgb, int width, int height, int stride) {
    bool drawn = false;
    for (const auto& s : rects) {
        // Clipped to the picture; a rect at x -10 starts with its column 10.
        const int x0 = std::max(0, s->x), y0 = std::max(0, s->y);
        const int x1 = std::min(width, s->x + s->w), y1 = std::min(height, s->y + s->h);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* src =
                s->rgba->data() + static_cast<std::size_t>(y - s->y) * s->w * 4;
            std::uint8_t* dst = rgb + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = x0; x < x1; ++x) {
                const std::uint8_t* c = src + (x - s->x) * 4;
                // Alpha 128 gives 32640, about half of 65025; alpha 255 gives all of it, which
                // replaces the pixel exactly.
                const unsigned k = c[3] * 255u;
                if (k == 0)
                    continue;
                std::uint8_t* p = dst + x * 3;
                p[0] = mix(p[0], c[0], k);
                p[1] = mix(p[1], c[1], k);
                p[2] = mix(p[2], c[2], k);
                drawn = true;
            }
        }
    }
    return drawn;
}

// Sharing is judged by buffer pointer, not content.
std::size_t heldBytes(const ScaledRects& rects, const ScaledRects& besides) {
    std::size_t n = 0;
    for (const auto& r : rects)
        if (std::none_of(besides.begin(), besides.end(),
                         [&](const auto& x) { return x->rgba == r->rgba; }))
            n += r->rgba->size();
    return n;
}

} // namespace orlune::detail
