// SPDX-License-Identifier: GPL-3.0-or-later
// Joined recordings: files of recordings joined end to end (cat), whose clocks restart. A seek
// by timestamp may land in any part that has the time sought, the parts after the first have
// no true time until everything before them has been read, and the container's length spans
// the raw times. The scan that tells such a file runs on the thread that opens it; what it
// found for the last file scanned is kept (a jump opens the same file again at once), under a
// lock of its own taken alone.
#pragma once

#include "FFmpegHandles.h"
#include "ProbeCache.h"

#include <atomic>
#include <mutex>

namespace orlune::detail {

struct JoinScan {
    bool joined = false;  // the file's timeline breaks: recordings joined end to end
    double length = -1.0; // their joined length in seconds when joined, else negative
};

// Reads timestamps at 16 places spread over fmt's file (opened and probed) and tells whether
// they break; leaves the reader at the beginning. Gives up, telling what it found so far,
// once abort is set.
JoinScan scanForJoins(AVFormatContext* fmt, const std::atomic<bool>& abort);

// What the scan found for the last file scanned.
class JoinMemo {
public:
    static JoinMemo& instance(); // the process's one
    // The scan of the file stamped so, when it was the last one kept.
    bool recall(const FileStamp& stamp, JoinScan* out);
    void remember(const FileStamp& stamp, JoinScan scan);

private:
    std::mutex m_; // guards the three below
    bool have_ = false;
    FileStamp stamp_;
    JoinScan scan_;
};

} // namespace orlune::detail
