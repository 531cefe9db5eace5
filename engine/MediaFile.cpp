// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaFile.h"

#include "FrameQueue.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

namespace orlune::detail {

// Threads cost CPU and memory of their own (a frame in flight each): one thread decodes
// up to 1080p at 30 pictures a second with room to spare; larger or faster video gets
// the cores the process may run on, plus one (threads no core runs only add memory).
int MediaFile::decoderThreads(const AVStream* st) {
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        return 1;
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 30.0;
    const double pixelRate =
        static_cast<double>(st->codecpar->width) * st->codecpar->height * std::min(fps, 240.0);
    if (pixelRate <= 1920.0 * 1088.0 * 31.0)
        return 1;
    return Decoder::frameThreads();
}

// Pictures above 4096x2304 cost a whole picture per frame thread; their threads share the
// slices of one picture instead.
bool MediaFile::hugePictures(const AVStream* st) {
    return static_cast<int64_t>(st->codecpar->width) * st->codecpar->height > 4096 * 2304;
}

bool MediaFile::lengthKnown(double* length) const {
    bool jumped = false;
    const double furthest = demux.furthest(&jumped);
    if (demux.joinedLength() > 0.0) // joined recordings: exact once read to the end
        *length = demux.done() ? furthest : std::max(demux.joinedLength(), furthest);
    else if (knownDuration >= 0.0)
        // Joined recordings: the container tells the length of the first part only.
        *length = jumped ? std::max(knownDuration, furthest) : knownDuration;
    else
        return false;
    return true;
}

bool MediaFile::open(const std::string& path, double startSeconds, int audioTrack, bool sound,
                     std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    // Damaged media is expected and handled; FFmpeg's own complaints are not for users.
    static std::once_flag quietLog;
    std::call_once(quietLog, [] { av_log_set_level(AV_LOG_FATAL); });
    if (path.empty())
        return fail("没有指定要播放的文件");
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path fsPath = pathFromUtf8(path);
    const fs::file_status st = fs::status(fsPath, ec);
    if (ec || !fs::exists(st))
        return fail("找不到文件：" + path);
    if (!fs::is_regular_file(st))
        return fail("不是可以播放的文件（不是普通文件）：" + path);

    const int ret = demux.open(path);
    if (ret == AVERROR(ENOMEM))
        return fail("内存不足，无法打开：" + path);
    if (ret == AVERROR(EACCES) || ret == AVERROR(EPERM))
        return fail("无法读取文件（没有权限）：" + path);
    if (ret == AVERROR(ENOENT))
        return fail("找不到文件：" + path);
    if (ret == AVERROR_EXIT)
        return fail("打开文件超时，不是可以播放的媒体文件：" + path);
    if (ret < 0)
        return fail("不是可以播放的媒体文件：" + path);
    AVFormatContext* fmt = demux.format();

    const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    audioList = listAudioStreams(fmt);
    int a = -1;
    if (audioTrack >= 0 && audioTrack < static_cast<int>(audioList.size()))
        a = audioList[audioTrack].streamIndex;
    else
        a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, v >= 0 ? v : -1, nullptr, 0);
    if (v < 0 && a < 0)
        return fail("文件中没有音频或视频：" + path);
    // Reaching the start picture runs on every core it may use (up to 4); then the steady
    // count.
    const int startThreads = std::min(Decoder::cores(), 4);
    if (v >= 0 && videoDec.open(fmt->streams[v], decoderThreads(fmt->streams[v]),
                                hugePictures(fmt->streams[v]), startThreads)) {
        videoIndex = v;
        AVStream* vs = fmt->streams[v];
        coverArt = (vs->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        turn = orientationOf(vs);
        const AVRational sar = av_guess_sample_aspect_ratio(fmt, vs, nullptr);
        displayWidth = vs->codecpar->width;
        displayHeight = vs->codecpar->height;
        if (sar.num > 0 && sar.den > 0)
            displayWidth = std::max(1, static_cast<int>(std::lround(displayWidth * av_q2d(sar))));
        if (turn.swap)
            std::swap(displayWidth, displayHeight);
        AVRational rate = vs->avg_frame_rate.num > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            frameDuration = std::clamp(av_q2d(av_inv_q(rate)), 0.001, 1.0);
        const int64_t bytes = static_cast<int64_t>(std::max(vs->codecpar->width, 16)) *
                              std::max(vs->codecpar->height, 16) * 3 / 2;
        frameQueueCap = static_cast<std::size_t>(
            std::clamp<int64_t>(static_cast<int64_t>(kFrameQueueBytes) / bytes, 2, 6));
    }
    if (a >= 0 && sound && audioDec.open(fmt->streams[a], 1))
        audioIndex = a;
    for (int i = 0; i < static_cast<int>(audioList.size()); ++i)
        if (audioList[i].streamIndex == audioIndex)
            audioChoice = i;
    if (!videoDec.isOpen() && !audioDec.isOpen())
        return fail("文件中的音频和视频都无法解码：" + path);
    tags = readTags(fmt, a);
    const auto bytes = fs::file_size(fsPath, ec);
    info = readInfo(fmt, path, ec ? -1 : static_cast<std::int64_t>(bytes));

    startOffset = demux.startOffset();
    chapters = readChapters(fmt, startOffset);
    videoStart = startOffset;
    if (videoIndex >= 0 && fmt->streams[videoIndex]->start_time != AV_NOPTS_VALUE)
        videoStart =
            toSeconds(fmt->streams[videoIndex]->start_time, fmt->streams[videoIndex]->time_base);
    target = std::isfinite(startSeconds) ? std::max(0.0, startSeconds) : 0.0;
    // A length guessed from the bit rate is no length to end by: playback would end early
    // where the guess is short. For sound without an index (constant bit rate as a rule)
    // it is shown; for raw video streams, whose bit rate varies, it is left unknown.
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) {
        const double length = static_cast<double>(fmt->duration) / AV_TIME_BASE;
        if (fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
            knownDuration = length;
        else if (videoIndex < 0 || coverArt)
            estimatedDuration = length;
    }
    // Where timestamps may restart, the container's length may be that of a first part.
    lengthSure = !(fmt->iformat->flags & AVFMT_TS_DISCONT);
    return true;
}

} // namespace orlune::detail
