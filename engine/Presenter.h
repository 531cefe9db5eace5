// SPDX-License-Identifier: GPL-3.0-or-later
// Presenter: what a poll hands out. On the poller's thread it takes the picture due from the
// FrameQueue (converting it when the video thread did not), keeps the latest one due while
// nobody looks, tells the end, and keeps the decoded picture behind the one handed out last
// for a screenshot. On a lines thread of its own it draws the lines of each moment onto a
// picture that stays (a still, cover art, the black of sound only) as they change, and makes
// and draws again the pictures queued with lines of a version gone by, so that a poll with
// nothing new hands out the same picture again and a poll never draws. Each poll is told to
// the PictureClock, which learns their rhythm. The poller's state is its thread's alone (the
// caller's); the still lock guards what the two threads share and takes no other lock.
#pragma once

#include "FFmpegHandles.h"
#include "FrameQueue.h"
#include "PictureMaker.h"
#include "VideoFrame.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orlune::detail {

class VideoThread;

// Sound only with subtitles: the black picture's size before an output size is set.
constexpr int kBlackWidth = 640;
constexpr int kBlackHeight = 360;

class Presenter {
public:
    // What it works with; every one outlives it.
    struct Links : PictureStages {
        const VideoThread* video = nullptr;        // null without pictures
        std::function<bool()> started;             // the clock has started
        std::function<bool(double)> soundFinished; // the sound has ended at a clock reading
    };
    explicit Presenter(Links links) : l_(std::move(links)) {}
    ~Presenter() { join(); }
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // --- the poller's thread ---
    // The picture due now (the one before while none is new), null with nothing to show;
    // eos receives whether the media has ended.
    std::shared_ptr<const VideoFrame> poll(bool* eos);
    // The decoded picture behind the one handed out last, and its time; false when none is.
    bool shown(std::shared_ptr<AVFrame>* frame, double* pts) const;
    // Milliseconds until the next picture is due (see MediaEngine::nextPictureDue).
    int nextDue() const;
    // Whether the media has ended, and the clock's reading then.
    bool ended(double* at) const;
    long framesShown() const { return shown_; }
    long framesDropped() const { return dropped_; }

    // --- any thread ---
    // The picture on screen from now: one that stays (on; plain: it without lines, null for
    // sound only's black), or one that does not.
    void showStill(std::shared_ptr<const VideoFrame> plain, bool on);
    // The lines changed other than by time.
    void wakeLines();

    void startLines(); // starts the lines thread
    void stopLines();  // lets it go (once abort is set)
    void join();

private:
    void linesLoop();
    void redrawQueued(std::uint64_t version);
    std::shared_ptr<const VideoFrame> freshLines(QueuedFrame& due);

    const Links l_;

    // --- poller's thread only ---
    std::shared_ptr<const VideoFrame> current_;
    std::shared_ptr<AVFrame> shownSource_; // the decoded picture current_ was made from
    double shownPts_ = 0.0;                // and its time
    QueuedFrame held_; // the latest picture due while unseen, not converted (empty: none)
    double videoEnd_ = -std::numeric_limits<double>::infinity();
    bool ended_ = false;
    double endPosition_ = 0.0;
    long shown_ = 0;   // distinct pictures handed out
    long dropped_ = 0; // due pictures passed over

    // --- a picture that stays: the lines thread draws the lines of each moment onto a copy as
    // they change; the poller takes it ---
    std::mutex stillMutex_; // guards the six below
    std::condition_variable stillCv_;
    bool stillOn_ = false;                         // such a picture is on screen
    std::shared_ptr<const VideoFrame> stillPlain_; // it, without lines (null: sound only's black)
    std::uint64_t stillGen_ = 0;                   // counts the pictures that stayed
    std::shared_ptr<const VideoFrame> stillOut_;   // drawn for the poller (null: nothing shown)
    bool stillFresh_ = false;                      // stillOut_ is new: the poller takes it once
    // Pictures drawn again at a newer version of the lines, for the poller.
    std::vector<PictureMaker::Redrawn> redrawn_;
    std::thread linesThread_;
};

} // namespace orlune::detail
