// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioResampler.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace orlune::detail {

namespace {
// At 48 kHz this is 1440 frames. Smaller differences are not corrected, yet they cannot pile up:
// place measures each frame's timestamp against the running position, so slow drift is put right
// once it passes the limit.
constexpr double kGapTolerance = 0.03;   // timestamp jitter accepted as is
constexpr double kKeepSeconds = 2.0;     // sound kept for a new speed: at least this much
constexpr double kFadeInSeconds = 0.005; // after a cut for a new speed

// SDL's channel order for each channel count it plays; FFmpeg's default layouts differ for
// some (four channels: FL FR FC BC there, FL FR BL BR in SDL).
void sdlLayout(AVChannelLayout* out, int channels) {
    uint64_t mask = 0;
    switch (channels) {
    case 1:
        mask = AV_CH_LAYOUT_MONO;
        break;
    case 2:
        mask = AV_CH_LAYOUT_STEREO;
        break;
    case 3:
        mask = AV_CH_LAYOUT_2POINT1; // FL FR LFE
        break;
    case 4:
        mask = AV_CH_LAYOUT_QUAD; // FL FR BL BR
        break;
    case 5:
        mask = AV_CH_LAYOUT_2POINT1 | AV_CH_BACK_LEFT | AV_CH_BACK_RIGHT; // FL FR LFE BL BR
        break;
    case 6:
        mask = AV_CH_LAYOUT_5POINT1; // FL FR FC LFE SL SR
        break;
    case 7:
        mask = AV_CH_LAYOUT_6POINT1; // FL FR FC LFE BC SL SR
        break;
    case 8:
        mask = AV_CH_LAYOUT_7POINT1; // FL FR FC LFE BL BR SL SR
        break;
    default:
        av_channel_layout_default(out, channels);
        return;
    }
    // Either way out ends up holding a layout that the caller has to uninit.
    if (av_channel_layout_from_mask(out, mask) < 0)
        av_channel_layout_default(out, channels);
}
} // namespace

// The output must be open already: writePts and writeSpeed read its timeline, which is empty until
// then. Starting nextPts_ at target gives a first frame without a timestamp a place at the start.
AudioResampler::AudioResampler(AudioOutput& out, AVRational timeBase, double startOffset,
                               double target)
    : out_(out), timeBase_(timeBase), startOffset_(startOffset), target_(target), nextPts_(target) {
    keptPts_ = placedPts_ = out_.writePts();
    useSpeed(out_.writeSpeed());
}

AudioResampler::~AudioResampler() {
    av_channel_layout_uninit(&inLayout_);
}

// Makes swr_ fit the frame's format, rebuilding it only on a change. A missing or invalid layout
// is replaced by the default for its channel count before comparing, so such frames match each
// other and do not force a rebuild every time.
bool AudioResampler::configure(const AVFrame* f) {
    AVChannelLayout in{};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || !av_channel_layout_check(&f->ch_layout))
        av_channel_layout_default(&in, f->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&in, &f->ch_layout) < 0)
        return false;
    if (swr_ && inRate_ == f->sample_rate && inFormat_ == f->format &&
        av_channel_layout_compare(&in, &inLayout_) == 0) {
        av_channel_layout_uninit(&in);
        return true;
    }
    // Output what is buffered in the old resampler before switching.
    if (swr_)
        convertRest();
    AVChannelLayout outLayout{};
    sdlLayout(&outLayout, out_.channels());
    SwrContext* s = nullptr;
    const int ret =
        swr_alloc_set_opts2(&s, &outLayout, AV_SAMPLE_FMT_S16, out_.rate(), &in,
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    // Handed over before ret is looked at, so swr_ releases the old context and also owns the new
    // one if its init fails. The failure path leaves swr_ null, which makes the next frame try
    // again.
    swr_.reset(s);
    if (ret < 0 || swr_init(swr_.get()) < 0) {
        swr_.reset();
        av_channel_layout_uninit(&in);
        return false;
    }
    av_channel_layout_uninit(&inLayout_);
    // A plain struct copy passes ownership of the layout on, so in must not be uninitialised after
    // this.
    inLayout_ = in;
    inRate_ = f->sample_rate;
    inFormat_ = f->format;
    return true;
}

// Whatever the old filter still held is dropped with it; followSpeed plays that stretch again from
// kept_. At normal speed there is no filter, and sound goes straight to emit.
void AudioResampler::useSpeed(double speed) {
    tempo_.reset();
    if (std::abs(speed - 1.0) > 1e-9)
        tempo_ = std::make_unique<Tempo>(out_.channels(), out_.rate(), speed);
}

bool AudioResampler::emit(const int16_t* data, std::size_t count) {
    // The ramp may span several calls: at 48 kHz it has 241 steps, from 1/241 to 1, and after a
    // first piece of 100 frames the next starts at 101/241. Silence leaves fadeIn_ alone, so the
    // ramp waits for real sound. The scaled copy keeps kept_ unfaded for another replay.
    if (fadeIn_ > 0 && data && count > 0) {
        const int ch = out_.channels();
        const auto total = static_cast<std::size_t>(kFadeInSeconds * out_.rate()) + 1;
        const std::size_t n = std::min(count, fadeIn_);
        faded_.resize(n * ch);
        for (std::size_t k = 0; k < n; ++k) {
            const float g = static_cast<float>(total - fadeIn_ + k + 1) / static_cast<float>(total);
            for (int c = 0; c < ch; ++c)
                faded_[k * ch + c] = static_cast<int16_t>(static_cast<float>(data[k * ch + c]) * g);
        }
        fadeIn_ -= n;
        if (!out_.write(faded_.data(), n))
            return false;
        data += n * ch;
        count -= n;
    }
    return count == 0 || out_.write(data, count);
}

bool AudioResampler::out(const int16_t* data, std::size_t count) {
    if (tempo_) {
        // count is in frames of media time, so 48000 frames at speed 2 become 24000 frames of
        // silence.
        if (!tempo_->ok()) // no filter: the time goes on in silence
            return emit(nullptr, static_cast<std::size_t>(count / tempo_->speed()));
        return tempo_->push(data, count,
                            [this](const int16_t* d, std::size_t n) { return emit(d, n); });
    }
    return emit(data, count);
}

// Records the sound in kept_ before handing it out. AudioOutput::write also returns true when it
// breaks off for a new speed, leaving the rest unwritten, and followSpeed can then replay it from
// here. kept_ spans keptPts_ to placedPts_, so the three must change together.
bool AudioResampler::write(const int16_t* data, std::size_t count) {
    const int ch = out_.channels();
    const auto most = static_cast<std::size_t>(1.5 * kKeepSeconds * out_.rate());
    placedPts_ += static_cast<double>(count) / out_.rate();
    if (count >= most) { // a long silence, or sound: only its end is kept
        const std::size_t tail = most * 2 / 3;
        kept_.assign(data ? data + (count - tail) * ch : nullptr,
                     data ? data + count * ch : nullptr);
        kept_.resize(tail * ch, 0);
        keptPts_ = placedPts_ - static_cast<double>(tail) / out_.rate();
    } else {
        if (data)
            kept_.insert(kept_.end(), data, data + count * ch);
        else
            kept_.resize(kept_.size() + count * ch, 0);
        // Trimming from 3 s down to 2 s, rather than to the limit, spares moving the whole buffer
        // on every write.
        if (kept_.size() > most * ch) {
            const std::size_t drop = kept_.size() / ch - most * 2 / 3;
            kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(drop * ch));
            keptPts_ += static_cast<double>(drop) / out_.rate();
        }
    }
    if (!out(data, count))
        return false;
    return followSpeed();
}

// Loops because another speed may be asked during the replay, which cuts it short as well.
bool AudioResampler::followSpeed() {
    double speed = 1.0, from = 0.0;
    while (out_.takeSpeed(&speed, &from)) {
        useSpeed(speed);
        fadeIn_ = static_cast<std::size_t>(kFadeInSeconds * out_.rate()) + 1;
        const int ch = out_.channels();
        const auto keptFrames = static_cast<int64_t>(kept_.size() / ch);
        if (from >= placedPts_) { // the device went past what was placed (a stall)
            kept_.clear();
            keptPts_ = placedPts_ = from;
            continue;
        }
        // With kept_ running from 10.0 to 12.0 s and from at 11.5, first is 72000 at 48 kHz and
        // the last 24000 frames are replayed. They go through out, not write, as they are already
        // counted in kept_ and placedPts_.
        const int64_t first =
            std::clamp<int64_t>(std::llround((from - keptPts_) * out_.rate()), 0, keptFrames);
        if (!out(kept_.data() + first * ch, static_cast<std::size_t>(keptFrames - first)))
            return false;
    }
    return true;
}

bool AudioResampler::place(const int16_t* data, int count, double pts) {
    if (!followSpeed())
        return false;
    // With a filter, the output's position lags by what the filter holds back, so the count of
    // sound placed is used instead.
    const double expected = tempo_ ? placedPts_ : out_.writePts();
    if (std::abs(expected - placedPts_) * out_.rate() > 0.5) { // the device went past in silence
        kept_.clear();
        keptPts_ = placedPts_ = expected;
    }
    const int ch = out_.channels();
    // Sound due at 5.0 s when 4.9 is expected gets 4800 frames of silence first at 48 kHz; the
    // other way round, its first 4800 frames are cut, or all of it if shorter.
    if (pts > expected + kGapTolerance) {
        // A gap in the sound, however long, is silence: the sound after it keeps its time.
        const auto gap = static_cast<std::size_t>(std::llround((pts - expected) * out_.rate()));
        if (!write(nullptr, gap))
            return false;
    } else if (pts < expected - kGapTolerance) {
        const auto overlap = std::llround((expected - pts) * out_.rate());
        if (overlap >= count)
            return true;
        data += overlap * ch;
        count -= static_cast<int>(overlap);
    }
    return write(data, static_cast<std::size_t>(count));
}

bool AudioResampler::convertRest() {
    if (!swr_)
        return true;
    const int outMax = swr_get_out_samples(swr_.get(), 0);
    if (outMax <= 0)
        return true;
    converted_.resize(static_cast<std::size_t>(outMax) * out_.channels());
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted_.data())};
    // Null input makes swr_convert give out what it has buffered.
    const int n = swr_convert(swr_.get(), out, outMax, nullptr, 0);
    return n <= 0 || write(converted_.data(), static_cast<std::size_t>(n));
}

bool AudioResampler::flush() {
    if (!convertRest() || !followSpeed())
        return false;
    // Sound shorter than the resampler's filter (a few samples at a rate of a few hertz) comes
    // out as nothing: its time passes in silence.
    const double expected = tempo_ ? placedPts_ : out_.writePts();
    if (nextPts_ > expected + kGapTolerance &&
        !write(nullptr,
               static_cast<std::size_t>(std::llround((nextPts_ - expected) * out_.rate()))))
        return false;
    return !tempo_ || !tempo_->ok() ||
           tempo_->flush([this](const int16_t* d, std::size_t n) { return emit(d, n); });
}

// False means only that the output has stopped. A frame that cannot be converted is passed over
// with true, and place fills the hole with silence when later sound arrives.
bool AudioResampler::push(const AVFrame* f) {
    if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0)
        return true;
    double pts = f->best_effort_timestamp != AV_NOPTS_VALUE
                     ? toSeconds(f->best_effort_timestamp, timeBase_) - startOffset_
                     : nextPts_;
    // Set before any trimming, so frames skipped ahead of the target still move the time on for
    // followers without a timestamp.
    nextPts_ = pts + static_cast<double>(f->nb_samples) / f->sample_rate;
    int skip = 0;
    if (pts < target_) {
        // With target 10.0, a 1024-frame block at 9.99 s and 48 kHz loses 480 frames; the other
        // 544 are placed at 10.0.
        skip = static_cast<int>(std::llround((target_ - pts) * f->sample_rate));
        if (skip >= f->nb_samples)
            return true; // wholly before the start
        pts = target_;
    }
    if (!configure(f))
        return true;
    const auto fmtIn = static_cast<AVSampleFormat>(f->format);
    const int bps = av_get_bytes_per_sample(fmtIn);
    const bool planar = av_sample_fmt_is_planar(fmtIn);
    const int channels = f->ch_layout.nb_channels;
    inPlanes_.resize(planar ? channels : 1);
    // Planar sound has one plane per channel, packed sound a single one with channels interleaved:
    // skipping 480 stereo S16 frames moves 960 bytes in each plane, or 1920 in the one.
    for (std::size_t i = 0; i < inPlanes_.size(); ++i)
        inPlanes_[i] =
            f->extended_data[i] + static_cast<std::ptrdiff_t>(skip) * bps * (planar ? 1 : channels);
    const int inCount = f->nb_samples - skip;
    const int outMax = swr_get_out_samples(swr_.get(), inCount);
    if (outMax <= 0)
        return true;
    converted_.resize(static_cast<std::size_t>(outMax) * out_.channels());
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted_.data())};
    const int n = swr_convert(swr_.get(), out, outMax, inPlanes_.data(), inCount);
    if (n <= 0)
        return true;
    return place(converted_.data(), n, pts);
}

} // namespace orlune::detail
