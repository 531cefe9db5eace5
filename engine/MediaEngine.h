// SPDX-License-Identifier: GPL-3.0-or-later
// MediaEngine: plays one local media file. Opening starts playback at once: a demux thread
// feeds bounded packet queues, decoder threads fill bounded frame queues, the sound goes to
// the audio device through SDL2 by itself and pictures are fetched by polling. The audio
// clock is the master; without audio (or without an audio device) a monotonic clock is.
// Every public call returns at once and is meant for one caller thread (the GUI thread); open
// does what it needs to fail with a reason, then waits for the first picture until ~80 ms
// from its start have passed.
// An engine takes over the audio device a closed one left (a jump reopens the same file at
// once), else opens one of its own (SDL's audio subsystem only, never video, kept up once
// started), so an old and a new engine may overlap for a moment. A paused engine lets its
// device go and opens it again on resume.
// Subtitle lines are drawn where the pictures are made, on the engine's threads (the video
// thread as it converts a picture; a lines thread for a picture that stays and for those queued
// when the choice changes), and subtitle files are read there too: pollFrame and every other
// call only take what is ready.
#pragma once

#include "Chapters.h"
#include "MediaInfo.h"
#include "MediaTags.h"
#include "VideoFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orlune {

// EndOfStream once the last picture has been presented and the last sound played.
enum class FrameStatus {
    NoFrame,    // nothing to show yet (or a file without pictures)
    Frame,      // a picture is due and returned
    EndOfStream // the media has ended
};

// The tracks an engine opens with. Indices are into the lists audioTracks() and
// subtitleTracks() give for the same file; one out of range counts as automatic.
struct TrackChoice {
    static constexpr int kAutomatic = -2;
    int audio = kAutomatic;    // kAutomatic: the one the file plays first
    int subtitle = kAutomatic; // -1: none; kAutomatic: Chinese first (Simplified before
                               // Traditional), then the file's default, then the first
    std::vector<std::string> subtitleFiles; // loaded by the user: added to the list, in order
};

// The tracks of one kind to choose from: a label each ("日本語", "简体中文 (film.chs.ass)"),
// and the index of the one playing (-1: none).
struct TrackLabels {
    std::vector<std::string> labels;
    int current = -1;
};

class MediaEngine {
public:
    MediaEngine();
    ~MediaEngine(); // as close()
    MediaEngine(const MediaEngine&) = delete;
    MediaEngine& operator=(const MediaEngine&) = delete;

    // Opens the local file at pathUtf8 (never a URL: "http://..." is a missing file) and
    // starts playing at startSeconds, exact to the picture and the sample; at or past the end
    // it ends at once. On failure returns false and, when error is given, a reason in Chinese
    // naming the file (missing, not a regular file, not readable, not media, no audio or
    // video). Opening again first closes what was open.
    bool open(const std::string& pathUtf8, int startSeconds = 0, std::string* error = nullptr);
    // The same, starting at a position between whole seconds (a track switched while playing
    // goes on where it was).
    bool openAt(const std::string& pathUtf8, double startSeconds, std::string* error = nullptr);

    // The tracks the next open plays; kept across open and close. After open, trackChoice()
    // tells the choice in effect (automatic ones resolved once the subtitles are set up), to be
    // handed to the engine that reopens the same file (a jump, a repeat).
    void setTrackChoice(const TrackChoice& choice);
    TrackChoice trackChoice() const;
    // The file's audio tracks and the subtitles (its own tracks, the files beside it and those
    // loaded), with the one playing. Subtitles are set up beside the first picture, off the
    // opening path: until then their list is empty.
    TrackLabels audioTracks() const;
    TrackLabels subtitleTracks() const;
    // Shows subtitle i (-1: none) from the next picture on, a track of the media with its line
    // of the moment (every track is decoded as it is read); a file once an engine thread has
    // read it (once for the file's engines), settled as subtitleChoicePending tells. False
    // with a reason in Chinese when the subtitles are not set up yet.
    bool selectSubtitle(int i, std::string* error = nullptr);
    // Adds a subtitle file (.srt, .ass, .ssa, .vtt) to the list, once, and shows it, once an
    // engine thread has read it; when it cannot be, nothing changes and subtitleChoicePending
    // tells why. False with a reason in Chinese when the subtitles are not set up yet.
    bool loadSubtitleFile(const std::string& pathUtf8, std::string* error = nullptr);
    // Whether the subtitle choices made last are still being settled (a file being read);
    // once not, error receives the reason in Chinese the last one failed for, empty when it is
    // shown.
    bool subtitleChoicePending(std::string* error = nullptr) const;
    // Whether lines of the subtitle track shown were left out (too many at one moment, or
    // over the bounds on what a track holds), the first time it is asked after they were.
    bool subtitlesDropped();
    // How many of the fonts the file carries its subtitles go without (beyond what is kept for
    // a file); 0 before the subtitles are set up.
    int subtitleFontsLeftOut() const;
    // Whether subtitles are drawn (kept while switching tracks); kept across open and close.
    void setSubtitlesVisible(bool visible);
    bool subtitlesVisible() const { return subtitlesVisible_; }

    // The picture due now (the same one again until the next is due), or null.
    // status receives Frame, NoFrame or EndOfStream (also when nothing is open).
    std::shared_ptr<const VideoFrame> pollFrame(FrameStatus* status);

    // The picture pollFrame handed out last, kept as decoded (a reference, not a copy).
    struct ShownPicture {
        double time = 0.0; // its own time: seconds from the start of its stream
        // The picture as it is meant to be seen: at its own size with the sample aspect ratio
        // applied, turned upright, HDR tone-mapped as shown, without subtitle lines; null when
        // it cannot be converted. A whole conversion: for a thread other than the caller's.
        // Any thread, any number of times, also once the engine is closed or gone.
        std::function<std::shared_ptr<const VideoFrame>()> make;
    };
    // The picture pollFrame handed out last, null when none is (nothing shown yet, the end, or
    // sound only); the one shown before close() stays until the next open. Quick: it converts
    // nothing.
    std::shared_ptr<const ShownPicture> shownPicture() const;

    // Milliseconds until the next picture is due on the clock (0: due now), so that a poll
    // then hands it out; -1 when no picture is on its way (paused, ended, no pictures, nothing
    // open). While the decoder has none ready yet, half a picture's length.
    int nextPictureDue() const;

    // The media's length in seconds: the container's duration, else FFmpeg's best estimate
    // (for sound without an index, the one from its bit rate, until the position passes it).
    // When nothing is known it is the position reached plus one second while playing and the
    // end position once the media has ended, so a counter compared with it waits for the end.
    double duration() const;

    // True once the picture at the start is decoded, so a poll has it when it is due, or once
    // none will come (no pictures, the end, nothing open); false while decoding still makes its
    // way to the start and a poll would find nothing.
    bool hasFirstPicture() const;
    // Called once, on an engine thread, when hasFirstPicture() turns true after open has
    // returned; never once close() has begun. Set before open; kept across open and close.
    void setOnFirstPicture(std::function<void()> f);

    void togglePause(); // flips between paused and running; sound stops and resumes with it
    bool isPaused() const;

    double volume() const;    // current volume as a fraction, exactly 0 after setVolume(0)
    void setVolume(double v); // clamped to 0.0 .. 1.0; a new engine starts at 1.0

    // Stops playback and the sound at once and releases the file; idempotent. Returns at
    // once: threads are joined and FFmpeg state freed on a background thread.
    void close();
    // Waits until every engine closed so far has let go of its device, threads and file (for
    // tests that read what a device wrote, and for an orderly exit).
    static void waitForClosed();

    // The size pictures are handed out at, scaled in one pass (0x0: the picture's own size,
    // also for a zero or negative side). Kept across open and close; takes effect from the
    // next new picture.
    void setOutputSize(int width, int height);
    // Whether pictures keep their proportions within the output size: each comes at the
    // largest size of its shape as meant to be seen (sample aspect ratio applied, turned
    // upright) that fits in it, an even number on the shorter side, rather than at the output
    // size itself. Kept across open and close; off at first; takes effect from the next new
    // picture.
    void setKeepProportions(bool keep);

    // Whether anybody looks at the pictures (the window is shown). While not, no picture is
    // converted and pictures no other refers to are not decoded; pollFrame hands out the last
    // picture again and keeps the latest due one, which the first poll once shown converts.
    // Kept across open and close; true at first.
    void setPicturesShown(bool shown);

    // How the next opens start: paused (the picture at the start is handed out, the clock
    // stands and no sound plays until togglePause), and with or without the file's sound
    // (without: it is neither decoded nor played). Kept across open and close; running and with
    // sound at first.
    void setOpensPaused(bool paused) { opensPaused_ = paused; }
    void setSound(bool on) { sound_ = on; }

    // The playing speed, media seconds per second (clamped to kMinSpeed .. kMaxSpeed; 1 at
    // first): the clock and the pictures follow it and the sound keeps its pitch. Kept across
    // open and close; while playing (or paused) it takes effect within a few tens of
    // milliseconds, where the media is.
    static constexpr double kMinSpeed = 0.25;
    static constexpr double kMaxSpeed = 4.0;
    void setSpeed(double speed);
    double speed() const { return speed_; }

    // The size the pictures are meant to be seen at: the stored size with the sample aspect
    // ratio applied to the width, turned upright; 0x0 without pictures or nothing open.
    void displaySize(int* width, int* height) const;
    // The time between two pictures the file tells (0.04 s when it does not); 0 with nothing
    // open.
    double frameDuration() const;

    // The playback clock in seconds from the media's start (frozen while paused); the
    // pictures returned by pollFrame follow it. 0 when nothing is open.
    double position() const;

    // The title, artist, album and cover picture of the file opened last (empty when the open
    // failed or before any); kept after close.
    const MediaTags& tags() const { return tags_; }
    // The chapters of the file opened last, in order (none when it has none, the open failed or
    // before any); kept after close.
    const std::vector<Chapter>& chapters() const { return chapters_; }
    // What the file opened last is made of (empty when the open failed or before any); a copy
    // read at open, kept after close.
    const MediaInfo& info() const { return info_; }

    // Counters for measurement: distinct pictures handed out, and decoded pictures that
    // were due but passed over without being handed out.
    struct Stats {
        long framesShown = 0;
        long framesDropped = 0;
    };
    Stats stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d; // owned; null until open succeeds
    double volume_ = 1.0;    // kept across open and close
    int outWidth_ = 0;       // kept across open and close
    int outHeight_ = 0;
    bool keepProportions_ = false;         // kept across open and close
    bool picturesShown_ = true;            // kept across open and close
    std::function<void()> onFirstPicture_; // handed to each engine opened
    TrackChoice choice_;                   // handed to each engine opened
    bool subtitlesVisible_ = true;         // kept across open and close
    bool opensPaused_ = false;             // kept across open and close
    bool sound_ = true;                    // kept across open and close
    double speed_ = 1.0;                   // kept across open and close
    MediaTags tags_;                       // of the file opened last
    std::vector<Chapter> chapters_;        // the same
    MediaInfo info_;                       // the same

    // The picture shown last before close, until the next open.
    std::shared_ptr<const ShownPicture> shownBeforeClose_;
};

} // namespace orlune
