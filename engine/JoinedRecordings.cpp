// SPDX-License-Identifier: GPL-3.0-or-later
#include "JoinedRecordings.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace orlune::detail {

// Timestamps read at 16 places spread over the file tell a joined file: they step back, or
// leap forward far beyond the file's usual pace. Their sane steps add up to the joined length.
JoinScan scanForJoins(AVFormatContext* fmt, const std::atomic<bool>& abort) {
    constexpr int kPlaces = 16;
    constexpr int kPacketsEach = 64;
    constexpr int kNarrowing = 10; // halvings of a stretch with a break, down to 1/16384
    JoinScan scan;
    const int64_t size = fmt->pb ? avio_size(fmt->pb) : -1;
    int ref = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (ref < 0)
        ref = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    PacketPtr pkt(av_packet_alloc());
    if (size <= 0 || ref < 0 || !pkt)
        return scan;
    const AVRational tb = fmt->streams[ref]->time_base;
    // The first timestamp at or after byte pos, in microseconds; AV_NOPTS_VALUE if none.
    const auto timeAt = [&](int64_t pos) {
        if (abort || av_seek_frame(fmt, -1, pos, AVSEEK_FLAG_BYTE) < 0)
            return int64_t{AV_NOPTS_VALUE};
        for (int n = 0; n < kPacketsEach && av_read_frame(fmt, pkt.get()) >= 0; ++n) {
            const bool found = pkt->stream_index == ref && pkt->dts != AV_NOPTS_VALUE;
            const int64_t t = found ? av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q) : 0;
            av_packet_unref(pkt.get());
            if (found)
                return t;
        }
        return int64_t{AV_NOPTS_VALUE};
    };
    std::vector<std::pair<int64_t, int64_t>> places; // byte position, time
    for (int i = 0; i < kPlaces; ++i) {
        const int64_t t = timeAt(size * i / kPlaces);
        if (t != AV_NOPTS_VALUE)
            places.push_back({size * i / kPlaces, t});
    }
    if (places.size() >= 3) {
        std::vector<int64_t> steps;
        for (std::size_t i = 1; i < places.size(); ++i)
            steps.push_back(places[i].second - places[i - 1].second);
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        const int64_t usual = std::max<int64_t>(steps[steps.size() / 2], 0);
        // A step that breaks the timeline: back in time, or far beyond the usual pace.
        const auto breaks = [&](int64_t step) {
            return step < -AV_TIME_BASE || (step > 10 * AV_TIME_BASE && step > 8 * usual);
        };
        int64_t length = 0;
        for (std::size_t i = 1; i < places.size(); ++i) {
            auto [from, t0] = places[i - 1];
            auto [to, t1] = places[i];
            if (!breaks(t1 - t0)) {
                length += std::max<int64_t>(t1 - t0, 0);
                continue;
            }
            scan.joined = true;
            // Narrow the stretch down to the break; what lies on either side of it counts.
            const int64_t start0 = t0;
            const int64_t end1 = t1;
            for (int n = 0; n < kNarrowing && to - from > 1; ++n) {
                const int64_t mid = from + (to - from) / 2;
                const int64_t t = timeAt(mid);
                if (t == AV_NOPTS_VALUE)
                    break;
                if (t >= t0 - AV_TIME_BASE &&
                    t - t0 <= std::max<int64_t>(10 * AV_TIME_BASE, 2 * usual))
                    std::tie(from, t0) = std::make_pair(mid, t);
                else
                    std::tie(to, t1) = std::make_pair(mid, t);
            }
            length += (t0 - start0) + std::max<int64_t>(end1 - t1, 0);
        }
        if (scan.joined) {
            int64_t tail = usual;
            if (fmt->start_time != AV_NOPTS_VALUE && fmt->duration != AV_NOPTS_VALUE) {
                const int64_t rest = fmt->start_time + fmt->duration - places.back().second;
                if (!breaks(rest))
                    tail = std::max<int64_t>(rest, 0);
            }
            scan.length = static_cast<double>(length + tail) / AV_TIME_BASE;
        }
    }
    // Back to the beginning for the reader.
    if (av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BYTE) < 0)
        avformat_seek_file(fmt, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0);
    return scan;
}

JoinMemo& JoinMemo::instance() {
    static JoinMemo memo;
    return memo;
}

bool JoinMemo::recall(const FileStamp& stamp, JoinScan* out) {
    std::lock_guard<std::mutex> lk(m_);
    if (!have_ || !(stamp_ == stamp))
        return false;
    *out = scan_;
    return true;
}

void JoinMemo::remember(const FileStamp& stamp, JoinScan scan) {
    std::lock_guard<std::mutex> lk(m_);
    have_ = true;
    stamp_ = stamp;
    scan_ = scan;
}

} // namespace orlune::detail
