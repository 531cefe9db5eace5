// SPDX-License-Identifier: GPL-3.0-or-later
// The number a test picture carries: the fixture scripts (scripts/make-engine-fixtures.sh,
// tests/playback/make-clips.sh) draw frame n as 8 vertical bars, bar b bright when bit b of n is
// set, read here at the middle of each bar on the picture's middle row. The shell scripts' copy
// is frame_number in tests/e2e-common.sh.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef QT_GUI_LIB
#include <QColor>
#include <QImage>
#endif

namespace orlune::tests {

// Where bar b's middle is on a picture width wide.
inline int barX(int b, int width) {
    return (2 * b + 1) * width / 16;
}

// The level (0..255) of bar b on packed RGB24 rows, by its red channel.
inline int barLevel(const std::uint8_t* rgb, int width, int height, int stride, int b) {
    return rgb[static_cast<std::ptrdiff_t>(height / 2) * stride + barX(b, width) * 3];
}

// The frame number on packed RGB24 rows.
inline int frameIndex(const std::uint8_t* rgb, int width, int height, int stride) {
    int index = 0;
    for (int b = 0; b < 8; ++b)
        if (barLevel(rgb, width, height, stride, b) > 128)
            index |= 1 << b;
    return index;
}

// The frame number on a picture of packed RGB24 rows (the engine's VideoFrame).
template <typename Picture> int frameIndex(const Picture& f) {
    return frameIndex(f.data, f.width, f.height, f.stride);
}

#ifdef QT_GUI_LIB
// The frame number on an image as shown or saved, by each bar's lightness.
inline int frameIndex(const QImage& image) {
    int index = 0;
    for (int b = 0; b < 8; ++b)
        if (image.pixelColor(barX(b, image.width()), image.height() / 2).lightness() > 128)
            index |= 1 << b;
    return index;
}
#endif

} // namespace orlune::tests
