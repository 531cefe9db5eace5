// SPDX-License-Identifier: GPL-3.0-or-later
#include "ToneMapper.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace orlune::detail {

namespace {

constexpr double kWhite = 100.0; // cd/m² of linear 1.0

// PQ signal (0..1) to cd/m².
double pqToNits(double e) {
    constexpr double m1 = 2610.0 / 16384.0;
    constexpr double m2 = 2523.0 / 4096.0 * 128.0;
    constexpr double c1 = 3424.0 / 4096.0;
    constexpr double c2 = 2413.0 / 4096.0 * 32.0;
    constexpr double c3 = 2392.0 / 4096.0 * 32.0;
    const double p = std::pow(std::max(e, 0.0), 1.0 / m2);
    return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}

// HLG signal (0..1) to scene light (0..1).
double hlgToScene(double e) {
    constexpr double a = 0.17883277;
    constexpr double b = 1.0 - 4.0 * a;
    const double c = 0.5 - a * std::log(4.0 * a);
    e = std::max(e, 0.0);
    return e <= 0.5 ? e * e / 3.0 : (std::exp((e - c) / a) + b) / 12.0;
}

// Linear light (0..1) to the signal of an SDR screen (BT.1886: a power of 2.4), as zscale
// writes BT.709.
double sdrSignal(double l) {
    return std::pow(l, 1.0 / 2.4);
}

// Hable's filmic curve.
constexpr float kA = 0.15f, kB = 0.50f, kC = 0.10f, kD = 0.20f, kE = 0.02f, kF = 0.30f;
double hable(double x) {
    return (x * (x * kA + kB * kC) + kD * kE) / (x * (x * kA + kB) + kD * kF) - kE / kF;
}

// Content peak in linear light, as FFmpeg's tonemap filter finds it.
double signalPeak(const AVFrame* f) {
    double peak = 0.0;
    if (const AVFrameSideData* sd = av_frame_get_side_data(f, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL))
        peak = reinterpret_cast<const AVContentLightMetadata*>(sd->data)->MaxCLL / kWhite;
    if (peak <= 0.0) {
        if (const AVFrameSideData* sd =
                av_frame_get_side_data(f, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
            const auto* m = reinterpret_cast<const AVMasteringDisplayMetadata*>(sd->data);
            if (m->has_luminance)
                peak = av_q2d(m->max_luminance) / kWhite;
        }
    }
    if (peak <= 0.0)
        peak = f->color_trc == AVCOL_TRC_SMPTE2084 ? 10000.0 / kWhite : 1000.0 / kWhite;
    return std::max(peak, 1.0);
}

// BT.2020 to BT.709 primaries, linear light.
constexpr float kP[3][3] = {{1.6604910f, -0.5876411f, -0.0728499f},
                            {-0.1245505f, 1.1328999f, -0.0083494f},
                            {-0.0181508f, -0.1005789f, 1.1187297f}};

// BT.2020's non-constant-luminance matrix, YUV to R'G'B'.
constexpr float kCrR = 1.4746f, kCbG = -0.164553f, kCrG = -0.571353f, kCbB = 1.8814f;

} // namespace

bool ToneMapper::wanted(const AVFrame* f) {
    return f->color_trc == AVCOL_TRC_SMPTE2084 || f->color_trc == AVCOL_TRC_ARIB_STD_B67;
}

bool ToneMapper::readsYuv(const AVFrame* f) {
    return f->format == AV_PIX_FMT_YUV420P10 &&
           (f->colorspace == AVCOL_SPC_BT2020_NCL || f->colorspace == AVCOL_SPC_UNSPECIFIED);
}

void ToneMapper::prepare(const AVFrame* f) {
    fullRange_ = f->color_range == AVCOL_RANGE_JPEG;
    const double peak = signalPeak(f);
    if (transfer_ == static_cast<int>(f->color_trc) && peak == peak_)
        return;
    transfer_ = static_cast<int>(f->color_trc);
    peak_ = peak;
    hlg_ = f->color_trc == AVCOL_TRC_ARIB_STD_B67;
    linear_.resize(kInSteps + 1);
    for (int i = 0; i <= kInSteps; ++i) {
        const double e = static_cast<double>(i) / kInSteps;
        linear_[i] = static_cast<float>(hlg_ ? hlgToScene(e) : pqToNits(e) / kWhite);
    }
    // By the square root of the light: fine steps in the dark, where the screen's curve is
    // steep.
    out_.resize(kOutSteps + 1);
    for (int i = 0; i <= kOutSteps; ++i) {
        const double root = static_cast<double>(i) / kOutSteps;
        out_[i] = static_cast<std::uint8_t>(std::lround(255.0 * sdrSignal(root * root)));
    }
    curveA_ = static_cast<float>(1.0 / hable(peak));
}

void ToneMapper::mapRow(const std::uint16_t* src, std::uint8_t* dst, int width) {
    r_.resize(width);
    g_.resize(width);
    b_.resize(width);
    constexpr float k = 1.0f / 65535.0f;
    for (int x = 0; x < width; ++x) {
        r_[x] = src[3 * x] * k;
        g_[x] = src[3 * x + 1] * k;
        b_[x] = src[3 * x + 2] * k;
    }
    mapSignals(dst, width);
}

void ToneMapper::mapYuvRow(const std::uint16_t* y, const std::uint16_t* u, const std::uint16_t* v,
                           std::uint8_t* dst, int width) {
    r_.resize(width + 1);
    g_.resize(width + 1);
    b_.resize(width + 1);
    const float yOff = fullRange_ ? 0.0f : 64.0f;
    const float yScale = fullRange_ ? 1.0f / 1023.0f : 1.0f / 876.0f;
    const float cScale = fullRange_ ? 1.0f / 1023.0f : 1.0f / 896.0f;
    float* __restrict r = r_.data();
    float* __restrict g = g_.data();
    float* __restrict b = b_.data();
    // Each chroma sample serves a pair of pixels.
    for (int x = 0; x < width; ++x) {
        const float l = (y[x] - yOff) * yScale;
        r[x] = l;
        g[x] = l;
        b[x] = l;
    }
    for (int c = 0; c < (width + 1) / 2; ++c) {
        const float cb = (u[c] - 512.0f) * cScale;
        const float cr = (v[c] - 512.0f) * cScale;
        const float dr = kCrR * cr;
        const float dg = kCbG * cb + kCrG * cr;
        const float db = kCbB * cb;
        const int x = 2 * c;
        r[x] += dr;
        g[x] += dg;
        b[x] += db;
        r[x + 1] += dr; // the rows have room for one more
        g[x + 1] += dg;
        b[x + 1] += db;
    }
    mapSignals(dst, width);
}

void ToneMapper::mapSignals(std::uint8_t* dst, int width) {
    at_.resize(width);
    float* __restrict r = r_.data();
    float* __restrict g = g_.data();
    float* __restrict b = b_.data();
    const float* lin = linear_.data();
    // Signal to light: the table positions first (arithmetic over the row), then the look-ups.
    std::int32_t* __restrict at = at_.data();
    const auto positions = [&](const float* __restrict c, float steps) {
        for (int x = 0; x < width; ++x) {
            const float v = c[x] < 0.0f ? 0.0f : (c[x] > 1.0f ? 1.0f : c[x]);
            at[x] = static_cast<std::int32_t>(v * steps + 0.5f);
        }
    };
    for (float* __restrict c : {r, g, b}) {
        positions(c, kInSteps);
        for (int x = 0; x < width; ++x)
            c[x] = lin[at[x]];
    }
    if (hlg_) {
        // The display's own rendering (1000 cd/m², system gamma 1.2) of scene light.
        for (int x = 0; x < width; ++x) {
            const float ys = 0.2627f * r[x] + 0.6780f * g[x] + 0.0593f * b[x];
            const float gain = ys > 0.0f ? 10.0f * std::pow(ys, 0.2f) : 0.0f;
            r[x] *= gain;
            g[x] *= gain;
            b[x] *= gain;
        }
    }
    // Primaries and the curve on the brightest component, applied to all three alike:
    // arithmetic only, over the whole row.
    const float a = curveA_;
    constexpr float kDE = kD * kE, kDF = kD * kF, kBC = kB * kC, kEF = kE / kF;
    for (int x = 0; x < width; ++x) {
        const float cr = kP[0][0] * r[x] + kP[0][1] * g[x] + kP[0][2] * b[x];
        const float cg = kP[1][0] * r[x] + kP[1][1] * g[x] + kP[1][2] * b[x];
        const float cb = kP[2][0] * r[x] + kP[2][1] * g[x] + kP[2][2] * b[x];
        const float sig = std::max(std::max(cr, cg), std::max(cb, 1e-6f));
        const float curve = (sig * (sig * kA + kBC) + kDE) / (sig * (sig * kA + kB) + kDF) - kEF;
        const float scale = curve * a / sig;
        r[x] = std::sqrt(std::max(cr * scale, 0.0f)); // clamped to 1 below
        g[x] = std::sqrt(std::max(cg * scale, 0.0f));
        b[x] = std::sqrt(std::max(cb * scale, 0.0f));
    }
    // Light (its square root) to the screen's signal: positions, then look-ups.
    const std::uint8_t* out = out_.data();
    int k = 0;
    for (const float* __restrict c : {r, g, b}) {
        positions(c, kOutSteps);
        for (int x = 0; x < width; ++x)
            dst[3 * x + k] = out[at[x]];
        ++k;
    }
}

} // namespace orlune::detail
