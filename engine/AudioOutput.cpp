// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioOutput.h"

#include "Reaper.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

namespace orlune::detail {

// An open SDL device. Its callback feeds sink, which changes only under SDL's lock of the
// device; nobody (silence) while the device waits to be taken over.
struct AudioDevice {
    SDL_AudioDeviceID id = 0;
    SDL_AudioSpec have{};
    std::string key; // what it was opened for: driver, disk file, rate and channels asked
    AudioOutput* sink = nullptr;
    // The last few milliseconds of a silenced output's sound, faded out: played from tailRead
    // on before anything else, so that sound cut off ends without a click. Both under SDL's
    // device lock: the callback owns them while the device is unlocked.
    std::vector<int16_t> tail;
    std::size_t tailRead = 0;
};

namespace {

// Rates sound hardware and sound servers play as they are; sound at any other rate is
// resampled to the device's own rate, or to kDefaultRate where the driver does not tell it.
constexpr int kHardwareRates[] = {8000,  11025, 16000, 22050,  32000, 44100,
                                  48000, 88200, 96000, 176400, 192000};
constexpr int kDefaultRate = 48000;
constexpr double kFadeSeconds = 0.005; // pause, resume and volume ramps
constexpr double kStallSeconds = 0.25; // a dry ring for this long is sound that has stopped
// A device left by a closed output waits this long for the next engine to take it over.
constexpr auto kLeftDeviceWait = std::chrono::milliseconds(500);
// A new speed keeps this much of the sound the device has yet to play, fading out over its
// end, so that it takes effect at once without a click.
constexpr double kSpeedKeepSeconds = 0.02;

// SDL's audio subsystem, started with the first engine that has sound and kept up while the
// program runs: starting it again for every file costs a slow device's start-up each time.
// Only a change of SDL_AUDIODRIVER (tests choose drivers that way) starts it again, once no
// device is open.
std::mutex sdlMutex; // also serialises opening and closing devices, which SDL does not
bool sdlUp = false;
int openDevices = 0;
std::unique_ptr<AudioDevice> leftDevice; // under sdlMutex: open, paused, feeding nobody
std::condition_variable leftCv;          // leftDevice was taken over or closed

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

// SDL's disk driver writes what would be heard into a file, which every open starts anew.
bool recordsToFile() {
    std::lock_guard<std::mutex> lk(sdlMutex);
    const char* driver = sdlUp ? SDL_GetCurrentAudioDriver() : nullptr;
    return driver && std::strcmp(driver, "disk") == 0;
}

void closeLocked(std::unique_ptr<AudioDevice> dev) { // under sdlMutex
    if (!dev)
        return;
    SDL_CloseAudioDevice(dev->id); // waits for a callback in progress
    --openDevices;
}

bool hardwareRate(int rate) {
    return std::find(std::begin(kHardwareRates), std::end(kHardwareRates), rate) !=
           std::end(kHardwareRates);
}

// Frames per SDL callback: about 21 ms at any rate (1024 at 48 kHz, at most 32 ms). SDL's audio
// thread sleeps a buffer's time between callbacks, and closing a device waits for it.
Uint16 deviceSamples(int rate) {
    int n = 256;
    while (n < 4096 && static_cast<int64_t>(n) * 48000 < static_cast<int64_t>(rate) * 1024)
        n *= 2;
    return static_cast<Uint16>(n);
}

// The rate of the driver's default device where it tells one that hardware plays, else
// kDefaultRate. Under sdlMutex, with SDL's audio up.
int ownRateLocked() {
#if SDL_VERSION_ATLEAST(2, 24, 0)
    char* name = nullptr;
    SDL_AudioSpec own{};
    const bool told = SDL_GetDefaultAudioInfo(&name, &own, 0) == 0;
    SDL_free(name);
    if (told && hardwareRate(own.freq))
        return own.freq;
#endif
    return kDefaultRate;
}

std::string deviceKey(int rate, int channels) {
    const char* driver = SDL_getenv("SDL_AUDIODRIVER");
    const char* file = SDL_getenv("SDL_DISKAUDIOFILE");
    return std::string(driver ? driver : "") + '\n' + (file ? file : "") + '\n' +
           std::to_string(rate) + '\n' + std::to_string(channels);
}

// Opens a device for want (at the device's own rate when want.freq is 0); null when there is
// none. othersOpen receives whether other devices were open then.
std::unique_ptr<AudioDevice> openDevice(const SDL_AudioSpec& want, int allowedChanges,
                                        bool* othersOpen) {
    auto dev = std::make_unique<AudioDevice>();
    SDL_AudioSpec spec = want;
    spec.userdata = dev.get();
    std::lock_guard<std::mutex> lk(sdlMutex);
    // SDL keeps data for each thread that calls it (its error text), which only the threads SDL
    // made give back as they end; engines open on threads of the caller's.
    struct ThreadDataFreer {
        ~ThreadDataFreer() { SDL_TLSCleanup(); }
    } threadData;
    if (othersOpen)
        *othersOpen = openDevices > 0;
    if (!startSdlAudio())
        return nullptr;
    if (spec.freq == 0) {
        spec.freq = ownRateLocked();
        spec.samples = deviceSamples(spec.freq);
    }
    dev->id = SDL_OpenAudioDevice(nullptr, 0, &spec, &dev->have, allowedChanges);
    if (dev->id == 0)
        return nullptr;
    ++openDevices;
    return dev;
}

void setSink(AudioDevice& dev, AudioOutput* sink) {
    SDL_LockAudioDevice(dev.id);
    dev.sink = sink;
    SDL_UnlockAudioDevice(dev.id);
}

} // namespace

AudioOutput::AudioOutput(Clock& clock) : clock_(clock) {}

SDL_AudioSpec AudioOutput::spec(int rate, int channels) {
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = deviceSamples(rate);
    want.callback = &AudioOutput::callback;
    return want;
}

AudioOutput::~AudioOutput() {
    stop();
}

bool AudioOutput::open(int rate, int channels, double startPts, double speed) {
    // Sound at a rate no hardware plays (a damaged file may declare 1 Hz) is resampled: SDL
    // sleeps a buffer's time at the device's rate, at 61 Hz 17 s, and closing waits for that.
    const int asked = rate > 0 ? rate : kDefaultRate;
    SDL_AudioSpec want = spec(
        asked, (channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 8)
                   ? channels
                   : 2);
    const std::string key = deviceKey(asked, want.channels);
    if (!hardwareRate(asked))
        want.freq = 0; // the device's own
    std::unique_ptr<AudioDevice> dev;
    {
        std::lock_guard<std::mutex> lk(sdlMutex);
        // A closed engine's device, as if opened for us. It keeps running, sinkless, until
        // start(): a pause here would hold back the old fade still to play, and play it late,
        // after a gap, as a click.
        if (leftDevice && leftDevice->key == key)
            dev = std::move(leftDevice);
        else
            closeLocked(std::move(leftDevice));
    }
    leftCv.notify_all();
    if (!dev) {
        if (driverChangeWanted())
            Reaper::drain(); // closed engines let go of their devices first
        // A closed engine gives its device back on the reaper's thread; where the driver has
        // only one device (SDL's dummy and disk drivers, exclusive hardware) that must be
        // done first.
        bool othersOpen = false;
        const int changes = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
        dev = openDevice(want, changes, &othersOpen);
        if (!dev && othersOpen) {
            Reaper::drain();
            dev = openDevice(want, changes, nullptr);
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
    setSink(*device_, this); // fed from here on, after whatever fade the device still plays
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
    std::unique_ptr<AudioDevice> older;
    {
        std::lock_guard<std::mutex> lk(sdlMutex);
        older = std::move(leftDevice);
        leftDevice = std::move(dev);
        left_ = leftDevice.get();
    }
    leftCv.notify_all();
    if (older) // two engines played at once: the older device goes, off this thread
        Reaper::post([gone = std::shared_ptr<AudioDevice>(std::move(older))]() mutable {
            std::lock_guard<std::mutex> lk(sdlMutex);
            SDL_CloseAudioDevice(gone->id);
            --openDevices;
        });
}

void AudioOutput::stop() {
    silence();
    // The next engine of a jump takes the device over within a moment; otherwise it closes.
    std::unique_lock<std::mutex> lk(sdlMutex);
    if (!left_)
        return;
    leftCv.wait_for(lk, kLeftDeviceWait, [&] { return leftDevice.get() != left_; });
    if (leftDevice.get() == left_)
        closeLocked(std::move(leftDevice));
    left_ = nullptr;
}

void AudioOutput::closeLeftDevice() {
    {
        std::lock_guard<std::mutex> lk(sdlMutex);
        closeLocked(std::move(leftDevice));
    }
    leftCv.notify_all();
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
    const bool toFile = recordsToFile();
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
    std::lock_guard<std::mutex> lk(sdlMutex);
    closeLocked(std::move(dev));
}

void AudioOutput::reopenAfterPause() {
    std::lock_guard<std::mutex> lk(deviceMutex_);
    {
        std::lock_guard<std::mutex> rl(ringMutex_);
        if (device_ || !closedForPause_ || paused_ || stopped_)
            return;
    }
    // Exactly the format the ring holds: SDL converts if the device has changed meanwhile.
    std::unique_ptr<AudioDevice> dev = openDevice(spec(rate_, channels_), 0, nullptr);
    closedForPause_ = false;
    if (!dev) {
        loseDevice();
        return;
    }
    dev->key = key_;
    setSink(*dev, this);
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
