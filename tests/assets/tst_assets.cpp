// SPDX-License-Identifier: GPL-3.0-or-later
// Checks the window's images where the program meets them: the compiled bundle (":/img/img/...")
// and the folder installed beside the program (the PNGs directly in img/, and their copy beside
// the built executable). Headers are read from the raw bytes, since the colour type and tRNS are
// what a decoder hides.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <QtTest>

namespace {

// The source folder, and the copy beside the built program when the build made one.
QStringList folders() {
    QStringList f{QStringLiteral(ORLUNE_IMG_DIR)};
    if (!QStringLiteral(ORLUNE_BUILT_IMG_DIR).isEmpty())
        f << QStringLiteral(ORLUNE_BUILT_IMG_DIR);
    return f;
}
const QString bundle = QStringLiteral(":/img/img");

enum ColourType { Rgb = 2, Palette = 3, GreyAlpha = 4, RgbAlpha = 6 };
enum Place { BundleOnly, FolderOnly, Both };

struct PngHeader {
    bool valid = false;
    quint32 width = 0, height = 0;
    int depth = 0, colourType = -1;
    bool hasTrns = false;
};

// Walks the chunks of a PNG file up to IEND; valid only if the signature and IHDR are sound.
PngHeader readHeader(const QByteArray& png) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    PngHeader h;
    if (!png.startsWith(signature))
        return h;
    int at = signature.size();
    bool first = true;
    while (at + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray type = png.mid(at + 4, 4);
        const char* data = png.constData() + at + 8;
        if (length > quint32(png.size() - at - 12))
            return PngHeader{};
        if (first) {
            if (type != "IHDR" || length != 13)
                return h;
            h.width = qFromBigEndian<quint32>(data);
            h.height = qFromBigEndian<quint32>(data + 4);
            h.depth = quint8(data[8]);
            h.colourType = quint8(data[9]);
            first = false;
        }
        if (type == "tRNS")
            h.hasTrns = true;
        if (type == "IEND") {
            h.valid = true;
            return h;
        }
        at += 12 + int(length);
    }
    return PngHeader{};
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QStringList shared = {
    "Orlune.png",      "addlist.png",    "removelist.png",    "clear.png",       "play.png",
    "pause.png",       "stop.png",       "fastback.png",      "fastforward.png", "withloop.png",
    "withoutloop.png", "withvolume.png", "withoutvolume.png", "exit.png"};

} // namespace

class TestAssets : public QObject {
    Q_OBJECT

private slots:
    void image_data();
    void image();
    void bundleAndFolderHoldTheRightFiles();
};

void TestAssets::image_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("place");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("colourType");

    auto row = [](const char* name, Place place, int w, int h, ColourType type) {
        QTest::newRow(name) << QString::fromLatin1(name) << int(place) << w << h << int(type);
    };
    row("Orlune.png", Both, 34, 45, Rgb);
    row("addlist.png", Both, 76, 76, GreyAlpha);
    row("removelist.png", Both, 76, 76, GreyAlpha);
    row("clear.png", Both, 201, 201, GreyAlpha);
    row("play.png", Both, 128, 128, GreyAlpha);
    row("pause.png", Both, 128, 128, GreyAlpha);
    row("stop.png", Both, 128, 128, GreyAlpha);
    row("fastback.png", Both, 76, 76, RgbAlpha);
    row("fastforward.png", Both, 76, 76, GreyAlpha);
    row("withloop.png", Both, 512, 512, Palette);
    row("withoutloop.png", Both, 670, 670, RgbAlpha);
    row("withvolume.png", Both, 48, 48, Palette);
    row("withoutvolume.png", Both, 48, 48, Palette);
    row("exit.png", Both, 32, 32, Palette);
    row("about.png", BundleOnly, 1100, 1100, GreyAlpha);
    row("github.png", FolderOnly, 32, 32, RgbAlpha);
}

// Header as the table says, a transparent background (an opaque light one for the logo) and
// some solid artwork; shared files are the same bytes in the bundle and in the folders.
void TestAssets::image() {
    QFETCH(QString, name);
    QFETCH(int, place);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, colourType);

    QStringList paths;
    if (place != FolderOnly)
        paths << bundle + "/" + name;
    if (place != BundleOnly)
        for (const QString& folder : folders())
            paths << folder + "/" + name;

    for (const QString& path : paths) {
        const QByteArray bytes = readAll(path);
        QVERIFY2(!bytes.isEmpty(), qPrintable("cannot read " + path));
        const PngHeader h = readHeader(bytes);
        QVERIFY2(h.valid, qPrintable("not a well-formed PNG: " + path));
        QCOMPARE(int(h.width), width);
        QCOMPARE(int(h.height), height);
        QCOMPARE(h.depth, 8);
        QCOMPARE(h.colourType, colourType);
        // a palette can only be transparent through tRNS; the logo must carry no transparency
        QCOMPARE(h.hasTrns, colourType == Palette);

        QImage img;
        QVERIFY2(img.loadFromData(bytes, "PNG"), qPrintable("cannot decode " + path));
        img = img.convertToFormat(QImage::Format_ARGB32);
        const QRgb corner = img.pixel(0, 0);
        int minGrey = 255, opaque = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                if (qAlpha(p) == 255) {
                    ++opaque;
                    minGrey = qMin(minGrey, qGray(p));
                }
            }
        if (colourType == Rgb) {
            QVERIFY2(qGray(corner) > 200, "the logo's ground is light");
            QVERIFY2(minGrey < 80, "the logo's letter is dark");
        } else {
            QCOMPARE(qAlpha(corner), 0);
            QVERIFY2(opaque > img.width() * img.height() / 50, "the artwork has a solid body");
        }
    }
    for (const QString& path : paths)
        QVERIFY2(readAll(path) == readAll(paths[0]),
                 qPrintable(path + " differs from " + paths[0]));
}

// The bundle holds the fourteen shared files and about.png; the installed folder (the PNGs
// directly in img/, as copied beside the program) holds the fourteen and github.png, never
// about.png.
void TestAssets::bundleAndFolderHoldTheRightFiles() {
    QStringList inBundle = shared + QStringList{"about.png"};
    QStringList inFolder = shared + QStringList{"github.png"};
    inBundle.sort();
    inFolder.sort();

    QCOMPARE(QDir(":/img").entryList(), QStringList{"img"});
    QCOMPARE(QDir(bundle).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), inBundle);
    for (const QString& folder : folders())
        QCOMPARE(QDir(folder).entryList({"*.png"}, QDir::Files, QDir::Name), inFolder);
}

QTEST_GUILESS_MAIN(TestAssets)
#include "tst_assets.moc"
