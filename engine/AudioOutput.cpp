// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioOutput.h"

#include "Reaper.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace orlune::detail {

namespace {

constexpr int kDeviceSamples = 1024;   // frames per SDL callback
constexpr double kFadeSeconds = 0.005; // pause, resume and volume ramps
constexpr double kStallSeconds = 0.25; // a dry ring for this long is sound that has stopped

// SDL's audio subsystem, started with the first engine that has sound and kept up while the
// program runs: starting it again for every file costs a slow device's start-up each time.
// Only a change of SDL_AUDIODRIVER (tests choose drivers that way) starts it again, once no
// device is open.
std::mutex sdlMutex; // also serialises opening and closing devices, which SDL does not
bool sdlUp = false;
int openDevices = 0;

bool driverChangeWanted() {
    const char* want = SDL_getenv("SDL_AUDIODRIVER");
    if (!want || !*want)
        return false;
    std::lock_guard<std::mutex> lk(sdlMutex);
    const char* current = sdlUp ? SDL_GetCurrentAudioDriver() : nullptr;
    return sdlUp && !(current && std::strstr(want, current));
}

bool startSdlAudio() { // under sdlMutex
    if (sdlUp && openDevices == 0) {
        const char* want = SDL_getenv("SDL_AUDIODRIVER");
        const char* current = SDL_GetCurrentAudioDriver();
        if (want && *want && !(current && std::strstr(want, current))) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            sdlUp = false;
        }
    }
    if (!sdlUp) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        sdlUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    return sdlUp;
}

} // namespace

AudioOutput::~AudioOutput() {
    stop();
}

bool AudioOutput::open(int rate, int channels, double startPts) {
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = rate > 0 ? rate : 48000;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(
        (channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 8)
            ? channels
            : 2);
    want.samples = kDeviceSamples;
    want.callback = &AudioOutput::callback;
    want.userdata = this;
    if (driverChangeWanted())
        Reaper::drain(); // closed engines let go of their devices first
    // A closed engine gives its device back on the reaper's thread; where the driver has only
    // one device (SDL's dummy and disk drivers, exclusive hardware) that must be done first.
    bool othersOpen = false;
    auto tryOpen = [&]() -> SDL_AudioDeviceID {
        std::lock_guard<std::mutex> lk(sdlMutex);
        if (!startSdlAudio())
            return 0;
        const SDL_AudioDeviceID id =
            SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        othersOpen = openDevices > 0;
        if (id != 0)
            ++openDevices;
        return id;
    };
    SDL_AudioDeviceID dev = tryOpen();
    if (dev == 0 && othersOpen) {
        Reaper::drain();
        dev = tryOpen();
    }
    if (dev == 0)
        return false;
    rate_ = have.freq;
    channels_ = have.channels;
    latency_ = 2.0 * have.samples / have.freq;
    startPts_ = startPts;
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        cap_ = std::max<std::size_t>(static_cast<std::size_t>(rate_) / 4,
                                     static_cast<std::size_t>(have.samples) * 4);
        ring_.assign(cap_ * channels_, 0);
    }
    std::lock_guard<std::mutex> lk(deviceMutex_);
    device_ = dev;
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
    if (device_ && !paused)
        SDL_PauseAudioDevice(device_, 0);
}

void AudioOutput::silence() {
    {
        std::lock_guard<std::mutex> rl(ringMutex_);
        stopped_ = true;
    }
    ringCv_.notify_all();
}

void AudioOutput::stop() {
    silence();
    std::lock_guard<std::mutex> lk(deviceMutex_);
    if (device_) {
        std::lock_guard<std::mutex> sl(sdlMutex);
        SDL_CloseAudioDevice(device_); // waits for a callback in progress
        --openDevices;
        device_ = 0;
    }
}

void AudioOutput::setPaused(bool paused) {
    if (paused) {
        {
            std::lock_guard<std::mutex> lk(ringMutex_);
            paused_ = true;
            fadedOut_ = false;
        }
        ringCv_.notify_all();
        // Once the sound has faded out, the device stops too: a paused device costs nothing.
        Reaper::post([this] { pauseDeviceWhenFaded(); });
        return;
    }
    std::lock_guard<std::mutex> lk(deviceMutex_);
    if (device_ && started_)
        SDL_PauseAudioDevice(device_, 0);
    {
        std::lock_guard<std::mutex> rl(ringMutex_);
        paused_ = false;
    }
    ringCv_.notify_all();
}

void AudioOutput::pauseDeviceWhenFaded() {
    {
        std::unique_lock<std::mutex> rl(ringMutex_);
        ringCv_.wait_for(rl, std::chrono::milliseconds(250),
                         [&] { return fadedOut_ || stopped_ || !paused_; });
    }
    std::lock_guard<std::mutex> lk(deviceMutex_);
    bool stillPaused = false;
    {
        std::lock_guard<std::mutex> rl(ringMutex_);
        stillPaused = paused_ && !stopped_;
    }
    if (device_ && stillPaused)
        SDL_PauseAudioDevice(device_, 1);
}

double AudioOutput::writePts() const {
    std::lock_guard<std::mutex> lk(ringMutex_);
    return startPts_ +
           static_cast<double>(std::max(written_, played_ + static_cast<int64_t>(fill_))) / rate_;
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
            ringCv_.wait(lk, [&] { return stopped_ || (fill_ < cap_ && !paused_); });
            if (stopped_)
                return false;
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
    static_cast<AudioOutput*>(opaque)->fill(stream, len);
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
        const double handedOut = startPts_ + static_cast<double>(played_) / rate_;
        if ((done > 0 || silentTime) && !pausedNow)
            clock_.anchor(handedOut - latency_, handedOut, now);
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
