// SPDX-License-Identifier: GPL-3.0-or-later
// MediaEngine: wires the stages together and holds the start, end and poll logic.
//
// Threads, per engine:
//   read thread   Demuxer::run       file -> video and audio PacketQueue, every subtitle
//                                    stream's packets -> Subtitles (held while set up)
//   subtitles     Subtitles::start   the files beside the media, the track shown, its fonts
//   video thread  videoLoop          PacketQueue -> Decoder -> PictureConverter -> FrameQueue
//   audio thread  audioLoop          PacketQueue -> Decoder -> AudioResampler -> AudioOutput
//   lines thread  linesLoop          subtitle lines onto pictures that stay or went stale
//   SDL's thread  AudioOutput::fill  ring -> device; anchors the Clock to what is heard
//   caller        open, pollFrame (FrameQueue, converting what was left), the other calls
//   reaper        after close: joins the threads above and frees everything (Reaper.h)
// The clock starts once the first pictures and the first sound wait (startMutex_), so both
// begin together. The video thread converts the pictures a poll will likely hand out when that
// makes them no larger (scaled down), so pollFrame only takes them; it converts the rest.
// Subtitle lines are drawn where the pictures are made, never by the poller: while lines are
// shown the video thread converts every picture a poll is likely to hand out and draws the
// lines due at its time onto it, keeping a reference to the decoded picture while it is queued
// or shown (one converted when handed out gets its lines from the lines thread); the lines
// thread converts and draws again the pictures queued
// when what is drawn changes other than by time (set up, a track chosen, hidden), and onto a
// picture that stays (a still, cover art, the black of sound only) as its lines change, so
// that a poll with nothing new hands out the same picture again. PictureClock knows the rhythm
// of the polls and whether the first picture is there. The poller keeps the decoded picture
// behind the one it handed out last, so a screenshot is made of it at its own size.
//
// Each stage owns its lock. Lock order (never the reverse): Demuxer gate -> PacketQueue;
// startMutex_ -> AudioOutput device lock -> SDL's device lock -> AudioOutput ring -> Clock.
// converterMutex -> the picture pool. drawMutex -> Subtitles -> SubtitleRenderer, and the
// picture pool. stillMutex, recentMutex, FrameQueue, PacketQueue and the picture pool take no
// other lock while they hold their own.
#include "MediaEngine.h"

#include "AudioOutput.h"
#include "AudioResampler.h"
#include "Clock.h"
#include "Decoder.h"
#include "Demuxer.h"
#include "FFmpegHandles.h"
#include "FrameQueue.h"
#include "PacketQueue.h"
#include "PictureClock.h"
#include "PictureConverter.h"
#include "PictureOrientation.h"
#include "Reaper.h"
#include "Subtitles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orlune {

using namespace detail;

namespace {
constexpr std::size_t kFrameQueueBytes = 40u << 20; // decoded pictures waiting for their time
constexpr double kLongPicture = 0.1; // shown longer: its lines are drawn again as they change
// How often the lines thread looks for a change of the lines on a picture that stays.
constexpr auto kLinesLook = std::chrono::milliseconds(10);
constexpr int kBlackWidth = 640; // sound only with subtitles, before an output size is set
constexpr int kBlackHeight = 360;
// open waits for the first picture until this long after its start (returning within 80 ms,
// waking included), so that the first poll after a jump has it.
constexpr auto kFirstPictureWait = std::chrono::milliseconds(75);
// Engines in being (opening, playing or being torn down).
std::atomic<int> liveEngines{0};
struct LiveEngine {
    LiveEngine() { ++liveEngines; }
    ~LiveEngine() { --liveEngines; }
};
} // namespace

struct MediaEngine::Impl {
    ~Impl() { shutdown(); }

    LiveEngine live;

    // --- set once by open, read by every thread ---
    Demuxer demux;
    Decoder videoDec; // video thread only once started
    Decoder audioDec; // audio thread only once started
    int videoIndex = -1;
    int audioIndex = -1;
    bool coverArt = false;    // the picture is an attached still (cover art)
    bool audioOut = false;    // sound goes to a device; else the monotonic clock drives
    bool silentAudio = false; // an audio stream plays without a device: only its end counts
    double startOffset = 0.0; // container start time in seconds
    double videoStart = 0.0;  // the picture stream's own start, seconds (else the container's)
    double target = 0.0;      // requested start, seconds from the media's start
    double knownDuration = -1.0;
    double estimatedDuration = -1.0; // from the bit rate: shown, never ended by
    double frameDuration = 0.04;     // fallback length of a picture
    Orientation turn;                // how the stored pictures are turned to be seen upright
    MediaTags tags;                  // read before the demuxer starts (it may update them)
    bool startPaused = false;        // the clock stands at the start until resumed
    bool sound = true;               // the file's sound is played
    double speed = 1.0;              // media seconds per second, at the start
    int displayWidth = 0;            // the pictures' size as meant to be seen
    int displayHeight = 0;
    std::size_t frameQueueCap = 6;

    std::unique_ptr<PacketQueue> videoPackets;
    std::unique_ptr<PacketQueue> audioPackets;
    std::unique_ptr<FrameQueue> frames;
    Clock clock;
    std::unique_ptr<AudioOutput> audio;

    std::atomic<bool> abort{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> videoDone{false}; // the decoder is drained; nothing more will be queued
    bool predictionSet = false;         // video thread only

    // --- guarded by startMutex ---
    std::mutex startMutex;
    bool videoReady = false; // first pictures queued (or none will come)
    bool audioReady = false; // first sound buffered (or none will come)
    bool started = false;

    // --- subtitles: set up on a thread of their own beside the first picture ---
    Subtitles subs;
    std::vector<AudioTrack> audioList; // set by open
    int audioChoice = -1;              // index into audioList playing
    TrackChoice choice;                // as asked; files loaded while playing are added (caller)
    // Lines are drawn by the video thread onto each picture it converts (drawMutex keeps one
    // look and its drawing together, as the lines thread draws too).
    std::mutex drawMutex;

    // --- a picture that stays (a still, cover art, the black of sound only): the lines thread
    // draws the lines of each moment onto a copy as they change; the poller takes it ---
    std::mutex stillMutex; // guards the five below
    std::condition_variable stillCv;
    bool stillOn = false;                         // such a picture is on screen
    std::shared_ptr<const VideoFrame> stillPlain; // it, without lines (null: sound only's black)
    std::uint64_t stillGen = 0;                   // counts the pictures that stayed
    std::shared_ptr<const VideoFrame> stillOut;   // drawn for the poller (null: nothing shown)
    bool stillFresh = false;                      // stillOut is new: the poller takes it once
    std::thread linesThread;
    // Pictures drawn again at a newer version of the lines, for the poller (under stillMutex).
    struct Redrawn {
        const VideoFrame* stale = nullptr; // the picture with the lines of before they replace
        std::shared_ptr<const VideoFrame> picture;
        std::uint64_t version = 0;
    };
    std::vector<Redrawn> redrawn;
    // The latest pictures drawn with lines, with their decoded pictures to draw them again
    // from while they are queued or shown (the pictures themselves are not kept alive).
    struct Recent {
        std::weak_ptr<const VideoFrame> picture;
        FramePtr frame;
        double pts = 0.0;
        std::pair<int, int> size;
        std::size_t bytes = 0; // of the decoded picture
    };
    static constexpr std::size_t kRecentBytes = 64u << 20; // decoded pictures kept at most
    std::mutex recentMutex;
    std::array<Recent, 8> recent;
    std::size_t recentNext = 0;

    PictureClock pictureClock;                // the polls' rhythm and the first picture
    std::atomic<std::uint64_t> outputSize{0}; // width << 32 | height; 0: the picture's own
    std::atomic<bool> keepProportions{false}; // pictures keep their shape within outputSize
    std::atomic<bool> unseen{false};          // nobody looks at the pictures (setPicturesShown)
    // One converter for the video thread and the poller: the poller, converting only what was
    // not converted ahead, finds its scaling state made and its buffers touched.
    std::mutex converterMutex;
    PictureConverter converter;

    // --- poller side (caller thread only) ---
    std::shared_ptr<const VideoFrame> current;
    FramePtr shownSource;  // the decoded picture current was made from (null with current)
    double shownPts = 0.0; // and its time
    QueuedFrame held;      // the latest picture due while unseen, not converted (empty: none)
    double videoEnd = -std::numeric_limits<double>::infinity();
    bool ended = false;
    double endPosition = 0.0;
    Stats stats;

    std::thread videoThread, audioThread;

    void noteFirstPicture() { pictureClock.noteFirstPicture(); }

    // Silent at once and every thread on its way out; the joins come with the destructor.
    void stopNow() {
        pictureClock.stop(); // no late first picture is told from here on
        abort = true;
        subs.stop(); // its fonts go to the engine opened next
        { std::lock_guard<std::mutex> lk(stillMutex); }
        stillCv.notify_all();
        if (audio)
            audio->silence();
        if (videoPackets)
            videoPackets->abort();
        if (audioPackets)
            audioPackets->abort();
        if (frames)
            frames->abort();
    }

    void shutdown() {
        stopNow();
        if (audio)
            audio->stop();
        demux.stop();
        for (std::thread* t : {&videoThread, &audioThread, &linesThread})
            if (t->joinable())
                t->join();
        subs.join();
    }

    // Starts the clock and the sound once both the first pictures and the first sound wait.
    void maybeStartLocked() {
        if (started || !videoReady || !audioReady || abort)
            return;
        started = true;
        clock.start(target, audioOut);
        if (audioOut)
            audio->start();
    }

    void markReady(bool video, bool sound) {
        std::lock_guard<std::mutex> lk(startMutex);
        videoReady |= video;
        audioReady |= sound;
        maybeStartLocked();
    }

    bool hasStarted() {
        std::lock_guard<std::mutex> lk(startMutex);
        return started;
    }

    // --------------------------------- video ----------------------------------------
    // Queues a decoded picture unless it ends before the start; false on abort.
    bool queuePicture(FramePtr& frame, int serial, double& lastPts) {
        AVStream* st = demux.format()->streams[videoIndex];
        if (!predictionSet) {
            // Pictures without timestamps are counted from where the reading began.
            predictionSet = true;
            if (demux.readFromStart())
                lastPts = -frameDuration;
        }
        double pts;
        if (coverArt)
            pts = target;
        else if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
            pts = toSeconds(frame->best_effort_timestamp, st->time_base) - startOffset;
        else
            pts = lastPts + frameDuration;
        lastPts = pts;
        const int64_t durTs = frameDurationTs(frame.get());
        double dur = durTs > 0 ? toSeconds(durTs, st->time_base) : frameDuration;
        if (coverArt)
            dur = 0.0;
        if (!coverArt && pts + dur <= target + 1e-6)
            return !abort; // before the start: decoded only to reach it
        QueuedFrame q;
        q.pts = pts;
        q.duration = dur;
        q.serial = serial;
        for (AVBufferRef* b : frame->buf)
            if (b)
                q.bytes += b->size;
        convertAhead(frame, q);
        q.frame = std::move(frame); // also beside one converted ahead: a screenshot takes it
        bool full = false;
        if (!frames->push(std::move(q), &full))
            return false;
        noteFirstPicture();
        // The first picture is handed out before the clock runs; the clock and the sound
        // start once the queue is full, so the decoder is ahead from the first second.
        if (full || coverArt)
            markReady(true, false);
        return true;
    }

    // The size f's picture comes out at: the one asked last (or its shape fitted into it), or
    // its own (turned upright).
    std::pair<int, int> outputFor(const AVFrame* f) const {
        const std::uint64_t size = outputSize.load();
        if (!size)
            return turn.swap ? std::make_pair(f->height, f->width)
                             : std::make_pair(f->width, f->height);
        std::pair<int, int> out{static_cast<int>(size >> 32), static_cast<int>(size & 0xffffffffu)};
        if (keepProportions) {
            Orientation t = turn;
            orientationOf(f, &t); // as the converter turns it
            const AVRational sar = av_guess_sample_aspect_ratio(
                demux.format(), demux.format()->streams[videoIndex], const_cast<AVFrame*>(f));
            PictureConverter::keptSize(f->width, f->height, sar, t.swap, out.first, out.second,
                                       &out.first, &out.second);
        }
        return out;
    }

    // f's picture at size (width, height); any thread.
    std::shared_ptr<const VideoFrame> convert(const AVFrame* f, double pts,
                                              std::pair<int, int> size) {
        std::lock_guard<std::mutex> lk(converterMutex);
        converter.setOutputSize(size.first, size.second);
        return converter.convert(f, pts);
    }

    // Converts the picture now, off the poller's thread, unless no poll is likely to hand it
    // out or the result would be larger than the decoded picture (a full-size RGB picture of
    // a large video is twice its YUV size: such pictures are converted when handed out). With
    // subtitles shown, every picture a poll is likely to hand out is converted here, whatever
    // its size, with the lines due at its time drawn on it (a picture that stays, or one
    // converted when handed out, gets them from the lines thread).
    void convertAhead(const FramePtr& frame, QueuedFrame& q) {
        if (unseen)
            return;
        const bool lines =
            !coverArt && q.duration <= kLongPicture && subs.ready() && subs.showing();
        if (!coverArt && clock.running() && !pictureClock.reachable(q.pts, q.pts + q.duration))
            return;
        const std::pair<int, int> size = outputFor(frame.get());
        const std::size_t bytes = PictureConverter::pictureBytes(size.first, size.second);
        if ((bytes > q.bytes && !lines) || bytes > kFrameQueueBytes)
            return;
        q.picture = convert(frame.get(), q.pts, size);
        if (!q.picture)
            return;
        q.bytes += bytes; // beside the decoded picture, kept for a screenshot
        if (!lines)
            return;
        q.linesVersion = subs.version();
        q.lines = true;
        std::size_t decoded = 0;
        for (const AVBufferRef* b : frame->buf)
            if (b)
                decoded += b->size;
        {
            std::lock_guard<std::mutex> lk(recentMutex);
            std::size_t held = 0;
            for (Recent& r : recent) {
                if (r.frame && r.picture.expired())
                    r = Recent{}; // shown and gone: its decoded picture goes back
                held += r.bytes;
            }
            Recent& next = recent[recentNext];
            held -= next.bytes;
            next = Recent{};
            if (held + decoded <= kRecentBytes) // else it keeps the lines it is drawn with
                next =
                    Recent{q.picture, FramePtr(av_frame_clone(frame.get())), q.pts, size, decoded};
            recentNext = (recentNext + 1) % recent.size();
        }
        drawOnto(q.picture, q.pts);
    }

    // The lines due at `seconds` onto picture, in place when nobody else holds it (else on a
    // copy); it stays as it is when none are due.
    void drawOnto(std::shared_ptr<const VideoFrame>& picture, double seconds) {
        std::lock_guard<std::mutex> lk(drawMutex);
        if (!subs.ready() || !subs.showing() ||
            !subs.look(seconds, picture->width, picture->height).lines)
            return;
        std::shared_ptr<VideoFrame> canvas = PictureConverter::writable(std::move(picture));
        if (canvas)
            subs.draw(const_cast<std::uint8_t*>(canvas->data), canvas->width, canvas->height,
                      canvas->stride);
        picture = std::move(canvas); // null only when a copy found no memory
    }

    // The pictures drawn with lines at a version gone by (a track chosen, the lines hidden),
    // converted and drawn again by the lines thread at the version now, before they are due.
    void redrawRecent(std::uint64_t version) {
        std::vector<Redrawn> out;
        for (std::size_t i = 0; i < recent.size(); ++i) {
            FramePtr frame;
            Redrawn r;
            double pts = 0.0;
            std::pair<int, int> size;
            {
                std::lock_guard<std::mutex> lk(recentMutex);
                const Recent& e = recent[i];
                const auto stale = e.picture.lock();
                if (!stale || !e.frame)
                    continue;
                r.stale = stale.get();
                frame.reset(av_frame_clone(e.frame.get()));
                pts = e.pts;
                size = e.size;
            }
            if (!frame)
                continue;
            r.picture = convert(frame.get(), pts, size);
            if (!r.picture)
                continue;
            drawOnto(r.picture, pts);
            r.version = version;
            out.push_back(std::move(r));
        }
        std::lock_guard<std::mutex> lk(stillMutex);
        redrawn = std::move(out);
    }

    // What a picture due with lines of another version is handed out as: drawn again at the
    // version now when the lines thread got to it, else as it is.
    std::shared_ptr<const VideoFrame> freshLines(QueuedFrame& due) {
        const std::uint64_t version = subs.version();
        std::lock_guard<std::mutex> lk(stillMutex);
        for (Redrawn& r : redrawn)
            if (r.stale == due.picture.get() && r.version == version && r.picture)
                return std::move(r.picture);
        return std::move(due.picture);
    }

    // A picture over before the start, or more than a picture behind the clock, will never be
    // shown: when no other picture refers to it, the decoder need not make it at all.
    // So is one that no poll can reach, a tick of the window falling neither in its time nor
    // within a margin of it; its time is its own length, in variable-rate video far from the
    // average.
    AVDiscard skipFor(const AVPacket& pkt, int64_t shownFor) const {
        if (pkt.pts == AV_NOPTS_VALUE)
            return AVDISCARD_DEFAULT;
        const AVRational tb = demux.format()->streams[videoIndex]->time_base;
        const double start = toSeconds(pkt.pts, tb) - startOffset;
        const double end = start + (shownFor > 0 ? toSeconds(shownFor, tb) : frameDuration);
        if (end < std::max(clock.read(), target) - frameDuration)
            return AVDISCARD_NONREF;
        if (start > target && (unseen || (clock.running() && !pictureClock.reachable(start, end))))
            return AVDISCARD_NONREF;
        return AVDISCARD_DEFAULT;
    }

    void videoLoop() {
        double lastPts = target - frameDuration;
        const Decoder::Sink sink = [&](FramePtr& f, int serial) {
            return queuePicture(f, serial, lastPts);
        };
        if (coverArt) {
            const AVStream* st = demux.format()->streams[videoIndex];
            if (st->attached_pic.size > 0)
                videoDec.decodeOnly(st->attached_pic, sink);
        } else if (!videoDec.run(
                       *videoPackets,
                       [this](const AVPacket& p, int64_t shownFor) {
                           frames->waitForRoom();
                           return skipFor(p, shownFor);
                       },
                       sink)) {
            return; // stopped
        }
        if (abort)
            return;
        videoDone = true;
        noteFirstPicture();
        markReady(true, false);
    }

    // --------------------------------- audio ----------------------------------------
    void audioLoop() {
        AudioResampler resampler(*audio, demux.format()->streams[audioIndex]->time_base,
                                 startOffset, target);
        const bool drained = audioDec.run(
            *audioPackets, nullptr, [&](FramePtr& f, int) { return resampler.push(f.get()); });
        if (!drained || !resampler.flush())
            return;
        audio->finish(); // marks the sound ready too
    }

    // --------------------------------- pictures -------------------------------------
    double durationNow() {
        bool jumped = false;
        const double furthest = demux.furthest(&jumped);
        if (demux.joinedLength() > 0.0) // joined recordings: exact once read to the end
            return demux.done() ? furthest : std::max(demux.joinedLength(), furthest);
        if (knownDuration >= 0.0)
            // Joined recordings: the container tells the length of the first part only.
            return jumped ? std::max(knownDuration, furthest) : knownDuration;
        if (ended)
            return endPosition;
        return std::max(estimatedDuration, clock.read() + 1.0);
    }

    bool soundFinished(double now) const {
        if (audioOut) {
            double end = 0.0;
            return audio->finished(&end) && now >= end - 1e-6;
        }
        if (silentAudio)
            return demux.done() && now >= demux.silentAudioEnd();
        return true;
    }

    std::shared_ptr<const VideoFrame> poll(FrameStatus* status) {
        const double now = clock.read();
        if (clock.running())
            pictureClock.notePoll(now);
        // The picture shown so far goes before the next is taken: a decoder waiting for room
        // then finds its buffer free.
        if (frames && !unseen && frames->hasDue(now)) {
            current.reset();
            shownSource.reset();
        }
        QueuedFrame due;
        bool haveDue = frames && frames->popDue(now, &due, &stats.framesDropped);
        if (frames)
            stats.framesDropped += frames->takeDropped();
        if (haveDue)
            videoEnd = std::max(videoEnd, due.pts + due.duration);
        bool eos = false;
        if (!haveDue && hasStarted()) {
            const bool videoFinished = !frames || (videoDone && frames->empty());
            eos = videoFinished && soundFinished(now) && now >= videoEnd - 1e-6;
        }
        if (eos) {
            if (!ended) {
                ended = true;
                endPosition = now;
            }
            current.reset();
            shownSource.reset();
            held = QueuedFrame{};
            *status = FrameStatus::EndOfStream;
            return nullptr;
        }
        if (haveDue && unseen) {
            held = std::move(due); // converted only if somebody looks before the next is due
            haveDue = false;
        } else if (!unseen && (held.frame || held.picture)) {
            if (!haveDue) { // shown again: the picture due while nobody looked comes now
                due = std::move(held);
                haveDue = true;
            }
            held = QueuedFrame{};
        }
        if (haveDue) {
            // Let go of the picture shown so far first: when nobody else holds it, its buffer
            // goes back to the pool and takes the new picture.
            current.reset();
            shownSource.reset();
            showStill(nullptr, false); // the still kept for lines goes too
            const bool convertedHere = !due.picture;
            if (due.lines && due.linesVersion != subs.version()) {
                due.picture = freshLines(due);
            } else if (due.lines) {
                std::lock_guard<std::mutex> lk(stillMutex);
                redrawn.clear(); // pictures drawn anew are due again: the others are not needed
            }
            auto picture = due.picture
                               ? std::move(due.picture)
                               : convert(due.frame.get(), due.pts, outputFor(due.frame.get()));
            if (picture) {
                current = std::move(picture);
                shownSource = std::move(due.frame);
                shownPts = due.pts;
                ++stats.framesShown;
            }
            // A picture shown for long gets the lines of each moment from the lines thread, as
            // does one converted here while lines are shown (then from the next poll on).
            const bool stays = current && (coverArt || due.duration > kLongPicture ||
                                           (convertedHere && subs.ready() && subs.showing()));
            showStill(stays ? current : nullptr, stays);
        } else if (!unseen) {
            std::lock_guard<std::mutex> lk(stillMutex);
            if (stillFresh) {
                stillFresh = false;
                current = std::move(stillOut);
            }
        }
        *status = current ? FrameStatus::Frame : FrameStatus::NoFrame;
        return current;
    }

    // The picture on screen from now: one that stays (on, plain: it without lines; null for
    // sound only's black), or one that does not.
    void showStill(std::shared_ptr<const VideoFrame> plain, bool on) {
        {
            std::lock_guard<std::mutex> lk(stillMutex);
            if (!on && !stillOn)
                return;
            stillOn = on;
            stillPlain = std::move(plain);
            ++stillGen;
            stillOut.reset();
            stillFresh = false;
        }
        stillCv.notify_all();
    }

    // The lines thread: while a picture stays, looks at the lines of the moment every
    // kLinesLook and, when they changed, draws them onto a copy of it (sound only: onto black
    // of the output size) for the poller; a picture without lines when they went. With nothing
    // staying it sleeps until something does or the lines change (redrawing the recent ones).
    void linesLoop() {
        std::unique_lock<std::mutex> lk(stillMutex);
        std::uint64_t doneGen = 0; // the picture the drawing below is for
        bool drawn = false;        // lines are on what the poller has
        int drawnWidth = 0, drawnHeight = 0;
        std::uint64_t version = subs.version();
        while (!abort) {
            if (stillGen == doneGen) {
                const auto woken = [&] {
                    return abort || stillGen != doneGen || subs.version() != version;
                };
                if (stillOn) // the lines of the moment change with time
                    stillCv.wait_for(lk, kLinesLook, woken);
                else // only a picture that stays or a change of the lines has work here
                    stillCv.wait(lk, woken);
            }
            if (abort)
                return;
            if (subs.version() != version) {
                version = subs.version();
                lk.unlock();
                redrawRecent(version);
                lk.lock();
            }
            if (!stillOn) { // nothing stays: nothing to draw until something does
                doneGen = stillGen;
                drawn = false;
                continue;
            }
            const std::shared_ptr<const VideoFrame> plain = stillPlain;
            const std::uint64_t gen = stillGen;
            lk.unlock();
            int w, h;
            if (plain) {
                w = plain->width;
                h = plain->height;
            } else { // sound only: a black picture of the output size
                const std::uint64_t size = outputSize.load();
                w = size ? static_cast<int>(size >> 32) : kBlackWidth;
                h = size ? static_cast<int>(size & 0xffffffffu) : kBlackHeight;
            }
            const bool fresh = gen != doneGen;
            bool publish = false;
            std::shared_ptr<const VideoFrame> out;
            if (!unseen) {
                const double now = clock.read();
                std::lock_guard<std::mutex> dl(drawMutex);
                const auto look = subs.ready() && subs.showing() ? subs.look(now, w, h)
                                                                 : SubtitleRenderer::Look{};
                const bool resized = drawnWidth != w || drawnHeight != h;
                publish = look.lines ? fresh || look.changed || !drawn || resized : drawn;
                if (publish && look.lines) {
                    std::shared_ptr<VideoFrame> canvas = plain ? PictureConverter::writable(plain)
                                                               : PictureConverter::black(w, h, now);
                    if (canvas && subs.draw(const_cast<std::uint8_t*>(canvas->data), canvas->width,
                                            canvas->height, canvas->stride))
                        out = std::move(canvas);
                }
                if (publish && !out)
                    out = plain; // the lines went: the picture as it is (sound only: nothing)
            }
            lk.lock();
            if (gen != stillGen)
                continue; // another picture came meanwhile
            if (publish) {
                stillOut = out;
                stillFresh = true;
                drawn = out && out != plain;
                drawnWidth = w;
                drawnHeight = h;
            } else if (fresh) {
                drawn = false;
            }
            doneGen = gen;
        }
    }

    // The decoded picture current was made from, to be made anew at the size it is seen.
    std::shared_ptr<const ShownPicture> shown() const {
        if (!current || !shownSource)
            return nullptr;
        // A reference to the decoder's buffers, owned by the maker once made.
        std::shared_ptr<AVFrame> frame(av_frame_clone(shownSource.get()), FrameFreer{});
        if (!frame)
            return nullptr;
        const AVRational sar = av_guess_sample_aspect_ratio(
            demux.format(), demux.format()->streams[videoIndex], frame.get());
        auto out = std::make_shared<ShownPicture>();
        // A cover has no time of its own: it is the one of the place opened at.
        out->time = coverArt ? shownPts : shownPts + startOffset - videoStart;
        out->make = [frame, sar, stored = turn,
                     pts = shownPts]() -> std::shared_ptr<const VideoFrame> {
            Orientation seen = stored;
            orientationOf(frame.get(), &seen); // as the converter turns it
            int width = frame->width;
            int height = frame->height;
            if (sar.num > 0 && sar.den > 0)
                width = std::max(1, static_cast<int>(std::lround(width * av_q2d(sar))));
            if (seen.swap)
                std::swap(width, height);
            PictureConverter converter;
            converter.setOrientation(stored);
            converter.setOutputSize(width, height);
            return converter.convert(frame.get(), pts);
        };
        return out;
    }

    int nextDue() const {
        if (!frames || coverArt || ended || !clock.running())
            return -1;
        double pts = 0.0;
        if (!frames->nextPts(&pts))
            return videoDone ? -1 : static_cast<int>(std::ceil(frameDuration * 500.0));
        const double wait = (pts - clock.read()) / clock.rate();
        return wait <= 0.0 ? 0 : static_cast<int>(std::ceil(wait * 1000.0));
    }

    void setOutputSize(int w, int h) { // 0x0: the picture's own size
        outputSize = w > 0 && h > 0
                         ? static_cast<std::uint64_t>(w) << 32 | static_cast<std::uint32_t>(h)
                         : 0;
    }

    // Plays on at another speed from where it is: the clock at once, the sound from what the
    // device has yet to play (the audio thread makes it anew).
    void setSpeed(double s) {
        clock.setRate(s);
        pictureClock.forgetRhythm(); // the polls' gaps in media time change with it
        if (audio)
            audio->askSpeed(s);
    }

    void setPaused(bool p) {
        if (paused == p)
            return;
        paused = p;
        if (p)
            clock.pause();
        else
            clock.resume();
        pictureClock.forgetRhythm();
        demux.setPaused(p);
        if (frames)
            frames->setPaused(p);
        if (audio)
            audio->setPaused(p);
    }

    // --------------------------------- open -----------------------------------------
    // Threads cost CPU and memory of their own (a frame in flight each): one thread decodes
    // up to 1080p at 30 pictures a second with room to spare; larger or faster video gets
    // the cores the process may run on, plus one (threads no core runs only add memory).
    static int decoderThreads(const AVStream* st) {
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            return 1;
        const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 30.0;
        const double pixelRate =
            static_cast<double>(st->codecpar->width) * st->codecpar->height * std::min(fps, 240.0);
        if (pixelRate <= 1920.0 * 1088.0 * 31.0)
            return 1;
        return Decoder::frameThreads();
    }

    // Pictures above 4096x2304 cost a whole picture per frame thread; their threads share the
    // slices of one picture instead.
    static bool hugePictures(const AVStream* st) {
        return static_cast<int64_t>(st->codecpar->width) * st->codecpar->height > 4096 * 2304;
    }

    bool open(const std::string& path, double startSeconds, float volume, std::string* error) {
        const auto began = std::chrono::steady_clock::now();
        auto fail = [&](const std::string& why) {
            if (error)
                *error = why;
            return false;
        };
        // Damaged media is expected and handled; FFmpeg's own complaints are not for users.
        static std::once_flag quietLog;
        std::call_once(quietLog, [] { av_log_set_level(AV_LOG_FATAL); });
        if (path.empty())
            return fail("没有指定要播放的文件");
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path fsPath = pathFromUtf8(path);
        const fs::file_status st = fs::status(fsPath, ec);
        if (ec || !fs::exists(st))
            return fail("找不到文件：" + path);
        if (!fs::is_regular_file(st))
            return fail("不是可以播放的文件（不是普通文件）：" + path);

        const int ret = demux.open(path);
        if (ret == AVERROR(ENOMEM))
            return fail("内存不足，无法打开：" + path);
        if (ret == AVERROR(EACCES) || ret == AVERROR(EPERM))
            return fail("无法读取文件（没有权限）：" + path);
        if (ret == AVERROR(ENOENT))
            return fail("找不到文件：" + path);
        if (ret == AVERROR_EXIT)
            return fail("打开文件超时，不是可以播放的媒体文件：" + path);
        if (ret < 0)
            return fail("不是可以播放的媒体文件：" + path);
        AVFormatContext* fmt = demux.format();

        const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        audioList = listAudioStreams(fmt);
        int a = -1;
        if (choice.audio >= 0 && choice.audio < static_cast<int>(audioList.size()))
            a = audioList[choice.audio].streamIndex;
        else
            a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, v >= 0 ? v : -1, nullptr, 0);
        if (v < 0 && a < 0)
            return fail("文件中没有音频或视频：" + path);
        // Reaching the start picture runs on every core it may use (up to 4); then the steady
        // count.
        const int startThreads = std::min(Decoder::cores(), 4);
        if (v >= 0 && videoDec.open(fmt->streams[v], decoderThreads(fmt->streams[v]),
                                    hugePictures(fmt->streams[v]), startThreads)) {
            videoIndex = v;
            AVStream* vs = fmt->streams[v];
            coverArt = (vs->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
            turn = orientationOf(vs);
            const AVRational sar = av_guess_sample_aspect_ratio(fmt, vs, nullptr);
            displayWidth = vs->codecpar->width;
            displayHeight = vs->codecpar->height;
            if (sar.num > 0 && sar.den > 0)
                displayWidth =
                    std::max(1, static_cast<int>(std::lround(displayWidth * av_q2d(sar))));
            if (turn.swap)
                std::swap(displayWidth, displayHeight);
            converter.setOrientation(turn);
            AVRational rate = vs->avg_frame_rate.num > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
            if (rate.num > 0 && rate.den > 0)
                frameDuration = std::clamp(av_q2d(av_inv_q(rate)), 0.001, 1.0);
            const int64_t bytes = static_cast<int64_t>(std::max(vs->codecpar->width, 16)) *
                                  std::max(vs->codecpar->height, 16) * 3 / 2;
            frameQueueCap = static_cast<std::size_t>(
                std::clamp<int64_t>(static_cast<int64_t>(kFrameQueueBytes) / bytes, 2, 6));
        }
        if (a >= 0 && sound && audioDec.open(fmt->streams[a], 1))
            audioIndex = a;
        for (int i = 0; i < static_cast<int>(audioList.size()); ++i)
            if (audioList[i].streamIndex == audioIndex)
                audioChoice = i;
        if (!videoDec.isOpen() && !audioDec.isOpen())
            return fail("文件中的音频和视频都无法解码：" + path);
        tags = readTags(fmt, a);

        startOffset = demux.startOffset();
        videoStart = startOffset;
        if (videoIndex >= 0 && fmt->streams[videoIndex]->start_time != AV_NOPTS_VALUE)
            videoStart = toSeconds(fmt->streams[videoIndex]->start_time,
                                   fmt->streams[videoIndex]->time_base);
        target = std::isfinite(startSeconds) ? std::max(0.0, startSeconds) : 0.0;
        // A length guessed from the bit rate is no length to end by: playback would end early
        // where the guess is short. For sound without an index (constant bit rate as a rule)
        // it is shown; for raw video streams, whose bit rate varies, it is left unknown.
        if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) {
            const double length = static_cast<double>(fmt->duration) / AV_TIME_BASE;
            if (fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
                knownDuration = length;
            else if (videoIndex < 0 || coverArt)
                estimatedDuration = length;
        }
        // Where timestamps may restart, the container's length may be that of a first part.
        const bool lengthSure = !(fmt->iformat->flags & AVFMT_TS_DISCONT);

        clock.reset(target);
        clock.setRate(speed);
        if (lengthSure && knownDuration >= 0.0 && target >= knownDuration) {
            // Nothing left to play: end at once.
            videoDone = true;
            noteFirstPicture(); // none will come
            markReady(true, true);
            return true;
        }
        if (audioDec.isOpen()) {
            const AVCodecParameters* par = fmt->streams[audioIndex]->codecpar;
            audio = std::make_unique<AudioOutput>(clock);
            audio->setVolume(volume);
            audio->setOnReady([this] { markReady(false, true); });
            audioOut = audio->open(par->sample_rate, par->ch_layout.nb_channels, target, speed);
            if (!audioOut)
                audio.reset();
            silentAudio = !audioOut;
        }
        const bool pictures = videoDec.isOpen();
        if (pictures) {
            // The count follows 4:2:0 pictures; the bytes bound deeper ones (10-bit 4K keeps
            // its 3) and RGB ones (an 8192x8192 picture waits alone).
            frames = std::make_unique<FrameQueue>(frameQueueCap, 2 * kFrameQueueBytes, clock);
            if (!coverArt)
                videoPackets = std::make_unique<PacketQueue>(fmt->streams[videoIndex]->time_base);
        }
        if (audioOut)
            audioPackets = std::make_unique<PacketQueue>(fmt->streams[audioIndex]->time_base);
        for (PacketQueue* q : {videoPackets.get(), audioPackets.get()})
            if (q)
                q->setOnPop([this] { demux.wake(); });

        Demuxer::Routes routes;
        routes.videoIndex = videoIndex;
        routes.video = videoPackets.get();
        routes.audioIndex = audioIndex;
        routes.audio = audioPackets.get();
        routes.trackAudioEnd = silentAudio;
        routes.target = target;
        routes.noRoomBeforeStart = [this] { markReady(true, true); };
        // Subtitles are listed, read and given their fonts beside the first picture.
        const AVCodecParameters* vpar =
            videoIndex >= 0 && !coverArt ? fmt->streams[videoIndex]->codecpar : nullptr;
        int seenWidth = vpar ? vpar->width : kBlackWidth;
        int seenHeight = vpar ? vpar->height : kBlackHeight;
        if (vpar && turn.swap)
            std::swap(seenWidth, seenHeight); // lines are placed on the picture as seen
        subs.setOnChange([this] { // wakes the lines thread to draw the recent pictures again
            { std::lock_guard<std::mutex> lk(stillMutex); }
            stillCv.notify_all();
        });
        subs.start(fmt, path, seenWidth, seenHeight, startOffset, choice.subtitleFiles,
                   choice.subtitle);
        // The fonts the file carries are the subtitles' now, kept once for the file: FFmpeg's
        // copy goes (a hostile file carries hundreds of megabytes).
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
                av_freep(&fmt->streams[i]->codecpar->extradata);
                fmt->streams[i]->codecpar->extradata_size = 0;
            }
        routes.subtitle = [this](const AVPacket& p) { subs.packet(p); };
        routes.started = [this] { return hasStarted(); };
        if (audioOut)
            routes.soundStalled = [this] { return audio->stalled(); };
        if (startPaused) { // the clock starts standing; pictures and sound queue up meanwhile
            paused = true;
            clock.pause();
            if (audio)
                audio->setPaused(true);
        }
        demux.start(std::move(routes));
        if (!pictures)
            showStill(nullptr, true); // sound only: lines on black
        linesThread = std::thread([this] { linesLoop(); });
        if (pictures)
            videoThread = std::thread([this] { videoLoop(); });
        if (audioOut)
            audioThread = std::thread([this] { audioLoop(); });
        // Sound without a device and no pictures: nothing to wait for.
        markReady(!pictures, !audioOut);
        if (!pictures)
            noteFirstPicture(); // none will come
        // The first picture is usually a few decoded pictures away: waiting for it here lets
        // the first poll show it instead of nothing.
        pictureClock.waitForFirstPicture(began + kFirstPictureWait);
        return true;
    }
};

// ------------------------------------------------------------------------------------
MediaEngine::MediaEngine() = default;

MediaEngine::~MediaEngine() {
    close();
}

bool MediaEngine::open(const std::string& pathUtf8, int startSeconds, std::string* error) {
    return openAt(pathUtf8, static_cast<double>(startSeconds), error);
}

bool MediaEngine::openAt(const std::string& pathUtf8, double startSeconds, std::string* error) {
    close();
    shownBeforeClose_.reset();
    auto impl = std::make_unique<Impl>();
    impl->choice = choice_;
    impl->subs.setVisible(subtitlesVisible_);
    impl->setOutputSize(outWidth_, outHeight_);
    impl->keepProportions = keepProportions_;
    impl->unseen = !picturesShown_;
    impl->pictureClock.setOnLateFirstPicture(onFirstPicture_);
    impl->startPaused = opensPaused_;
    impl->sound = sound_;
    impl->speed = speed_;
    tags_ = MediaTags();
    if (!impl->open(pathUtf8, startSeconds, static_cast<float>(volume_), error))
        return false; // impl's destructor releases what was opened
    tags_ = std::move(impl->tags);
    d = std::move(impl);
    return true;
}

std::shared_ptr<const MediaEngine::ShownPicture> MediaEngine::shownPicture() const {
    return d ? d->shown() : shownBeforeClose_;
}

std::shared_ptr<const VideoFrame> MediaEngine::pollFrame(FrameStatus* status) {
    FrameStatus ignored;
    FrameStatus* out = status ? status : &ignored;
    if (!d) {
        *out = FrameStatus::EndOfStream;
        return nullptr;
    }
    return d->poll(out);
}

void MediaEngine::setSpeed(double speed) {
    speed_ = std::isfinite(speed) ? std::clamp(speed, kMinSpeed, kMaxSpeed) : 1.0;
    if (d)
        d->setSpeed(speed_);
}

void MediaEngine::displaySize(int* width, int* height) const {
    *width = d ? d->displayWidth : 0;
    *height = d ? d->displayHeight : 0;
}

double MediaEngine::frameDuration() const {
    return d ? d->frameDuration : 0.0;
}

int MediaEngine::nextPictureDue() const {
    return d ? d->nextDue() : -1;
}

double MediaEngine::duration() const {
    return d ? d->durationNow() : 0.0;
}

void MediaEngine::togglePause() {
    if (d)
        d->setPaused(!d->paused);
}

bool MediaEngine::isPaused() const {
    return d && d->paused;
}

void MediaEngine::setOnFirstPicture(std::function<void()> f) {
    onFirstPicture_ = std::move(f);
}

bool MediaEngine::hasFirstPicture() const {
    if (!d)
        return true;
    return d->pictureClock.hasFirstPicture();
}

double MediaEngine::volume() const {
    return volume_;
}

void MediaEngine::setVolume(double v) {
    if (std::isnan(v))
        v = 0.0;
    volume_ = std::clamp(v, 0.0, 1.0);
    if (d && d->audio)
        d->audio->setVolume(static_cast<float>(volume_));
}

void MediaEngine::close() {
    if (!d)
        return;
    shownBeforeClose_ = d->shown(); // still on the window's label while the next one opens
    d->stopNow();
    // The reaper must hold the only reference: a copy left here would be the last one
    // whenever the reaper is quicker, and the engine would be torn down on this thread.
    std::shared_ptr<Impl> dying(d.release());
    Reaper::post([dying = std::move(dying)]() mutable {
        dying.reset();
#if defined(__GLIBC__)
        // The engine's threads freed their memory into heaps of their own, which the allocator
        // keeps; jump after jump that adds up unless it is handed back. Handed back while the
        // next engine of a jump is already on its way, the pages would be faulted in and
        // zeroed again for its first pictures (the larger part of a jump's work): they go back
        // once no engine is left, and meanwhile the next one takes them.
        if (liveEngines.load() == 0)
            malloc_trim(0);
#endif
    });
}

void MediaEngine::waitForClosed() {
    AudioOutput::closeLeftDevice();
    Reaper::drain();
}

void MediaEngine::setPicturesShown(bool shown) {
    picturesShown_ = shown;
    if (d)
        d->unseen = !shown;
}

void MediaEngine::setOutputSize(int width, int height) {
    const bool own = width <= 0 || height <= 0;
    outWidth_ = own ? 0 : width;
    outHeight_ = own ? 0 : height;
    if (d)
        d->setOutputSize(outWidth_, outHeight_);
}

void MediaEngine::setKeepProportions(bool keep) {
    keepProportions_ = keep;
    if (d)
        d->keepProportions = keep;
}

double MediaEngine::position() const {
    return d ? d->clock.read() : 0.0;
}

void MediaEngine::setTrackChoice(const TrackChoice& choice) {
    choice_ = choice;
}

TrackChoice MediaEngine::trackChoice() const {
    if (!d)
        return choice_;
    TrackChoice c = d->choice;
    c.audio = d->audioChoice >= 0 ? d->audioChoice : c.audio;
    if (d->subs.ready()) {
        c.subtitle = d->subs.current();
        c.subtitleFiles.clear(); // those loaded that could be read, in order
        for (const SubtitleTrack& t : d->subs.tracks())
            if (t.loaded)
                c.subtitleFiles.push_back(t.path);
    }
    return c;
}

TrackLabels MediaEngine::audioTracks() const {
    TrackLabels out;
    if (!d)
        return out;
    for (int i = 0; i < static_cast<int>(d->audioList.size()); ++i)
        out.labels.push_back(detail::audioLabel(d->audioList[i], i + 1));
    out.current = d->audioChoice;
    return out;
}

TrackLabels MediaEngine::subtitleTracks() const {
    TrackLabels out;
    if (!d || !d->subs.ready())
        return out;
    const auto tracks = d->subs.tracks();
    for (int i = 0; i < static_cast<int>(tracks.size()); ++i)
        out.labels.push_back(detail::subtitleLabel(tracks[i], i + 1));
    out.current = d->subs.current();
    return out;
}

bool MediaEngine::selectSubtitle(int i, std::string* error) {
    if (!d || !d->subs.ready()) {
        if (error)
            *error = "字幕还没有准备好";
        return false;
    }
    const auto tracks = d->subs.tracks();
    if (i < -1 || i >= static_cast<int>(tracks.size()))
        i = -1;
    d->subs.selectLater(i);
    d->choice.subtitle = i;
    return true;
}

bool MediaEngine::loadSubtitleFile(const std::string& pathUtf8, std::string* error) {
    if (!d || !d->subs.ready()) {
        if (error)
            *error = "字幕还没有准备好";
        return false;
    }
    d->subs.addFileLater(pathUtf8);
    return true;
}

bool MediaEngine::subtitleChoicePending(std::string* error) const {
    if (!d) {
        if (error)
            error->clear();
        return false;
    }
    return d->subs.settling(error);
}

bool MediaEngine::subtitlesDropped() {
    return d && d->subs.takeDroppedNote();
}

void MediaEngine::setSubtitlesVisible(bool visible) {
    subtitlesVisible_ = visible;
    if (d)
        d->subs.setVisible(visible);
}

MediaEngine::Stats MediaEngine::stats() const {
    return d ? d->stats : Stats{};
}

} // namespace orlune
