// SPDX-License-Identifier: GPL-3.0-or-later
// orlune_engine_bench: plays one file through MediaEngine headless, polling every 50 ms as the
// window does, and prints one JSON line of figures. Linux-only measuring tool.
// Usage: orlune_engine_bench FILE [--start SECONDS] [--seconds N] [--size WxH] [--trace]
// --trace prints each poll (wall ms, clock, picture pts, time spent in pollFrame) to stderr.
#include "MediaEngine.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
}

double peakRssMiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024.0; // KiB on Linux
}

// s as a JSON string: quotes, backslashes and control characters escaped, bytes that are not
// UTF-8 replaced, so that any file name keeps the line one valid JSON object.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // One UTF-8 sequence, copied whole when it is well formed.
            const int len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
            bool ok = len > 0 && i + len <= n && !(c >= 0xf8);
            for (int k = 1; ok && k < len; ++k)
                ok = (p[i + k] & 0xc0) == 0x80;
            if (ok) {
                out.append(s, i, static_cast<std::size_t>(len));
                i += static_cast<std::size_t>(len);
            } else {
                out += "\\ufffd";
                ++i;
            }
        }
    }
    out += '"';
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t i = static_cast<std::size_t>(std::ceil(p * v.size())) - 1;
    return v[std::min(i, v.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [--start SECONDS] [--seconds N] [--size WxH]\n",
                     argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    int start = 0;
    double limit = -1.0;
    int outWidth = 0; // --size WxH: pictures at the size a window shows them
    int outHeight = 0;
    bool trace = false;
    for (int i = 2; i < argc; i += 2) {
        if (!std::strcmp(argv[i], "--trace")) {
            trace = true;
            --i;
        } else if (i + 1 >= argc) {
            std::fprintf(stderr, "missing value for %s\n", argv[i]);
            return 2;
        } else if (!std::strcmp(argv[i], "--start"))
            start = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds"))
            limit = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--size"))
            std::sscanf(argv[i + 1], "%dx%d", &outWidth, &outHeight);
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }

    using Steady = std::chrono::steady_clock;
    const auto ms = [](Steady::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    const double cpu0 = cpuSeconds();
    const auto t0 = Steady::now();
    orlune::MediaEngine engine;
    engine.setOutputSize(outWidth, outHeight);
    std::string error;
    if (!engine.open(file, start, &error)) {
        std::fprintf(stderr, "open failed: %s\n", error.c_str());
        return 1;
    }
    const double openMs = ms(Steady::now() - t0);

    // The window's frame tick: a poll every 50 ms on a fixed schedule.
    const auto tick = std::chrono::milliseconds(50);
    double firstFrameMs = -1.0;
    double longestPollMs = 0.0;
    std::vector<double> sync;
    bool eos = false;
    const void* lastFrame = nullptr;
    auto next = t0 + tick;
    const double hardLimit = limit > 0 ? limit : 24.0 * 3600.0;
    for (;;) {
        std::this_thread::sleep_until(next);
        next += tick;
        const double clock = engine.position();
        orlune::FrameStatus status;
        const auto polled = Steady::now();
        auto frame = engine.pollFrame(&status);
        const double pollMs = ms(Steady::now() - polled);
        longestPollMs = std::max(longestPollMs, pollMs);
        if (status == orlune::FrameStatus::EndOfStream) {
            eos = true;
            break;
        }
        if (trace)
            std::fprintf(stderr, "%8.1f clock %.3f pts %.3f poll %.2f ms%s\n",
                         ms(Steady::now() - t0), clock, frame ? frame->pts : -1.0, pollMs,
                         frame.get() != lastFrame ? " new" : "");
        if (frame) {
            if (firstFrameMs < 0)
                firstFrameMs = ms(Steady::now() - t0);
            lastFrame = frame.get();
            // Past the media's end the last picture stays up by design: not a sync figure.
            if (clock < engine.duration())
                sync.push_back(std::fabs(clock - frame->pts) * 1000.0);
        }
        if (engine.position() - start >= hardLimit)
            break;
    }
    const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
    const auto stats = engine.stats();
    const double duration = engine.duration();
    const auto closing = Steady::now();
    engine.close();
    const double closeMs = ms(Steady::now() - closing);
    orlune::MediaEngine::waitForClosed(); // the freeing is part of the engine's CPU time
    const double cpu = cpuSeconds() - cpu0;
    std::printf("{\"file\":%s,\"start\":%d,\"open_ms\":%.1f,\"first_frame_ms\":%.1f,"
                "\"frames_shown\":%ld,\"frames_dropped\":%ld,\"sync_p50_ms\":%.1f,"
                "\"sync_p99_ms\":%.1f,\"sync_max_ms\":%.1f,\"cpu_s\":%.2f,\"wall_s\":%.2f,"
                "\"peak_rss_mib\":%.1f,\"duration\":%.3f,\"eos\":%s,\"close_ms\":%.2f,"
                "\"longest_poll_ms\":%.2f}\n",
                jsonString(file).c_str(), start, openMs, firstFrameMs, stats.framesShown,
                stats.framesDropped, percentile(sync, 0.5), percentile(sync, 0.99),
                percentile(sync, 1.0), cpu, wall, peakRssMiB(), duration, eos ? "true" : "false",
                closeMs, longestPollMs);
    return 0;
}
