// SPDX-License-Identifier: GPL-3.0-or-later
#include "Subtitles.h"

#include "SubtitleFileCache.h"
#include "SubtitleText.h"

#include <condition_variable>
#include <functional>

namespace orlune::detail {

namespace {

// Turns a media file's subtitle packets and subtitle files into the lines or pictures the renderer
// draws. prepare() copies what is needed from the container, choose() completes the list and picks
// a track, and from then on feed() decodes packets while selectLocked() points the renderer at one
// track. start() runs choose() on a thread that afterwards works through jobs_, the queue filled
// by selectLater() and addFileLater(). Locks nest as pendingLock_, then lock_, then listLock_;
// jobsLock_ is taken with none of them held. Files are read without lock_, so list positions are
// looked up again after a read.
constexpr std::size_t kMaxPendingBytes = 4u << 20; // packets held while setting up
constexpr std::size_t kKeptPictures = 4;           // a picture track's latest events kept unshown

// The number is used when both name and extra are empty, as in "kind 3". An extra equal to the
// name is not repeated: "English" with "English" gives "English", while "English" with
// "Commentary" gives "English (Commentary)".
std::string label(const std::string& name, const std::string& extra, const char* kind, int n) {
    if (name.empty() && extra.empty())
        return std::string(kind) + " " + std::to_string(n);
    if (name.empty())
        return extra;
    if (extra.empty() || extra == name)
        return name;
    return name + " (" + extra + ")";
}

} // namespace

Subtitles::~Subtitles() {
    // stop() has to come first: the set-up thread sleeps on jobsCv_ until halted_ is set, so
    // joining without it would wait forever.
    stop();
    join();
}

void Subtitles::start(const AVFormatContext* fmt, const std::string& mediaPathUtf8, int videoWidth,
                      int videoHeight, double startOffset, std::vector<std::string> extraFiles,
                      int wanted) {
    // Runs on the caller's thread, so the new thread never touches fmt; the path and the file list
    // are handed to it by value.
    prepare(fmt, mediaPathUtf8, videoWidth, videoHeight, startOffset);
    setUp_ = std::thread([this, path = mediaPathUtf8, files = std::move(extraFiles), wanted] {
        bool stopped;
        {
            std::lock_guard<std::mutex> g(pendingLock_);
            stopped = stopped_;
        }
        if (!stopped) // a jump straight on needs none of it
            choose(path, files, wanted);
        bool letGo = false;
        {
            // Feeding the held packets and setting ready_ form one step under pendingLock_. A
            // packet arriving meanwhile waits in packet() and then goes straight to feed(), after
            // the older ones, so each decoder sees its packets in order.
            std::lock_guard<std::mutex> g(pendingLock_);
            for (const PacketPtr& p : pending_)
                feed(p.get());
            pending_.clear();
            pendingBytes_ = 0;
            ready_ = true;
            // The change callback runs here with pendingLock_ held, so it must not call stop(),
            // which takes the same lock.
            changed();
            // letGo_ makes the renderer go back once. If stop() came during set-up, stopped_ is
            // true and letGo_ false, so it goes back now, and the same test after the job loop
            // then yields false.
            letGo = stopped_ && !letGo_;
            letGo_ = letGo_ || letGo;
        }
        if (letGo)
            renderer_.letGo();
        // Then the choices that read files, in the order made, until the engine stops.
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> g(jobsLock_);
                // The predicate is checked under jobsLock_, under which stop() sets halted_, so a
                // stop or a job that comes just before the wait is not missed.
                jobsCv_.wait(g, [&] { return halted_ || !jobs_.empty(); });
                // Tested before the queue is read: jobs still waiting when the engine stops are
                // dropped.
                if (halted_)
                    break;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            std::string why;
            bool ok = true;
            // A path marks a file to add, which runs whatever its serial. A plain choice runs if
            // no later choice has raised serial_; a skipped one counts as a success with no error.
            if (!job.path.empty())
                ok = addFile(job.path, &why);
            else if (job.serial == serial_)
                ok = select(job.index, &why);
            std::lock_guard<std::mutex> g(jobsLock_);
            // With more jobs queued the state stays unsettled, so the error reported at the end is
            // that of the last job.
            if (jobs_.empty()) {
                settling_ = false;
                settledError_ = ok ? std::string() : why;
            }
        }
        {
            std::lock_guard<std::mutex> g(pendingLock_);
            letGo = !letGo_;
            letGo_ = true;
        }
        if (letGo)
            renderer_.letGo();
    });
}

void Subtitles::selectLater(int i) {
    // Uses the published copy, which needs listLock_ alone, so the caller does not wait for a
    // decode or a track switch that holds lock_.
    const std::vector<SubtitleTrack> list = tracks();
    const bool file = i >= 0 && i < static_cast<int>(list.size()) && list[i].streamIndex < 0;
    // Raised before anything is queued, so that file choices still in the queue no longer match
    // and are passed over.
    const int serial = ++serial_;
    // A track of the media, or none, at once unless the stage is busy (never waited for).
    std::unique_lock<std::mutex> now(lock_, std::try_to_lock);
    if (now.owns_lock()) {
        std::string why;
        bool ok = true;
        if (file) { // the lines before go; the file's come once it is read
            selectLocked(-1, nullptr, nullptr);
            // selectLocked(-1) has just set current_ to -1. Putting i back makes current() report
            // the file as chosen while nothing is drawn yet.
            current_ = i;
            publishLocked();
        } else {
            ok = selectLocked(i, nullptr, &why);
        }
        // Released before jobsLock_ is taken, so the two are never held together.
        now.unlock();
        if (!file) {
            std::lock_guard<std::mutex> g(jobsLock_);
            if (jobs_.empty()) {
                settling_ = false;
                settledError_ = ok ? std::string() : why;
            }
            return;
        }
    }
    std::lock_guard<std::mutex> g(jobsLock_);
    // Reached for a file, and also for a track of the media when lock_ was busy; select() on the
    // set-up thread then does the whole switch.
    jobs_.push_back(Job{i, serial, std::string()});
    settling_ = true;
    jobsCv_.notify_all();
}

void Subtitles::addFileLater(const std::string& pathUtf8) {
    ++serial_; // a choice made before it is passed over
    std::lock_guard<std::mutex> g(jobsLock_);
    // Index and serial are fillers: the job loop looks at the path first and uses neither for a
    // file.
    jobs_.push_back(Job{-1, 0, pathUtf8});
    settling_ = true;
    jobsCv_.notify_all();
}

bool Subtitles::settling(std::string* error) const {
    std::lock_guard<std::mutex> g(jobsLock_);
    // While jobs are pending the error is given as empty, so a reason from an earlier choice does
    // not show through.
    if (error)
        *error = settling_ ? std::string() : settledError_;
    return settling_;
}

bool Subtitles::stopped() const {
    return halted_;
}

// Called with lock_ held after a change to tracks_ or current_. Without it tracks() and current()
// would go on returning the old values.
void Subtitles::publishLocked() {
    std::lock_guard<std::mutex> g(listLock_);
    listed_ = tracks_;
    listedCurrent_ = current_;
}

std::shared_ptr<const SubtitleScript> Subtitles::script(const std::string& pathUtf8,
                                                        std::string* error) {
    std::shared_ptr<FileLines> lines;
    {
        // The pointer is copied and lock_ released before the wait below, so packets can be
        // decoded and tracks switched while a file is parsed.
        std::lock_guard<std::mutex> g(lock_);
        lines = lines_;
    }
    if (!lines)
        lines = std::make_shared<FileLines>();
    const auto job = lines->parse(pathUtf8);
    std::unique_lock<std::mutex> g(job->lock);
    // stop() does not signal this job's condition variable, so the wait runs in slices of 20 ms
    // and checks for a stop at each timeout. On a stop, error is left untouched.
    while (!job->done)
        if (job->cv.wait_for(g, std::chrono::milliseconds(20)) == std::cv_status::timeout &&
            stopped())
            return nullptr; // the engine closes: it waits no longer
    if (!job->ok) {
        if (error)
            *error = job->error;
        return nullptr;
    }
    // Kept by the file as long as it is: shared, never copied.
    return std::shared_ptr<const SubtitleScript>(job, &job->script);
}

void Subtitles::packet(const AVPacket& pkt) {
    if (!ready_) {
        std::lock_guard<std::mutex> g(pendingLock_);
        // Asked again under the lock: set-up may have finished between the first test and here,
        // and a packet held then would never be fed.
        if (!ready_) {
            // The fixed 256 makes even empty packets count, which bounds their number as well as
            // their bytes: a 1000-byte packet counts 1256, and at most 16384 empty ones fit in 4
            // MiB. A packet that does not fit is dropped, though a smaller one after it may still
            // be held.
            const std::size_t bytes = static_cast<std::size_t>(std::max(pkt.size, 0)) + 256;
            if (pendingBytes_ + bytes <= kMaxPendingBytes)
                if (PacketPtr p{av_packet_clone(&pkt)}) {
                    pending_.push_back(std::move(p));
                    pendingBytes_ += bytes;
                }
            return;
        }
    }
    feed(&pkt);
}

void Subtitles::stop() {
    {
        std::lock_guard<std::mutex> g(jobsLock_);
        // Set under jobsLock_ so the set-up thread cannot test the flag, miss the change and then
        // sleep through the notification.
        halted_ = true;
    }
    jobsCv_.notify_all();
    // The renderer goes back on the set-up thread, never here: a line being drawn holds it.
    std::lock_guard<std::mutex> g(pendingLock_);
    stopped_ = true;
}

void Subtitles::join() {
    // Does nothing when start() was never called or the thread was joined before, so the
    // destructor may follow an explicit join().
    if (setUp_.joinable())
        setUp_.join();
}

// Does all the work on the calling thread. ready_ is not set here, so after open() packets belong
// in feed(); packet() would only hold them.
bool Subtitles::open(const AVFormatContext* fmt, const std::string& mediaPathUtf8, int videoWidth,
                     int videoHeight, double startOffset, std::string* error) {
    prepare(fmt, mediaPathUtf8, videoWidth, videoHeight, startOffset);
    return choose(mediaPathUtf8, {}, kAutomatic, error);
}

void Subtitles::prepare(const AVFormatContext* fmt, const std::string& mediaPathUtf8,
                        int videoWidth, int videoHeight, double startOffset) {
    std::shared_ptr<FileLines> lines = linesOf(mediaPathUtf8);
    std::lock_guard<std::mutex> g(lock_);
    lines_ = std::move(lines);
    tracks_ = listSubtitleStreams(fmt);
    params_.clear();
    timeBases_.clear();
    decoders_.clear();
    unopened_.clear();
    pictures_.clear();
    if (fmt) {
        // Sized by all streams of the container so that a stream index can be used directly. With
        // four streams and subtitles at 2 and 3, params_[0] and params_[1] stay null, and
        // decoderFor() refuses those streams.
        params_.resize(fmt->nb_streams);
        timeBases_.resize(fmt->nb_streams);
        decoders_.resize(fmt->nb_streams);
        unopened_.resize(fmt->nb_streams, 0);
        pictures_.resize(fmt->nb_streams);
        for (const SubtitleTrack& t : tracks_) {
            const AVStream* st = fmt->streams[t.streamIndex];
            // A copy of the parameters lets a decoder be opened later without the container. If
            // the copy fails, the track stays listed but cannot be decoded.
            ParametersPtr par(avcodec_parameters_alloc());
            if (par && avcodec_parameters_copy(par.get(), st->codecpar) >= 0)
                params_[t.streamIndex] = std::move(par);
            timeBases_[t.streamIndex] = st->time_base;
        }
    }
    // The media's own tracks become visible to tracks() now, before choose() has looked for files.
    publishLocked();
    startOffset_ = startOffset;
    videoWidth_ = videoWidth;
    videoHeight_ = videoHeight;
    // The fonts the file carries, taken by its first engine and kept for the next.
    const std::shared_ptr<const AttachedFonts> fonts = lines_->fontsOf(fmt, mediaPathUtf8);
    fontsLeftOut_ = fonts ? fonts->leftOut : 0;
    renderer_.useAttachedFonts(fonts);
}

bool Subtitles::choose(const std::string& mediaPathUtf8, const std::vector<std::string>& extraFiles,
                       int wanted, std::string* error) {
    std::shared_ptr<FileLines> lines;
    {
        std::lock_guard<std::mutex> g(lock_);
        lines = lines_;
    }
    std::vector<SubtitleTrack> beside =
        lines ? lines->besideOf(mediaPathUtf8) : findSubtitleFiles(mediaPathUtf8);
    {
        std::lock_guard<std::mutex> g(lock_);
        // Order matters to callers, since wanted is an index into the finished list: with two
        // media tracks and one file beside them, the first newly added extra file is 3.
        for (SubtitleTrack& t : beside)
            tracks_.push_back(std::move(t));
        publishLocked();
    }
    // A file that cannot be read is left out of the list and its reason is not reported; the
    // result of choose() speaks of the tracks it tried to show.
    for (const std::string& path : extraFiles)
        addFileNow(path, false, nullptr);
    std::string firstError;
    if (wanted != kAutomatic) {
        select(wanted, &firstError);
    } else {
        // The first in the choice order that can be read; the reason of the first that could not.
        std::vector<SubtitleTrack> left = tracks();
        // Maps positions in the shrinking list back to tracks(). If track 1 of three fails, left
        // holds tracks 0 and 2 and indices is {0, 2}, so a next pick of 1 selects track 2.
        std::vector<int> indices;
        for (int i = 0; i < static_cast<int>(left.size()); ++i)
            indices.push_back(i);
        for (int pick = chooseSubtitle(left); pick >= 0 && !stopped();
             pick = chooseSubtitle(left)) {
            std::string why;
            if (select(indices[pick], &why))
                break;
            if (firstError.empty())
                firstError = why;
            left.erase(left.begin() + pick);
            indices.erase(indices.begin() + pick);
        }
        // Reached with an empty list or after every candidate failed; no track is shown then.
        if (left.empty())
            select(-1, nullptr);
    }
    // Fonts are set up here, off the drawing thread, also for a text track chosen later.
    std::lock_guard<std::mutex> g(lock_);
    for (const SubtitleTrack& t : tracks_)
        if (!t.bitmap) {
            renderer_.prepareFonts();
            break;
        }
    if (error)
        *error = firstError;
    // False if any attempt failed, even when a later track was shown in its place; error holds the
    // first reason.
    return firstError.empty();
}

std::vector<SubtitleTrack> Subtitles::tracks() const {
    std::lock_guard<std::mutex> g(listLock_);
    return listed_;
}

int Subtitles::current() const {
    std::lock_guard<std::mutex> g(listLock_);
    return listedCurrent_;
}

bool Subtitles::select(int i, std::string* error) {
    std::string path;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Everything but a file is settled under this one lock, including -1 and indexes out of
        // range, which selectLocked() sorts out.
        if (i < 0 || i >= static_cast<int>(tracks_.size()) || tracks_[i].streamIndex >= 0)
            return selectLocked(i, nullptr, error);
        path = tracks_[i].path;
    }
    // A file: read (once for the file's engines) without the lock, which the reader takes.
    std::string why;
    const std::shared_ptr<const SubtitleScript> script = this->script(path, &why);
    std::lock_guard<std::mutex> g(lock_);
    if (!script) {
        selectLocked(-1, nullptr, nullptr);
        if (error)
            *error = why;
        return false;
    }
    // The list was unlocked during the read, so the index must still name the same path; otherwise
    // the choice is given up and the track shown stays.
    if (i >= static_cast<int>(tracks_.size()) || tracks_[i].path != path)
        return false;
    return selectLocked(i, script.get(), error);
}

bool Subtitles::selectLocked(int i, const SubtitleScript* script, std::string* error) {
    // Also the way out of failures: no path that returns false leaves the previous track drawn.
    auto none = [&] {
        current_ = -1;
        showing_ = false;
        stream_ = -1;
        renderer_.clearTrack();
        changed();
        publishLocked();
    };
    if (i < 0 || i >= static_cast<int>(tracks_.size())) {
        none();
        // Choosing -1 is a success; an index past the end clears the display too but returns
        // false.
        return i < 0;
    }
    const SubtitleTrack& t = tracks_[i];
    if (t.streamIndex < 0) {
        if (!script) {
            none();
            return false;
        }
        // The track is set before its events are added, here and for streams below, because the
        // events belong to the track the renderer then holds.
        renderer_.setTextTrack(script->header, script->authoredStyles, videoWidth_, videoHeight_);
        renderer_.addEvents(script->events);
        stream_ = -1;
    } else {
        const int s = t.streamIndex;
        const SubtitleDecoder* decoder = decoderFor(s, error);
        if (!decoder) {
            none();
            return false;
        }
        // What the track has decoded so far: its line of the moment shows at once.
        if (decoder->bitmap()) {
            renderer_.setBitmapTrack(decoder->canvasWidth(), decoder->canvasHeight(), videoWidth_,
                                     videoHeight_);
            renderer_.addPictures(pictures_[s]);
        } else {
            renderer_.setTextTrack(decoder->header(), decoder->authoredStyles(), videoWidth_,
                                   videoHeight_);
            if (lines_)
                renderer_.addEvents(lines_->of(s));
        }
        stream_ = s;
    }
    // Set after the renderer has its track, so showing(), read without a lock, does not turn true
    // for a track still being set up.
    current_ = i;
    showing_ = true;
    // The callback runs with lock_ held, so it must not call select(), wantedStream() or feed(),
    // which would deadlock. It also comes before publishLocked(), so current() still gives the
    // previous track inside it.
    changed();
    publishLocked();
    return true;
}

bool Subtitles::addFile(const std::string& pathUtf8, std::string* error) {
    return addFileNow(pathUtf8, true, error);
}

bool Subtitles::addFileNow(const std::string& pathUtf8, bool show, std::string* error) {
    // Takes lock_ itself, so it must be called without it. Gives the index of the file already
    // listed under this path, or -1.
    auto listed = [&] {
        std::lock_guard<std::mutex> g(lock_);
        for (int i = 0; i < static_cast<int>(tracks_.size()); ++i)
            if (tracks_[i].streamIndex < 0 && tracks_[i].path == pathUtf8)
                return i;
        return -1;
    };
    int at = listed();
    if (at < 0) {
        const std::shared_ptr<const SubtitleScript> script = this->script(pathUtf8, error);
        if (!script)
            return false; // the list and the track shown stay as they were
        SubtitleTrack t;
        t.path = pathUtf8;
        t.title = fileNameOf(pathUtf8);
        t.loaded = true;
        t.codec = script->authoredStyles ? "ass" : "subrip";
        std::string text;
        // Whole events are joined until the sample reaches 65536 bytes, so it may run over by part
        // of the last one; this bounds the work on a long file.
        for (std::size_t i = 0; i < script->events.size() && text.size() < 64 * 1024; ++i)
            text += script->events[i].text;
        t.script = chineseScriptOfText(text);
        // The list may have gained this file while it was being read, so the position is looked up
        // again.
        at = listed();
        if (at < 0) {
            std::lock_guard<std::mutex> g(lock_);
            tracks_.push_back(std::move(t));
            at = static_cast<int>(tracks_.size()) - 1;
            publishLocked();
        }
    }
    return !show || select(at, error);
}

int Subtitles::wantedStream() const {
    std::lock_guard<std::mutex> g(lock_);
    return stream_;
}

SubtitleDecoder* Subtitles::decoderFor(int stream, std::string* error) {
    // Refuses streams that are not subtitles, whose parameters are null, and streams whose decoder
    // failed before. Remembering the failure in unopened_ avoids a new attempt at every packet.
    if (stream < 0 || stream >= static_cast<int>(params_.size()) || !params_[stream] ||
        unopened_[stream]) {
        if (error)
            *error = "无法解码这条字幕";
        return nullptr;
    }
    // The returned pointer leads into decoders_, which prepare() rebuilds, so it may be used only
    // while lock_ is held.
    SubtitleDecoder& d = decoders_[stream];
    if (!d.isOpen()) {
        if (!d.open(params_[stream].get(), timeBases_[stream], startOffset_, error)) {
            unopened_[stream] = 1;
            return nullptr;
        }
        d.setVideoSize(videoWidth_, videoHeight_); // pictures beyond it are scaled at decode
    }
    return &d;
}

void Subtitles::feed(const AVPacket* pkt) {
    std::lock_guard<std::mutex> g(lock_);
    if (!pkt)
        return;
    const int s = pkt->stream_index;
    // Opens the decoder at the stream's first packet, whether or not its track is shown, so that a
    // later switch finds its lines ready.
    SubtitleDecoder* decoder = decoderFor(s, nullptr);
    if (!decoder)
        return;
    std::vector<SubtitleEvent> events;
    decoder->decode(pkt, &events);
    if (events.empty())
        return;
    if (decoder->bitmap()) {
        // Held once, by the track's latest and the renderer alike.
        std::vector<PictureEvent> held;
        for (SubtitleEvent& e : events)
            held.push_back(holdPictures(std::move(e)));
        // The renderer gets its events before held is moved from below.
        if (s == stream_)
            renderer_.addPictures(held);
        std::vector<PictureEvent>& kept = pictures_[s];
        kept.insert(kept.end(), std::make_move_iterator(held.begin()),
                    std::make_move_iterator(held.end()));
        // Drops the oldest: with three kept and two new there are five, and one is erased from the
        // front.
        if (kept.size() > kKeptPictures)
            kept.erase(kept.begin(), kept.end() - kKeptPictures);
        return;
    }
    if (lines_)
        lines_->add(s, events);
    if (s == stream_)
        renderer_.addEvents(std::move(events));
}

void Subtitles::jumped() {
    std::lock_guard<std::mutex> g(lock_);
    // Unopened decoders have nothing to flush. Text lines in lines_ are kept, since they carry
    // their own times and remain valid after a jump.
    for (SubtitleDecoder& d : decoders_)
        if (d.isOpen())
            d.flush();
    for (std::vector<PictureEvent>& kept : pictures_)
        kept.clear();
    renderer_.jumped();
}

SubtitleRenderer::Look Subtitles::look(double seconds, int width, int height) {
    // Looks and draws do not take lock_, so a picture does not wait for a packet being decoded;
    // the renderer guards itself.
    if (!visible_)
        return SubtitleRenderer::Look{};
    return renderer_.look(seconds, width, height);
}

bool Subtitles::draw(std::uint8_t* rgb, int width, int height, int stride) {
    // Visibility is not checked here: this draws what the last look() found, so look() must come
    // first.
    return renderer_.draw(rgb, width, height, stride);
}

bool Subtitles::blend(double seconds, std::uint8_t* rgb, int width, int height, int stride) {
    if (!visible_)
        return false;
    return renderer_.blend(seconds, rgb, width, height, stride);
}

std::string subtitleLabel(const SubtitleTrack& track, int n) {
    std::string name;
    // The script found in the text or track details takes precedence over the language tag, which
    // is used only when there is none.
    switch (track.script) {
    case ChineseScript::Simplified:
        name = "简体中文";
        break;
    case ChineseScript::Traditional:
        name = "繁体中文";
        break;
    case ChineseScript::Chinese:
        name = "中文";
        break;
    case ChineseScript::None:
        name = languageName(track.language);
        break;
    }
    return label(name, track.title, "字幕", n);
}

std::string audioLabel(const AudioTrack& track, int n) {
    return label(languageName(track.language), track.title, "音轨", n);
}

} // namespace orlune::detail
