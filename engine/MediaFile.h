// SPDX-License-Identifier: GPL-3.0-or-later
// MediaFile: the file an engine plays, opened: its reader, its two decoders and what opening
// found out (the streams chosen, their start, length and picture details, the tags). Opened on
// the caller's thread with a reason in Chinese for each way a file can fail; once open has
// returned its facts are fixed and read by every thread, and each decoder belongs to its own
// thread. No lock of its own (the reader's gate is the Demuxer's).
#pragma once

#include "Chapters.h"
#include "Decoder.h"
#include "Demuxer.h"
#include "MediaInfo.h"
#include "MediaTags.h"
#include "PictureOrientation.h"
#include "TrackList.h"

#include <cstddef>
#include <string>
#include <vector>

namespace orlune::detail {

struct MediaFile {
    // Opens the local file at pathUtf8 to start at startSeconds (negative or not finite: 0)
    // with audio track audioTrack (an index into audioList; out of range: the file's own
    // choice), its sound decoded only when sound is set. False with a reason in Chinese naming
    // the file when it cannot be played.
    bool open(const std::string& pathUtf8, double startSeconds, int audioTrack, bool sound,
              std::string* error);
    // The picture stream (null without pictures).
    AVStream* videoStream() const {
        return videoIndex >= 0 ? demux.format()->streams[videoIndex] : nullptr;
    }
    // The length as far as the container and the reading so far tell it; false when neither
    // does. Any thread.
    bool lengthKnown(double* length) const;
    // Whether there is nothing left to play from the start on.
    bool startsAtEnd() const {
        return lengthSure && knownDuration >= 0.0 && target >= knownDuration;
    }

    Demuxer demux;
    Decoder videoDec; // the video thread's once started
    Decoder audioDec; // the audio thread's once started
    int videoIndex = -1;
    int audioIndex = -1;
    bool coverArt = false;    // the picture is an attached still (cover art)
    double startOffset = 0.0; // container start time in seconds
    double videoStart = 0.0;  // the picture stream's own start, seconds (else the container's)
    double target = 0.0;      // requested start, seconds from the media's start
    double knownDuration = -1.0;
    double estimatedDuration = -1.0; // from the bit rate: shown, never ended by
    bool lengthSure = true;          // timestamps do not restart: the length is the whole file's
    double frameDuration = 0.04;     // fallback length of a picture
    Orientation turn;                // how the stored pictures are turned to be seen upright
    MediaTags tags;                  // read before the demuxer starts (it may update them)
    std::vector<Chapter> chapters;   // read with the tags
    MediaInfo info;                  // read with the tags
    int displayWidth = 0;            // the pictures' size as meant to be seen
    int displayHeight = 0;
    std::size_t frameQueueCap = 6;     // pictures queued at most
    std::vector<AudioTrack> audioList; // the file's audio tracks
    int audioChoice = -1;              // index into audioList playing

private:
    static int decoderThreads(const AVStream* st);
    static bool hugePictures(const AVStream* st);
};

} // namespace orlune::detail
