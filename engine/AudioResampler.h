// SPDX-License-Identifier: GPL-3.0-or-later
// Between the audio decoder and the audio output: trims sound before the start, converts it to
// the device's rate, channel order and S16 with swresample, and places it on the output's
// continuous timeline (silence for a gap of any length, trimmed where it overlaps or where the
// device has gone past it). At another speed than 1 the placed sound goes through a Tempo
// stage on its way out; at 1 it goes straight out, untouched. The last seconds placed are
// kept, so that a new speed asked while playing starts from what the device has yet to play.
// Audio thread only.
#pragma once

#include "AudioOutput.h"
#include "FFmpegHandles.h"
#include "Tempo.h"

#include <memory>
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
    bool convertRest(); // what the resampler still holds
    bool place(const int16_t* data, int count, double pts);
    // Keeps count frames (null: silence) and writes them out at the speed playing; false on
    // abort.
    bool write(const int16_t* data, std::size_t count);
    bool out(const int16_t* data, std::size_t count);  // through the tempo stage, if any
    bool emit(const int16_t* data, std::size_t count); // to the output, faded in after a cut
    // Takes up a speed asked meanwhile: the sound kept from where the output goes on is written
    // again at it. False on abort.
    bool followSpeed();
    void useSpeed(double speed);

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

    std::unique_ptr<Tempo> tempo_; // null at speed 1
    // The sound placed lately, in media order: kept_ begins at media time keptPts_ and ends
    // where the next frame placed goes (placedPts_).
    std::vector<int16_t> kept_;
    double keptPts_ = 0.0;
    double placedPts_ = 0.0;
    std::size_t fadeIn_ = 0; // frames still to fade in after a cut
    std::vector<int16_t> faded_;
};

} // namespace orlune::detail
