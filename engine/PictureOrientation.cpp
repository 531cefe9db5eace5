// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureOrientation.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
}

namespace orlune::detail {

// Reads a display matrix, from a stream or a picture, into swap and mirror flags, then applies
// them to RGB24 pixels. The stream and frame overloads both copy nine numbers out of side data and
// hand them to the matrix overload. The angle comes from the matrix's first row alone, so a
// mirrored matrix gives the same angle as a plain one; the signs of m[3] and m[4] tell the two
// apart.
Orientation orientationOf(const std::int32_t* m) {
    Orientation o;
    if (!m)
        return o;
    const double angle = av_display_rotation_get(m); // counterclockwise, degrees
    // NaN comes from a matrix with an all-zero column, which has no angle.
    if (std::isnan(angle))
        return o;
    // Clockwise turn to apply, in [0, 360).
    double turn = -std::round(angle);
    // An angle of 90 gives turn -90, floor(-89.1 / 360) is -1, and turn becomes 270.
    turn -= 360.0 * std::floor(turn / 360.0 + 0.9 / 360.0);
    // turn is whole degrees by now, so 89.6 counts as 90 while 91 matches no branch and stays
    // upright.
    if (std::fabs(turn - 90.0) < 1.0) {
        o.swap = true;
        if (m[3] > 0) // a quarter turn back, and mirrored top to bottom
            return o;
        o.mirrorY = true; // a quarter turn clockwise
    } else if (std::fabs(turn - 180.0) < 1.0) {
        // With m[4] positive this is no half turn but a left-right mirror.
        o.mirrorX = m[0] < 0;
        o.mirrorY = m[4] < 0;
    } else if (std::fabs(turn - 270.0) < 1.0) {
        o.swap = true;
        o.mirrorX = true;     // a quarter turn counterclockwise
        o.mirrorY = m[3] < 0; // and mirrored top to bottom
    } else if (std::fabs(turn) < 1.0) {
        o.mirrorY = m[4] < 0;
    }
    return o;
}

Orientation orientationOf(const AVStream* st) {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
    const AVPacketSideData* sd = av_packet_side_data_get(
        st->codecpar->coded_side_data, st->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    if (sd) {
        data = sd->data;
        size = sd->size;
    }
#else
    data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
#endif
    // Nine numbers take 36 bytes; shorter data is treated as no matrix.
    if (!data || size < 9 * sizeof(std::int32_t))
        return Orientation{};
    std::int32_t m[9];
    std::memcpy(m, data, sizeof m);
    return orientationOf(m);
}

// On false, out is untouched, so convert() keeps the turn it had set beforehand. An identity
// matrix still returns true and replaces that turn.
bool orientationOf(const AVFrame* f, Orientation* out) {
    const AVFrameSideData* sd = av_frame_get_side_data(f, AV_FRAME_DATA_DISPLAYMATRIX);
    if (!sd || sd->size < 9 * sizeof(std::int32_t))
        return false;
    std::int32_t m[9];
    std::memcpy(m, sd->data, sizeof m);
    *out = orientationOf(m);
    return true;
}

// src and dst must not overlap. For a clockwise turn (swap, mirrorY) of a 4x2 picture, dst is 2x4
// and its pixel (0, 0) reads column 0, row 1: the stored bottom left corner.
void orientRgb24(const std::uint8_t* src, int sw, int sh, int srcStride, std::uint8_t* dst,
                 int dstStride, Orientation o) {
    const int dw = o.swap ? sh : sw;
    const int dh = o.swap ? sw : sh;
    if (!o.swap) {
        for (int y = 0; y < dh; ++y) {
            const int sy = o.mirrorY ? sh - 1 - y : y;
            const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(sy) * srcStride;
            std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
            if (!o.mirrorX) {
                std::memcpy(d, s, static_cast<std::size_t>(dw) * 3);
                continue;
            }
            for (int x = 0; x < dw; ++x)
                std::memcpy(d + x * 3, s + (sw - 1 - x) * 3, 3);
        }
        return;
    }
    // A quarter turn reads the source down its columns: in tiles, so that the rows a tile
    // touches stay in the cache.
    constexpr int kTile = 32;
    for (int ty = 0; ty < dh; ty += kTile) {
        // The last tile is cut short: 70 rows go as 0-32, 32-64 and 64-70.
        const int ey = ty + kTile < dh ? ty + kTile : dh;
        for (int tx = 0; tx < dw; tx += kTile) {
            const int ex = tx + kTile < dw ? tx + kTile : dw;
            for (int y = ty; y < ey; ++y) {
                // Display row y is stored column y (mirrored: sw - 1 - y).
                const int sx = o.mirrorX ? sw - 1 - y : y;
                std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(y) * dstStride + tx * 3;
                const std::uint8_t* col = src + sx * 3;
                for (int x = tx; x < ex; ++x, d += 3) {
                    // After the swap, stored rows run along display x, so mirrorY reverses x here.
                    const int sy = o.mirrorY ? sh - 1 - x : x;
                    std::memcpy(d, col + static_cast<std::ptrdiff_t>(sy) * srcStride, 3);
                }
            }
        }
    }
}

} // namespace orlune::detail
