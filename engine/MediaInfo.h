// SPDX-License-Identifier: GPL-3.0-or-later
// MediaInfo: what an opened file is made of, for a person to read: the container, its length,
// size and bit rate, and each stream's kind, codec, language and title with its picture or
// sound details. Read once at open from FFmpeg's format context on the opening thread; a plain
// copy afterwards, so that any thread may read it without touching the file or FFmpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;

namespace orlune {

struct StreamInfo {
    enum class Kind { Video, Audio, Subtitle, Other };
    Kind kind = Kind::Other;
    std::string codec;        // FFmpeg's short name ("h264", "opus", "ass"); "unknown" when none
    std::string profile;      // the codec's profile ("High", "Main 10"); empty when none is told
    std::string language;     // the stream's language tag as stored ("eng", "chi"); may be empty
    std::string languageName; // as its speakers write it ("English", "日本語"), else the tag
    std::string title;        // UTF-8; may be empty
    bool isDefault = false;
    std::int64_t bitRate = 0; // bits a second as the stream tells it; 0 when unknown
    // Pictures: 0 and empty when not told.
    int width = 0; // stored size
    int height = 0;
    double frameRate = 0.0;  // pictures a second
    std::string pixelFormat; // "yuv420p10le"
    std::string colourSpace; // the matrix as FFmpeg names it ("bt709", "bt2020nc")
    std::string primaries;   // "bt709", "bt2020"
    std::string transfer;    // "bt709", "smpte2084", "arib-std-b67"
    std::string hdr;         // "HDR10" (PQ) or "HLG"; empty for standard range
    bool cover = false;      // an attached still (cover art), not a moving picture
    // Sound: 0 and empty when not told.
    int sampleRate = 0;
    int channels = 0;
    std::string channelLayout; // "stereo", "5.1(side)"
};

struct MediaInfo {
    std::string fileName;     // the path's last part, UTF-8
    std::string container;    // the format's long name ("Matroska / WebM"), else its short one
    double duration = -1.0;   // seconds; negative when unknown
    std::int64_t size = -1;   // bytes; negative when unknown
    std::int64_t bitRate = 0; // bits a second, the container's or size over length; 0 unknown
    std::vector<StreamInfo> streams; // in the file's order
};

// The description of an opened file; fileBytes is its size on disk (negative: unknown).
MediaInfo readInfo(const AVFormatContext* fmt, const std::string& pathUtf8, std::int64_t fileBytes);

} // namespace orlune
