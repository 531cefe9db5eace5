// SPDX-License-Identifier: GPL-3.0-or-later
#include "SubtitleFileCache.h"

#include <filesystem>
#include <functional>
#include <thread>

namespace orlune::detail {

namespace {

// The file as it is now: its path, size and time of writing; empty when it cannot be looked at.
std::string keyOf(const std::string& pathUtf8) {
    namespace fs = std::filesystem;
    // The error_code forms keep a missing or unreadable file from throwing; it gives the empty
    // key, which linesOf never shares.
    std::error_code ec;
    const fs::path p = pathFromUtf8(pathUtf8);
    const auto size = fs::file_size(p, ec);
    if (ec)
        return std::string();
    const auto when = fs::last_write_time(p, ec);
    if (ec)
        return std::string();
    // A change of size or of writing time alone makes another key, so a rewritten file is not
    // given the old one's lines.
    return pathUtf8 + '\n' + std::to_string(size) + '\n' +
           std::to_string(when.time_since_epoch().count());
}

} // namespace

std::string fileNameOf(const std::string& pathUtf8) {
    // Either separator counts; a path without one is returned whole, and one that ends in a
    // separator gives an empty name.
    const std::size_t slash = pathUtf8.find_last_of("/\\");
    return slash == std::string::npos ? pathUtf8 : pathUtf8.substr(slash + 1);
}

void FileLines::add(int stream, const std::vector<SubtitleEvent>& events) {
    std::lock_guard<std::mutex> g(lock);
    if (stream >= static_cast<int>(byStream.size()))
        byStream.resize(static_cast<std::size_t>(stream) + 1);
    for (const SubtitleEvent& e : events) {
        // Picture events have no text and are not kept. A line too long for the room left is
        // skipped, while a shorter one after it may still fit.
        if (e.text.empty() || bytes + e.text.size() > kMaxBytes)
            continue;
        // A jump back decodes the same lines again; text, start, duration and stream together tell
        // such a repeat from the same words shown at another time. The differing multipliers keep
        // an equal start and duration from cancelling under the XOR.
        const std::size_t h = std::hash<std::string>{}(e.text) ^
                              (std::hash<std::int64_t>{}(e.startMs) * 31u) ^
                              (std::hash<std::int64_t>{}(e.durationMs) * 131u) ^
                              (static_cast<std::size_t>(stream) << 48);
        if (!seen.insert(h).second)
            continue;
        bytes += e.text.size() + sizeof(SubtitleEvent);
        byStream[stream].push_back(e);
    }
}

// Returns a copy, so the caller can go through it without the lock while other engines add lines.
std::vector<SubtitleEvent> FileLines::of(int stream) {
    std::lock_guard<std::mutex> g(lock);
    return stream < static_cast<int>(byStream.size()) ? byStream[stream]
                                                      : std::vector<SubtitleEvent>{};
}

std::vector<SubtitleTrack> FileLines::besideOf(const std::string& mediaPathUtf8) {
    {
        std::lock_guard<std::mutex> g(lock);
        if (besideFound)
            return beside;
    }
    // The search reads the disk, so it runs without the lock. Two engines asking at once may both
    // search; the later result is the one kept.
    std::vector<SubtitleTrack> found = findSubtitleFiles(mediaPathUtf8);
    std::lock_guard<std::mutex> g(lock);
    besideFound = true;
    beside = found;
    return found;
}

std::shared_ptr<FileLines::Parsed> FileLines::parse(const std::string& pathUtf8) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p = pathFromUtf8(pathUtf8);
    const fs::file_status st = fs::status(p, ec);
    auto job = std::make_shared<Parsed>();
    if (ec || !fs::exists(st) || !fs::is_regular_file(st)) {
        // Never opened: a FIFO or a device would keep its reader waiting.
        job->done = true;
        job->error = ec || !fs::exists(st)
                         ? "找不到字幕文件：" + fileNameOf(pathUtf8)
                         : "不是字幕文件（不是普通文件）：" + fileNameOf(pathUtf8);
        // This job is not entered in parsed, so the next call looks at the file again.
        return job;
    }
    const std::string key = pathUtf8 + '\n' + std::to_string(fs::file_size(p, ec)) + '\n' +
                            std::to_string(fs::last_write_time(p, ec).time_since_epoch().count());
    {
        // Looking up and entering happen under one lock, before the thread starts, so a second
        // caller gets the same job, finished or not, and starts no second read.
        std::lock_guard<std::mutex> g(lock);
        auto found = parsed.find(key);
        if (found != parsed.end())
            return found->second;
        parsed[key] = job;
    }
    // The file's, not an engine's: a closing engine stops waiting for it at once, and the
    // engines after it take what it gives.
    std::thread([job, pathUtf8] {
        // The thread holds its own share of the job, so the result outlives the FileLines and any
        // engine that stopped waiting. The lock is taken only after the reading, and done is set
        // under it together with the results: a waiter that sees done sees them all.
        SubtitleScript script;
        std::string error;
        const bool ok = readSubtitleFile(pathUtf8, &script, &error);
        std::lock_guard<std::mutex> g(job->lock);
        job->ok = ok;
        job->script = std::move(script);
        job->error = std::move(error);
        job->done = true;
        job->cv.notify_all();
    }).detach();
    return job;
}

std::shared_ptr<const AttachedFonts> FileLines::fontsOf(const AVFormatContext* fmt,
                                                        const std::string& mediaPathUtf8) {
    // Held while the fonts are taken, so a second engine waits and then shares them. fontsTaken is
    // set for a null result too, and a file without fonts is not searched again.
    std::lock_guard<std::mutex> g(fontsLock);
    if (!fontsTaken) {
        fonts = takeAttachedFonts(fmt, key.empty() ? mediaPathUtf8 : key);
        fontsTaken = true;
    }
    return fonts;
}

std::shared_ptr<FileLines> linesOf(const std::string& pathUtf8) {
    // Asked before the lock, so a slow disk does not hold up other callers.
    const std::string key = keyOf(pathUtf8);
    if (key.empty())
        return std::make_shared<FileLines>();
    static std::mutex lock;
    static std::vector<std::shared_ptr<FileLines>> kept; // the latest first
    std::lock_guard<std::mutex> g(lock);
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (kept[i]->key == key) {
            // Copied before the erase, which would drop the list's share; putting it in front
            // makes the other file the next to go.
            auto found = kept[i];
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
            kept.insert(kept.begin(), found);
            return found;
        }
    auto made = std::make_shared<FileLines>();
    made->key = key;
    kept.insert(kept.begin(), made);
    // Only the list's share is dropped; an engine still using those lines keeps them alive.
    if (kept.size() > 2)
        kept.pop_back();
    return made;
}

} // namespace orlune::detail
