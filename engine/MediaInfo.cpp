// SPDX-License-Identifier: GPL-3.0-or-later
// Reading an opened file's description from FFmpeg's format context and its streams.
#include "MediaInfo.h"

#include "TrackList.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

namespace orlune {
namespace {

// A missing tag gives an empty string, the same as a tag with an empty value. With flags 0 the key
// matches whole and regardless of case.
std::string entry(const AVDictionary* dict, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
    return e && e->value ? e->value : std::string();
}

// FFmpeg's name lookups return null for values they don't know, and a std::string must not be
// built from null.
std::string named(const char* name) {
    return name ? name : std::string();
}

// Cuts at the last separator of either kind: "C:\films/a.mkv" gives "a.mkv", and a path without
// one comes back whole.
std::string lastPart(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

StreamInfo describe(const AVStream* st) {
    const AVCodecParameters* par = st->codecpar;
    StreamInfo s;
    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        s.kind = StreamInfo::Kind::Video;
        break;
    case AVMEDIA_TYPE_AUDIO:
        s.kind = StreamInfo::Kind::Audio;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        s.kind = StreamInfo::Kind::Subtitle;
        break;
    // Data and attachment streams keep the kind StreamInfo starts with; they are still described,
    // without picture or sound details.
    default:
        break;
    }
    s.codec = named(avcodec_get_name(par->codec_id));
    if (par->profile >= 0) // unknown is negative
        s.profile = named(avcodec_profile_name(par->codec_id, par->profile));
    s.language = entry(st->metadata, "language");
    // "und" is the ISO 639 code for undetermined; cleared before the name lookup so that it counts
    // as no language.
    if (s.language == "und")
        s.language.clear();
    s.languageName = detail::languageName(s.language);
    s.title = entry(st->metadata, "title");
    s.isDefault = (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
    s.bitRate = par->bit_rate > 0 ? par->bit_rate : 0;
    if (s.kind == StreamInfo::Kind::Video) {
        s.width = par->width;
        s.height = par->height;
        s.cover = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        // The average rate comes first, the stream's base rate only when the average is unset;
        // 30000/1001 gives about 29.97.
        const AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0
                                    ? st->avg_frame_rate
                                    : st->r_frame_rate;
        if (!s.cover && rate.num > 0 && rate.den > 0)
            s.frameRate = av_q2d(rate);
        if (par->format >= 0)
            s.pixelFormat = named(av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format)));
        // The unspecified values have a printable name in FFmpeg too, so they are skipped here to
        // leave the field empty.
        if (par->color_space != AVCOL_SPC_UNSPECIFIED)
            s.colourSpace = named(av_color_space_name(par->color_space));
        if (par->color_primaries != AVCOL_PRI_UNSPECIFIED)
            s.primaries = named(av_color_primaries_name(par->color_primaries));
        if (par->color_trc != AVCOL_TRC_UNSPECIFIED)
            s.transfer = named(av_color_transfer_name(par->color_trc));
        // The label goes by the transfer curve alone; mastering metadata is not consulted.
        if (par->color_trc == AVCOL_TRC_SMPTE2084)
            s.hdr = "HDR10";
        else if (par->color_trc == AVCOL_TRC_ARIB_STD_B67)
            s.hdr = "HLG";
    } else if (s.kind == StreamInfo::Kind::Audio) {
        s.sampleRate = par->sample_rate;
        s.channels = par->ch_layout.nb_channels;
        char layout[64] = {};
        // Without a channel order only the count is known, so no layout is named. A negative
        // result means failure.
        if (s.channels > 0 && par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
            av_channel_layout_describe(&par->ch_layout, layout, sizeof layout) > 0)
            s.channelLayout = layout;
    }
    return s;
}

} // namespace

// Copies everything it takes, so the result outlives fmt. fileBytes is -1 when the size could not
// be read.
MediaInfo readInfo(const AVFormatContext* fmt, const std::string& pathUtf8,
                   std::int64_t fileBytes) {
    MediaInfo info;
    info.fileName = lastPart(pathUtf8);
    if (fmt->iformat)
        info.container = fmt->iformat->long_name && *fmt->iformat->long_name
                             ? fmt->iformat->long_name
                             : named(fmt->iformat->name);
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
        info.duration = static_cast<double>(fmt->duration) / AV_TIME_BASE;
    info.size = fileBytes;
    // Falls back to the average over the whole file, using the duration set above: 1,000,000 bytes
    // in 10 s give 800,000 bit/s. Both must be positive, which rules out the -1 size and a
    // division by zero.
    if (fmt->bit_rate > 0)
        info.bitRate = fmt->bit_rate;
    else if (fileBytes > 0 && info.duration > 0.0)
        info.bitRate =
            static_cast<std::int64_t>(static_cast<double>(fileBytes) * 8.0 / info.duration);
    // Every stream gets an entry, so positions match FFmpeg's stream indices.
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        info.streams.push_back(describe(fmt->streams[i]));
    return info;
}

} // namespace orlune
