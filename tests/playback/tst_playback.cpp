// SPDX-License-Identifier: GPL-3.0-or-later
// Window's playback slots with the real engine on generated clips (offscreen Qt, SDL's dummy
// audio driver): the play/pause/stop/end/repeat transitions, the picture and time display,
// seeking by reopening, and volume with mute. Scripts drive the slots the way the form's
// signals would; timing-bound steps wait on conditions, never on fixed sleeps.
#include "../common/framenumber.h"
#include "../common/sound.h"
#include "../common/windowfixture.h"
#include "../privatesettings.h"
#include "desktop/listplay.h"
#include "desktop/speed.h"
#include "desktop/timebar.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#ifdef Q_OS_LINUX
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifndef PLAYBACK_CLIPS
#error "PLAYBACK_CLIPS must name the folder of the generated clips"
#endif

using orlune::FrameStatus;

namespace {
const int kLongWait = 20000; // generous: a 2 s clip ends in about 3 s

QString clip(const QString& name) {
    return QStringLiteral(PLAYBACK_CLIPS "/") + name;
}

qint64 fileSize(const QString& path) {
    return QFileInfo(path).size();
}

// The pitch of the last loud half second of a mono 48 kHz recording in signed 16-bit samples
// (of its first bytes only, when given), from its zero crossings; 0 when there is no such half
// second.
double lastTone(const QString& path, qint64 bytes = -1) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray data = file.read(bytes < 0 ? file.size() : bytes);
    const auto* samples = reinterpret_cast<const qint16*>(data.constData());
    qsizetype end = data.size() / 2;
    while (end > 0 && std::abs(samples[end - 1]) < 2000)
        --end;
    const qsizetype span = 48000 / 2;
    if (end < span)
        return 0.0;
    int crossings = 0;
    for (qsizetype i = end - span + 1; i < end; ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings / 2.0 / 0.5;
}

} // namespace

class Playback : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void transitions_data();
    void transitions();
    void display_data();
    void display();
    void seeking_data();
    void seeking();
    void grooveClick_data();
    void grooveClick();
    void timeUnderThePointer_data();
    void timeUnderThePointer();
    void jumpShowsNoBlack();
    void everyPictureOnTime_data();
    void everyPictureOnTime();
    void unseenPicturesWait_data();
    void unseenPicturesWait();
    void jumpFailure_data();
    void jumpFailure();
    void unknownLength_data();
    void unknownLength();
    void volume_data();
    void volume();
    void formWiring();
    void counterFollowsTheEngine();
    void heldJumpKeyJumpsOnce_data();
    void heldJumpKeyJumpsOnce();
    void hungOpenLeavesTheWindowFree();
    void endComesWithTheMedia();
    void repeatKeepsTheTail();
    void switchingHandsTheDeviceOver();
    void closedWindowLeavesNoDevice();
    void tellsWhatChanged();

private:
    // Entries: 0 short clip, 1 the same path again, 2 long clip, 3 a missing file, 4 tone only.
    QStringList entries() const;
    void run(WindowFixture& f, const QString& script);
    // A window on items that has run the row's script; null when a step of it failed.
    std::unique_ptr<WindowFixture> scripted(const QStringList& items);

    QTemporaryDir tmp;
};

void Playback::initTestCase() {
    QVERIFY(tmp.isValid());
    // The window reads its list file from the working directory: give it an empty one.
    QVERIFY(QDir::setCurrent(tmp.path()));
    for (const QString& name :
         {"short.mp4", "long.mp4", "tone.m4a", "nolength.h264", "slowstart.mp4"})
        QVERIFY2(QFile::exists(clip(name)), qPrintable(clip(name)));
}

QStringList Playback::entries() const {
    return {clip("short.mp4"), clip("short.mp4"), clip("long.mp4"), tmp.filePath("missing.mp4"),
            clip("tone.m4a")};
}

// Words: play stop loop mute ff fb release show step; sel:N (current row, -1 for none);
// vol:N (move the volume slider); press (press the volume handle); slide:N (drag the time
// slider); hold (press the time slider's handle); key (the right arrow key on the time
// slider); shown (show and activate the window); space (the Space key in it); end (wait for the
// natural end); restart (wait for repeat to reopen).
void Playback::run(WindowFixture& f, const QString& script) {
    static const QHash<QString, void (Window::*)()> slotOf = {
        {"play", &Window::Play},          {"stop", &Window::Stop},      {"loop", &Window::Loop},
        {"mute", &Window::Mute},          {"ff", &Window::Fastforward}, {"fb", &Window::Fastback},
        {"release", &Window::Slidemoved}, {"show", &Window::Show},      {"step", &Window::Step}};
    Window& w = f.w;
    for (const QString& word : script.split(' ', Qt::SkipEmptyParts)) {
        const QString verb = word.section(':', 0, 0);
        const int arg = word.section(':', 1, 1).toInt();
        if (const auto slot = slotOf.value(verb)) {
            (w.*slot)();
        } else if (verb == "sel") {
            w.list->setCurrentRow(arg);
        } else if (verb == "vol") {
            w.svolume->setValue(arg);
        } else if (verb == "press") {
            emit w.svolume->sliderPressed();
        } else if (verb == "slide") {
            w.stime->setMaximum(qMax(w.stime->maximum(), arg));
            w.stime->setValue(arg);
        } else if (verb == "hold") {
            w.stime->setSliderDown(true);
        } else if (verb == "shown") {
            w.show();
            QApplication::setActiveWindow(&w);
            QVERIFY(QTest::qWaitForWindowActive(&w));
        } else if (verb == "space") {
            QTest::keyClick(&w, Qt::Key_Space);
        } else if (verb == "key") {
            QTest::keyClick(w.stime, Qt::Key_Right);
            QCoreApplication::processEvents();
        } else if (verb == "end") {
            QTRY_VERIFY_WITH_TIMEOUT(w.flag, kLongWait);
        } else if (verb == "restart") {
            const orlune::MediaEngine* before = w.player.get();
            const QPointer<QTimer> oldFrame = w.timer, oldSecond = w.steptimer;
            QTRY_VERIFY_WITH_TIMEOUT(w.player.get() != before, kLongWait);
            // The pair that ran the restarting Step is gone once that call has returned.
            QTRY_VERIFY(oldFrame.isNull() && oldSecond.isNull());
            QVERIFY(w.timer && w.steptimer);
        } else {
            QFAIL(qPrintable("unknown script word " + word));
        }
        // Engines open on a thread of their own: each word's open is done before the next word.
        QTRY_VERIFY_WITH_TIMEOUT(!w.openingnow(), kLongWait);
    }
}

std::unique_ptr<WindowFixture> Playback::scripted(const QStringList& items) {
    QFETCH(QString, script);
    auto f = std::make_unique<WindowFixture>(items);
    run(*f, script);
    if (QTest::currentTestFailed())
        return nullptr;
    return f;
}

void Playback::transitions_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<bool>("ticking");
    QTest::addColumn<bool>("paused"); // the engine's state; only read while flag is false
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<int>("item");      // entry whose path is playitem, -1 for none
    QTest::addColumn<int>("step");      // -1: not checked
    QTest::addColumn<QString>("label"); // "empty", "kept" or "" for not checked
    QTest::addColumn<int>("warnings");

    const QString pause = QStringLiteral("暂停"), play = QStringLiteral("播放");
    QTest::newRow("idle, no current entry")
        << "play" << true << false << false << play << -1 << 0 << "" << 1;
    QTest::newRow("idle -> playing")
        << "sel:0 play" << false << true << false << pause << 0 << 0 << "" << 0;
    QTest::newRow("playing -> paused")
        << "sel:0 play play" << false << false << true << play << 0 << -1 << "" << 0;
    QTest::newRow("paused -> playing")
        << "sel:0 play play play" << false << true << false << pause << 0 << -1 << "" << 0;
    QTest::newRow("same path in another entry pauses")
        << "sel:0 play sel:1 play" << false << false << true << play << 0 << -1 << "" << 0;
    QTest::newRow("paused, another entry plays under the play look")
        << "sel:0 play play slide:1 sel:2 play" << false << true << false << play << 2 << 0 << ""
        << 0;
    // Space pauses and resumes what is open, whichever entry is current; with nothing open it
    // plays the current entry.
    QTest::newRow("Space, idle: plays the current entry")
        << "shown sel:2 space" << false << true << false << pause << 2 << 0 << "" << 0;
    QTest::newRow("Space pauses what plays, not the entry current")
        << "shown sel:0 play slide:1 sel:2 space" << false << false << true << play << 0 << 1 << ""
        << 0;
    QTest::newRow("Space resumes what is paused, at its place")
        << "shown sel:0 play play slide:1 sel:2 space" << false << true << false << pause << 0 << 1
        << "" << 0;
    QTest::newRow("Space after Stop plays the current entry")
        << "shown sel:0 play stop sel:2 space" << false << true << false << pause << 2 << 0 << ""
        << 0;
    QTest::newRow("playing -> stopped") << "sel:0 play show slide:1 stop" << true << false << false
                                        << play << 0 << 0 << "empty" << 0;
    QTest::newRow("paused -> stopped")
        << "sel:0 play play stop" << true << false << false << play << 0 << 0 << "empty" << 0;
    QTest::newRow("stop while idle does nothing")
        << "sel:0 stop" << true << false << false << play << -1 << 0 << "" << 0;
    QTest::newRow("missing file") << "sel:3 play" << true << false << false << play << 3 << 0 << ""
                                  << 1;
    QTest::newRow("another entry missing: the old one has stopped")
        << "sel:0 play slide:1 sel:3 play" << true << false << false << play << 3 << 0 << "empty"
        << 1;
    QTest::newRow("natural end, repeat off")
        << "sel:0 play end" << true << false << false << play << 0 << 0 << "kept" << 0;
    QTest::newRow("natural end, repeat on")
        << "loop sel:0 play restart" << false << true << false << pause << 0 << -1 << "" << 0;
    QTest::newRow("repeat opens the entry current at the end")
        << "loop sel:0 play sel:2 restart" << false << true << false << pause << 2 << -1 << "" << 0;
    QTest::newRow("repeat survives Stop")
        << "loop sel:0 play stop" << true << false << false << play << 0 << 0 << "empty" << 0;
    QTest::newRow("play after the end starts afresh")
        << "sel:0 play end play" << false << true << false << pause << 0 << 0 << "" << 0;
}

void Playback::transitions() {
    QFETCH(QString, script);
    QFETCH(bool, flag);
    QFETCH(bool, ticking);
    QFETCH(bool, paused);
    QFETCH(QString, tooltip);
    QFETCH(int, item);
    QFETCH(int, step);
    QFETCH(QString, label);
    QFETCH(int, warnings);

    const auto f = scripted(entries());
    if (!f)
        return;
    Window& w = f->w;
    QCOMPARE(w.flag, flag);
    QCOMPARE(bool(w.timer && w.timer->isActive()), ticking);
    QCOMPARE(bool(w.steptimer && w.steptimer->isActive()), ticking);
    if (!flag) {
        QVERIFY(w.player);
        QCOMPARE(w.player->isPaused(), paused);
    }
    QCOMPARE(w.bplay->toolTip(), tooltip);
    QCOMPARE(w.playitem, item < 0 ? QString() : entries().at(item));
    if (step >= 0) {
        QCOMPARE(w.step, step);
        QCOMPARE(w.stime->value(), step);
    }
    if (label == "empty")
        QVERIFY(w.ltime->text().isEmpty());
    if (label == "kept")
        QVERIFY(!w.ltime->text().isEmpty());
    // The repeat setting is what the script's clicks made it, whatever else happened, and
    // the button shows it.
    const bool repeat = script.count(QStringLiteral("loop")) % 2 == 1;
    QCOMPARE(w.loop, repeat ? 0 : 1);
    QCOMPARE(w.bloop->toolTip(), repeat ? QStringLiteral("取消循环") : QStringLiteral("循环播放"));
    QCOMPARE(f->warnings.size(), warnings);
    if (warnings) {
        QCOMPARE(f->warnings.last(), QStringLiteral("错误|找不到要播放的文件！"));
    }
}

void Playback::display_data() {
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("slide"); // time slider value before the tick
    QTest::addColumn<bool>("picture");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QString>("text");
    QTest::newRow("picture, length and time") << 2 << 0 << true << 25 << "00:00:00/00:00:25";
    QTest::newRow("position past the length clamps") << 0 << 20 << true << 2 << "00:00:02/00:00:02";
    QTest::newRow("sound only leaves the picture black")
        << 4 << 0 << false << 2 << "00:00:00/00:00:02";
}

void Playback::display() {
    QFETCH(int, entry);
    QFETCH(int, slide);
    QFETCH(bool, picture);
    QFETCH(int, maximum);
    QFETCH(QString, text);

    WindowFixture f(entries());
    Window& w = f.w;
    run(f, QString("sel:%1 play slide:%2").arg(entry).arg(slide));
    w.timer->stop(); // the ticks below are ours
    w.steptimer->stop();
    // Tick until the engine knows the length and, for a clip with a picture, has one due.
    QTRY_VERIFY_WITH_TIMEOUT(
        (w.Show(), w.stime->maximum() == maximum &&
                       (!picture || !w.lmedia->pixmap(Qt::ReturnByValue).isNull())),
        kLongWait);
    QCOMPARE(w.step, qMin(slide, maximum));
    QCOMPARE(w.ltime->text(), text);
    const QPixmap shown = w.lmedia->pixmap(Qt::ReturnByValue);
    QCOMPARE(!shown.isNull(), picture);
    if (picture) {
        // The test picture is colourful: the middle of the frame is not black.
        const QImage image = shown.toImage();
        const QColor middle = image.pixelColor(image.width() / 2, image.height() / 3);
        QVERIFY2(middle.red() + middle.green() + middle.blue() > 60, qPrintable(middle.name()));
        // Filling the label's whole area.
        QCOMPARE(shown.size(), w.lmedia->contentsRect().size());
    }
    // Only a picture that fills the label lets its black background go unpainted; resized
    // (full screen while paused), the label paints its background again.
    QCOMPARE(w.lmedia->testAttribute(Qt::WA_OpaquePaintEvent), picture);
    QResizeEvent grown(w.lmedia->size() + QSize(40, 30), w.lmedia->size());
    QCoreApplication::sendEvent(w.lmedia, &grown); // the window is not shown here
    QVERIFY(!w.lmedia->testAttribute(Qt::WA_OpaquePaintEvent));
    // At the end every tick leaves the picture black while the label stays.
    run(f, QString("slide:%1 release").arg(maximum));
    w.timer->stop();
    w.steptimer->stop();
    QTRY_VERIFY_WITH_TIMEOUT((w.Show(), w.val == FrameStatus::EndOfStream), kLongWait);
    QVERIFY(w.lmedia->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(!w.lmedia->testAttribute(Qt::WA_OpaquePaintEvent));
    QVERIFY(!w.ltime->text().isEmpty());
}

void Playback::seeking_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("engine"); // an engine was ever opened
    QTest::addColumn<bool>("flag");
    QTest::addColumn<bool>("ticking");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("slider");
    QTest::addColumn<int>("opensAt"); // second of the first picture the engine shows, -1 skip

    QTest::newRow("before any file: forward") << "ff" << false << true << false << 0 << 0 << -1;
    QTest::newRow("before any file: back, the slider stays at the start")
        << "slide:5 fb" << false << true << false << 0 << 0 << -1;
    QTest::newRow("before any file: drag and release")
        << "slide:5 release" << false << true << false << 0 << 0 << -1;
    QTest::newRow("back within the first 10 s restarts at 0")
        << "sel:2 play slide:5 fb" << true << false << true << 0 << 5 << 0;
    QTest::newRow("back within range, slider waits for the tick")
        << "sel:2 play slide:15 fb" << true << false << true << 5 << 15 << 5;
    QTest::newRow("the next tick moves the slider to the engine's second")
        << "sel:2 play slide:15 fb step" << true << false << true << 5 << 5 << 5;
    QTest::newRow("forward within range")
        << "sel:2 play slide:5 ff" << true << false << true << 15 << 5 << 15;
    QTest::newRow("forward past the end ends")
        << "sel:0 play show ff end" << true << true << false << 0 << 0 << -1;
    QTest::newRow("forward past the end repeats")
        << "loop sel:0 play show ff restart" << true << false << true << -1 << -1 << 0;
    QTest::newRow("release after a drag")
        << "sel:2 play slide:12 release" << true << false << true << 12 << 12 << 12;
    QTest::newRow("the second tick leaves a held handle alone")
        << "sel:2 play slide:12 release hold slide:7 step" << true << false << true << 7 << 7 << 12;
    QTest::newRow("an arrow key on the slider jumps")
        << "sel:2 play slide:12 release key" << true << false << true << 13 << 13 << 13;
    QTest::newRow("from paused resumes")
        << "sel:2 play play ff" << true << false << true << 10 << 0 << 10;
    QTest::newRow("from stopped plays as playing")
        << "sel:2 play stop ff" << true << false << true << 10 << 0 << 10;
    QTest::newRow("after the end plays as playing")
        << "sel:0 play end fb" << true << false << true << 0 << 0 << 0;
}

void Playback::seeking() {
    QFETCH(bool, engine);
    QFETCH(bool, flag);
    QFETCH(bool, ticking);
    QFETCH(int, step);
    QFETCH(int, slider);
    QFETCH(int, opensAt);

    const auto f = scripted(entries());
    if (!f)
        return;
    Window& w = f->w;
    QCOMPARE(bool(w.player), engine);
    QCOMPARE(w.flag, flag);
    QCOMPARE(bool(w.timer && w.timer->isActive()), ticking);
    QCOMPARE(bool(w.steptimer && w.steptimer->isActive()), ticking);
    if (step >= 0)
        QCOMPARE(w.step, step);
    if (slider >= 0)
        QCOMPARE(w.stime->value(), slider);
    QCOMPARE(f->warnings.size(), 0);
    if (!flag) {
        QCOMPARE(w.bplay->toolTip(), QStringLiteral("暂停"));
        QVERIFY(!w.player->isPaused());
    }
    if (opensAt >= 0) {
        w.timer->stop();
        w.steptimer->stop();
        std::shared_ptr<const orlune::VideoFrame> frame;
        FrameStatus status = FrameStatus::NoFrame;
        QTRY_VERIFY_WITH_TIMEOUT((frame = w.player->pollFrame(&status)) != nullptr, kLongWait);
        QVERIFY2(frame->pts >= opensAt - 0.5 && frame->pts < opensAt + 1.5,
                 qPrintable(QString::number(frame->pts)));
    }
}

// A click on the time slider's groove, away from its handle, jumps to the time clicked as a drag
// released there does: one new engine there, playing, with the label telling that time.
void Playback::grooveClick_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("to");
    QTest::newRow("playing, ahead of the handle") << "sel:2 play shown" << 18;
    QTest::newRow("paused, ahead of the handle") << "sel:2 play shown show play" << 18;
    QTest::newRow("playing, behind the handle") << "sel:2 play shown slide:20 release" << 6;
}

void Playback::grooveClick() {
    QFETCH(int, to);
    const auto f = scripted(entries());
    if (!f)
        return;
    Window& w = f->w;
    QTRY_COMPARE_WITH_TIMEOUT(w.stime->maximum(), 25, kLongWait); // the length is known
    const int from = w.stime->value();
    const int x = timebar::xOf(*w.stime, to);
    // Well away from the handle, and where the time is on a bar of 25 seconds.
    QVERIFY(std::abs(x - timebar::xOf(*w.stime, from)) > 100);
    QVERIFY(std::abs(x - w.stime->width() * to / 25) < w.stime->width() / 10);
    const int jumps = w.jumps;
    QTest::mouseClick(w.stime, Qt::LeftButton, {}, QPoint(x, w.stime->height() / 2));
    QTRY_COMPARE(w.jumps, jumps + 1);
    QTRY_VERIFY_WITH_TIMEOUT(!w.openingnow(), kLongWait);
    w.timer->stop(); // the ticks below are ours
    w.steptimer->stop();
    QCoreApplication::processEvents(); // anything the click left to come
    QCOMPARE(w.jumps, jumps + 1);
    QCOMPARE(w.step, to);
    QCOMPARE(w.stime->value(), to);
    QVERIFY(!w.flag);
    QVERIFY(!w.player->isPaused());
    QCOMPARE(w.bplay->toolTip(), QStringLiteral("暂停"));
    std::shared_ptr<const orlune::VideoFrame> frame;
    FrameStatus status = FrameStatus::NoFrame;
    QTRY_VERIFY_WITH_TIMEOUT((frame = w.player->pollFrame(&status)) != nullptr, kLongWait);
    QVERIFY2(frame->pts >= to - 0.5 && frame->pts < to + 1.5,
             qPrintable(QString::number(frame->pts)));
    w.Show();
    QCOMPARE(w.ltime->text(), QStringLiteral("00:00:%1/00:00:25").arg(to, 2, 10, QChar('0')));
}

// Resting on the time slider, the pointer is told the time under it; before any file was opened
// the bar stands for no time and tells none.
void Playback::timeUnderThePointer_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("maximum"); // the length the bar shows once the file is open
    QTest::addColumn<int>("at");      // the second whose place the pointer rests on, -1: the end
    QTest::addColumn<QString>("tip");
    QTest::newRow("before any file") << "shown" << 99 << 40 << "";
    QTest::newRow("the start") << "sel:1 play shown" << 25 << 0 << "00:00:00";
    QTest::newRow("beyond the handle") << "sel:1 play shown" << 25 << 17 << "00:00:17";
    QTest::newRow("minutes, behind the handle")
        << "sel:0 play shown slide:190 release" << 200 << 125 << "00:02:05";
    QTest::newRow("the far end") << "sel:0 play shown" << 200 << -1 << "00:03:20";
}

void Playback::timeUnderThePointer() {
    QFETCH(int, maximum);
    QFETCH(int, at);
    QFETCH(QString, tip);
    const auto f = scripted({clip("minutes.mp4"), clip("long.mp4")});
    if (!f)
        return;
    Window& w = f->w;
    QTRY_COMPARE_WITH_TIMEOUT(w.stime->maximum(), maximum, kLongWait);
    const int x = at < 0 ? w.stime->width() - 1 : timebar::xOf(*w.stime, at);
    QHelpEvent rest(QEvent::ToolTip, QPoint(x, w.stime->height() / 2),
                    w.stime->mapToGlobal(QPoint(x, w.stime->height() / 2)));
    QCoreApplication::sendEvent(w.stime, &rest);
    if (tip.isEmpty()) {
        QVERIFY2(!QToolTip::isVisible(), qPrintable(QToolTip::text()));
        return;
    }
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), tip);
    QToolTip::hideText();
}

void Playback::jumpFailure_data() {
    QTest::addColumn<QString>("jump");
    QTest::newRow("forward") << "ff";
    QTest::newRow("back") << "fb";
    QTest::newRow("release") << "slide:1 release";
}

void Playback::jumpFailure() {
    QFETCH(QString, jump);
    QTemporaryDir dir;
    const QString path = dir.filePath("gone.mp4");
    QVERIFY(QFile::copy(clip("long.mp4"), path));
    WindowFixture f({path});
    run(f, "sel:0 play show");
    QVERIFY(!f.w.flag);
    QVERIFY(QFile::remove(path));
    run(f, jump);
    Window& w = f.w;
    QCOMPARE(f.warnings.size(), 1);
    QCOMPARE(f.warnings.last().section('|', 1), QStringLiteral("找不到要播放的文件！"));
    // Ends as after Stop, and the window stays usable.
    QVERIFY(w.flag);
    QVERIFY(!w.timer->isActive() && !w.steptimer->isActive());
    QCOMPARE(w.step, 0);
    QCOMPARE(w.stime->value(), 0);
    QVERIFY(w.ltime->text().isEmpty());
    QCOMPARE(w.bplay->toolTip(), QStringLiteral("播放"));
    run(f, "stop mute");
    QCOMPARE(f.warnings.size(), 1);
}

void Playback::unknownLength_data() {
    QTest::addColumn<bool>("repeat");
    QTest::newRow("repeat off ends at the engine's end") << false;
    QTest::newRow("repeat on restarts at the engine's end") << true;
}

void Playback::unknownLength() {
    QFETCH(bool, repeat);
    WindowFixture f({clip("nolength.h264")});
    Window& w = f.w;
    run(f, repeat ? "loop sel:0 play" : "sel:0 play");
    const orlune::MediaEngine* first = w.player.get();
    int most = 0; // the counter runs until the engine ends
    connect(w.stime, &QSlider::valueChanged, w.stime, [&most](int v) { most = qMax(most, v); });
    QElapsedTimer waited;
    waited.start();
    while (!(w.flag || w.player.get() != first) && waited.elapsed() < kLongWait)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QVERIFY2(most >= 1, qPrintable(w.ltime->text()));
    if (repeat) {
        QVERIFY(!w.flag);
        QVERIFY(w.player.get() != first);
    } else {
        QVERIFY(w.flag);
        QCOMPARE(w.val, FrameStatus::EndOfStream); // ended by the engine's end, nothing else
    }
}

void Playback::volume_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<double>("volume"); // the engine's, -1 when nothing is open for playing
    QTest::addColumn<int>("slider");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<int>("curvol"); // -1: not checked

    const QString on = QStringLiteral("静音"), off = QStringLiteral("取消静音");
    QTest::newRow("60, mute") << "sel:0 play vol:60 mute" << 0.0 << 60 << off << -1;
    QTest::newRow("60, mute, unmute") << "sel:0 play vol:60 mute mute" << 0.6 << 60 << on << -1;
    QTest::newRow("70 dragged to 0") << "sel:0 play vol:70 press vol:0" << 0.0 << 0 << off << 70;
    QTest::newRow("70 dragged to 0, then the button")
        << "sel:0 play vol:70 press vol:0 mute" << 0.7 << 70 << on << 70;
    QTest::newRow("unmute at 0, handle never pressed")
        << "sel:0 play vol:0 mute" << 1.0 << 100 << on << 100;
    QTest::newRow("idle: slider and button change nothing")
        << "vol:0 mute" << -1.0 << 0 << on << 100;
    QTest::newRow("idle: a press is still remembered") << "vol:40 press" << -1.0 << 40 << on << 40;
    QTest::newRow("stopped: slider and button change nothing")
        << "sel:0 play stop vol:0 mute" << -1.0 << 0 << on << -1;
    QTest::newRow("a new engine starts at the slider's volume")
        << "vol:40 sel:0 play" << 0.4 << 40 << on << -1;
    QTest::newRow("muted stays muted across a jump")
        << "sel:2 play vol:60 mute ff" << 0.0 << 60 << off << -1;
    QTest::newRow("muted stays muted on another entry")
        << "sel:2 play mute sel:0 play" << 0.0 << 100 << off << -1;
    QTest::newRow("unmute after a jump restores")
        << "sel:2 play vol:60 mute ff mute" << 0.6 << 60 << on << -1;
    QTest::newRow("after a jump from stopped the button acts")
        << "sel:2 play stop ff mute" << 0.0 << 100 << off << -1;
}

// A jump whose new engine is still decoding its way to the start (225 pictures from the
// keyframe) keeps the last picture until the new one comes: the label never goes black.
void Playback::jumpShowsNoBlack() {
    WindowFixture f({clip("slowstart.mp4")});
    Window& w = f.w;
    run(f, "sel:0 play");
    QTRY_VERIFY_WITH_TIMEOUT(!w.lmedia->pixmap(Qt::ReturnByValue).isNull(), kLongWait);
    const qint64 before = w.lmedia->pixmap(Qt::ReturnByValue).cacheKey();
    run(f, "slide:9 release");
    int black = 0;
    QElapsedTimer t;
    t.start();
    bool changed = false;
    while (!changed && t.elapsed() < kLongWait) {
        QTest::qWait(2);
        const QPixmap shown = w.lmedia->pixmap(Qt::ReturnByValue);
        black += shown.isNull();
        changed = !shown.isNull() && shown.cacheKey() != before;
    }
    QVERIFY(changed);
    QCOMPARE(black, 0);
    QVERIFY(!w.flag);
    QCOMPARE(f.warnings.size(), 0);
}

void Playback::everyPictureOnTime_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("least"); // pictures of the best second that must have been shown
    QTest::newRow("24 fps") << "count24.mp4" << 24 << 24;
    QTest::newRow("30 fps") << "count30.mp4" << 30 << 30;
    // A 60th of a second is within a busy machine's scheduling delays: most, not all (a tick
    // every 50 ms shows 20).
    QTest::newRow("60 fps") << "count60.mp4" << 60 << 40;
}

// Each picture is put up as it falls due: in some second of the clip, every picture number of
// that second (24 or 30) was on the label after a frame tick. A fixed 50 ms tick shows 20.
void Playback::everyPictureOnTime() {
    QFETCH(QString, file);
    QFETCH(int, rate);
    QFETCH(int, least);
    WindowFixture f({clip(file)});
    Window& w = f.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    run(f, "sel:0 play");
    QVERIFY(w.timer);
    std::vector<bool> seen(4 * rate, false);
    // Read after each tick's Show (connected after it, so called after it).
    connect(w.timer, &QTimer::timeout, &w, [&] {
        const QImage shown = w.lmedia->pixmap(Qt::ReturnByValue).toImage();
        if (shown.isNull())
            return;
        const int index = orlune::tests::frameIndex(shown);
        if (index < static_cast<int>(seen.size()))
            seen[index] = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(w.flag, kLongWait); // played to its end
    int best = 0;
    for (int from = 0; from + rate <= static_cast<int>(seen.size()); ++from)
        best = std::max(best, static_cast<int>(std::count(seen.begin() + from,
                                                          seen.begin() + from + rate, true)));
    QVERIFY2(best >= least,
             qPrintable(QString("at most %1 of %2 pictures in a second").arg(best).arg(rate)));
}

void Playback::unseenPicturesWait_data() {
    QTest::addColumn<bool>("minimise"); // else hidden, as closing the window does
    QTest::addColumn<bool>("pause");    // paused while off screen (the ticks stop)
    QTest::newRow("hidden") << false << false;
    QTest::newRow("minimised") << true << false;
    QTest::newRow("hidden, then paused") << false << true;
}

// Off screen the ticks go on but no new picture is put up; back on screen, playing or paused,
// the picture of the moment is there before the first paint.
void Playback::unseenPicturesWait() {
    QFETCH(bool, minimise);
    QFETCH(bool, pause);
    WindowFixture f(entries());
    Window& w = f.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    run(f, "sel:2 play");
    QTRY_VERIFY_WITH_TIMEOUT(
        !w.lmedia->pixmap(Qt::ReturnByValue).isNull() && w.player->position() > 1.0, kLongWait);
    if (minimise)
        w.showMinimized();
    else
        w.hide();
    QCoreApplication::processEvents();
    const qint64 before = w.lmedia->pixmap(Qt::ReturnByValue).cacheKey();
    const double clock = w.player->position();
    QTest::qWait(600);
    QVERIFY(w.timer->isActive());
    QVERIFY2(w.player->position() > clock + 0.4, qPrintable(QString::number(clock)));
    QCOMPARE(w.lmedia->pixmap(Qt::ReturnByValue).cacheKey(), before);
    if (pause) {
        run(f, "play");
        QVERIFY(w.player->isPaused() && !w.timer->isActive());
    }
    w.showNormal();
    QVERIFY(w.lmedia->pixmap(Qt::ReturnByValue).cacheKey() != before);
    FrameStatus status;
    const std::shared_ptr<const orlune::VideoFrame> now = w.player->pollFrame(&status);
    QVERIFY(now);
    QVERIFY2(std::abs(now->pts - w.player->position()) < 0.1,
             qPrintable(QString("%1 at %2").arg(now->pts).arg(w.player->position())));
}

void Playback::volume() {
    QFETCH(double, volume);
    QFETCH(int, slider);
    QFETCH(QString, tooltip);
    QFETCH(int, curvol);

    const auto f = scripted(entries());
    if (!f)
        return;
    Window& w = f->w;
    if (volume < 0) {
        QVERIFY(w.flag);
    } else {
        QVERIFY(!w.flag);
        QVERIFY2(qAbs(w.player->volume() - volume) < 1e-6,
                 qPrintable(QString::number(w.player->volume())));
    }
    QCOMPARE(w.svolume->value(), slider);
    QCOMPARE(w.bmute->toolTip(), tooltip);
    if (curvol >= 0)
        QCOMPARE(w.curvol, curvol);
}

// Each of the form's playback signals reaches its slot (the connections are made by setupUi).
void Playback::formWiring() {
    WindowFixture f(entries());
    Window& w = f.w;
    w.list->setCurrentRow(2);
    emit w.list->itemDoubleClicked(w.list->currentItem());
    QVERIFY(!w.flag);
    QTRY_VERIFY_WITH_TIMEOUT(!w.openingnow(), kLongWait);
    w.bplay->click();
    QVERIFY(w.player->isPaused());
    w.bplay->click();
    QVERIFY(!w.player->isPaused());
    w.bloop->click();
    QCOMPARE(w.loop, 0);
    w.bfastforward->click();
    QCOMPARE(w.step, 10);
    QTRY_VERIFY_WITH_TIMEOUT(!w.openingnow(), kLongWait);
    w.bfastback->click();
    QCOMPARE(w.step, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!w.openingnow(), kLongWait);
    w.stime->setValue(7);
    QCOMPARE(w.step, 7);
    const orlune::MediaEngine* before = w.player.get();
    emit w.stime->sliderReleased();
    QTRY_VERIFY_WITH_TIMEOUT(w.player.get() != before && !w.openingnow(), kLongWait);
    w.svolume->setValue(50);
    emit w.svolume->sliderPressed();
    QCOMPARE(w.curvol, 50);
    QCOMPARE(w.player->volume(), 0.5);
    w.bmute->click();
    QCOMPARE(w.player->volume(), 0.0);
    w.bstop->click();
    QVERIFY(w.flag);
    QCOMPARE(f.warnings.size(), 0);
}

// A jump key held down: its auto-repeat presses (every 40 ms, and queued at once while the
// window was busy) add 10 s each to one pending position while a jump is under way, and one
// jump is made to it once that one is done. Once the key is up at most the jump under way
// lands, where all the presses put it.
void Playback::heldJumpKeyJumpsOnce_data() {
    QTest::addColumn<int>("interval"); // ms between presses
    QTest::addColumn<int>("maxOpens"); // engines opened for the presses at most
    QTest::newRow("auto-repeat") << 40 << 12;
    QTest::newRow("presses queued at once") << 0 << 2;
}

void Playback::heldJumpKeyJumpsOnce() {
    QFETCH(int, interval);
    QFETCH(int, maxOpens);
    WindowFixture f({clip("minutes.mp4")});
    Window& w = f.w;
    run(f, "sel:0 play");
    const int presses = 12;
    const int before = w.opensasked();
    std::atomic<bool> up{false};
    const auto press = [&] {
        QMetaObject::invokeMethod(w.bfastforward, "click", Qt::QueuedConnection);
    };
    if (interval == 0) { // all queued before the window takes the first
        for (int i = 0; i < presses; ++i)
            press();
        up = true;
    }
    std::thread key([&] { // the X server's auto-repeat: it never waits for the window
        for (int i = 0; i < presses && interval > 0; ++i) {
            press();
            std::this_thread::sleep_for(std::chrono::milliseconds(interval));
        }
        up = true;
    });
    int atUp = -1; // opens started when the key went up
    QElapsedTimer waited, sinceUp;
    waited.start();
    // Until the key is up, its last press taken and the jumps done.
    while (!(sinceUp.isValid() && sinceUp.elapsed() > 200 && !w.openingnow()) &&
           waited.elapsed() < kLongWait) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (up && atUp < 0) {
            atUp = w.opensasked();
            sinceUp.start();
        }
    }
    key.join();
    QTRY_VERIFY_WITH_TIMEOUT(!w.openingnow(), kLongWait);
    qInfo("jump key: %d presses, %d engines opened, %d after the key was up", presses,
          w.opensasked() - before, w.opensasked() - atUp);
    QCOMPARE(w.step, presses * 10);
    QVERIFY2(w.opensasked() - before <= maxOpens, qPrintable(QString::number(w.opensasked() - before)));
    QVERIFY2(w.opensasked() - atUp <= 1, qPrintable(QString::number(w.opensasked() - atUp)));
    const orlune::MediaEngine* last = w.player.get();
    QTest::qWait(300); // nothing moves once the key is up
    QCOMPARE(w.player.get(), last);
    w.timer->stop();
    w.steptimer->stop();
    std::shared_ptr<const orlune::VideoFrame> frame;
    FrameStatus status = FrameStatus::NoFrame;
    QTRY_VERIFY_WITH_TIMEOUT((frame = w.player->pollFrame(&status)) != nullptr, kLongWait);
    QVERIFY2(qAbs(frame->pts - presses * 10) < 1.5, qPrintable(QString::number(frame->pts)));
    QCOMPARE(f.warnings.size(), 0);
}

// A file whose opening waits on the disk without end (a hung network mount; here a file under
// a lease that another's open must break, which the kernel holds up for lease-break-time, 45 s
// by default) leaves the window free: the ticks go on, the old picture stays, another entry
// plays, and the stuck open's engine, once it comes, is closed unseen.
void Playback::hungOpenLeavesTheWindowFree() {
#ifdef Q_OS_LINUX
    const QString hung = tmp.filePath("hung.mp4");
    QFile::remove(hung);
    QVERIFY(QFile::copy(clip("long.mp4"), hung));
    std::signal(SIGIO, SIG_IGN); // the lease's holder is told of the open by a signal
    const int fd = ::open(QFile::encodeName(hung).constData(), O_RDWR);
    QVERIFY(fd >= 0);
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        ::close(fd);
        QSKIP("no leases on this file system");
    }
    WindowFixture f({hung, clip("short.mp4")});
    Window& w = f.w;
    w.list->setCurrentRow(0);
    QElapsedTimer played;
    played.start();
    w.Play();
    const qint64 returned = played.elapsed();
    QTest::qWait(500);
    const bool released = ::fcntl(fd, F_GETLEASE) == F_UNLCK; // broken meanwhile: not stuck
    QVERIFY2(returned < 5000 && !released, qPrintable(QString::number(returned)));
    QVERIFY(w.openingnow());
    QVERIFY(!w.flag);
    QVERIFY(w.timer->isActive());
    QCOMPARE(w.ltime->text(), QStringLiteral("00:00:00/00:00:00")); // the frame tick runs
    // Another entry plays while the first open is still stuck.
    w.list->setCurrentRow(1);
    w.Play();
    QTRY_VERIFY_WITH_TIMEOUT(!w.openingnow() && w.player && w.player->position() > 0.2, kLongWait);
    QCOMPARE(w.playitem, clip("short.mp4"));
    QVERIFY(::fcntl(fd, F_GETLEASE) != F_UNLCK); // the first open still waits
    const orlune::MediaEngine* playing = w.player.get();
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    QTest::qWait(500); // the stuck open comes through now: passed over
    QCOMPARE(w.player.get(), playing);
    QCOMPARE(w.playitem, clip("short.mp4"));
    QCOMPARE(f.warnings.size(), 0);
#else
    QSKIP("needs Linux leases");
#endif
}

// Paused and resumed part way through a second, again and again: the counter still reads the
// whole second the engine is in (a counter that restarts its second on every resume falls
// behind by the part already counted each time).
void Playback::counterFollowsTheEngine() {
    WindowFixture f(entries());
    Window& w = f.w;
    run(f, "sel:2 play");
    for (int i = 0; i < 3; ++i) {
        const int before = w.stime->value();
        QTRY_VERIFY_WITH_TIMEOUT(w.stime->value() != before, kLongWait); // a second tick
        QTest::qWait(700);                                               // well into the second
        run(f, "play play");
    }
    const int before = w.stime->value();
    QTRY_VERIFY_WITH_TIMEOUT(w.stime->value() != before, kLongWait);
    const double at = w.player->position();
    QVERIFY2(at - w.step >= 0.0 && at - w.step < 1.0,
             qPrintable(QString("step %1 at %2").arg(w.step).arg(at)));
    // The time label shows it from the next frame tick on.
    QTRY_COMPARE(w.ltime->text().left(8), QString("00:00:%1").arg(w.step, 2, 10, QChar('0')));
}

// Playing ends as the media does, whatever pauses came before: within a tick of the engine's
// clock reaching the end, not when a counter that fell behind gets there.
void Playback::endComesWithTheMedia() {
    WindowFixture f({clip("twelve.mp4")});
    Window& w = f.w;
    run(f, "sel:0 play");
    for (int i = 0; i < 3; ++i) {
        const int before = w.stime->value();
        QTRY_VERIFY_WITH_TIMEOUT(w.stime->value() != before, kLongWait);
        QTest::qWait(700);
        run(f, "play play");
    }
    double last = 0.0;
    QElapsedTimer sinceEnd; // since the engine's clock reached the end
    QElapsedTimer waited;
    waited.start();
    while (!w.flag && waited.elapsed() < 3 * kLongWait) {
        last = w.player->position();
        if (last >= 11.95 && !sinceEnd.isValid())
            sinceEnd.start();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QVERIFY(w.flag);
    QVERIFY2(last >= 11.9, qPrintable(QString::number(last))); // played to the end
    QVERIFY(sinceEnd.isValid());
    QVERIFY2(sinceEnd.elapsed() < 1000, qPrintable(QString::number(sinceEnd.elapsed())));
}

// With repeat on, a clip whose length has a fraction of a second plays to its very end before it
// starts again, and its last picture stays until the first one of the repeat.
void Playback::repeatKeepsTheTail() {
    WindowFixture f({clip("tail.mp4")});
    Window& w = f.w;
    run(f, "loop sel:0 play");
    QTRY_VERIFY_WITH_TIMEOUT(!w.lmedia->pixmap(Qt::ReturnByValue).isNull(), kLongWait);
    const orlune::MediaEngine* first = w.player.get();
    double last = 0.0; // the furthest the first engine got
    int black = 0;
    QElapsedTimer waited;
    waited.start();
    while (w.player.get() == first && waited.elapsed() < kLongWait) {
        last = qMax(last, w.player->position()); // closed as the repeat opens: 0 from then on
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        black += w.lmedia->pixmap(Qt::ReturnByValue).isNull();
    }
    QVERIFY(w.player.get() != first);
    QVERIFY2(last >= 2.45, qPrintable(QString::number(last)));
    QTRY_VERIFY_WITH_TIMEOUT(w.player->position() > 0.3, kLongWait);
    black += w.lmedia->pixmap(Qt::ReturnByValue).isNull();
    QCOMPARE(black, 0);
    QVERIFY(!w.flag);
}

// The entry switched to takes the device over from the one playing, which lets it go first: on
// an output with a single device there is never a second one to open. SDL's disk driver starts
// its file anew for every device opened, so its file holds the first entry's sound and then the
// second's.
void Playback::switchingHandsTheDeviceOver() {
    const orlune::tests::SoundRecording disk; // SDL's disk driver while it lives
    const QString& sound = disk.file();
    WindowFixture f({clip("long.mp4"), clip("low.m4a")});
    run(f, "sel:0 play");
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(lastTone(sound) - 1000) < 50, kLongWait);
    const qint64 before = fileSize(sound);
    run(f, "sel:1 play");
    QTRY_VERIFY2_WITH_TIMEOUT(qAbs(lastTone(sound) - 440) < 22,
                              qPrintable(QString::number(lastTone(sound))), kLongWait);
    QVERIFY2(qAbs(lastTone(sound, before) - 1000) < 50,
             qPrintable(QString::number(lastTone(sound, before))));
    QCOMPARE(f.warnings.size(), 0);
}

// Once the window is gone (the program ends) no closed engine keeps the device open waiting for
// a next one to take it over: nothing more is written.
void Playback::closedWindowLeavesNoDevice() {
    const orlune::tests::SoundRecording disk;
    const QString& sound = disk.file();
    auto window = std::make_unique<WindowFixture>(QStringList{clip("long.mp4")});
    run(*window, "sel:0 play");
    QTRY_VERIFY_WITH_TIMEOUT(fileSize(sound) > 48000 * 2, kLongWait);
    window.reset();
    const qint64 written = fileSize(sound);
    QTest::qWait(300); // an open device writes every ~21 ms, even in silence
    QCOMPARE(fileSize(sound), written);
}

// What others follow is told as it changes: the file, the state, the position every second and
// at each jump, the length, the volume and mute, repeat, list mode, the speed and the tracks;
// a setting left as it was tells nothing.
void Playback::tellsWhatChanged() {
    WindowFixture f({clip("long.mp4"), clip("short.mp4")});
    Window& w = f.w;
    const auto states = [&f] {
        QList<Window::PlayState> all;
        for (const QList<QVariant>& told : f.stateChanged)
            all << told.at(0).value<Window::PlayState>();
        return all;
    };
    const auto seconds = [](const QSignalSpy& spy) {
        QList<int> all;
        for (const QList<QVariant>& told : spy)
            all << told.at(0).toInt();
        return all;
    };

    w.list->setCurrentRow(0);
    w.Play();
    QTRY_VERIFY_WITH_TIMEOUT(!w.openingnow() && w.step >= 2, kLongWait);
    QCOMPARE(f.fileChanged.count(), 2); // as its open starts, and with its tags once opened
    QCOMPARE(f.fileChanged.at(0).at(0).toString(), clip("long.mp4"));
    QCOMPARE(f.fileChanged.at(1).at(0).toString(), clip("long.mp4"));
    QCOMPARE(states(), QList<Window::PlayState>{Window::PlayState::Playing});
    QVERIFY(f.tracksChanged.count() >= 1);
    QVERIFY(f.durationChanged.count() >= 1);
    QCOMPARE(f.durationChanged.last().at(0).toDouble(), w.mediatime);
    QVERIFY2(qAbs(w.mediatime - 25.0) < 0.5, qPrintable(QString::number(w.mediatime)));
    QList<int> told =
        seconds(f.positionChanged); // each second tick (a late one may catch a second up)
    QVERIFY(!told.isEmpty());
    QVERIFY(std::is_sorted(told.cbegin(), told.cend()));
    QCOMPARE(told.last(), w.step);
    QCOMPARE(f.jumped.count(), 0);

    const int from = w.step;
    w.Fastforward();
    QCOMPARE(seconds(f.jumped), QList<int>{from + 10});
    QCOMPARE(seconds(f.positionChanged).last(), from + 10);
    QTRY_VERIFY_WITH_TIMEOUT(!w.openingnow(), kLongWait);
    w.Play(); // the same entry: pauses
    QCOMPARE(states().last(), Window::PlayState::Paused);

    w.svolume->setValue(40);
    QCOMPARE(seconds(f.volumeChanged), QList<int>{40});
    w.Mute();
    w.Mute();
    QCOMPARE(f.mutedChanged.count(), 2);
    QCOMPARE(f.mutedChanged.at(0).at(0).toBool(), true);
    QCOMPARE(f.mutedChanged.at(1).at(0).toBool(), false);
    w.Loop();
    QCOMPARE(f.repeatChanged.count(), 1);
    QCOMPARE(f.repeatChanged.last().at(0).toBool(), true);
    w.Loop();
    QCOMPARE(f.repeatChanged.last().at(0).toBool(), false);
    f.rooms.list->Listmode();
    f.rooms.list->Listmode(); // remembered: left as it was
    QCOMPARE(f.listModeChanged.count(), 2);
    QCOMPARE(f.listModeChanged.at(0).at(0).toBool(), true);
    f.rooms.speeds->setspeed(2.0);
    f.rooms.speeds->setspeed(2.0);
    QCOMPARE(f.speedChanged.count(), 1);
    QCOMPARE(f.speedChanged.last().at(0).toDouble(), 2.0);
    f.rooms.speeds->setspeed(1.0);

    w.Stop();
    QCOMPARE(states().last(), Window::PlayState::Stopped);
    QCOMPARE(seconds(f.positionChanged).last(), 0);

    // Another file, played to its end.
    f.stateChanged.clear();
    w.list->setCurrentRow(1);
    w.Play();
    QCOMPARE(f.fileChanged.last().at(0).toString(), clip("short.mp4"));
    QTRY_VERIFY_WITH_TIMEOUT(w.flag, kLongWait);
    QCOMPARE(states(),
             (QList<Window::PlayState>{Window::PlayState::Playing, Window::PlayState::Stopped}));
    QCOMPARE(seconds(f.positionChanged).last(), 0);
}

QTEST_MAIN(Playback)
#include "tst_playback.moc"
