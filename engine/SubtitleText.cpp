// SPDX-License-Identifier: GPL-3.0-or-later
#include "SubtitleText.h"

#include <uchardet/uchardet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace orlune::detail {

namespace {

// Larger than any subtitle a film has (a 2-hour SubRip is some 100 KB, a karaoke ASS a few MB).
constexpr std::size_t kMaxFileBytes = 32 * 1024 * 1024;
// uchardet guesses from the start of the text, as mpv does: the guess settles within a few
// kilobytes, and its cost grows with every byte (15 s for 31 MB of noise).
constexpr std::size_t kGuessBytes = 64 * 1024;

struct UchardetFreer {
    void operator()(uchardet* p) const { uchardet_delete(p); }
};
struct IoFreer {
    // The buffer is freed through the context and not through the pointer first handed to
    // avio_alloc_context, because FFmpeg may swap the buffer for another while probing.
    // avio_context_free leaves the buffer alone, so it goes first, while the context can still be
    // read.
    void operator()(AVIOContext* p) const {
        if (p) {
            av_freep(&p->buffer);
            avio_context_free(&p);
        }
    }
};
using IoPtr = std::unique_ptr<AVIOContext, IoFreer>;

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Picks the length by range and splits the code point into six-bit groups behind a lead byte:
// U+4E2D falls below 0x10000 and comes out as E4 B8 AD. Surrogates are not tested here, so the
// caller replaces them first.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes two bytes at a time; an odd byte left at the end is dropped. A surrogate without its
// partner becomes U+FFFD, so appendUtf8 gets no surrogate.
void utf16ToUtf8(const std::string& bytes, bool bigEndian, std::string* out) {
    out->clear();
    out->reserve(bytes.size() * 3 / 2);
    auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit(i);
        // i + 3 is the last byte of a following unit. A high surrogate with no full unit after it
        // falls through to the branch below and is replaced there.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra step of two
                // skips the low half, already used here.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(*out, c);
    }
}

// Whether s is UTF-8 throughout; a sequence cut off by the end counts when cutEnd is set.
bool validUtf8(const std::string& s, bool cutEnd) {
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte tells the length. C0 and C1 could start just overlong forms and F5 up
        // would pass U+10FFFF, so these get 0, as does a continuation byte standing where a
        // character should start.
        int len = b < 0x80                   ? 1
                  : (b >= 0xC2 && b <= 0xDF) ? 2
                  : (b >> 4) == 0xE          ? 3
                  : (b >= 0xF0 && b <= 0xF4) ? 4
                                             : 0;
        if (len == 0)
            return false;
        for (int k = 1; k < len; ++k) {
            // The bytes present have passed so far: E4 B8 at the end of a cut buffer is accepted,
            // while in a whole file it makes the text something other than UTF-8.
            if (i + k >= n)
                return cutEnd;
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        if (len == 3) {
            const auto c = static_cast<unsigned char>(s[i + 1]);
            if ((b == 0xE0 && c < 0xA0) || (b == 0xED && c >= 0xA0))
                return false; // overlong, or a UTF-16 surrogate
        } else if (len == 4) {
            const auto c = static_cast<unsigned char>(s[i + 1]);
            // F0 followed by less than 90 is an overlong form of something below U+10000; F4
            // followed by 90 or more lies beyond U+10FFFF.
            if ((b == 0xF0 && c < 0x90) || (b == 0xF4 && c >= 0x90))
                return false;
        }
        i += len;
    }
    return true;
}

// The name uchardet gives, as the converter knows it: the Windows supersets of the East Asian
// encodings, which is what files written on Windows are in.
std::string converterName(const std::string& charset) {
    const std::string c = upperAscii(charset);
    if (c == "GB18030" || c == "GB2312" || c == "GBK" || c == "CP936" || c == "EUC-CN")
        return "GB18030";
    if (c == "BIG5" || c == "BIG-5" || c == "CP950")
        return "CP950";
    if (c == "SHIFT_JIS" || c == "SJIS" || c == "CP932" || c == "WINDOWS-31J")
        return "CP932";
    if (c == "EUC-KR" || c == "UHC" || c == "CP949")
        return "CP949";
    return c;
}

// Reads at most limit bytes of the file; false when it cannot be opened or read. tooLarge is
// set when the file holds more.
bool readBytes(const std::string& pathUtf8, std::size_t limit, std::string* bytes, bool* tooLarge) {
    std::ifstream in(pathFromUtf8(pathUtf8), std::ios::binary);
    if (!in)
        return false;
    // In pieces: the bound is far above what a subtitle file holds, so room for it all is
    // not set aside (that alone would cost a film's open a quarter of a second).
    bytes->clear();
    char piece[64 * 1024];
    // Reading goes on until the size passes the limit, since stopping at it could not tell a file
    // of just that size from a longer one. With a limit of 65536, a file of 65537 bytes gives a
    // second piece of one byte, sets tooLarge and is cut back to 65536.
    while (bytes->size() <= limit && in.read(piece, sizeof piece).gcount() > 0)
        bytes->append(piece, static_cast<std::size_t>(in.gcount()));
    // Reaching the end sets the stream's fail bit as well, so the bad bit is the one that tells a
    // real read error.
    if (in.bad())
        return false;
    *tooLarge = bytes->size() > limit;
    if (*tooLarge)
        bytes->resize(limit);
    return true;
}

// The text without a byte-order mark, and its encoding; cutEnd: bytes may end mid-character.
bool decodeText(const std::string& bytes, bool cutEnd, std::string* utf8, std::string* charset) {
    utf8->clear();
    auto starts = [&](const char* mark, std::size_t n) {
        return bytes.compare(0, n, mark, n) == 0;
    };
    if (starts("\xEF\xBB\xBF", 3)) {
        *charset = "UTF-8";
        utf8->assign(bytes, 3, std::string::npos);
        return true;
    }
    if (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2)) {
        const bool be = bytes[0] == '\xFE';
        *charset = be ? "UTF-16BE" : "UTF-16LE";
        utf16ToUtf8(bytes.substr(2), be, utf8);
        return true;
    }
    if (validUtf8(bytes, cutEnd)) {
        *charset = "UTF-8";
        *utf8 = bytes;
        return true;
    }
    std::unique_ptr<uchardet, UchardetFreer> ud(uchardet_new());
    std::string guess;
    if (ud &&
        uchardet_handle_data(ud.get(), bytes.data(), std::min(bytes.size(), kGuessBytes)) == 0) {
        uchardet_data_end(ud.get());
        if (const char* cs = uchardet_get_charset(ud.get()))
            guess = cs;
    }
    if (guess.empty() || upperAscii(guess) == "ASCII" || upperAscii(guess) == "UTF-8") {
        // Nothing told: the text is not UTF-8, so try the encoding most such files here are in,
        // and only take it when every byte fits.
        std::string out;
        if (convertToUtf8(bytes, "GB18030", &out) &&
            out.find("\xEF\xBF\xBD") == std::string::npos) {
            *charset = "GB18030";
            *utf8 = std::move(out);
            return true;
        }
        return false;
    }
    if (!convertToUtf8(bytes, guess, utf8))
        return false;
    *charset = converterName(guess);
    return true;
}

// What FFmpeg's callbacks get as their opaque pointer. It borrows the text, which has to stay
// alive and unchanged while the I/O context is in use.
struct MemoryReader {
    const std::string* data = nullptr;
    std::int64_t pos = 0;
};

int readMemory(void* opaque, std::uint8_t* buf, int size) {
    auto* r = static_cast<MemoryReader*>(opaque);
    const std::int64_t left = static_cast<std::int64_t>(r->data->size()) - r->pos;
    if (left <= 0)
        return AVERROR_EOF;
    const int n = static_cast<int>(std::min<std::int64_t>(left, size));
    std::copy_n(r->data->data() + r->pos, n, buf);
    r->pos += n;
    return n;
}

std::int64_t seekMemory(void* opaque, std::int64_t offset, int whence) {
    auto* r = static_cast<MemoryReader*>(opaque);
    const auto size = static_cast<std::int64_t>(r->data->size());
    if (whence & AVSEEK_SIZE)
        return size;
    std::int64_t to;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        to = offset;
        break;
    case SEEK_CUR:
        to = r->pos + offset;
        break;
    case SEEK_END:
        to = size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    // The end itself is a valid place, where the next read gives AVERROR_EOF. A refused seek
    // leaves pos unchanged.
    if (to < 0 || to > size)
        return AVERROR(EINVAL);
    r->pos = to;
    return to;
}

std::string fileName(const std::string& pathUtf8) {
    const std::size_t slash = pathUtf8.find_last_of("/\\");
    return slash == std::string::npos ? pathUtf8 : pathUtf8.substr(slash + 1);
}

std::string extensionOf(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

} // namespace

bool convertToUtf8(const std::string& bytes, const std::string& charset, std::string* utf8) {
    utf8->clear();
    const std::string name = converterName(charset);
    if (name == "UTF-16LE" || name == "UTF-16BE") {
        utf16ToUtf8(bytes, name == "UTF-16BE", utf8);
        return true;
    }
    if (name == "UTF-8" || name == "ASCII") {
        *utf8 = bytes;
        return true;
    }
#ifdef _WIN32
    // The system's code page for the encoding.
    static const struct {
        const char* name;
        UINT codePage;
    } kCodePages[] = {{"GB18030", 54936}, {"CP950", 950},    {"CP932", 932},  {"CP949", 949},
                      {"EUC-JP", 20932},  {"KOI8-R", 20866}, {"IBM866", 866}, {"TIS-620", 874}};
    UINT cp = 0;
    for (const auto& known : kCodePages)
        if (name == known.name)
            cp = known.codePage;
    if (name.rfind("WINDOWS-125", 0) == 0 && name.size() == 12)
        cp = 1250 + (name[11] - '0');
    else if (name.rfind("ISO-8859-", 0) == 0)
        cp = 28590 + std::atoi(name.c_str() + 9);
    if (cp == 0 || !IsValidCodePage(cp))
        return false;
    if (bytes.empty())
        return true;
    const int n =
        MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0)
        return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0], n);
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    utf8->resize(static_cast<std::size_t>(m));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &(*utf8)[0], m, nullptr, nullptr);
    return true;
#else
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
    utf8->reserve(bytes.size() * 3 / 2);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    // The input goes in in windows: each call's cost may grow with what it is handed (a
    // checking allocator reads all of it), and noise stops it at every byte. A window's
    // characters always fit the buffer (at most 3 bytes of UTF-8 for each byte in).
    constexpr std::size_t kWindow = 1024;
    char buf[4 * kWindow];
    while (inLeft > 0) {
        char* out = buf;
        std::size_t outLeft = sizeof buf;
        const std::size_t window = std::min(inLeft, kWindow);
        std::size_t windowLeft = window;
        const std::size_t r = iconv(cd, &in, &windowLeft, &out, &outLeft);
        inLeft -= window - windowLeft;
        utf8->append(buf, static_cast<std::size_t>(out - buf));
        if (r != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // A character cut off by the window's end: the next window has the rest of it.
        if (errno == EINVAL && window < inLeft + (window - windowLeft))
            continue;
        // A byte that belongs to no character here, or a character cut off by the end.
        *utf8 += "\xEF\xBF\xBD";
        if (errno == EINVAL)
            break;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return true;
#endif
}

bool decodeSubtitleText(const std::string& bytes, std::string* utf8, std::string* charset) {
    return decodeText(bytes, false, utf8, charset);
}

std::string readSubtitleTextStart(const std::string& pathUtf8, std::size_t maxBytes) {
    std::string bytes, utf8, charset;
    bool tooLarge = false;
    if (!readBytes(pathUtf8, maxBytes, &bytes, &tooLarge))
        return std::string();
    // tooLarge does double duty: when more of the file follows, its last character may be split by
    // the limit, and that must not rule out UTF-8.
    if (!decodeText(bytes, tooLarge, &utf8, &charset))
        return std::string();
    return utf8;
}

bool readSubtitleFile(const std::string& pathUtf8, SubtitleScript* out, std::string* error) {
    const std::string name = fileName(pathUtf8);
    *out = SubtitleScript();
    std::string bytes;
    bool tooLarge = false;
    if (!readBytes(pathUtf8, kMaxFileBytes, &bytes, &tooLarge)) {
        std::error_code ec;
        if (error)
            *error = (std::filesystem::exists(pathFromUtf8(pathUtf8), ec) ? "无法读取字幕文件："
                                                                          : "找不到字幕文件：") +
                     name;
        return false;
    }
    if (tooLarge) {
        if (error)
            *error = "字幕文件过大：" + name;
        return false;
    }
    return readSubtitleBytes(std::move(bytes), name, out, error);
}

bool readSubtitleBytes(std::string bytes, const std::string& name, SubtitleScript* out,
                       std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why + name;
        *out = SubtitleScript();
        return false;
    };
    *out = SubtitleScript();
    if (bytes.size() > kMaxFileBytes)
        return fail("字幕文件过大：");
    std::string text;
    if (!decodeSubtitleText(bytes, &text, &out->charset))
        return fail("无法识别字幕文件的文字编码：");
    bytes.clear();
    bytes.shrink_to_fit();

    // FFmpeg's text subtitle readers, from memory, with the file's extension as a hint.
    MemoryReader reader{&text, 0};
    constexpr int kIoSize = 4096;
    auto* ioBuf = static_cast<std::uint8_t*>(av_malloc(kIoSize));
    if (!ioBuf)
        return fail("无法读取字幕文件：");
    IoPtr io(avio_alloc_context(ioBuf, kIoSize, 0, &reader, readMemory, nullptr, seekMemory));
    if (!io) {
        av_free(ioBuf);
        return fail("无法读取字幕文件：");
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return fail("无法读取字幕文件：");
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->format_whitelist = av_strdup("srt,ass,webvtt,microdvd,subviewer,subviewer1,sami,"
                                      "realtext,jacosub,mpl2,pjs,vplayer,stl,aqtitle");
    const std::string hint = "subtitle" + extensionOf(name);
    if (avformat_open_input(&raw, hint.c_str(), nullptr, nullptr) < 0)
        return fail("不是可以读取的字幕文件："); // raw is freed
    FormatPtr fmt(raw);
    int index = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            index = static_cast<int>(i);
            break;
        }
    SubtitleDecoder decoder;
    if (index < 0 ||
        !decoder.open(fmt->streams[index]->codecpar, fmt->streams[index]->time_base, 0.0) ||
        decoder.bitmap())
        return fail("不是可以读取的字幕文件：");
    PacketPtr pkt(av_packet_alloc());
    if (!pkt)
        return fail("无法读取字幕文件：");
    while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == index)
            decoder.decode(pkt.get(), &out->events);
        av_packet_unref(pkt.get());
        if (out->events.size() > kMaxSubtitleEvents)
            return fail("字幕文件中的字幕过多：");
    }
    if (out->events.empty())
        return fail("字幕文件中没有字幕：");
    out->header = decoder.header();
    out->authoredStyles = decoder.authoredStyles();
    return true;
}

} // namespace orlune::detail
