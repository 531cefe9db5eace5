// SPDX-License-Identifier: GPL-3.0-or-later
#include "SubtitleBounds.h"

extern "C" {
#include <ass/ass.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orlune::detail {

namespace {

// The largest number a tag may give, against what a screen can show: \fs and the style's size
// at most the script's height (one line fills the picture), scales at most 4 times, blur and
// shadows within a quarter of the script's height, shear within 2.
constexpr double kMaxScale = 4.0;
constexpr double kMaxBlur = 20.0;
constexpr double kMaxShear = 2.0;

bool startsWith(const char* p, const char* end, const char* word) {
    for (; *word; ++word, ++p)
        if (p >= end || *p != *word)
            return false;
    return true;
}

// Reads a number as libass does (sign, digits, point, exponent) whatever the C library's locale;
// where it ends. *v is infinite when it is too large for a double.
const char* readNumber(const char* p, const char* end, double* v) {
    const char* q = p;
    const bool negative = q < end && *q == '-';
    if (q < end && (*q == '-' || *q == '+'))
        ++q;
    double m = 0;
    int scale = 0;
    bool digits = false;
    for (; q < end && *q >= '0' && *q <= '9'; ++q, digits = true)
        m = m * 10 + (*q - '0');
    if (q < end && *q == '.')
        for (++q; q < end && *q >= '0' && *q <= '9'; ++q, digits = true, --scale)
            m = m * 10 + (*q - '0');
    if (!digits)
        return p;
    if (q < end && (*q == 'e' || *q == 'E')) {
        const char* e = q + 1;
        const bool down = e < end && *e == '-';
        if (e < end && (*e == '-' || *e == '+'))
            ++e;
        int x = 0;
        const char* first = e;
        for (; e < end && *e >= '0' && *e <= '9'; ++e)
            x = std::min(x * 10 + (*e - '0'), 100000);
        if (e != first) {
            scale += down ? -x : x;
            q = e;
        }
    }
    *v = (negative ? -m : m) * std::pow(10.0, scale);
    if (std::isnan(*v))
        *v = 0;
    return q;
}

} // namespace

// The line with every number of a size, scale, blur, border, shadow, spacing or shear tag in
// its override blocks ({\fscx100000}), and every point of its drawings, brought within bounds;
// the rest as it was.
std::string boundTags(const std::string& line, int playResX, int playResY) {
    const double h = std::max(playResY, 1), w = std::max(playResX, 1);
    struct Bound {
        const char* tag;
        double max;
    };
    // Longer names first: \fscx before \fs, \bord before \be.
    const Bound bounds[] = {
        {"fscx", kMaxScale * 100}, {"fscy", kMaxScale * 100}, {"fsp", w},       {"fs", h},
        {"blur", kMaxBlur},        {"be", kMaxBlur},          {"xbord", h / 4}, {"ybord", h / 4},
        {"bord", h / 4},           {"xshad", h / 4},          {"yshad", h / 4}, {"shad", h / 4},
        {"fax", kMaxShear},        {"fay", kMaxShear},
    };
    std::string out;
    out.reserve(line.size());
    const char* p = line.data();
    const char* end = p + line.size();
    bool inBlock = false;
    // Drawings (\p1 on): their points within a script's size of the origin, at their scale.
    double drawingMax = 0;
    while (p < end) {
        const char c = *p;
        if (c == '{')
            inBlock = true;
        else if (c == '}')
            inBlock = false;
        if (!inBlock && drawingMax > 0 &&
            (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9'))) {
            double v = 0;
            const char* numEnd = readNumber(p, end, &v);
            if (numEnd != p) {
                if (std::fabs(v) <= drawingMax)
                    out.append(p, numEnd);
                else
                    out += std::to_string(std::llround(std::copysign(drawingMax, v)));
                p = numEnd;
                continue;
            }
        }
        if (!inBlock || c != '\\') {
            out += c;
            ++p;
            continue;
        }
        out += c;
        ++p;
        if (p < end && *p == 'p' && p + 1 < end && p[1] >= '0' && p[1] <= '9') {
            // \pN: drawing mode at a scale of 2^(N-1) (0: off).
            int n = 0;
            const char* q = p + 1;
            for (; q < end && *q >= '0' && *q <= '9'; ++q)
                n = std::min(n * 10 + (*q - '0'), 64);
            drawingMax = n > 0 ? std::max(w, h) * std::ldexp(1.0, std::min(n, 31) - 1) : 0;
            out.append(p, q);
            p = q;
            continue;
        }
        const Bound* b = nullptr;
        for (const Bound& x : bounds)
            if (startsWith(p, end, x.tag)) {
                b = &x;
                break;
            }
        if (!b)
            continue;
        const std::size_t n = std::strlen(b->tag);
        out.append(p, n);
        p += n;
        double v = 0;
        const char* numEnd = readNumber(p, end, &v);
        if (numEnd == p)
            continue;
        if (std::strcmp(b->tag, "fs") == 0 && (*p == '+' || *p == '-')) {
            // \fs+N, \fs-N multiply the size by 1 +- N/10, again with each: the style's size.
        } else if (std::fabs(v) <= b->max) {
            out.append(p, numEnd);
        } else {
            out += std::to_string(std::lround(std::copysign(b->max, v)));
        }
        p = numEnd;
    }
    return out;
}

// The line cut to at most bytes, at a character's start.
void cutLine(std::string& line, std::size_t bytes) {
    if (line.size() <= bytes)
        return;
    std::size_t at = bytes;
    while (at > 0 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80)
        --at;
    line.resize(at);
}

void boundStyles(ass_track* track, int playResX, int playResY) {
    const double h = playResY;
    auto within = [](double v, double lo, double hi) {
        return std::isfinite(v) ? std::min(std::max(v, lo), hi) : lo;
    };
    for (int i = 0; i < track->n_styles; ++i) {
        ASS_Style& st = track->styles[i];
        st.FontSize = within(st.FontSize, 0, h);
        st.ScaleX = within(st.ScaleX, 0, kMaxScale);
        st.ScaleY = within(st.ScaleY, 0, kMaxScale);
        st.Spacing = within(st.Spacing, -playResX, playResX);
        st.Outline = within(st.Outline, 0, h / 4);
        st.Shadow = within(st.Shadow, -h / 4, h / 4);
        st.Blur = within(st.Blur, 0, kMaxBlur);
    }
}

} // namespace orlune::detail
