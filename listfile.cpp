// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing the playlist's file format; no file access here.
#include "listfile.h"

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

// Decodes bytes with codec; false when some byte sequence is not valid in it.
bool decodeStrict(QTextCodec* codec, const QByteArray& bytes, QString* text) {
    QTextCodec::ConverterState state;
    *text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

QString decodeText(const QByteArray& bytes, QTextCodec* codec) {
    if (QTextCodec* bom = QTextCodec::codecForUtfText(bytes, nullptr))
        return bom->toUnicode(bytes); // the byte-order mark is consumed
    // Text valid as UTF-8 is read as UTF-8 (a list written under a UTF-8 locale); text in a
    // legacy multi-byte encoding is next to never valid UTF-8.
    QString text;
    if (decodeStrict(QTextCodec::codecForMib(106), bytes, &text))
        return text;
    decodeStrict(codec, bytes, &text);
    return text; // bytes not valid in codec either become U+FFFD
}

} // namespace

QStringList decode(const QByteArray& bytes, QTextCodec* codec) {
    if (!codec)
        codec = localeCodec();
    const QString text = decodeText(bytes, codec);
    QStringList entries;
    int start = 0;
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        entries << text.mid(start, i - start).trimmed();
        if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        entries << text.mid(start).trimmed();
    return entries;
}

QByteArray encode(const QStringList& entries, QTextCodec* codec, const QByteArray& lineEnd) {
    if (!codec)
        codec = localeCodec();
    bool fits = true;
    for (const QString& e : entries)
        fits = fits && codec->canEncode(e);
    QByteArray out;
    if (fits) {
        const std::unique_ptr<QTextEncoder> enc(codec->makeEncoder(QTextCodec::IgnoreHeader));
        for (const QString& e : entries)
            out += enc->fromUnicode(e) + lineEnd;
        return out;
    }
    out = QByteArrayLiteral("\xEF\xBB\xBF");
    for (const QString& e : entries)
        out += e.toUtf8() + lineEnd;
    return out;
}

} // namespace listfile
