// SPDX-License-Identifier: GPL-3.0-or-later
#include "Presenter.h"

#include "Clock.h"
#include "MediaFile.h"
#include "PictureClock.h"
#include "Subtitles.h"
#include "VideoThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orlune::detail {

namespace {
// How often the lines thread looks for a change of the lines on a picture that stays.
constexpr auto kLinesLook = std::chrono::milliseconds(10);
} // namespace

std::shared_ptr<const VideoFrame> Presenter::poll(bool* eos) {
    const Clock& clock = *l_.clock;
    FrameQueue* frames = l_.frames;
    Subtitles& subs = *l_.subs;
    const bool unseen = *l_.unseen;
    const double now = clock.read();
    if (clock.running())
        l_.pictureClock->notePoll(now);
    // The picture shown so far goes before the next is taken: a decoder waiting for room
    // then finds its buffer free.
    if (frames && !unseen && frames->hasDue(now)) {
        current_.reset();
        shownSource_.reset();
    }
    QueuedFrame due;
    bool haveDue = frames && frames->popDue(now, &due, &dropped_);
    if (frames)
        dropped_ += frames->takeDropped();
    if (haveDue)
        videoEnd_ = std::max(videoEnd_, due.pts + due.duration);
    *eos = false;
    if (!haveDue && l_.started()) {
        const bool videoFinished = !frames || (l_.video->done() && frames->empty());
        *eos = videoFinished && l_.soundFinished(now) && now >= videoEnd_ - 1e-6;
    }
    if (*eos) {
        if (!ended_) {
            ended_ = true;
            endPosition_ = now;
        }
        current_.reset();
        shownSource_.reset();
        held_ = QueuedFrame{};
        return nullptr;
    }
    if (haveDue && unseen) {
        held_ = std::move(due); // converted only if somebody looks before the next is due
        haveDue = false;
    } else if (!unseen && (held_.frame || held_.picture)) {
        if (!haveDue) { // shown again: the picture due while nobody looked comes now
            due = std::move(held_);
            haveDue = true;
        }
        held_ = QueuedFrame{};
    }
    if (haveDue) {
        // Let go of the picture shown so far first: when nobody else holds it, its buffer
        // goes back to the pool and takes the new picture.
        current_.reset();
        shownSource_.reset();
        showStill(nullptr, false); // the still kept for lines goes too
        const bool convertedHere = !due.picture;
        if (due.lines && due.linesVersion != subs.version()) {
            due.picture = freshLines(due);
        } else if (due.lines) {
            std::lock_guard<std::mutex> lk(stillMutex_);
            redrawn_.clear(); // pictures drawn anew are due again: the others are not needed
        }
        auto picture = due.picture ? std::move(due.picture)
                                   : l_.pictures->convert(due.frame.get(), due.pts,
                                                          l_.pictures->sizeFor(due.frame.get()));
        if (picture) {
            current_ = std::move(picture);
            shownSource_ = std::move(due.frame);
            shownPts_ = due.pts;
            ++shown_;
        }
        // A picture shown for long gets the lines of each moment from the lines thread, as
        // does one converted here while lines are shown (then from the next poll on).
        const bool stays = current_ && (l_.file->coverArt || due.duration > kLongPicture ||
                                        (convertedHere && subs.ready() && subs.showing()));
        showStill(stays ? current_ : nullptr, stays);
    } else if (!unseen) {
        std::lock_guard<std::mutex> lk(stillMutex_);
        if (stillFresh_) {
            stillFresh_ = false;
            current_ = std::move(stillOut_);
        }
    }
    return current_;
}

// What a picture due with lines of another version is handed out as: drawn again at the
// version now when the lines thread got to it, else as it is.
std::shared_ptr<const VideoFrame> Presenter::freshLines(QueuedFrame& due) {
    const std::uint64_t version = l_.subs->version();
    std::lock_guard<std::mutex> lk(stillMutex_);
    for (PictureMaker::Redrawn& r : redrawn_)
        if (r.stale == due.picture.get() && r.version == version && r.picture)
            return std::move(r.picture);
    return std::move(due.picture);
}

bool Presenter::shown(std::shared_ptr<AVFrame>* frame, double* pts) const {
    if (!current_ || !shownSource_)
        return false;
    // A reference to the decoder's buffers.
    frame->reset(av_frame_clone(shownSource_.get()), FrameFreer{});
    *pts = shownPts_;
    return *frame != nullptr;
}

int Presenter::nextDue() const {
    const Clock& clock = *l_.clock;
    if (!l_.frames || l_.file->coverArt || ended_ || !clock.running())
        return -1;
    double pts = 0.0;
    if (!l_.frames->nextPts(&pts))
        return l_.video->done() ? -1 : static_cast<int>(std::ceil(l_.file->frameDuration * 500.0));
    const double wait = (pts - clock.read()) / clock.rate();
    return wait <= 0.0 ? 0 : static_cast<int>(std::ceil(wait * 1000.0));
}

bool Presenter::ended(double* at) const {
    *at = endPosition_;
    return ended_;
}

void Presenter::showStill(std::shared_ptr<const VideoFrame> plain, bool on) {
    {
        std::lock_guard<std::mutex> lk(stillMutex_);
        if (!on && !stillOn_)
            return;
        stillOn_ = on;
        stillPlain_ = std::move(plain);
        ++stillGen_;
        stillOut_.reset();
        stillFresh_ = false;
    }
    stillCv_.notify_all();
}

void Presenter::wakeLines() {
    { std::lock_guard<std::mutex> lk(stillMutex_); }
    stillCv_.notify_all();
}

void Presenter::startLines() {
    linesThread_ = std::thread([this] { linesLoop(); });
}

void Presenter::stopLines() {
    wakeLines();
}

void Presenter::join() {
    if (linesThread_.joinable())
        linesThread_.join();
}

// The pictures drawn with lines at a version gone by (a track chosen, the lines hidden),
// converted and drawn again at the version now, before they are due.
void Presenter::redrawQueued(std::uint64_t version) {
    std::vector<PictureMaker::Redrawn> out = l_.pictures->redrawKept(version);
    std::lock_guard<std::mutex> lk(stillMutex_);
    redrawn_ = std::move(out);
}

// The lines thread: while a picture stays, looks at the lines of the moment every
// kLinesLook and, when they changed, draws them onto a copy of it (sound only: onto black
// of the output size) for the poller; a picture without lines when they went. With nothing
// staying it sleeps until something does or the lines change (redrawing the recent ones).
void Presenter::linesLoop() {
    const std::atomic<bool>& abort = *l_.abort;
    const Subtitles& subs = *l_.subs;
    std::unique_lock<std::mutex> lk(stillMutex_);
    std::uint64_t doneGen = 0; // the picture the drawing below is for
    bool drawn = false;        // lines are on what the poller has
    int drawnWidth = 0, drawnHeight = 0;
    std::uint64_t version = subs.version();
    while (!abort) {
        if (stillGen_ == doneGen) {
            const auto woken = [&] {
                return abort || stillGen_ != doneGen || subs.version() != version;
            };
            if (stillOn_) // the lines of the moment change with time
                stillCv_.wait_for(lk, kLinesLook, woken);
            else // only a picture that stays or a change of the lines has work here
                stillCv_.wait(lk, woken);
        }
        if (abort)
            return;
        if (subs.version() != version) {
            version = subs.version();
            lk.unlock();
            redrawQueued(version);
            lk.lock();
        }
        if (!stillOn_) { // nothing stays: nothing to draw until something does
            doneGen = stillGen_;
            drawn = false;
            continue;
        }
        const std::shared_ptr<const VideoFrame> plain = stillPlain_;
        const std::uint64_t gen = stillGen_;
        lk.unlock();
        int w, h;
        if (plain) {
            w = plain->width;
            h = plain->height;
        } else if (!l_.pictures->outputSize(&w, &h)) { // sound only: black of the output size
            w = kBlackWidth;
            h = kBlackHeight;
        }
        const bool fresh = gen != doneGen;
        bool publish = false;
        std::shared_ptr<const VideoFrame> out;
        if (!*l_.unseen) {
            const bool resized = drawnWidth != w || drawnHeight != h;
            out = l_.pictures->drawStill(
                plain, w, h, l_.clock->read(), [&](bool lines, bool changed) {
                    publish = lines ? fresh || changed || !drawn || resized : drawn;
                    return publish;
                });
            if (publish && !out)
                out = plain; // the lines went: the picture as it is (sound only: nothing)
        }
        lk.lock();
        if (gen != stillGen_)
            continue; // another picture came meanwhile
        if (publish) {
            stillOut_ = out;
            stillFresh_ = true;
            drawn = out && out != plain;
            drawnWidth = w;
            drawnHeight = h;
        } else if (fresh) {
            drawn = false;
        }
        doneGen = gen;
    }
}

} // namespace orlune::detail
