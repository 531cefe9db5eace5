// SPDX-License-Identifier: GPL-3.0-or-later
// Between the audio decoder and the audio output: trims sound before the start, converts it to
// the device's rate, channel order and S16 with swresample, and places it on the output's
// continuous timeline (silence for a gap of any length, trimmed where it overlaps or where the
// device has gone past it). Audio thread only.
#pragma once

#include "AudioOutput.h"
#include "FFmpegHandles.h"

#include <vector>

namespace orlune::detail {

class AudioResampler {
public:
    // Sound with timestamps in timeBase, startOffset seconds being the media's start; nothing
    // before target is played.
    AudioResampler(AudioOutput& out, AVRational timeBase, double startOffset, double target);
    ~AudioResampler();
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    bool push(const AVFrame* f); // false once the output stops taking sound
    bool flush();                // what the resampler still holds; false as push

private:
    bool configure(const AVFrame* f);
    bool place(const int16_t* data, int count, double pts);

    AudioOutput& out_;
    const AVRational timeBase_;
    const double startOffset_;
    const double target_;
    double nextPts_;

    SwrPtr swr_;
    AVChannelLayout inLayout_{};
    int inRate_ = 0;
    int inFormat_ = -1;
    std::vector<int16_t> converted_;
    std::vector<const uint8_t*> inPlanes_;
};

} // namespace orlune::detail
