// SPDX-License-Identifier: GPL-3.0-or-later
// The list file's format on real bytes: line ends, trimming, empty entries, encodings and the
// byte-order mark, bytes that no encoding decodes, and the path handed to the engine, independent
// of the machine's locale (the codec is passed in).
#include "listfile.h"

#include <QTest>
#include <QTextCodec>

using Entries = QStringList;

namespace {

// Looks the codec up by name and aborts the whole run when Qt lacks it, so the rows and tests
// below can use the result without a null check.
QTextCodec* codec(const char* name) {
    QTextCodec* c = QTextCodec::codecForName(name);
    if (!c)
        qFatal("codec %s missing", name);
    return c;
}

// The length is found by looking for the terminating zero, so this suits only text without zero
// bytes.
QByteArray u8(const char* s) {
    return QByteArray(s);
}

// Writes each UTF-16 code unit low byte first and adds no mark: "a" gives 61 00, and a character
// beyond U+FFFF gives four bytes.
QByteArray utf16le(const QString& s) {
    QByteArray out;
    for (const QChar c : s)
        out += char(c.unicode() & 0xFF), out += char(c.unicode() >> 8);
    return out;
}
// The escapes that stand for undecodable bytes: U+DC00 plus the byte.
QString escapes(const QByteArray& bytes) {
    QString out;
    // The cast to uchar matters where char is signed: byte FF must give U+DCFF, while a plain -1
    // would give U+DBFF, which is no escape.
    for (const char b : bytes)
        out += QChar(ushort(0xDC00 + uchar(b)));
    return out;
}
const QByteArray utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");
// The samples differ in which codecs hold them: GBK has zh but not emoji, and Shift_JIS has ja.
// The rows below rely on this to pick between locale bytes and UTF-8.
const QString zh = QStringLiteral("/媒体/歌曲 一.mp3");
const QString emoji = QStringLiteral("/clips/😀 party.mp4");
const QString ja = QStringLiteral("/音楽/歌 一.mp3");

} // namespace

// Qt Test calls each _data slot first, then its partner once per row. encode() goes from entries
// to bytes and back, keepsBytes() from bytes to entries and back, so together they hold both
// directions of the format.
class TestListFile : public QObject {
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void encode_data();
    void encode();
    void keepsBytes_data();
    void keepsBytes();
    void enginePath_data();
    void enginePath();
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
    // The first CR closes "a"; the CR LF after it counts as one line end and closes an empty line.
    // Taking LF as a further end would give a fourth entry.
    QTest::newRow("CR then CR LF is an empty line")
        << u8("a\r\r\nb") << utf8 << Entries{"a", "", "b"};
    // Trimming leaves nothing of the middle line, yet it still counts, so the entries after it
    // keep their positions.
    QTest::newRow("blank middle line kept empty")
        << u8("a\n \t \nb\n") << utf8 << Entries{"a", "", "b"};
    QTest::newRow("empty middle lines, CR LF")
        << u8("a\r\n\r\n\r\nb\r\n") << utf8 << Entries{"a", "", "", "b"};
    // Two line ends give two entries: the final one closes a line and does not open a third.
    QTest::newRow("trailing empty line kept once") << u8("a\n\n") << utf8 << Entries{"a", ""};
    QTest::newRow("padded paths trimmed, inner spaces kept")
        << u8("  /x y/z.mp4 \t\r\n\t/w.mkv  ") << utf8 << Entries{"/x y/z.mp4", "/w.mkv"};
    QTest::newRow("Chinese and emoji, UTF-8")
        << (zh + "\n" + emoji + "\n").toUtf8() << utf8 << Entries{zh, emoji};
    // The codec passed in is GBK on purpose: the mark overrides it, and is itself not part of the
    // first entry.
    QTest::newRow("UTF-8 byte-order mark")
        << utf8Bom + (zh + "\r\n" + emoji).toUtf8() << QByteArray("GBK") << Entries{zh, emoji};
    // The bytes are FF FE 61 00 2E 00 and so on. Latin-1 turns each into one character, so the
    // zeros stay in the entry as U+0000, including the last one, which trimming must leave alone.
    QTest::newRow("only the UTF-8 mark counts: FF FE is text in Latin-1")
        << QByteArray("\xFF\xFE") + utf16le("a.mp3") + "\n" << QByteArray("ISO-8859-1")
        << Entries{QStringLiteral("ÿþa") + QChar(0) + "." + QChar(0) + "m" + QChar(0) + "p" +
                   QChar(0) + "3" + QChar(0)};
    QTest::newRow("undecodable bytes become escapes, one per byte")
        << QByteArray("/m/a\xFF\xFE.mp4\n") << utf8
        << Entries{"/m/a" + escapes("\xFF\xFE") + ".mp4"};
    // E5 AA opens a three-byte sequence, but the next byte is the "/" of zh. Both bytes become
    // escapes and decoding resumes at the "/", losing nothing.
    QTest::newRow("a cut UTF-8 sequence before a valid one")
        << QByteArray("\xE5\xAA") + zh.toUtf8() << utf8
        << Entries{escapes("\xE5\xAA") + zh};
    QTest::newRow("GBK bytes under GBK") << codec("GBK")->fromUnicode(zh + "\r\n" + "b.mp4\r\n")
                                         << QByteArray("GBK") << Entries{zh, "b.mp4"};
#ifndef Q_OS_WIN // Wine's code page 54936 reads GB18030's four-byte sequences as other text
    QTest::newRow("GB18030 emoji under GB18030")
        << codec("GB18030")->fromUnicode(emoji + "\n") << QByteArray("GB18030") << Entries{emoji};
#endif
    // Bytes that are valid UTF-8 are read as such before the locale's codec gets a say. encode()
    // has to allow for this, as its Latin-1 row shows.
    QTest::newRow("UTF-8 without mark under GBK (written under a UTF-8 locale)")
        << (zh + "\n").toUtf8() << QByteArray("GBK") << Entries{zh};
    // FA never occurs in UTF-8 and E9 needs continuation bytes after it, so this text fails as
    // UTF-8 and falls to the passed codec.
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
    // No mark is written either, so the file really has zero bytes.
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
    // A file has one encoding, so a single entry that GBK cannot hold moves zh to UTF-8 as well.
    QTest::newRow("GBK lacks the emoji: whole file UTF-8 with mark")
        << Entries{zh, emoji} << QByteArray("GBK") << lf
        << utf8Bom + (zh + "\n" + emoji + "\n").toUtf8();
#ifndef Q_OS_WIN
    QTest::newRow("GB18030 holds the emoji: locale bytes")
        << Entries{zh, emoji} << QByteArray("GB18030") << lf
        << codec("GB18030")->fromUnicode(zh + "\n" + emoji + "\n");
#endif
    // In Latin-1 these two characters are C3 A9, which is also valid UTF-8 for "é". Without the
    // mark decode() would return "é.mp3".
    QTest::newRow("Latin-1 bytes that would read as other UTF-8 text: UTF-8 with mark")
        << Entries{QStringLiteral("Ã©.mp3")} << QByteArray("ISO-8859-1") << lf
        << utf8Bom + QStringLiteral("Ã©.mp3\n").toUtf8();
    // U+FEFF is EF BB BF in UTF-8, the same bytes as the mark. Written alone it would be taken for
    // the mark and lost; with two, the first is dropped and the second stays text.
    QTest::newRow("a first entry that starts with U+FEFF keeps it behind a mark")
        << Entries{QStringLiteral("\uFEFFa.mp3")} << QByteArray("UTF-8") << lf
        << utf8Bom + utf8Bom + "a.mp3\n";
    QTest::newRow("escapes are written as their bytes")
        << Entries{"/m/a" + escapes("\xFF\xFE") + ".mp4", zh} << QByteArray("UTF-8") << lf
        << QByteArray("/m/a\xFF\xFE.mp4\n") + zh.toUtf8() + "\n";
    // The emoji forces the marked form here. The raw FF makes the file invalid UTF-8, and the mark
    // is what still has it read as UTF-8 with an escape.
    QTest::newRow("escapes kept in the UTF-8 form with mark")
        << Entries{escapes("\xFF") + "x", emoji} << QByteArray("GBK") << lf
        << utf8Bom + "\xFFx\n" + emoji.toUtf8() + "\n";
    QTest::newRow("Shift_JIS holds Japanese: locale bytes")
        << Entries{ja, "b.mp4"} << QByteArray("Shift_JIS") << lf
        << codec("Shift_JIS")->fromUnicode(ja + "\nb.mp4\n");
#ifdef Q_OS_WIN // Qt's Shift_JIS there is Windows' code page 932, which keeps them
    QTest::newRow("Shift_JIS keeps 1A 1C 7F: locale bytes")
        << Entries{QStringLiteral("/m/a\x1A\x1C\x7F.mp4")} << QByteArray("Shift_JIS") << lf
        << QByteArray("/m/a\x1A\x1C\x7F.mp4\n");
#else
    QTest::newRow("Shift_JIS would write 1A 1C 7F as other bytes: UTF-8 with mark")
        << Entries{QStringLiteral("/m/a\x1A\x1C\x7F.mp4")} << QByteArray("Shift_JIS") << lf
        << utf8Bom + "/m/a\x1A\x1C\x7F.mp4\n";
#endif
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

// Rows must end each line with LF and have no blanks at line edges: decode() drops padding and the
// kind of line end, so other input could not come back unchanged.
void TestListFile::keepsBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("codecName");

    const QByteArray utf8 = "UTF-8";
    QTest::newRow("FF FE in a name, UTF-8 locale")
        << QByteArray("/m/a\xFF\xFE.mp4\n/m/b.mp4\n") << utf8;
    QTest::newRow("Latin-1 name beside UTF-8 ones, UTF-8 locale")
        << QByteArray("/m/caf\xE9.mp3\n") + zh.toUtf8() + "\n" + emoji.toUtf8() + "\n" << utf8;
    // In order: a cut three-byte sequence, two stray continuation bytes, a cut four-byte sequence,
    // an overlong form and an encoded surrogate. Strict UTF-8 accepts none of them.
    QTest::newRow("cut and stray UTF-8 sequences")
        << QByteArray("\xE5\xAA\n\x80\xBFx\n\xF0\x9F\x98\n\xC0\xAF\n\xED\xA0\x80\n") << utf8;
    QTest::newRow("a pair GBK lacks among GBK text, GBK locale")
        << codec("GBK")->fromUnicode(zh) + "\xFE x\n" << QByteArray("GBK");
    // The mark comes back because GBK lacks the emoji, not because decode() reports having seen
    // one.
    QTest::newRow("stray bytes behind the UTF-8 mark, GBK locale")
        << utf8Bom + "\xFFx\n" + emoji.toUtf8() + "\n" << QByteArray("GBK");
#ifndef Q_OS_WIN // Windows' code page 936 reads these bytes back as they are: no mark needed
    QTest::newRow("stray bytes behind the mark that GBK would read as text, GBK locale")
        << utf8Bom + "\xFE\xFF\xBD\xFFK`\x81\n" << QByteArray("GBK");
#endif
    // FF FE is not valid UTF-8, so the Latin-1 bytes cannot be misread and no mark is added.
    QTest::newRow("FF FE starting the file, Latin-1 locale")
        << QByteArray("\xFF\xFE.mp3\n") << QByteArray("ISO-8859-1");
}

void TestListFile::keepsBytes() {
    // What is read and written back again is the file as it was, byte for byte.
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, codecName);
    const Entries entries = listfile::decode(bytes, codec(codecName));
    QCOMPARE(listfile::encode(entries, codec(codecName), "\n"), bytes);
}

void TestListFile::enginePath_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("plain text is UTF-8") << zh << zh.toUtf8();
    // The engine gets the name's original bytes, so U+DCFF becomes the single byte FF and not a
    // three-byte encoding of it.
    QTest::newRow("escapes are their bytes")
        << "/m/a" + escapes("\xFF\xFE") + ".mp4" << QByteArray("/m/a\xFF\xFE.mp4");
    // U+1F400's low surrogate is U+DC00: half of a pair, not an escape.
    QTest::newRow("a surrogate pair is not an escape")
        << QStringLiteral("/\U0001F400.mp4") << QByteArray("/\xF0\x9F\x90\x80.mp4");
}

void TestListFile::enginePath() {
    QFETCH(QString, entry);
    QFETCH(QByteArray, path);
    // The conversion goes by the string's length, so a stray zero byte in the path would show up
    // as a difference.
    QCOMPARE(QByteArray::fromStdString(listfile::enginePath(entry)), path);
}

// The tests need no event loop or application object, so none is created.
QTEST_APPLESS_MAIN(TestListFile)
#include "tst_listfile.moc"
