// SPDX-License-Identifier: GPL-3.0-or-later
// The tracks a person can choose between for one media file: its own audio tracks, its own
// subtitle tracks (text and pictures) and the subtitle files beside it with the same base
// name, in one list. Subtitles are chosen in this order: Chinese first (Simplified before
// Traditional, a plain "Chinese" counting as Simplified), then a track the file marks as
// default, then the first. The language of a file beside the media comes from the part between
// the base name and the extension ("film.chs.ass"); a file with none is read, and counts as
// Chinese when its text is. Plain functions over an opened container and the file system: no
// state of their own.
#pragma once

#include <string>
#include <vector>

struct AVFormatContext;

namespace orlune::detail {

enum class ChineseScript {
    None,       // not Chinese, or not known to be
    Chinese,    // Chinese, script not told (counts as Simplified)
    Simplified, // zh-Hans, chs, 简体, GB...
    Traditional // zh-Hant, cht, 繁體, Big5...
};

struct SubtitleTrack {
    int streamIndex = -1;   // the media's own stream, -1 for a file beside it
    std::string path;       // UTF-8 path of the file beside the media; empty for an own track
    std::string language;   // the stream's language tag or the file name's language part
    std::string title;      // the stream's title tag; the file name for a file beside it
    std::string codec;      // FFmpeg's codec name (subrip, ass, mov_text, dvd_subtitle, ...)
    bool bitmap = false;    // pictures (PGS, DVD, DVB), not text
    bool isDefault = false; // the file marks it as default
    bool forced = false;    // the file marks it as forced
    bool loaded = false;    // a file loaded by the user, not found beside the media
    ChineseScript script = ChineseScript::None;
};

struct AudioTrack {
    int streamIndex = -1;
    std::string language;
    std::string title;
    std::string codec;
    int channels = 0;
    bool isDefault = false;
};

// The subtitle files beside the media (same directory, same base name, extension .srt, .ass,
// .ssa or .vtt in any case, any language part between), sorted by name.
std::vector<SubtitleTrack> findSubtitleFiles(const std::string& mediaPathUtf8);
// The container's subtitle streams that can be shown (text: SubRip, ASS/SSA, mov_text, WebVTT;
// pictures: PGS, DVD, DVB), in stream order.
std::vector<SubtitleTrack> listSubtitleStreams(const AVFormatContext* fmt);
// One list: the container's own tracks (fmt may be null), then the files beside mediaPathUtf8.
std::vector<SubtitleTrack> listSubtitles(const AVFormatContext* fmt,
                                         const std::string& mediaPathUtf8);
// The container's audio streams, in stream order.
std::vector<AudioTrack> listAudioStreams(const AVFormatContext* fmt);

// The index into tracks of the one shown first (order above), -1 for an empty list.
int chooseSubtitle(const std::vector<SubtitleTrack>& tracks);

// The script told by a language tag, a title or a file name's language part (any case;
// "zh-CN", "chi", "简体", "cht", "Big5", "Chinese (Traditional)", ...).
ChineseScript chineseScriptOf(const std::string& text);
// The script of Chinese text itself (by characters only one of the scripts uses), None when it
// holds no Chinese.
ChineseScript chineseScriptOfText(const std::string& utf8);
// A language's name as its speakers write it ("中文", "简体中文", "日本語", "English"), the tag
// itself when not known, empty for an empty or undetermined ("und") tag.
std::string languageName(const std::string& tag);

} // namespace orlune::detail
