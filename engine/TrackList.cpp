// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrackList.h"

#include "FFmpegHandles.h"
#include "SubtitleText.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_set>

namespace orlune::detail {

namespace fs = std::filesystem;

namespace {

// Lists the subtitle and audio tracks of a container, adds subtitle files lying beside the media,
// and picks the subtitle to prefer. listSubtitles puts the container's streams before the files,
// and chooseSubtitle returns an index into such a list. Its ranking rests on each track's script,
// which chineseScriptOf reads from tags, titles and file names. When a file's name carries no
// language part, chineseScriptOfText judges the start of its text instead.
std::string lowerAscii(std::string s) {
    // Only A to Z change, so the byte length and any UTF-8 sequences stay as they were.
    // findSubtitleFiles relies on this when it cuts the original name by the size of the
    // lowercased stem.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string utf8Of(const fs::path& p) {
#if defined(__cpp_char8_t)
    // From C++20 on, u8string gives a string of char8_t, which doesn't convert to std::string, so
    // the bytes are copied over.
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
#else
    return p.u8string();
#endif
}

bool endsWithNoCase(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() &&
           lowerAscii(s.substr(s.size() - tail.size())) == lowerAscii(tail);
}

// The code points of a UTF-8 string; a byte that starts no valid sequence is skipped.
std::vector<char32_t> codePoints(const std::string& s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the length: 110 means two bytes, 1110 three, 11110 four.
        // A stray continuation byte gives 0.
        int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        // A sequence cut off by the end of the string is passed over too. That matters for text
        // read only up to a byte limit.
        if (n == 0 || i + n > s.size()) {
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte, then six from each byte after it: E4 B8 AD
        // gives 4, 38 and 2D in hex, which join to U+4E2D.
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

std::unordered_set<char32_t> setOf(const char* utf8) {
    const std::vector<char32_t> cps = codePoints(utf8);
    return {cps.begin(), cps.end()};
}

// Common characters written differently in the two scripts, in the same order.
const char* const kSimplifiedOnly =
    "这们个来说时会为对没还过么后发现样开关见听话问让点东车长门间马书"
    "学语给经题实头亲认识爱觉带电应该边国谢吗结从员几儿处气难";
// Only membership counts once the lists become sets. A character placed in both would raise both
// counts and decide nothing.
const char* const kTraditionalOnly =
    "這們個來說時會為對沒還過麼後發現樣開關見聽話問讓點東車長門間馬書"
    "學語給經題實頭親認識愛覺帶電應該邊國謝嗎結從員幾兒處氣難";

// A stream's metadata entry, empty when it has none.
std::string tagOf(const AVStream* st, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(st->metadata, key, nullptr, 0);
    return e ? e->value : std::string();
}

// The container's streams of one kind, in stream order; none without a container.
std::vector<const AVStream*> streamsOf(const AVFormatContext* fmt, AVMediaType type) {
    std::vector<const AVStream*> streams;
    // The null test sits in the loop condition, so a missing container gives an empty list and the
    // listing functions need no check of their own.
    for (unsigned i = 0; fmt && i < fmt->nb_streams; ++i)
        if (fmt->streams[i]->codecpar->codec_type == type)
            streams.push_back(fmt->streams[i]);
    return streams;
}

// A track of the container's own: what any stream tells of itself.
template <typename Track> Track streamTrack(const AVStream* st) {
    Track t;
    t.streamIndex = st->index;
    t.language = tagOf(st, "language");
    t.title = tagOf(st, "title");
    t.codec = avcodec_get_name(st->codecpar->codec_id);
    t.isDefault = (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
    return t;
}

bool contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

} // namespace

// Gathers three flags from the whole text and settles them at the end. Simplified wins over
// Traditional, and either wins over plain Chinese, so "chs&cht" counts as Simplified.
ChineseScript chineseScriptOf(const std::string& text) {
    const std::string s = lowerAscii(text);
    bool simplified = false, traditional = false, chinese = false;
    // Words in Chinese characters (any script, as they appear in titles and file names).
    if (contains(s, "简") || contains(s, "簡"))
        simplified = true;
    if (contains(s, "繁"))
        traditional = true;
    for (const char* w : {"中文", "中字", "汉语", "漢語", "华语", "華語", "国语", "國語", "普通话"})
        if (contains(s, w))
            chinese = true;
    // Latin words and tags, whole: "sc" inside "description" says nothing.
    std::string word;
    auto take = [&](const std::string& w) {
        if (w.empty())
            return;
        static const std::unordered_set<std::string> simp = {
            "chs", "sc", "gb", "gbk", "gb2312", "gb18030", "hans", "simplified", "zhs", "cn"};
        static const std::unordered_set<std::string> trad = {"cht",         "tc",  "big5", "hant",
                                                             "traditional", "zht", "tw",   "hk"};
        static const std::unordered_set<std::string> plain = {"zh", "chi", "zho", "chinese", "cmn"};
        // Tags with parts ("zh-hans-cn", "zh_tw"): the first part says Chinese, the rest which.
        std::vector<std::string> parts;
        std::size_t from = 0;
        // Runs one step past the last character so that the final part is stored as well:
        // "zh-hans-cn" gives "zh", "hans" and "cn".
        for (std::size_t i = 0; i <= w.size(); ++i)
            if (i == w.size() || w[i] == '-') {
                parts.push_back(w.substr(from, i - from));
                from = i + 1;
            }
        if (parts.size() > 1) {
            // A region alone proves nothing: "en-hk" is dropped here, although "hk" as a word by
            // itself means Traditional.
            if (!plain.count(parts[0]))
                return;
            chinese = true;
            for (std::size_t i = 1; i < parts.size(); ++i) {
                if (parts[i] == "hans" || parts[i] == "cn" || parts[i] == "sg" ||
                    parts[i] == "my" || parts[i] == "chs")
                    simplified = true;
                if (parts[i] == "hant" || parts[i] == "tw" || parts[i] == "hk" ||
                    parts[i] == "mo" || parts[i] == "cht")
                    traditional = true;
            }
            return;
        }
        if (simp.count(w))
            simplified = true;
        else if (trad.count(w))
            traditional = true;
        else if (plain.count(w))
            chinese = true;
    };
    for (char c : s) {
        // Underscores become hyphens, so "zh_TW" is handled as "zh-tw". Any other byte, including
        // those of Chinese characters, ends the word.
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            word += c == '_' ? '-' : c;
        } else {
            take(word);
            word.clear();
        }
    }
    // The last word has no separator after it, so it must be taken here.
    take(word);
    if (simplified)
        return ChineseScript::Simplified;
    if (traditional)
        return ChineseScript::Traditional;
    return chinese ? ChineseScript::Chinese : ChineseScript::None;
}

ChineseScript chineseScriptOfText(const std::string& utf8) {
    static const std::unordered_set<char32_t> simp = setOf(kSimplifiedOnly);
    static const std::unordered_set<char32_t> trad = setOf(kTraditionalOnly);
    long han = 0, kana = 0, hangul = 0, s = 0, t = 0;
    for (char32_t c : codePoints(utf8)) {
        if (c >= 0x4E00 && c <= 0x9FFF)
            ++han;
        else if (c >= 0x3040 && c <= 0x30FF)
            ++kana;
        else if (c >= 0xAC00 && c <= 0xD7AF)
            ++hangul;
        s += simp.count(c) ? 1 : 0;
        t += trad.count(c) ? 1 : 0;
    }
    // Japanese writes kana between its characters, Korean writes Hangul.
    if (han == 0 || kana * 10 > han || hangul * 10 > han)
        return ChineseScript::None;
    // Reached only when kana and Hangul are each at most a tenth of the Chinese characters: with
    // 100 of those, 10 kana pass and 11 don't.
    if (s > t)
        return ChineseScript::Simplified;
    if (t > s)
        return ChineseScript::Traditional;
    // A tie, including text with no character from either list, shows that it is Chinese but not
    // which script.
    return ChineseScript::Chinese;
}

std::string languageName(const std::string& tag) {
    const std::string t = lowerAscii(tag);
    if (t.empty() || t == "und")
        return std::string();
    // Chinese tags are settled before the table, since the cut at the first hyphen below would
    // lose the script part of "zh-tw".
    switch (chineseScriptOf(tag)) {
    case ChineseScript::Simplified:
        return "简体中文";
    case ChineseScript::Traditional:
        return "繁体中文";
    case ChineseScript::Chinese:
        return "中文";
    case ChineseScript::None:
        break;
    }
    struct Name {
        const char* a; // ISO 639-1
        const char* b; // ISO 639-2/B
        const char* c; // ISO 639-2/T
        const char* name;
    };
    static const Name names[] = {
        {"en", "eng", "eng", "English"},    {"ja", "jpn", "jpn", "日本語"},
        {"ko", "kor", "kor", "한국어"},     {"fr", "fre", "fra", "Français"},
        {"de", "ger", "deu", "Deutsch"},    {"es", "spa", "spa", "Español"},
        {"it", "ita", "ita", "Italiano"},   {"pt", "por", "por", "Português"},
        {"ru", "rus", "rus", "Русский"},    {"th", "tha", "tha", "ไทย"},
        {"vi", "vie", "vie", "Tiếng Việt"}, {"ar", "ara", "ara", "العربية"},
        {"yue", "yue", "yue", "粵語"},
    };
    // Region and script parts are dropped, so "pt-BR" is looked up as "pt". "yue-hk" also gets
    // here, because chineseScriptOf doesn't count "yue" as a Chinese tag.
    std::string base = t.substr(0, t.find_first_of("-_"));
    for (const Name& n : names)
        if (base == n.a || base == n.b || base == n.c)
            return n.name;
    // An unknown tag comes back in its own spelling, not in lower case.
    return tag;
}

std::vector<SubtitleTrack> findSubtitleFiles(const std::string& mediaPathUtf8) {
    std::vector<SubtitleTrack> found;
    const fs::path media = pathFromUtf8(mediaPathUtf8);
    const std::string stem = lowerAscii(utf8Of(media.stem()));
    // A bare file name has no parent path; its directory is the current one.
    fs::path dir = media.parent_path();
    if (dir.empty())
        dir = ".";
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // An unreadable directory gives an empty list. An empty stem must stop here as well, because
    // it would match the start of every file name.
    if (ec || stem.empty())
        return found;
    static const char* const kExtensions[] = {".srt", ".ass", ".ssa", ".vtt"};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        // A separate error code: trouble with one entry skips only that entry, while ec ends the
        // whole scan.
        std::error_code ec2;
        if (!it->is_regular_file(ec2))
            continue;
        const std::string name = utf8Of(it->path().filename());
        const char* ext = nullptr;
        for (const char* e : kExtensions)
            if (endsWithNoCase(name, e))
                ext = e;
        // "<stem><ext>" or "<stem>.<language part><ext>".
        if (!ext || name.size() < stem.size() + std::strlen(ext) ||
            lowerAscii(name.substr(0, stem.size())) != stem)
            continue;
        // What lies between stem and extension: for "Film.mkv", "Film.zh-hans.srt" leaves
        // ".zh-hans" and "Film.srt" leaves nothing. The size test above keeps the subtraction from
        // going below zero.
        const std::string rest =
            name.substr(stem.size(), name.size() - stem.size() - std::strlen(ext));
        // Turns away "Film2.srt", which leaves "2", and "Film..srt", which leaves a lone dot.
        if (!rest.empty() && (rest.size() < 2 || rest[0] != '.'))
            continue;
        SubtitleTrack track;
        track.path = utf8Of(it->path());
        track.language = rest.empty() ? std::string() : rest.substr(1);
        track.title = name;
        const std::string e = ext;
        track.codec = e == ".srt" ? "subrip" : e == ".vtt" ? "webvtt" : "ass";
        track.script = chineseScriptOf(track.language);
        // The file is opened only when its name gives no language, and then only its first 64 KiB
        // are asked for.
        if (track.language.empty())
            track.script = chineseScriptOfText(readSubtitleTextStart(track.path, 64 * 1024));
        found.push_back(std::move(track));
    }
    // Directory order is unspecified. Sorting by path keeps the list steady, and with it the
    // choice between files of equal rank.
    std::sort(found.begin(), found.end(),
              [](const SubtitleTrack& a, const SubtitleTrack& b) { return a.path < b.path; });
    return found;
}

std::vector<SubtitleTrack> listSubtitleStreams(const AVFormatContext* fmt) {
    std::vector<SubtitleTrack> tracks;
    for (const AVStream* st : streamsOf(fmt, AVMEDIA_TYPE_SUBTITLE)) {
        bool bitmap = false;
        switch (st->codecpar->codec_id) {
        case AV_CODEC_ID_SUBRIP:
        case AV_CODEC_ID_TEXT:
        case AV_CODEC_ID_ASS:
        case AV_CODEC_ID_SSA:
        case AV_CODEC_ID_MOV_TEXT:
        case AV_CODEC_ID_WEBVTT:
            break;
        case AV_CODEC_ID_HDMV_PGS_SUBTITLE:
        case AV_CODEC_ID_DVD_SUBTITLE:
        case AV_CODEC_ID_DVB_SUBTITLE:
            bitmap = true;
            break;
        default:
            // Leaves this stream and goes on with the next: a codec not named above is not listed.
            continue;
        }
        // The FFmpeg in use may be built without this decoder, and such a track is left out.
        if (!avcodec_find_decoder(st->codecpar->codec_id))
            continue;
        SubtitleTrack t = streamTrack<SubtitleTrack>(st);
        t.bitmap = bitmap;
        t.forced = (st->disposition & AV_DISPOSITION_FORCED) != 0;
        // The space keeps the two texts apart as words: language "chi" with title "Traditional"
        // gives Traditional.
        t.script = chineseScriptOf(t.language + " " + t.title);
        tracks.push_back(std::move(t));
    }
    return tracks;
}

std::vector<SubtitleTrack> listSubtitles(const AVFormatContext* fmt,
                                         const std::string& mediaPathUtf8) {
    std::vector<SubtitleTrack> all = listSubtitleStreams(fmt);
    for (SubtitleTrack& t : findSubtitleFiles(mediaPathUtf8))
        all.push_back(std::move(t));
    return all;
}

std::vector<AudioTrack> listAudioStreams(const AVFormatContext* fmt) {
    std::vector<AudioTrack> tracks;
    for (const AVStream* st : streamsOf(fmt, AVMEDIA_TYPE_AUDIO)) {
        AudioTrack t = streamTrack<AudioTrack>(st);
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 24, 100)
        // Newer FFmpeg keeps the channel count inside ch_layout; before this libavutil version it
        // is a plain field.
        t.channels = st->codecpar->ch_layout.nb_channels;
#else
        t.channels = st->codecpar->channels;
#endif
        tracks.push_back(std::move(t));
    }
    return tracks;
}

int chooseSubtitle(const std::vector<SubtitleTrack>& tracks) {
    // Lower is better. Doubling leaves room for the forced flag to decide only within a rank: full
    // Simplified is 0, forced Simplified 1, full Traditional 2, a full default track in another
    // language 4.
    auto rank = [](const SubtitleTrack& t) {
        int r = 3;
        if (t.script == ChineseScript::Simplified || t.script == ChineseScript::Chinese)
            r = 0;
        else if (t.script == ChineseScript::Traditional)
            r = 1;
        else if (t.isDefault)
            r = 2;
        // A forced track holds only signs and foreign lines: a full one of its rank goes first.
        return r * 2 + (t.forced ? 1 : 0);
    };
    // Stays -1 for an empty list. The strict comparison below keeps the earliest of equals, so a
    // container's stream wins over a file of the same rank.
    int best = -1;
    for (int i = 0; i < static_cast<int>(tracks.size()); ++i)
        if (best < 0 || rank(tracks[i]) < rank(tracks[best]))
            best = i;
    return best;
}

} // namespace orlune::detail
