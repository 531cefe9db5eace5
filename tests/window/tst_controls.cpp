// SPDX-License-Identifier: GPL-3.0-or-later
// The player's controls beyond the form's buttons, with the real engine on generated clips
// (offscreen Qt, SDL's dummy audio driver): the end of an entry in and out of list mode, PgDn
// and PgUp, entries that fail to open on the way, the choices remembered in the user's
// settings, screenshots, steps by one picture while paused, and the playing speed's keys. Each
// window's settings and Pictures folder are temporary folders of its own (the fixture's).
#include "../common/framenumber.h"
#include "../common/windowfixture.h"
#include "../privatesettings.h"
#include "desktop/chapters.h"
#include "desktop/settings.h"
#include "desktop/timebar.h"
#include "desktop/trackmenu.h"

#include <QAction>
#include <QLabel>
#include <QMenu>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#ifndef PLAYBACK_CLIPS
#error "PLAYBACK_CLIPS must name the folder of the generated clips"
#endif

namespace {
const int kLongWait = 30000; // generous: two 2 s clips end in about 5 s

using orlune::tests::frameIndex;

} // namespace

class TestControls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void throughTheList_data();
    void throughTheList();
    void rememberedChoices_data();
    void rememberedChoices();
    void listKeyIsRemembered();
    void pictureMenuItem_data();
    void pictureMenuItem();
    void proportionsKeyAndMenu();
    void keptProportionsOnTheLabel_data();
    void keptProportionsOnTheLabel();
    void stepsByOnePicture_data();
    void stepsByOnePicture();
    void screenshot_data();
    void screenshot();
    void screenshotNeverReplaces();
    void speedKeys_data();
    void speedKeys();
    void chapterJumps_data();
    void chapterJumps();
    void chapterMarks();

private:
    QString entry(const QString& name) const {
        return name == "gone" ? tmp.filePath("gone.mp4")
                              : QStringLiteral(PLAYBACK_CLIPS "/") + name;
    }
    QTemporaryDir tmp;
};

void TestControls::initTestCase() {
    QVERIFY(tmp.isValid());
    QVERIFY(QDir::setCurrent(tmp.path())); // no list file of anybody's
    for (const char* name : {"short.mp4", "tone.m4a", "long.mp4"})
        QVERIFY(QFile::exists(entry(name)));
}

// entries: clip names ("gone": a missing file); row: current at the start; mode: "list" and/or
// "repeat"; script words: play, space, pgdn, pgup, end (waits until playing stops); rows: the rows
// made current on the way, from the start; state: "playing" or "stopped" at the end.
void TestControls::throughTheList_data() {
    QTest::addColumn<QString>("entries");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("warnings");

    QTest::newRow("list mode off: the end stops") << "short.mp4 tone.m4a" << 0 << ""
                                                  << "play end"
                                                  << "0"
                                                  << "stopped" << 0;
    QTest::newRow("list mode: the next entry follows, the last ends")
        << "short.mp4 tone.m4a" << 0 << "list"
        << "play end"
        << "0 1"
        << "stopped" << 0;
    QTest::newRow("list mode with repeat: the last goes round to the first")
        << "short.mp4 tone.m4a" << 1 << "list repeat"
        << "play"
        << "1 0"
        << "playing" << 0;
    QTest::newRow("entries that fail on the way: passed over, one warning")
        << "short.mp4 gone gone tone.m4a" << 0 << "list"
        << "play"
        << "0 1 2 3"
        << "playing" << 1;
    QTest::newRow("every entry failing: one warning, then it stops")
        << "gone gone gone" << 0 << "list repeat"
        << "pgdn"
        << "0 1 2 0"
        << "stopped" << 1;
    QTest::newRow("the last entry failing ends the run") << "short.mp4 gone" << 0 << "list"
                                                         << "play"
                                                         << "0 1"
                                                         << "stopped" << 1;
    QTest::newRow("PgDn plays the next entry") << "short.mp4 tone.m4a" << 0 << ""
                                               << "play pgdn"
                                               << "0 1"
                                               << "playing" << 0;
    QTest::newRow("PgDn while stopped plays the next entry") << "short.mp4 tone.m4a" << 0 << ""
                                                             << "pgdn"
                                                             << "0 1"
                                                             << "playing" << 0;
    QTest::newRow("PgDn at the last entry does nothing") << "short.mp4 tone.m4a" << 1 << "list"
                                                         << "play pgdn"
                                                         << "1"
                                                         << "playing" << 0;
    QTest::newRow("PgUp plays the previous entry") << "short.mp4 tone.m4a" << 1 << ""
                                                   << "play pgup"
                                                   << "1 0"
                                                   << "playing" << 0;
    QTest::newRow("PgUp at the first entry goes round with list mode and repeat")
        << "short.mp4 tone.m4a" << 0 << "list repeat"
        << "play pgup"
        << "0 1"
        << "playing" << 0;
    QTest::newRow("Space with no entry chosen plays the first") << "short.mp4 tone.m4a" << -1 << ""
                                                                << "space"
                                                                << "0 -1 0"
                                                                << "playing" << 0;
    QTest::newRow("PgDn onto a missing entry, list mode off: skipped with a warning")
        << "short.mp4 gone tone.m4a" << 0 << ""
        << "play pgdn"
        << "0 1 2"
        << "playing" << 1;
}

void TestControls::throughTheList() {
    QFETCH(QString, entries);
    QFETCH(int, row);
    QFETCH(QString, mode);
    QFETCH(QString, script);
    QFETCH(QString, rows);
    QFETCH(QString, state);
    QFETCH(int, warnings);

    QStringList paths;
    for (const QString& name : entries.split(' '))
        paths << entry(name);
    QStringList made; // the rows made current, from the start
    WindowFixture f(paths);
    QObject::connect(f.w.list, &QListWidget::currentRowChanged, &f.w,
                     [&made](int current) { made << QString::number(current); });
    f.w.list->setCurrentRow(row);
    f.w.setListMode(mode.contains("list"));
    if (mode.contains("repeat"))
        f.w.Loop();
    QVERIFY(f.show());
    for (const QString& word : script.split(' ')) {
        if (word == "play")
            f.w.Play();
        else if (word == "space")
            QTest::keyClick(&f.w, Qt::Key_Space);
        else if (word == "pgdn" || word == "pgup")
            QTest::keyClick(&f.w, word == "pgdn" ? Qt::Key_PageDown : Qt::Key_PageUp);
        else if (word == "end")
            QTRY_VERIFY_WITH_TIMEOUT(f.w.flag, kLongWait);
        QVERIFY(f.opened(kLongWait));
    }
    QTRY_COMPARE_WITH_TIMEOUT(made.join(' '), rows, kLongWait);
    if (state == "stopped") {
        QTRY_VERIFY_WITH_TIMEOUT(f.w.flag, kLongWait);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!f.w.openingnow() && !f.w.flag, kLongWait);
        QCOMPARE(f.w.playitem, f.w.list->currentItem()->text());
        QVERIFY(!f.w.player->isPaused());
    }
    QCOMPARE(f.warnings.size(), warnings);
}

// The settings file as it may be found at start: the list mode and proportions it gives.
void TestControls::rememberedChoices_data() {
    QTest::addColumn<QByteArray>("file"); // "-": none
    QTest::addColumn<bool>("listmode");
    QTest::addColumn<bool>("keep");
    QTest::newRow("no file: off") << QByteArray("-") << false << false;
    QTest::newRow("on") << QByteArray("[playlist]\nlistMode=true\n") << true << false;
    QTest::newRow("off") << QByteArray("[playlist]\nlistMode=false\n") << false << false;
    QTest::newRow("not a switch: off")
        << QByteArray("[playlist]\nlistMode=banana\n[picture]\nkeepProportions=2\n") << false
        << false;
    QTest::newRow("damaged: off") << QByteArray("\x00\xff\xfe[[[=\n\x01listMode", 16) << false
                                  << false;
    QTest::newRow("empty: off") << QByteArray() << false << false;
    QTest::newRow("proportions kept")
        << QByteArray("[picture]\nkeepProportions=true\n") << false << true;
}

void TestControls::rememberedChoices() {
    QFETCH(QByteArray, file);
    QFETCH(bool, listmode);
    QFETCH(bool, keep);
    QTemporaryDir home;
    if (file != "-") {
        QVERIFY(QDir(home.path()).mkpath("orlune"));
        QFile f(home.filePath("orlune/orlune.conf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    WindowFixture f({}, -1, home.path());
    QCOMPARE(f.w.listing(), listmode);
    QCOMPARE(f.w.keepsproportions(), keep);
    QCOMPARE(f.w.lmedia->hasScaledContents(), !keep); // filling, the label stretches the picture
}

// L switches list mode, and the next start finds it as it was left, in the platform's own place.
void TestControls::listKeyIsRemembered() {
    QTemporaryDir home;
    {
        WindowFixture f({}, -1, home.path());
        QVERIFY(f.show());
        QTest::keyClick(&f.w, Qt::Key_L);
        QCOMPARE(f.listModeChanged.size(), 1);
        QVERIFY(f.listModeChanged.at(0).at(0).toBool());
    }
    QFile file(home.filePath("orlune/orlune.conf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("listMode=true"));
    {
        WindowFixture f({}, -1, home.path());
        QVERIFY(f.w.listing());
        QVERIFY(f.show());
        QTest::keyClick(&f.w, Qt::Key_L);
        QCOMPARE(f.listModeChanged.size(), 1);
        QVERIFY(!f.listModeChanged.at(0).at(0).toBool());
    }
    WindowFixture again({}, -1, home.path());
    QVERIFY(!again.w.listing());
}

// The picture's context menu holds list mode, named for what it does with repeat as it is.
void TestControls::pictureMenuItem_data() {
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<QString>("text");
    QTest::newRow("repeat off") << false << QString("顺序播放");
    QTest::newRow("repeat on") << true << QString("列表循环");
}

void TestControls::pictureMenuItem() {
    QFETCH(bool, repeat);
    QFETCH(QString, text);
    WindowFixture f;
    if (repeat)
        f.w.Loop();
    QVERIFY(f.show());
    for (const bool on : {true, false}) {
        std::unique_ptr<QMenu> menu(f.rooms.tracks->pictureMenu());
        QAction* item = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == text)
                item = a;
        QVERIFY(item);
        QVERIFY(item->isCheckable());
        QCOMPARE(item->isChecked(), !on);
        item->trigger();
        QCOMPARE(f.listModeChanged.takeLast().at(0).toBool(), on);
        QCOMPARE(settings::listMode(), on);
        QCOMPARE(f.note(), on ? text : text + "：关闭");
    }
}

// A and the picture menu's "保持画面比例" switch between keeping the picture's proportions and
// filling the label, say so in the corner, and the next start finds the choice as it was left.
void TestControls::proportionsKeyAndMenu() {
    const auto item = [](QMenu& menu) -> QAction* {
        for (QAction* a : menu.actions())
            if (a->text() == QStringLiteral("保持画面比例"))
                return a;
        return nullptr;
    };
    QTemporaryDir home;
    {
        WindowFixture f({}, -1, home.path());
        QVERIFY(f.show());
        QVERIFY(!f.w.keepsproportions());
        QTest::keyClick(&f.w, Qt::Key_A);
        QVERIFY(f.w.keepsproportions());
        QVERIFY(!f.w.lmedia->hasScaledContents());
        QCOMPARE(f.note(), QString("保持画面比例"));
        std::unique_ptr<QMenu> menu(f.rooms.tracks->pictureMenu());
        QAction* keep = item(*menu);
        QVERIFY(keep);
        QVERIFY(keep->isCheckable());
        QVERIFY(keep->isChecked());
        keep->trigger();
        QVERIFY(!f.w.keepsproportions());
        QVERIFY(f.w.lmedia->hasScaledContents());
        QCOMPARE(f.note(), QString("填满窗口"));
        QVERIFY(!settings::keepProportions());
        menu.reset(f.rooms.tracks->pictureMenu());
        QVERIFY(!item(*menu)->isChecked());
        item(*menu)->trigger();
        QVERIFY(f.w.keepsproportions());
    }
    QFile file(home.filePath("orlune/orlune.conf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("keepProportions=true"));
    {
        WindowFixture f({}, -1, home.path());
        QVERIFY(f.w.keepsproportions());
        QVERIFY(f.show());
        QTest::keyClick(&f.w, Qt::Key_A);
        QVERIFY(!f.w.keepsproportions());
    }
    QVERIFY(!WindowFixture({}, -1, home.path()).w.keepsproportions());
}

// On the label, kept proportions show the picture at its shape as seen (the sample aspect ratio
// and the turn applied), centred, with black bars exactly around it; filling it, the picture
// covers it all. Playing, the engine's pictures take the new shape, also after a jump; paused,
// the picture shown takes it at once.
void TestControls::keptProportionsOnTheLabel_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("shape"); // as seen
    QTest::addColumn<bool>("paused");
    const QString dvd = QStringLiteral(ORLUNE_ENGINE_FIXTURES "/anamorphic-720x576.mp4");
    const QString phone = QStringLiteral(ORLUNE_ENGINE_FIXTURES "/phone-90.mp4");
    QTest::newRow("anamorphic 720x576 at 64:45, playing") << dvd << QSize(1024, 576) << false;
    QTest::newRow("anamorphic, switched while paused") << dvd << QSize(1024, 576) << true;
    QTest::newRow("phone's picture turned a quarter, playing") << phone << QSize(360, 640) << false;
    QTest::newRow("turned, switched while paused") << phone << QSize(360, 640) << true;
}

void TestControls::keptProportionsOnTheLabel() {
    QFETCH(QString, file);
    QFETCH(QSize, shape);
    QFETCH(bool, paused);
    WindowFixture f({file}, 0);
    QVERIFY(f.play(kLongWait));
    QTRY_VERIFY_WITH_TIMEOUT(f.w.player->position() > 0.3, kLongWait);
    if (paused) {
        f.w.Play();
        QVERIFY(f.w.player->isPaused());
    }
    // Empty when the picture covers the label whole (kept: its shape as seen, centred; 4 pixels
    // in from each edge) and the label is black beyond it (4 pixels out), else what is wrong.
    const auto placed = [&f, shape](bool kept) {
        const QImage shown = f.w.lmedia->grab().toImage();
        const QSize size = kept ? shape.scaled(shown.size(), Qt::KeepAspectRatio) : shown.size();
        const QRect picture(
            QPoint((shown.width() - size.width()) / 2, (shown.height() - size.height()) / 2), size);
        const QRect inner = picture.adjusted(4, 4, -4, -4);
        const QRect outer = picture.adjusted(-4, -4, 4, 4);
        const QPoint mid = picture.center();
        const QList<QPair<QPoint, bool>> points{
            {{mid.x(), inner.top()}, true},   {{mid.x(), inner.bottom()}, true},
            {{inner.left(), mid.y()}, true},  {{inner.right(), mid.y()}, true},
            {{mid.x(), outer.top()}, false},  {{mid.x(), outer.bottom()}, false},
            {{outer.left(), mid.y()}, false}, {{outer.right(), mid.y()}, false}};
        for (const auto& p : points) {
            if (!shown.rect().contains(p.first))
                continue;
            const bool lit = shown.pixelColor(p.first).lightness() > 24;
            if (lit != p.second)
                return QString("at %1,%2 of %3x%4: %5, want %6")
                    .arg(p.first.x())
                    .arg(p.first.y())
                    .arg(shown.width())
                    .arg(shown.height())
                    .arg(shown.pixelColor(p.first).name(), p.second ? "picture" : "black");
        }
        return QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(placed(false), QString(), kLongWait);
    QTest::keyClick(&f.w, Qt::Key_A);
    QTRY_COMPARE_WITH_TIMEOUT(placed(true), QString(), kLongWait);
    if (!paused) {
        const int jumps = f.jumped.size();
        f.w.Fastback(); // a new engine for the same file, at the start
        QTRY_VERIFY_WITH_TIMEOUT(f.jumped.size() > jumps && !f.w.openingnow() &&
                                     f.w.player->position() > 0.3,
                                 kLongWait);
        QCOMPARE(placed(true), QString());
    }
    QTest::keyClick(&f.w, Qt::Key_A);
    QTRY_COMPARE_WITH_TIMEOUT(placed(false), QString(), kLongWait);
    QCOMPARE(f.warnings.size(), 0);
}

// In a file with chapters (four, at 0, 2.6, 5.2 and 7.8 s: frames 0, 65, 130, 195), PgDn, PgUp
// and the picture menu's "章节" jump exactly to a chapter's first picture and say its title;
// past the last chapter (or before the first) PgDn and PgUp play the next (previous) entry.
// Paused at `at`, so that the picture each jump lands on stays.
void TestControls::chapterJumps_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("at");
    QTest::addColumn<QString>("act"); // pgdn, pgup, or menu N (the menu's Nth chapter)
    QTest::addColumn<int>("row");     // the entry playing after it: 0 the chapters' file
    QTest::addColumn<int>("picture"); // and the picture shown (row 0)
    QTest::addColumn<QString>("note");
    const QString mkv = QStringLiteral(ORLUNE_ENGINE_FIXTURES "/chapters.mkv");
    const QString mp4 = QStringLiteral(ORLUNE_ENGINE_FIXTURES "/chapters.mp4");
    addRow("PgDn from chapter 1 (Matroska)", mkv, 0.0, QString("pgdn"), 0, 65,
           QString("第二章 发展"));
    addRow("PgDn from chapter 1 (MP4)", mp4, 0.0, QString("pgdn"), 0, 65, QString("第二章 发展"));
    addRow("PgDn from chapter 3", mkv, 6.0, QString("pgdn"), 0, 195, QString("第四章 结局"));
    addRow("PgUp early in chapter 3: chapter 2", mkv, 5.6, QString("pgup"), 0, 65,
           QString("第二章 发展"));
    addRow("PgUp well into chapter 3: its start", mp4, 7.6, QString("pgup"), 0, 130,
           QString("Chapter 3"));
    addRow("the menu's chapter 2", mkv, 8.0, QString("menu 1"), 0, 65, QString("第二章 发展"));
    addRow("the menu's chapter 1", mp4, 4.0, QString("menu 0"), 0, 0, QString("序章"));
    addRow("PgDn in the last chapter: the next entry", mkv, 8.5, QString("pgdn"), 1, -1, QString());
    addRow("PgUp early in the first chapter: the previous entry", mkv, 0.5, QString("pgup"), -1, -1,
           QString());
}

void TestControls::chapterJumps() {
    QFETCH(QString, file);
    QFETCH(double, at);
    QFETCH(QString, act);
    QFETCH(int, row);
    QFETCH(int, picture);
    QFETCH(QString, note);
    // The chapters' file between two others, so that either way out of it shows.
    WindowFixture f({entry("short.mp4"), file, entry("tone.m4a")}, 1);
    QVERIFY(f.play(kLongWait));
    f.w.Play(); // paused
    f.w.jumpto(at);
    QVERIFY(f.opened(kLongWait));
    QTRY_VERIFY_WITH_TIMEOUT(f.w.player->hasFirstPicture(), kLongWait);
    QCOMPARE(f.rooms.chapters->list().size(), std::size_t(4));
    if (act.startsWith("menu")) {
        std::unique_ptr<QMenu> menu(f.rooms.tracks->pictureMenu());
        QMenu* chapters = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("章节"))
                chapters = a->menu();
        QVERIFY(chapters && chapters->isEnabled());
        QStringList items;
        for (QAction* a : chapters->actions())
            items << a->text() + (a->isChecked() ? "*" : "");
        const int playing = at >= 7.8 ? 3 : at >= 5.2 ? 2 : at >= 2.6 ? 1 : 0;
        QStringList expected{"序章  00:00:00", "第二章 发展  00:00:02", "Chapter 3  00:00:05",
                             "第四章 结局  00:00:07"};
        expected[playing] += "*";
        QCOMPARE(items, expected);
        chapters->actions().at(act.section(' ', 1).toInt())->trigger();
    } else {
        QTest::keyClick(&f.w, act == "pgdn" ? Qt::Key_PageDown : Qt::Key_PageUp);
    }
    QVERIFY(f.opened(kLongWait));
    QTRY_COMPARE_WITH_TIMEOUT(f.w.list->currentRow(), row + 1, kLongWait);
    if (row != 0)
        return;
    QCOMPARE(f.note(), note);
    QVERIFY(f.w.player->isPaused());
    QTRY_COMPARE_WITH_TIMEOUT(frameIndex(f.w.lmedia->grab().toImage()), picture, kLongWait);
    QCOMPARE(f.warnings.size(), 0);
}

// The time bar shows a mark at each chapter's start, and its tooltip names the chapter under
// the pointer; another file without chapters leaves the bar as its style draws it.
void TestControls::chapterMarks() {
    WindowFixture f({QStringLiteral(ORLUNE_ENGINE_FIXTURES "/chapters.mkv"),
                     QStringLiteral(ORLUNE_ENGINE_FIXTURES "/h264-aac.mp4")},
                    0);
    f.w.resize(800, 500);
    QVERIFY(f.play(kLongWait));
    QTRY_COMPARE_WITH_TIMEOUT(f.w.stime->maximum(), 10, kLongWait);
    const QSlider& bar = *f.w.stime;
    const QStringList titles{"序章", "第二章 发展", "Chapter 3", "第四章 结局"};
    const QList<double> starts{0.0, 2.6, 5.2, 7.8};
    QImage shown = f.w.stime->grab().toImage();
    for (int i = 0; i < starts.size(); ++i) {
        const int x = timebar::markX(bar, starts[i]);
        QCOMPARE(QColor(shown.pixel(x, bar.height() / 2)), timebar::kMarkColour);
        QVERIFY(timebar::tipAt(f.w, x + 2).endsWith("  " + titles[i]));
    }
    const int second = timebar::markX(bar, 2.6);
    QTest::keyClick(&f.w, Qt::Key_PageDown); // chapter 2
    QVERIFY(f.opened(kLongWait));
    QTest::keyClick(&f.w, Qt::Key_PageDown); // chapter 3
    QVERIFY(f.opened(kLongWait));
    QTest::keyClick(&f.w, Qt::Key_PageDown); // chapter 4
    QVERIFY(f.opened(kLongWait));
    QTest::keyClick(&f.w, Qt::Key_PageDown); // the next entry
    QTRY_COMPARE_WITH_TIMEOUT(f.w.list->currentRow(), 1, kLongWait);
    QVERIFY(f.opened(kLongWait));
    QTRY_VERIFY_WITH_TIMEOUT(f.w.player->hasFirstPicture(), kLongWait);
    QVERIFY(f.rooms.chapters->list().empty());
    shown = f.w.stime->grab().toImage();
    QVERIFY(QColor(shown.pixel(second, bar.height() / 2)) != timebar::kMarkColour);
    QVERIFY(!timebar::tipAt(f.w, second + 2).contains("第二章"));
}

// Paused, "." and "," show the picture after and before the one shown, exactly, and stay
// paused; a run of them goes one picture at a time.
void TestControls::stepsByOnePicture_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QList<int>>("indices");                                     // after each key
    const QString film = QStringLiteral(ORLUNE_ENGINE_FIXTURES "/h264-aac.mp4"); // 25 fps, B
    QTest::newRow("next, next, back, back") << film << ". . , ," << QList<int>{1, 2, 1, 0};
    QTest::newRow("back from the first picture: nothing before it")
        << film << ", ." << QList<int>{0, 1};
    QTest::newRow("anamorphic, keyframes every 10")
        << QStringLiteral(PLAYBACK_CLIPS "/wide.mp4") << ". . . . . . . . . . . ,"
        << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 10};
}

void TestControls::stepsByOnePicture() {
    QFETCH(QString, file);
    QFETCH(QString, keys);
    QFETCH(QList<int>, indices);
    WindowFixture f({file}, 0);
    QVERIFY(f.play(kLongWait));
    f.w.Play(); // paused on its first picture, or close to it
    QVERIFY(f.w.player->isPaused());
    // The picture paused on goes up at the next frame tick; a step asked before that is ignored.
    QTRY_VERIFY_WITH_TIMEOUT(!f.w.lmedia->pixmap(Qt::ReturnByValue).isNull(), kLongWait);
    // Back to the very start, paused, by stepping back as far as it goes.
    int index = frameIndex(f.w.lmedia->grab().toImage());
    for (int i = 0; i < 40 && index > 0; ++i) {
        QTest::keyClick(&f.w, Qt::Key_Comma);
        QVERIFY(f.opened(kLongWait));
        QTRY_COMPARE_WITH_TIMEOUT(frameIndex(f.w.lmedia->grab().toImage()), index - 1, kLongWait);
        index -= 1;
    }
    QCOMPARE(index, 0);
    const QStringList presses = keys.split(' ');
    for (int i = 0; i < presses.size(); ++i) {
        QTest::keyClick(&f.w, presses[i] == "." ? Qt::Key_Period : Qt::Key_Comma);
        QVERIFY(f.opened(kLongWait));
        QTRY_COMPARE_WITH_TIMEOUT(frameIndex(f.w.lmedia->grab().toImage()), indices[i], kLongWait);
        QVERIFY(f.w.player->isPaused());
        QCOMPARE(f.w.bplay->toolTip(), QString("播放"));
    }
    QCOMPARE(f.warnings.size(), 0);
}

// S saves the picture shown at the file's own size and proportions, turned upright, named
// after the file and the picture's own time, in Orlune/ under the user's Pictures folder.
void TestControls::screenshot_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("at"); // paused once played this far
    QTest::addColumn<QSize>("size");
    // "index": the bars as shown, and the name's time that picture's (n / 25 s); else a raw
    // reference
    QTest::addColumn<QString>("check");
    QTest::newRow("anamorphic 160x120 at 2:1")
        << QStringLiteral(PLAYBACK_CLIPS "/wide.mp4") << 0.5 << QSize(320, 120) << "index";
    QTest::newRow("turned a quarter")
        << QStringLiteral(ORLUNE_ENGINE_FIXTURES "/turn-90.mp4") << 0.5 << QSize(240, 320)
        << QStringLiteral(ORLUNE_ENGINE_FIXTURES "/turn-90.rgb");
    // MPEG-TS whose sound starts 21 ms before its pictures, one keyframe in 10 s.
    QTest::newRow("6 s past the only keyframe")
        << QStringLiteral(ORLUNE_ENGINE_FIXTURES "/keygap.ts") << 6.0 << QSize(320, 240) << "index";
}

void TestControls::screenshot() {
    QFETCH(QString, file);
    QFETCH(double, at);
    QFETCH(QSize, size);
    QFETCH(QString, check);
    WindowFixture f({file}, 0);
    QVERIFY(f.play(kLongWait));
    QTRY_VERIFY_WITH_TIMEOUT(f.w.player->position() > at, kLongWait);
    f.w.Play(); // paused: the picture on the label stays
    QVERIFY(f.w.player->isPaused());
    const QImage shown = f.w.lmedia->grab().toImage();
    QTest::keyClick(&f.w, Qt::Key_S);
    const QDir folder(QDir(f.user.pictures()).filePath("Orlune"));
    const QString base = QFileInfo(file).completeBaseName();
    QTRY_VERIFY_WITH_TIMEOUT(!f.note().isEmpty(), kLongWait);
    const QStringList saved = folder.entryList({base + "_*.png"}, QDir::Files);
    QVERIFY2(saved.size() == 1, qPrintable(f.note()));
    QVERIFY2(
        QRegularExpression("^" + base + R"(_00-00-0\d\.\d{3}\.png$)").match(saved[0]).hasMatch(),
        qPrintable(saved[0]));
    QVERIFY2(f.note().contains(saved[0]), qPrintable(f.note()));
    const QImage image(folder.filePath(saved[0]));
    QCOMPARE(image.size(), size);
    if (check == "index") {
        const int index = frameIndex(shown);
        QCOMPARE(frameIndex(image), index);
        const int ms = index * 40;
        QCOMPARE(saved[0], QStringLiteral("%1_00-00-%2.%3.png")
                               .arg(base)
                               .arg(ms / 1000, 2, 10, QLatin1Char('0'))
                               .arg(ms % 1000, 3, 10, QLatin1Char('0')));
    } else {
        QFile raw(check);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray rgb = raw.readAll();
        QCOMPARE(rgb.size(), size.width() * size.height() * 3);
        const QImage reference(reinterpret_cast<const uchar*>(rgb.constData()), size.width(),
                               size.height(), size.width() * 3, QImage::Format_RGB888);
        for (const QPoint p :
             {QPoint(20, 20), QPoint(size.width() - 20, 20), QPoint(20, size.height() - 20),
              QPoint(size.width() - 20, size.height() - 20)}) {
            const QColor a = image.pixelColor(p), b = reference.pixelColor(p);
            QVERIFY2(qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 &&
                         qAbs(a.blue() - b.blue()) < 40,
                     qPrintable(QString("at %1,%2: %3, want %4")
                                    .arg(p.x())
                                    .arg(p.y())
                                    .arg(a.name(), b.name())));
        }
    }
    QVERIFY(QFile::remove(folder.filePath(saved[0])));
}

// Two films of one name in two folders, each paused at 3 s: the second screenshot is
// "<name>_00-00-03.000 (2).png" beside the first, which stays as it was.
void TestControls::screenshotNeverReplaces() {
    QTemporaryDir films, home; // the two windows' user's folders are one
    QVERIFY(films.isValid() && home.isValid());
    const QStringList clips = {"wide.mp4", "count30.mp4"}; // 320x120 and 320x240 as seen
    const int rates[] = {25, 30};
    const QDir folder(home.filePath("Pictures/Orlune"));
    const QStringList names = {"a_00-00-03.000.png", "a_00-00-03.000 (2).png"};
    QByteArray first;
    for (int i = 0; i < clips.size(); ++i) {
        const QString film = films.filePath(QStringLiteral("%1/a.mp4").arg(i));
        QVERIFY(QDir().mkpath(QFileInfo(film).path()));
        QVERIFY(QFile::copy(entry(clips[i]), film));
        WindowFixture f({film}, 0, home.path());
        QVERIFY(f.play(kLongWait));
        f.w.stime->setValue(3);
        f.w.Slidemoved();
        QVERIFY(f.w.openingnow());
        f.w.Play(); // opens paused on the picture at 3 s
        QTRY_VERIFY_WITH_TIMEOUT(!f.w.openingnow() && f.w.player->isPaused(), kLongWait);
        QTRY_COMPARE_WITH_TIMEOUT(frameIndex(f.w.lmedia->grab().toImage()), 3 * rates[i],
                                  kLongWait);
        QTest::keyClick(&f.w, Qt::Key_S);
        QTRY_VERIFY_WITH_TIMEOUT(f.note().startsWith("截图已保存"), kLongWait);
        QVERIFY2(f.note().endsWith(names[i]), qPrintable(f.note()));
        QStringList there = folder.entryList({"a_*.png"}, QDir::Files);
        there.sort();
        QStringList want = names.mid(0, i + 1);
        want.sort();
        QCOMPARE(there.join('|'), want.join('|'));
        QFile earlier(folder.filePath(names[0]));
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        if (i == 0)
            first = earlier.readAll();
        else
            QVERIFY(earlier.readAll() == first);
    }
    QCOMPARE(QImage(folder.filePath(names[0])).size(), QSize(320, 120));
    QCOMPARE(QImage(folder.filePath(names[1])).size(), QSize(320, 240));
    for (const QString& name : names)
        QVERIFY(QFile::remove(folder.filePath(name)));
}

// [ and ] step through the speeds offered, Backspace goes back to 1, each said in the corner.
// What plays goes on at the new speed where it was, without opening anew, its picture still
// there; the next engine (a jump) opens at it.
void TestControls::speedKeys_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<double>("speed");
    QTest::newRow("] once") << "]" << 1.25;
    QTest::newRow("] to the fastest, and no further") << "] ] ] ] ]" << 2.0;
    QTest::newRow("[ to the slowest, and no further") << "[ [ [" << 0.5;
    QTest::newRow("Backspace back to 1") << "] ] Backspace" << 1.0;
    QTest::newRow("down and up") << "[ ] ]" << 1.25;
}

void TestControls::speedKeys() {
    QFETCH(QString, keys);
    QFETCH(double, speed);
    WindowFixture f({entry("long.mp4")}, 0);
    QVERIFY(f.play(kLongWait));
    QTRY_VERIFY_WITH_TIMEOUT(f.w.player->position() > 1.0, kLongWait);
    const int openings = f.w.opensasked();
    const double before = f.w.player->position();
    QString said;
    for (const QString& key : keys.split(' ')) {
        QTest::keyClick(&f.w, key == "]"   ? Qt::Key_BracketRight
                              : key == "[" ? Qt::Key_BracketLeft
                                           : Qt::Key_Backspace);
        said = f.note();
    }
    QCOMPARE(f.speedChanged.last().at(0).toDouble(), speed);
    QCOMPARE(f.w.player->speed(), speed);
    QCOMPARE(said, QStringLiteral("速度 %1×").arg(speed));
    QCOMPARE(f.w.opensasked(), openings); // no open anew
    QVERIFY(f.w.player->position() >= before);
    // The film's picture is still there (it is never all black).
    QTest::qWait(300);
    const QImage shown = f.w.lmedia->grab().toImage();
    int lit = 0;
    for (int y = 0; y < shown.height(); y += 4)
        for (int x = 0; x < shown.width(); x += 4)
            lit += shown.pixelColor(x, y).lightness() > 40;
    QVERIFY2(lit > 10, "black after the change");
    f.w.Fastforward();
    QTRY_VERIFY_WITH_TIMEOUT(!f.w.openingnow() && f.w.opensasked() > openings, kLongWait);
    QCOMPARE(f.w.player->speed(), speed);
    QVERIFY(f.w.player->position() >= 10.0);
    QCOMPARE(f.warnings.size(), 0);
}

QTEST_MAIN(TestControls)

#include "tst_controls.moc"
