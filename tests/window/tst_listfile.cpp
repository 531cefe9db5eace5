// SPDX-License-Identifier: GPL-3.0-or-later
// The list file's format on real bytes: line ends, trimming, empty entries, encodings and the
// byte-order mark, independent of the machine's locale (the codec is passed in).
#include "listfile.h"

#include <QTest>
#include <QTextCodec>

using Entries = QStringList;

namespace {

QTextCodec* codec(const char* name) {
    QTextCodec* c = QTextCodec::codecForName(name);
    if (!c)
        qFatal("codec %s missing", name);
    return c;
}

QByteArray u8(const char* s) {
    return QByteArray(s);
}

QByteArray utf16le(const QString& s) {
    QByteArray out;
    for (const QChar c : s)
        out += char(c.unicode() & 0xFF), out += char(c.unicode() >> 8);
    return out;
}
const QByteArray utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");
const QString zh = QStringLiteral("/媒体/歌曲 一.mp3");
const QString emoji = QStringLiteral("/clips/😀 party.mp4");

} // namespace

class TestListFile : public QObject {
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void encode_data();
    void encode();
};

void TestListFile::decode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("codecName");
    QTest::addColumn<Entries>("entries");

    const QByteArray utf8 = "UTF-8";
    QTest::newRow("empty file") << QByteArray() << utf8 << Entries{};
    QTest::newRow("a lone line end is one empty entry") << u8("\n") << utf8 << Entries{""};
    QTest::newRow("LF") << u8("a.mp4\nb.mp4\n") << utf8 << Entries{"a.mp4", "b.mp4"};
    QTest::newRow("CR LF") << u8("a.mp4\r\nb.mp4\r\n") << utf8 << Entries{"a.mp4", "b.mp4"};
    QTest::newRow("CR alone") << u8("a.mp4\rb.mp4\r") << utf8 << Entries{"a.mp4", "b.mp4"};
    QTest::newRow("mixed line ends, no final one")
        << u8("a\r\nb\rc\nd") << utf8 << Entries{"a", "b", "c", "d"};
    QTest::newRow("CR then CR LF is an empty line")
        << u8("a\r\r\nb") << utf8 << Entries{"a", "", "b"};
    QTest::newRow("blank middle line kept empty")
        << u8("a\n \t \nb\n") << utf8 << Entries{"a", "", "b"};
    QTest::newRow("empty middle lines, CR LF")
        << u8("a\r\n\r\n\r\nb\r\n") << utf8 << Entries{"a", "", "", "b"};
    QTest::newRow("trailing empty line kept once") << u8("a\n\n") << utf8 << Entries{"a", ""};
    QTest::newRow("padded paths trimmed, inner spaces kept")
        << u8("  /x y/z.mp4 \t\r\n\t/w.mkv  ") << utf8 << Entries{"/x y/z.mp4", "/w.mkv"};
    QTest::newRow("Chinese and emoji, UTF-8")
        << (zh + "\n" + emoji + "\n").toUtf8() << utf8 << Entries{zh, emoji};
    QTest::newRow("UTF-8 byte-order mark")
        << utf8Bom + (zh + "\r\n" + emoji).toUtf8() << QByteArray("GBK") << Entries{zh, emoji};
    QTest::newRow("UTF-16 LE byte-order mark")
        << QByteArray("\xFF\xFE") + utf16le(zh + "\n") << QByteArray("GBK") << Entries{zh};
    QTest::newRow("GBK bytes under GBK") << codec("GBK")->fromUnicode(zh + "\r\n" + "b.mp4\r\n")
                                         << QByteArray("GBK") << Entries{zh, "b.mp4"};
    QTest::newRow("GB18030 emoji under GB18030")
        << codec("GB18030")->fromUnicode(emoji + "\n") << QByteArray("GB18030") << Entries{emoji};
    QTest::newRow("UTF-8 without mark under GBK (written under a UTF-8 locale)")
        << (zh + "\n").toUtf8() << QByteArray("GBK") << Entries{zh};
    QTest::newRow("Latin-1 under Latin-1")
        << QByteArray("/m\xFAsica/caf\xE9.mp3\n") << QByteArray("ISO-8859-1")
        << Entries{QStringLiteral("/música/café.mp3")};
}

void TestListFile::decode() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, codecName);
    QFETCH(Entries, entries);
    QCOMPARE(listfile::decode(bytes, codec(codecName)), entries);
}

void TestListFile::encode_data() {
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QByteArray>("codecName");
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray lf = "\n";
    QTest::newRow("empty list, empty file")
        << Entries{} << QByteArray("UTF-8") << lf << QByteArray();
    QTest::newRow("empty entries are empty lines")
        << Entries{"a", "", "b"} << QByteArray("UTF-8") << lf << u8("a\n\nb\n");
    QTest::newRow("CR LF line end")
        << Entries{"a", "b"} << QByteArray("UTF-8") << u8("\r\n") << u8("a\r\nb\r\n");
    QTest::newRow("UTF-8 locale holds everything, no mark")
        << Entries{zh, emoji} << QByteArray("UTF-8") << lf << (zh + "\n" + emoji + "\n").toUtf8();
    QTest::newRow("GBK holds Chinese: locale bytes")
        << Entries{zh, "b.mp4"} << QByteArray("GBK") << lf
        << codec("GBK")->fromUnicode(zh + "\nb.mp4\n");
    QTest::newRow("GBK lacks the emoji: whole file UTF-8 with mark")
        << Entries{zh, emoji} << QByteArray("GBK") << lf
        << utf8Bom + (zh + "\n" + emoji + "\n").toUtf8();
    QTest::newRow("GB18030 holds the emoji: locale bytes")
        << Entries{zh, emoji} << QByteArray("GB18030") << lf
        << codec("GB18030")->fromUnicode(zh + "\n" + emoji + "\n");
    QTest::newRow("Latin-1 lacks Chinese: UTF-8 with mark")
        << Entries{QStringLiteral("café.mp3"), zh} << QByteArray("ISO-8859-1") << lf
        << utf8Bom + (QStringLiteral("café.mp3\n") + zh + "\n").toUtf8();
}

void TestListFile::encode() {
    QFETCH(Entries, entries);
    QFETCH(QByteArray, codecName);
    QFETCH(QByteArray, lineEnd);
    QFETCH(QByteArray, bytes);
    const QByteArray written = listfile::encode(entries, codec(codecName), lineEnd);
    QCOMPARE(written, bytes);
    // Whatever was written reads back as the same entries under the same locale.
    QCOMPARE(listfile::decode(written, codec(codecName)), entries);
}

QTEST_APPLESS_MAIN(TestListFile)
#include "tst_listfile.moc"
