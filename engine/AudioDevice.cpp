// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioDevice.h"

#include "Reaper.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>

namespace orlune::detail {

namespace {

// Rates sound hardware and sound servers play as they are; sound at any other rate is
// resampled to the device's own rate, or to kDefaultRate where the driver does not tell it.
constexpr int kHardwareRates[] = {8000,  11025, 16000, 22050,  32000, 44100,
                                  48000, 88200, 96000, 176400, 192000};
// A device left by a closed output waits this long for the next engine to take it over.
constexpr auto kLeftDeviceWait = std::chrono::milliseconds(500);

// SDL's audio subsystem, started with the first engine that has sound and kept up while the
// program runs: starting it again for every file costs a slow device's start-up each time.
// Only a change of SDL_AUDIODRIVER (tests choose drivers that way) starts it again, once no
// device is open.
std::mutex sdlMutex; // also serialises opening and closing devices, which SDL does not
bool sdlUp = false;
int openDevices = 0;
std::unique_ptr<AudioDevice> leftDevice; // under sdlMutex: open, paused, feeding nobody
std::condition_variable leftCv;          // leftDevice was taken over or closed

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

void closeLocked(std::unique_ptr<AudioDevice> dev) { // under sdlMutex
    if (!dev)
        return;
    SDL_CloseAudioDevice(dev->id); // waits for a callback in progress
    --openDevices;
}

// The rate of the driver's default device where it tells one that hardware plays, else
// kDefaultRate. Under sdlMutex, with SDL's audio up.
int ownRateLocked() {
#if SDL_VERSION_ATLEAST(2, 24, 0)
    char* name = nullptr;
    SDL_AudioSpec own{};
    const bool told = SDL_GetDefaultAudioInfo(&name, &own, 0) == 0;
    SDL_free(name);
    if (told && AudioDevices::hardwareRate(own.freq))
        return own.freq;
#endif
    return AudioDevices::kDefaultRate;
}

} // namespace

bool AudioDevices::hardwareRate(int rate) {
    return std::find(std::begin(kHardwareRates), std::end(kHardwareRates), rate) !=
           std::end(kHardwareRates);
}

// SDL's audio thread sleeps a buffer's time between callbacks, and closing a device waits for
// it.
Uint16 AudioDevices::deviceSamples(int rate) {
    int n = 256;
    while (n < 4096 && static_cast<int64_t>(n) * 48000 < static_cast<int64_t>(rate) * 1024)
        n *= 2;
    return static_cast<Uint16>(n);
}

std::string AudioDevices::deviceKey(int rate, int channels) {
    const char* driver = SDL_getenv("SDL_AUDIODRIVER");
    const char* file = SDL_getenv("SDL_DISKAUDIOFILE");
    return std::string(driver ? driver : "") + '\n' + (file ? file : "") + '\n' +
           std::to_string(rate) + '\n' + std::to_string(channels);
}

bool AudioDevices::driverChangeWanted() {
    const char* want = SDL_getenv("SDL_AUDIODRIVER");
    if (!want || !*want)
        return false;
    std::lock_guard<std::mutex> lk(sdlMutex);
    const char* current = sdlUp ? SDL_GetCurrentAudioDriver() : nullptr;
    return sdlUp && !(current && std::strstr(want, current));
}

bool AudioDevices::recordsToFile() {
    std::lock_guard<std::mutex> lk(sdlMutex);
    const char* driver = sdlUp ? SDL_GetCurrentAudioDriver() : nullptr;
    return driver && std::strcmp(driver, "disk") == 0;
}

std::unique_ptr<AudioDevice> AudioDevices::open(const SDL_AudioSpec& want, int allowedChanges,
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

void AudioDevices::close(std::unique_ptr<AudioDevice> dev) {
    std::lock_guard<std::mutex> lk(sdlMutex);
    closeLocked(std::move(dev));
}

std::unique_ptr<AudioDevice> AudioDevices::takeLeft(const std::string& key) {
    std::unique_ptr<AudioDevice> dev;
    {
        std::lock_guard<std::mutex> lk(sdlMutex);
        if (leftDevice && leftDevice->key == key)
            dev = std::move(leftDevice);
        else
            closeLocked(std::move(leftDevice));
    }
    leftCv.notify_all();
    return dev;
}

void AudioDevices::leave(std::unique_ptr<AudioDevice> dev, AudioDevice** left) {
    std::unique_ptr<AudioDevice> older;
    {
        std::lock_guard<std::mutex> lk(sdlMutex);
        older = std::move(leftDevice);
        leftDevice = std::move(dev);
        *left = leftDevice.get();
    }
    leftCv.notify_all();
    if (older) // two engines played at once: the older device goes, off this thread
        Reaper::post([gone = std::shared_ptr<AudioDevice>(std::move(older))]() mutable {
            std::lock_guard<std::mutex> lk(sdlMutex);
            SDL_CloseAudioDevice(gone->id);
            --openDevices;
        });
}

void AudioDevices::closeUnlessTaken(AudioDevice** left) {
    std::unique_lock<std::mutex> lk(sdlMutex);
    if (!*left)
        return;
    leftCv.wait_for(lk, kLeftDeviceWait, [&] { return leftDevice.get() != *left; });
    if (leftDevice.get() == *left)
        closeLocked(std::move(leftDevice));
    *left = nullptr;
}

void AudioDevices::closeLeft() {
    {
        std::lock_guard<std::mutex> lk(sdlMutex);
        closeLocked(std::move(leftDevice));
    }
    leftCv.notify_all();
}

void AudioDevices::setSink(AudioDevice& dev, AudioOutput* sink) {
    SDL_LockAudioDevice(dev.id);
    dev.sink = sink;
    SDL_UnlockAudioDevice(dev.id);
}

} // namespace orlune::detail
