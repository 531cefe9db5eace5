// SPDX-License-Identifier: GPL-3.0-or-later
#include "Subtitles.h"

#include "SubtitleText.h"

namespace orlune::detail {

namespace {

constexpr std::size_t kMaxPending = 4096; // packets held while setting up

std::string fileNameOf(const std::string& pathUtf8) {
    const std::size_t slash = pathUtf8.find_last_of("/\\");
    return slash == std::string::npos ? pathUtf8 : pathUtf8.substr(slash + 1);
}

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
    stop();
    join();
}

void Subtitles::start(const AVFormatContext* fmt, const std::string& mediaPathUtf8, int videoWidth,
                      int videoHeight, double startOffset, std::vector<std::string> extraFiles,
                      int wanted) {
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
            std::lock_guard<std::mutex> g(pendingLock_);
            for (const PacketPtr& p : pending_)
                feed(p.get());
            pending_.clear();
            ready_ = true;
            letGo = stopped_ && !letGo_;
            letGo_ = letGo_ || letGo;
        }
        if (letGo)
            renderer_.letGo();
    });
}

void Subtitles::packet(const AVPacket& pkt) {
    if (!ready_) {
        std::lock_guard<std::mutex> g(pendingLock_);
        if (!ready_) {
            if (pending_.size() < kMaxPending)
                if (PacketPtr p{av_packet_clone(&pkt)})
                    pending_.push_back(std::move(p));
            return;
        }
    }
    feed(&pkt);
}

void Subtitles::stop() {
    bool letGo = false;
    {
        std::lock_guard<std::mutex> g(pendingLock_);
        stopped_ = true;
        letGo = ready_ && !letGo_;
        letGo_ = letGo_ || letGo;
    }
    if (letGo)
        renderer_.letGo();
}

void Subtitles::join() {
    if (setUp_.joinable())
        setUp_.join();
}

bool Subtitles::open(const AVFormatContext* fmt, const std::string& mediaPathUtf8, int videoWidth,
                     int videoHeight, double startOffset, std::string* error) {
    prepare(fmt, mediaPathUtf8, videoWidth, videoHeight, startOffset);
    return choose(mediaPathUtf8, {}, kAutomatic, error);
}

void Subtitles::prepare(const AVFormatContext* fmt, const std::string& mediaPathUtf8,
                        int videoWidth, int videoHeight, double startOffset) {
    std::lock_guard<std::mutex> g(lock_);
    tracks_ = listSubtitleStreams(fmt);
    params_.clear();
    timeBases_.clear();
    if (fmt) {
        params_.resize(fmt->nb_streams);
        timeBases_.resize(fmt->nb_streams);
        for (const SubtitleTrack& t : tracks_) {
            const AVStream* st = fmt->streams[t.streamIndex];
            ParametersPtr par(avcodec_parameters_alloc());
            if (par && avcodec_parameters_copy(par.get(), st->codecpar) >= 0)
                params_[t.streamIndex] = std::move(par);
            timeBases_[t.streamIndex] = st->time_base;
        }
    }
    startOffset_ = startOffset;
    videoWidth_ = videoWidth;
    videoHeight_ = videoHeight;
    renderer_.addAttachedFonts(fmt, mediaPathUtf8);
}

bool Subtitles::choose(const std::string& mediaPathUtf8, const std::vector<std::string>& extraFiles,
                       int wanted, std::string* error) {
    std::lock_guard<std::mutex> g(lock_);
    for (SubtitleTrack& t : findSubtitleFiles(mediaPathUtf8))
        tracks_.push_back(std::move(t));
    for (const std::string& path : extraFiles)
        addFileLocked(path, false, nullptr);
    std::string firstError;
    if (wanted != kAutomatic) {
        selectLocked(wanted, &firstError);
    } else {
        // The first in the choice order that can be read; the reason of the first that could not.
        std::vector<SubtitleTrack> left = tracks_;
        std::vector<int> indices;
        for (int i = 0; i < static_cast<int>(tracks_.size()); ++i)
            indices.push_back(i);
        for (int pick = chooseSubtitle(left); pick >= 0; pick = chooseSubtitle(left)) {
            std::string why;
            if (selectLocked(indices[pick], &why))
                break;
            if (firstError.empty())
                firstError = why;
            left.erase(left.begin() + pick);
            indices.erase(indices.begin() + pick);
        }
        if (left.empty())
            selectLocked(-1, nullptr);
    }
    // Fonts are set up here, off the drawing thread, also for a text track chosen later.
    for (const SubtitleTrack& t : tracks_)
        if (!t.bitmap) {
            renderer_.prepareFonts();
            break;
        }
    if (error)
        *error = firstError;
    return firstError.empty();
}

std::vector<SubtitleTrack> Subtitles::tracks() const {
    std::lock_guard<std::mutex> g(lock_);
    return tracks_;
}

int Subtitles::current() const {
    std::lock_guard<std::mutex> g(lock_);
    return current_;
}

bool Subtitles::select(int i, std::string* error) {
    std::lock_guard<std::mutex> g(lock_);
    return selectLocked(i, error);
}

bool Subtitles::selectLocked(int i, std::string* error) {
    auto none = [&] {
        current_ = -1;
        showing_ = false;
        stream_ = -1;
        decoder_ = SubtitleDecoder();
        renderer_.clearTrack();
    };
    if (i < 0 || i >= static_cast<int>(tracks_.size())) {
        none();
        return i < 0;
    }
    const SubtitleTrack& t = tracks_[i];
    if (t.streamIndex < 0) {
        SubtitleScript script;
        if (!readSubtitleFile(t.path, &script, error)) {
            none();
            return false;
        }
        decoder_ = SubtitleDecoder();
        renderer_.setTextTrack(script.header, script.authoredStyles, videoWidth_, videoHeight_);
        renderer_.addEvents(script.events);
        stream_ = -1;
    } else {
        const int s = t.streamIndex;
        SubtitleDecoder decoder;
        if (s >= static_cast<int>(params_.size()) || !params_[s] ||
            !decoder.open(params_[s].get(), timeBases_[s], startOffset_, error)) {
            none();
            return false;
        }
        decoder.setVideoSize(videoWidth_, videoHeight_);
        if (decoder.bitmap())
            renderer_.setBitmapTrack(decoder.canvasWidth(), decoder.canvasHeight(), videoWidth_,
                                     videoHeight_);
        else
            renderer_.setTextTrack(decoder.header(), decoder.authoredStyles(), videoWidth_,
                                   videoHeight_);
        decoder_ = std::move(decoder);
        stream_ = s;
    }
    current_ = i;
    showing_ = true;
    return true;
}

bool Subtitles::addFile(const std::string& pathUtf8, std::string* error) {
    std::lock_guard<std::mutex> g(lock_);
    return addFileLocked(pathUtf8, true, error);
}

bool Subtitles::addFileLocked(const std::string& pathUtf8, bool show, std::string* error) {
    for (int i = 0; i < static_cast<int>(tracks_.size()); ++i)
        if (tracks_[i].streamIndex < 0 && tracks_[i].path == pathUtf8)
            return !show || selectLocked(i, error);
    SubtitleScript script;
    if (!readSubtitleFile(pathUtf8, &script, error))
        return false; // the list and the track shown stay as they were
    SubtitleTrack t;
    t.path = pathUtf8;
    t.title = fileNameOf(pathUtf8);
    t.codec = script.authoredStyles ? "ass" : "subrip";
    std::string text;
    for (std::size_t i = 0; i < script.events.size() && text.size() < 64 * 1024; ++i)
        text += script.events[i].text;
    t.script = chineseScriptOfText(text);
    tracks_.push_back(std::move(t));
    return !show || selectLocked(static_cast<int>(tracks_.size()) - 1, error);
}

int Subtitles::wantedStream() const {
    std::lock_guard<std::mutex> g(lock_);
    return stream_;
}

void Subtitles::feed(const AVPacket* pkt) {
    std::lock_guard<std::mutex> g(lock_);
    if (!pkt || stream_ < 0 || pkt->stream_index != stream_)
        return;
    std::vector<SubtitleEvent> events;
    decoder_.decode(pkt, &events);
    if (!events.empty())
        renderer_.addEvents(std::move(events));
}

void Subtitles::jumped() {
    std::lock_guard<std::mutex> g(lock_);
    decoder_.flush();
    renderer_.jumped();
}

SubtitleRenderer::Look Subtitles::look(double seconds, int width, int height) {
    if (!visible_)
        return SubtitleRenderer::Look{};
    return renderer_.look(seconds, width, height);
}

bool Subtitles::draw(std::uint8_t* rgb, int width, int height, int stride) {
    return renderer_.draw(rgb, width, height, stride);
}

bool Subtitles::blend(double seconds, std::uint8_t* rgb, int width, int height, int stride) {
    if (!visible_)
        return false;
    return renderer_.blend(seconds, rgb, width, height, stride);
}

std::string subtitleLabel(const SubtitleTrack& track, int n) {
    std::string name;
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
