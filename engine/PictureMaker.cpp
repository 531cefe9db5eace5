// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureMaker.h"

#include "MediaFile.h"
#include "Subtitles.h"

#include <algorithm>
#include <cmath>

namespace orlune::detail {

// Takes a decoded picture through sizeFor, convert and drawLines, and draws lines on pictures that
// stay through drawStill. The requested size is one 64-bit atomic, width in the high half and
// height in the low, so a reader on another thread never pairs one call's width with another's
// height; a side of zero or less stores 0. keepDrawn stores weak references with the size and time
// used, and redrawKept repeats convert and drawLines from them. asSeen stands apart and uses none
// of the shared state.
void PictureMaker::setOutputSize(int w, int h) {
    outputSize_ =
        w > 0 && h > 0 ? static_cast<std::uint64_t>(w) << 32 | static_cast<std::uint32_t>(h) : 0;
}

// Both outputs are written even when the result is false; they are then 0, so the caller must
// choose a size itself, as Presenter::linesLoop does.
bool PictureMaker::outputSize(int* width, int* height) const {
    const std::uint64_t size = outputSize_.load();
    *width = static_cast<int>(size >> 32);
    *height = static_cast<int>(size & 0xffffffffu);
    return size != 0;
}

void PictureMaker::setOrientation(Orientation turn) {
    std::lock_guard<std::mutex> lk(converterMutex_);
    converter_.setOrientation(turn);
}

std::pair<int, int> PictureMaker::sizeFor(const AVFrame* f) const {
    const std::uint64_t size = outputSize_.load();
    // A stored 1920x1080 picture whose file asks for a quarter turn comes out at 1080x1920.
    if (!size)
        return file_.turn.swap ? std::make_pair(f->height, f->width)
                               : std::make_pair(f->width, f->height);
    std::pair<int, int> out{static_cast<int>(size >> 32), static_cast<int>(size & 0xffffffffu)};
    if (keepProportions_) {
        // The file's turn is the fallback: the result of orientationOf is ignored, so t must keep
        // this value when the frame carries no turn of its own.
        Orientation t = file_.turn;
        orientationOf(f, &t); // as the converter turns it
        const AVRational sar = av_guess_sample_aspect_ratio(
            file_.demux.format(), file_.videoStream(), const_cast<AVFrame*>(f));
        PictureConverter::keptSize(f->width, f->height, sar, t.swap, out.first, out.second,
                                   &out.first, &out.second);
    }
    return out;
}

std::shared_ptr<const VideoFrame> PictureMaker::convert(const AVFrame* f, double pts,
                                                        std::pair<int, int> size) {
    // Setting the size and converting share one lock; otherwise another thread's size could slip
    // in between and this picture would come out at it.
    std::lock_guard<std::mutex> lk(converterMutex_);
    converter_.setOutputSize(size.first, size.second);
    return converter_.convert(f, pts);
}

void PictureMaker::drawLines(std::shared_ptr<const VideoFrame>& picture, double seconds) {
    std::lock_guard<std::mutex> lk(drawMutex_);
    if (!subs_.ready() || !subs_.showing() ||
        !subs_.look(seconds, picture->width, picture->height).lines)
        return;
    // The reference is moved in so that this function holds no second one, which would force a
    // copy.
    std::shared_ptr<VideoFrame> canvas = PictureConverter::writable(std::move(picture));
    if (canvas)
        subs_.draw(const_cast<std::uint8_t*>(canvas->data), canvas->width, canvas->height,
                   canvas->stride);
    picture = std::move(canvas); // null only when a copy found no memory
}

std::shared_ptr<const VideoFrame>
PictureMaker::drawStill(const std::shared_ptr<const VideoFrame>& plain, int width, int height,
                        double seconds, const std::function<bool(bool, bool)>& wanted) {
    std::lock_guard<std::mutex> lk(drawMutex_);
    const auto look = subs_.ready() && subs_.showing() ? subs_.look(seconds, width, height)
                                                       : SubtitleRenderer::Look{};
    // wanted is asked before look.lines is tested, because the caller also has to learn that the
    // lines went. It runs under drawMutex_, so it must not call drawLines or drawStill.
    if (!wanted(look.lines, look.changed) || !look.lines)
        return nullptr;
    std::shared_ptr<VideoFrame> canvas =
        plain ? PictureConverter::writable(plain) : PictureConverter::black(width, height, seconds);
    if (canvas && subs_.draw(const_cast<std::uint8_t*>(canvas->data), canvas->width, canvas->height,
                             canvas->stride))
        return canvas;
    return nullptr;
}

void PictureMaker::keepDrawn(const std::shared_ptr<const VideoFrame>& picture,
                             const std::shared_ptr<AVFrame>& frame, double pts,
                             std::pair<int, int> size) {
    std::size_t decoded = 0;
    for (const AVBufferRef* b : frame->buf)
        if (b)
            decoded += b->size;
    std::lock_guard<std::mutex> lk(keptMutex_);
    std::size_t held = 0;
    for (Kept& k : kept_) {
        if (k.picture.expired())
            k = Kept{}; // shown and gone
        held += k.bytes;
    }
    // The slot being replaced gives its bytes back before the limit is tested. With eight entries
    // of 8 MiB, 56 remain, so another 8 MiB just fits into 64, while 9 MiB would leave the slot
    // empty.
    Kept& next = kept_[keptNext_];
    held -= next.bytes;
    next = Kept{};
    if (held + decoded <= kKeptBytes) // else it keeps the lines it is drawn with
        next = Kept{picture, frame, pts, size, decoded};
    keptNext_ = (keptNext_ + 1) % kept_.size();
}

std::vector<PictureMaker::Redrawn> PictureMaker::redrawKept(std::uint64_t version) {
    std::vector<Redrawn> out;
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        std::shared_ptr<AVFrame> frame;
        Redrawn r;
        double pts = 0.0;
        std::pair<int, int> size;
        {
            // Locked for one entry at a time, so keepDrawn need not wait while a picture is
            // converted and drawn.
            std::lock_guard<std::mutex> lk(keptMutex_);
            const Kept& k = kept_[i];
            const auto stale = k.picture.lock();
            frame = k.frame.lock(); // gone: no longer queued or shown, never handed out again
            if (!stale || !frame)
                continue;
            // The strong reference ends with this block, so stale is an address to compare, as
            // Presenter::freshLines does, and not one to read through.
            r.stale = stale.get();
            pts = k.pts;
            size = k.size;
        }
        r.picture = convert(frame.get(), pts, size);
        if (!r.picture)
            continue;
        // With no lines due now, the plain picture is the replacement. A failed copy leaves it
        // null, which freshLines checks for.
        drawLines(r.picture, pts);
        r.version = version;
        out.push_back(std::move(r));
    }
    return out;
}

std::shared_ptr<const VideoFrame> PictureMaker::asSeen(const AVFrame* frame, AVRational sar,
                                                       Orientation stored, double pts) {
    Orientation seen = stored;
    orientationOf(frame, &seen); // as the converter turns it
    int width = frame->width;
    int height = frame->height;
    // Pixels become square by changing the width alone: 720x576 at 16:15 gives 768x576. An unknown
    // ratio leaves the width as stored.
    if (sar.num > 0 && sar.den > 0)
        width = std::max(1, static_cast<int>(std::lround(width * av_q2d(sar))));
    // Swapped only after the ratio, which applies to the stored width: 768x576 becomes 576x768.
    if (seen.swap)
        std::swap(width, height);
    PictureConverter converter;
    converter.setOrientation(stored);
    converter.setOutputSize(width, height);
    return converter.convert(frame, pts);
}

} // namespace orlune::detail
