// SPDX-License-Identifier: GPL-3.0-or-later
// Subtitles and audio tracks while the engine plays: which line is on the pictures handed out
// when (read back by the white pixels of the text in its area of a black picture), after a
// start inside the file and a switch of track, a picture that stays drawn again only as its
// lines change, fonts set up once for engine after engine, and the sound of each audio track
// as SDL's disk driver records it.
#include "MediaEngine.h"
#include "SubtitleFonts.h"
#include "SubtitleRenderer.h"

#include "../common/memory.h"
#include "../common/sound.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace orlune;
using namespace orlune::tests;

namespace {

QString fixture(const QString& name) {
    return QStringLiteral(ORLUNE_ENGINE_FIXTURES "/") + name;
}

std::string utf8(const QString& s) {
    return s.toUtf8().toStdString();
}

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// White pixels of the text in the bottom third and in the top-left quarter of a picture.
struct Lines {
    double pts = 0.0;
    int bottom = 0;
    int topLeft = 0;
};

Lines linesOf(const VideoFrame& f) {
    Lines l;
    l.pts = f.pts;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const std::uint8_t* p = f.data + static_cast<std::size_t>(y) * f.stride + x * 3;
            if (p[0] < 200 || p[1] < 200 || p[2] < 200)
                continue;
            if (y >= f.height * 2 / 3)
                ++l.bottom;
            else if (y < f.height / 2 && x < f.width / 2)
                ++l.topLeft;
        }
    return l;
}

// Polls as the window does (every 20 ms) until the clock passes `until`; one entry per
// distinct picture handed out.
std::vector<Lines> watch(MediaEngine& engine, double until) {
    std::vector<Lines> seen;
    std::shared_ptr<const VideoFrame> last; // held: a new picture cannot take its address
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine.position() < until && std::chrono::steady_clock::now() < deadline) {
        FrameStatus status;
        const auto f = engine.pollFrame(&status);
        if (status == FrameStatus::EndOfStream)
            break;
        if (f && f != last) {
            last = f;
            seen.push_back(linesOf(*f));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// The white pixels' width (text, not its outline) in the bottom third; 0 when there are none.
int bottomLineWidth(const std::uint8_t* data, int width, int height, int stride) {
    int left = width, right = -1;
    for (int y = height * 2 / 3; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = data + static_cast<std::size_t>(y) * stride + x * 3;
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    return right < 0 ? 0 : right - left + 1;
}

// The threads of the process.
int threadCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

} // namespace

class PlayingTest : public QObject {
    Q_OBJECT

private slots:
    void init() { useAudio("dummy"); }

    void linesOnThePictures_data();
    void linesOnThePictures();
    void stillDrawnAgainAsLinesChange_data();
    void stillDrawnAgainAsLinesChange();
    void fontsSetUpOnce();
    void attachedFontKeptForTheFile();
    void mediaTrackSwitchedReadsTheMomentAgain();
    void fileLoadedWhilePlaying();
    void lineBegunBeforeTheKeyframe();
    void audioTrackSwitch();
    void lineKeptThroughASwitch_data();
    void lineKeptThroughASwitch();
};

// Each row: a file (tracks.mkv: its ASS track, chosen as Simplified Chinese, has a bottom line
// 0.5-1.5 s and a top-left one 2.0-3.0 s; the plain MP4s an .srt beside them with a line at
// 0.5-1.0, 1.5-2.0 ... s; "sound only" is a tone with such an .srt beside it), a start, and
// when a bottom and a top-left line are expected on the pictures, and at least how many distinct
// pictures come (sound only: one per line).
void PlayingTest::linesOnThePictures_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("start");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QVector<double>>("bottom"); // from, to pairs
    QTest::addColumn<QVector<double>>("topLeft");
    QTest::addColumn<double>("until");
    QTest::addColumn<int>("pictures");

    QTest::newRow("ASS track from the start")
        << "tracks.mkv" << 0.0 << true << QVector<double>{0.5, 1.5} << QVector<double>{2.0, 3.0}
        << 3.3 << 6;
    QTest::newRow("ASS track after a jump into a line")
        << "tracks.mkv" << 2.4 << true << QVector<double>{} << QVector<double>{2.0, 3.0} << 3.3
        << 6;
    QTest::newRow("hidden") << "tracks.mkv" << 0.0 << false << QVector<double>{}
                            << QVector<double>{} << 2.6 << 6;
    QTest::newRow("GBK file beside")
        << "film-gbk.mp4" << 0.0 << true << QVector<double>{0.5, 1.0, 1.5, 2.0} << QVector<double>{}
        << 2.3 << 6;
    QTest::newRow("Big5 file beside, between whole seconds")
        << "film-big5.mp4" << 1.7 << true << QVector<double>{1.5, 2.0, 2.5, 3.0}
        << QVector<double>{} << 3.3 << 6;
    QTest::newRow("sound only") << "sound only" << 0.0 << true
                                << QVector<double>{0.5, 1.0, 1.5, 2.0} << QVector<double>{} << 2.3
                                << 2;
}

void PlayingTest::linesOnThePictures() {
    QFETCH(QString, file);
    QFETCH(double, start);
    QFETCH(bool, visible);
    QFETCH(QVector<double>, bottom);
    QFETCH(QVector<double>, topLeft);
    QFETCH(double, until);
    QFETCH(int, pictures);
    QTemporaryDir dir;
    QString path = fixture(file);
    if (file == "sound only") {
        path = dir.filePath("tone.mp3");
        QVERIFY(QFile::copy(fixture("tone.mp3"), path));
        QVERIFY(QFile::copy(fixture("zh-hans.utf8.srt"), dir.filePath("tone.srt")));
    }
    MediaEngine engine;
    engine.setOutputSize(kWidth, kHeight);
    engine.setSubtitlesVisible(visible);
    QVERIFY(engine.openAt(utf8(path), start));
    const std::vector<Lines> seen = watch(engine, until);
    QVERIFY(static_cast<int>(seen.size()) >= pictures);
    // Within 60 ms of a line's ends either is right: sound only draws at the poll's time.
    auto expected = [](const QVector<double>& spans, double t, bool* sure) {
        *sure = true;
        for (int i = 0; i + 1 < spans.size(); i += 2) {
            if (std::abs(t - spans[i]) < 0.06 || std::abs(t - spans[i + 1]) < 0.06)
                *sure = false;
            if (t >= spans[i] && t < spans[i + 1])
                return true;
        }
        return false;
    };
    // The subtitles are set up beside the first picture, which may come before them (then it
    // has no lines, and is passed over): every other picture has the line of its moment.
    int shown = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Lines& l = seen[i];
        if (i == 0 && l.bottom <= 50 && l.topLeft <= 50)
            continue;
        bool sureBottom, sureTop;
        const bool wantBottom = expected(bottom, l.pts, &sureBottom);
        const bool wantTop = expected(topLeft, l.pts, &sureTop);
        const QString what = QString("at %1 s: %2 white pixels at the bottom, %3 at the top left")
                                 .arg(l.pts)
                                 .arg(l.bottom)
                                 .arg(l.topLeft);
        if (sureBottom)
            QVERIFY2((l.bottom > 50) == wantBottom, qPrintable(what));
        if (sureTop)
            QVERIFY2((l.topLeft > 50) == wantTop, qPrintable(what));
        // Sound only draws at the poll's time, which may round into the line's start.
        shown += (l.bottom > 50 && (wantBottom || !sureBottom)) ||
                 (l.topLeft > 50 && (wantTop || !sureTop));
    }
    if (!bottom.isEmpty() || !topLeft.isEmpty())
        QVERIFY(shown > 0);
}

// Each row: media whose picture stays (cover art, sound only), with a SubRip file beside it
// whose short line (0.4-1.0 s) is followed straight away by a longer one (1.0-1.6 s). Polled
// often, each line comes on one picture handed out again and again while it stays; the next
// line is a new picture; after the last, the cover without lines (sound only: nothing).
void PlayingTest::stillDrawnAgainAsLinesChange_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("cover art") << "cover.mp3";
    QTest::newRow("sound only") << "tone.mp3";
}

void PlayingTest::stillDrawnAgainAsLinesChange() {
    QFETCH(QString, file);
    QTemporaryDir dir;
    const QString path = dir.filePath("media.mp3");
    QVERIFY(QFile::copy(fixture(file), path));
    {
        QFile srt(dir.filePath("media.srt"));
        QVERIFY(srt.open(QIODevice::WriteOnly));
        srt.write("1\n00:00:00,400 --> 00:00:01,000\n短\n\n"
                  "2\n00:00:01,000 --> 00:00:01,600\n这一行长得多的字幕文字\n");
    }
    MediaEngine engine;
    engine.setOutputSize(kWidth, kHeight);
    QVERIFY(engine.open(utf8(path)));
    // Every picture handed out is kept, so that no new one can take the address of an old one.
    struct Poll {
        double at;
        std::shared_ptr<const VideoFrame> picture;
        int bottom;
        int right; // of the white pixels at the bottom
    };
    std::vector<Poll> polls;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine.position() < 2.0 && std::chrono::steady_clock::now() < deadline) {
        Poll p{engine.position(), nullptr, 0, -1};
        FrameStatus status;
        p.picture = engine.pollFrame(&status);
        if (p.picture) {
            const VideoFrame& f = *p.picture;
            for (int y = f.height * 2 / 3; y < f.height; ++y)
                for (int x = 0; x < f.width; ++x) {
                    const std::uint8_t* px =
                        f.data + static_cast<std::size_t>(y) * f.stride + x * 3;
                    if (px[0] > 200 && px[1] > 200 && px[2] > 200) {
                        ++p.bottom;
                        p.right = std::max(p.right, x);
                    }
                }
        }
        polls.push_back(std::move(p));
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    // The pictures of the polls well inside [from, to): how many distinct ones, and the first.
    auto within = [&](double from, double to, std::vector<const Poll*>* in) {
        std::vector<const VideoFrame*> distinct;
        for (const Poll& p : polls)
            if (p.at >= from + 0.05 && p.at < to - 0.05) {
                in->push_back(&p);
                if (std::find(distinct.begin(), distinct.end(), p.picture.get()) == distinct.end())
                    distinct.push_back(p.picture.get());
            }
        return static_cast<int>(distinct.size());
    };
    std::vector<const Poll*> first, second, after;
    QCOMPARE(within(0.4, 1.0, &first), 1);
    QCOMPARE(within(1.0, 1.6, &second), 1);
    QCOMPARE(within(1.6, 2.0, &after), 1);
    QVERIFY(first.size() > 2 && second.size() > 2 && !after.empty());
    QVERIFY(first[0]->picture && first[0]->bottom > 50);
    QVERIFY(second[0]->picture && second[0]->bottom > 50);
    QVERIFY(second[0]->picture != first[0]->picture);
    QVERIFY2(
        second[0]->right > first[0]->right + 20,
        qPrintable(
            QString("the lines end at x %1 and %2").arg(first[0]->right).arg(second[0]->right)));
    if (file == "cover.mp3")
        QVERIFY(after[0]->picture && after[0]->bottom == 0);
    else
        QVERIFY(!after[0]->picture);
}

// Engines opened one after another on a file with a subtitle (as jumps and repeats do) set no
// fonts up again: the first one's go to the next, once the closed one has given them back (on
// its set-up thread).
void PlayingTest::fontsSetUpOnce() {
    MediaEngine engine;
    engine.setOutputSize(kWidth, kHeight);
    long setUps = -1;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            engine.close();
            MediaEngine::waitForClosed();
        }
        QVERIFY(engine.openAt(utf8(fixture("film-gbk.mp4")), 0.5 * i));
        QTRY_VERIFY_WITH_TIMEOUT(!engine.subtitleTracks().labels.empty(), 5000);
        if (i == 0)
            setUps = detail::SubtitleRenderer::fontSetUps();
        else
            QCOMPARE(detail::SubtitleRenderer::fontSetUps(), setUps);
    }
    QVERIFY(setUps >= 1);
}

// A Matroska clip carrying a 200 MB font, its ASS line set in it, opened and then jumped in 8
// times as the window does (each engine closed as the next opens): every engine draws the line
// in that font (as wide as the same font drawn from the system's, not as the fallback), no poll
// waits on the fonts, the memory stays within FFmpeg's own share and one copy of the font, and
// the closed engines' threads are gone once they are reaped.
void PlayingTest::attachedFontKeptForTheFile() {
    const QString path = QStringLiteral(ORLUNE_HOSTILE_SUBTITLES "/font-200mb.mkv");
    {
        MediaEngine warm; // the process's own threads that stay (the reaper's)
        QVERIFY(warm.open(utf8(fixture("film-gbk.mp4"))));
    }
    MediaEngine::waitForClosed();
    const int threadsBefore = threadCount();
    // What FFmpeg alone takes to open the file (it reads the font whole, more than once).
    resetPeak();
    double ffmpegMiB = peakMiB();
    {
        AVFormatContext* fmt = nullptr;
        QVERIFY(avformat_open_input(&fmt, utf8(path).c_str(), nullptr, nullptr) >= 0);
        avformat_find_stream_info(fmt, nullptr);
        ffmpegMiB = peakMiB() - ffmpegMiB;
        avformat_close_input(&fmt);
    }
    resetPeak();
    const double before = peakMiB();
    const long takes = detail::attachedFontTakes();
    MediaEngine engine;
    engine.setOutputSize(kWidth, kHeight);
    QStringList opens; // ms
    qint64 longestPoll = 0;
    int width = 0, frameWidth = 0, frameHeight = 0;
    for (int i = 0; i <= 8; ++i) {
        QElapsedTimer took;
        took.start();
        QVERIFY(engine.openAt(utf8(path), i % 2 ? 6.0 : 1.0 + i * 0.25));
        opens << QString::number(took.elapsed());
        width = 0;
        for (QElapsedTimer waited; !waited.isValid() || waited.elapsed() < 10000;) {
            if (!waited.isValid())
                waited.start();
            took.restart();
            FrameStatus status;
            const auto f = engine.pollFrame(&status);
            longestPoll = std::max(longestPoll, took.elapsed());
            if (f && (width = bottomLineWidth(f->data, f->width, f->height, f->stride)) > 0) {
                frameWidth = f->width;
                frameHeight = f->height;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        QVERIFY2(width > 0, qPrintable(QString("no line on the pictures of open %1").arg(i)));
    }
    const double grew = peakMiB() - before;
    engine.close();
    MediaEngine::waitForClosed();
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threadsBefore, 500);

    // The same line from the system's fonts: in the font the attachment was made from, and in
    // the fallback a font nobody has gives.
    auto drawnIn = [&](const char* font) {
        const std::string header =
            std::string("[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
                        "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                        "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
                        "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
                        "Alignment, MarginL, MarginR, MarginV, Encoding\nStyle: Default,") +
            font +
            ",20,&H00FFFFFF,&H00FFFFFF,&H00101010,&H80000000,0,0,0,0,100,100,0,0,1,1.3,0.5,2,16,"
            "16,14,1\n\n";
        detail::SubtitleRenderer renderer;
        renderer.setTextTrack(header, true, 320, 240);
        renderer.prepareFonts();
        detail::SubtitleEvent line;
        line.startMs = 0;
        line.durationMs = 10000;
        line.text = "0,Default,,0,0,0,,iiiiiiiiiiiiiiii";
        renderer.addEvents(std::vector<detail::SubtitleEvent>{line});
        const int stride = frameWidth * 3;
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(stride) * frameHeight, 0);
        renderer.blend(1.0, rgb.data(), frameWidth, frameHeight, stride);
        return bottomLineWidth(rgb.data(), frameWidth, frameHeight, stride);
    };
    const int mono = drawnIn("DejaVu Sans Mono"), fallback = drawnIn("NoSuchFontAnywhere");
    qInfo("line %d px wide (the font %d, the fallback %d); opens took %s ms, polls up to %lld ms; "
          "peak memory +%.0f MiB (FFmpeg's open alone +%.0f MiB); fonts taken %ld times",
          width, mono, fallback, qPrintable(opens.join(' ')), longestPoll, grew, ffmpegMiB,
          detail::attachedFontTakes() - takes);
    QCOMPARE(detail::attachedFontTakes() - takes, 1L); // once for the file, not at each open
    // Beyond FFmpeg's own: one copy of the font, and an engine closing (not under the
    // sanitizers, whose shadow memory and quarantine grow with every allocation).
    if (before >= 0 && !kSanitized)
        QVERIFY2(grew - ffmpegMiB < 600, qPrintable(QString("+%1 MiB").arg(grew)));
    QVERIFY2(mono > fallback * 3 / 2, "the fixture's font is not told from the fallback");
    QVERIFY2(std::abs(width - mono) < std::abs(width - fallback),
             qPrintable(QString("%1 px, %2 in the font, %3 in the fallback")
                            .arg(width)
                            .arg(mono)
                            .arg(fallback)));
    QVERIFY2(longestPoll < 100, qPrintable(QString("a poll took %1 ms").arg(longestPoll)));
}

// tracks.mkv's second subtitle track (SubRip, bottom lines 0.5-1.0, 1.5-2.0 ...) chosen while
// playing: the engine opened at that moment with the choice (a jump) shows the line of that
// moment on its first picture.
void PlayingTest::mediaTrackSwitchedReadsTheMomentAgain() {
    MediaEngine engine;
    engine.setOutputSize(kWidth, kHeight);
    QVERIFY(engine.open(utf8(fixture("tracks.mkv"))));
    QTRY_VERIFY_WITH_TIMEOUT(!engine.subtitleTracks().labels.empty(), 5000);
    const TrackLabels tracks = engine.subtitleTracks();
    QCOMPARE(tracks.labels.size(), std::size_t(2));
    QCOMPARE(tracks.current, 0);
    QCOMPARE(QString::fromStdString(tracks.labels[0]), QStringLiteral("简体中文"));
    QCOMPARE(QString::fromStdString(tracks.labels[1]), QStringLiteral("繁体中文 (繁體中文)"));
    watch(engine, 1.6);
    QVERIFY(engine.selectSubtitle(1));
    const double at = engine.position();
    MediaEngine next;
    next.setOutputSize(kWidth, kHeight);
    next.setTrackChoice(engine.trackChoice());
    engine.close();
    QVERIFY(next.openAt(utf8(fixture("tracks.mkv")), at));
    const std::vector<Lines> seen = watch(next, 2.1);
    QVERIFY(seen.size() > 1);
    // Within one picture (the first may come before the subtitles are set up).
    QVERIFY2(seen[0].bottom > 50 || seen[1].bottom > 50,
             qPrintable(QString("%1 white pixels at %2 s").arg(seen[1].bottom).arg(at)));
    QCOMPARE(next.subtitleTracks().current, 1);
    QCOMPARE(next.trackChoice().subtitle, 1);
}

// A file loaded while playing shows from the next picture on, stays in the choice for the
// next open of the same file, and one that cannot be read says why and changes nothing.
void PlayingTest::fileLoadedWhilePlaying() {
    QTemporaryDir dir;
    const QString srt = dir.filePath("其他.srt");
    QVERIFY(QFile::copy(fixture("zh-hans.gbk.srt"), srt));
    const QString broken = dir.filePath("broken.srt");
    {
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\0'));
    }
    MediaEngine engine;
    engine.setOutputSize(kWidth, kHeight);
    QVERIFY(engine.open(utf8(fixture("subs-plain.mp4"))));
    QTRY_VERIFY_WITH_TIMEOUT(engine.trackChoice().subtitle == -1, 5000);
    std::string error;
    QVERIFY(engine.loadSubtitleFile(utf8(broken), &error)); // read off the caller's thread
    QTRY_VERIFY_WITH_TIMEOUT(!engine.subtitleChoicePending(&error), 5000);
    QVERIFY2(!error.empty(), "a reason");
    QCOMPARE(engine.subtitleTracks().labels.size(), std::size_t(0));
    QVERIFY(engine.loadSubtitleFile(utf8(srt), &error));
    QTRY_VERIFY_WITH_TIMEOUT(!engine.subtitleChoicePending(&error), 5000);
    QVERIFY(error.empty());
    QCOMPARE(engine.subtitleTracks().labels.size(), std::size_t(1));
    QCOMPARE(engine.subtitleTracks().current, 0);
    std::vector<Lines> seen = watch(engine, 1.9);
    QVERIFY(std::any_of(seen.begin(), seen.end(), [](const Lines& l) {
        return l.pts > 1.55 && l.pts < 1.95 && l.bottom > 50;
    }));
    const TrackChoice choice = engine.trackChoice();
    QCOMPARE(choice.subtitleFiles.size(), std::size_t(1));
    MediaEngine next;
    next.setOutputSize(kWidth, kHeight);
    next.setTrackChoice(choice);
    engine.close();
    QVERIFY(next.openAt(utf8(fixture("subs-plain.mp4")), 2.6));
    seen = watch(next, 2.9);
    QVERIFY(seen.size() > 1);
    QVERIFY(seen[0].bottom > 50 || seen[1].bottom > 50);
}

// long-line.mkv: one line from 0.5 s to 9.5 s, a keyframe every second. An engine opened at 5 s
// reads on from the keyframe at 5 s, after the line's packet: the line read by the engine
// before it (a jump, a track switch) is on its pictures all the same.
void PlayingTest::lineBegunBeforeTheKeyframe() {
    {
        MediaEngine first;
        first.setOutputSize(kWidth, kHeight);
        QVERIFY(first.open(utf8(fixture("long-line.mkv"))));
        const std::vector<Lines> seen = watch(first, 1.2);
        QVERIFY(!seen.empty() && seen.back().bottom > 50);
    }
    MediaEngine next;
    next.setOutputSize(kWidth, kHeight);
    QVERIFY(next.open(utf8(fixture("long-line.mkv")), 5));
    const std::vector<Lines> seen = watch(next, 5.5);
    QVERIFY(seen.size() > 2);
    QVERIFY2(seen[1].bottom > 50 && seen.back().bottom > 50,
             qPrintable(
                 QString("%1 white pixels at %2 s").arg(seen.back().bottom).arg(seen.back().pts)));
}

// tracks.mkv: English at 440 Hz, Japanese at 880 Hz. Switching plays on from the same place
// on the device the first engine left: the new tone starts within 200 ms of the old one's
// end, without a click (no sample steps further than the tones themselves do).
void PlayingTest::audioTrackSwitch() {
    SoundRecording recording;
    double switchedAt = 0.0, resumedAt = 0.0;
    {
        auto engine = std::make_unique<MediaEngine>();
        QVERIFY(engine->open(utf8(fixture("tracks.mkv"))));
        const TrackLabels audio = engine->audioTracks();
        QCOMPARE(audio.labels.size(), std::size_t(2));
        QCOMPARE(audio.current, 0);
        QCOMPARE(QString::fromStdString(audio.labels[1]), QStringLiteral("日本語"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (engine->position() < 1.5 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        TrackChoice choice = engine->trackChoice();
        choice.audio = 1;
        switchedAt = engine->position();
        auto next = std::make_unique<MediaEngine>();
        next->setTrackChoice(choice);
        engine->close();
        QVERIFY(next->openAt(utf8(fixture("tracks.mkv")), switchedAt));
        QCOMPARE(next->audioTracks().current, 1);
        while (next->position() <= switchedAt && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        resumedAt = next->position();
        while (next->position() < switchedAt + 1.0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QVERIFY(resumedAt - switchedAt < 0.1); // the position is kept
    const Sound s = recording.read();
    const std::size_t frames = s.frames();
    QVERIFY(frames > 48000);
    // The last frame of the low tone and the first of the high one.
    constexpr std::size_t kWin = 2400; // 50 ms
    std::size_t lowEnd = 0, highStart = frames;
    for (std::size_t i = 0; i + kWin < frames; i += kWin / 4) {
        const double f = s.tone(i, kWin);
        if (std::abs(f - 440.0) < 30.0)
            lowEnd = i + kWin;
        if (std::abs(f - 880.0) < 30.0 && highStart == frames)
            highStart = i;
    }
    QVERIFY2(lowEnd > 0 && highStart < frames, "both tones are heard");
    QVERIFY2(highStart + kWin >= lowEnd, "the high tone follows the low one");
    const double gap = (static_cast<double>(highStart) - static_cast<double>(lowEnd)) / 48000.0;
    QVERIFY2(gap < 0.2, qPrintable(QString("%1 s between the tones").arg(gap)));
    // At half scale, 880 Hz moves at most 2*pi*880/48000*0.5*32767 a sample.
    const double maxStep = 2 * M_PI * 880 / 48000 * 0.5 * 32767;
    int worst = 0;
    std::size_t where = 0;
    for (std::size_t i = 1; i < frames; ++i) {
        const int step = std::abs(s.samples[i * 2] - s.samples[(i - 1) * 2]);
        if (step > worst) {
            worst = step;
            where = i;
        }
    }
    QVERIFY2(
        worst < maxStep * 1.3,
        qPrintable(
            QString("a step of %1 (> %2) at %3 s").arg(worst).arg(maxStep).arg(where / 48000.0)));
}

// switch-lines.mkv: a SubRip line at the bottom (shown first) and an ASS line at the top left,
// each from 0.5 s to 29 s, a keyframe every second. At 8 s, long after the lines' packets, a
// switch of the sound (a new engine there, as the window does) keeps the bottom line, and a
// switch to the ASS track shows its line at once in the same engine.
void PlayingTest::lineKeptThroughASwitch_data() {
    QTest::addColumn<bool>("subtitle"); // a switch of subtitle track, else of sound
    QTest::addColumn<bool>("bottom");
    QTest::addColumn<bool>("topLeft");
    QTest::newRow("audio") << false << true << false;
    QTest::newRow("subtitle") << true << false << true;
}

void PlayingTest::lineKeptThroughASwitch() {
    QFETCH(bool, subtitle);
    QFETCH(bool, bottom);
    QFETCH(bool, topLeft);
    const std::string path = utf8(fixture("switch-lines.mkv"));
    auto engine = std::make_unique<MediaEngine>();
    engine->setOutputSize(kWidth, kHeight);
    engine->setSpeed(4.0); // to 8 s in 2 s
    QVERIFY(engine->open(path));
    std::vector<Lines> seen = watch(*engine, 8.0);
    QVERIFY(!seen.empty() && seen.back().bottom > 50 && seen.back().topLeft == 0);
    QCOMPARE(engine->subtitleTracks().current, 0);
    std::unique_ptr<MediaEngine> next;
    if (subtitle) {
        QVERIFY(engine->selectSubtitle(1));
    } else {
        TrackChoice choice = engine->trackChoice();
        choice.audio = 1;
        next = std::make_unique<MediaEngine>();
        next->setOutputSize(kWidth, kHeight);
        next->setSpeed(4.0);
        next->setTrackChoice(choice);
        const double at = engine->position();
        engine->close();
        QVERIFY(next->openAt(path, at));
        QCOMPARE(next->audioTracks().current, 1);
        engine = std::move(next);
    }
    const double switchedAt = engine->position();
    seen = watch(*engine, switchedAt + 1.0);
    QVERIFY(seen.size() > 3);
    // From the second picture on (the first may come before the subtitles are set up) the line
    // expected is on them: on every one but a picture converted as it was handed out, which
    // gets its lines from the next poll (a busy machine makes more of those). No picture has a
    // line it should not once the pictures queued at the switch are drawn again (within 0.25 s
    // of the film, some 60 ms here).
    std::size_t right = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const QString what = QString("%1 white pixels at the bottom, %2 at the top left at %3 s")
                                 .arg(seen[i].bottom)
                                 .arg(seen[i].topLeft)
                                 .arg(seen[i].pts);
        if (seen[i].pts > switchedAt + 0.25) {
            QVERIFY2((seen[i].bottom > 50 && !bottom) == false, qPrintable(what));
            QVERIFY2((seen[i].topLeft > 50 && !topLeft) == false, qPrintable(what));
        }
        right += (seen[i].bottom > 50) == bottom && (seen[i].topLeft > 50) == topLeft;
    }
    QVERIFY2(
        right * 5 >= (seen.size() - 1) * 4,
        qPrintable(QString("%1 of %2 pictures with the line").arg(right).arg(seen.size() - 1)));
    QCOMPARE(engine->subtitleTracks().current, subtitle ? 1 : 0);
}

QTEST_GUILESS_MAIN(PlayingTest)
#include "tst_playing.moc"
