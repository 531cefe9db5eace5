// SPDX-License-Identifier: GPL-3.0-or-later
// A file's chapters as the container lists them (Matroska, MP4, Ogg), read once as it opens:
// times in seconds from the media's start, as the engine's position counts them, in order of
// their starts.
#pragma once

#include <string>
#include <vector>

struct AVFormatContext;

namespace orlune {

struct Chapter {
    double start = 0.0; // seconds from the media's start
    double end = 0.0;   // the same; the next one's start or the length where the file tells none
    std::string title;  // UTF-8, as FFmpeg gives it; empty when the file names none
};

// The chapters of an opened file whose media starts at startOffset (the container's start
// time, seconds); none for a file without. Those with no length or a start before the media
// are kept, their times clamped at 0.
std::vector<Chapter> readChapters(const AVFormatContext* fmt, double startOffset);

} // namespace orlune
