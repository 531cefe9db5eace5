// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests hear: SDL's disk driver records what a device would play into a file, raw S16
// samples interleaved at the device's rate and channel count, read back once the engines that
// played it have let their devices go. Shared by the engine's, the subtitles' and the soak tests.
#pragma once

#include "MediaEngine.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace orlune::tests {

// Chooses SDL's audio driver for engines opened from now on ("none": no device at all).
inline void useAudio(const char* driver, const QString& diskFile = QString()) {
    qputenv("SDL_AUDIODRIVER", driver == QByteArray("none") ? "orlune-no-such-driver" : driver);
    if (!diskFile.isEmpty())
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(diskFile));
}

// Polls as the window does (more often) until the engine tells its end or timeoutMs pass;
// returns whether it ended.
inline bool playToEnd(MediaEngine& engine, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        FrameStatus status;
        engine.pollFrame(&status);
        if (status == FrameStatus::EndOfStream)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// What the disk driver wrote: interleaved S16 samples.
struct Sound {
    std::vector<qint16> samples;
    int channels = 2;
    int rate = 48000;

    std::size_t frames() const { return samples.size() / channels; }
    // First frame with any sample above the noise floor; frames() when silent throughout.
    std::size_t firstSound(int floor = 64) const {
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (std::abs(samples[i]) > floor)
                return i / channels;
        return frames();
    }
    // Last frame with any sample above the noise floor; 0 when silent throughout.
    std::size_t lastSound(int floor = 64) const {
        for (std::size_t i = samples.size(); i-- > 0;)
            if (std::abs(samples[i]) > floor)
                return i / channels;
        return 0;
    }
    // Peak level (0..1) over frames [from, to) on every channel.
    double peak(std::size_t from, std::size_t to) const {
        int p = 0;
        for (std::size_t i = from * channels; i < std::min(to, frames()) * channels; ++i)
            p = std::max(p, std::abs(static_cast<int>(samples[i])));
        return p / 32767.0;
    }
    std::size_t seconds(double s) const { return static_cast<std::size_t>(s * rate); }
    // The tone's frequency on a channel over frames [from, from + count), by its rising zero
    // crossings; 0 where it crosses fewer than three times.
    double tone(std::size_t from, std::size_t count, int channel = 0) const {
        int crossings = 0;
        std::size_t first = 0, last = 0;
        for (std::size_t i = from + 1; i < from + count && i < frames(); ++i) {
            if (samples[(i - 1) * channels + channel] < 0 && samples[i * channels + channel] >= 0) {
                if (crossings == 0)
                    first = i;
                last = i;
                ++crossings;
            }
        }
        if (crossings < 3)
            return 0.0;
        return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
    }
};

// The sound in path, once every closed engine's device has written its last.
inline Sound readSound(const QString& path, int channels = 2, int rate = 48000) {
    MediaEngine::waitForClosed();
    Sound s;
    s.channels = channels;
    s.rate = rate;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        s.samples.resize(static_cast<std::size_t>(bytes.size()) / 2);
        std::memcpy(s.samples.data(), bytes.constData(), s.samples.size() * 2);
    }
    return s;
}

// SDL's disk driver for the engines opened while it lives, recording into a temporary folder of
// its own; the dummy driver again once it goes (after the last device has let the file go).
class SoundRecording {
public:
    SoundRecording() : file_(dir_.filePath(QStringLiteral("sound.raw"))) {
        useAudio("disk", file_);
    }
    ~SoundRecording() {
        MediaEngine::waitForClosed();
        useAudio("dummy");
        qunsetenv("SDL_DISKAUDIOFILE");
    }
    SoundRecording(const SoundRecording&) = delete;
    SoundRecording& operator=(const SoundRecording&) = delete;

    const QString& file() const { return file_; }
    // What was heard so far, at the device's channel count and rate.
    Sound read(int channels = 2, int rate = 48000) const {
        return readSound(file_, channels, rate);
    }

private:
    QTemporaryDir dir_;
    QString file_;
};

} // namespace orlune::tests
