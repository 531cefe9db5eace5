// SPDX-License-Identifier: GPL-3.0-or-later
// The window's subtitle and audio track choices on a real file (the engine's tracks.mkv: two
// audio tracks, English and Japanese, and two Chinese subtitle tracks): the keys V, J and #,
// the picture's context menu, subtitle files loaded or dropped, the corner note that tells each
// choice, and the choices kept for the same file and given up for another.
#include "../common/windowfixture.h"
#include "../privatesettings.h"
#include "desktop/mediainfo.h"
#include "desktop/trackmenu.h"
#include "offscreen.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cmath>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

namespace {

// The engine calls made from the window's code (and this test's), timed one by one as the
// window benchmark does: the link wraps them (-Wl,--wrap, see CMakeLists.txt).
std::mutex callsLock;
std::map<std::string, double> longestCall; // ms, by call

struct CallTimer {
    const char* name;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    explicit CallTimer(const char* n) : name(n) {}
    ~CallTimer() {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        std::lock_guard<std::mutex> lk(callsLock);
        longestCall[name] = std::max(longestCall[name], ms);
    }
};

// The process's threads of its own, where the system tells them (Qt's have names of their own).
int threadCount() {
    int n = 0;
    for (const QString& t :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(t));
        if (comm.open(QIODevice::ReadOnly) &&
            comm.readAll().trimmed() == QCoreApplication::applicationName().left(15).toUtf8())
            ++n;
    }
    return n;
}

QString fixture(const QString& name) {
    return QStringLiteral(ORLUNE_ENGINE_FIXTURES "/") + name;
}

// A shown window playing file, its subtitles set up.
struct Fixture : WindowFixture {
    explicit Fixture(const QString& file) : WindowFixture({file}, 0) {}
    bool play() {
        if (!show())
            return false;
        w.Play();
        // Playing, with its subtitles set up.
        return QTest::qWaitFor(
            [this] {
                return !w.openingnow() && w.player && !w.player->subtitleTracks().labels.empty();
            },
            10000);
    }
    // Waits for the open a choice started (a new engine) and its subtitles.
    bool reopened(const orlune::MediaEngine* before) {
        return QTest::qWaitFor(
            [this, before] {
                return !w.openingnow() && w.player && w.player.get() != before &&
                       !w.player->subtitleTracks().labels.empty();
            },
            10000);
    }
};

QAction* actionOf(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

#if defined(ORLUNE_TIMED_CALLS)
using orlune::FrameStatus;
using orlune::MediaEngine;
using orlune::VideoFrame;
extern "C" {
#define ORLUNE_TIMED(ret, sym, name, params, args)                                                 \
    ret __real_##sym params __attribute__((weak));                                                 \
    ret __wrap_##sym params {                                                                      \
        CallTimer t(name);                                                                         \
        return __real_##sym args;                                                                  \
    }
ORLUNE_TIMED(std::shared_ptr<const VideoFrame>,
             _ZN6orlune11MediaEngine9pollFrameEPNS_11FrameStatusE, "pollFrame",
             (MediaEngine * e, FrameStatus* s), (e, s))
ORLUNE_TIMED(double, _ZNK6orlune11MediaEngine8durationEv, "duration", (const MediaEngine* e), (e))
ORLUNE_TIMED(double, _ZNK6orlune11MediaEngine8positionEv, "position", (const MediaEngine* e), (e))
ORLUNE_TIMED(bool, _ZNK6orlune11MediaEngine15hasFirstPictureEv, "hasFirstPicture",
             (const MediaEngine* e), (e))
ORLUNE_TIMED(int, _ZNK6orlune11MediaEngine14nextPictureDueEv, "nextPictureDue",
             (const MediaEngine* e), (e))
ORLUNE_TIMED(orlune::TrackLabels, _ZNK6orlune11MediaEngine14subtitleTracksEv, "subtitleTracks",
             (const MediaEngine* e), (e))
ORLUNE_TIMED(
    bool,
    _ZN6orlune11MediaEngine14selectSubtitleEiPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE,
    "selectSubtitle", (MediaEngine * e, int i, std::string* error), (e, i, error))
ORLUNE_TIMED(
    bool,
    _ZN6orlune11MediaEngine16loadSubtitleFileERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPS6_,
    "loadSubtitleFile", (MediaEngine * e, const std::string& p, std::string* error), (e, p, error))
ORLUNE_TIMED(
    bool,
    _ZNK6orlune11MediaEngine21subtitleChoicePendingEPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE,
    "subtitleChoicePending", (const MediaEngine* e, std::string* error), (e, error))
#undef ORLUNE_TIMED
}
#endif

class TestTracks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        quietOffscreen();
        QVERIFY(tmp.isValid());
        QVERIFY(QDir::setCurrent(tmp.path())); // the list file, were one written
    }
    void keys();
    void audioWhilePaused();
    void menu();
    void loadedAndDropped_data();
    void loadedAndDropped();
    void anotherFileStartsAfresh();
    void hostileSubtitleFiles_data();
    void hostileSubtitleFiles();
    void mediaInformation_data();
    void mediaInformation();

private:
    QTemporaryDir tmp;
};

// J steps through the subtitle tracks to none, V hides and shows, # goes round the audio
// tracks (also as Shift+#): each says so in the corner; a subtitle track of the media shows in
// the engine playing, an audio track reopens the file where it was, and a jump afterwards keeps
// what was chosen.
void TestTracks::keys() {
    Fixture f(fixture("tracks.mkv"));
    QVERIFY(f.play());
    QCOMPARE(f.w.player->subtitleTracks().current, 0);

    const orlune::MediaEngine* before = f.w.player.get();
    QTest::keyClick(&f.w, Qt::Key_J);
    QCOMPARE(f.note(), QStringLiteral("字幕：繁体中文 (繁體中文)"));
    QCOMPARE(f.w.player.get(), before); // every track is decoded as it is read: no reopening
    QCOMPARE(f.w.player->subtitleTracks().current, 1);

    QTest::keyClick(&f.w, Qt::Key_J);
    QCOMPARE(f.note(), QStringLiteral("字幕：关闭"));
    QCOMPARE(f.w.player->subtitleTracks().current, -1);
    QTest::keyClick(&f.w, Qt::Key_J);
    QCOMPARE(f.w.player.get(), before);
    QCOMPARE(f.w.player->subtitleTracks().current, 0);

    QTest::keyClick(&f.w, Qt::Key_V);
    QCOMPARE(f.note(), QStringLiteral("字幕：隐藏"));
    QVERIFY(!f.w.player->subtitlesVisible());
    QTest::keyClick(&f.w, Qt::Key_V);
    QCOMPARE(f.note(), QStringLiteral("字幕：简体中文"));
    QVERIFY(f.w.player->subtitlesVisible());

    before = f.w.player.get();
    const double at = f.w.player->position();
    QTest::keyClick(&f.w, Qt::Key_NumberSign);
    QCOMPARE(f.note(), QStringLiteral("音轨 2/2：日本語"));
    QVERIFY(f.reopened(before));
    QCOMPARE(f.w.player->audioTracks().current, 1);
    QVERIFY2(f.w.player->position() >= at - 0.05,
             qPrintable(QString("%1 s after %2 s").arg(f.w.player->position()).arg(at)));

    // A jump opens a new engine: the choices go with it.
    before = f.w.player.get();
    QTest::keyClick(&f.w, Qt::Key_Left);
    QVERIFY(f.reopened(before));
    QCOMPARE(f.w.player->audioTracks().current, 1);
    QCOMPARE(f.w.player->subtitleTracks().current, 0);

    before = f.w.player.get();
    QTest::keyClick(&f.w, Qt::Key_NumberSign, Qt::ShiftModifier);
    QCOMPARE(f.note(), QStringLiteral("音轨 1/2：English"));
    QVERIFY(f.reopened(before));
    QCOMPARE(f.w.player->audioTracks().current, 0);

    // The note goes after two seconds.
    QTRY_VERIFY_WITH_TIMEOUT(f.note().isEmpty(), CornerNote::kNoteTime + 2000);
    QVERIFY(f.warnings.isEmpty());
}

// An audio track chosen while paused reopens the file where it was, still paused (the window's
// jumpto keeps the pause), and it stays there.
void TestTracks::audioWhilePaused() {
    Fixture f(fixture("tracks.mkv"));
    QVERIFY(f.play());
    QTRY_VERIFY(f.w.engine()->position() > 0.3);
    f.w.Playpause();
    QCOMPARE(f.w.playstate(), Window::PlayState::Paused);
    const orlune::MediaEngine* before = f.w.player.get();
    const double at = f.w.player->position();

    QTest::keyClick(&f.w, Qt::Key_NumberSign);
    QCOMPARE(f.note(), QStringLiteral("音轨 2/2：日本語"));
    QVERIFY(f.reopened(before));
    QCOMPARE(f.w.playstate(), Window::PlayState::Paused);
    QVERIFY(f.w.engine()->isPaused());
    QCOMPARE(f.w.engine()->audioTracks().current, 1);
    QCOMPARE(f.w.position(), static_cast<int>(std::floor(at)));
    QTest::qWait(500);
    const double now = f.w.engine()->position();
    QVERIFY2(std::abs(now - at) < 0.25, qPrintable(QString("%1 s after %2 s").arg(now).arg(at)));
    QVERIFY(f.warnings.isEmpty());
}

// The picture's menu: the tracks with the one playing checked, loading a file, hiding, and
// the list's mode, the picture's proportions and the media information after them.
void TestTracks::menu() {
    Fixture f(fixture("tracks.mkv"));
    QVERIFY(f.play());
    std::unique_ptr<QMenu> menu(f.rooms.tracks->pictureMenu());
    QStringList top;
    for (QAction* a : menu->actions())
        top << a->text();
    QCOMPARE(top, (QStringList{"音轨", "字幕", "加载字幕文件…", "隐藏字幕", "", "章节", "顺序播放",
                               "保持画面比例", "媒体信息"}));
    auto items = [](QMenu* sub) {
        QStringList out;
        for (QAction* a : sub->actions())
            out << (a->isChecked() ? "* " : "  ") + a->text();
        return out;
    };
    QMenu* audio = actionOf(menu.get(), "音轨")->menu();
    QMenu* subtitles = actionOf(menu.get(), "字幕")->menu();
    QCOMPARE(items(audio), (QStringList{"* English", "  日本語"}));
    QCOMPARE(items(subtitles), (QStringList{"  无", "* 简体中文", "  繁体中文 (繁體中文)"}));
    QVERIFY(audio->actions().first()->actionGroup()->isExclusive());
    QVERIFY(actionOf(menu.get(), "隐藏字幕")->isCheckable());
    QVERIFY(!actionOf(menu.get(), "隐藏字幕")->isChecked());

    actionOf(subtitles, "无")->trigger();
    QCOMPARE(f.w.player->subtitleTracks().current, -1);
    actionOf(menu.get(), "隐藏字幕")->trigger();
    QVERIFY(!f.w.player->subtitlesVisible());
    const orlune::MediaEngine* before = f.w.player.get();
    actionOf(audio, "日本語")->trigger();
    QVERIFY(f.reopened(before));
    QCOMPARE(f.w.player->audioTracks().current, 1);

    menu.reset(f.rooms.tracks->pictureMenu()); // made afresh: what plays now
    QCOMPARE(items(actionOf(menu.get(), "音轨")->menu()), (QStringList{"  English", "* 日本語"}));
    QCOMPARE(items(actionOf(menu.get(), "字幕")->menu()).first(), QStringLiteral("* 无"));
    QVERIFY(actionOf(menu.get(), "隐藏字幕")->isChecked());
}

// A subtitle file from the menu's dialog or dropped on the window: shown for the file
// playing, never an entry of the list; one that cannot be read says why in the corner.
void TestTracks::loadedAndDropped_data() {
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("said");
    QTest::newRow("loaded GBK") << false << "中文.srt"
                                << "字幕：简体中文 (中文.srt)";
    QTest::newRow("dropped Big5") << true << "film.cht.srt"
                                  << "字幕：繁体中文 (film.cht.srt)";
    // Failures: the reason, naming the file ("" here: any reason).
    QTest::newRow("loaded, not subtitles") << false << "broken.srt"
                                           << "";
    QTest::newRow("dropped, missing") << true << "gone.ass"
                                      << "找不到字幕文件：gone.ass";
}

void TestTracks::loadedAndDropped() {
    QFETCH(bool, drop);
    QFETCH(QString, file);
    QFETCH(QString, said);
    const QString path = tmp.filePath(file);
    QFile::remove(path);
    if (file == "中文.srt")
        QVERIFY(QFile::copy(fixture("zh-hans.gbk.srt"), path));
    else if (file == "film.cht.srt")
        QVERIFY(QFile::copy(fixture("zh-hant.big5.srt"), path));
    else if (file == "broken.srt") {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("just some words, and no times\n");
    }
    Fixture f(fixture("movtext.mp4"));
    QVERIFY(f.play());
    const std::size_t had = f.w.player->subtitleTracks().labels.size();
    if (drop) {
        QMimeData data;
        // A missing file is not offered by the desktop; the reason is checked from the slot.
        if (QFile::exists(path)) {
            data.setUrls({QUrl::fromLocalFile(path)});
            const QPoint at = f.w.lmedia->mapTo(&f.w, f.w.lmedia->rect().center());
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(f.w.windowHandle(), &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(f.w.windowHandle(), &dropped);
        } else {
            f.rooms.tracks->Loadsubtitlefile(path);
        }
    } else {
        f.chosen = QStringList{path};
        std::unique_ptr<QMenu> menu(f.rooms.tracks->pictureMenu());
        actionOf(menu.get(), "加载字幕文件…")->trigger();
    }
    const bool ok = said.startsWith("字幕：");
    // Told once the engine has read it, off the window's thread.
    if (said.isEmpty())
        QTRY_VERIFY2_WITH_TIMEOUT(f.note().endsWith(file) && !f.note().startsWith("字幕："),
                                  qPrintable(f.note()), 5000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(f.note(), said, 5000);
    QCOMPARE(f.w.list->count(), 1); // never an entry
    QCOMPARE(f.w.player->subtitleTracks().labels.size(), had + (ok ? 1 : 0));
    if (ok)
        QCOMPARE(f.w.player->subtitleTracks().current, static_cast<int>(had));
    QVERIFY(f.warnings.isEmpty()); // no box
    if (!ok)
        return;
    // Kept for a jump of the same file.
    const orlune::MediaEngine* before = f.w.player.get();
    QTest::keyClick(&f.w, Qt::Key_Left);
    QVERIFY(f.reopened(before));
    QCOMPARE(f.w.player->subtitleTracks().labels.size(), had + 1);
    QCOMPARE(f.w.player->subtitleTracks().current, static_cast<int>(had));
}

// Another file opens with the engine's own choice; the same one again with the choices made.
void TestTracks::anotherFileStartsAfresh() {
    Fixture f(fixture("tracks.mkv"));
    f.w.list->addItem(fixture("tracks.mkv"));
    f.w.list->addItem(fixture("movtext.mp4"));
    QVERIFY(f.play());
    const orlune::MediaEngine* before = f.w.player.get();
    QTest::keyClick(&f.w, Qt::Key_NumberSign);
    QVERIFY(f.reopened(before));
    QCOMPARE(f.rooms.tracks->choiceFor(fixture("tracks.mkv")).audio, 1);
    QCOMPARE(f.rooms.tracks->choiceFor(fixture("movtext.mp4")).audio,
             orlune::TrackChoice::kAutomatic);
    QCOMPARE(f.rooms.tracks->choiceFor(fixture("tracks.mkv")).audio,
             orlune::TrackChoice::kAutomatic);
}

// Subtitle files that took the window's thread for seconds: 100,000 lines of .ass beside
// the film, 31 MB of random bytes named .srt beside it (eight jumps) or loaded while playing.
// No engine call from the window takes long (the bench holds the strict 5 ms; here a bound a
// busy machine keeps), the time label moves on every second, and once playing stops no
// thread of the engines is left (a file being read is the file's one thread).
void TestTracks::hostileSubtitleFiles_data() {
    QTest::addColumn<QString>("beside"); // the file beside film.mp4, or loaded
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("jumps");
    QTest::addColumn<bool>("atOnce");  // the .ass's lines all at the same moment
    QTest::addColumn<QString>("told"); // how what the corner tells ends ("": nothing looked for)
    const QString tooMany = QStringLiteral("字幕过多：有些字幕没有显示");
    QTest::newRow("100,000 lines") << "film.ass" << false << 2 << false << "";
    QTest::newRow("100,000 lines at one moment") << "film.ass" << false << 2 << true << tooMany;
    QTest::newRow("31 MB random .srt, 8 jumps") << "film.srt" << false << 8 << false << "";
    QTest::newRow("31 MB random .srt loaded") << "m.srt" << true << 0 << false << "m.srt";
}

void TestTracks::hostileSubtitleFiles() {
#if !defined(ORLUNE_TIMED_CALLS)
    QSKIP("engine calls are timed through the GNU linker's --wrap");
#else
    QFETCH(QString, beside);
    QFETCH(bool, loaded);
    QFETCH(int, jumps);
    QFETCH(bool, atOnce);
    QFETCH(QString, told);
    QTemporaryDir dir;
    const QString film = dir.filePath("film.mp4");
    QVERIFY(QFile::copy(fixture("plain-30s.mp4"), film));
    {
        QFile out(dir.filePath(beside));
        QVERIFY(out.open(QIODevice::WriteOnly));
        if (beside.endsWith(".ass")) {
            QFile head(fixture("zh-hans.ass"));
            QVERIFY(head.open(QIODevice::ReadOnly));
            const QByteArray script = head.readAll();
            out.write(script.left(script.indexOf("Dialogue:")));
            // 100,000 lines, some 33 at each moment over the 30 s, or all of them over the
            // whole 30 s (how many one moment draws is the renderer's bound).
            for (int i = 0; i < 100000; ++i) {
                const int cs = atOnce ? 0 : i % 3000; // centiseconds
                const auto at = [](int c) {
                    return QStringLiteral("0:00:%1.%2")
                        .arg(c / 100, 2, 10, QLatin1Char('0'))
                        .arg(c % 100, 2, 10, QLatin1Char('0'));
                };
                out.write(QStringLiteral("Dialogue: 0,%1,%2,Default,,0,0,0,,第%3行\n")
                              .arg(at(cs), at(atOnce ? 2999 : cs + 1), QString::number(i))
                              .toUtf8());
            }
        } else {
            QByteArray bytes(1 << 20, Qt::Uninitialized);
            quint32 x = 12345;
            for (int n = 0; n < 31; ++n) {
                for (char& c : bytes) {
                    x = x * 1664525u + 1013904223u;
                    c = static_cast<char>(x >> 24);
                }
                out.write(bytes);
            }
        }
    }
    {
        orlune::MediaEngine warm; // the process's own threads that stay (the reaper's)
        QVERIFY(warm.open(film.toStdString()));
    }
    orlune::MediaEngine::waitForClosed();
    const int threadsBefore = threadCount();
    {
        std::lock_guard<std::mutex> lk(callsLock);
        longestCall.clear();
    }
    Fixture f(film);
    f.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.w));
    f.w.Play();
    QVERIFY(QTest::qWaitFor([&] { return !f.w.openingnow() && f.w.player; }, 10000));
    if (loaded)
        f.rooms.tracks->Loadsubtitlefile(dir.filePath(beside));
    // What the corner tells, which may come and go while the label is watched.
    QString seen;
    auto look = [&] {
        if (!told.isEmpty() && f.note().endsWith(told))
            seen = f.note();
        return !seen.isEmpty();
    };
    // The time label over four seconds: a new second each time, never two seconds apart.
    QStringList times{f.w.ltime->text()};
    auto since = std::chrono::steady_clock::now();
    double longestStill = 0.0;
    for (int i = 0; i < 40; ++i) {
        QTest::qWait(100);
        look();
        const auto now = std::chrono::steady_clock::now();
        if (f.w.ltime->text() != times.last()) {
            times << f.w.ltime->text();
            since = now;
        }
        longestStill = std::max(longestStill, std::chrono::duration<double>(now - since).count());
    }
    QVERIFY2(times.size() >= 3 && longestStill < 2.5,
             qPrintable(times.join(' ') + QString(", still for %1 s").arg(longestStill)));
    for (int i = 0; i < jumps; ++i) {
        const orlune::MediaEngine* before = f.w.player.get();
        QTest::keyClick(&f.w, i % 2 ? Qt::Key_Left : Qt::Key_Right);
        QVERIFY(QTest::qWaitFor(
            [&] { return !f.w.openingnow() && f.w.player && f.w.player.get() != before; }, 10000));
        QTest::qWait(200);
    }
    if (!told.isEmpty()) // a loaded file is told once read (it is not a subtitle file)
        QTRY_VERIFY_WITH_TIMEOUT(look(), 30000);
    if (loaded)
        QVERIFY2(!seen.startsWith(QStringLiteral("字幕：")), qPrintable(seen));
    f.w.Stop();
    {
        std::lock_guard<std::mutex> lk(callsLock);
        QString calls;
        double longest = 0.0;
        for (const auto& [name, ms] : longestCall) {
            calls += QString(" %1 %2 ms").arg(QString::fromStdString(name)).arg(ms, 0, 'f', 2);
            longest = std::max(longest, ms);
        }
        QVERIFY2(longestCall.count("pollFrame") && longest < 100.0, qPrintable(calls));
    }
    orlune::MediaEngine::waitForClosed();
    QTest::qWait(500);
    // A file still being read (the random one: its encoding is looked for) is one thread.
    const int threadsAfter = threadCount();
    QVERIFY2(threadsAfter <= threadsBefore + 1,
             qPrintable(QString("%1 threads, %2 before").arg(threadsAfter).arg(threadsBefore)));
#endif
}

void TestTracks::mediaInformation_data() {
    QTest::addColumn<bool>("menu");         // asked from the picture's menu, else by I
    QTest::addColumn<QString>("file");      // playing; empty: nothing open
    QTest::addColumn<QStringList>("lines"); // among the dialog's; none: no dialog, the note
    addRow("I on a file with tracks", false, fixture("tracks.mkv"),
           QStringList{"文件：tracks.mkv",      "容器：Matroska / WebM",
                       "时长：00:00:08",        "大小：96.7 KB",
                       "码率：99 kb/s",         "视频 1",
                       "  编码：h264 (High)",   "  分辨率：320×240",
                       "  帧率：25 fps",        "  HDR：否",
                       "音频 1（默认）",        "  编码：opus",
                       "  语言：English (eng)", "  采样率：48000 Hz",
                       "  声道：2 (stereo)",    "音频 2",
                       "  语言：日本語 (jpn)",  "字幕 1",
                       "  编码：ass",           "  标题：简体中文",
                       "字幕 2（默认）",        "  编码：subrip",
                       "  标题：繁體中文"});
    addRow("the menu's entry on HDR10", true, fixture("hdr10.mp4"),
           QStringList{"文件：hdr10.mp4", "容器：QuickTime / MOV", "时长：00:00:01",
                       "  编码：hevc (Main 10)", "  色彩空间：bt2020nc", "  HDR：HDR10"});
    addRow("chapters", false, fixture("chapters.mkv"),
           QStringList{"章节", "  1：序章  00:00:00", "  2：第二章 发展  00:00:02",
                       "  4：第四章 结局  00:00:07"});
    addRow("I with nothing open", false, QString(), QStringList{});
    addRow("the menu with nothing open", true, QString(), QStringList{});
}

// I and the menu's "媒体信息" show the file's description in a dialog whose text can be
// selected and copied, the same dialog again on the next ask; with nothing open I says so in
// the corner and the menu's entry is off.
void TestTracks::mediaInformation() {
    QFETCH(bool, menu);
    QFETCH(QString, file);
    QFETCH(QStringList, lines);
    Fixture f(file);
    if (file.isEmpty()) {
        f.w.list->clear();
        QVERIFY(f.show());
    } else {
        QVERIFY(f.WindowFixture::play());
    }
    const auto ask = [&] {
        if (!menu) {
            QTest::keyClick(&f.w, Qt::Key_I);
            return true;
        }
        std::unique_ptr<QMenu> m(f.rooms.tracks->pictureMenu());
        QAction* entry = actionOf(m.get(), "媒体信息");
        if (!entry || !entry->isEnabled())
            return false;
        entry->trigger();
        return true;
    };
    if (lines.isEmpty()) {
        QCOMPARE(ask(), !menu);
        if (!menu)
            QCOMPARE(f.note(), QStringLiteral("没有正在播放的文件"));
        QVERIFY(!f.w.findChild<QDialog*>(QStringLiteral("mediainfo")));
        return;
    }
    QVERIFY(ask());
    auto* dialog = f.w.findChild<QDialog*>(QStringLiteral("mediainfo"));
    QVERIFY(dialog);
    QCOMPARE(dialog, f.rooms.info->dialog());
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("媒体信息"));
    auto* text = dialog->findChild<QPlainTextEdit*>();
    QVERIFY(text && text->isReadOnly());
    const QStringList shown = text->toPlainText().split('\n');
    for (const QString& line : lines)
        QVERIFY2(shown.contains(line), qPrintable(line + " not in:\n" + shown.join('\n')));

    QPushButton* copy = nullptr;
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("复制"))
            copy = b;
    QVERIFY(copy);
    copy->click();
    QCOMPARE(QApplication::clipboard()->text(), text->toPlainText());

    dialog->close();
    QVERIFY(ask());
    QCOMPARE(static_cast<int>(f.w.findChildren<QDialog*>(QStringLiteral("mediainfo")).size()), 1);
    QTRY_VERIFY(dialog->isVisible());
    QVERIFY(f.warnings.isEmpty());
}

QTEST_MAIN(TestTracks)
#include "tst_tracks.moc"
