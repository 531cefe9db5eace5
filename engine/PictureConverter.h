// SPDX-License-Identifier: GPL-3.0-or-later
// Turns a decoded picture into the engine's VideoFrame (RGB24, rows padded to 4 bytes) with
// swscale, into buffers recycled through a pool. YUV pictures of the common formats (4:2:0,
// 4:2:2 and 4:4:4 at 8, 10 and 12 bits, NV12 and P010, full range or not) that change size
// are scaled as YUV at their own depth (or more) first and then turned into RGB unscaled: the
// scaling has SIMD code, while swscale's scaled RGB24 output filters every tap in plain C and
// costs 2.5 times as much. Pictures stored
// turned (phone videos) are scaled as stored and turned upright in a copy of the shown size;
// HDR ones are scaled to 16-bit RGB and tone-mapped to 8 bits (ToneMapper). One
// thread at a time; the pool is shared with the frames, which may outlive the converter.
#pragma once

#include "FFmpegHandles.h"
#include "PictureOrientation.h"
#include "ToneMapper.h"
#include "VideoFrame.h"

#include <memory>

namespace orlune::detail {

class PicturePool;

class PictureConverter {
public:
    PictureConverter();
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Pictures come out at width x height from now on; 0x0 for their own size.
    void setOutputSize(int width, int height);
    // Pictures are turned by o to be seen upright, unless a picture carries a turn of its own;
    // the output size is the size shown, after the turn.
    void setOrientation(Orientation o);
    // The largest size of a stored width x height picture's shape as it is seen (sample aspect
    // ratio sar applied to its width, none when not positive; sides exchanged when swap) that
    // fits in areaWidth x areaHeight: one side the area's, the other rounded to an even number
    // (whole pairs of rows keep the fast conversion), at least 1 and at most the area's.
    static void keptSize(int width, int height, AVRational sar, bool swap, int areaWidth,
                         int areaHeight, int* keptWidth, int* keptHeight);
    // Bytes of a converted row of width pixels (padded to 4 bytes), and of a whole picture.
    static int pictureStride(int width);
    static std::size_t pictureBytes(int width, int height);
    // The picture as a VideoFrame at pts; null when it cannot be converted.
    std::shared_ptr<const VideoFrame> convert(const AVFrame* f, double pts);

    // A picture to draw on: f itself when it holds its own pixels and nobody else refers to
    // it, else a copy of it (from the pool); null when no memory is left.
    static std::shared_ptr<VideoFrame> writable(std::shared_ptr<const VideoFrame> f);
    // A black picture of width x height at pts (from the pool); null when no memory is left.
    static std::shared_ptr<VideoFrame> black(int width, int height, double pts);

private:
    // buf holds at least need bytes (its content lost when it grows); false when out of memory.
    static bool reserve(AvBuffer& buf, std::size_t& have, std::size_t need);
    // The YUV format that pictures of format pf scaled to height rows are scaled into before
    // the RGB pass; AV_PIX_FMT_NONE when they go to RGB in one pass.
    static AVPixelFormat scaledAs(AVPixelFormat pf, int height);
    // The YUV picture at the output size, scaled from f; false when f is not for it.
    bool prescale(const AVFrame* f, int ow, int oh);

    SwsPtr sws_;
    std::shared_ptr<PicturePool> pool_;
    int key_[8] = {-1, -1, -1, -1, -1, -1, -1, -1}; // what the colour details were set for
    SwsPtr pre_;                                    // the YUV scaling pass
    AvBuffer mid_;                                  // its output planes
    std::uint8_t* midData_[4] = {};
    int midLines_[4] = {};
    AVPixelFormat midFormat_ = AV_PIX_FMT_NONE; // mid_'s
    int midKey_[5] = {-1, -1, -1, -1, -1};      // what mid_ and pre_ were made for
    Orientation orientation_;
    int outWidth_ = 0;
    int outHeight_ = 0;
    AvBuffer scratch_; // RGB24 rows to be turned or copied
    std::size_t scratchSize_ = 0;
    AvBuffer wide_; // RGB48 rows to be tone-mapped
    std::size_t wideSize_ = 0;
    ToneMapper tone_;
};

} // namespace orlune::detail
