// Reading and writing the playlist's file format; no file access here.
#include "listfile.h"

#include <QTextCodec>
#include <memory>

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
    QString text;
    if (decodeStrict(codec, bytes, &text))
        return text;
    QString utf8;
    if (decodeStrict(QTextCodec::codecForMib(106), bytes, &utf8))
        return utf8;
    return text; // undecodable bytes become U+FFFD
}

} // namespace

QStringList decode(const QByteArray& bytes, QTextCodec* codec) {
    if (!codec)
        codec = QTextCodec::codecForLocale();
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
        codec = QTextCodec::codecForLocale();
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
