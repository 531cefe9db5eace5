// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProbeCache.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace orlune::detail {

// Remembers what probing found out about one media file, so that opening it again can fill in the
// format context without probing. A FileStamp identifies the file by path, size, modification time
// and a hash of its first and last 64 KiB; out may be partly filled when this returns false.
// remember replaces the single entry and recall copies it back, both under one mutex. recall needs
// a context whose format and streams are already known, since it compares them with the entry
// first.
bool FileStamp::of(const std::string& pathUtf8, FileStamp* out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p = pathFromUtf8(pathUtf8);
    out->path = pathUtf8;
    out->size = fs::file_size(p, ec);
    if (ec)
        return false;
    out->modified = fs::last_write_time(p, ec).time_since_epoch().count();
    if (ec)
        return false;
    std::ifstream in(p, std::ios::binary);
    constexpr std::uintmax_t kEnd = 64u << 10;
    // A 200 KiB file is read at 0 to 64 and 136 to 200 KiB. One of 100 KiB is read whole, the
    // second part starting at 64, so no byte is hashed twice.
    std::vector<char> bytes(static_cast<std::size_t>(std::min(out->size, 2 * kEnd)));
    const std::size_t head = static_cast<std::size_t>(std::min(out->size, kEnd));
    in.read(bytes.data(), static_cast<std::streamsize>(head));
    if (bytes.size() > head) {
        in.seekg(static_cast<std::streamoff>(out->size - (bytes.size() - head)));
        in.read(bytes.data() + head, static_cast<std::streamsize>(bytes.size() - head));
    }
    // A failed open or a short read, as when the file shrank after its size was taken, ends up
    // here.
    if (!in)
        return false;
    uint64_t h = 14695981039346656037ull; // FNV-1a
    // Without the cast, a negative char would be sign-extended and alter the upper bits of the
    // hash too.
    for (const char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    out->hash = h;
    return true;
}

ProbeCache& ProbeCache::instance() {
    static ProbeCache cache;
    return cache;
}

bool ProbeCache::serves(const AVInputFormat* format) {
    // FFmpeg names a demuxer by a comma-separated list; including the comma matches the whole
    // first name, not just its beginning.
    return std::strncmp(format->name, "mov,", 4) == 0 ||
           std::strncmp(format->name, "matroska,", 9) == 0;
}

bool ProbeCache::recall(const FileStamp& stamp, AVFormatContext* fmt) {
    std::lock_guard<std::mutex> lk(m_);
    if (!(stamp == stamp_) || fmt->iformat != format_ || fmt->nb_streams != streams_.size())
        return false;
    // Every stream is compared before one is written, so a mismatch leaves fmt untouched. The time
    // base must agree because start_time and duration are counted in it.
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        const Stream& m = streams_[i];
        if (st->codecpar->codec_type != m.par->codec_type ||
            st->codecpar->codec_id != m.par->codec_id || av_cmp_q(st->time_base, m.timeBase) != 0)
            return false;
    }
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        const Stream& m = streams_[i];
        if (avcodec_parameters_copy(st->codecpar, m.par.get()) < 0)
            return false; // the caller probes, which sets every field again
        st->avg_frame_rate = m.avgRate;
        st->r_frame_rate = m.realRate;
        st->start_time = m.start;
        st->duration = m.duration;
    }
    fmt->start_time = start_;
    fmt->duration = duration_;
    fmt->bit_rate = bitRate_;
    return true;
}

void ProbeCache::remember(const FileStamp& stamp, const AVFormatContext* fmt) {
    std::lock_guard<std::mutex> lk(m_);
    // The old entry goes first, so each early return below leaves the cache empty instead of
    // holding the previous file's streams.
    stamp_ = FileStamp{};
    streams_.clear();
    if (!servable(fmt))
        return;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        Stream m;
        m.par.reset(avcodec_parameters_alloc());
        if (!m.par || avcodec_parameters_copy(m.par.get(), st->codecpar) < 0) {
            streams_.clear();
            return;
        }
        m.avgRate = st->avg_frame_rate;
        m.realRate = st->r_frame_rate;
        m.timeBase = st->time_base;
        m.start = st->start_time;
        m.duration = st->duration;
        streams_.push_back(std::move(m));
    }
    // The stamp is set only once every stream has been copied, so it never vouches for a partial
    // list.
    stamp_ = stamp;
    format_ = fmt->iformat;
    start_ = fmt->start_time;
    duration_ = fmt->duration;
    bitRate_ = fmt->bit_rate;
}

bool ProbeCache::servable(const AVFormatContext* fmt) {
    if (!serves(fmt->iformat))
        return false;
    int video = 0;
    int audio = 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        if (par->codec_id == AV_CODEC_ID_NONE)
            return false;
        // Cover art is a video stream to FFmpeg, so a film with an attached picture counts two and
        // is not kept. Subtitle streams are not limited.
        video += par->codec_type == AVMEDIA_TYPE_VIDEO;
        audio += par->codec_type == AVMEDIA_TYPE_AUDIO;
    }
    return video <= 1 && audio <= 1;
}

} // namespace orlune::detail
