// SPDX-License-Identifier: GPL-3.0-or-later
// The list file as Windows has it, on Windows' own API with the ANSI code page 936 (GBK): the code
// page is the locale's encoding, lines end in CR LF, a name outside the code page makes the whole
// file UTF-8 behind a byte-order mark, and the engine gets paths as UTF-8 (FFmpeg's file names on
// Windows).
#include "listfile.h"

#include <QTextCodec>
#include <QtTest>
#include <windows.h>

class TestWindowsListFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void codePage_data();
    void codePage();
    void enginePath();
};

namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QByteArray lines(QTextCodec* codec, const QStringList& entries) {
    QByteArray bytes;
    for (const QString& e : entries)
        bytes += codec->fromUnicode(e) + "\r\n";
    return bytes;
}

} // namespace

void TestWindowsListFile::initTestCase() {
    if (GetACP() != 936)
        QSKIP("needs the ANSI code page 936 (under Wine: LANG=zh_CN.UTF-8)");
}

void TestWindowsListFile::codePage_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("bytes");
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");

    const QStringList paths{text("C:\\媒体\\亮度.mp4"), text("D:\\音乐\\歌曲.mp3"),
                            text("\\\\服务器\\共享\\影片.mkv"), text("..\\相对\\路径.avi")};
    QTest::newRow("GBK, backslashes, drive letters, network paths") << paths << lines(gbk, paths);
    const QStringList blank{QStringLiteral("a.mp4"), QString(), text("视频.mp4")};
    QTest::newRow("an empty entry stays an empty line") << blank << lines(gbk, blank);
    const QStringList korean{text("C:\\媒体\\亮度.mp4"), text("C:\\한국어\\노래.mp3")};
    QTest::newRow("a name outside the code page: UTF-8 with a mark")
        << korean << QByteArray("\xEF\xBB\xBF") + lines(utf8, korean);
}

void TestWindowsListFile::codePage() {
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, bytes);
    QCOMPARE(listfile::nativeLineEnd(), QByteArray("\r\n"));
    QCOMPARE(listfile::encode(entries), bytes);
    QCOMPARE(listfile::decode(bytes), entries);
}

void TestWindowsListFile::enginePath() {
    const QString path = text("C:\\媒体\\亮度.mp4");
    QCOMPARE(QByteArray::fromStdString(listfile::enginePath(path)), path.toUtf8());
    const QByteArray gbkBytes = QTextCodec::codecForName("GBK")->fromUnicode(path) + "\r\n";
    QCOMPARE(listfile::decode(gbkBytes), QStringList{path});
}

QTEST_APPLESS_MAIN(TestWindowsListFile)
#include "tst_windows.moc"
