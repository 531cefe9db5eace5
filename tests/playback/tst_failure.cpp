// SPDX-License-Identifier: GPL-3.0-or-later
// The failure box of Play with the real engine: its fixed title and text, the engine's reason as
// informative text (in the hook and in the real box), and one box at a time while the ticks go
// on under it.
#include "../privatesettings.h"
#include "Orlunedemo.h"
#include "desktop/rooms.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#ifndef PLAYBACK_CLIPS
#error "PLAYBACK_CLIPS must name the folder of the generated clips"
#endif

namespace {
const QString kTitle = QStringLiteral("错误");
const QString kText = QStringLiteral("找不到要播放的文件！");

QString clip(const QString& name) {
    return QStringLiteral(PLAYBACK_CLIPS "/") + name;
}
} // namespace

class Failure : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void reason_data();
    void reason();
    void realBoxShowsReason();
    void oneBoxAtATime();

private:
    QTemporaryDir tmp;
};

void Failure::initTestCase() {
    QVERIFY(tmp.isValid());
    QVERIFY(QDir::setCurrent(tmp.path()));
    QVERIFY(QDir().mkpath("folder"));
    QFile text("notes.txt");
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not media\n");
    QVERIFY(QFile::copy(clip("long.mp4"), "going.mp4"));
}

// How each failure is reached, and the start of the engine's reason for it.
void Failure::reason_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing file") << "gone.mp4"
                                  << "play"
                                  << "找不到文件：";
    QTest::newRow("not media") << "notes.txt"
                               << "play"
                               << "不是可以播放的媒体文件：";
    QTest::newRow("a folder") << "folder"
                              << "play"
                              << "不是可以播放的文件（不是普通文件）：";
    QTest::newRow("no current entry") << ""
                                      << "play"
                                      << "播放列表中没有选中的条目。";
    QTest::newRow("deleted while playing, then a jump") << "going.mp4"
                                                        << "play delete ff"
                                                        << "找不到文件：";
}

void Failure::reason() {
    QFETCH(QString, entry);
    QFETCH(QString, script);
    QFETCH(QString, reason);
    Window w;
    const Rooms rooms = furnish(w);
    QStringList seen; // "title|text|reason" of every box
    w.warningBox = [&](QWidget* parent, const QString& title, const QString& text) {
        QCOMPARE(parent, &w);
        seen << title + '|' + text + '|' + w.failreason;
    };
    if (!entry.isEmpty()) {
        w.list->addItem(tmp.filePath(entry));
        w.list->setCurrentRow(0);
    }
    for (const QString& word : script.split(' ')) {
        if (word == "play") {
            w.Play();
        } else if (word == "ff") {
            w.Fastforward();
        } else if (word == "delete") {
            QVERIFY(seen.isEmpty());
            QVERIFY(QFile::remove(entry));
        }
        QTRY_VERIFY(!w.openingnow()); // engines open on a thread of their own
    }
    QCOMPARE(seen.size(), 1);
    const QStringList parts = seen.first().split('|');
    QCOMPARE(parts.value(0), kTitle);
    QCOMPARE(parts.value(1), kText);
    QVERIFY2(parts.value(2).startsWith(reason), qPrintable(parts.value(2)));
    if (!entry.isEmpty()) // the reason names the file
        QVERIFY2(parts.value(2).endsWith(tmp.filePath(entry)), qPrintable(parts.value(2)));
    QVERIFY(w.failreason.isEmpty()); // only while the box is up
    if (!QFile::exists("going.mp4"))
        QVERIFY(QFile::copy(clip("long.mp4"), "going.mp4"));
}

// The box the window shows by default: a modal warning with the reason as informative text.
void Failure::realBoxShowsReason() {
    Window w;
    const Rooms rooms = furnish(w);
    w.list->addItem(tmp.filePath("notes.txt"));
    w.list->setCurrentRow(0);
    QString title, text, informative;
    QTimer look; // the box runs its own event loop: it is looked for from there
    look.setInterval(20);
    connect(&look, &QTimer::timeout, &w, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        informative = box->informativeText();
        box->accept();
    });
    look.start();
    w.Play();
    QTRY_COMPARE(title, kTitle); // the box comes once the open on its own thread has failed
    QCOMPARE(text, kText);
    QCOMPARE(informative, "不是可以播放的媒体文件：" + tmp.filePath("notes.txt"));
}

// While a failure box is open (a modal loop here), the ticks go on; when the file playing under
// it ends with repeat on and its restart fails again, no second box comes on top.
void Failure::oneBoxAtATime() {
    Window w;
    const Rooms rooms = furnish(w);
    int boxes = 0, depth = 0, deepest = 0, ticked = 0;
    w.warningBox = [&](QWidget*, const QString&, const QString&) {
        ++boxes;
        deepest = qMax(deepest, ++depth);
        // Open until the repeat has come and gone (or far longer than the 2 s clip).
        QEventLoop modal;
        QTimer give(&modal);
        connect(&give, &QTimer::timeout, &modal, [&] {
            if (w.flag)
                modal.quit();
        });
        give.start(20);
        QTimer::singleShot(15000, &modal, &QEventLoop::quit);
        const auto tick = connect(w.stime, &QSlider::valueChanged, &modal, [&] { ++ticked; });
        modal.exec();
        disconnect(tick);
        --depth;
    };
    w.list->addItems({clip("short.mp4")});
    w.Loop(); // repeat on
    w.list->setCurrentRow(0);
    w.Play();
    QTRY_VERIFY(!w.openingnow() && !w.flag);
    w.list->setCurrentRow(-1);
    w.Play(); // fails, no entry chosen: the box opens while the short clip plays on

    QCOMPARE(boxes, 1);
    QCOMPARE(deepest, 1);
    QVERIFY2(ticked >= 1, "the second tick stood still under the box");
    QVERIFY(w.flag); // the repeat's restart failed, and playing ended
    QTest::qWait(1500);
    QCOMPARE(boxes, 1);
}

QTEST_MAIN(Failure)
#include "tst_failure.moc"
