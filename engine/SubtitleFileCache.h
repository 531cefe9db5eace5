// SPDX-License-Identifier: GPL-3.0-or-later
// What the engines of one media file keep of its subtitles, for the jumps, repeats and switches
// of sound that open it again: the text lines decoded of its own tracks, the subtitle files
// beside it found once and each read and parsed once (on a thread of the file's, which a closing
// engine stops waiting for), and the fonts it carries, taken once. Kept process-wide by the file
// as it is now (its path, size and time), for the last two files: the one playing and the one
// before. One lock guards it, taken after Subtitles' and before the renderer's; the fonts have
// their own, so that taking them waits for no line.
#pragma once

#include "SubtitleDecoder.h"
#include "SubtitleFonts.h"
#include "SubtitleText.h"
#include "TrackList.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

struct AVFormatContext;

namespace orlune::detail {

struct FileLines {
    static constexpr std::size_t kMaxBytes = 16u << 20; // lines beyond are drawn, not kept

    // Keeps events of the media's stream, each line once.
    void add(int stream, const std::vector<SubtitleEvent>& events);
    // The lines kept of the stream.
    std::vector<SubtitleEvent> of(int stream);

    // A subtitle file read and parsed once for the file's engines.
    struct Parsed {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
        bool ok = false;
        SubtitleScript script;
        std::string error;
    };
    // The files beside the media at mediaPathUtf8, found the first time asked.
    std::vector<SubtitleTrack> besideOf(const std::string& mediaPathUtf8);
    // The file at pathUtf8 read and parsed, or on its way (a file changed since is read anew);
    // quick: wait on the result's cv for done.
    std::shared_ptr<Parsed> parse(const std::string& pathUtf8);

    // The fonts the opened container fmt of this file carries, taken the first time asked (its
    // engines open the same file) and kept with the file; null when it carries none.
    std::shared_ptr<const AttachedFonts> fontsOf(const AVFormatContext* fmt,
                                                 const std::string& mediaPathUtf8);

    std::string key; // the file as it is now; empty when it could not be told

private:
    std::mutex lock;
    std::vector<std::vector<SubtitleEvent>> byStream;
    std::unordered_set<std::size_t> seen; // hashes of the lines kept: each is kept once
    std::size_t bytes = 0;
    std::map<std::string, std::shared_ptr<Parsed>> parsed; // by the subtitle file's path
    bool besideFound = false;
    std::vector<SubtitleTrack> beside;

    std::mutex fontsLock; // guards the two below; takes no other lock
    bool fontsTaken = false;
    std::shared_ptr<const AttachedFonts> fonts;
};

// What is kept of the file at pathUtf8 as it is now (a file replaced under the same name starts
// afresh; one that cannot be looked at gets its own, kept by no one else).
std::shared_ptr<FileLines> linesOf(const std::string& pathUtf8);

// The name of the file at a path, after its last separator.
std::string fileNameOf(const std::string& pathUtf8);

} // namespace orlune::detail
