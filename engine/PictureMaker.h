// SPDX-License-Identifier: GPL-3.0-or-later
// PictureMaker: how a decoded picture becomes one handed out, on the video thread, the lines
// thread and the poller's: the size it comes at (the output size asked, or its shape fitted in
// it), its conversion by the one converter they share (the poller, converting only what was
// not converted ahead, finds its scaling state made and its buffers touched), the subtitle
// lines of its time drawn onto it, and which of the pictures queued or shown were drawn with
// lines, to be made and drawn again from their decoded pictures (the queue's and the
// Presenter's: it looks at them, keeping none alive) when the lines change other than by
// time. Three locks of its own: the converter's and the kept pictures' take no other; the
// drawing lock keeps one look at the lines and its drawing together and is taken before the
// subtitles' locks and the picture pool's.
#pragma once

#include "FFmpegHandles.h"
#include "PictureConverter.h"
#include "PictureOrientation.h"
#include "VideoFrame.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace orlune::detail {

class Clock;
class FrameQueue;
class PictureClock;
class PictureMaker;
class Subtitles;
struct MediaFile;

// A picture shown longer than this gets the lines of each moment drawn again as they change.
constexpr double kLongPicture = 0.1;

// The stages the video thread and the Presenter both work with; every one outlives them.
struct PictureStages {
    MediaFile* file = nullptr;    // opened; its video decoder is the video thread's
    FrameQueue* frames = nullptr; // null without pictures
    const Clock* clock = nullptr;
    PictureClock* pictureClock = nullptr;
    Subtitles* subs = nullptr;
    PictureMaker* pictures = nullptr;
    const std::atomic<bool>* abort = nullptr;  // the engine is closing
    const std::atomic<bool>* unseen = nullptr; // nobody looks at the pictures
};

class PictureMaker {
public:
    // file is read from the first picture on, once opened; both outlive the maker.
    PictureMaker(const MediaFile& file, Subtitles& subs) : file_(file), subs_(subs) {}

    // Pictures come at width x height from the next one on (0x0: their own size); any thread.
    void setOutputSize(int width, int height);
    // The size asked; false for the pictures' own.
    bool outputSize(int* width, int* height) const;
    // Whether pictures keep their shape within the output size; any thread.
    void setKeepProportions(bool keep) { keepProportions_ = keep; }
    // How the stored pictures are turned to be seen upright; before the first picture.
    void setOrientation(Orientation turn);

    // The size f's picture comes out at: the one asked (or its shape fitted into it), or its
    // own, turned upright.
    std::pair<int, int> sizeFor(const AVFrame* f) const;
    // f's picture at size; null when it cannot be converted.
    std::shared_ptr<const VideoFrame> convert(const AVFrame* f, double pts,
                                              std::pair<int, int> size);
    // The lines due at `seconds` onto picture, in place when nobody else holds it (else on a
    // copy); it stays as it is when none are due.
    void drawLines(std::shared_ptr<const VideoFrame>& picture, double seconds);

    // What a picture that stays gets at `seconds`: the lines on a copy of plain (null: on a
    // black width x height picture), drawn when wanted(lines due, changed since the look
    // before) says so and lines are due; null when not drawn.
    std::shared_ptr<const VideoFrame> drawStill(const std::shared_ptr<const VideoFrame>& plain,
                                                int width, int height, double seconds,
                                                const std::function<bool(bool, bool)>& wanted);

    // Remembers that picture was made from frame at size and drawn with the lines of pts, to be
    // made again while both are alive (of pictures alive, kKeptBytes of decoded ones at most).
    void keepDrawn(const std::shared_ptr<const VideoFrame>& picture,
                   const std::shared_ptr<AVFrame>& frame, double pts, std::pair<int, int> size);
    // A kept picture made and drawn again at the lines' version now.
    struct Redrawn {
        const VideoFrame* stale = nullptr; // the picture with the lines of before it replaces
        std::shared_ptr<const VideoFrame> picture;
        std::uint64_t version = 0;
    };
    // Every kept picture whose decoded one is still alive, made and drawn again, marked with
    // version.
    std::vector<Redrawn> redrawKept(std::uint64_t version);

    // frame's picture as it is meant to be seen: at its own size with the sample aspect ratio
    // sar applied, turned upright (stored: the stream's turn), without lines; a converter of
    // its own, for any thread.
    static std::shared_ptr<const VideoFrame> asSeen(const AVFrame* frame, AVRational sar,
                                                    Orientation stored, double pts);

private:
    const MediaFile& file_;
    Subtitles& subs_;
    std::atomic<std::uint64_t> outputSize_{0}; // width << 32 | height; 0: the picture's own
    std::atomic<bool> keepProportions_{false};

    std::mutex converterMutex_; // guards the converter
    PictureConverter converter_;

    std::mutex drawMutex_; // one look at the lines and its drawing

    // The latest pictures drawn with lines, and their decoded pictures.
    struct Kept {
        std::weak_ptr<const VideoFrame> picture;
        std::weak_ptr<AVFrame> frame;
        double pts = 0.0;
        std::pair<int, int> size;
        std::size_t bytes = 0; // of the decoded picture
    };
    static constexpr std::size_t kKeptBytes = 64u << 20; // decoded pictures drawn again at most
    std::mutex keptMutex_;                               // guards the two below
    std::array<Kept, 8> kept_;
    std::size_t keptNext_ = 0;
};

} // namespace orlune::detail
