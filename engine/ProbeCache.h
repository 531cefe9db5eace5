// SPDX-License-Identifier: GPL-3.0-or-later
// The probe cache: what FFmpeg's stream probe worked out for the last file opened. The probe
// decodes the file's first pictures, a good part of a jump's time, and a jump opens the same
// file again at once. MP4 and Matroska headers name every stream, and the probe adds only what
// the cache holds; so a file opened again unchanged (FileStamp) with the same streams takes
// them from here instead. Only files with at most one video and one audio stream: where several
// compete, the probe's picture counts choose among them. One cache for the process, used by
// the threads that open engines; its lock is its own and taken alone.
#pragma once

#include "FFmpegHandles.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orlune::detail {

// A file as it is: its name, size, modification time (which may not change for a write a few
// milliseconds after the last) and a hash of its first and last 64 KiB, where MP4 and Matroska
// keep their stream details.
struct FileStamp {
    std::string path;
    std::uintmax_t size = 0;
    int64_t modified = 0;
    uint64_t hash = 0;
    bool operator==(const FileStamp& o) const {
        return path == o.path && size == o.size && modified == o.modified && hash == o.hash;
    }
    // The stamp of the file at pathUtf8 as it is now; false when it cannot be read.
    static bool of(const std::string& pathUtf8, FileStamp* out);
};

class ProbeCache {
public:
    static ProbeCache& instance(); // the process's one

    // Containers whose headers name every stream; only their files are stamped and kept.
    static bool serves(const AVInputFormat* format);
    // Fills fmt's stream details from the cache when it was made for this very file.
    bool recall(const FileStamp& stamp, AVFormatContext* fmt);
    // Keeps what the probe found for the file, when its streams are of the kind recall serves.
    void remember(const FileStamp& stamp, const AVFormatContext* fmt);

private:
    static bool servable(const AVFormatContext* fmt);

    struct Stream {
        ParametersPtr par;
        AVRational avgRate{0, 1};
        AVRational realRate{0, 1};
        AVRational timeBase{0, 1};
        int64_t start = AV_NOPTS_VALUE;
        int64_t duration = AV_NOPTS_VALUE;
    };
    std::mutex m_; // guards everything below
    FileStamp stamp_;
    const AVInputFormat* format_ = nullptr;
    std::vector<Stream> streams_;
    int64_t start_ = AV_NOPTS_VALUE;
    int64_t duration_ = AV_NOPTS_VALUE;
    int64_t bitRate_ = 0;
};

} // namespace orlune::detail
