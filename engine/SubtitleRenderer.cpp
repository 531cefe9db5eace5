// SPDX-License-Identifier: GPL-3.0-or-later
#include "SubtitleRenderer.h"

#include "FFmpegHandles.h"

extern "C" {
#include <ass/ass.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace orlune::detail {

void AssLibraryFreer::operator()(ass_library* p) const {
    ass_library_done(p);
}
void AssRendererFreer::operator()(ass_renderer* p) const {
    ass_renderer_done(p);
}
void AssTrackFreer::operator()(ass_track* p) const {
    ass_free_track(p);
}

struct SubtitleRenderer::ScaledRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    std::vector<std::uint8_t> rgba;
};

namespace {

// SubRip, WebVTT and mov_text lines: white on a dark outline, bottom centre, 20/288 of the
// picture's height, any sans-serif font (fontconfig adds CJK glyphs from a font that has them).
const char kPlainHeader[] =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 384\n"
    "PlayResY: 288\n"
    "ScaledBorderAndShadow: yes\n"
    "WrapStyle: 0\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,sans-serif,20,&H00FFFFFF,&H00FFFFFF,&H00101010,&H80000000,0,0,0,0,100,100,"
    "0,0,1,1.3,0.5,2,16,16,14,1\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// Picture events further back than this before the newest are let go.
constexpr std::int64_t kKeepBitmapsMs = 30000;

inline std::uint8_t mix(std::uint8_t dst, unsigned src, unsigned k) {
    // k in 0..65025 is the source's weight out of 255 * 255.
    return static_cast<std::uint8_t>((dst * (65025u - k) + src * k + 32512u) / 65025u);
}

} // namespace

SubtitleRenderer::SubtitleRenderer() {
    library_.reset(ass_library_init());
    if (library_) {
        ass_set_extract_fonts(library_.get(), 1);
        ass_set_message_cb(
            library_.get(), [](int, const char*, va_list, void*) {}, nullptr);
        renderer_.reset(ass_renderer_init(library_.get()));
    }
}

SubtitleRenderer::~SubtitleRenderer() {
    std::lock_guard<std::mutex> g(lock_);
    track_.reset(); // before the library
    renderer_.reset();
}

int SubtitleRenderer::addAttachedFonts(const AVFormatContext* fmt) {
    int taken = 0;
    if (!fmt)
        return 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT || !st->codecpar->extradata ||
            st->codecpar->extradata_size <= 0)
            continue;
        const AVDictionaryEntry* name = av_dict_get(st->metadata, "filename", nullptr, 0);
        const AVDictionaryEntry* mime = av_dict_get(st->metadata, "mimetype", nullptr, 0);
        std::string n = name ? name->value : std::string();
        std::string m = mime ? mime->value : std::string();
        for (char& c : n)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : m)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto endsWith = [&](const char* e) {
            const std::string t = e;
            return n.size() >= t.size() && n.compare(n.size() - t.size(), t.size(), t) == 0;
        };
        const bool font = m.find("font") != std::string::npos ||
                          m.find("truetype") != std::string::npos ||
                          m.find("opentype") != std::string::npos || endsWith(".ttf") ||
                          endsWith(".otf") || endsWith(".ttc");
        if (!font)
            continue;
        addFont(name ? name->value : "attachment", st->codecpar->extradata,
                static_cast<std::size_t>(st->codecpar->extradata_size));
        ++taken;
    }
    return taken;
}

void SubtitleRenderer::addFont(const std::string& name, const std::uint8_t* data,
                               std::size_t size) {
    std::lock_guard<std::mutex> g(lock_);
    if (!library_ || !data || size == 0 || size > static_cast<std::size_t>(INT32_MAX))
        return;
    ass_add_font(library_.get(), name.c_str(), reinterpret_cast<const char*>(data),
                 static_cast<int>(size));
    fontsSet_ = false; // the renderer takes them in when its fonts are set again
}

void SubtitleRenderer::prepareFonts() {
    std::lock_guard<std::mutex> g(lock_);
    if (!library_ || !renderer_)
        return;
    ensureFonts();
    // A line in the plain style, Chinese and Latin, drawn small and thrown away.
    std::unique_ptr<ass_track, AssTrackFreer> probe(ass_new_track(library_.get()));
    if (!probe)
        return;
    std::string h = kPlainHeader;
    ass_process_codec_private(probe.get(), &h[0], static_cast<int>(h.size()));
    std::string line = "0,0,Default,,0,0,0,,中文字幕 Aa";
    ass_process_chunk(probe.get(), &line[0], static_cast<int>(line.size()), 0, 1000);
    ass_set_frame_size(renderer_.get(), 160, 90);
    int changed = 0;
    ass_render_frame(renderer_.get(), probe.get(), 500, &changed);
    frameWidth_ = frameHeight_ = 0; // the next picture sets its own size again
}

void SubtitleRenderer::setTextTrack(const std::string& header, bool authoredStyles, int videoWidth,
                                    int videoHeight) {
    std::lock_guard<std::mutex> g(lock_);
    bitmaps_.clear();
    bitmapTrack_ = false;
    seen_.clear();
    readOrder_ = 0;
    videoWidth_ = videoWidth;
    videoHeight_ = videoHeight;
    track_.reset(library_ ? ass_new_track(library_.get()) : nullptr);
    if (!track_)
        return;
    std::string h = authoredStyles && !header.empty() ? header : std::string(kPlainHeader);
    ass_process_codec_private(track_.get(), &h[0], static_cast<int>(h.size()));
    if (renderer_ && videoWidth > 0 && videoHeight > 0)
        ass_set_storage_size(renderer_.get(), videoWidth, videoHeight);
}

void SubtitleRenderer::setBitmapTrack(int canvasWidth, int canvasHeight, int videoWidth,
                                      int videoHeight) {
    std::lock_guard<std::mutex> g(lock_);
    track_.reset();
    seen_.clear();
    bitmaps_.clear();
    bitmapTrack_ = true;
    canvasWidth_ = canvasWidth;
    canvasHeight_ = canvasHeight;
    videoWidth_ = videoWidth;
    videoHeight_ = videoHeight;
}

void SubtitleRenderer::clearTrack() {
    std::lock_guard<std::mutex> g(lock_);
    track_.reset();
    seen_.clear();
    bitmaps_.clear();
    bitmapTrack_ = false;
}

bool SubtitleRenderer::hasTrack() const {
    std::lock_guard<std::mutex> g(lock_);
    return track_ != nullptr || bitmapTrack_;
}

void SubtitleRenderer::addEvents(const std::vector<SubtitleEvent>& events) {
    std::lock_guard<std::mutex> g(lock_);
    for (const SubtitleEvent& e : events) {
        if (track_ && !e.text.empty()) {
            if (!seen_.emplace(e.startMs, e.durationMs, e.text).second)
                continue;
            std::string chunk = std::to_string(readOrder_++) + "," + e.text;
            ass_process_chunk(track_.get(), &chunk[0], static_cast<int>(chunk.size()), e.startMs,
                              std::max<std::int64_t>(e.durationMs, 1));
        } else if (bitmapTrack_ && e.text.empty()) {
            BitmapEvent b;
            b.event = e;
            b.endMs = e.durationMs >= 0 ? e.startMs + e.durationMs : -1;
            auto at = std::lower_bound(
                bitmaps_.begin(), bitmaps_.end(), e.startMs,
                [](const BitmapEvent& x, std::int64_t ms) { return x.event.startMs < ms; });
            if (at != bitmaps_.end() && at->event.startMs == e.startMs)
                *at = std::move(b); // the same moment read again
            else
                bitmaps_.insert(at, std::move(b));
        }
    }
    if (!bitmaps_.empty()) {
        const std::int64_t newest = bitmaps_.back().event.startMs;
        while (bitmaps_.size() > 1 && bitmaps_[1].event.startMs < newest - kKeepBitmapsMs)
            bitmaps_.erase(bitmaps_.begin());
    }
}

void SubtitleRenderer::jumped() {
    std::lock_guard<std::mutex> g(lock_);
    bitmaps_.clear();
}

bool SubtitleRenderer::blend(double seconds, std::uint8_t* rgb, int width, int height, int stride) {
    if (!rgb || width <= 0 || height <= 0 || stride < width * 3)
        return false;
    const auto ms = static_cast<std::int64_t>(std::llround(seconds * 1000.0));
    std::lock_guard<std::mutex> g(lock_);
    if (track_)
        return blendText(ms, rgb, width, height, stride);
    if (bitmapTrack_)
        return blendBitmaps(ms, rgb, width, height, stride);
    return false;
}

void SubtitleRenderer::ensureFonts() {
    if (fontsSet_ || !renderer_)
        return;
    // Reads fontconfig's cache (built when missing): slow the first time, so it is put off
    // until a text track first has something to draw.
    ass_set_fonts(renderer_.get(), nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
    fontsSet_ = true;
}

bool SubtitleRenderer::blendText(std::int64_t ms, std::uint8_t* rgb, int w, int h, int stride) {
    if (!renderer_)
        return false;
    // Most pictures fall between lines: a look at the times spares libass its frame set-up.
    bool due = false;
    for (int i = 0; i < track_->n_events && !due; ++i) {
        const ASS_Event& e = track_->events[i];
        due = e.Start <= ms && ms < e.Start + e.Duration;
    }
    if (!due)
        return false;
    ensureFonts();
    if (w != frameWidth_ || h != frameHeight_) {
        ass_set_frame_size(renderer_.get(), w, h);
        if (videoWidth_ <= 0 || videoHeight_ <= 0)
            ass_set_storage_size(renderer_.get(), w, h);
        frameWidth_ = w;
        frameHeight_ = h;
    }
    int changed = 0;
    bool drawn = false;
    for (ASS_Image* img = ass_render_frame(renderer_.get(), track_.get(), ms, &changed); img;
         img = img->next) {
        if (img->w <= 0 || img->h <= 0)
            continue;
        const unsigned r = img->color >> 24;
        const unsigned gr = (img->color >> 16) & 0xFF;
        const unsigned b = (img->color >> 8) & 0xFF;
        const unsigned opacity = 255 - (img->color & 0xFF);
        if (opacity == 0)
            continue;
        const int x0 = std::max(0, img->dst_x), y0 = std::max(0, img->dst_y);
        const int x1 = std::min(w, img->dst_x + img->w), y1 = std::min(h, img->dst_y + img->h);
        for (int y = y0; y < y1; ++y) {
            const unsigned char* src = img->bitmap + (y - img->dst_y) * img->stride;
            std::uint8_t* dst = rgb + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = x0; x < x1; ++x) {
                const unsigned k = src[x - img->dst_x] * opacity;
                if (k == 0)
                    continue;
                std::uint8_t* p = dst + x * 3;
                p[0] = mix(p[0], r, k);
                p[1] = mix(p[1], gr, k);
                p[2] = mix(p[2], b, k);
                drawn = true;
            }
        }
    }
    return drawn;
}

void SubtitleRenderer::scaleEvent(BitmapEvent& e, int w, int h) {
    e.scaled.clear();
    e.forWidth = w;
    e.forHeight = h;
    int cw = e.event.canvasWidth > 0 ? e.event.canvasWidth : canvasWidth_;
    int ch = e.event.canvasHeight > 0 ? e.event.canvasHeight : canvasHeight_;
    if (cw <= 0 || ch <= 0) {
        cw = videoWidth_;
        ch = videoHeight_;
    }
    for (const SubtitleRect& r : e.event.rects) {
        cw = std::max(cw, r.x + r.w); // a canvas too small for its own pictures
        ch = std::max(ch, r.y + r.h);
    }
    const double sx = static_cast<double>(w) / cw, sy = static_cast<double>(h) / ch;
    for (const SubtitleRect& r : e.event.rects) {
        auto s = std::make_shared<ScaledRect>();
        s->x = static_cast<int>(std::lround(r.x * sx));
        s->y = static_cast<int>(std::lround(r.y * sy));
        s->w = std::max(1, static_cast<int>(std::lround((r.x + r.w) * sx)) - s->x);
        s->h = std::max(1, static_cast<int>(std::lround((r.y + r.h) * sy)) - s->y);
        s->rgba.resize(static_cast<std::size_t>(s->w) * s->h * 4);
        if (s->w == r.w && s->h == r.h) {
            s->rgba = r.rgba;
        } else {
            SwsPtr sws(sws_getContext(r.w, r.h, AV_PIX_FMT_RGBA, s->w, s->h, AV_PIX_FMT_RGBA,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!sws)
                continue;
            const std::uint8_t* src[4] = {r.rgba.data(), nullptr, nullptr, nullptr};
            const int srcStride[4] = {r.w * 4, 0, 0, 0};
            std::uint8_t* dst[4] = {s->rgba.data(), nullptr, nullptr, nullptr};
            const int dstStride[4] = {s->w * 4, 0, 0, 0};
            sws_scale(sws.get(), src, srcStride, 0, r.h, dst, dstStride);
        }
        e.scaled.push_back(std::move(s));
    }
}

bool SubtitleRenderer::blendBitmaps(std::int64_t ms, std::uint8_t* rgb, int w, int h, int stride) {
    // The last event started by now; it lasts until its end or until the next one starts.
    auto next =
        std::upper_bound(bitmaps_.begin(), bitmaps_.end(), ms,
                         [](std::int64_t t, const BitmapEvent& x) { return t < x.event.startMs; });
    if (next == bitmaps_.begin())
        return false;
    BitmapEvent& e = *(next - 1);
    std::int64_t end = e.endMs >= 0 ? e.endMs : std::numeric_limits<std::int64_t>::max();
    if (next != bitmaps_.end())
        end = std::min(end, next->event.startMs);
    if (ms >= end || e.event.rects.empty())
        return false;
    if (e.forWidth != w || e.forHeight != h)
        scaleEvent(e, w, h);
    bool drawn = false;
    for (const auto& s : e.scaled) {
        const int x0 = std::max(0, s->x), y0 = std::max(0, s->y);
        const int x1 = std::min(w, s->x + s->w), y1 = std::min(h, s->y + s->h);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* src =
                s->rgba.data() + static_cast<std::size_t>(y - s->y) * s->w * 4;
            std::uint8_t* dst = rgb + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = x0; x < x1; ++x) {
                const std::uint8_t* c = src + (x - s->x) * 4;
                const unsigned k = c[3] * 255u;
                if (k == 0)
                    continue;
                std::uint8_t* p = dst + x * 3;
                p[0] = mix(p[0], c[0], k);
                p[1] = mix(p[1], c[1], k);
                p[2] = mix(p[2], c[2], k);
                drawn = true;
            }
        }
    }
    return drawn;
}

} // namespace orlune::detail
