// SPDX-License-Identifier: GPL-3.0-or-later
// What a media file says about itself: its title, artist and album, from the container's
// metadata or else the audio stream's (Ogg and Opus keep them there), and its cover picture as
// stored in the file (an attached picture, PNG or JPEG as a rule), so that it can be handed on
// without decoding or encoding it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;

namespace orlune {

struct MediaTags {
    std::string title;               // UTF-8, as FFmpeg gives it; empty when the file tells none
    std::string artist;              // the same
    std::string album;               // the same
    std::vector<std::uint8_t> cover; // the encoded cover picture; empty when there is none
    std::string coverSuffix;         // its usual file suffix ("png", "jpg", ...), or "img"
};

// The tags of an opened file; audioStream is the stream whose metadata stands in for the
// container's (-1: none).
MediaTags readTags(const AVFormatContext* fmt, int audioStream);

} // namespace orlune
