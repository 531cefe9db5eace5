// SPDX-License-Identifier: GPL-3.0-or-later
// One subtitle stream's decoder, for a track of the media and for a subtitle file alike: FFmpeg's
// decoders turn every text format (SubRip, ASS/SSA, mov_text, WebVTT) into ASS events, and
// picture formats (PGS, DVD, DVB) into palette pictures, which come out here as RGBA. Times are
// milliseconds from the media's start. Pictures larger than 4096 on a side or than twice the
// video are scaled down once here, so nothing after holds them at full size. The decoder's state
// belongs to the thread that runs it.
#pragma once

#include "FFmpegHandles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orlune::detail {

// A subtitle picture: straight (not premultiplied) RGBA, w * h * 4 bytes, placed at x, y on
// the event's canvas.
struct SubtitleRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    std::vector<std::uint8_t> rgba;
};

// One event: a line of text or a set of pictures shown from startMs.
struct SubtitleEvent {
    std::int64_t startMs = 0;
    std::int64_t durationMs = -1; // -1: until the next event of the track
    // Text: the ASS event's fields after ReadOrder ("Layer,Style,Name,MarginL,MarginR,
    // MarginV,Effect,Text"); empty for pictures.
    std::string text;
    std::vector<SubtitleRect> rects; // pictures; none and no text: clears what is shown
    int canvasWidth = 0;             // the size rects are placed in (0: the video's size)
    int canvasHeight = 0;
};

class SubtitleDecoder {
public:
    // Opens FFmpeg's decoder for a subtitle stream whose times are in timeBase; startOffset
    // (seconds) is the media's start time, taken off every event. False with a reason in
    // Chinese when the stream cannot be decoded.
    bool open(const AVCodecParameters* par, AVRational timeBase, double startOffset,
              std::string* error = nullptr);
    bool isOpen() const { return ctx_ != nullptr; }
    bool bitmap() const { return bitmap_; }
    // Whether the track brings its own styles and positions (ASS/SSA) rather than plain lines.
    bool authoredStyles() const { return authored_; }
    // The ASS header (script info and styles) for the events; empty for pictures.
    std::string header() const;
    // Picture tracks: the canvas size the stream declares (0 when it declares none).
    int canvasWidth() const;
    int canvasHeight() const;

    // Pictures larger than twice the video's own size (width x height; 0: not known) or than
    // kMaxPictureSide on a side are scaled down once as they are decoded.
    void setVideoSize(int width, int height) {
        videoWidth_ = width;
        videoHeight_ = height;
    }
    static constexpr int kMaxPictureSide = 4096;

    // Decodes one packet; its events are appended to out. A broken packet adds nothing.
    void decode(const AVPacket* pkt, std::vector<SubtitleEvent>* out);
    // Forgets what was decoded so far, after a jump.
    void flush();

private:
    CodecPtr ctx_;
    bool bitmap_ = false;
    bool authored_ = false;
    std::int64_t offsetMs_ = 0;
    int videoWidth_ = 0;
    int videoHeight_ = 0;
};

} // namespace orlune::detail
