// SPDX-License-Identifier: GPL-3.0-or-later
// The subtitles of one playing file: the list to choose from (the media's own tracks and the
// files beside it), the track shown (a file read whole when chosen; a track of the media decoded
// packet by packet as the reader comes to them) and its drawing onto the pictures. One lock
// guards the choice and the decoders; the file's lines and the renderer have their own, taken
// after it in that order.
// Every subtitle track of the media is decoded as the reader comes to its packets (they are
// small): a track's text lines are kept for the file, process-wide, for every engine that opens
// it again (a jump, a switch of sound); a picture track keeps its latest pictures. A switch to
// another track shows its line of the moment at once, without reading the file again.
// Playing, the stage sets itself up on a thread of its own beside the first picture (the files
// beside the media, the track shown, its fonts), which then settles the choices made later
// that read a file; files are read and parsed once per media file, on a thread of the file's,
// and the window's calls never wait on them; the fonts the media carries are taken once per
// file too (SubtitleFileCache.h). The packets the reader brings meanwhile wait
// (within a bound in bytes) under a lock of their own, taken before the stage's.
#pragma once

#include "SubtitleDecoder.h"
#include "SubtitleRenderer.h"
#include "SubtitleText.h"
#include "TrackList.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orlune::detail {

class Subtitles {
public:
    Subtitles() = default;
    ~Subtitles(); // waits for the set-up thread
    Subtitles(const Subtitles&) = delete;
    Subtitles& operator=(const Subtitles&) = delete;

    static constexpr int kAutomatic = -2; // a choice left to the order of choosing

    // Lists the subtitles of the media at mediaPathUtf8 (fmt: its opened container, may be
    // null) and shows the first in the choice order that can be read; the media's own tracks
    // keep their times less startOffset (seconds), as the pictures do. prepare, then choose.
    bool open(const AVFormatContext* fmt, const std::string& mediaPathUtf8, int videoWidth,
              int videoHeight, double startOffset, std::string* error = nullptr);
    // Takes what it needs of the opened container: its subtitle tracks' details and the fonts
    // it carries. Quick; call before the reader starts, which may change the container.
    void prepare(const AVFormatContext* fmt, const std::string& mediaPathUtf8, int videoWidth,
                 int videoHeight, double startOffset);
    // Adds the files beside the media and then extraFiles (loaded by the user, read now) to the
    // list and shows track `wanted` (kAutomatic: the first in the choice order that can be read;
    // -1: none). Reads files and sets up the fonts (some 20-40 ms): call off the GUI thread.
    // False with the reason in Chinese when a track it tried could not be read.
    bool choose(const std::string& mediaPathUtf8, const std::vector<std::string>& extraFiles,
                int wanted, std::string* error = nullptr);

    // prepare, then choose on a thread of its own (while it runs, packets() are held); quick.
    void start(const AVFormatContext* fmt, const std::string& mediaPathUtf8, int videoWidth,
               int videoHeight, double startOffset, std::vector<std::string> extraFiles,
               int wanted);
    // Whether what start began is done: the list is complete and lines are drawn.
    bool ready() const { return ready_; }
    // A packet of a subtitle stream, on the reading thread: fed, or held until ready.
    void packet(const AVPacket& pkt);
    // Playback ends: the set-up thread stops waiting for files and gives the fonts' renderer
    // back for the next engine (at once, or once the set-up is done). Returns at once, never
    // waiting on a line being drawn.
    void stop();
    // Waits for the set-up thread (after stop, off the caller's thread).
    void join();

    std::vector<SubtitleTrack> tracks() const; // the list, in order
    int current() const;                       // index into tracks(), -1 when none is shown
    // Shows track i (-1: none). A file is read now (once for the file's engines: call off the
    // GUI thread); false with a reason in Chinese when it cannot be, and then none is shown.
    bool select(int i, std::string* error = nullptr);
    // Adds a subtitle file chosen by the user to the list (once) and shows it. Reads it (once
    // for the file's engines): call off the GUI thread.
    bool addFile(const std::string& pathUtf8, std::string* error = nullptr);
    // select and addFile on the set-up thread, after the set-up, in the order asked; quick. A
    // track of the media or none is shown at once; a file's lines once it is read.
    void selectLater(int i);
    void addFileLater(const std::string& pathUtf8);
    // Whether choices made later are still to be settled; once not, error receives the reason
    // in Chinese the last one failed for (empty when it was shown).
    bool settling(std::string* error = nullptr) const;
    // Whether lines of the track shown were dropped by the bounds on one moment's work, the
    // first time it is asked after they were; any thread, never waits.
    bool takeDroppedNote() { return renderer_.takeDroppedNote(); }
    // How many of the fonts the media carries were left out, beyond what is kept for a file;
    // any thread.
    int fontsLeftOut() const { return fontsLeftOut_.load(); }

    // The stream of the media shown, -1 for a file or none.
    int wantedStream() const;
    // A packet of any of the media's subtitle streams, on the reading thread: decoded and kept
    // for its track, and drawn when its track is shown.
    void feed(const AVPacket* pkt);
    // After a jump: the decoders and the pictures of picture tracks start afresh.
    void jumped();

    // Whether subtitles are drawn at all (kept while switching tracks); true at first.
    void setVisible(bool visible) {
        if (visible_.exchange(visible) != visible)
            changed();
    }
    bool visible() const { return visible_; }
    // Whether blend may draw anything: visible, with a track shown. Lock-free.
    bool showing() const { return visible_ && showing_; }
    // Counts the changes of what is drawn other than by time: set up, a track chosen or
    // loaded, shown or hidden. Pictures drawn before a change are stale. Lock-free.
    std::uint64_t version() const { return version_; }
    // Called on the changing thread after each change version() counts; set before start.
    void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }
    // What is due at `seconds` on a width x height picture, against the look before (see
    // SubtitleRenderer::look); nothing when hidden or with no track.
    SubtitleRenderer::Look look(double seconds, int width, int height);
    // Draws what the last look found onto a packed RGB24 picture of its size.
    bool draw(std::uint8_t* rgb, int width, int height, int stride);
    // Draws what is due at `seconds` onto a packed RGB24 picture at its size; whether anything
    // was drawn. Nothing is touched when hidden, with no track or with nothing due.
    bool blend(double seconds, std::uint8_t* rgb, int width, int height, int stride);

private:
    // Under lock_; script: the file's, read, for a file's track.
    bool selectLocked(int i, const SubtitleScript* script, std::string* error);
    bool addFileNow(const std::string& pathUtf8, bool show, std::string* error);
    // The file at pathUtf8 read and parsed, waited for until the engine stops (then null).
    std::shared_ptr<const SubtitleScript> script(const std::string& pathUtf8, std::string* error);
    bool stopped() const;
    void publishLocked(); // the list and the track shown, for tracks() and current()

    mutable std::mutex lock_;
    std::vector<SubtitleTrack> tracks_;
    int current_ = -1;
    int stream_ = -1;                   // the media's stream being decoded, -1 for a file or none
    std::vector<ParametersPtr> params_; // the media's subtitle streams' details, by stream index
    std::vector<AVRational> timeBases_; // by stream index
    SubtitleDecoder* decoderFor(int stream, std::string* error); // under lock_; null: none
    std::vector<SubtitleDecoder> decoders_; // by stream index, opened at the first need
    std::vector<char> unopened_;            // by stream index: its decoder could not be opened
    std::vector<std::vector<PictureEvent>> pictures_; // by stream index: a picture track's latest
    std::shared_ptr<struct FileLines> lines_;         // the text lines of this file's tracks
    double startOffset_ = 0.0;
    int videoWidth_ = 0;
    int videoHeight_ = 0;
    std::atomic<bool> visible_{true};
    std::atomic<int> fontsLeftOut_{0};
    std::atomic<bool> showing_{false}; // current_ >= 0
    std::atomic<std::uint64_t> version_{0};
    std::function<void()> onChange_; // told of each version_ step
    void changed() {
        ++version_;
        if (onChange_)
            onChange_();
    }
    SubtitleRenderer renderer_;

    // --- the set-up thread ---
    std::thread setUp_;
    std::mutex pendingLock_;         // guards the three below; taken before lock_
    std::vector<PacketPtr> pending_; // read while setting up, within a bound in bytes
    std::size_t pendingBytes_ = 0;
    bool stopped_ = false;        // stop() has come
    bool letGo_ = false;          // the renderer went back
    mutable std::mutex listLock_; // guards the two below, copies for the caller's thread
    std::vector<SubtitleTrack> listed_;
    int listedCurrent_ = -1;
    mutable std::mutex jobsLock_;     // guards the four below; takes no other lock
    std::atomic<bool> halted_{false}; // stop() has come: nothing more is waited for
    struct Job {                      // a choice made later: a track, or a file to add
        int index = -1;
        int serial = 0;
        std::string path;
    };
    std::deque<Job> jobs_;
    std::condition_variable jobsCv_;
    bool settling_ = false;
    std::string settledError_;
    std::atomic<int> serial_{0};     // counts the choices: a later one passes over a file's
    std::atomic<bool> ready_{false}; // set up: packets go straight in, lines are drawn
};

// The name a track is shown by: its language ("简体中文", "日本語"), then its title or file
// name in brackets ("简体中文 (film.chs.ass)"); the title or file name alone when the language
// is not known, "字幕 n" (n from 1) when nothing is.
std::string subtitleLabel(const SubtitleTrack& track, int n);
// An audio track's name the same way ("日本語", "English (Commentary)", "音轨 n").
std::string audioLabel(const AudioTrack& track, int n);

} // namespace orlune::detail
