// SPDX-License-Identifier: GPL-3.0-or-later
// VideoFrame: the picture the engine hands out, alone in its header so that the stages that
// make and queue pictures need not include the engine's public interface.
#pragma once

#include <cstdint>

namespace orlune {

// One picture: packed RGB24 (bytes R, G, B per pixel); every row starts on a multiple of
// 4 bytes, stride = width * 3 rounded up to a multiple of 4. Immutable once handed out.
struct VideoFrame {
    int width = 0;
    int height = 0;
    int stride = 0;                     // bytes per row
    double pts = 0.0;                   // presentation time in seconds from the media's start
    const std::uint8_t* data = nullptr; // stride * height bytes, owned by the frame
};

} // namespace orlune
