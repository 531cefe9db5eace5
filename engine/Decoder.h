// SPDX-License-Identifier: GPL-3.0-or-later
// One stream's decoder, run by the video thread and by the audio thread alike: packets from a
// PacketQueue go in through send/receive, decoded frames go to a sink. EAGAIN and AVERROR_EOF
// are normal outcomes; a broken packet or frame is skipped; the end is drained with a null
// packet. The decoder's state belongs to the thread that runs it.
#pragma once

#include "FFmpegHandles.h"
#include "PacketQueue.h"

#include <functional>

namespace orlune::detail {

class Decoder {
public:
    // Takes the frame (it may move it out) and its packet's serial; false stops decoding.
    using Sink = std::function<bool(FramePtr& frame, int serial)>;
    // How much the decoder may skip of the picture in this packet.
    using SkipPolicy = std::function<AVDiscard(const AVPacket& pkt)>;

    // Opens a decoder for the stream with the given thread count; sliceOnly keeps the
    // threads to slices of one picture (no picture in flight per thread). False when none
    // opens.
    bool open(const AVStream* st, int threads, bool sliceOnly = false);
    bool isOpen() const { return ctx_ != nullptr; }
    AVCodecContext* context() const { return ctx_.get(); }

    // Decodes the queue's packets until it ends (then drains: true) or the sink or the queue
    // stops it (false).
    bool run(PacketQueue& queue, const SkipPolicy& skip, const Sink& sink);
    // Decodes a single packet and drains (an attached picture); false when the sink stopped.
    bool decodeOnly(const AVPacket& pkt, const Sink& sink);

private:
    bool send(const AVPacket* pkt, int serial, const Sink& sink);
    bool receive(int serial, const Sink& sink);

    CodecPtr ctx_;
    FramePtr frame_;
};

} // namespace orlune::detail
