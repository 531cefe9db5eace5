// SPDX-License-Identifier: GPL-3.0-or-later
#include "VideoThread.h"

#include "Clock.h"
#include "FrameQueue.h"
#include "MediaFile.h"
#include "PacketQueue.h"
#include "PictureClock.h"
#include "PictureMaker.h"
#include "Subtitles.h"

#include <algorithm>

namespace orlune::detail {

void VideoThread::start() {
    thread_ = std::thread([this] { run(); });
}

void VideoThread::join() {
    if (thread_.joinable())
        thread_.join();
}

bool VideoThread::queuePicture(FramePtr& frame, int serial) {
    const MediaFile& file = *l_.file;
    AVStream* st = file.videoStream();
    if (!predictionSet_) {
        // Pictures without timestamps are counted from where the reading began.
        predictionSet_ = true;
        if (file.demux.readFromStart())
            lastPts_ = -file.frameDuration;
    }
    double pts;
    if (file.coverArt)
        pts = file.target;
    else if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        pts = toSeconds(frame->best_effort_timestamp, st->time_base) - file.startOffset;
    else
        pts = lastPts_ + file.frameDuration;
    lastPts_ = pts;
    const int64_t durTs = frameDurationTs(frame.get());
    double dur = durTs > 0 ? toSeconds(durTs, st->time_base) : file.frameDuration;
    if (file.coverArt)
        dur = 0.0;
    if (!file.coverArt && pts + dur <= file.target + 1e-6)
        return !*l_.abort; // before the start: decoded only to reach it
    QueuedFrame q;
    q.pts = pts;
    q.duration = dur;
    q.serial = serial;
    for (AVBufferRef* b : frame->buf)
        if (b)
            q.bytes += b->size;
    q.frame.reset(frame.release(), FrameFreer{}); // also beside one converted ahead
    convertAhead(q);
    bool full = false;
    if (!l_.frames->push(std::move(q), &full))
        return false;
    l_.pictureClock->noteFirstPicture();
    // The first picture is handed out before the clock runs; the clock and the sound
    // start once the queue is full, so the decoder is ahead from the first second.
    if (full || file.coverArt)
        l_.ready();
    return true;
}

// Converts the picture now, off the poller's thread, unless no poll is likely to hand it
// out or the result would be larger than the decoded picture (a full-size RGB picture of
// a large video is twice its YUV size: such pictures are converted when handed out). With
// subtitles shown, every picture a poll is likely to hand out is converted here, whatever
// its size, with the lines due at its time drawn on it (a picture that stays, or one
// converted when handed out, gets them from the lines thread).
void VideoThread::convertAhead(QueuedFrame& q) {
    const AVFrame* frame = q.frame.get();
    if (*l_.unseen)
        return;
    const bool coverArt = l_.file->coverArt;
    Subtitles& subs = *l_.subs;
    const bool lines = !coverArt && q.duration <= kLongPicture && subs.ready() && subs.showing();
    if (!coverArt && l_.clock->running() && !l_.pictureClock->reachable(q.pts, q.pts + q.duration))
        return;
    const std::pair<int, int> size = l_.pictures->sizeFor(frame);
    const std::size_t bytes = PictureConverter::pictureBytes(size.first, size.second);
    if ((bytes > q.bytes && !lines) || bytes > kFrameQueueBytes)
        return;
    q.picture = l_.pictures->convert(frame, q.pts, size);
    if (!q.picture)
        return;
    q.bytes += bytes; // beside the decoded picture, kept for a screenshot
    if (!lines)
        return;
    q.linesVersion = subs.version();
    q.lines = true;
    l_.pictures->keepDrawn(q.picture, q.frame, q.pts, size);
    l_.pictures->drawLines(q.picture, q.pts);
}

// A picture over before the start, or more than a picture behind the clock, will never be
// shown: when no other picture refers to it, the decoder need not make it at all.
// So is one that no poll can reach, a tick of the window falling neither in its time nor
// within a margin of it; its time is its own length, in variable-rate video far from the
// average.
AVDiscard VideoThread::skipFor(const AVPacket& pkt, int64_t shownFor) const {
    if (pkt.pts == AV_NOPTS_VALUE)
        return AVDISCARD_DEFAULT;
    const MediaFile& file = *l_.file;
    const AVRational tb = file.videoStream()->time_base;
    const double start = toSeconds(pkt.pts, tb) - file.startOffset;
    const double end = start + (shownFor > 0 ? toSeconds(shownFor, tb) : file.frameDuration);
    if (end < std::max(l_.clock->read(), file.target) - file.frameDuration)
        return AVDISCARD_NONREF;
    if (start > file.target &&
        (*l_.unseen || (l_.clock->running() && !l_.pictureClock->reachable(start, end))))
        return AVDISCARD_NONREF;
    return AVDISCARD_DEFAULT;
}

void VideoThread::run() {
    MediaFile& file = *l_.file;
    lastPts_ = file.target - file.frameDuration;
    const Decoder::Sink sink = [&](FramePtr& f, int serial) { return queuePicture(f, serial); };
    if (file.coverArt) {
        const AVStream* st = file.videoStream();
        if (st->attached_pic.size > 0)
            file.videoDec.decodeOnly(st->attached_pic, sink);
    } else if (!file.videoDec.run(
                   *l_.packets,
                   [this](const AVPacket& p, int64_t shownFor) {
                       l_.frames->waitForRoom();
                       return skipFor(p, shownFor);
                   },
                   sink)) {
        return; // stopped
    }
    if (*l_.abort)
        return;
    done_ = true;
    l_.pictureClock->noteFirstPicture();
    l_.ready();
}

} // namespace orlune::detail
