// SPDX-License-Identifier: GPL-3.0-or-later
// Plays generated media through MediaEngine. Pictures carry their frame index as 8 bars and
// the test sound steps up in level every second, so a test can tell which frame or second it
// was given. Sound is checked where it leaves the engine: SDL's disk driver writes what a
// device would play into a file, raw S16 samples at the device's rate and channel count.
#include "MediaEngine.h"

#include "../common/framenumber.h"
#include "../common/sound.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using orlune::FrameStatus;
using orlune::MediaEngine;
using orlune::VideoFrame;
using FramePtr = std::shared_ptr<const VideoFrame>;
using namespace orlune::tests;

namespace {

QString fixture(const char* name) {
    return QStringLiteral(ORLUNE_ENGINE_FIXTURES "/") + QLatin1String(name);
}

std::string utf8(const QString& s) {
    return s.toUtf8().toStdString();
}

// Polls like the window does (more often, to catch the moment) until done says stop or the
// timeout passes; returns whether done was satisfied.
bool pollUntil(MediaEngine& engine, int timeoutMs,
               const std::function<bool(const FramePtr&, FrameStatus)>& done) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        FrameStatus status;
        FramePtr frame = engine.pollFrame(&status);
        if (done(frame, status))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool waitForPosition(MediaEngine& engine, double seconds, int timeoutMs) {
    return pollUntil(engine, timeoutMs,
                     [&](const FramePtr&, FrameStatus) { return engine.position() >= seconds; });
}

// Empty when each channel of the RGB colour got is within tolerance of want's; else
// "(r,g,b), <whose> (r,g,b)", got first.
QString colourOff(const std::uint8_t* got, const std::uint8_t* want, int tolerance,
                  const char* whose) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(got[c] - want[c]) > tolerance)
            return QString("(%1,%2,%3), %4 (%5,%6,%7)")
                .arg(got[0])
                .arg(got[1])
                .arg(got[2])
                .arg(QLatin1String(whose))
                .arg(want[0])
                .arg(want[1])
                .arg(want[2]);
    return QString();
}

// CPU seconds used by this process so far; negative where the platform does not tell.
double cpuSeconds() {
#ifdef Q_OS_UNIX
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
#else
    return -1.0;
#endif
}

// Times this process's threads gave up the processor to wait (each wake of a sleeping thread
// is one); negative where the platform does not tell.
long waits() {
#ifdef Q_OS_UNIX
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_nvcsw;
#else
    return -1;
#endif
}

// A WAV file of mono S16 sound at rate, seconds long, at a steady half scale.
QByteArray halfScaleWav(int rate, double seconds) {
    const auto frames = static_cast<quint32>(std::llround(seconds * rate));
    QByteArray b;
    const auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            b.append(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto u16 = [&](quint16 v) {
        b.append(static_cast<char>(v & 0xff));
        b.append(static_cast<char>(v >> 8));
    };
    b.append("RIFF");
    u32(36 + 2 * frames);
    b.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1);
    u32(static_cast<quint32>(rate));
    u32(static_cast<quint32>(rate) * 2);
    u16(2);
    u16(16);
    b.append("data");
    u32(2 * frames);
    for (quint32 i = 0; i < frames; ++i)
        u16(16384);
    return b;
}

} // namespace

class EngineTest : public QObject {
    Q_OBJECT

private slots:
    void init() { useAudio("dummy"); }

    // ctest runs each group below in a process of its own, side by side (engine_ and its name);
    // a function under no group runs alone.
    // ctest group: open
    void volumeContract_data();
    void volumeContract();
    void openRejects_data();
    void openRejects();
    void openNames_data();
    void openNames();
    void startsExactly_data();
    void startsExactly();
    void picturesFollowOnAfterTheStart_data();
    void picturesFollowOnAfterTheStart();
    void startPastEnd_data();
    void startPastEnd();
    void pictureLayout_data();
    void pictureLayout();
    void twoEnginesAtOnce();
    void outputSize_data();
    void outputSize();
    void keptProportions_data();
    void keptProportions();

    // ctest group: playback
    void playsToEnd_data();
    void playsToEnd();

    // ctest group: playback_more
    void unknownDuration();
    void stillPicturesRepeat_data();
    void stillPicturesRepeat();
    void pauseStopsEverything();
    void reorderedPicturesKeepTheirTimes_data();
    void reorderedPicturesKeepTheirTimes();

    // ctest group: sound
    void soundLevel_data();
    void soundLevel();
    void soundLayouts_data();
    void soundLayouts();
    void soundStartsAtStart_data();
    void soundStartsAtStart();
    void pauseIsSilentAndClickFree();
    void amountPlayedMatchesClock();
    void jumpTakesOverTheDevice();
    void reopenTakesTheFileAsItIs_data();
    void reopenTakesTheFileAsItIs();
    void soundOfAnyRateKeepsItsTime_data();
    void soundOfAnyRateKeepsItsTime();

    // ctest group: real_life
    void soundKeepsItsTime_data();
    void soundKeepsItsTime();
    void joinedRecordings_data();
    void joinedRecordings();
    void fastVideoKeepsUp_data();
    void fastVideoKeepsUp();
    void pollsOnATickGetTheirPicture();
    void variableRatePicturesAllCome();
    void unseenPicturesWaitForTheWindow();
    void coloursAfterDepthChange();
    void turnedPicturesStandUpright_data();
    void turnedPicturesStandUpright();
    void hdrIsToneMapped_data();
    void hdrIsToneMapped();
    void shownPictureAsSeen_data();
    void shownPictureAsSeen();
    void untaggedColourMatrix_data();
    void untaggedColourMatrix();
    void channelsKeepTheirPlace_data();
    void channelsKeepTheirPlace();

    // ctest group: tags_speed
    void tagsAndCover_data();
    void tagsAndCover();
    void chapters_data();
    void chapters();
    void speedKeepsPitch_data();
    void speedKeepsPitch();
    void speedChangesWhilePlaying();
    void describesTheFile_data();
    void describesTheFile();

    // Each row in a process of its own, as it reads the process's peak memory: engine_large_
    // and the row's last word (engine_large_4320, engine_large_8192, engine_large_png).
    // ctest rows: large
    void largePicturesStayBounded_data();
    void largePicturesStayBounded();
};

void EngineTest::volumeContract_data() {
    QTest::addColumn<double>("set");
    QTest::addColumn<double>("expected");
    QTest::newRow("zero is exactly zero") << 0.0 << 0.0;
    QTest::newRow("a fraction") << 0.6 << 0.6;
    QTest::newRow("below range") << -0.5 << 0.0;
    QTest::newRow("above range") << 1.7 << 1.0;
    QTest::newRow("not a number") << std::nan("") << 0.0;
}

// The volume a new engine starts with, clamping, and a volume kept across opening a file.
void EngineTest::volumeContract() {
    QFETCH(double, set);
    QFETCH(double, expected);
    MediaEngine engine;
    QCOMPARE(engine.volume(), 1.0);
    engine.setVolume(set);
    QCOMPARE(engine.volume(), expected);
    QVERIFY(engine.open(utf8(fixture("tone.mp3"))));
    QCOMPARE(engine.volume(), expected);
    engine.setVolume(set);
    QCOMPARE(engine.volume(), expected);
}

void EngineTest::openRejects_data() {
    QTest::addColumn<QString>("path"); // "@" stands for the test's temporary folder
    QTest::addColumn<QString>("reason");
    const QString missing = QStringLiteral("找不到文件");
    const QString notMedia = QStringLiteral("不是可以播放的媒体文件");
    QTest::newRow("missing file") << "@/nothing-here.mp4" << missing;
    QTest::newRow("empty path") << "" << QStringLiteral("没有指定");
    QTest::newRow("directory") << "@" << QStringLiteral("不是普通文件");
#ifdef Q_OS_UNIX
    QTest::newRow("fifo") << "@/fifo" << QStringLiteral("不是普通文件");
#endif
    QTest::newRow("empty file") << fixture("empty.mp4") << notMedia;
    QTest::newRow("text file") << fixture("notes.txt") << notMedia;
    QTest::newRow("subtitles only") << fixture("subtitles.srt") << QStringLiteral("没有音频或视频");
    QTest::newRow("http url") << "http://127.0.0.1:9/clip.mp4" << missing;
    QTest::newRow("concat protocol")
        << "concat:" + fixture("h264-aac.mp4") + "|" + fixture("h264-aac.mp4") << missing;
    QTest::newRow("subfile protocol")
        << "subfile,,start,0,end,0,,:" + fixture("h264-aac.mp4") << missing;
    QTest::newRow("hls playlist naming itself") << fixture("self.m3u8") << notMedia;
    QTest::newRow("the same named .mp4") << fixture("self-playlist.mp4") << notMedia;
#ifdef Q_OS_UNIX
    QTest::newRow("hls playlist naming a fifo") << "@/fifo.m3u8" << notMedia;
    QTest::newRow("concat list naming a fifo") << "@/fifo.ffconcat" << notMedia;
#endif
}

// Opening fails at once with a reason naming the fault; the engine stays closed.
void EngineTest::openRejects() {
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    path.replace(QLatin1Char('@'), dir.path());
#ifdef Q_OS_UNIX
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600) == 0);
    // Lists naming the FIFO: opening it would block until someone writes to it.
    const std::pair<const char*, QByteArray> lists[] = {
        {"fifo.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfifo\n"},
        {"fifo.ffconcat", "ffconcat version 1.0\nfile fifo\n"}};
    for (const auto& list : lists) {
        QFile f(dir.filePath(QLatin1String(list.first)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(list.second);
    }
#endif

    MediaEngine engine;
    std::string error;
    QElapsedTimer t;
    t.start();
    QVERIFY(!engine.open(utf8(path), 0, &error));
    QVERIFY2(t.elapsed() < 3000, "open must not block");
    const QString message = QString::fromStdString(error);
    QVERIFY2(message.contains(reason), qPrintable(message));
    FrameStatus status;
    QVERIFY(!engine.pollFrame(&status));
    QCOMPARE(status, FrameStatus::EndOfStream);
    QCOMPARE(engine.duration(), 0.0);
}

void EngineTest::openNames_data() {
    QTest::addColumn<QString>("name");
#ifndef Q_OS_WIN // a colon is no part of a file's name there
    QTest::newRow("colon") << "a:b.mp4";
    QTest::newRow("protocol-like") << "file:clip.mp4";
#endif
    QTest::newRow("percent") << "100%25 done %d.mp4";
    QTest::newRow("chinese and spaces") << QStringLiteral("我的 视频.mp4");
}

// Names that look like URLs or patterns open the files they name.
void EngineTest::openNames() {
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(name);
    QVERIFY(QFile::copy(fixture("h264-aac.mp4"), path));
    MediaEngine engine;
    std::string error;
    QVERIFY2(engine.open(utf8(path), 0, &error), error.c_str());
    FramePtr first;
    QVERIFY(pollUntil(engine, 5000, [&](const FramePtr& f, FrameStatus) {
        first = f;
        return f != nullptr;
    }));
    QCOMPARE(frameIndex(*first), 0);
}

void EngineTest::startsExactly_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("start");
    QTest::addColumn<double>("fps");
    QTest::newRow("h264 from 0") << fixture("h264-aac.mp4") << 0 << 25.0;
    QTest::newRow("h264 at a keyframe") << fixture("h264-aac.mp4") << 2 << 25.0;
    QTest::newRow("raw h264 at 5") << fixture("video-20s.h264") << 5 << 10.0;
    QTest::newRow("raw h264 at 15") << fixture("video-20s.h264") << 15 << 10.0;
    QTest::newRow("raw hevc at 5") << fixture("video-20s.hevc") << 5 << 10.0;
    QTest::newRow("raw hevc at 12") << fixture("video-20s.hevc") << 12 << 10.0;
    QTest::newRow("h264 between keyframes") << fixture("h264-aac.mp4") << 3 << 25.0;
    QTest::newRow("h264 near the end") << fixture("h264-aac.mp4") << 5 << 25.0;
    QTest::newRow("vp9 between keyframes") << fixture("vp9-opus.mkv") << 3 << 25.0;
    QTest::newRow("10 fps video only") << fixture("video-10fps.mp4") << 2 << 10.0;
    QTest::newRow("mpeg-ts starting at 1.4 s") << fixture("h264-aac.ts") << 3 << 25.0;
    QTest::newRow("mpeg-ts from 0") << fixture("h264-aac.ts") << 0 << 25.0;
    // Two recordings joined end to end, whose times both run from 1.4 s: the second part's
    // times also occur in the first.
    QTest::newRow("joined mpeg-ts, first part") << fixture("joined.ts") << 1 << 25.0;
    QTest::newRow("joined mpeg-ts, first part, late") << fixture("joined.ts") << 2 << 25.0;
    QTest::newRow("joined mpeg-ts, second part") << fixture("joined.ts") << 5 << 25.0;
    QTest::newRow("joined mpeg-ts, second part, late") << fixture("joined.ts") << 7 << 25.0;
}

// The first picture is the one on screen at startSeconds (the one whose time span covers the
// start, or the first one when pictures begin a little after the container's start, as with
// Opus in Matroska or MPEG-TS), not the keyframe before it; pictures then follow in order.
void EngineTest::startsExactly() {
    QFETCH(QString, file);
    QFETCH(int, start);
    QFETCH(double, fps);
    MediaEngine engine;
    QVERIFY(engine.open(utf8(file), start));
    // Once hasFirstPicture() says so, the next poll has the picture, unless the pictures begin
    // after the start.
    FramePtr first;
    bool promised = false;
    bool broken = false;
    QVERIFY(pollUntil(engine, 5000, [&](const FramePtr& f, FrameStatus) {
        broken |= promised && !f;
        first = f;
        promised = engine.hasFirstPicture();
        return f != nullptr;
    }));
    QVERIFY2(!broken || first->pts > start,
             "hasFirstPicture() was true, the next poll found nothing");
    QVERIFY(engine.hasFirstPicture());
    const int index = frameIndex(*first);
    QVERIFY2(first->pts < start + 1 / fps && first->pts + 1 / fps > start,
             qPrintable(QString("first picture at %1 s").arg(first->pts)));
    QVERIFY2(std::abs(index - start * fps) <= 1, qPrintable(QString::number(index)));
    int last = index;
    int distinct = 0;
    bool backwards = false;
    QVERIFY(pollUntil(engine, 5000, [&](const FramePtr& f, FrameStatus s) {
        if (f && f.get() != first.get()) {
            const int i = frameIndex(*f);
            backwards |= i < last;
            distinct += i > last;
            last = std::max(last, i);
            first = f;
        }
        return distinct >= 3 || s == FrameStatus::EndOfStream;
    }));
    QVERIFY(distinct >= 3);
    QVERIFY(!backwards);
}

void EngineTest::picturesFollowOnAfterTheStart_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("start");
    QTest::newRow("closed GOP") << fixture("h264-aac.mp4") << 3;
    QTest::newRow("open GOP") << fixture("open-gop.mp4") << 3;
}

// From a start between keyframes, through the next keyframe and the pictures an open GOP
// places before it: every picture comes once, in order, none broken (each bar either bright or
// dark), and none that a poll could have had is passed over (where the decoder may hand over
// around the keyframe, none at all). A poll that a busy machine holds up past a picture's whole
// time is the machine's doing, not the engine's: such pictures are not counted.
void EngineTest::picturesFollowOnAfterTheStart() {
    QFETCH(QString, file);
    QFETCH(int, start);
    MediaEngine engine;
    QVERIFY(engine.open(utf8(file), start));
    std::vector<int> seen;
    std::vector<std::pair<double, double>> polls; // clock before and after each poll
    FramePtr last;
    QString broken;
    QElapsedTimer t;
    t.start();
    FrameStatus status = FrameStatus::NoFrame;
    while (t.elapsed() < 15000 && status != FrameStatus::EndOfStream &&
           engine.position() < start + 2.2) {
        const double before = engine.position();
        const FramePtr f = engine.pollFrame(&status);
        polls.push_back({before, engine.position()});
        if (f && f != last) {
            last = f;
            for (int b = 0; b < 8; ++b) {
                const int v = barLevel(f->data, f->width, f->height, f->stride, b);
                if (v > 60 && v < 190)
                    broken = QString("picture %1: bar %2 is %3").arg(frameIndex(*f)).arg(b).arg(v);
            }
            seen.push_back(frameIndex(*f));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    QVERIFY(!seen.empty());
    QCOMPARE(seen.front(), start * 25);
    QVERIFY2(seen.back() >= (start + 2) * 25, qPrintable(QString::number(seen.back())));
    // Picture i is on screen over [i/25, (i+1)/25): a poll wholly inside that should have it.
    const auto reachable = [&](int i) {
        return std::any_of(polls.begin(), polls.end(), [&](const std::pair<double, double>& p) {
            return p.first >= i / 25.0 && p.second < (i + 1) / 25.0;
        });
    };
    QStringList missing;
    for (std::size_t k = 1; k < seen.size(); ++k) {
        QVERIFY2(seen[k] > seen[k - 1],
                 qPrintable(QString("picture %1 after %2").arg(seen[k]).arg(seen[k - 1])));
        for (int i = seen[k - 1] + 1; i < seen[k]; ++i)
            if (reachable(i))
                missing << QString::number(i);
    }
    QVERIFY2(missing.size() <= 5, qPrintable("passed over: " + missing.join(' ')));
    // Around the next keyframe (every 2 s) none is missing.
    const int key = (start / 2 + 1) * 50;
    for (int i = key - 4; i <= key + 1; ++i)
        QVERIFY2(!missing.contains(QString::number(i)),
                 qPrintable(QString("picture %1 never came").arg(i)));
}

void EngineTest::startPastEnd_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("start");
    QTest::newRow("h264 at its end") << fixture("h264-aac.mp4") << 6;
    QTest::newRow("h264 far past") << fixture("h264-aac.mp4") << 3600;
    QTest::newRow("mp3 past") << fixture("tone.mp3") << 10;
    QTest::newRow("video only past") << fixture("video-10fps.mp4") << 5;
}

void EngineTest::startPastEnd() {
    QFETCH(QString, file);
    QFETCH(int, start);
    MediaEngine engine;
    QVERIFY(engine.open(utf8(file), start));
    QElapsedTimer t;
    t.start();
    bool sawPicture = false;
    QVERIFY(pollUntil(engine, 3000, [&](const FramePtr& f, FrameStatus s) {
        sawPicture |= f != nullptr;
        return s == FrameStatus::EndOfStream;
    }));
    QVERIFY2(t.elapsed() < 2000, "the end must come promptly");
    QVERIFY(!sawPicture);
    QVERIFY(engine.hasFirstPicture()); // none will come
    QVERIFY(engine.duration() > 0.0);
}

void EngineTest::pictureLayout_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("width");
    QTest::newRow("width 1") << fixture("width-1.mkv") << 1;
    QTest::newRow("width 3") << fixture("width-3.mkv") << 3;
    QTest::newRow("width 21") << fixture("width-21.mkv") << 21;
    QTest::newRow("width 1366") << fixture("width-1366.mkv") << 1366;
    QTest::newRow("10-bit, width 320") << fixture("width-320-10bit.mkv") << 320;
    QTest::newRow("10-bit, width 322") << fixture("width-322-10bit.mkv") << 322;
}

// Rows padded to 4 bytes and every pixel where it belongs: the fixtures brighten by 4 luma
// steps per row, so a wrong stride or a spill into the next row shows.
void EngineTest::pictureLayout() {
    QFETCH(QString, file);
    QFETCH(int, width);
    MediaEngine engine;
    QVERIFY(engine.open(utf8(file)));
    FramePtr f;
    QVERIFY(pollUntil(engine, 5000, [&](const FramePtr& p, FrameStatus) {
        f = p;
        return p != nullptr;
    }));
    QCOMPARE(f->width, width);
    QCOMPARE(f->height, 40);
    QCOMPARE(f->stride, (width * 3 + 3) / 4 * 4);
    for (int y = 0; y < f->height; ++y) {
        const int expected = static_cast<int>(std::lround(4 * y * 255.0 / 219.0));
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* px = f->data + y * f->stride + x * 3;
            for (int c = 0; c < 3; ++c)
                if (std::abs(px[c] - expected) > 3)
                    QFAIL(qPrintable(QString("pixel %1,%2 channel %3 is %4, expected %5")
                                         .arg(x)
                                         .arg(y)
                                         .arg(c)
                                         .arg(px[c])
                                         .arg(expected)));
        }
    }
}

void EngineTest::outputSize_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("wantWidth");
    QTest::addColumn<int>("wantHeight");
    QTest::newRow("own size") << 0 << 0 << 320 << 240;
    QTest::newRow("smaller, odd width") << 161 << 37 << 161 << 37;
    QTest::newRow("larger") << 640 << 480 << 640 << 480;
    QTest::newRow("rows not a multiple of 32 bytes") << 800 << 600 << 800 << 600;
    QTest::newRow("a side not positive") << -5 << 100 << 320 << 240;
}

// Pictures come at the size asked for, rows padded to 4 bytes, with the picture scaled whole
// into them (the frame index bars still read right); a size set while playing takes effect
// from a later picture.
void EngineTest::outputSize() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, wantWidth);
    QFETCH(int, wantHeight);
    MediaEngine engine;
    engine.setOutputSize(width, height);
    QVERIFY(engine.open(utf8(fixture("h264-aac.mp4"))));
    FramePtr f;
    QVERIFY(pollUntil(engine, 5000, [&](const FramePtr& p, FrameStatus) {
        f = p;
        return p != nullptr;
    }));
    QCOMPARE(f->width, wantWidth);
    QCOMPARE(f->height, wantHeight);
    QCOMPARE(f->stride, (wantWidth * 3 + 3) / 4 * 4);
    QCOMPARE(frameIndex(*f), 0);
    engine.setOutputSize(100, 60);
    QVERIFY(pollUntil(engine, 5000, [&](const FramePtr& p, FrameStatus) {
        f = p;
        return p && p->width == 100;
    }));
    QCOMPARE(f->height, 60);
    QCOMPARE(f->stride, 300);
    QVERIFY(frameIndex(*f) > 0);
}

void EngineTest::keptProportions_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("width"); // the output size
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("wantWidth"); // the picture's, kept
    QTest::addColumn<int>("wantHeight");
    const QString dvd = QStringLiteral(ORLUNE_ENGINE_FIXTURES "/anamorphic-720x576.mp4");
    const QString phone = QStringLiteral(ORLUNE_ENGINE_FIXTURES "/turn-90.mp4"); // 240x320 seen
    // 720x576 at 64:45 is seen at 1024x576: 16:9, not the 5:4 it is stored at.
    QTest::newRow("anamorphic, 4:3 window") << dvd << 800 << 600 << 800 << 450;
    QTest::newRow("anamorphic, 16:9 screen: fills it") << dvd << 1920 << 1080 << 1920 << 1080;
    QTest::newRow("anamorphic, much wider window") << dvd << 2000 << 300 << 534 << 300;
    QTest::newRow("anamorphic, much taller window") << dvd << 300 << 2000 << 300 << 168;
    QTest::newRow("turned a quarter, 4:3 window") << phone << 800 << 600 << 450 << 600;
    QTest::newRow("turned a quarter, much wider window") << phone << 2000 << 300 << 226 << 300;
    QTest::newRow("turned a quarter, much taller window") << phone << 300 << 2000 << 300 << 400;
    QTest::newRow("square pixels, odd rows rounded to a pair")
        << QStringLiteral(ORLUNE_ENGINE_FIXTURES "/h264-aac.mp4") << 801 << 1000 << 801 << 600;
    QTest::newRow("cover, square window")
        << QStringLiteral(PLAYBACK_CLIPS "/covered.mp3") << 800 << 800 << 800 << 600;
}

// Keeping proportions, pictures come at the largest size of their shape as seen (sample
// aspect ratio applied, turned upright) within the output size; switched while playing, later
// pictures fill the output size again, and back.
void EngineTest::keptProportions() {
    QFETCH(QString, file);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, wantWidth);
    QFETCH(int, wantHeight);
    MediaEngine engine;
    engine.setOutputSize(width, height);
    engine.setKeepProportions(true);
    QVERIFY(engine.open(utf8(file)));
    FramePtr f;
    QVERIFY(pollUntil(engine, 5000,
                      [&](const FramePtr& p, FrameStatus) { return (f = p) != nullptr; }));
    QCOMPARE(QSize(f->width, f->height), QSize(wantWidth, wantHeight));
    QCOMPARE(f->stride, (wantWidth * 3 + 3) / 4 * 4);
    if (file.endsWith(".mp3"))
        return; // a cover is one picture: a change comes with the next file
    engine.setKeepProportions(false);
    QVERIFY(pollUntil(engine, 5000, [&](const FramePtr& p, FrameStatus) {
        return p && p->width == width && p->height == height;
    }));
    engine.setKeepProportions(true);
    QVERIFY(pollUntil(engine, 5000, [&](const FramePtr& p, FrameStatus) {
        return p && p->width == wantWidth && p->height == wantHeight;
    }));
}

// A new engine opens before the old one is released; both play, and the survivor goes on.
void EngineTest::twoEnginesAtOnce() {
    auto a = std::make_unique<MediaEngine>();
    QVERIFY(a->open(utf8(fixture("h264-aac.mp4"))));
    QVERIFY(pollUntil(*a, 5000, [](const FramePtr& f, FrameStatus) { return f != nullptr; }));
    MediaEngine b;
    QVERIFY(b.open(utf8(fixture("vp9-opus.mkv")), 1));
    QVERIFY(pollUntil(b, 5000, [](const FramePtr& f, FrameStatus) { return f != nullptr; }));
    a.reset(); // destroyed while playing, without close
    const double at = b.position();
    int seen = -1;
    QVERIFY(pollUntil(b, 5000, [&](const FramePtr& f, FrameStatus) {
        if (f)
            seen = frameIndex(*f);
        return b.position() > at + 0.3 && seen > 25;
    }));
    b.close();
    b.close();
    FrameStatus status;
    QVERIFY(!b.pollFrame(&status));
    QCOMPARE(status, FrameStatus::EndOfStream);
}

void EngineTest::playsToEnd_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("driver");
    QTest::addColumn<double>("length"); // seconds of media; -1 when damaged
    QTest::addColumn<bool>("pictures");
    QTest::newRow("h264/aac") << fixture("h264-aac.mp4") << QByteArray("dummy") << 6.0 << true;
    QTest::newRow("vp9/opus") << fixture("vp9-opus.mkv") << QByteArray("dummy") << 6.0 << true;
    QTest::newRow("mpeg-ts") << fixture("h264-aac.ts") << QByteArray("dummy") << 6.0 << true;
    QTest::newRow("h264/aac without a device")
        << fixture("h264-aac.mp4") << QByteArray("none") << 6.0 << true;
    QTest::newRow("video only") << fixture("video-10fps.mp4") << QByteArray("dummy") << 4.0 << true;
    QTest::newRow("mp3") << fixture("tone.mp3") << QByteArray("dummy") << 4.0 << false;
    QTest::newRow("mp3 without a device")
        << fixture("tone.mp3") << QByteArray("none") << 4.0 << false;
    QTest::newRow("mp3 with cover") << fixture("cover.mp3") << QByteArray("dummy") << 4.0 << true;
    // No index: the length comes from the bit rate (3.03 and 3.05 s).
    QTest::newRow("mp3 without a xing header")
        << fixture("no-xing.mp3") << QByteArray("dummy") << 3.0 << false;
    QTest::newRow("raw adts aac") << fixture("raw.aac") << QByteArray("dummy") << 3.0 << false;
    QTest::newRow("gsm") << fixture("raw.gsm") << QByteArray("dummy") << 3.0 << false;
    QTest::newRow("5.1") << fixture("surround-5.1.m4a") << QByteArray("dummy") << 3.0 << false;
    QTest::newRow("7.1") << fixture("surround-7.1.mka") << QByteArray("dummy") << 3.0 << false;
    QTest::newRow("mono 22 kHz") << fixture("mono-22k.wav") << QByteArray("dummy") << 3.0 << false;
    QTest::newRow("3 channels unordered")
        << fixture("unordered-3ch.mka") << QByteArray("dummy") << 3.0 << false;
    QTest::newRow("truncated") << fixture("truncated.mp4") << QByteArray("dummy") << -1.0 << true;
    QTest::newRow("corrupted") << fixture("corrupted.mp4") << QByteArray("dummy") << -1.0 << true;
    QTest::newRow("mpeg-ts joined across a 30 s jump")
        << fixture("jump-30s.ts") << QByteArray("dummy") << 2.0 << true;
    QTest::newRow("sound ends after 1 s of 8")
        << fixture("sound-ends-early.nut") << QByteArray("dummy") << 7.96 << true;
    QTest::newRow("sound starts at 6 s")
        << fixture("sound-starts-late.mkv") << QByteArray("dummy") << 7.52 << true;
    QTest::newRow("sound with a 5.5 s gap")
        << fixture("sound-gap.mkv") << QByteArray("dummy") << 7.52 << true;
}

// Every kind of file plays in real time to EndOfStream, neither early nor hanging; pictures
// never go backwards; damaged files end too.
void EngineTest::playsToEnd() {
    QFETCH(QString, file);
    QFETCH(QByteArray, driver);
    QFETCH(double, length);
    QFETCH(bool, pictures);
    useAudio(driver.constData());
    MediaEngine engine;
    std::string error;
    QVERIFY2(engine.open(utf8(file), 0, &error), error.c_str());
    if (length > 0)
        QVERIFY2(std::abs(engine.duration() - length) < 0.1,
                 qPrintable(QString("length %1 s").arg(engine.duration())));
    QElapsedTimer t;
    t.start();
    int pictureCount = 0;
    int lastIndex = -1;
    bool backwards = false;
    FramePtr last; // held, so that a new picture never shares its address
    const bool ended = pollUntil(engine, 15000, [&](const FramePtr& f, FrameStatus s) {
        if (f && f != last) {
            last = f;
            ++pictureCount;
            if (!file.contains("cover") && length > 0) {
                const int i = frameIndex(*f);
                backwards |= i < lastIndex;
                lastIndex = std::max(i, lastIndex);
            }
        }
        return s == FrameStatus::EndOfStream;
    });
    QVERIFY2(ended, "no EndOfStream");
    QVERIFY2(!backwards, "a picture came after a later one");
    if (length > 0) {
        QVERIFY2(t.elapsed() >= (length - 0.3) * 1000, qPrintable(QString::number(t.elapsed())));
        QVERIFY2(t.elapsed() <= (length + 3.0) * 1000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(engine.position() >= length - 0.1);
    }
    QCOMPARE(pictureCount > 0, pictures);
}

// A stream that tells no length: the duration stays ahead of the position while playing, so
// a counter compared with it waits, and settles on the end position at the end.
void EngineTest::unknownDuration() {
    MediaEngine engine;
    QVERIFY(engine.open(utf8(fixture("video-10fps.h264"))));
    bool ahead = true;
    QVERIFY(pollUntil(engine, 10000, [&](const FramePtr&, FrameStatus s) {
        if (s == FrameStatus::EndOfStream)
            return true;
        ahead &= engine.duration() >= engine.position() + 0.5;
        return false;
    }));
    QVERIFY(ahead);
    const double end = engine.duration();
    QVERIFY(std::abs(end - 4.0) < 0.15);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // time passes after the end
    QCOMPARE(engine.duration(), end);
}

void EngineTest::stillPicturesRepeat_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("10 fps") << fixture("video-10fps.mp4");
    QTest::newRow("cover art") << fixture("cover.mp3");
}

// Once a picture has come, every poll until the end returns one (no black flashes), and a
// picture handed out again is the very same object.
void EngineTest::stillPicturesRepeat() {
    QFETCH(QString, file);
    MediaEngine engine;
    QVERIFY(engine.open(utf8(file)));
    FramePtr previous;
    int repeats = 0;
    int gaps = 0;
    QVERIFY(pollUntil(engine, 10000, [&](const FramePtr& f, FrameStatus s) {
        if (s == FrameStatus::EndOfStream)
            return true;
        if (previous && !f)
            ++gaps;
        if (previous && f && f.get() == previous.get())
            ++repeats;
        if (f)
            previous = f;
        return false;
    }));
    QCOMPARE(gaps, 0);
    QVERIFY(repeats > 10);
    if (file.contains("cover")) {
        // the cover is a 64x48 picture of colour C86432
        QCOMPARE(previous->width, 64);
        const std::uint8_t* px = previous->data + 24 * previous->stride + 32 * 3;
        QVERIFY(std::abs(px[0] - 0xC8) < 8 && std::abs(px[1] - 0x64) < 8 &&
                std::abs(px[2] - 0x32) < 8);
    }
}

// Paused: the clock stands, no new picture comes and the engine burns no CPU, no thread waking
// on a timer; resuming goes on from the same place.
void EngineTest::pauseStopsEverything() {
    MediaEngine engine;
    QVERIFY(engine.open(utf8(fixture("h264-aac.mp4"))));
    QVERIFY(waitForPosition(engine, 1.0, 5000));
    engine.togglePause();
    QVERIFY(engine.isPaused());
    FrameStatus status;
    const FramePtr held = engine.pollFrame(&status);
    QVERIFY(held);
    const double at = engine.position();
    // Let anything still in flight settle, then measure a quiet stretch.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cpu = cpuSeconds();
    const long waited = waits();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const double used = cpuSeconds() - cpu;
    const long woken = waits() - waited;
    QCOMPARE(engine.position(), at);
    QCOMPARE(engine.pollFrame(&status).get(), held.get());
    if (cpu >= 0)
        QVERIFY2(used < 0.06, qPrintable(QString("%1 s of CPU while paused").arg(used)));
    // No thread wakes on a timer while paused: this one's sleep, and nothing else, ends here.
    if (waited >= 0)
        QVERIFY2(woken < 10, qPrintable(QString("%1 wakes while paused").arg(woken)));
    engine.togglePause();
    QVERIFY(!engine.isPaused());
    QVERIFY(waitForPosition(engine, at + 0.5, 5000));
    const FramePtr later = engine.pollFrame(&status);
    QVERIFY(later && frameIndex(*later) > frameIndex(*held));
    QVERIFY(frameIndex(*later) <= static_cast<int>((at + 0.8) * 25));
}

void EngineTest::soundLevel_data() {
    QTest::addColumn<double>("volume");
    QTest::newRow("full") << 1.0;
    QTest::newRow("half") << 0.5;
    QTest::newRow("a tenth") << 0.1;
    QTest::newRow("silent") << 0.0;
}

// The tone (half scale) reaches the device scaled by the volume; at 0 nothing is heard.
void EngineTest::soundLevel() {
    QFETCH(double, volume);
    SoundRecording recording;
    {
        MediaEngine engine;
        engine.setVolume(volume);
        QVERIFY(engine.open(utf8(fixture("tone.mp3"))));
        QVERIFY(waitForPosition(engine, 1.2, 5000));
    }
    const Sound s = recording.read(2, 48000);
    const std::size_t first = s.firstSound();
    if (volume == 0.0) {
        QVERIFY(s.frames() > s.seconds(1.0));
        QCOMPARE(s.peak(0, s.frames()), 0.0);
        return;
    }
    QVERIFY(first < s.frames());
    const double level = s.peak(first + s.seconds(0.2), first + s.seconds(0.9));
    QVERIFY2(std::abs(level - 0.5 * volume) < 0.03 * volume + 0.002,
             qPrintable(QString::number(level)));
}

void EngineTest::soundLayouts_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("channels"); // what the device is asked for
    QTest::addColumn<int>("rate");
    QTest::newRow("5.1") << fixture("surround-5.1.m4a") << 6 << 48000;
    QTest::newRow("7.1") << fixture("surround-7.1.mka") << 8 << 48000;
    QTest::newRow("mono 22 kHz") << fixture("mono-22k.wav") << 1 << 22050;
    QTest::newRow("3 channels unordered") << fixture("unordered-3ch.mka") << 2 << 48000;
    QTest::newRow("stereo mp3") << fixture("tone.mp3") << 2 << 48000;
}

// Every layout plays all of its sound: the tone is there and the amount of sound matches the
// media's length at the device's rate and channel count.
void EngineTest::soundLayouts() {
    QFETCH(QString, file);
    QFETCH(int, channels);
    QFETCH(int, rate);
    SoundRecording recording;
    double length = 0;
    {
        MediaEngine engine;
        QVERIFY(engine.open(utf8(file)));
        length = engine.duration();
        QVERIFY(playToEnd(engine, 10000));
    }
    const Sound s = recording.read(channels, rate);
    const std::size_t first = s.firstSound();
    const std::size_t last = s.lastSound();
    QVERIFY(first < last);
    const double heard = static_cast<double>(last - first) / rate;
    QVERIFY2(std::abs(heard - length) < 0.1,
             qPrintable(QString("%1 s heard of %2 s").arg(heard).arg(length)));
    QVERIFY(s.peak(first, last) > 0.2);
}

void EngineTest::soundStartsAtStart_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("start");
    QTest::newRow("aac from 0") << fixture("h264-aac.mp4") << 0;
    QTest::newRow("aac at 3") << fixture("h264-aac.mp4") << 3;
    QTest::newRow("opus at 3") << fixture("vp9-opus.mkv") << 3;
    QTest::newRow("aac at 5") << fixture("h264-aac.mp4") << 5;
    QTest::newRow("aac in mpeg-ts at 3") << fixture("h264-aac.ts") << 3;
}

// The first sound is the one at startSeconds: its level is that of the start's second
// (0.1 per second from 0.1), not that of the keyframe before it.
void EngineTest::soundStartsAtStart() {
    QFETCH(QString, file);
    QFETCH(int, start);
    SoundRecording recording;
    {
        MediaEngine engine;
        QVERIFY(engine.open(utf8(file), start));
        QVERIFY(waitForPosition(engine, start + 0.4, 5000));
    }
    const Sound s = recording.read(2, 48000);
    const std::size_t first = s.firstSound();
    QVERIFY(first < s.frames());
    const double expected = 0.1 * (start + 1);
    const double level = s.peak(first + s.seconds(0.01), first + s.seconds(0.1));
    QVERIFY2(std::abs(level - expected) < 0.03,
             qPrintable(QString("level %1, expected %2").arg(level).arg(expected)));
}

// Pausing silences the device for as long as the pause lasts, and the sound fades out and
// in instead of stopping dead: no step between samples beyond what the tone itself makes.
void EngineTest::pauseIsSilentAndClickFree() {
    SoundRecording recording;
    {
        MediaEngine engine;
        QVERIFY(engine.open(utf8(fixture("tone.mp3"))));
        QVERIFY(waitForPosition(engine, 0.8, 5000));
        engine.togglePause();
        const double at = engine.position();
        std::this_thread::sleep_for(std::chrono::milliseconds(700)); // the pause itself
        QCOMPARE(engine.position(), at);
        engine.togglePause();
        QVERIFY(waitForPosition(engine, at + 0.6, 5000));
        // Pause before closing so that the end of the file is a fade too.
        engine.togglePause();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const Sound s = recording.read(2, 48000);
    const std::size_t first = s.firstSound(0);
    const std::size_t last = s.lastSound(0);
    QVERIFY(first < last);
    // The longest silence between the first and the last sound is the pause.
    std::size_t run = 0, longest = 0;
    for (std::size_t i = first; i <= last; ++i) {
        const bool silent = s.samples[i * 2] == 0 && s.samples[i * 2 + 1] == 0;
        run = silent ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const double pause = static_cast<double>(longest) / s.rate;
    QVERIFY2(pause > 0.4 && pause < 1.2, qPrintable(QString::number(pause)));
    // A 440 Hz tone at half scale moves at most 2*pi*440/48000*0.5*32767 per sample.
    const double maxStep = 2 * 3.14159265358979 * 440 / 48000 * 0.5 * 32767;
    int worst = 0;
    for (std::size_t i = 1; i < s.frames(); ++i)
        worst = std::max(worst, std::abs(s.samples[i * 2] - s.samples[(i - 1) * 2]));
    QVERIFY2(worst < maxStep * 1.3, qPrintable(QString("step %1 > %2").arg(worst).arg(maxStep)));
}

// The clock follows the sound actually handed to the device.
void EngineTest::amountPlayedMatchesClock() {
    SoundRecording recording;
    double clock = 0;
    {
        MediaEngine engine;
        QVERIFY(engine.open(utf8(fixture("tone.mp3"))));
        QVERIFY(waitForPosition(engine, 2.0, 5000));
        clock = engine.position();
        engine.close(); // stops the sound at once
    }
    const Sound s = recording.read(2, 48000);
    const std::size_t first = s.firstSound();
    QVERIFY(first < s.frames());
    const double played = static_cast<double>(s.frames() - first) / s.rate;
    QVERIFY2(std::abs(played - clock) < 0.1,
             qPrintable(QString("played %1 s, clock %2 s").arg(played).arg(clock)));
}

// A jump closes the engine and opens the file again at once: the new engine takes over the
// device the old one left, so the recording goes on in one piece with the sound of both (a
// device opened afresh would start it anew).
void EngineTest::jumpTakesOverTheDevice() {
    SoundRecording recording;
    double heard = 0;
    {
        MediaEngine engine;
        QVERIFY(engine.open(utf8(fixture("tone.mp3"))));
        QVERIFY(waitForPosition(engine, 0.6, 5000));
        heard = engine.position();
        engine.close();
        QVERIFY(engine.open(utf8(fixture("tone.mp3")), 2));
        QVERIFY(waitForPosition(engine, 2.6, 5000));
        heard += engine.position() - 2;
    }
    const Sound s = recording.read(2, 48000);
    const std::size_t first = s.firstSound();
    QVERIFY(first < s.frames());
    const double played = static_cast<double>(s.frames() - first) / s.rate;
    // Between the two, the device waits in silence while the new engine opens.
    QVERIFY2(played > heard - 0.1 && played < heard + 0.6,
             qPrintable(QString("recorded %1 s, heard %2 s").arg(played).arg(heard)));
}

void EngineTest::reopenTakesTheFileAsItIs_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("width"); // the second file's pictures
    QTest::newRow("mp4 again") << fixture("h264-aac.mp4") << fixture("h264-aac.mp4") << 3 << 320;
    QTest::newRow("matroska again")
        << fixture("vp9-opus.mkv") << fixture("vp9-opus.mkv") << 3 << 320;
    // Same container, codec and time base; only the picture's width (which FFV1 takes from
    // the container) and the bytes differ.
    QTest::newRow("another file under the same name")
        << fixture("width-21.mkv") << fixture("width-1366.mkv") << 0 << 1366;
}

// A jump opens the file it just closed again: the new engine gives exactly what an engine
// opening that file afresh gives, and a file replaced in between is read as the new one.
void EngineTest::reopenTakesTheFileAsItIs() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, start);
    QFETCH(int, width);
    struct Seen {
        QByteArray picture;
        int width = 0;
        int height = 0;
        double pts = -1;
        double duration = -1;
    };
    auto firstPicture = [&](const QString& file, Seen* seen) {
        MediaEngine engine;
        if (!engine.open(utf8(file), start))
            return false;
        FramePtr f;
        if (!pollUntil(engine, 5000,
                       [&](const FramePtr& p, FrameStatus) { return (f = p) != nullptr; }))
            return false;
        seen->width = f->width;
        seen->height = f->height;
        seen->pts = f->pts;
        seen->duration = engine.duration();
        for (int y = 0; y < f->height; ++y)
            seen->picture.append(reinterpret_cast<const char*>(f->data + y * f->stride),
                                 f->width * 3);
        return true;
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("clip." + QFileInfo(before).suffix());
    QVERIFY(QFile::copy(before, path));
    Seen first;
    QVERIFY(firstPicture(path, &first));
    if (after != before) {
        // A closed engine lets its file go in the background; Windows refuses to remove a file
        // still open, so the test waits for that, and nothing may hold the file afterwards.
        MediaEngine::waitForClosed();
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::copy(after, path));
    }
    Seen again;
    QVERIFY(firstPicture(path, &again));
    Seen fresh;
    QVERIFY(firstPicture(after, &fresh));
    QCOMPARE(again.width, width);
    QCOMPARE(fresh.width, width);
    QCOMPARE(again.height, fresh.height);
    QCOMPARE(again.pts, fresh.pts);
    QCOMPARE(again.duration, fresh.duration);
    QVERIFY2(again.picture == fresh.picture, "the reopened file's first picture differs");
}

namespace {

// Stretches of sound in s: [start, end) in seconds, split by at least 0.3 s of silence.
std::vector<std::pair<double, double>> soundRuns(const Sound& s) {
    std::vector<std::pair<double, double>> runs;
    const std::size_t quiet = s.seconds(0.3);
    std::size_t silentFor = quiet;
    for (std::size_t i = 0; i < s.frames(); ++i) {
        bool loud = false;
        for (int c = 0; c < s.channels; ++c)
            loud |= std::abs(s.samples[i * s.channels + c]) > 64;
        if (loud) {
            if (silentFor >= quiet)
                runs.push_back({double(i) / s.rate, double(i + 1) / s.rate});
            runs.back().second = double(i + 1) / s.rate;
            silentFor = 0;
        } else {
            ++silentFor;
        }
    }
    return runs;
}

} // namespace

void EngineTest::soundOfAnyRateKeepsItsTime_data() {
    QTest::addColumn<QByteArray>("media");
    QTest::addColumn<double>("length");
    QTest::addColumn<double>("heard");   // seconds of it heard
    QTest::addColumn<int>("deviceRate"); // what SDL's disk driver plays it at
    for (int rate : {1, 61, 8000, 11025, 44100, 192000, 768000}) {
        // Two samples at 1 Hz are shorter than any resampling filter: only their time passes.
        const double length = rate == 1 ? 2.0 : 1.0;
        QTest::addRow("%d Hz", rate)
            << halfScaleWav(rate, length) << length << (rate == 1 ? 0.0 : length)
            << (rate == 1 || rate == 61 || rate == 768000 ? 48000 : rate);
    }
    // Electronic Arts' ea_cdata header alone: a few milliseconds of sound at 61 Hz.
    QTest::newRow("4-byte ea_cdata at 61 Hz")
        << QByteArray::fromBase64("BAAAPQ==") << 0.0 << 0.0 << 48000;
}

// Sound at any rate a file declares plays in its own time, all of it at the device's rate,
// and the engine then closes at once: SDL's audio thread (its disk driver too) sleeps a
// device buffer's time, which at a rate of a few hertz would be minutes.
void EngineTest::soundOfAnyRateKeepsItsTime() {
    QFETCH(QByteArray, media);
    QFETCH(double, length);
    QFETCH(double, heard);
    QFETCH(int, deviceRate);
    QTemporaryDir dir;
    const QString file = dir.filePath("sound");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(media);
    }
    SoundRecording recording;
    QElapsedTimer t;
    {
        MediaEngine engine;
        QVERIFY(engine.open(utf8(file)));
        t.start();
        QVERIFY2(playToEnd(engine, static_cast<int>((length + 5.0) * 1000)), "no EndOfStream");
        const double took = t.elapsed() / 1000.0;
        QVERIFY2(took >= length - 0.3 && took <= length + 3.0,
                 qPrintable(QString("played in %1 s").arg(took)));
        t.restart();
        engine.close();
        MediaEngine::waitForClosed();
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString("closed in %1 ms").arg(t.elapsed())));
    }
    if (heard == 0)
        return;
    const Sound s = recording.read(1, deviceRate);
    const std::size_t first = s.firstSound();
    QVERIFY(first < s.frames());
    const double got = static_cast<double>(s.lastSound() - first) / deviceRate;
    QVERIFY2(std::abs(got - heard) < 0.1 * heard,
             qPrintable(QString("%1 s heard of %2 s").arg(got).arg(heard)));
    const double level = s.peak(first + s.seconds(0.4 * heard), first + s.seconds(0.6 * heard));
    QVERIFY2(std::abs(level - 0.5) < 0.05, qPrintable(QString("level %1").arg(level)));
}

void EngineTest::soundKeepsItsTime_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("silentUntil"); // the clock reading before which nothing is heard
    QTest::addColumn<QVector<double>>(
        "starts");                     // where each stretch of sound begins, after the first
    QTest::addColumn<double>("heard"); // seconds of sound in all
    QTest::newRow("first sound at 6 s")
        << fixture("sound-starts-late.mkv") << 5.8 << QVector<double>{} << 1.5;
    QTest::newRow("a 5.5 s gap") << fixture("sound-gap.mkv") << 0.0 << QVector<double>{6.5} << 2.0;
}

// Silence fills where the file has no sound, so what is heard stays at its time: nothing
// before the first sound's time, and each stretch after a gap where the gap ends.
void EngineTest::soundKeepsItsTime() {
    QFETCH(QString, file);
    QFETCH(double, silentUntil);
    QFETCH(QVector<double>, starts);
    QFETCH(double, heard);
    SoundRecording recording;
    {
        MediaEngine engine;
        QVERIFY(engine.open(utf8(file)));
        if (silentUntil > 0) {
            QVERIFY(waitForPosition(engine, silentUntil, 15000));
            const Sound early = recording.read(2, 48000);
            QVERIFY2(early.firstSound() >= early.frames(), "sound heard before its time");
        }
        QVERIFY(playToEnd(engine, 15000));
    }
    const Sound s = recording.read(2, 48000);
    const auto runs = soundRuns(s);
    QCOMPARE(runs.size(), static_cast<std::size_t>(starts.size() + 1));
    double total = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        total += runs[i].second - runs[i].first;
        if (i > 0) {
            const double at = runs[i].first - runs[0].first;
            QVERIFY2(std::abs(at - starts[int(i) - 1]) < 0.04 + 0.01,
                     qPrintable(QString("stretch %1 at %2 s").arg(i).arg(at)));
        }
    }
    QVERIFY2(std::abs(total - heard) < 0.1, qPrintable(QString("%1 s heard").arg(total)));
}

void EngineTest::joinedRecordings_data() {
    QTest::addColumn<int>("start");
    QTest::newRow("from the start") << 0;
    QTest::newRow("from 2 s, a time both parts have") << 2;
}

// Two MPEG-TS recordings joined with cat, both clocks from 1.4 s: both play in order and in
// full (frame indices 0-99, then 100-199) from the start on, with all of both sounds, and the
// length grows to cover them.
void EngineTest::joinedRecordings() {
    QFETCH(int, start);
    SoundRecording recording;
    int last = -1;
    int distinct = 0;
    bool backwards = false;
    qint64 elapsed = 0;
    double length = 0;
    {
        MediaEngine engine;
        QVERIFY(engine.open(utf8(fixture("joined.ts")), start));
        QElapsedTimer t;
        t.start();
        FramePtr seen; // held, so that a new picture never shares its address
        QVERIFY(pollUntil(engine, 20000, [&](const FramePtr& f, FrameStatus s) {
            if (f && f != seen) {
                seen = f;
                const int i = frameIndex(*f);
                backwards |= i < last;
                distinct += i > last;
                last = std::max(last, i);
            }
            return s == FrameStatus::EndOfStream;
        }));
        elapsed = t.elapsed();
        length = engine.duration();
    }
    QVERIFY(!backwards);
    const double left = 8.0 - start;
    QVERIFY2(last >= 195 && distinct >= 170 * left / 8,
             qPrintable(QString("last %1, %2 pictures").arg(last).arg(distinct)));
    QVERIFY2(elapsed > (left - 0.4) * 1000 && elapsed < (left + 3) * 1000,
             qPrintable(QString::number(elapsed)));
    QVERIFY2(length > 7.8, qPrintable(QString::number(length)));
    const Sound s = recording.read(2, 48000);
    const auto runs = soundRuns(s);
    QVERIFY(!runs.empty());
    const double heard = runs.back().second - runs.front().first;
    // Each part: 3.97 s of sound, the second placed where the first part's pictures end.
    QVERIFY2(std::abs(heard - left) < 0.15, qPrintable(QString("%1 s heard").arg(heard)));
}

void EngineTest::fastVideoKeepsUp_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("fps");
    QTest::newRow("240 fps") << fixture("video-240fps.mp4") << 240.0;
    QTest::newRow("144 fps") << fixture("video-144fps.mp4") << 144.0;
}

// Polled every 50 ms as the window does, a clip of more pictures a second than that plays in
// step with its sound and ends on time: the pictures that cannot be shown are dropped.
void EngineTest::fastVideoKeepsUp() {
    QFETCH(QString, file);
    QFETCH(double, fps);
    MediaEngine engine;
    QVERIFY(engine.open(utf8(file)));
    QElapsedTimer t;
    t.start();
    int polls = 0;
    int late = 0;
    double lastPts = 0;
    FrameStatus status = FrameStatus::NoFrame;
    while (t.elapsed() < 12000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double clock = engine.position();
        const FramePtr f = engine.pollFrame(&status);
        if (status == FrameStatus::EndOfStream)
            break;
        if (!f)
            continue;
        ++polls;
        lastPts = f->pts;
        late += std::abs(clock - f->pts) > 1.0 / fps + 0.03;
    }
    QCOMPARE(status, FrameStatus::EndOfStream);
    QVERIFY2(t.elapsed() < 5500, qPrintable(QString::number(t.elapsed())));
    QVERIFY2(lastPts > 3.8, qPrintable(QString::number(lastPts)));
    QVERIFY2(late <= polls / 10,
             qPrintable(QString("%1 of %2 polls out of step").arg(late).arg(polls)));
}

// Polled on a steady 50 ms tick (pictures no tick can reach are not even decoded), every poll
// still gets the picture due at its moment: frame index = clock x 25, give or take the one at a
// boundary.
void EngineTest::pollsOnATickGetTheirPicture() {
    MediaEngine engine;
    QVERIFY(engine.open(utf8(fixture("h264-aac.mp4"))));
    auto next = std::chrono::steady_clock::now();
    int polls = 0, offByOne = 0, wrong = 0;
    FrameStatus status = FrameStatus::NoFrame;
    while (status != FrameStatus::EndOfStream && polls < 200) {
        next += std::chrono::milliseconds(50);
        std::this_thread::sleep_until(next);
        const double before = engine.position();
        const FramePtr f = engine.pollFrame(&status);
        const double after = engine.position();
        if (!f || before < 0.5 || after > 5.8)
            continue;
        ++polls;
        const int index = frameIndex(*f);
        const int early = static_cast<int>(std::floor(before * 25 + 1e-6));
        const int late = static_cast<int>(std::floor(after * 25 + 1e-6));
        if (index < early - 1 || index > late + 1)
            ++wrong;
        else if (index < early || index > late)
            ++offByOne;
    }
    QVERIFY(polls > 80);
    QCOMPARE(wrong, 0);
    QVERIFY2(offByOne <= polls / 10, qPrintable(QString("%1 of %2").arg(offByOne).arg(polls)));
}

// A clip whose rate changes (3 s at 15 fps, then 240 fps), polled on a steady 50 ms tick:
// every picture of the slow stretch lasts longer than the tick and is handed out, though
// pictures of the average length (14 ms) would often fall between two ticks.
void EngineTest::variableRatePicturesAllCome() {
    MediaEngine engine;
    QVERIFY(engine.open(utf8(fixture("variable-rate.mp4"))));
    // Polls at media times 22 ms past each multiple of 50 ms, which come more than 14 ms after
    // the start of two of every three 15 fps pictures.
    QVERIFY(waitForPosition(engine, 0.01, 5000));
    const double phase = std::fmod(0.022 - std::fmod(engine.position(), 0.05) + 0.05, 0.05);
    auto next = std::chrono::steady_clock::now() +
                std::chrono::microseconds(static_cast<int>(phase * 1e6)) -
                std::chrono::milliseconds(50);
    constexpr int kSlow = 45;
    std::vector<bool> seen(kSlow, false);
    std::vector<bool> polled(kSlow, false); // a poll fell wholly inside the picture's time
    FrameStatus status = FrameStatus::NoFrame;
    for (int polls = 0; status != FrameStatus::EndOfStream && polls < 200; ++polls) {
        next += std::chrono::milliseconds(50);
        std::this_thread::sleep_until(next);
        const double before = engine.position();
        const FramePtr f = engine.pollFrame(&status);
        const int slot = static_cast<int>(std::floor(before * 15));
        if (slot >= 0 && slot < kSlow &&
            static_cast<int>(std::floor(engine.position() * 15)) == slot)
            polled[slot] = true;
        const int k = f ? static_cast<int>(std::lround(f->pts * 15)) : -1;
        if (k >= 0 && k < kSlow && frameIndex(*f) == 16 * k % 256)
            seen[k] = true;
        if (before > kSlow / 15.0)
            break;
    }
    QStringList missing;
    for (int k = 0; k < kSlow; ++k)
        if (polled[k] && !seen[k])
            missing << QString::number(k);
    // A poll held up by a busy machine may come after its picture's time; one such is allowed.
    QVERIFY2(missing.size() <= 1, qPrintable("never shown: " + missing.join(' ')));
}

void EngineTest::reorderedPicturesKeepTheirTimes_data() {
    QTest::addColumn<QString>("file");
    // Picture times by which a picture is shown after its own: AVI keeps decoding times only,
    // and a picture comes out of the decoder once the next has gone in.
    QTest::addColumn<int>("delay");
    // Picture times at the start whose pictures may come out of order: a VOL header that does
    // not tell the decoder of B pictures leaves it to find them at the first one.
    QTest::addColumn<int>("settle");
    QTest::newRow("divx, packed b pictures") << fixture("divx-packed.avi") << 1 << 2;
    QTest::newRow("xvid avi") << fixture("xvid.avi") << 1 << 0;
    QTest::newRow("mpeg-4 in mp4") << fixture("mpeg4.mp4") << 0 << 0;
}

// MPEG-4 Part 2 with B pictures (30 fps, 180 pictures, sound beside them): every picture
// handed out carries the time of its place in the clip, so times rise by one picture each and
// the last picture comes last, at its own time.
void EngineTest::reorderedPicturesKeepTheirTimes() {
    QFETCH(QString, file);
    QFETCH(int, delay);
    QFETCH(int, settle);
    if (!QFile::exists(file))
        QSKIP("the packed AVI is made only where the test programs run natively");
    constexpr int kPictures = 180;
    constexpr double kFps = 30.0;
    MediaEngine engine;
    QVERIFY(engine.open(utf8(file)));
    QStringList wrongTimes;
    double lastPts = -1.0;
    int last = -1;
    int pictures = 0;
    QElapsedTimer t;
    t.start();
    FrameStatus status = FrameStatus::NoFrame;
    while (status != FrameStatus::EndOfStream && t.elapsed() < 15000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const FramePtr f = engine.pollFrame(&status);
        if (!f || f->pts == lastPts)
            continue;
        const int index = frameIndex(*f);
        const int at = static_cast<int>(std::lround(f->pts * kFps)) - delay;
        if (at >= settle && (at != index || f->pts < lastPts))
            wrongTimes << QString("%1 at %2").arg(index).arg(at);
        lastPts = f->pts;
        last = index;
        ++pictures;
    }
    QCOMPARE(status, FrameStatus::EndOfStream);
    QVERIFY2(wrongTimes.isEmpty(),
             qPrintable("pictures at the time of another: " + wrongTimes.join(", ")));
    QCOMPARE(last, kPictures - 1);
    // Pictures passed over by a poll late on a busy machine are not counted against the clip.
    QVERIFY2(pictures > kPictures / 2, qPrintable(QString::number(pictures)));
}

// Nobody looking (setPicturesShown(false)), polls hand out the picture they had while the clock
// runs on; shown again, the very next poll has the picture due at the clock. An engine opened
// unseen hands out no picture, has the one of the moment once shown, and still ends.
void EngineTest::unseenPicturesWaitForTheWindow() {
    const auto atClock = [](MediaEngine& engine, const FramePtr& f, double before) {
        const double after = engine.position();
        if (!f)
            return QStringLiteral("no picture");
        const int index = frameIndex(*f);
        if (index < std::floor(before * 25 + 1e-6) - 1 || index > std::floor(after * 25) + 1)
            return QString("picture %1 at %2-%3 s").arg(index).arg(before).arg(after);
        return QString();
    };
    FrameStatus status = FrameStatus::NoFrame;
    {
        MediaEngine engine;
        QVERIFY(engine.open(utf8(fixture("h264-aac.mp4"))));
        QVERIFY(waitForPosition(engine, 1.0, 5000));
        const FramePtr shown = engine.pollFrame(&status);
        QVERIFY(shown);
        engine.setPicturesShown(false);
        int others = 0;
        QVERIFY(!pollUntil(engine, 1000, [&](const FramePtr& f, FrameStatus) {
            others += f != shown;
            return false;
        }));
        QCOMPARE(others, 0);
        engine.setPicturesShown(true);
        const double before = engine.position();
        QVERIFY(before > 1.8);
        const FramePtr next = engine.pollFrame(&status);
        const QString wrong = atClock(engine, next, before);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
    MediaEngine engine;
    engine.setPicturesShown(false);
    QVERIFY(engine.open(utf8(fixture("h264-aac.mp4")), 2));
    int handedOut = 0;
    QVERIFY(pollUntil(engine, 5000, [&](const FramePtr& f, FrameStatus) {
        handedOut += f != nullptr;
        return engine.position() >= 3.0;
    }));
    QCOMPARE(handedOut, 0);
    engine.setPicturesShown(true);
    const double before = engine.position();
    const QString wrong = atClock(engine, engine.pollFrame(&status), before);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    engine.setPicturesShown(false);
    QVERIFY(playToEnd(engine, 8000));
}

// 8-bit pictures, then 10-bit ones of the same size and colour: the converter keeps the
// BT.709 matrix across the switch, so both show (31,127,223).
void EngineTest::coloursAfterDepthChange() {
    MediaEngine engine;
    QVERIFY(engine.open(utf8(fixture("depth-switch.ts"))));
    FramePtr first;
    FramePtr last;
    QVERIFY(pollUntil(engine, 10000, [&](const FramePtr& f, FrameStatus s) {
        if (f && !first)
            first = f;
        if (f)
            last = f;
        return s == FrameStatus::EndOfStream;
    }));
    QVERIFY(first && last && last->pts > 1.5);
    for (const FramePtr& f : {first, last}) {
        const std::uint8_t* px = f->data + (f->height / 2) * f->stride + (f->width / 2) * 3;
        const int want[3] = {31, 127, 223};
        for (int c = 0; c < 3; ++c)
            QVERIFY2(
                std::abs(px[c] - want[c]) <= 3,
                qPrintable(
                    QString("at %1 s: (%2,%3,%4)").arg(f->pts).arg(px[0]).arg(px[1]).arg(px[2])));
    }
}

void EngineTest::turnedPicturesStandUpright_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width"); // asked for; 0: the picture's own
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("wantWidth");
    QTest::addColumn<int>("wantHeight");
    QTest::newRow("90, own size") << "90" << 0 << 0 << 240 << 320;
    QTest::newRow("90, scaled") << "90" << 120 << 160 << 120 << 160;
    QTest::newRow("180") << "180" << 0 << 0 << 320 << 240;
    QTest::newRow("270, own size") << "270" << 0 << 0 << 240 << 320;
    QTest::newRow("270, scaled to odd rows") << "270" << 121 << 161 << 121 << 161;
    QTest::newRow("mirrored") << "mirror" << 0 << 0 << 320 << 240;
    QTest::newRow("mirrored quarter turn") << "transpose" << 0 << 0 << 240 << 320;
}

// A picture stored turned comes out upright, as the ffmpeg tool shows it: its white, red and
// blue corners where the tool's picture has them, at the size asked for (the size seen).
void EngineTest::turnedPicturesStandUpright() {
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, wantWidth);
    QFETCH(int, wantHeight);
    const QString base = QStringLiteral(ORLUNE_ENGINE_FIXTURES "/turn-") + name;
    QFile ref(base + ".rgb");
    QVERIFY(ref.open(QIODevice::ReadOnly));
    const QByteArray want = ref.readAll();
    const int refWidth = wantWidth > wantHeight ? 320 : 240;
    const int refHeight = wantWidth > wantHeight ? 240 : 320;
    QCOMPARE(want.size(), refWidth * refHeight * 3);
    MediaEngine engine;
    engine.setOutputSize(width, height);
    QVERIFY(engine.open(utf8(base + ".mp4")));
    FramePtr f;
    QVERIFY(pollUntil(engine, 5000,
                      [&](const FramePtr& p, FrameStatus) { return (f = p) != nullptr; }));
    QCOMPARE(f->width, wantWidth);
    QCOMPARE(f->height, wantHeight);
    QCOMPARE(f->stride, (wantWidth * 3 + 3) / 4 * 4);
    // The middle of each cell of a 5 x 5 grid: the coloured blocks are such cells.
    for (int gy = 0; gy < 5; ++gy) {
        for (int gx = 0; gx < 5; ++gx) {
            const int x = (2 * gx + 1) * f->width / 10;
            const int y = (2 * gy + 1) * f->height / 10;
            const int rx = (2 * gx + 1) * refWidth / 10;
            const int ry = (2 * gy + 1) * refHeight / 10;
            const std::uint8_t* got = f->data + y * f->stride + x * 3;
            const auto* exp =
                reinterpret_cast<const std::uint8_t*>(want.constData()) + (ry * refWidth + rx) * 3;
            const QString off = colourOff(got, exp, 24, "the tool shows");
            if (!off.isEmpty())
                QFAIL(qPrintable(QString("cell %1,%2: %3").arg(gx).arg(gy).arg(off)));
        }
    }
}

void EngineTest::hdrIsToneMapped_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width"); // asked for; 0: the picture's own
    QTest::addColumn<int>("height");
    QTest::newRow("own size") << "hdr10" << 0 << 0;
    QTest::newRow("scaled, odd rows") << "hdr10" << 161 << 121;
    QTest::newRow("4:4:4, scaled") << "hdr10-444" << 161 << 121;
}

// An HDR10 picture (PQ, BT.2020) looks as FFmpeg's zscale and tonemap filters make it for an
// SDR screen: each patch's colour within a few steps of theirs (the screen's curve is steep in
// the dark, where the RGB conversions' rounding shows most), at any size.
void EngineTest::hdrIsToneMapped() {
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);
    const QString base = QStringLiteral(ORLUNE_ENGINE_FIXTURES "/") + name;
    QFile ref(base + ".rgb");
    QVERIFY(ref.open(QIODevice::ReadOnly));
    const QByteArray want = ref.readAll();
    QCOMPARE(want.size(), 320 * 240 * 3);
    MediaEngine engine;
    engine.setOutputSize(width, height);
    QVERIFY(engine.open(utf8(base + ".mp4")));
    FramePtr f;
    QVERIFY(pollUntil(engine, 5000,
                      [&](const FramePtr& p, FrameStatus) { return (f = p) != nullptr; }));
    QCOMPARE(f->width, width ? width : 320);
    for (int gy = 0; gy < 2; ++gy) {
        for (int gx = 0; gx < 4; ++gx) {
            const std::uint8_t* got = f->data + ((2 * gy + 1) * f->height / 4) * f->stride +
                                      ((2 * gx + 1) * f->width / 8) * 3;
            const auto* exp = reinterpret_cast<const std::uint8_t*>(want.constData()) +
                              ((60 + 120 * gy) * 320 + 40 + 80 * gx) * 3;
            const QString off = colourOff(got, exp, 12, "FFmpeg makes");
            if (!off.isEmpty())
                QFAIL(qPrintable(QString("patch %1,%2: %3").arg(gx).arg(gy).arg(off)));
        }
    }
}

void EngineTest::shownPictureAsSeen_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("at"); // played this far first
    QTest::addColumn<int>("width"); // as seen
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("check"); // "index": the bars as handed out; else a reference
    QTest::addColumn<QSize>("cells");   // the reference's blocks, compared at their middles
    QTest::addColumn<int>("tolerance");
    // The picture stream starts 21 ms after the file's clock: its own times are n / 25 s.
    QTest::newRow("6 s past the only keyframe, in MPEG-TS")
        << "keygap.ts" << 6.0 << 320 << 240 << "index" << QSize() << 0;
    QTest::newRow("turned a quarter")
        << "turn-90.mp4" << 0.0 << 240 << 320 << "turn-90.rgb" << QSize(5, 5) << 24;
    QTest::newRow("anamorphic 720x576 at 64:45")
        << "anamorphic-720x576.mp4" << 0.0 << 1024 << 576 << "" << QSize() << 0;
    QTest::newRow("HDR10, tone-mapped")
        << "hdr10.mp4" << 0.0 << 320 << 240 << "hdr10.rgb" << QSize(4, 2) << 12;
}

// The picture handed out last, made anew as it is seen (a screenshot's): at the file's own size
// with its shape and turn, whatever size the pictures are handed out at, tone-mapped like them;
// the very picture handed out, with its own time; kept through close until the next open.
void EngineTest::shownPictureAsSeen() {
    QFETCH(QString, name);
    QFETCH(double, at);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, check);
    QFETCH(QSize, cells);
    QFETCH(int, tolerance);
    MediaEngine engine;
    engine.setSound(false);        // pictures only
    engine.setOutputSize(120, 90); // a small window's
    QVERIFY(engine.open(utf8(fixture(name.toLatin1().constData()))));
    QVERIFY(!engine.shownPicture()); // nothing handed out yet
    FramePtr last;
    QVERIFY(pollUntil(engine, 20000, [&](const FramePtr& p, FrameStatus) {
        last = p;
        return p && p->pts >= at;
    }));
    QVERIFY(engine.shownPicture());
    const double time = engine.shownPicture()->time;
    engine.close();
    const auto shown = engine.shownPicture(); // still on the label while the next one opens
    QVERIFY(shown && shown->make);
    QCOMPARE(shown->time, time);
    const FramePtr f = shown->make();
    QVERIFY(f && f->data);
    QCOMPARE(f->width, width);
    QCOMPARE(f->height, height);
    QCOMPARE(f->stride, (width * 3 + 3) / 4 * 4);
    if (check == "index") {
        const int index = frameIndex(*last);
        QCOMPARE(frameIndex(*f), index);
        QVERIFY2(std::abs(shown->time - index / 25.0) < 0.0005,
                 qPrintable(QString("picture %1 at %2 s").arg(index).arg(shown->time)));
    } else if (!check.isEmpty()) {
        QFile ref(fixture(check.toLatin1().constData()));
        QVERIFY(ref.open(QIODevice::ReadOnly));
        const QByteArray want = ref.readAll();
        QCOMPARE(want.size(), width * height * 3);
        for (int gy = 0; gy < cells.height(); ++gy) {
            for (int gx = 0; gx < cells.width(); ++gx) {
                const int x = (2 * gx + 1) * width / (2 * cells.width());
                const int y = (2 * gy + 1) * height / (2 * cells.height());
                const auto* exp =
                    reinterpret_cast<const std::uint8_t*>(want.constData()) + (y * width + x) * 3;
                const QString off =
                    colourOff(f->data + y * f->stride + x * 3, exp, tolerance, "the tool shows");
                if (!off.isEmpty())
                    QFAIL(qPrintable(QString("at %1,%2: %3").arg(x).arg(y).arg(off)));
            }
        }
    }
    QVERIFY(engine.open(utf8(fixture(name.toLatin1().constData()))));
    QVERIFY(!engine.shownPicture()); // the new engine's own, once it hands one out
}

void EngineTest::untaggedColourMatrix_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("wide HD film, 1280x544") << fixture("untagged-1280x544.mkv");
    QTest::newRow("PAL, 720x576") << fixture("untagged-720x576.mkv");
}

// Pictures that name no colour matrix are read with the one their size suggests (BT.709 from
// 1280 wide or above 576 high, else BT.601), the matrix they were made with: both show
// (30,190,60).
void EngineTest::untaggedColourMatrix() {
    QFETCH(QString, file);
    MediaEngine engine;
    QVERIFY(engine.open(utf8(file)));
    FramePtr f;
    QVERIFY(pollUntil(engine, 5000,
                      [&](const FramePtr& p, FrameStatus) { return (f = p) != nullptr; }));
    const std::uint8_t* px = f->data + (f->height / 2) * f->stride + (f->width / 2) * 3;
    const int want[3] = {30, 190, 60};
    for (int c = 0; c < 3; ++c)
        QVERIFY2(std::abs(px[c] - want[c]) <= 3,
                 qPrintable(QString("(%1,%2,%3)").arg(px[0]).arg(px[1]).arg(px[2])));
}

void EngineTest::channelsKeepTheirPlace_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("loud"); // the one device channel that carries the tone
    QTest::newRow("quad, back left") << fixture("quad-bl.wav") << 4 << 2;
    QTest::newRow("quad, back right") << fixture("quad-br.wav") << 4 << 3;
}

// A tone on one input channel comes out of the device channel at the same place in SDL's
// order, and nowhere else.
void EngineTest::channelsKeepTheirPlace() {
    QFETCH(QString, file);
    QFETCH(int, channels);
    QFETCH(int, loud);
    SoundRecording recording;
    {
        MediaEngine engine;
        QVERIFY(engine.open(utf8(file)));
        QVERIFY(playToEnd(engine, 10000));
    }
    const Sound s = recording.read(channels, 48000);
    for (int c = 0; c < channels; ++c) {
        int peak = 0;
        for (std::size_t i = 0; i < s.frames(); ++i)
            peak = std::max(peak, std::abs(static_cast<int>(s.samples[i * channels + c])));
        if (c == loud)
            QVERIFY2(peak > 0.4 * 32767, qPrintable(QString("channel %1: %2").arg(c).arg(peak)));
        else
            QVERIFY2(peak < 0.01 * 32767, qPrintable(QString("channel %1: %2").arg(c).arg(peak)));
    }
}

void EngineTest::largePicturesStayBounded_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("limitMiB"); // peak for the whole test process
    QTest::newRow("8192x4320") << fixture("large-8192x4320.mp4") << 450.0;
    QTest::newRow("8192x8192") << fixture("large-8192x8192.mp4") << 800.0;
    // Pictures decoded as RGB (192 MiB each, twice the bytes of 4:2:0) and handed out as they
    // are: one shown, one queued or being decoded, none converted.
    QTest::newRow("8192x8192 png") << fixture("large-8192x8192-png.mkv") << 600.0;
}

// Memory follows the pictures' size only as far as a bounded queue lets it: a small file
// declaring huge pictures plays to its end within a fixed number of pictures' worth.
// Each row runs in a process of its own (the peak is the process's).
void EngineTest::largePicturesStayBounded() {
    QFETCH(QString, file);
    QFETCH(double, limitMiB);
    MediaEngine engine;
    QVERIFY(engine.open(utf8(file)));
    int pictures = 0;
    double seen = -1;
    QVERIFY(pollUntil(engine, 60000, [&](const FramePtr& f, FrameStatus s) {
        if (f && f->pts != seen) { // not held: a later picture may take the same address
            seen = f->pts;
            ++pictures;
        }
        return s == FrameStatus::EndOfStream;
    }));
    QVERIFY(pictures >= 2);
#if defined(Q_OS_UNIX) && !defined(ORLUNE_SANITIZED)
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const double peak = ru.ru_maxrss / 1024.0;
    QVERIFY2(peak < limitMiB, qPrintable(QString("peak %1 MiB").arg(peak)));
#else
    Q_UNUSED(limitMiB);
#endif
}

QTEST_GUILESS_MAIN(EngineTest)
#include "tst_engine.moc"

void EngineTest::tagsAndCover_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("tags");     // title|artist|album
    QTest::addColumn<QString>("suffix");   // the cover's, "" for no cover
    QTest::addColumn<QByteArray>("magic"); // the cover's first bytes as stored
    const QString clips = QStringLiteral(PLAYBACK_CLIPS "/");
    const QByteArray png("\x89PNG", 4), jpeg("\xff\xd8\xff", 3);
    QTest::newRow("MP3, ID3 tags, PNG cover")
        << clips + "covered.mp3" << QString("晨曲|Orlune 合唱团|测试专辑") << "png" << png;
    QTest::newRow("M4A, its own tags, JPEG cover") << clips + "covered.m4a"
                                                   << "Evening Song|Someone|Album B"
                                                   << "jpg" << jpeg;
    QTest::newRow("a cover, no tags") << fixture("cover.mp3") << "||"
                                      << "png" << png;
    QTest::newRow("no tags, no cover") << clips + "tone.m4a"
                                       << "||"
                                       << "" << QByteArray();
    QTest::newRow("a film") << fixture("h264-aac.mp4") << "||"
                            << "" << QByteArray();
}

// The file's title, artist and album in UTF-8 and its cover's encoded bytes as stored; the
// cover is shown as one picture, converted once.
void EngineTest::tagsAndCover() {
    QFETCH(QString, file);
    QFETCH(QString, tags);
    QFETCH(QString, suffix);
    QFETCH(QByteArray, magic);
    MediaEngine engine;
    QVERIFY(engine.open(utf8(file)));
    const orlune::MediaTags t = engine.tags();
    QCOMPARE(QString::fromStdString(t.title + "|" + t.artist + "|" + t.album), tags);
    if (suffix.isEmpty()) {
        QVERIFY(t.cover.empty());
        return;
    }
    QCOMPARE(QString::fromStdString(t.coverSuffix), suffix);
    QVERIFY(t.cover.size() > 100);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(t.cover.data()), magic.size()), magic);
    // Played for a while, the cover is one picture handed out again and again.
    pollUntil(engine, 1500, [](const FramePtr&, FrameStatus) { return false; });
    QCOMPARE(engine.stats().framesShown, 1L);
    engine.close();
    QCOMPARE(engine.tags().title, t.title); // kept after close
}

void EngineTest::chapters_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("chapters"); // start=title, ...
    const QString four = QStringLiteral("0=序章|2.6=第二章 发展|5.2=Chapter 3|7.8=第四章 结局");
    QTest::newRow("matroska") << fixture("chapters.mkv") << four;
    QTest::newRow("mp4") << fixture("chapters.mp4") << four;
    QTest::newRow("none") << fixture("h264-aac.mp4") << QString();
}

// The chapters are read as the file opens, in seconds from the media's start, and opening at a
// chapter's start (between keyframes) shows its own first picture.
void EngineTest::chapters() {
    QFETCH(QString, file);
    QFETCH(QString, chapters);
    MediaEngine engine;
    QVERIFY(engine.open(utf8(file)));
    QStringList read;
    for (const orlune::Chapter& c : engine.chapters()) {
        QVERIFY(c.end > c.start);
        read << QString::number(c.start) + "=" + QString::fromStdString(c.title);
    }
    QCOMPARE(read.join('|'), chapters);
    if (engine.chapters().empty())
        return;
    const double second = engine.chapters()[1].start;
    engine.close();
    QVERIFY(!engine.chapters().empty()); // kept after close
    QVERIFY(engine.openAt(utf8(file), second));
    FramePtr first;
    QVERIFY(pollUntil(engine, 5000, [&](const FramePtr& f, FrameStatus) {
        first = f;
        return f != nullptr;
    }));
    QCOMPARE(frameIndex(*first), 65);
    QVERIFY(engine.open(utf8(fixture("h264-aac.mp4"))));
    QVERIFY(engine.chapters().empty()); // another file's own
}

void EngineTest::describesTheFile_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("container");
    QTest::addColumn<double>("duration"); // seconds, -1 unknown
    QTest::addColumn<QStringList>("streams");
    QTest::newRow("Matroska: two audio tracks, two subtitle tracks with titles")
        << fixture("tracks.mkv") << "Matroska / WebM" << 8.007
        << QStringList{"video h264 High 320x240 25fps - - -",
                       "audio opus 48000Hz 2 stereo eng default", "audio opus 48000Hz 2 stereo jpn",
                       "subtitle ass chi 简体中文", "subtitle subrip chi 繁體中文 default"};
    QTest::newRow("HDR10 in HEVC")
        << fixture("hdr10.mp4") << "QuickTime / MOV" << 1.0
        << QStringList{"video hevc Main 10 320x240 25fps bt2020nc smpte2084 HDR10 default"};
    QTest::newRow("film, AAC") << fixture("h264-aac.mp4") << "QuickTime / MOV" << 6.0
                               << QStringList{"video h264 High 320x240 25fps - - - default",
                                              "audio aac LC 48000Hz 2 stereo default"};
    QTest::newRow("5.1 sound") << fixture("surround-5.1.m4a") << "QuickTime / MOV" << 3.0
                               << QStringList{"audio aac LC 48000Hz 6 5.1 default"};
    QTest::newRow("a song and its cover")
        << fixture("cover.mp3") << "MP2/3 (MPEG audio layer 2/3)" << 4.032
        << QStringList{"audio mp3 48000Hz 2 stereo", "cover png 64x48 - - -"};
    QTest::newRow("raw H.264: no length")
        << fixture("video-10fps.h264") << "raw H.264 video" << -1.0
        << QStringList{"video h264 High 160x120 10fps - - -"};
}

// What the file is made of, read at open: the container, the length, the size on disk and the
// bit rate, each stream's codec, language and title, picture size, rate, colour and HDR, sound
// rate and channels. A failed open leaves nothing of the file before.
void EngineTest::describesTheFile() {
    QFETCH(QString, file);
    QFETCH(QString, container);
    QFETCH(double, duration);
    QFETCH(QStringList, streams);
    MediaEngine engine;
    QVERIFY(engine.open(utf8(file)));
    const orlune::MediaInfo info = engine.info();
    QCOMPARE(QString::fromStdString(info.fileName), QFileInfo(file).fileName());
    QCOMPARE(QString::fromStdString(info.container), container);
    QVERIFY2(std::abs(info.duration - duration) < 0.01, qPrintable(QString::number(info.duration)));
    QCOMPARE(info.size, static_cast<std::int64_t>(QFileInfo(file).size()));
    if (duration > 0)
        QVERIFY2(std::abs(info.bitRate - info.size * 8 / duration) < 0.02 * info.bitRate,
                 qPrintable(QString::number(info.bitRate)));
    else
        QCOMPARE(info.bitRate, std::int64_t{0});
    const auto or_ = [](const std::string& s) {
        return s.empty() ? QStringLiteral("-") : QString::fromStdString(s);
    };
    QStringList seen;
    for (const orlune::StreamInfo& st : info.streams) {
        QStringList words;
        using Kind = orlune::StreamInfo::Kind;
        words << (st.cover                    ? "cover"
                  : st.kind == Kind::Video    ? "video"
                  : st.kind == Kind::Audio    ? "audio"
                  : st.kind == Kind::Subtitle ? "subtitle"
                                              : "other")
              << QString::fromStdString(st.codec);
        if (!st.profile.empty())
            words << QString::fromStdString(st.profile);
        if (st.kind == Kind::Video) {
            words << QString("%1x%2").arg(st.width).arg(st.height);
            if (!st.cover)
                words << QString::number(st.frameRate) + "fps";
            words << or_(st.colourSpace) << or_(st.transfer) << or_(st.hdr);
        } else if (st.kind == Kind::Audio) {
            words << QString("%1Hz").arg(st.sampleRate) << QString::number(st.channels)
                  << QString::fromStdString(st.channelLayout);
        }
        if (!st.language.empty())
            words << QString::fromStdString(st.language);
        if (!st.title.empty())
            words << QString::fromStdString(st.title);
        if (st.isDefault)
            words << "default";
        seen << words.join(' ');
    }
    QCOMPARE(seen, streams);

    engine.close();
    QCOMPARE(engine.info().container, info.container); // kept after close
    QVERIFY(!engine.open(utf8(fixture("notes.txt"))));
    QVERIFY(engine.info().streams.empty());
    QVERIFY(engine.info().fileName.empty());
}

// Rising zero crossings per second of the first channel over frames [from, to).
double toneHz(const Sound& s, std::size_t from, std::size_t to) {
    int rising = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        rising += s.samples[(i - 1) * s.channels] < 0 && s.samples[i * s.channels] >= 0;
    return rising / (static_cast<double>(to - from) / s.rate);
}

void EngineTest::speedKeepsPitch_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("speed");
    QTest::addColumn<double>("length"); // of the media, seconds
    QTest::newRow("film at 2") << fixture("h264-aac.mp4") << 2.0 << 6.0;
    QTest::newRow("film at 0.5") << fixture("h264-aac.mp4") << 0.5 << 6.0;
    QTest::newRow("sound only at 1.5") << fixture("tone.mp3") << 1.5 << 4.0;
    QTest::newRow("sound only at 4: two tempo stages") << fixture("tone.mp3") << 4.0 << 4.0;
}

// Played faster or slower, the sound lasts the media's length over the speed at the tone's own
// 440 Hz, and the clock, with the pictures, goes through the whole media.
void EngineTest::speedKeepsPitch() {
    QFETCH(QString, file);
    QFETCH(double, speed);
    QFETCH(double, length);
    SoundRecording recording;
    double reached = 0.0;
    {
        MediaEngine engine;
        engine.setSpeed(speed);
        QVERIFY(engine.open(utf8(file)));
        QVERIFY(pollUntil(engine, 60000, [&](const FramePtr& f, FrameStatus st) {
            if (f)
                reached = std::max(reached, f->pts);
            return st == FrameStatus::EndOfStream;
        }));
        QVERIFY2(std::abs(engine.position() - length) < 0.2,
                 qPrintable(QString::number(engine.position())));
    }
    const Sound s = recording.read(2, 48000);
    const std::size_t first = s.firstSound(), last = s.lastSound();
    QVERIFY(last > first);
    const double heard = static_cast<double>(last - first) / s.rate;
    QVERIFY2(std::abs(heard - length / speed) < 0.05 * length / speed + 0.05,
             qPrintable(QString("heard %1 s, want %2 s").arg(heard).arg(length / speed)));
    const std::size_t quarter = (last - first) / 4;
    const double hz = toneHz(s, first + quarter, last - quarter);
    QVERIFY2(std::abs(hz - 440.0) < 8.0, qPrintable(QString("%1 Hz").arg(hz)));
    if (file.endsWith(".mp4"))
        QVERIFY2(reached > length - 0.2, qPrintable(QString::number(reached)));
}

// A speed asked while playing is heard within a moment, where the media is: the film's level
// steps up every second, and the second the change falls in is heard for its part before the
// change at 1 and the rest at 2. The clock never goes back and the pictures go on to the end.
void EngineTest::speedChangesWhilePlaying() {
    SoundRecording recording;
    double at = 0.0, reached = 0.0, lastPosition = 0.0;
    bool backwards = false;
    {
        MediaEngine engine;
        QVERIFY(engine.open(utf8(fixture("h264-aac.mp4"))));
        QVERIFY(waitForPosition(engine, 2.05, 10000));
        engine.setSpeed(2.0);
        at = engine.position();
        if (at > 2.6)
            QSKIP("the change came too late in the second to measure it");
        QVERIFY(pollUntil(engine, 30000, [&](const FramePtr& f, FrameStatus st) {
            if (f)
                reached = std::max(reached, f->pts);
            backwards = backwards || engine.position() < lastPosition;
            lastPosition = engine.position();
            return st == FrameStatus::EndOfStream;
        }));
    }
    QVERIFY(!backwards);
    QVERIFY2(reached > 5.8, qPrintable(QString::number(reached)));
    const Sound s = recording.read(2, 48000);
    // Where the level first reaches that of a second (0.1 per second), in 10 ms windows.
    const auto second = [&](int n) -> double {
        const std::size_t w = s.seconds(0.01);
        for (std::size_t i = s.firstSound(); i + w < s.frames(); i += w)
            if (s.peak(i, i + w) > 0.1 * n + 0.05)
                return static_cast<double>(i) / s.rate;
        return -1.0;
    };
    const double third = second(3) - second(2), fourth = second(4) - second(3);
    QVERIFY2(second(2) >= 0 && second(4) >= 0, "the levels were not heard");
    QVERIFY2(std::abs(fourth - 0.5) < 0.05, qPrintable(QString("%1 s").arg(fourth)));
    // The third second: (at - 2) at 1, the rest at 2, after a delay heard at 1.
    const double delay = 2.0 * (third - 0.5 - (at - 2.0) / 2.0);
    QVERIFY2(delay < 0.2, qPrintable(QString("took effect %1 s late (at %2)").arg(delay).arg(at)));
    const double hz = toneHz(s, s.seconds(second(4) + 0.1), s.seconds(second(4) + 0.4));
    QVERIFY2(std::abs(hz - 440.0) < 8.0, qPrintable(QString("%1 Hz").arg(hz)));
}
