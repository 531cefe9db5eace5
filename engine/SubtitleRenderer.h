// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the current subtitle track onto pictures at the size they are shown. Text goes through
// libass: ASS/SSA with its own styles, positions and karaoke; SubRip, WebVTT and mov_text in one
// plain style (white, dark outline, bottom centre, its size a fixed share of the picture's
// height). Fonts come from fontconfig (any CJK font it has covers Chinese) and from the fonts a
// Matroska file carries. Pictures (PGS, DVD, DVB) are scaled from their canvas to the picture
// with swscale, once per event and size (SubtitlePictures.h). Events come from the decoding
// thread while pictures are drawn on another: one lock guards the track. The events due at a
// moment are found through an index by start; libass lays a frame out again only when they
// change or one of them changes in time (moves, fades, transforms, karaoke), and what it drew
// is composed once into runs of covered pixels that each picture has laid over it.
// Renderers with their fonts set up are borrowed from the process's store (SubtitleFonts.h): the
// engine a jump opens takes the one the closed engine used; a file with fonts of its own
// (Matroska attachments, taken once for the file) borrows one made with them; a script with
// fonts written into it ([Fonts]) gets one of its own, never lent on.
// Bounds on one moment's work and memory, whatever a file holds: the lines due at one moment
// beyond kMaxLinesAtOnce or kMaxTextAtOnce bytes are dropped from the track (and told once, for
// a note), a line is cut at kMaxLineBytes, a track holds kMaxEvents; size, scale, blur, border,
// shadow, spacing and shear tags and the styles' fields are clamped before libass sees them
// (SubtitleBounds.h); libass's caches are limited; picture events are held within 192 MB (the
// decoder has already scaled large ones down).
#pragma once

#include "SubtitleDecoder.h"
#include "SubtitleFonts.h"
#include "SubtitlePictures.h"

#include <atomic>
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

struct AssTrackFreer {
    void operator()(ass_track* p) const;
};

class SubtitleRenderer {
public:
    // Bounds on one moment's work: at most kMaxLinesAtOnce text events drawn at one moment, of
    // at most kMaxTextAtOnce bytes together (later ones are dropped); a line cut to
    // kMaxLineBytes; a track of at most kMaxEvents events.
    static constexpr int kMaxLinesAtOnce = 256;
    static constexpr std::size_t kMaxTextAtOnce = 64 * 1024;
    static constexpr std::size_t kMaxLineBytes = 16 * 1024;
    static constexpr int kMaxEvents = 200000;

    SubtitleRenderer();
    ~SubtitleRenderer();
    SubtitleRenderer(const SubtitleRenderer&) = delete;
    SubtitleRenderer& operator=(const SubtitleRenderer&) = delete;

    // Draws with a file's own fonts (null: the system's), through a renderer made with them and
    // lent with them; call before the first text track is set.
    void useAttachedFonts(std::shared_ptr<const AttachedFonts> fonts);
    // takeAttachedFonts and useAttachedFonts in one. Returns how many fonts were taken.
    int addAttachedFonts(const AVFormatContext* fmt, const std::string& mediaKey);

    // Borrows a renderer with its fonts set up (once per process, or for a file's own fonts),
    // loading the font plain lines are drawn in when it is new, which the first line drawn
    // would otherwise wait for (tens of milliseconds; longer while fontconfig builds its cache
    // on a new machine). For a thread other than the one that draws, before the first line.
    void prepareFonts();
    // Gives the borrowed renderer back for the next engine and draws nothing from then on;
    // quick, the events held are freed with the renderer.
    void letGo();
    // How many times this process has set fonts up for a renderer (for tests).
    static long fontSetUps();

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
    // The same, taking the events' pictures over rather than copying them.
    void addEvents(std::vector<SubtitleEvent>&& events);
    // Adds picture events of the current track, sharing their pictures.
    void addPictures(const std::vector<PictureEvent>& events);
    // Whether lines of the current track were dropped by the bounds since the track was set,
    // the first time it is asked after they were (for a note in the corner); false after.
    // Any thread; it never waits for a drawing.
    bool takeDroppedNote();
    // After a jump: picture events are dropped (the reader brings those of the new moment);
    // text events stay, they carry their end.
    void jumped();

    // What is due at a moment, against what the look before found.
    struct Look {
        bool lines = false;   // something to draw
        bool changed = false; // differs from the look before (lines that came, went or moved)
    };
    // Finds what is due at `seconds` on a width x height picture and keeps it for draw(); a
    // track set or a size changed since the look before counts as a change.
    Look look(double seconds, int width, int height);
    // Draws what the last look kept onto a packed RGB24 picture of that size (rows of stride
    // bytes), only where the lines are; whether anything was drawn.
    bool draw(std::uint8_t* rgb, int width, int height, int stride);
    // look and draw in one: what is due at `seconds`; the picture is untouched when nothing is.
    bool blend(double seconds, std::uint8_t* rgb, int width, int height, int stride);

private:
    void dropLocked(); // lines of the track are dropped by the bounds (under lock_)
    struct BitmapEvent {
        PictureEvent event;      // its times, canvas and rects on the canvas
        std::int64_t endMs = -1; // -1: until the next one
        long long id = 0;        // tells one event from another shown at another time
        int forWidth = 0;        // the size scaled is for
        int forHeight = 0;
        ScaledRects scaled; // at the size last drawn
    };
    void addPictureLocked(PictureEvent&& e); // under lock_, of a picture track
    void keepBitmapsLocked();                // under lock_: within their bounds

    bool borrow(bool ownFonts); // under lock_; false when libass fails
    // Under lock_: whether anything is due; *same turns false when it differs from before.
    bool lookText(std::int64_t ms, int w, int h, bool* same);
    bool lookBitmaps(std::int64_t ms, int w, int h, bool* same);
    void indexEvents(); // under lock_: the events added since into order_
    void forgetIndex(); // under lock_: the track went
    void scaleEvent(BitmapEvent& e, int w, int h); // under lock_
    static std::size_t heldBytes(const BitmapEvent& b);

    mutable std::mutex lock_;
    LentRendererPtr lent_;                            // null until borrowed and after letGo
    std::unique_ptr<ass_track, AssTrackFreer> track_; // the text track, null when none
    std::shared_ptr<const AttachedFonts> attached_;   // a file's own fonts, null for the system's
    bool gone_ = false;                               // let go: nothing is drawn any more
    bool changedTrack_ = true;                        // the next look counts as a change
    bool hadLines_ = false;                           // the look before found lines
    bool dropped_ = false;                            // lines of this track were dropped
    std::atomic<bool> noteDue_{false}; // dropped_ became true, not yet taken (any thread)
    // libass's images of the last frame it drew, laid over one another once: a straight
    // coverage plane and the colours premultiplied by it, over the box they cover.
    struct Composite {
        int x = 0;
        int y = 0;
        int w = 0;
        int h = 0;
        std::vector<std::uint8_t> alpha;  // w * h
        std::vector<std::uint8_t> colour; // w * h * 3
        // The runs of a row covered, wholly (drawn as copies) or in part: the rest is empty.
        struct Run {
            int y = 0;
            int x = 0;
            int n = 0;
            bool opaque = false;
        };
        std::vector<Run> runs;
        bool valid = false; // made from libass's last frame
    };
    void compose(const void* images, int w, int h); // under lock_
    Composite composite_;
    bool textLines_ = false; // the look found text lines (in composite_)
    // The text events by start (indices into the track's), for the first indexed_ of them, and
    // the longest any lasts: what is due at a moment lies among those begun in that span.
    std::vector<int> order_;
    int indexed_ = 0;
    long long longest_ = 0;
    std::vector<int> due_;     // the events due at the last look, in the order written
    std::vector<int> laidOut_; // those libass laid out last (composite_ is of them)
    bool still_ = false;       // none of laidOut_ moves, fades or changes in time
    bool laidOutAny_ = false;  // libass drew something of them
    std::vector<std::shared_ptr<const ScaledRect>> kept_; // the look's picture rects
    long long shownId_ = -1;                              // the picture event shown
    int lookWidth_ = 0;                                   // the size of the last look
    int lookHeight_ = 0;
    int frameWidth_ = 0; // the size libass draws at
    int frameHeight_ = 0;
    bool bitmapTrack_ = false;
    int videoWidth_ = 0;
    int videoHeight_ = 0;
    int playResX_ = 384; // the text track's script size, which tags are bounded against
    int playResY_ = 288;
    int canvasWidth_ = 0;
    int canvasHeight_ = 0;
    long long readOrder_ = 0;
    long long bitmapIds_ = 0;
    std::set<std::tuple<std::int64_t, std::int64_t, std::string>> seen_; // text events added
    std::vector<BitmapEvent> bitmaps_;                                   // by start time
};

} // namespace orlune::detail
