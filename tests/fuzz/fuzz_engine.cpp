// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the engine on arbitrary bytes as a media file, through its public calls only.
// Each input is written to a file, opened, polled for a short while, paused and resumed, and
// closed; the last picture handed out is read after the close. SDL's audio subsystem (dummy
// driver) stays up across inputs, so each engine's own start and stop of it costs nothing.
#include "MediaEngine.h"

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string mediaPath; // the file every input is written to
const auto kPollGap = std::chrono::milliseconds(1);

// Polls until time has passed or the media ended; keeps the last picture in kept.
void pollAWhile(orlune::MediaEngine& engine, std::shared_ptr<const orlune::VideoFrame>& kept,
                std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
        orlune::FrameStatus status = orlune::FrameStatus::NoFrame;
        if (auto frame = engine.pollFrame(&status))
            kept = std::move(frame);
        if (status == orlune::FrameStatus::EndOfStream)
            return;
        (void)engine.duration();
        std::this_thread::sleep_for(kPollGap);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "fuzz_engine: SDL audio: %s\n", SDL_GetError());
        std::abort();
    }
    const char* tmp = std::getenv("TMPDIR");
    mediaPath = std::string(tmp && *tmp ? tmp : "/tmp") + "/orlune-fuzz-" +
                std::to_string(getpid()) + ".media";
    std::atexit([] { std::remove(mediaPath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(mediaPath.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);

    std::shared_ptr<const orlune::VideoFrame> kept;
    {
        orlune::MediaEngine engine;
        std::string error;
        if (!engine.open(mediaPath, 0, &error)) {
            if (error.empty())
                std::abort(); // a failure always says why
            return 0;
        }
        engine.setVolume(0.5);
        pollAWhile(engine, kept, std::chrono::milliseconds(6));
        engine.togglePause();
        if (!engine.isPaused())
            std::abort();
        pollAWhile(engine, kept, std::chrono::milliseconds(2));
        engine.togglePause();
        pollAWhile(engine, kept, std::chrono::milliseconds(2));
        engine.close();
        orlune::FrameStatus status = orlune::FrameStatus::NoFrame;
        if (engine.pollFrame(&status) || engine.position() != 0.0)
            std::abort(); // nothing is open any more
    }
    // The picture outlives its engine: every byte of it is still readable.
    if (kept && kept->data) {
        if (kept->width <= 0 || kept->height <= 0 || kept->stride < kept->width * 3 ||
            kept->stride % 4 != 0)
            std::abort();
        unsigned sum = 0;
        for (int i = 0; i < kept->stride * kept->height; ++i)
            sum += kept->data[i];
        static volatile unsigned sink;
        sink = sum;
    }
    return 0;
}
