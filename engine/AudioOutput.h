// SPDX-License-Identifier: GPL-3.0-or-later
// The sound's way out: an SDL audio device, a bounded ring of interleaved S16 frames between
// the audio thread (the writer) and SDL's callback (the reader), the gain ramp of pause,
// resume and volume, and the reading of what has been heard, which steers the clock. The
// callback only copies from the ring; it never decodes, allocates or waits. The ring's lock is
// taken inside SDL's device lock (in the callback) and before the clock's.
// A closed output leaves its device open for a moment, feeding nobody: the next engine (a jump
// reopens the same file) takes it over instead of waiting for a device, which on a slow device,
// or where the driver has only one device, is most of a jump's time. A paused output closes
// its device once the sound has faded out, so no audio thread runs, and opens it again on
// resume; both happen on the reaper's thread. Devices are opened, left and taken over through
// AudioDevices (AudioDevice.h).
// The ring's frames stand for media time along a timeline of spans, each going at a speed of
// its own (sound played faster or slower is made so by the writer): a new speed asked while
// playing cuts the ring back to a few milliseconds beyond what the device has, and the writer
// goes on from the media time there at the new speed.
#pragma once

#include "Clock.h"

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orlune::detail {

struct AudioDevice; // an open SDL device and the output it feeds

class AudioOutput {
public:
    explicit AudioOutput(Clock& clock);
    ~AudioOutput(); // closes the device
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Opens a device for sound at about rate and channels, paused, its timeline starting at
    // startPts at speed (media seconds per second of sound); false when there is no device.
    // A rate no hardware plays gets the device's own instead (rate() tells which), to resample to.
    bool open(int rate, int channels, double startPts, double speed = 1.0);
    int rate() const { return rate_; }
    int channels() const { return channels_; }

    // Called once, on the writer's thread, when the ring is first half full or finished.
    void setOnReady(std::function<void()> f) { onReady_ = std::move(f); }

    // Appends count frames (silence when src is null), waiting for room; false on abort.
    bool write(const int16_t* src, std::size_t count);
    double writePts() const;   // media time of the next frame written (writer's thread)
    double writeSpeed() const; // the speed of the sound written now (writer's thread)

    // Asks the writer for sound at another speed (any thread): a writer waiting for room
    // returns from write at once, and write takes nothing until takeSpeed has been called.
    void askSpeed(double speed);
    // Writer: whether another speed was asked. If so, the ring keeps only a few milliseconds
    // of what the device has yet to play, and the timeline goes on from there at *speed;
    // *from receives the media time of the next frame to write.
    bool takeSpeed(double* speed, double* from);
    void finish(); // nothing more will be written
    // Whether everything written has been handed to the device, and the media time it ends.
    bool finished(double* end) const;

    // Whether the ring has run dry for a while with more sound still due: the timeline then
    // goes on in silence and sound that comes late is dropped up to where the device is.
    bool stalled() const { return stalledFlag_.load(); }

    void start(); // the device plays from now on
    // Fades out and stops handing out sound, then pauses the device; or resumes.
    void setPaused(bool paused);
    void setVolume(float v) { volume_ = v; }
    // Stops handing out sound at once (what the device has yet to play fades out over 5 ms,
    // without a click); the device is left for the next output; writers return false.
    void silence();
    void stop(); // silence, then closes the device unless another output took it over
    // Closes a device that no output has taken over (for tests reading what a device wrote).
    static void closeLeftDevice();

private:
    static void callback(void* opaque, Uint8* stream, int len);
    static SDL_AudioSpec spec(int rate, int channels); // interleaved S16 through callback
    void pauseDeviceWhenFaded();                       // on the reaper's thread
    void reopenAfterPause();                           // on the reaper's thread
    void loseDevice(); // no device after all: the sound's time runs without one
    // Media time of timeline frame n, and the speed there (under ringMutex_).
    double mediaAt(int64_t n) const;
    double speedAt(int64_t n) const;
    void fill(std::uint8_t* stream, int len);
    void signalReady();

    Clock& clock_;
    std::function<void()> onReady_; // set before the writer starts
    std::atomic<float> volume_{1.0f};

    std::mutex deviceMutex_; // the device and its running state; taken before ringMutex_
    std::unique_ptr<AudioDevice> device_;
    AudioDevice* left_ = nullptr; // the device this output left open on silence (identity only)
    bool started_ = false;
    bool closedForPause_ = false;

    // Set by open, read by everyone afterwards.
    int rate_ = 48000;
    int channels_ = 2;
    int64_t latency_ = 0; // frames handed out but not yet heard
    std::string key_;     // what the device was opened for

    // Guarded by ringMutex_.
    mutable std::mutex ringMutex_;
    std::condition_variable ringCv_;
    std::vector<int16_t> ring_;
    std::size_t cap_ = 0; // frames
    std::size_t read_ = 0;
    std::size_t fill_ = 0;
    int64_t played_ = 0;   // frames of the timeline handed to the device
    int64_t written_ = 0;  // frames of the timeline written
    int64_t underrun_ = 0; // frames of silence handed out in a row for want of sound
    // The timeline: frame `frame` onwards stands for media time from pts on at speed; sorted,
    // the first one starting at or before what is being heard.
    struct Span {
        int64_t frame;
        double pts;
        double speed;
    };
    std::vector<Span> timeline_;
    double askedSpeed_ = 0.0; // a speed asked and not taken yet (0: none)
    bool stalled_ = false;
    bool done_ = false;
    bool finished_ = false;
    double end_ = 0.0;
    float gain_ = 0.0f;
    bool paused_ = false;
    bool fadedOut_ = false; // paused and nothing audible handed out any more
    bool stopped_ = false;
    bool lost_ = false; // the device could not be opened again: sound is dropped, time runs

    std::atomic<bool> stalledFlag_{false}; // stalled_, for readers outside the ring's lock
    bool readySignalled_ = false;          // writer's thread only
};

} // namespace orlune::detail
