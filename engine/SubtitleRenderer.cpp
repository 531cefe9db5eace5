// SPDX-License-Identifier: GPL-3.0-or-later
#include "SubtitleRenderer.h"

#include "FFmpegHandles.h"
#include "SubtitleBounds.h"
#include "SubtitlePictures.h"

extern "C" {
#include <ass/ass.h>
}

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>

namespace orlune::detail {

// Defined here because the header only forward-declares ass_track. libass tracks refer to the
// library they were made from, so a track has to be freed while that library still exists.
void AssTrackFreer::operator()(ass_track* p) const {
    ass_free_track(p);
}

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

// Picture events further back than this before the newest are let go, and the oldest beyond
// kKeepBitmapBytes of pictures held (the one shown stays).
constexpr std::int64_t kKeepBitmapsMs = 30000;
constexpr std::size_t kKeepBitmapBytes = 192u << 20;

} // namespace

long SubtitleRenderer::fontSetUps() {
    return fontSetUpCount();
}

SubtitleRenderer::SubtitleRenderer() = default;

SubtitleRenderer::~SubtitleRenderer() {
    std::lock_guard<std::mutex> g(lock_);
    track_.reset(); // before the renderer goes back
    lent_.reset();
}

void SubtitleRenderer::useAttachedFonts(std::shared_ptr<const AttachedFonts> fonts) {
    std::lock_guard<std::mutex> g(lock_);
    attached_ = std::move(fonts);
}

int SubtitleRenderer::addAttachedFonts(const AVFormatContext* fmt, const std::string& mediaKey) {
    std::shared_ptr<const AttachedFonts> fonts = takeAttachedFonts(fmt, mediaKey);
    const int taken = fonts ? fonts->taken : 0;
    useAttachedFonts(std::move(fonts));
    return taken;
}

bool SubtitleRenderer::borrow(bool scriptFonts) {
    lent_.reset();
    changedTrack_ = true;
    frameWidth_ = frameHeight_ = 0; // its frame size is another's
    lent_ = borrowRenderer(attached_, scriptFonts);
    return lent_ != nullptr;
}

void SubtitleRenderer::prepareFonts() {
    std::lock_guard<std::mutex> g(lock_);
    if (gone_ || (!lent_ && !borrow(false)))
        return;
    if (!lent_->fontsSet)
        setUpFonts(*lent_);
    if (lent_->warm)
        return;
    lent_->warm = true;
    // A line in the plain style, Chinese and Latin, drawn small and thrown away.
    std::unique_ptr<ass_track, AssTrackFreer> probe(ass_new_track(lent_->library));
    if (!probe)
        return;
    std::string h = kPlainHeader;
    ass_process_codec_private(probe.get(), &h[0], static_cast<int>(h.size()));
    std::string line = "0,0,Default,,0,0,0,,中文字幕 Aa";
    ass_process_chunk(probe.get(), &line[0], static_cast<int>(line.size()), 0, 1000);
    ass_set_frame_size(lent_->renderer, 160, 90);
    int changed = 0;
    ass_render_frame(lent_->renderer, probe.get(), 500, &changed);
    frameWidth_ = frameHeight_ = 0; // the next look sets its own size again
}

void SubtitleRenderer::letGo() {
    std::lock_guard<std::mutex> g(lock_);
    gone_ = true;
    textLines_ = false;
    composite_.valid = false;
    kept_.clear();
    // A track of the store's library is freed with the renderer, on the thread that ends it (a
    // track of 100,000 events takes some 20 ms): letGo comes on the caller's thread of close.
    // One of a library of its own goes before its library.
    if (lent_ && lent_->ownLibrary)
        track_.reset();
    forgetIndex();
    lent_.reset();
}

void SubtitleRenderer::setTextTrack(const std::string& header, bool authoredStyles, int videoWidth,
                                    int videoHeight) {
    std::lock_guard<std::mutex> g(lock_);
    dropped_ = false;
    noteDue_ = false;
    bitmaps_.clear();
    kept_.clear();
    textLines_ = false;
    composite_.valid = false;
    bitmapTrack_ = false;
    seen_.clear();
    readOrder_ = 0;
    videoWidth_ = videoWidth;
    videoHeight_ = videoHeight;
    changedTrack_ = true;
    track_.reset();
    forgetIndex();
    if (gone_)
        return;
    const std::string h = authoredStyles && !header.empty() ? header : std::string(kPlainHeader);
    // Fonts written into the script go into a library of its own, read with its header.
    const bool scriptFonts = authoredStyles && h.find("[Fonts]") != std::string::npos;
    if (!lent_ || scriptFonts || !lent_->lentOn) {
        if (!borrow(scriptFonts))
            return;
    }
    track_.reset(ass_new_track(lent_->library));
    if (!track_)
        return;
    std::string copy = h;
    ass_process_codec_private(track_.get(), &copy[0], static_cast<int>(copy.size()));
    playResX_ = track_->PlayResX > 0 ? track_->PlayResX : 384;
    playResY_ = track_->PlayResY > 0 ? track_->PlayResY : 288;
    boundStyles(track_.get(), playResX_, playResY_);
    if (!lent_->fontsSet)
        setUpFonts(*lent_);
    // Positions and borders scale from the picture's own size; unknown, from the one drawn on
    // (set with the frame size at the next look).
    if (videoWidth > 0 && videoHeight > 0)
        ass_set_storage_size(lent_->renderer, videoWidth, videoHeight);
    frameWidth_ = frameHeight_ = 0;
}

void SubtitleRenderer::setBitmapTrack(int canvasWidth, int canvasHeight, int videoWidth,
                                      int videoHeight) {
    std::lock_guard<std::mutex> g(lock_);
    dropped_ = false;
    noteDue_ = false;
    track_.reset();
    forgetIndex();
    textLines_ = false;
    composite_.valid = false;
    kept_.clear();
    seen_.clear();
    bitmaps_.clear();
    bitmapTrack_ = true;
    changedTrack_ = true;
    canvasWidth_ = canvasWidth;
    canvasHeight_ = canvasHeight;
    videoWidth_ = videoWidth;
    videoHeight_ = videoHeight;
}

void SubtitleRenderer::clearTrack() {
    std::lock_guard<std::mutex> g(lock_);
    dropped_ = false;
    noteDue_ = false;
    track_.reset();
    forgetIndex();
    textLines_ = false;
    composite_.valid = false;
    kept_.clear();
    seen_.clear();
    bitmaps_.clear();
    bitmapTrack_ = false;
    changedTrack_ = true;
}

bool SubtitleRenderer::hasTrack() const {
    std::lock_guard<std::mutex> g(lock_);
    return (track_ != nullptr && !gone_) || bitmapTrack_;
}

void SubtitleRenderer::addEvents(const std::vector<SubtitleEvent>& events) {
    std::vector<SubtitleEvent> copy = events;
    addEvents(std::move(copy));
}

void SubtitleRenderer::addEvents(std::vector<SubtitleEvent>&& events) {
    std::lock_guard<std::mutex> g(lock_);
    if (gone_)
        return;
    for (SubtitleEvent& e : events) {
        if (track_ && !e.text.empty()) {
            if (track_->n_events >= kMaxEvents) {
                dropLocked();
                continue;
            }
            std::string text = e.text;
            cutLine(text, kMaxLineBytes);
            text = boundTags(text, playResX_, playResY_);
            if (!seen_.emplace(e.startMs, e.durationMs, text).second)
                continue;
            std::string chunk = std::to_string(readOrder_++) + "," + text;
            ass_process_chunk(track_.get(), &chunk[0], static_cast<int>(chunk.size()), e.startMs,
                              std::max<std::int64_t>(e.durationMs, 1));
        } else if (bitmapTrack_ && e.text.empty()) {
            addPictureLocked(holdPictures(std::move(e)));
        }
    }
    keepBitmapsLocked();
}

void SubtitleRenderer::addPictures(const std::vector<PictureEvent>& events) {
    std::lock_guard<std::mutex> g(lock_);
    if (gone_ || !bitmapTrack_)
        return;
    for (const PictureEvent& e : events)
        addPictureLocked(PictureEvent(e));
    keepBitmapsLocked();
}

void SubtitleRenderer::addPictureLocked(PictureEvent&& e) {
    // Held once, and drawn from as they are when the picture is their canvas's size.
    BitmapEvent b;
    b.event = std::move(e);
    b.endMs = b.event.durationMs >= 0 ? b.event.startMs + b.event.durationMs : -1;
    b.id = ++bitmapIds_;
    auto at = std::lower_bound(
        bitmaps_.begin(), bitmaps_.end(), b.event.startMs,
        [](const BitmapEvent& x, std::int64_t ms) { return x.event.startMs < ms; });
    if (at != bitmaps_.end() && at->event.startMs == b.event.startMs)
        *at = std::move(b); // the same moment read again
    else
        bitmaps_.insert(at, std::move(b));
}

void SubtitleRenderer::keepBitmapsLocked() {
    if (!bitmaps_.empty()) {
        const std::int64_t newest = bitmaps_.back().event.startMs;
        while (bitmaps_.size() > 1 && bitmaps_[1].event.startMs < newest - kKeepBitmapsMs)
            bitmaps_.erase(bitmaps_.begin());
        // Then by bytes, the oldest first; the newest stays.
        std::size_t held = 0;
        for (const BitmapEvent& b : bitmaps_)
            held += heldBytes(b);
        while (bitmaps_.size() > 1 && held > kKeepBitmapBytes) {
            held -= heldBytes(bitmaps_.front());
            bitmaps_.erase(bitmaps_.begin());
            dropLocked();
        }
    }
}

std::size_t SubtitleRenderer::heldBytes(const BitmapEvent& b) {
    return detail::heldBytes(b.event.rects, {}) + detail::heldBytes(b.scaled, b.event.rects);
}

void SubtitleRenderer::dropLocked() {
    if (!dropped_)
        noteDue_ = true;
    dropped_ = true;
}

bool SubtitleRenderer::takeDroppedNote() {
    return noteDue_.exchange(false);
}

void SubtitleRenderer::jumped() {
    std::lock_guard<std::mutex> g(lock_);
    bitmaps_.clear();
}

SubtitleRenderer::Look SubtitleRenderer::look(double seconds, int width, int height) {
    Look out;
    // Rounded, not cut off: a time such as 1.9996 s counts as 2000 ms, so a tiny error in the
    // double does not make a line come late.
    const auto ms = static_cast<std::int64_t>(std::llround(seconds * 1000.0));
    std::lock_guard<std::mutex> g(lock_);
    // Cleared first, so a look that finds nothing also leaves nothing for draw().
    textLines_ = false;
    kept_.clear();
    if (width <= 0 || height <= 0)
        return out;
    // Starts from what is known here; the looks below can only turn it false.
    bool same = !changedTrack_ && width == lookWidth_ && height == lookHeight_;
    if (track_)
        out.lines = lookText(ms, width, height, &same);
    else if (bitmapTrack_)
        out.lines = lookBitmaps(ms, width, height, &same);
    if (!out.lines)
        shownId_ = -1;
    // With lines now, it is a change if there were none before or they differ. Without lines, it
    // is one only if the last look had some, so a new track or size alone does not force a redraw
    // of an empty picture.
    out.changed = out.lines ? !hadLines_ || !same : hadLines_;
    hadLines_ = out.lines;
    changedTrack_ = false;
    lookWidth_ = width;
    lookHeight_ = height;
    return out;
}

namespace {

// Whether a line's look changes while it is shown: moves, fades, transforms, karaoke and the
// scrolling effects; libass lays such lines out again at each moment.
bool moves(const ASS_Event& e) {
    if (e.Effect && *e.Effect)
        return true;
    for (const char* p = e.Text; p && *p; ++p) {
        if (*p != '\\')
            continue;
        const char* t = p + 1;
        if ((t[0] == 't' && t[1] == '(') || std::strncmp(t, "move", 4) == 0 ||
            std::strncmp(t, "fad", 3) == 0 || t[0] == 'k' || t[0] == 'K')
            return true;
    }
    return false;
}

} // namespace

void SubtitleRenderer::forgetIndex() {
    order_.clear();
    indexed_ = 0;
    longest_ = 0;
    laidOut_.clear();
    still_ = false;
}

void SubtitleRenderer::indexEvents() {
    const int n = track_->n_events;
    if (indexed_ == n)
        return;
    const ASS_Event* events = track_->events;
    const auto byStart = [events](int a, int b) {
        return events[a].Start < events[b].Start || (events[a].Start == events[b].Start && a < b);
    };
    const auto from = static_cast<std::ptrdiff_t>(order_.size());
    for (int i = indexed_; i < n; ++i) {
        order_.push_back(i);
        longest_ = std::max(longest_, events[i].Duration);
    }
    // Events mostly come in the order of their times: the new ones sorted and merged in.
    std::sort(order_.begin() + from, order_.end(), byStart);
    std::inplace_merge(order_.begin(), order_.begin() + from, order_.end(), byStart);
    indexed_ = n;
}

bool SubtitleRenderer::lookText(std::int64_t ms, int w, int h, bool* same) {
    if (!lent_ || !lent_->fontsSet)
        return false;
    // Most moments fall between lines: a look at the times spares libass its frame set-up. The
    // events due are found through the index by start (those begun by now, no further back
    // than the longest lasts). The lines due beyond kMaxLinesAtOnce, or beyond kMaxTextAtOnce
    // bytes of text, are dropped from the track (in the order written: the later go).
    indexEvents();
    ASS_Event* events = track_->events;
    auto at = std::upper_bound(order_.begin(), order_.end(), ms,
                               [events](std::int64_t t, int i) { return t < events[i].Start; });
    due_.clear();
    while (at != order_.begin()) {
        const int i = *--at;
        if (events[i].Start + longest_ <= ms)
            break;
        if (ms < events[i].Start + events[i].Duration)
            due_.push_back(i);
    }
    std::sort(due_.begin(), due_.end());
    std::size_t bytes = 0, kept = 0;
    for (const int i : due_) {
        ASS_Event& e = events[i];
        const std::size_t n = e.Text ? std::strlen(e.Text) : 0;
        if (kept >= static_cast<std::size_t>(kMaxLinesAtOnce) || bytes + n > kMaxTextAtOnce) {
            e.Duration = 0;
            dropLocked();
            continue;
        }
        due_[kept++] = i;
        bytes += n;
    }
    due_.resize(kept);
    if (due_.empty()) {
        laidOut_.clear();
        return false;
    }
    if (w != frameWidth_ || h != frameHeight_) {
        ass_set_frame_size(lent_->renderer, w, h);
        if (videoWidth_ <= 0 || videoHeight_ <= 0)
            ass_set_storage_size(lent_->renderer, w, h);
        frameWidth_ = w;
        frameHeight_ = h;
        composite_.valid = false;
    }
    // The same still lines as the frame libass laid out last, at its size: what it drew lies
    // composed already, and laying it out again would give the same.
    if (composite_.valid && due_ == laidOut_ && still_)
        return textLines_ = laidOutAny_;
    int change = 0;
    ASS_Image* images = ass_render_frame(lent_->renderer, track_.get(), ms, &change);
    if (change != 0) // 1: moved, 2: other content
        *same = false;
    bool any = false;
    for (const ASS_Image* img = images; img && !any; img = img->next)
        any = img->w > 0 && img->h > 0 && (img->color & 0xFF) != 0xFF && img->dst_x < w &&
              img->dst_y < h && img->dst_x + img->w > 0 && img->dst_y + img->h > 0;
    textLines_ = any;
    // The same frame as before lies composed already: most pictures of a line cost one pass.
    if (any && (change != 0 || !composite_.valid))
        compose(images, w, h);
    if (due_ != laidOut_) {
        laidOut_ = due_;
        still_ =
            std::none_of(due_.begin(), due_.end(), [events](int i) { return moves(events[i]); });
    }
    laidOutAny_ = any;
    if (!any)
        composite_.valid = false;
    return any;
}

bool SubtitleRenderer::lookBitmaps(std::int64_t ms, int w, int h, bool* same) {
    // The last event started by now; it lasts until its end or until the next one starts.
    auto next =
        std::upper_bound(bitmaps_.begin(), bitmaps_.end(), ms,
                         [](std::int64_t t, const BitmapEvent& x) { return t < x.event.startMs; });
    if (next == bitmaps_.begin())
        return false;
    BitmapEvent& e = *(next - 1);
    // An event with no end of its own gets the largest time and is then cut at the next start. One
    // from 1000 to 6000 with the next at 4000 ends at 4000.
    std::int64_t end = e.endMs >= 0 ? e.endMs : std::numeric_limits<std::int64_t>::max();
    if (next != bitmaps_.end())
        end = std::min(end, next->event.startMs);
    if (ms >= end || e.event.rects.empty())
        return false;
    // Scaled once per size: later looks at the same size reuse the result.
    if (e.forWidth != w || e.forHeight != h)
        scaleEvent(e, w, h);
    if (e.scaled.empty())
        return false;
    if (e.id != shownId_)
        *same = false;
    shownId_ = e.id;
    // Copies shared pointers, not pixels.
    kept_ = e.scaled;
    return true;
}

void SubtitleRenderer::compose(const void* images, int w, int h) {
    Composite& c = composite_;
    c.valid = true;
    int x0 = w, y0 = h, x1 = 0, y1 = 0;
    for (auto* img = static_cast<const ASS_Image*>(images); img; img = img->next) {
        if (img->w <= 0 || img->h <= 0 || (img->color & 0xFF) == 0xFF)
            continue;
        x0 = std::min(x0, std::max(0, img->dst_x));
        y0 = std::min(y0, std::max(0, img->dst_y));
        x1 = std::max(x1, std::min(w, img->dst_x + img->w));
        y1 = std::max(y1, std::min(h, img->dst_y + img->h));
    }
    c.x = x0;
    c.y = y0;
    c.w = std::max(0, x1 - x0);
    c.h = std::max(0, y1 - y0);
    c.alpha.assign(static_cast<std::size_t>(c.w) * c.h, 0);
    c.colour.assign(static_cast<std::size_t>(c.w) * c.h * 3, 0);
    for (auto* img = static_cast<const ASS_Image*>(images); img; img = img->next) {
        const unsigned opacity = 255 - (img->color & 0xFF);
        if (img->w <= 0 || img->h <= 0 || opacity == 0)
            continue;
        const unsigned colour[3] = {img->color >> 24, (img->color >> 16) & 0xFF,
                                    (img->color >> 8) & 0xFF};
        const int ix0 = std::max(c.x, img->dst_x), iy0 = std::max(c.y, img->dst_y);
        const int ix1 = std::min(c.x + c.w, img->dst_x + img->w);
        const int iy1 = std::min(c.y + c.h, img->dst_y + img->h);
        for (int y = iy0; y < iy1; ++y) {
            const unsigned char* src = img->bitmap +
                                       static_cast<std::ptrdiff_t>(y - img->dst_y) * img->stride -
                                       img->dst_x;
            std::uint8_t* alphaRow = c.alpha.data() + static_cast<std::size_t>(y - c.y) * c.w;
            for (int x = ix0; x < ix1; ++x) {
                const unsigned a = (src[x] * opacity + 127u) / 255u;
                if (a == 0)
                    continue;
                // This image over what lies below it, premultiplied.
                const unsigned keep = 255 - a;
                std::uint8_t* alpha = alphaRow + (x - c.x);
                std::uint8_t* q = c.colour.data() + (alpha - c.alpha.data()) * 3;
                for (int i = 0; i < 3; ++i)
                    q[i] = static_cast<std::uint8_t>((colour[i] * a + q[i] * keep + 127u) / 255u);
                *alpha = static_cast<std::uint8_t>((a * 255u + *alpha * keep + 127u) / 255u);
            }
        }
    }
    c.runs.clear();
    for (int y = 0; y < c.h; ++y) {
        const std::uint8_t* a = c.alpha.data() + static_cast<std::size_t>(y) * c.w;
        for (int x = 0; x < c.w;) {
            if (a[x] == 0) {
                ++x;
                continue;
            }
            const bool opaque = a[x] == 255;
            int end = x + 1;
            while (end < c.w && a[end] != 0 && (a[end] == 255) == opaque)
                ++end;
            c.runs.push_back(Composite::Run{y, x, end - x, opaque});
            x = end;
        }
    }
}

bool SubtitleRenderer::draw(std::uint8_t* rgb, int width, int height, int stride) {
    if (!rgb || width <= 0 || height <= 0 || stride < width * 3)
        return false;
    std::lock_guard<std::mutex> g(lock_);
    if (width != lookWidth_ || height != lookHeight_)
        return false;
    bool drawn = false;
    if (textLines_) {
        const Composite& c = composite_;
        for (const Composite::Run& run : c.runs) {
            const std::size_t at = static_cast<std::size_t>(run.y) * c.w + run.x;
            const std::uint8_t* q = c.colour.data() + at * 3;
            std::uint8_t* p =
                rgb + static_cast<std::ptrdiff_t>(c.y + run.y) * stride + (c.x + run.x) * 3;
            if (run.opaque) {
                std::memcpy(p, q, static_cast<std::size_t>(run.n) * 3);
                continue;
            }
            const std::uint8_t* alpha = c.alpha.data() + at;
            for (int i = 0; i < run.n; ++i, p += 3, q += 3) {
                const unsigned keep = 255 - alpha[i];
                p[0] = static_cast<std::uint8_t>((q[0] * 255u + p[0] * keep + 127u) / 255u);
                p[1] = static_cast<std::uint8_t>((q[1] * 255u + p[1] * keep + 127u) / 255u);
                p[2] = static_cast<std::uint8_t>((q[2] * 255u + p[2] * keep + 127u) / 255u);
            }
        }
        drawn = c.w > 0 && c.h > 0;
    }
    drawn = drawRects(kept_, rgb, width, height, stride) || drawn;
    return drawn;
}

// The buffer is checked before look(), so a call that cannot draw does not use up a change. look()
// and draw() each take the lock, which is not recursive, so it must not be held here.
bool SubtitleRenderer::blend(double seconds, std::uint8_t* rgb, int width, int height, int stride) {
    if (!rgb || width <= 0 || height <= 0 || stride < width * 3)
        return false;
    return look(seconds, width, height).lines && draw(rgb, width, height, stride);
}

void SubtitleRenderer::scaleEvent(BitmapEvent& e, int w, int h) {
    e.forWidth = w;
    e.forHeight = h;
    int cw = e.event.canvasWidth > 0 ? e.event.canvasWidth : canvasWidth_;
    int ch = e.event.canvasHeight > 0 ? e.event.canvasHeight : canvasHeight_;
    if (cw <= 0 || ch <= 0) {
        cw = videoWidth_;
        ch = videoHeight_;
    }
    e.scaled = scaleRects(e.event.rects, cw, ch, w, h);
}

} // namespace orlune::detail
