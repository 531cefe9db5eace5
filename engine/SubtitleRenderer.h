// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the current subtitle track onto pictures at the size they are shown. Text goes through
// libass: ASS/SSA with its own styles, positions and karaoke; SubRip, WebVTT and mov_text in one
// plain style (white, dark outline, bottom centre, its size a fixed share of the picture's
// height). Fonts come from fontconfig (any CJK font it has covers Chinese) and from the fonts a
// Matroska file carries. Pictures (PGS, DVD, DVB) are scaled from their canvas to the picture
// with swscale, once per event and size. Events come from the decoding thread while pictures
// are drawn on another: one lock guards the track; blending a picture that has nothing due
// costs a look at the events' times.
#pragma once

#include "SubtitleDecoder.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

struct ass_library;
struct ass_renderer;
struct ass_track;
struct AVFormatContext;

namespace orlune::detail {

struct AssLibraryFreer {
    void operator()(ass_library* p) const;
};
struct AssRendererFreer {
    void operator()(ass_renderer* p) const;
};
struct AssTrackFreer {
    void operator()(ass_track* p) const;
};

class SubtitleRenderer {
public:
    SubtitleRenderer();
    ~SubtitleRenderer();
    SubtitleRenderer(const SubtitleRenderer&) = delete;
    SubtitleRenderer& operator=(const SubtitleRenderer&) = delete;

    // Makes the fonts a container carries (Matroska attachments) known to libass; call before
    // the first text is drawn. Returns how many were taken.
    int addAttachedFonts(const AVFormatContext* fmt);
    // One font file's bytes under its file name (copied).
    void addFont(const std::string& name, const std::uint8_t* data, std::size_t size);

    // Sets up the fonts and loads the one plain lines are drawn in, which the first line drawn
    // would otherwise wait for (tens of milliseconds; longer while fontconfig builds its cache
    // on a new machine). For a thread other than the one that draws, before the first line.
    void prepareFonts();

    // Starts a text track with its ASS header (styles as authored), or, when authoredStyles is
    // false, with the plain style; the events shown before are dropped. videoWidth/Height is
    // the picture's own size, which positions and borders scale from.
    void setTextTrack(const std::string& header, bool authoredStyles, int videoWidth,
                      int videoHeight);
    // Starts a picture track whose events are placed on canvasWidth x canvasHeight (0x0: the
    // video's own size).
    void setBitmapTrack(int canvasWidth, int canvasHeight, int videoWidth, int videoHeight);
    // Drops the track: nothing is drawn until another is set.
    void clearTrack();
    bool hasTrack() const;

    // Adds events of the current track. A text event already added (same time, same line: the
    // track read again after a jump) is not added twice.
    void addEvents(const std::vector<SubtitleEvent>& events);
    // After a jump: picture events are dropped (the reader brings those of the new moment);
    // text events stay, they carry their end.
    void jumped();

    // Draws what is due at `seconds` onto a packed RGB24 picture (rows of stride bytes), scaled
    // to its size; returns whether anything was drawn. The picture is untouched when nothing
    // is due.
    bool blend(double seconds, std::uint8_t* rgb, int width, int height, int stride);

private:
    struct ScaledRect; // a picture event's rect at the size last drawn
    struct BitmapEvent {
        SubtitleEvent event;
        std::int64_t endMs = -1; // -1: until the next one
        int forWidth = 0;        // the size scaled is for
        int forHeight = 0;
        std::vector<std::shared_ptr<ScaledRect>> scaled;
    };

    void ensureFonts();                                                              // under lock_
    bool blendText(std::int64_t ms, std::uint8_t* rgb, int w, int h, int stride);    // under lock_
    bool blendBitmaps(std::int64_t ms, std::uint8_t* rgb, int w, int h, int stride); // under lock_
    void scaleEvent(BitmapEvent& e, int w, int h);                                   // under lock_

    mutable std::mutex lock_;
    std::unique_ptr<ass_library, AssLibraryFreer> library_;
    std::unique_ptr<ass_renderer, AssRendererFreer> renderer_;
    std::unique_ptr<ass_track, AssTrackFreer> track_; // the text track, null when none
    bool fontsSet_ = false; // ass_set_fonts done with every font added so far
    bool bitmapTrack_ = false;
    int videoWidth_ = 0;
    int videoHeight_ = 0;
    int canvasWidth_ = 0;
    int canvasHeight_ = 0;
    int frameWidth_ = 0; // the size libass draws at
    int frameHeight_ = 0;
    long long readOrder_ = 0;
    std::set<std::tuple<std::int64_t, std::int64_t, std::string>> seen_; // text events added
    std::vector<BitmapEvent> bitmaps_;                                   // by start time
};

} // namespace orlune::detail
