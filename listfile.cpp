// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing the playlist's file format; no file access here beyond telling why a
// save failed.
#include "listfile.h"

#include <QFileInfo>
#include <QStorageInfo>
#include <QTextCodec>
#include <locale>
#include <memory>
#include <string>

namespace listfile {

QString fileName() {
    return QStringLiteral("Orlunelist.txt");
}

QByteArray nativeLineEnd() {
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

QTextCodec* localeCodec() {
    // Qt may answer UTF-8 whatever the C library's locale is, so the locale's name decides:
    // "zh_CN.GBK", "C.UTF-8", "en_US.ISO-8859-1@euro", or "LC_CTYPE=zh_CN.GBK;LC_NUMERIC=...".
    std::string name;
    try {
        name = std::locale("").name();
    } catch (const std::runtime_error&) {
    }
    const std::string::size_type ctype = name.find("LC_CTYPE=");
    if (ctype != std::string::npos)
        name = name.substr(ctype + 9, name.find(';', ctype) - ctype - 9);
    const std::string::size_type dot = name.find('.');
    if (dot != std::string::npos) {
        const std::string codeset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
        if (QTextCodec* codec = QTextCodec::codecForName(QByteArray::fromStdString(codeset)))
            return codec;
    }
    return QTextCodec::codecForLocale();
}

namespace {

const QByteArray utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

QTextCodec* utf8Codec() {
    return QTextCodec::codecForMib(106);
}

// A lone low surrogate from U+DC00 to U+DCFF at i: an escaped byte (a real surrogate pair's low
// half follows a high surrogate).
bool isEscape(const QString& s, int i) {
    const ushort c = s.at(i).unicode();
    return c >= 0xDC00 && c <= 0xDCFF && !(i > 0 && s.at(i - 1).isHighSurrogate());
}

// Decodes bytes with codec, byte-order marks taken as text; false unless every byte decodes
// and the text encodes back to the very same bytes.
bool decodeExact(QTextCodec* codec, const char* bytes, int size, QString* text) {
    QTextCodec::ConverterState in(QTextCodec::IgnoreHeader);
    *text = codec->toUnicode(bytes, size, &in);
    if (in.invalidChars != 0 || in.remainingChars != 0)
        return false;
    QTextCodec::ConverterState out(QTextCodec::IgnoreHeader);
    return codec->fromUnicode(text->constData(), text->size(), &out) ==
           QByteArray::fromRawData(bytes, size);
}

// One line's text: what decodes exactly in codec stays text, every other byte becomes an escape.
QString decodeLine(QTextCodec* codec, const QByteArray& line) {
    QString text;
    if (decodeExact(codec, line.constData(), line.size(), &text))
        return text;
    QString out;
    const int n = line.size();
    for (int i = 0; i < n;) {
        int taken = 0;
        for (int len = 1; len <= 4 && i + len <= n; ++len) {
            if (decodeExact(codec, line.constData() + i, len, &text) && !text.isEmpty()) {
                taken = len;
                break;
            }
        }
        if (taken) {
            out += text;
            i += taken;
        } else {
            out += QChar(ushort(0xDC00 + uchar(line.at(i))));
            ++i;
        }
    }
    return out;
}

// An entry's bytes in codec (null: UTF-8), escapes as their bytes; false when codec cannot
// encode some character.
bool encodeEntry(const QString& entry, QTextCodec* codec, QByteArray* out) {
    const int n = entry.size();
    for (int i = 0; i < n;) {
        if (isEscape(entry, i)) {
            *out += char(entry.at(i).unicode() & 0xFF);
            ++i;
            continue;
        }
        int end = i + 1;
        while (end < n && !isEscape(entry, end))
            ++end;
        const QString run = entry.mid(i, end - i);
        if (codec) {
            if (!codec->canEncode(run))
                return false;
            QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
            *out += codec->fromUnicode(run.constData(), run.size(), &state);
        } else {
            *out += run.toUtf8();
        }
        i = end;
    }
    return true;
}

bool isValidUtf8(const QByteArray& bytes) {
    QString ignored;
    return decodeExact(utf8Codec(), bytes.constData(), bytes.size(), &ignored);
}

} // namespace

QStringList decode(const QByteArray& bytes, QTextCodec* codec) {
    if (!codec)
        codec = localeCodec();
    QByteArray body = bytes;
    if (body.startsWith(utf8Bom)) {
        body.remove(0, utf8Bom.size());
        codec = utf8Codec();
    } else if (isValidUtf8(body)) {
        // A list written under a UTF-8 locale; a legacy multi-byte encoding is next to never
        // valid UTF-8.
        codec = utf8Codec();
    }
    // Line ends are found in the bytes: every encoding a locale uses keeps CR and LF as in ASCII.
    QStringList entries;
    int start = 0;
    const int n = body.size();
    for (int i = 0; i < n; ++i) {
        const char c = body.at(i);
        if (c != '\n' && c != '\r')
            continue;
        entries << decodeLine(codec, body.mid(start, i - start)).trimmed();
        if (c == '\r' && i + 1 < n && body.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        entries << decodeLine(codec, body.mid(start)).trimmed();
    return entries;
}

QByteArray encode(const QStringList& entries, QTextCodec* codec, const QByteArray& lineEnd) {
    if (!codec)
        codec = localeCodec();
    QByteArray plain;
    bool fits = true;
    for (const QString& e : entries) {
        fits = fits && encodeEntry(e, codec, &plain);
        plain += lineEnd;
    }
    QByteArray marked = utf8Bom;
    for (const QString& e : entries) {
        encodeEntry(e, nullptr, &marked);
        marked += lineEnd;
    }
    // The locale's encoding unless reading would take it for something else: a first entry that
    // starts like the byte-order mark, bytes that read as other text in UTF-8, escaped bytes
    // that join their neighbours into a character, or control characters that the codec maps
    // to other ones (Qt's Shift_JIS swaps 1A, 1C and 7F, and the result is still plain ASCII).
    if (fits && decode(plain, codec) == decode(marked, codec))
        return plain;
    return marked;
}

std::string enginePath(const QString& entry) {
    QByteArray bytes;
    encodeEntry(entry, nullptr, &bytes);
    return bytes.toStdString();
}

QString saveFailure(const QString& path, bool opened) {
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    if (opened)
        return QStringLiteral("磁盘空间不足，文件没能写完");
    if (file.isDir())
        return QStringLiteral("那里有一个同名的文件夹");
    if (QStorageInfo(folder).isReadOnly())
        return QStringLiteral("所在的磁盘是只读的");
    if (file.exists() && !file.isWritable())
        return QStringLiteral("文件是只读的");
    if (!QFileInfo(folder).isWritable())
        return QStringLiteral("没有在所在文件夹中写入的权限");
    return QStringLiteral("无法写入该文件");
}

} // namespace listfile
