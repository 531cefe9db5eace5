// SPDX-License-Identifier: GPL-3.0-or-later
// Rewrites an AVI of MPEG-4 Part 2 video with single B pictures (ffmpeg's mpeg4 encoder, -bf 1)
// in the packed form that DivX 5 wrote, which the ffmpeg tool cannot make: each I or P picture
// travels in one chunk with the B picture shown before it, the next chunk holds a placeholder
// (a not-coded picture) in its place, the DivX user data names the stream packed ("p") and the
// VOL header leaves out vol_control_parameters, so nothing but the B pictures themselves says
// that pictures are reordered. Every other stream is copied as it is.
// Usage: make_packed_avi IN.avi OUT.avi
extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The coding type of the packet's first picture (0 I, 1 P, 2 B), -1 when it has none.
int vopType(const AVPacket* p) {
    for (int i = 0; i + 4 < p->size; ++i)
        if (p->data[i] == 0 && p->data[i + 1] == 0 && p->data[i + 2] == 1 && p->data[i + 3] == 0xB6)
            return p->data[i + 4] >> 6;
    return -1;
}

// The VOL header without vol_control_parameters (chroma format, low_delay, no VBV parameters:
// 4 bits after the flag); its stuffing is redone. Headers with VBV parameters stay as they are.
Bytes withoutVolControl(const Bytes& vol) {
    std::vector<int> bits;
    for (std::size_t i = 4; i < vol.size(); ++i)
        for (int b = 7; b >= 0; --b)
            bits.push_back(vol[i] >> b & 1);
    std::size_t pos = 1 + 8; // random_accessible_vol, video_object_type_indication
    if (bits.size() < 64)
        return vol;
    if (bits[pos++]) // is_object_layer_identifier: verid, priority
        pos += 4 + 3;
    int aspect = 0;
    for (int k = 0; k < 4; ++k)
        aspect = aspect << 1 | bits[pos++];
    if (aspect == 15) // extended pixel aspect ratio
        pos += 16;
    if (!bits[pos] || bits[pos + 4])
        return vol;
    bits[pos] = 0;
    bits.erase(bits.begin() + static_cast<long>(pos) + 1,
               bits.begin() + static_cast<long>(pos) + 5);
    while (!bits.empty() && bits.back() == 1) // stuffing: a zero, then ones up to the byte
        bits.pop_back();
    bits.pop_back();
    bits.push_back(0);
    while (bits.size() % 8)
        bits.push_back(1);
    Bytes out(vol.begin(), vol.begin() + 4);
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        int byte = 0;
        for (int k = 0; k < 8; ++k)
            byte = byte << 1 | bits[i + k];
        out.push_back(static_cast<unsigned char>(byte));
    }
    return out;
}

// A keyframe's headers as DivX 5 wrote them: the VOL above, and DivX user data in place of the
// encoder's (the decoder takes a stream for packed when it ends in "p").
Bytes divxHeaders(const Bytes& d) {
    static const unsigned char divx[] = {0,   0,   1,   0xB2, 'D', 'i', 'v', 'X', '5',
                                         '0', '3', 'b', '1',  '3', '9', '3', 'p'};
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i + 3 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
            at.push_back(i);
    Bytes out;
    bool marked = false;
    for (std::size_t k = 0; k < at.size(); ++k) {
        const std::size_t end = k + 1 < at.size() ? at[k + 1] : d.size();
        Bytes unit(d.begin() + static_cast<long>(at[k]), d.begin() + static_cast<long>(end));
        const unsigned char code = unit[3];
        if (code >= 0x20 && code <= 0x2F) {
            unit = withoutVolControl(unit);
        } else if (code == 0xB2) {
            unit.assign(divx, divx + sizeof divx);
            marked = true;
        } else if ((code == 0xB3 || code == 0xB6) && !marked) {
            out.insert(out.end(), divx, divx + sizeof divx);
            marked = true;
        }
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// A not-coded P picture, DivX's placeholder: type 01, modulo_time_base 0, marker, the time
// increment in incBits bits, marker, vop_coded 0, stuffing.
Bytes placeholder(unsigned increment, int incBits) {
    std::uint64_t bits = 0;
    int count = 0;
    auto put = [&](std::uint64_t value, int width) {
        bits = bits << width | value;
        count += width;
    };
    put(1, 2);
    put(0, 1);
    put(1, 1);
    put(increment, incBits);
    put(1, 1);
    put(0, 1);
    put(0, 1);
    if (count % 8)
        put((1u << (8 - count % 8)) - 1, 8 - count % 8);
    Bytes out = {0, 0, 1, 0xB6};
    for (int k = count - 8; k >= 0; k -= 8)
        out.push_back(static_cast<unsigned char>(bits >> k));
    return out;
}

int fail(const char* what) {
    std::fprintf(stderr, "make_packed_avi: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return fail("usage: make_packed_avi IN.avi OUT.avi");
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, argv[1], nullptr, nullptr) < 0 ||
        avformat_find_stream_info(in, nullptr) < 0)
        return fail("cannot read the input");
    const int v = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v < 0 || in->streams[v]->codecpar->codec_id != AV_CODEC_ID_MPEG4)
        return fail("no MPEG-4 Part 2 video in the input");
    const AVRational rate = in->streams[v]->r_frame_rate;
    if (rate.den != 1 || rate.num < 2)
        return fail("the video must run at a whole number of pictures a second");
    // ffmpeg's encoder counts time in pictures: the increment has bits for rate - 1.
    int incBits = 1;
    while ((1 << incBits) < rate.num)
        ++incBits;

    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "avi", argv[2]) < 0)
        return fail("cannot write AVI");
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* os = avformat_new_stream(out, nullptr);
        if (!os || avcodec_parameters_copy(os->codecpar, in->streams[i]->codecpar) < 0)
            return fail("cannot copy the streams");
        os->codecpar->codec_tag = static_cast<int>(i) == v ? MKTAG('D', 'X', '5', '0') : 0;
        os->time_base = in->streams[i]->time_base;
    }
    if (avio_open(&out->pb, argv[2], AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(out, nullptr) < 0)
        return fail("cannot write the output");

    bool ok = true;
    int64_t chunk = 0; // the next video chunk's index: one chunk per picture time
    auto emit = [&](const Bytes& d, bool key) {
        AVPacket* o = av_packet_alloc();
        if (!o || av_new_packet(o, static_cast<int>(d.size())) < 0) {
            ok = false;
            av_packet_free(&o);
            return;
        }
        std::memcpy(o->data, d.data(), d.size());
        o->pts = o->dts = chunk++;
        o->duration = 1;
        o->stream_index = v;
        if (key)
            o->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(o, av_inv_q(rate), out->streams[v]->time_base);
        ok &= av_interleaved_write_frame(out, o) >= 0;
        av_packet_free(&o);
    };
    std::vector<AVPacket*> pending; // the input's video packets, in decoding order
    auto packVideo = [&](bool all) {
        while (!pending.empty()) {
            AVPacket* a = pending.front();
            if (vopType(a) != 2 && pending.size() < 2 && !all)
                return; // the next packet tells whether a B picture goes with this one
            Bytes d(a->data, a->data + a->size);
            const bool key = a->flags & AV_PKT_FLAG_KEY;
            if (key)
                d = divxHeaders(d);
            const bool pack = vopType(a) != 2 && pending.size() >= 2 && vopType(pending[1]) == 2;
            if (pack)
                d.insert(d.end(), pending[1]->data, pending[1]->data + pending[1]->size);
            emit(d, key);
            if (pack)
                emit(placeholder(static_cast<unsigned>(chunk % rate.num), incBits), false);
            const std::size_t used = pack ? 2 : 1;
            for (std::size_t k = 0; k < used; ++k)
                av_packet_free(&pending[k]);
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
        }
    };
    AVPacket* p = av_packet_alloc();
    while (p && av_read_frame(in, p) >= 0) {
        if (p->stream_index == v) {
            pending.push_back(av_packet_clone(p));
            packVideo(false);
        } else {
            av_packet_rescale_ts(p, in->streams[p->stream_index]->time_base,
                                 out->streams[p->stream_index]->time_base);
            ok &= av_interleaved_write_frame(out, p) >= 0;
        }
        av_packet_unref(p);
    }
    packVideo(true);
    ok &= av_write_trailer(out) >= 0;
    avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    av_packet_free(&p);
    return ok ? 0 : fail("cannot write the output");
}
