// SPDX-License-Identifier: GPL-3.0-or-later
// Going through the playlist with the real engine on generated clips (offscreen Qt, SDL's dummy
// audio driver): the end of an entry in and out of list mode, PgDn and PgUp, entries that fail
// to open on the way, and the choices remembered in the user's settings (kept in a temporary
// folder of the test's own through XDG_CONFIG_HOME).
#include "Orlunedemo.h"
#include "desktop/settings.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#ifndef PLAYBACK_CLIPS
#error "PLAYBACK_CLIPS must name the folder of the generated clips"
#endif

namespace {
const int kLongWait = 30000; // generous: two 2 s clips end in about 5 s

QTemporaryDir* config = nullptr; // XDG_CONFIG_HOME for the whole run

QString settingsFile() {
    return config->filePath(QStringLiteral("orlune/orlune.conf"));
}

// A shown, active window whose warnings are counted, and the rows made current on the way.
struct Fixture {
    Window w;
    int warnings = 0;
    QStringList rows;
    Fixture() {
        w.warningBox = [this](QWidget*, const QString&, const QString&) { ++warnings; };
        QObject::connect(w.list, &QListWidget::currentRowChanged, &w,
                         [this](int row) { rows << QString::number(row); });
    }
    bool show() {
        w.show();
        QApplication::setActiveWindow(&w);
        return QTest::qWaitForWindowActive(&w);
    }
};
} // namespace

class TestListPlay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void throughTheList_data();
    void throughTheList();
    void rememberedChoices_data();
    void rememberedChoices();
    void listKeyIsRemembered();

private:
    QString entry(const QString& name) const {
        return name == "gone" ? tmp.filePath("gone.mp4")
                              : QStringLiteral(PLAYBACK_CLIPS "/") + name;
    }
    QTemporaryDir tmp;
};

void TestListPlay::initTestCase() {
    QVERIFY(tmp.isValid());
    QVERIFY(QDir::setCurrent(tmp.path())); // no list file of anybody's
    for (const char* name : {"short.mp4", "tone.m4a"})
        QVERIFY(QFile::exists(entry(name)));
}

void TestListPlay::init() {
    QFile::remove(settingsFile());
}

// entries: clip names ("gone": a missing file); row: current at the start; mode: "list" and/or
// "repeat"; script words: play, pgdn, pgup, end (waits until playing stops); rows: the rows
// made current on the way, from the start; state: "playing" or "stopped" at the end.
void TestListPlay::throughTheList_data() {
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
    QTest::newRow("PgDn onto a missing entry, list mode off: skipped with a warning")
        << "short.mp4 gone tone.m4a" << 0 << ""
        << "play pgdn"
        << "0 1 2"
        << "playing" << 1;
}

void TestListPlay::throughTheList() {
    QFETCH(QString, entries);
    QFETCH(int, row);
    QFETCH(QString, mode);
    QFETCH(QString, script);
    QFETCH(QString, rows);
    QFETCH(QString, state);
    QFETCH(int, warnings);

    Fixture f;
    for (const QString& name : entries.split(' '))
        f.w.list->addItem(entry(name));
    f.w.list->setCurrentRow(row);
    f.w.listmode = mode.contains("list");
    if (mode.contains("repeat"))
        f.w.Loop();
    QVERIFY(f.show());
    for (const QString& word : script.split(' ')) {
        if (word == "play")
            f.w.Play();
        else if (word == "pgdn" || word == "pgup")
            QTest::keyClick(&f.w, word == "pgdn" ? Qt::Key_PageDown : Qt::Key_PageUp);
        else if (word == "end")
            QTRY_VERIFY_WITH_TIMEOUT(f.w.flag, kLongWait);
        QTRY_VERIFY_WITH_TIMEOUT(!f.w.opening, kLongWait);
    }
    QTRY_COMPARE_WITH_TIMEOUT(f.rows.join(' '), rows, kLongWait);
    if (state == "stopped") {
        QTRY_VERIFY_WITH_TIMEOUT(f.w.flag, kLongWait);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!f.w.opening && !f.w.flag, kLongWait);
        QCOMPARE(f.w.playitem, f.w.list->currentItem()->text());
        QVERIFY(!f.w.player->isPaused());
    }
    QCOMPARE(f.warnings, warnings);
}

// The settings file as it may be found at start: the list mode it gives.
void TestListPlay::rememberedChoices_data() {
    QTest::addColumn<QByteArray>("file"); // "-": none
    QTest::addColumn<bool>("listmode");
    QTest::newRow("no file: off") << QByteArray("-") << false;
    QTest::newRow("on") << QByteArray("[playlist]\nlistMode=true\n") << true;
    QTest::newRow("off") << QByteArray("[playlist]\nlistMode=false\n") << false;
    QTest::newRow("not a switch: off") << QByteArray("[playlist]\nlistMode=banana\n") << false;
    QTest::newRow("damaged: off") << QByteArray("\x00\xff\xfe[[[=\n\x01listMode", 16) << false;
    QTest::newRow("empty: off") << QByteArray() << false;
}

void TestListPlay::rememberedChoices() {
    QFETCH(QByteArray, file);
    QFETCH(bool, listmode);
    if (file != "-") {
        QVERIFY(QDir().mkpath(config->filePath("orlune")));
        QFile f(settingsFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    Window w;
    QCOMPARE(w.listmode, listmode);
    QCOMPARE(settings::keepProportions(), false);
}

// L switches list mode, and the next start finds it as it was left, in the platform's own place.
void TestListPlay::listKeyIsRemembered() {
    {
        Fixture f;
        QVERIFY(f.show());
        QTest::keyClick(&f.w, Qt::Key_L);
        QVERIFY(f.w.listmode);
    }
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("listMode=true"));
    {
        Fixture f;
        QVERIFY(f.w.listmode);
        QVERIFY(f.show());
        QTest::keyClick(&f.w, Qt::Key_L);
        QVERIFY(!f.w.listmode);
    }
    Window w;
    QVERIFY(!w.listmode);
}

int main(int argc, char** argv) {
    // The user's settings are never read or written: the platform's place is a folder of ours.
    QTemporaryDir home;
    config = &home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    TestListPlay test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_listplay.moc"
