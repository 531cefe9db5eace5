// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a file's tags and cover picture from FFmpeg's format context.
#include "MediaTags.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace orlune {
namespace {

// The first non-empty value of key (any case) in the container's metadata, then the stream's.
std::string tag(const AVFormatContext* fmt, const AVStream* audio, const char* key) {
    // The container comes first, so its value wins when both have the key. Without an audio stream
    // the second dictionary is null, in which av_dict_get finds nothing.
    for (const AVDictionary* dict :
         {static_cast<const AVDictionary*>(fmt->metadata),
          static_cast<const AVDictionary*>(audio ? audio->metadata : nullptr)}) {
        const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
        // An empty value counts as missing, so a blank container title still lets the stream's
        // title through.
        if (e && e->value && *e->value)
            return e->value;
    }
    return {};
}

std::string suffixOf(AVCodecID codec) {
    switch (codec) {
    case AV_CODEC_ID_PNG:
        return "png";
    case AV_CODEC_ID_MJPEG:
        return "jpg";
    case AV_CODEC_ID_BMP:
        return "bmp";
    case AV_CODEC_ID_GIF:
        return "gif";
    case AV_CODEC_ID_WEBP:
        return "webp";
    case AV_CODEC_ID_TIFF:
        return "tiff";
    default:
        return "img";
    }
}

} // namespace

MediaTags readTags(const AVFormatContext* fmt, int audioStream) {
    MediaTags tags;
    if (!fmt)
        return tags;
    // An index of -1 or one past the last stream gives null, which leaves the container's metadata
    // as the sole source.
    const AVStream* audio = audioStream >= 0 && audioStream < static_cast<int>(fmt->nb_streams)
                                ? fmt->streams[audioStream]
                                : nullptr;
    tags.title = tag(fmt, audio, "title");
    tags.artist = tag(fmt, audio, "artist");
    // Tried after "artist" has failed in both places, so a stream's artist goes before the
    // container's album_artist.
    if (tags.artist.empty())
        tags.artist = tag(fmt, audio, "album_artist");
    tags.album = tag(fmt, audio, "album");
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        // A picture stream without data is passed over and the search goes on; the first one with
        // data ends it.
        if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) && st->attached_pic.size > 0) {
            // The bytes are copied, so the cover stays valid after fmt is closed.
            tags.cover.assign(st->attached_pic.data, st->attached_pic.data + st->attached_pic.size);
            tags.coverSuffix = suffixOf(st->codecpar->codec_id);
            break;
        }
    }
    return tags;
}

} // namespace orlune
