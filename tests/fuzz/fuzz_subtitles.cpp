// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: subtitles, from bytes to drawn pixels. The first byte picks the way in: 0, a
// subtitle file's bytes (the second byte picks its extension) through reading, encoding
// detection and FFmpeg's readers and decoders; 1-5, packets of one codec (ASS, SubRip, PGS, DVD,
// DVB), each as a big-endian 16-bit length and a 16-bit time in 10 ms steps before its bytes,
// through decoding. Either way the events go to the renderer, which draws a few moments onto a
// small picture.
#include "FFmpegHandles.h"
#include "SubtitleDecoder.h"
#include "SubtitleRenderer.h"
#include "SubtitleText.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace orlune::detail;

namespace {

// The header ASS packets come with in a container (as a Matroska track's private data).
const char kAssHeader[] =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,sans-serif,20,&H00FFFFFF,&H00FFFFFF,&H00101010,&H80000000,0,0,0,0,100,100,"
    "0,0,1,1.3,0.5,2,16,16,14,1\n\n[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

constexpr int kVideoWidth = 320;
constexpr int kVideoHeight = 240;

// Draws the moments around each event's start, and one after all of them.
void drawSome(SubtitleRenderer& renderer, const std::vector<SubtitleEvent>& events, int width) {
    const int height = width * 9 / 16;
    const int stride = (width * 3 + 3) & ~3;
    std::vector<std::uint8_t> pic(static_cast<std::size_t>(stride) * height, 0x30);
    std::size_t n = 0;
    std::int64_t last = 0;
    for (const SubtitleEvent& e : events) {
        if (++n > 8)
            break;
        renderer.blend(e.startMs / 1000.0 + 0.01, pic.data(), width, height, stride);
        last = std::max(last, e.startMs);
    }
    renderer.blend(last / 1000.0 + 10.0, pic.data(), width, height, stride);
    (void)renderer.takeDroppedNote();
}

void throughFile(const std::uint8_t* data, std::size_t size) {
    static const char* const kNames[] = {"f.srt", "f.ass", "f.vtt", "f.smi", "f.sub", "f.txt"};
    if (size < 1)
        return;
    const std::string name = kNames[data[0] % 6];
    SubtitleScript script;
    std::string error;
    if (!readSubtitleBytes(std::string(reinterpret_cast<const char*>(data + 1), size - 1), name,
                           &script, &error)) {
        if (error.empty())
            std::abort(); // a failure always says why
        return;
    }
    SubtitleRenderer renderer;
    renderer.setTextTrack(script.header, script.authoredStyles, kVideoWidth, kVideoHeight);
    renderer.addEvents(script.events);
    drawSome(renderer, script.events, data[0] & 0x80 ? 640 : 160);
}

void throughPackets(int way, const std::uint8_t* data, std::size_t size) {
    static const AVCodecID kCodecs[] = {AV_CODEC_ID_ASS, AV_CODEC_ID_SUBRIP,
                                        AV_CODEC_ID_HDMV_PGS_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE,
                                        AV_CODEC_ID_DVB_SUBTITLE};
    ParametersPtr par(avcodec_parameters_alloc());
    if (!par)
        return;
    par->codec_type = AVMEDIA_TYPE_SUBTITLE;
    par->codec_id = kCodecs[way - 1];
    if (par->codec_id == AV_CODEC_ID_ASS) {
        const std::size_t n = sizeof kAssHeader - 1;
        par->extradata = static_cast<std::uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata)
            return;
        std::memcpy(par->extradata, kAssHeader, n);
        par->extradata_size = static_cast<int>(n);
    }
    SubtitleDecoder decoder;
    if (!decoder.open(par.get(), {1, 100}, 0.0))
        return;
    decoder.setVideoSize(kVideoWidth, kVideoHeight);
    SubtitleRenderer renderer;
    if (decoder.bitmap())
        renderer.setBitmapTrack(decoder.canvasWidth(), decoder.canvasHeight(), kVideoWidth,
                                kVideoHeight);
    else
        renderer.setTextTrack(decoder.header(), decoder.authoredStyles(), kVideoWidth,
                              kVideoHeight);
    PacketPtr pkt(av_packet_alloc());
    if (!pkt)
        return;
    std::vector<SubtitleEvent> all;
    std::size_t at = 0;
    while (at + 4 <= size) {
        const std::size_t len = std::min<std::size_t>(data[at] << 8 | data[at + 1], size - at - 4);
        const std::int64_t pts = data[at + 2] << 8 | data[at + 3];
        at += 4;
        if (av_new_packet(pkt.get(), static_cast<int>(len)) < 0)
            return;
        std::memcpy(pkt->data, data + at, len);
        at += len;
        pkt->pts = pkt->dts = pts;
        pkt->duration = 200;
        std::vector<SubtitleEvent> events;
        decoder.decode(pkt.get(), &events);
        av_packet_unref(pkt.get());
        renderer.addEvents(events);
        all.insert(all.end(), events.begin(), events.end());
    }
    drawSome(renderer, all, 160);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const int way = data[0] % 6;
    if (way == 0)
        throughFile(data + 1, size - 1);
    else
        throughPackets(way, data + 1, size - 1);
    return 0;
}
