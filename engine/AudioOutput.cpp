// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioOutput.h"

#include "AudioDevice.h"
#include "Reaper.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

namespace orlune::detail {

namespace {
constexpr double kFadeSeconds = 0.005; // pause, resume and volume ramps
constexpr double kStallSeconds = 0.25; // a dry ring for this long is sound that has stopped
// A new speed keeps this much of the sound the device has yet to play, fading out over its
// end, so that it takes effect at once without a click.
constexpr double kSpeedKeepSeconds = 0.02;
} // namespace

AudioOutput::AudioOutput(Clock& clock) : clock_(clock) {}

SDL_AudioSpec AudioOutput::spec(int rate, int channels) {
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = AudioDevices::deviceSamples(rate);
    want.callback = &AudioOutput::callback;
    return want;
}

AudioOutput::~AudioOutput() {
    stop();
}

bool AudioOutput::open(int rate, int channels, double startPts, double speed) {
    // Sound at a rate no hardware plays (a damaged file may declare 1 Hz) is resampled: SDL
    // sleeps a buffer's time at the device's rate, at 61 Hz 17 s, and closing waits for that.
    const int asked = rate > 0 ? rate : AudioDevices::kDefaultRate;
    SDL_AudioSpec want = spec(
        asked, (channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 8)
                   ? channels
                   : 2);
    const std::string key = AudioDevices::deviceKey(asked, want.channels);
    if (!AudioDevices::hardwareRate(asked))
        want.freq = 0; // the device's own
    // A closed engine's device, as if opened for us. It keeps running, sinkless, until
    // start(): a pause here would hold back the old fade still to play, and play it late,
    // after a gap, as a click.
    std::unique_ptr<AudioDevice> dev = AudioDevices::takeLeft(key);
    if (!dev) {
        if (AudioDevices::driverChangeWanted())
            Reaper::drain(); // closed engines let go of their devices first
        // A closed engine gives its device back on the reaper's thread; where the driver has
        // only one device (SDL's dummy and disk drivers, exclusive hardware) that must be
        // done first.
        bool othersOpen = false;
        const int changes = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
        dev = AudioDevices::open(want, changes, &othersOpen);
        if (!dev && othersOpen) {
            Reaper::drain();
            dev = AudioDevices::open(want, changes, nullptr);
        }
        if (!dev)
            return false;
        dev->key = key;
    }
    key_ = dev->key;
    rate_ = dev->have.freq;
    channels_ = dev->have.channels;
    latency_ = 2 * static_cast<int64_t>(dev->have.samples);
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        timeline_.assign(1, Span{0, startPts, speed > 0.0 ? speed : 1.0});
        cap_ = std::max<std::size_t>(static_cast<std::size_t>(rate_) / 4,
                                     static_cast<std::size_t>(dev->have.samples) * 4);
        ring_.assign(cap_ * channels_, 0);
    }
    std::lock_guard<std::mutex> lk(deviceMutex_);
    device_ = std::move(dev);
    return true;
}

void AudioOutput::start() {
    std::lock_guard<std::mutex> lk(deviceMutex_);
    started_ = true;
    bool paused = false;
    {
        std::lock_guard<std::mutex> rl(ringMutex_);
        paused = paused_;
    }
    if (!device_)
        return;
    AudioDevices::setSink(*device_,
                          this); // fed from here on, after whatever fade the device still plays
    if (!paused)
        SDL_PauseAudioDevice(device_->id, 0);
}

void AudioOutput::silence() {
    std::unique_ptr<AudioDevice> dev;
    {
        std::lock_guard<std::mutex> lk(deviceMutex_);
        dev = std::move(device_);
    }
    if (dev)
        SDL_LockAudioDevice(dev->id);
    {
        std::lock_guard<std::mutex> rl(ringMutex_);
        if (dev && !stopped_) {
            // The sound goes on from where the device is for a fade's length, fading out.
            const std::size_t n =
                std::min(fill_, static_cast<std::size_t>(kFadeSeconds * rate_) + 1);
            const float from = paused_ ? 0.0f : gain_;
            dev->tail.clear();
            dev->tailRead = 0;
            for (std::size_t k = 0; k < n && from > 0.0f; ++k) {
                const float g = from * (1.0f - static_cast<float>(k + 1) / static_cast<float>(n));
                const int16_t* src = &ring_[((read_ + k) % cap_) * channels_];
                for (int c = 0; c < channels_; ++c)
                    dev->tail.push_back(static_cast<int16_t>(static_cast<float>(src[c]) * g));
            }
        }
        stopped_ = true;
    }
    bool fading = false;
    if (dev) {
        dev->sink = nullptr;
        fading = dev->tailRead < dev->tail.size();
        SDL_UnlockAudioDevice(dev->id);
    }
    ringCv_.notify_all();
    if (!dev)
        return;
    if (!fading)
        SDL_PauseAudioDevice(dev->id, 1); // else it plays the fade out, then silence
    AudioDevices::leave(std::move(dev), &left_);
}

void AudioOutput::stop() {
    silence();
    // The next engine of a jump takes the device over within a moment; otherwise it closes.
    AudioDevices::closeUnlessTaken(&left_);
}

void AudioOutput::closeLeftDevice() {
    AudioDevices::closeLeft();
}

void AudioOutput::setPaused(bool paused) {
    if (paused) {
        {
            std::lock_guard<std::mutex> lk(ringMutex_);
            paused_ = true;
            fadedOut_ = false;
        }
        ringCv_.notify_all();
        // Once the sound has faded out, the device closes: a paused player runs no audio thread.
        Reaper::post([this] { pauseDeviceWhenFaded(); });
        return;
    }
    std::lock_guard<std::mutex> lk(deviceMutex_);
    if (device_ && started_)
        SDL_PauseAudioDevice(device_->id, 0);
    {
        std::lock_guard<std::mutex> rl(ringMutex_);
        paused_ = false;
    }
    ringCv_.notify_all();
    if (closedForPause_)
        Reaper::post([this] { reopenAfterPause(); });
}

void AudioOutput::pauseDeviceWhenFaded() {
    {
        std::unique_lock<std::mutex> rl(ringMutex_);
        ringCv_.wait_for(rl, std::chrono::milliseconds(250),
                         [&] { return fadedOut_ || stopped_ || !paused_; });
    }
    const bool toFile = AudioDevices::recordsToFile();
    std::unique_ptr<AudioDevice> dev;
    {
        std::lock_guard<std::mutex> lk(deviceMutex_);
        bool stillPaused = false;
        {
            std::lock_guard<std::mutex> rl(ringMutex_);
            stillPaused = paused_ && !stopped_;
        }
        if (!device_ || !stillPaused)
            return;
        if (toFile) {
            // Opening it again would start the recording afresh: it keeps the pause instead.
            SDL_PauseAudioDevice(device_->id, 1);
            return;
        }
        dev = std::move(device_);
        closedForPause_ = true;
    }
    AudioDevices::close(std::move(dev));
}

void AudioOutput::reopenAfterPause() {
    std::lock_guard<std::mutex> lk(deviceMutex_);
    {
        std::lock_guard<std::mutex> rl(ringMutex_);
        if (device_ || !closedForPause_ || paused_ || stopped_)
            return;
    }
    // Exactly the format the ring holds: SDL converts if the device has changed meanwhile.
    std::unique_ptr<AudioDevice> dev = AudioDevices::open(spec(rate_, channels_), 0, nullptr);
    closedForPause_ = false;
    if (!dev) {
        loseDevice();
        return;
    }
    dev->key = key_;
    AudioDevices::setSink(*dev, this);
    if (started_)
        SDL_PauseAudioDevice(dev->id, 0);
    device_ = std::move(dev);
}

void AudioOutput::loseDevice() {
    {
        std::lock_guard<std::mutex> rl(ringMutex_);
        lost_ = true;
        stalled_ = true;
        stalledFlag_ = true;
        played_ = std::max(played_, written_);
        read_ = fill_ = 0;
        if (done_ && !finished_) {
            finished_ = true;
            end_ = mediaAt(played_);
        }
    }
    ringCv_.notify_all();
    clock_.uncap();
}

double AudioOutput::mediaAt(int64_t n) const {
    auto it = std::upper_bound(timeline_.begin(), timeline_.end(), n,
                               [](int64_t f, const Span& s) { return f < s.frame; });
    const Span& s = it == timeline_.begin() ? timeline_.front() : *(it - 1);
    return s.pts + static_cast<double>(n - s.frame) * s.speed / rate_;
}

double AudioOutput::speedAt(int64_t n) const {
    auto it = std::upper_bound(timeline_.begin(), timeline_.end(), n,
                               [](int64_t f, const Span& s) { return f < s.frame; });
    return (it == timeline_.begin() ? timeline_.front() : *(it - 1)).speed;
}

double AudioOutput::writePts() const {
    std::lock_guard<std::mutex> lk(ringMutex_);
    return mediaAt(std::max(written_, played_ + static_cast<int64_t>(fill_)));
}

double AudioOutput::writeSpeed() const {
    std::lock_guard<std::mutex> lk(ringMutex_);
    return timeline_.back().speed;
}

void AudioOutput::askSpeed(double speed) {
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        askedSpeed_ = speed > 0.0 ? speed : 1.0;
    }
    ringCv_.notify_all();
}

bool AudioOutput::takeSpeed(double* speed, double* from) {
    std::lock_guard<std::mutex> lk(ringMutex_);
    if (askedSpeed_ <= 0.0)
        return false;
    *speed = askedSpeed_;
    askedSpeed_ = 0.0;
    // A few milliseconds of what the device has yet to play stay, fading out; the rest goes.
    const std::size_t keep = std::min(fill_, static_cast<std::size_t>(kSpeedKeepSeconds * rate_));
    const std::size_t fade = std::min(keep, static_cast<std::size_t>(kFadeSeconds * rate_) + 1);
    for (std::size_t k = 0; k < fade; ++k) {
        const float g = static_cast<float>(fade - k - 1) / static_cast<float>(fade);
        int16_t* frame = &ring_[((read_ + keep - fade + k) % cap_) * channels_];
        for (int c = 0; c < channels_; ++c)
            frame[c] = static_cast<int16_t>(static_cast<float>(frame[c]) * g);
    }
    fill_ = keep;
    written_ = played_ + static_cast<int64_t>(fill_);
    *from = mediaAt(written_);
    // Spans over before what is heard now are let go; the new one starts where writing goes on.
    while (timeline_.size() > 1 && timeline_[1].frame <= played_ - latency_)
        timeline_.erase(timeline_.begin());
    while (timeline_.size() > 1 && timeline_.back().frame >= written_)
        timeline_.pop_back();
    timeline_.push_back(Span{written_, *from, *speed});
    return true;
}

void AudioOutput::signalReady() {
    if (readySignalled_)
        return;
    readySignalled_ = true;
    if (onReady_)
        onReady_();
}

bool AudioOutput::write(const int16_t* src, std::size_t count) {
    while (count > 0) {
        bool nowReady = false;
        {
            std::unique_lock<std::mutex> lk(ringMutex_);
            ringCv_.wait(
                lk, [&] { return stopped_ || askedSpeed_ > 0.0 || (fill_ < cap_ && !paused_); });
            if (stopped_)
                return false;
            if (askedSpeed_ > 0.0)
                return true; // the writer takes the new speed and writes this again from there
            if (lost_) {     // no device: the sound goes nowhere
                written_ += static_cast<int64_t>(count);
                played_ = written_;
                break;
            }
            // Frames whose time the device has passed in silence (a stall) are dropped.
            const int64_t behind = played_ + static_cast<int64_t>(fill_) - written_;
            if (behind > 0) {
                const auto skip = std::min(count, static_cast<std::size_t>(behind));
                if (src)
                    src += skip * static_cast<std::size_t>(channels_);
                count -= skip;
                written_ += static_cast<int64_t>(skip);
                if (count == 0)
                    break;
            }
            const std::size_t writePos = (read_ + fill_) % cap_;
            const std::size_t n = std::min({count, cap_ - fill_, cap_ - writePos});
            const std::size_t samples = n * static_cast<std::size_t>(channels_);
            if (src)
                std::memcpy(&ring_[writePos * channels_], src, samples * sizeof(int16_t));
            else
                std::memset(&ring_[writePos * channels_], 0, samples * sizeof(int16_t));
            fill_ += n;
            count -= n;
            if (src)
                src += samples;
            written_ += static_cast<int64_t>(n);
            nowReady = fill_ >= cap_ / 2;
        }
        if (nowReady)
            signalReady();
    }
    return true;
}

void AudioOutput::finish() {
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        done_ = true;
        if (lost_ && !finished_) {
            finished_ = true;
            end_ = mediaAt(written_);
        }
    }
    signalReady();
}

bool AudioOutput::finished(double* end) const {
    std::lock_guard<std::mutex> lk(ringMutex_);
    if (end)
        *end = end_;
    return finished_;
}

void AudioOutput::callback(void* opaque, Uint8* stream, int len) {
    auto* dev = static_cast<AudioDevice*>(opaque);
    if (dev->tailRead < dev->tail.size()) {
        const std::size_t bytes = std::min(static_cast<std::size_t>(len),
                                           (dev->tail.size() - dev->tailRead) * sizeof(int16_t));
        std::memcpy(stream, dev->tail.data() + dev->tailRead, bytes);
        dev->tailRead += bytes / sizeof(int16_t);
        stream += bytes;
        len -= static_cast<int>(bytes);
        if (len <= 0)
            return;
    }
    if (dev->sink)
        dev->sink->fill(stream, len);
    else
        std::memset(stream, dev->have.silence, static_cast<std::size_t>(len));
}

void AudioOutput::fill(std::uint8_t* stream, int len) {
    auto* out = reinterpret_cast<int16_t*>(stream);
    const int ch = channels_;
    const std::size_t total = static_cast<std::size_t>(len) / (sizeof(int16_t) * ch);
    const auto now = Clock::Steady::now();
    std::size_t done = 0;
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        if (stopped_) {
            std::memset(stream, 0, static_cast<std::size_t>(len));
            return;
        }
        const bool pausedNow = paused_;
        const float targetGain = pausedNow ? 0.0f : volume_.load();
        const float step = 1.0f / static_cast<float>(kFadeSeconds * rate_);
        while (done < total && fill_ > 0 && !(pausedNow && gain_ <= 0.0f)) {
            const std::size_t n = std::min({total - done, fill_, cap_ - read_});
            const int16_t* src = &ring_[read_ * ch];
            int16_t* dst = out + done * ch;
            std::size_t k = 0;
            for (; k < n; ++k) {
                if (gain_ == targetGain)
                    break;
                gain_ = gain_ < targetGain ? std::min(targetGain, gain_ + step)
                                           : std::max(targetGain, gain_ - step);
                for (int c = 0; c < ch; ++c)
                    dst[k * ch + c] =
                        static_cast<int16_t>(static_cast<float>(src[k * ch + c]) * gain_);
                if (pausedNow && gain_ <= 0.0f) {
                    ++k;
                    break;
                }
            }
            if (!(pausedNow && gain_ <= 0.0f) && k < n) {
                const std::size_t samples = (n - k) * ch;
                const int16_t* s = src + k * ch;
                int16_t* o = dst + k * ch;
                if (gain_ == 1.0f)
                    std::memcpy(o, s, samples * sizeof(int16_t));
                else
                    for (std::size_t i = 0; i < samples; ++i)
                        o[i] = static_cast<int16_t>(static_cast<float>(s[i]) * gain_);
                k = n;
            }
            read_ = (read_ + k) % cap_;
            fill_ -= k;
            done += k;
        }
        played_ += static_cast<int64_t>(done);
        // Sound that stops while more is due (it ended early in the file, or cannot be
        // decoded): after a short wait the timeline goes on in silence, and the clock with it.
        bool silentTime = false;
        if (done > 0 || pausedNow || done_) {
            underrun_ = 0;
            stalled_ = false;
        } else {
            underrun_ += static_cast<int64_t>(total);
            stalled_ = underrun_ >= static_cast<int64_t>(kStallSeconds * rate_);
            if (stalled_) {
                played_ += static_cast<int64_t>(total);
                silentTime = true;
            }
        }
        stalledFlag_ = stalled_;
        fadedOut_ = pausedNow && (gain_ <= 0.0f || fill_ == 0);
        const double handedOut = mediaAt(played_);
        if ((done > 0 || silentTime) && !pausedNow)
            clock_.anchor(mediaAt(played_ - latency_), handedOut, now, speedAt(played_ - latency_));
        if (done_ && fill_ == 0 && !finished_) {
            finished_ = true;
            end_ = handedOut;
            clock_.uncap();
        }
    }
    if (done < total)
        std::memset(out + done * ch, 0, (total - done) * ch * sizeof(int16_t));
    ringCv_.notify_one();
}

} // namespace orlune::detail
