// SPDX-License-Identifier: GPL-3.0-or-later
// Plays sound faster or slower at its own pitch: libavfilter's atempo, in a graph of its own
// (abuffer -> atempo, chained past its range of 0.5 to 2 -> aformat -> abuffersink) over
// interleaved S16 at one rate and channel count. The frames made follow the frames taken
// divided by the speed, with some held back inside the filter until flush. Audio thread only.
#pragma once

#include "FFmpegHandles.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace orlune::detail {

class Tempo {
public:
    // Takes frames of `channels` channels at `rate`; gives them out at `speed` (0.25 to 4).
    Tempo(int channels, int rate, double speed);
    ~Tempo();
    Tempo(const Tempo&) = delete;
    Tempo& operator=(const Tempo&) = delete;

    bool ok() const { return graph_ != nullptr; } // false: the filters could not be set up
    double speed() const { return speed_; }

    // Receives frames made; false stops the work (the output takes no more sound).
    using Emit = std::function<bool(const std::int16_t* frames, std::size_t count)>;
    // Takes count frames (null: silence) and hands out the frames made so far; false once
    // emit has said false. A filter that fails drops the sound.
    bool push(const std::int16_t* frames, std::size_t count, const Emit& emit);
    // Hands out what is held back, as the sound ends; no push after it.
    bool flush(const Emit& emit);

private:
    bool drain(const Emit& emit);

    const int ch_;
    const int rate_;
    const double speed_;
    AVChannelLayout layout_{};
    FilterGraphPtr graph_;           // owns the filters below
    AVFilterContext* src_ = nullptr; // abuffer
    AVFilterContext* sink_ = nullptr;
    FramePtr out_;
    std::int64_t taken_ = 0; // frames taken: the next one's timestamp
    bool flushed_ = false;
};

} // namespace orlune::detail
