// SPDX-License-Identifier: GPL-3.0-or-later
// orlune_engine_bench: plays one file through MediaEngine headless, polling as the window does
// (as each picture falls due, at least every 50 ms, no sooner than a 60 Hz screen's next
// refresh after the last new picture), and prints one JSON line of figures. Linux-only
// measuring tool.
// Usage: orlune_engine_bench FILE [--start SECONDS] [--seconds N] [--size WxH] [--hidden] [--trace]
//        orlune_engine_bench FILE --jumps S1,S2,... [--rounds N] [--size WxH]
//        orlune_engine_bench FILE --subtitle-jumps S1,S2,... [--rounds N] [--size WxH]
// --hidden plays as for a window hidden in the tray (setPicturesShown(false)).
// --trace prints each poll (wall ms, clock, picture pts, time spent in pollFrame) to stderr.
// --jumps times what a click on fast forward or back asks of the engine, headless: while it
// plays, close and open again at each of the seconds in turn, from open to the first picture
// ready. Beside each jump, in turn (A B A B), FFmpeg alone goes to the same picture the way
// players commonly do: a fresh decoder with a frame thread per core it may use and one more, a
// seek to the
// keyframe before, and the pictures before the target skipped inside the decoder (skip_frame);
// the engine is paused meanwhile.
// --subtitle-jumps times, for a file with a black picture and a white subtitle line always on,
// each open at the seconds given to the first picture handed out with the line drawn on it
// (bright pixels in its bottom third), polling every 5 ms.
#include "Decoder.h"
#include "FFmpegHandles.h"
#include "MediaEngine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

double least(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point t) {
    return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

// FFmpeg alone from a seek to the picture at `seconds`: ms to that picture decoded, or -1.
double ffmpegJump(AVFormatContext* fmt, int index, double seconds, int threads) {
    using namespace orlune::detail;
    const AVStream* st = fmt->streams[index];
    const auto t0 = Steady::now();
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    CodecPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!ctx || !pkt || !frame || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0)
        return -1.0;
    ctx->thread_count = threads;
    ctx->thread_type = FF_THREAD_FRAME;
    const double start =
        st->start_time != AV_NOPTS_VALUE ? st->start_time * av_q2d(st->time_base) : 0.0;
    const auto target = static_cast<int64_t>((start + seconds) / av_q2d(st->time_base));
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : AVRational{30, 1};
    const auto picture = static_cast<int64_t>(av_q2d(av_inv_q(rate)) / av_q2d(st->time_base));
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0 ||
        av_seek_frame(fmt, index, target, AVSEEK_FLAG_BACKWARD) < 0)
        return -1.0;
    while (av_read_frame(fmt, pkt.get()) >= 0) {
        if (pkt->stream_index == index) {
            const bool before = pkt->pts != AV_NOPTS_VALUE && pkt->pts + picture <= target;
            ctx->skip_frame = before ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
            avcodec_send_packet(ctx.get(), pkt.get());
            while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
                const bool reached = frame->best_effort_timestamp + picture > target;
                av_frame_unref(frame.get());
                if (reached)
                    return msSince(t0);
            }
        }
        av_packet_unref(pkt.get());
    }
    return -1.0;
}

int runJumps(const std::string& file, const std::vector<int>& seconds, int rounds, int outWidth,
             int outHeight) {
    std::mutex m;
    std::condition_variable cv;
    bool first = false;
    orlune::MediaEngine engine;
    engine.setOutputSize(outWidth, outHeight);
    engine.setOnFirstPicture([&] {
        std::lock_guard<std::mutex> lk(m);
        first = true;
        cv.notify_all();
    });
    AVFormatContext* opened = nullptr;
    const int ret = avformat_open_input(&opened, file.c_str(), nullptr, nullptr);
    const orlune::detail::FormatPtr fmt(ret < 0 ? nullptr : opened);
    if (!fmt || avformat_find_stream_info(fmt.get(), nullptr) < 0) {
        std::fprintf(stderr, "FFmpeg cannot open %s\n", file.c_str());
        return 1;
    }
    const int video = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    std::string error;
    if (video < 0 || !engine.open(file, seconds.front(), &error)) {
        std::fprintf(stderr, "open failed: %s\n", video < 0 ? "no video" : error.c_str());
        return 1;
    }
    const int threads = orlune::detail::Decoder::frameThreads();
    std::vector<double> ours;
    std::vector<double> theirs;
    bool oursFirst = true;
    for (int r = 0; r < rounds; ++r) {
        for (int s : seconds) {
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) != oursFirst) {
                    // The engine is paused meanwhile, so that both have the machine to themselves.
                    engine.togglePause();
                    const double t = ffmpegJump(fmt.get(), video, s, threads);
                    engine.togglePause();
                    if (t >= 0)
                        theirs.push_back(t);
                    continue;
                }
                // The engine plays a while first, as it does between a user's clicks.
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                engine.close();
                {
                    std::lock_guard<std::mutex> lk(m);
                    first = false;
                }
                const auto t0 = Steady::now();
                if (!engine.open(file, s, &error)) {
                    std::fprintf(stderr, "open failed: %s\n", error.c_str());
                    continue;
                }
                // The engine calls back under its own lock: ask it only without holding m.
                bool ready = engine.hasFirstPicture();
                if (!ready) {
                    std::unique_lock<std::mutex> lk(m);
                    ready = cv.wait_for(lk, std::chrono::seconds(5), [&] { return first; });
                }
                if (ready)
                    ours.push_back(msSince(t0));
            }
            oursFirst = !oursFirst;
        }
    }
    engine.close();
    orlune::MediaEngine::waitForClosed();
    std::printf("{\"file\":%s,\"jumps\":%zu,\"engine_jump_ms_p50\":%.1f,"
                "\"engine_jump_ms_min\":%.1f,\"engine_jump_ms_max\":%.1f,\"ffmpeg_jumps\":%zu,"
                "\"ffmpeg_jump_ms_p50\":%.1f,\"ffmpeg_jump_ms_min\":%.1f,"
                "\"ffmpeg_jump_ms_max\":%.1f,\"peak_rss_mib\":%.1f}\n",
                jsonString(file).c_str(), ours.size(), percentile(ours, 0.5), least(ours),
                percentile(ours, 1.0), theirs.size(), percentile(theirs, 0.5), least(theirs),
                percentile(theirs, 1.0), peakRssMiB());
    return ours.empty() ? 1 : 0;
}

// Bright (text) pixels in the bottom third of a picture.
long brightBottom(const orlune::VideoFrame& f) {
    long n = 0;
    for (int y = f.height * 2 / 3; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const std::uint8_t* p = f.data + static_cast<std::size_t>(y) * f.stride + x * 3;
            n += p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
    return n;
}

int runSubtitleJumps(const std::string& file, const std::vector<int>& seconds, int rounds,
                     int outWidth, int outHeight) {
    orlune::MediaEngine engine;
    engine.setOutputSize(outWidth, outHeight);
    std::vector<double> toPicture;
    std::vector<double> toLine;
    std::string error;
    for (int r = 0; r < rounds; ++r) {
        for (int s : seconds) {
            engine.close();
            const auto t0 = Steady::now();
            if (!engine.open(file, s, &error)) {
                std::fprintf(stderr, "open failed: %s\n", error.c_str());
                return 1;
            }
            double picture = -1.0;
            while (msSince(t0) < 5000.0) {
                orlune::FrameStatus status;
                const auto frame = engine.pollFrame(&status);
                if (frame && picture < 0)
                    picture = msSince(t0);
                if (frame && brightBottom(*frame) > 50) {
                    toPicture.push_back(picture);
                    toLine.push_back(msSince(t0));
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    engine.close();
    orlune::MediaEngine::waitForClosed();
    std::printf("{\"file\":%s,\"jumps\":%zu,\"first_picture_ms_p50\":%.1f,"
                "\"subtitle_ms_p50\":%.1f,\"subtitle_ms_min\":%.1f,\"subtitle_ms_max\":%.1f}\n",
                jsonString(file).c_str(), toLine.size(), percentile(toPicture, 0.5),
                percentile(toLine, 0.5), least(toLine), percentile(toLine, 1.0));
    return toLine.empty() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s FILE [--start SECONDS] [--seconds N] [--size WxH]\n"
                     "       %s FILE --jumps S1,S2,... [--rounds N] [--size WxH]\n",
                     argv[0], argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    int start = 0;
    double limit = -1.0;
    int outWidth = 0; // --size WxH: pictures at the size a window shows them
    int outHeight = 0;
    bool trace = false;
    bool hidden = false;
    std::vector<int> jumps;
    bool subtitleJumps = false;
    int rounds = 3;
    for (int i = 2; i < argc; i += 2) {
        if (!std::strcmp(argv[i], "--trace")) {
            trace = true;
            --i;
        } else if (!std::strcmp(argv[i], "--hidden")) {
            hidden = true;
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
        else if (!std::strcmp(argv[i], "--jumps") || !std::strcmp(argv[i], "--subtitle-jumps"))
            for (const char* p = argv[i + 1]; *p;) {
                char* end = nullptr;
                jumps.push_back(static_cast<int>(std::strtol(p, &end, 10)));
                subtitleJumps = !std::strcmp(argv[i], "--subtitle-jumps");
                p = *end == ',' ? end + 1 : end + std::strlen(end);
            }
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }

    if (subtitleJumps)
        return runSubtitleJumps(file, jumps, rounds, outWidth, outHeight);
    if (!jumps.empty())
        return runJumps(file, jumps, rounds, outWidth, outHeight);
    const auto ms = [](Steady::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    const double cpu0 = cpuSeconds();
    const auto t0 = Steady::now();
    orlune::MediaEngine engine;
    engine.setOutputSize(outWidth, outHeight);
    engine.setPicturesShown(!hidden);
    std::string error;
    if (!engine.open(file, start, &error)) {
        std::fprintf(stderr, "open failed: %s\n", error.c_str());
        return 1;
    }
    const double openMs = ms(Steady::now() - t0);

    // The window's frame tick: the next poll as the next picture falls due, no later than the
    // time label needs (50 ms) and no sooner than a 60 Hz screen shows a new picture after the
    // last one put up (counted from when that one was due), 4 ms after a poll that brought
    // nothing new.
    constexpr int kFrameTick = 50;
    constexpr int kSoonestTick = 4;
    constexpr int kRefresh = 16;
    const auto sinceStart = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t0).count();
    };
    double firstFrameMs = -1.0;
    double longestPollMs = 0.0;
    std::vector<double> sync;
    bool eos = false;
    const void* lastFrame = nullptr;
    long long tickDue = kFrameTick;
    long long shownSlot = 0;
    const double hardLimit = limit > 0 ? limit : 24.0 * 3600.0;
    for (;;) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(tickDue));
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
            if (frame.get() != lastFrame)
                shownSlot = std::min<long long>(sinceStart(), tickDue);
            lastFrame = frame.get();
            // Past the media's end the last picture stays up by design: not a sync figure.
            if (clock < engine.duration())
                sync.push_back(std::fabs(clock - frame->pts) * 1000.0);
        }
        if (engine.position() - start >= hardLimit)
            break;
        const long long now = sinceStart();
        const int due = engine.nextPictureDue();
        long long interval = kFrameTick;
        if (due >= 0) {
            const long long soonest =
                std::clamp<long long>(shownSlot + kRefresh - now, kSoonestTick, kFrameTick);
            interval = std::clamp<long long>(due, soonest, kFrameTick);
        }
        tickDue = now + interval;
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
