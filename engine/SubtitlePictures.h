// SPDX-License-Identifier: GPL-3.0-or-later
// Picture subtitles (PGS, DVD, DVB) at the size they are drawn: an event's rects are held once
// as decoded (straight RGBA, shared by the track's latest and the renderer, never copied), scaled
// with swscale from their canvas to the picture once per event and size (a rect already at its size
// shares its pixels), and laid over packed RGB24 pictures. No lock of its own: the renderer's
// guards what it holds.
#pragma once

#include "SubtitleDecoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orlune::detail {

// A picture event's rect on its canvas, or scaled to a picture.
struct ScaledRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    // Straight RGBA, w * h * 4; shared with the event's own when drawn at its size.
    std::shared_ptr<const std::vector<std::uint8_t>> rgba;
};
using ScaledRects = std::vector<std::shared_ptr<const ScaledRect>>;

// A picture event as held: its times and canvas, its rects' pixels shared by all who hold it.
struct PictureEvent {
    std::int64_t startMs = 0;
    std::int64_t durationMs = -1; // -1: until the next event of the track
    int canvasWidth = 0;          // 0: the video's size
    int canvasHeight = 0;
    ScaledRects rects; // none: clears what is shown
};
// The decoded event's pictures taken over, not copied.
PictureEvent holdPictures(SubtitleEvent&& e);

// The rects of an event placed on a canvasWidth x canvasHeight canvas (grown to hold them all),
// scaled to a width x height picture; a rect swscale cannot scale is left out.
ScaledRects scaleRects(const ScaledRects& source, int canvasWidth, int canvasHeight, int width,
                       int height);
// Lays the rects over a packed RGB24 picture of width x height (rows of stride bytes), within
// it; whether any pixel was drawn.
bool drawRects(const ScaledRects& rects, std::uint8_t* rgb, int width, int height, int stride);
// The bytes of the rects' pixels, less those they share with `besides`.
std::size_t heldBytes(const ScaledRects& rects, const ScaledRects& besides);

} // namespace orlune::detail
