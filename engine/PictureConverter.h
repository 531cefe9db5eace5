// SPDX-License-Identifier: GPL-3.0-or-later
// Turns the decoded picture that is handed out into the engine's VideoFrame (RGB24, rows padded
// to 4 bytes) with swscale, into buffers recycled through a pool. The poller's thread only;
// the pool is shared with the frames, which may outlive the converter.
#pragma once

#include "FFmpegHandles.h"
#include "MediaEngine.h"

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
    // The picture as a VideoFrame at pts; null when it cannot be converted.
    std::shared_ptr<const VideoFrame> convert(const AVFrame* f, double pts);

private:
    SwsPtr sws_;
    std::shared_ptr<PicturePool> pool_;
    int key_[7] = {-1, -1, -1, -1, -1, -1, -1}; // what the colour details were set for
    int outWidth_ = 0;
    int outHeight_ = 0;
    AvBuffer scratch_;
    std::size_t scratchSize_ = 0;
};

} // namespace orlune::detail
