// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the chapters from FFmpeg's format context.
#include "Chapters.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>

namespace orlune {

// Copies the container's chapter list, shifting its times to count from the media's start, and
// returns it ordered by start.
std::vector<Chapter> readChapters(const AVFormatContext* fmt, double startOffset) {
    std::vector<Chapter> out;
    if (!fmt)
        return out;
    for (unsigned i = 0; i < fmt->nb_chapters; ++i) {
        const AVChapter* c = fmt->chapters[i];
        if (!c || c->time_base.den <= 0)
            continue;
        Chapter ch;
        ch.start = std::max(0.0, c->start * av_q2d(c->time_base) - startOffset);
        // Held at or above the clamped start: with startOffset 5, a chapter from 2 to 4 s becomes
        // 0 to 0.
        ch.end = std::max(ch.start, c->end * av_q2d(c->time_base) - startOffset);
        if (const AVDictionaryEntry* t = av_dict_get(c->metadata, "title", nullptr, 0))
            ch.title = t->value ? t->value : "";
        out.push_back(std::move(ch));
    }
    // Stable, so chapters sharing a start, such as several clamped to 0, keep the container's
    // order.
    std::stable_sort(out.begin(), out.end(),
                     [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
    return out;
}

} // namespace orlune
