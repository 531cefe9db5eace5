// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a text subtitle file (SubRip, ASS/SSA, WebVTT and the other text formats FFmpeg reads)
// whole, at most 32 MB and 200,000 events: its encoding is found, not assumed (a byte-order mark;
// else valid UTF-8; else uchardet's guess from the first 64 KB: GB18030, Big5, Shift-JIS, ...),
// the text is turned into UTF-8 and goes
// through FFmpeg's demuxer and decoder from memory, so a file's events come out as a track of
// the media's do. A file that cannot be read gives a reason in Chinese, never an exception.
// Turning other encodings into UTF-8 is one function: iconv where the C library has it, the
// system's code pages on Windows (MinGW has no iconv).
#pragma once

#include "SubtitleDecoder.h"

#include <string>
#include <vector>

namespace orlune::detail {

// A whole text subtitle, ready for the renderer.
struct SubtitleScript {
    std::string header;          // ASS script info and styles
    bool authoredStyles = false; // ASS/SSA: styles and positions as written
    std::vector<SubtitleEvent> events;
    std::string charset; // the encoding the file was found in ("UTF-8", "GB18030", ...)
};

// The file's text as UTF-8 without a byte-order mark, and the encoding it was found in. False
// when no encoding fits (then utf8 is left empty).
bool decodeSubtitleText(const std::string& bytes, std::string* utf8, std::string* charset);
// bytes in charset (an encoding name as uchardet gives it) as UTF-8; bytes that do not
// belong to it become U+FFFD. False when the encoding is not known here.
bool convertToUtf8(const std::string& bytes, const std::string& charset, std::string* utf8);

// The most events a subtitle file may hold. A 2-hour film's dialogue is some 2,000 lines and the
// heaviest typesetting (signs redrawn frame by frame) tens of thousands; 200,000 is a hundred
// times the dialogue and keeps what the track holds beside its text near 100 MB.
constexpr std::size_t kMaxSubtitleEvents = 200000;

// Reads the subtitle file at pathUtf8. False with a reason in Chinese naming the file when it
// is missing, too large for a subtitle, in no encoding found, or holds no subtitle.
bool readSubtitleFile(const std::string& pathUtf8, SubtitleScript* out, std::string* error);
// Reads a subtitle file's bytes (named name, whose extension is a hint) as readSubtitleFile does.
bool readSubtitleBytes(std::string bytes, const std::string& name, SubtitleScript* out,
                       std::string* error);
// The first maxBytes of a text file as UTF-8 (for telling its language); empty on failure.
std::string readSubtitleTextStart(const std::string& pathUtf8, std::size_t maxBytes);

} // namespace orlune::detail
