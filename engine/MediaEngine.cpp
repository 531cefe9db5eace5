// SPDX-License-Identifier: GPL-3.0-or-later
// MediaEngine: wires the stages together and holds the start, the end and the calls.
//
// Threads, per engine:
//   read thread   Demuxer::run       file -> video and audio PacketQueue, every subtitle
//                                    stream's packets -> Subtitles (held while set up)
//   subtitles     Subtitles::start   the files beside the media, the track shown, its fonts
//   video thread  VideoThread        PacketQueue -> Decoder -> PictureMaker -> FrameQueue
//   audio thread  audioLoop          PacketQueue -> Decoder -> AudioResampler -> AudioOutput
//   lines thread  Presenter          subtitle lines onto pictures that stay or went stale
//   SDL's thread  AudioOutput::fill  ring -> device; anchors the Clock to what is heard
//   caller        open (MediaFile, then the wiring below), pollFrame (Presenter), the rest
//   reaper        after close: joins the threads above and frees everything (Reaper.h)
// The clock starts once the first pictures and the first sound wait (startMutex), so both
// begin together. The video thread converts the pictures a poll will likely hand out when that
// makes them no larger (scaled down), so a poll only takes them; the Presenter converts the
// rest. Subtitle lines are drawn where the pictures are made, never by the poller: while lines
// are shown the video thread converts every picture a poll is likely to hand out and draws the
// lines due at its time onto it, and the PictureMaker remembers it beside the decoded picture
// the queue holds (one converted when handed out gets its lines from the lines thread); the
// lines thread makes and draws again the pictures queued when what is drawn changes other than
// by time (set up, a track chosen, hidden), and onto a picture that stays (a still, cover art,
// the black of sound only) as its lines change, so that a poll with nothing new hands out the
// same picture again. PictureClock knows the rhythm of the polls and whether the first picture
// is there. The Presenter keeps the decoded picture behind the one it handed out last, so a
// screenshot is made of it at its own size.
//
// Each stage owns its lock. Lock order (never the reverse): Demuxer gate -> PacketQueue;
// startMutex -> AudioOutput device lock -> AudioDevices -> SDL's device lock -> AudioOutput
// ring -> Clock. PictureMaker's converter lock -> the picture pool. PictureMaker's drawing lock
// -> Subtitles -> SubtitleRenderer, and the picture pool. The Presenter's still lock,
// PictureMaker's kept pictures, FrameQueue, PacketQueue and the picture pool take no other
// lock while they hold their own.
#include "MediaEngine.h"

#include "AudioOutput.h"
#include "AudioResampler.h"
#include "Clock.h"
#include "FFmpegHandles.h"
#include "FrameQueue.h"
#include "MediaFile.h"
#include "PacketQueue.h"
#include "PictureClock.h"
#include "PictureMaker.h"
#include "Presenter.h"
#include "Reaper.h"
#include "Subtitles.h"
#include "VideoThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orlune {

using namespace detail;

namespace {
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
    MediaFile file;
    bool audioOut = false;    // sound goes to a device; else the monotonic clock drives
    bool silentAudio = false; // an audio stream plays without a device: only its end counts
    bool startPaused = false; // the clock stands at the start until resumed
    bool sound = true;        // the file's sound is played
    double speed = 1.0;       // media seconds per second, at the start

    std::unique_ptr<PacketQueue> videoPackets;
    std::unique_ptr<PacketQueue> audioPackets;
    std::unique_ptr<FrameQueue> frames;
    Clock clock;
    std::unique_ptr<AudioOutput> audio;

    std::atomic<bool> abort{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> unseen{false}; // nobody looks at the pictures (setPicturesShown)

    // --- guarded by startMutex ---
    std::mutex startMutex;
    bool videoReady = false; // first pictures queued (or none will come)
    bool audioReady = false; // first sound buffered (or none will come)
    bool started = false;

    // --- subtitles: set up on a thread of their own beside the first picture ---
    Subtitles subs;
    TrackChoice choice; // as asked; files loaded while playing are added (caller)

    PictureClock pictureClock; // the polls' rhythm and the first picture
    PictureMaker pictures{file, subs};
    std::unique_ptr<VideoThread> video; // with pictures
    std::unique_ptr<Presenter> presenter;
    std::thread audioThread;

    // Silent at once and every thread on its way out; the joins come with the destructor.
    void stopNow() {
        pictureClock.stop(); // no late first picture is told from here on
        abort = true;
        subs.stop(); // its fonts go to the engine opened next
        if (presenter)
            presenter->stopLines();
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
        file.demux.stop();
        if (video)
            video->join();
        if (audioThread.joinable())
            audioThread.join();
        if (presenter)
            presenter->join();
        subs.join();
    }

    // Starts the clock and the sound once both the first pictures and the first sound wait.
    void maybeStartLocked() {
        if (started || !videoReady || !audioReady || abort)
            return;
        started = true;
        clock.start(file.target, audioOut);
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

    void audioLoop() {
        AudioResampler resampler(*audio, file.demux.format()->streams[file.audioIndex]->time_base,
                                 file.startOffset, file.target);
        const bool drained = file.audioDec.run(
            *audioPackets, nullptr, [&](FramePtr& f, int) { return resampler.push(f.get()); });
        if (!drained || !resampler.flush())
            return;
        audio->finish(); // marks the sound ready too
    }

    double durationNow() {
        double length = 0.0;
        if (file.lengthKnown(&length))
            return length;
        double endPosition = 0.0;
        if (presenter->ended(&endPosition))
            return endPosition;
        return std::max(file.estimatedDuration, clock.read() + 1.0);
    }

    bool soundFinished(double now) const {
        if (audioOut) {
            double end = 0.0;
            return audio->finished(&end) && now >= end - 1e-6;
        }
        if (silentAudio)
            return file.demux.done() && now >= file.demux.silentAudioEnd();
        return true;
    }

    // The decoded picture a poll handed out last, to be made anew at the size it is seen.
    std::shared_ptr<const ShownPicture> shown() const {
        std::shared_ptr<AVFrame> frame; // owned by the maker once made
        double pts = 0.0;
        if (!presenter->shown(&frame, &pts))
            return nullptr;
        const AVRational sar =
            av_guess_sample_aspect_ratio(file.demux.format(), file.videoStream(), frame.get());
        auto out = std::make_shared<ShownPicture>();
        // A cover has no time of its own: it is the one of the place opened at.
        out->time = file.coverArt ? pts : pts + file.startOffset - file.videoStart;
        out->make = [frame, sar, stored = file.turn, pts] {
            return PictureMaker::asSeen(frame.get(), sar, stored, pts);
        };
        return out;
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
        file.demux.setPaused(p);
        if (frames)
            frames->setPaused(p);
        if (audio)
            audio->setPaused(p);
    }

    PictureStages stages() {
        PictureStages s;
        s.file = &file;
        s.frames = frames.get();
        s.clock = &clock;
        s.pictureClock = &pictureClock;
        s.subs = &subs;
        s.pictures = &pictures;
        s.abort = &abort;
        s.unseen = &unseen;
        return s;
    }

    void makePresenter() {
        Presenter::Links links;
        static_cast<PictureStages&>(links) = stages();
        links.video = video.get();
        links.started = [this] { return hasStarted(); };
        links.soundFinished = [this](double now) { return soundFinished(now); };
        presenter = std::make_unique<Presenter>(std::move(links));
    }

    // Opens the file and starts every stage; false with a reason when the file cannot be
    // played.
    bool open(const std::string& path, double startSeconds, float volume, std::string* error) {
        const auto began = std::chrono::steady_clock::now();
        if (!file.open(path, startSeconds, choice.audio, sound, error))
            return false;
        AVFormatContext* fmt = file.demux.format();
        const double target = file.target;
        pictures.setOrientation(file.turn);
        clock.reset(target);
        clock.setRate(speed);
        if (file.startsAtEnd()) {
            // Nothing left to play: end at once.
            makePresenter();
            pictureClock.noteFirstPicture(); // none will come
            markReady(true, true);
            return true;
        }
        if (file.audioDec.isOpen()) {
            const AVCodecParameters* par = fmt->streams[file.audioIndex]->codecpar;
            audio = std::make_unique<AudioOutput>(clock);
            audio->setVolume(volume);
            audio->setOnReady([this] { markReady(false, true); });
            audioOut = audio->open(par->sample_rate, par->ch_layout.nb_channels, target, speed);
            if (!audioOut)
                audio.reset();
            silentAudio = !audioOut;
        }
        const bool pictured = file.videoDec.isOpen();
        if (pictured) {
            // The count follows 4:2:0 pictures; the bytes bound deeper ones (10-bit 4K keeps
            // its 3) and RGB ones (an 8192x8192 picture waits alone).
            frames = std::make_unique<FrameQueue>(file.frameQueueCap, 2 * kFrameQueueBytes, clock);
            if (!file.coverArt)
                videoPackets = std::make_unique<PacketQueue>(file.videoStream()->time_base);
        }
        if (audioOut)
            audioPackets = std::make_unique<PacketQueue>(fmt->streams[file.audioIndex]->time_base);
        for (PacketQueue* q : {videoPackets.get(), audioPackets.get()})
            if (q)
                q->setOnPop([this] { file.demux.wake(); });
        if (pictured) {
            VideoThread::Links links;
            static_cast<PictureStages&>(links) = stages();
            links.packets = videoPackets.get();
            links.ready = [this] { markReady(true, false); };
            video = std::make_unique<VideoThread>(std::move(links));
        }
        makePresenter();

        Demuxer::Routes routes;
        routes.videoIndex = file.videoIndex;
        routes.video = videoPackets.get();
        routes.audioIndex = file.audioIndex;
        routes.audio = audioPackets.get();
        routes.trackAudioEnd = silentAudio;
        routes.target = target;
        routes.noRoomBeforeStart = [this] { markReady(true, true); };
        // Subtitles are listed, read and given their fonts beside the first picture.
        const AVCodecParameters* vpar =
            file.videoIndex >= 0 && !file.coverArt ? file.videoStream()->codecpar : nullptr;
        int seenWidth = vpar ? vpar->width : kBlackWidth;
        int seenHeight = vpar ? vpar->height : kBlackHeight;
        if (vpar && file.turn.swap)
            std::swap(seenWidth, seenHeight); // lines are placed on the picture as seen
        // Wakes the lines thread to draw the recent pictures again.
        subs.setOnChange([this] { presenter->wakeLines(); });
        subs.start(fmt, path, seenWidth, seenHeight, file.startOffset, choice.subtitleFiles,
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
        file.demux.start(std::move(routes));
        if (!pictured)
            presenter->showStill(nullptr, true); // sound only: lines on black
        presenter->startLines();
        if (pictured)
            video->start();
        if (audioOut)
            audioThread = std::thread([this] { audioLoop(); });
        // Sound without a device and no pictures: nothing to wait for.
        markReady(!pictured, !audioOut);
        if (!pictured)
            pictureClock.noteFirstPicture(); // none will come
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
    impl->pictures.setOutputSize(outWidth_, outHeight_);
    impl->pictures.setKeepProportions(keepProportions_);
    impl->unseen = !picturesShown_;
    impl->pictureClock.setOnLateFirstPicture(onFirstPicture_);
    impl->startPaused = opensPaused_;
    impl->sound = sound_;
    impl->speed = speed_;
    tags_ = MediaTags();
    chapters_.clear();
    info_ = MediaInfo();
    if (!impl->open(pathUtf8, startSeconds, static_cast<float>(volume_), error))
        return false; // impl's destructor releases what was opened
    tags_ = std::move(impl->file.tags);
    chapters_ = std::move(impl->file.chapters);
    info_ = std::move(impl->file.info);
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
    bool eos = false;
    std::shared_ptr<const VideoFrame> picture = d->presenter->poll(&eos);
    *out = eos ? FrameStatus::EndOfStream : picture ? FrameStatus::Frame : FrameStatus::NoFrame;
    return picture;
}

void MediaEngine::setSpeed(double speed) {
    speed_ = std::isfinite(speed) ? std::clamp(speed, kMinSpeed, kMaxSpeed) : 1.0;
    if (d)
        d->setSpeed(speed_);
}

void MediaEngine::displaySize(int* width, int* height) const {
    *width = d ? d->file.displayWidth : 0;
    *height = d ? d->file.displayHeight : 0;
}

double MediaEngine::frameDuration() const {
    return d ? d->file.frameDuration : 0.0;
}

int MediaEngine::nextPictureDue() const {
    return d ? d->presenter->nextDue() : -1;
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
        d->pictures.setOutputSize(outWidth_, outHeight_);
}

void MediaEngine::setKeepProportions(bool keep) {
    keepProportions_ = keep;
    if (d)
        d->pictures.setKeepProportions(keep);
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
    c.audio = d->file.audioChoice >= 0 ? d->file.audioChoice : c.audio;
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
    const std::vector<AudioTrack>& list = d->file.audioList;
    for (int i = 0; i < static_cast<int>(list.size()); ++i)
        out.labels.push_back(detail::audioLabel(list[i], i + 1));
    out.current = d->file.audioChoice;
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

int MediaEngine::subtitleFontsLeftOut() const {
    return d ? d->subs.fontsLeftOut() : 0;
}

void MediaEngine::setSubtitlesVisible(bool visible) {
    subtitlesVisible_ = visible;
    if (d)
        d->subs.setVisible(visible);
}

MediaEngine::Stats MediaEngine::stats() const {
    if (!d)
        return Stats{};
    Stats s;
    s.framesShown = d->presenter->framesShown();
    s.framesDropped = d->presenter->framesDropped();
    return s;
}

} // namespace orlune
