// SPDX-License-Identifier: GPL-3.0-or-later
// ToneMapper: HDR pictures (PQ, SMPTE ST 2084, or HLG, with BT.2020 primaries) brought to an
// SDR BT.709 screen the way FFmpeg's zscale and tonemap filters do it (Hable's curve on the
// brightest component, no desaturation): the signal to linear light with 1.0 at 100 cd/m²,
// BT.2020 primaries to BT.709 in linear light, the curve scaled to the content's peak (its
// light level, else its mastering display's peak, else 10000 cd/m² for PQ and 1000 for HLG),
// and the SDR screen's transfer (BT.1886, as zscale writes BT.709). Works row by row on
// pictures already scaled to the shown size: 10-bit 4:2:0 BT.2020 YUV as decoded (HDR10's
// own form), or 16-bit RGB from swscale for any other; tables are made once per transfer and
// peak, and the arithmetic runs over whole rows so that the compiler can vectorise it. One
// thread at a time.
#pragma once

#include <cstdint>
#include <vector>

struct AVFrame;

namespace orlune::detail {

class ToneMapper {
public:
    // Whether f's picture is HDR (PQ or HLG) and needs this.
    static bool wanted(const AVFrame* f);
    // Whether f's planes can be read as they are by mapYuvRow (10-bit 4:2:0, BT.2020 matrix).
    static bool readsYuv(const AVFrame* f);

    // Readies the tables for f's transfer, peak and range.
    void prepare(const AVFrame* f);
    // Tone-maps a row of width pixels of native-endian RGB48 (full-range BT.2020 signal) into
    // RGB24 (BT.709).
    void mapRow(const std::uint16_t* src, std::uint8_t* dst, int width);
    // Tone-maps a row of width pixels of 10-bit BT.2020 YUV whose chroma is at half the width
    // (pixel x takes u[x / 2], v[x / 2]) into RGB24 (BT.709).
    void mapYuvRow(const std::uint16_t* y, const std::uint16_t* u, const std::uint16_t* v,
                   std::uint8_t* dst, int width);

private:
    // The row held in r_, g_, b_ as signal (0..1) into RGB24.
    void mapSignals(std::uint8_t* dst, int width);

    // Tables small enough to stay in the first-level cache beside the rows.
    static constexpr int kInSteps = 4096;  // signal (0..1) -> linear light
    static constexpr int kOutSteps = 4096; // square root of linear light (0..1) -> 8 bits

    int transfer_ = -1;
    double peak_ = 0.0;
    bool hlg_ = false;
    bool fullRange_ = false;
    float curveA_ = 0.0f;       // 1 / (hable(peak)): the curve's scale
    std::vector<float> linear_; // signal -> linear light (PQ; HLG: scene light)
    std::vector<std::uint8_t> out_;
    std::vector<float> r_, g_, b_; // one row, structure of arrays
    std::vector<std::int32_t> at_; // table positions of one of them
};

} // namespace orlune::detail
