// SPDX-License-Identifier: GPL-3.0-or-later
// One stream's decoder, run by the video thread and by the audio thread alike: packets from a
// PacketQueue go in through send/receive, decoded frames go to a sink. EAGAIN and AVERROR_EOF
// are normal outcomes; a broken packet or frame is skipped; the end is drained with a null
// packet. The decoder's state belongs to the thread that runs it.
// Frame threads come from the cores the process may run on (its affinity), not the machine's:
// each holds pictures of its own, so threads no core runs only add memory.
// An exact start decodes every reference picture from the keyframe before the start, which is
// where a jump spends its time: the decoder may begin with frame threads on every core and
// hand over to its steady thread count at the next keyframe. Both decode from that keyframe
// until the first one has given out that keyframe's picture, so pictures that open-GOP streams
// place before it come from the decoder that has their references.
// An H.264 picture that no other picture refers to, when it may be skipped, is kept from the
// decoder altogether: skipped inside, it would still hold a frame thread for its turn, and the
// reference pictures around it would decode one after the other instead of side by side.
// MPEG-4 Part 2 video goes through FFmpeg's mpeg4_unpack_bframes filter first: DivX and XviD
// AVIs with packed B pictures (an I or P picture and the B picture shown before it in one
// chunk, a placeholder in the next) reach the decoder as one picture per packet, the B picture
// in the placeholder's place; streams that are not packed pass through unchanged. Once B
// pictures have come, an I or P picture whose presentation time is only its decoding time (as
// libavformat guesses for AVI) is timed by the decoder from the decoding times.
#pragma once

#include "FFmpegHandles.h"
#include "PacketQueue.h"

#include <deque>
#include <functional>
#include <vector>

namespace orlune::detail {

class Decoder {
public:
    // Takes the frame (it may move it out) and its packet's serial; false stops decoding.
    using Sink = std::function<bool(FramePtr& frame, int serial)>;
    // How much the decoder may skip of the picture in this packet, which is shown for
    // shownFor (in the stream's time base: until the next picture in presentation order, else
    // the packet's duration; 0 when unknown).
    using SkipPolicy = std::function<AVDiscard(const AVPacket& pkt, int64_t shownFor)>;

    // The cores this process may run on (its affinity, as av_cpu_count reads it), at least 1.
    static int cores();
    // Threads for video that one thread cannot keep up with: cores() plus one, at most 16.
    static int frameThreads();

    // Opens a decoder for the stream with the given thread count; sliceOnly keeps the
    // threads to slices of one picture (no picture in flight per thread). With startThreads
    // above threads, the pictures up to the first keyframe after the first picture are
    // decoded with that many threads (frame threads, or a library decoder's own). False when none
    // opens.
    bool open(const AVStream* st, int threads, bool sliceOnly = false, int startThreads = 0);
    bool isOpen() const { return ctx_ != nullptr; }
    AVCodecContext* context() const { return ctx_.get(); }

    // Decodes the queue's packets until it ends (then drains: true) or the sink or the queue
    // stops it (false).
    bool run(PacketQueue& queue, const SkipPolicy& skip, const Sink& sink);
    // Decodes a single packet and drains (an attached picture); false when the sink stopped.
    bool decodeOnly(const AVPacket& pkt, const Sink& sink);

private:
    static CodecPtr makeContext(const AVStream* st, int threads, bool sliceOnly);
    static BsfPtr makeUnpacker(const AVStream* st); // null when the stream needs none
    // Decodes one packet of the stream as it reaches the decoders; false stops decoding.
    bool decodePacket(PacketQueue& queue, const SkipPolicy& skip, const Sink& sink, AVPacket* pkt,
                      int serial);
    // Drains the decoders at the end of the stream; false when the sink stopped.
    bool drain(int serial, const Sink& sink);
    bool send(const AVPacket* pkt, int serial, const Sink& sink);
    bool receive(int serial, const Sink& sink);
    bool give(FramePtr& frame, int serial, const Sink& sink); // to the sink, once per time
    void feedNext(const AVPacket* pkt);                       // the steady decoder, held back
    bool handOver(int serial, const Sink& sink); // the steady decoder takes over from here
    bool disposable(const AVPacket& pkt) const;  // an H.264 picture no other refers to
    // How long pkt's picture is shown, from the presentation times around it: those of the
    // packets just decoded and of those waiting in the queue.
    int64_t shownFor(const PacketQueue& queue, const AVPacket& pkt);

    CodecPtr ctx_;
    BsfPtr unpacker_;        // MPEG-4 Part 2: unpacks packed B pictures before the decoder
    bool reordered_ = false; // MPEG-4 Part 2: a B picture has come, so pictures are reordered
    FramePtr frame_;
    const AVStream* stream_ = nullptr;
    int nalLengthSize_ = -1;     // H.264: bytes of each NAL unit's length, 0 for start codes
    int steadyThreads_ = 0;      // threads after the hand-over; 0 once handed over or never
    CodecPtr next_;              // the steady decoder while both decode
    std::vector<FramePtr> held_; // its pictures, until the hand-over
    int64_t handOverPts_ = AV_NOPTS_VALUE; // the keyframe it started at
    int overlap_ = 0;                      // packets both have decoded
    bool reached_ = false;                 // the first decoder has given out the keyframe's picture
    bool given_ = false;                   // a picture went to the sink
    int64_t lastPts_ = AV_NOPTS_VALUE;     // the latest picture given to the sink
    bool filter_ = false;                  // drop pictures up to lastPts_ (after a hand-over)
    std::deque<int64_t> recentPts_;        // of the last packets decoded
};

} // namespace orlune::detail
