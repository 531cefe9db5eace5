// SPDX-License-Identifier: GPL-3.0-or-later
// SDL's audio subsystem and its devices, for AudioOutput: the subsystem is started with the
// first device and kept up while the program runs (again only when SDL_AUDIODRIVER changes,
// once no device is open); a device is opened for a rate and channel count (the device's own
// rate for one no hardware plays); a device a closed output leaves open waits for the next
// output to take it over (a jump reopens the same file at once), else is closed. One lock of
// its own, which also serialises opening and closing devices (SDL does not): taken after an
// output's device lock, before SDL's lock of a device (closing one waits for its callback).
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orlune::detail {

class AudioOutput;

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

class AudioDevices {
public:
    // The rate sound is resampled to where the driver does not tell its device's own.
    static constexpr int kDefaultRate = 48000;

    // Whether hardware and sound servers play sound at rate as it is.
    static bool hardwareRate(int rate);
    // Frames per SDL callback at rate: about 21 ms (1024 at 48 kHz, at most 32 ms).
    static Uint16 deviceSamples(int rate);
    // What a device for rate and channels is opened for: the driver and disk file asked too.
    static std::string deviceKey(int rate, int channels);
    // Whether SDL_AUDIODRIVER asks for another driver than the one running.
    static bool driverChangeWanted();
    // Whether the driver running writes what would be heard into a file (SDL's disk driver),
    // which every open starts anew.
    static bool recordsToFile();

    // Opens a device for want (at the device's own rate when want.freq is 0), its callback's
    // userdata the device; null when there is none. othersOpen receives whether other devices
    // were open then.
    static std::unique_ptr<AudioDevice> open(const SDL_AudioSpec& want, int allowedChanges,
                                             bool* othersOpen);
    static void close(std::unique_ptr<AudioDevice> dev); // waits for a callback in progress
    // The device a closed output left, when it was opened for key; one for another key is closed.
    static std::unique_ptr<AudioDevice> takeLeft(const std::string& key);
    // Leaves dev open, feeding nobody, for the next output to take over; the one left before goes
    // (closed on the reaper's thread). *left receives it, for its identity only.
    static void leave(std::unique_ptr<AudioDevice> dev, AudioDevice** left);
    // Waits a moment for the device left (*left) to be taken over, else closes it; clears *left.
    static void closeUnlessTaken(AudioDevice** left);
    static void closeLeft(); // closes the device left, if any
    // Makes sink the one dev feeds, under SDL's lock of the device.
    static void setSink(AudioDevice& dev, AudioOutput* sink);
};

} // namespace orlune::detail
