// SPDX-License-Identifier: GPL-3.0-or-later
// PictureOrientation: how a stored picture is turned to be seen upright, from the display
// matrix a file (a phone's video) or a decoded picture carries: a quarter turn either way, a
// half turn, and mirrored ones. Only quarter turns are told apart; any other angle is shown
// as stored. The turn is applied to RGB24 pictures already scaled, so it costs one copy of
// the shown size.
#pragma once

#include <cstdint>

struct AVFrame;
struct AVStream;

namespace orlune::detail {

// Seen upright, the picture's pixel (x, y) comes from the stored picture's pixel found by
// exchanging x and y (swap), then reversing x (mirrorX) and y (mirrorY) over the stored size.
struct Orientation {
    bool swap = false;
    bool mirrorX = false;
    bool mirrorY = false;

    bool upright() const { return !swap && !mirrorX && !mirrorY; }
    bool operator==(const Orientation& o) const {
        return swap == o.swap && mirrorX == o.mirrorX && mirrorY == o.mirrorY;
    }
    bool operator!=(const Orientation& o) const { return !(*this == o); }
};

// The turn a display matrix (nine 16.16/2.30 numbers) asks for; upright for null.
Orientation orientationOf(const std::int32_t* matrix);
// The turn the stream's display matrix asks for.
Orientation orientationOf(const AVStream* stream);
// The turn the picture itself carries; false when it carries none.
bool orientationOf(const AVFrame* frame, Orientation* out);

// Writes the stored RGB24 picture src (sw x sh, srcStride bytes per row) turned by o into dst,
// whose size is (sh x sw) when o swaps, else (sw x sh); dstStride bytes per row.
void orientRgb24(const std::uint8_t* src, int sw, int sh, int srcStride, std::uint8_t* dst,
                 int dstStride, Orientation o);

} // namespace orlune::detail
