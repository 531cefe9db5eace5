// SPDX-License-Identifier: GPL-3.0-or-later
// MPRIS 2 against a private session bus (run under dbus-run-session): playerctl and dbus-send,
// separate processes as a desktop's media controls are, drive the window and read its state.
// The window plays real clips (offscreen Qt, SDL's dummy audio driver).
#include "../common/windowfixture.h"
#include "desktop/fullscreen.h"
#include "desktop/listplay.h"
#include "desktop/speed.h"
#include "desktop/mpris/mpris.h"
#include "timetext.h"

#include <QDBusConnection>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstdio>

#ifndef PLAYBACK_CLIPS
#error "PLAYBACK_CLIPS must name the folder of the generated clips"
#endif

namespace {
const int kWait = 15000;

QString clip(const QString& name) {
    return QStringLiteral(PLAYBACK_CLIPS "/") + name;
}
} // namespace

class TestMpris : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void calls_data();
    void calls();
    void announcesChanges();
    void announcesWhereTheListGoes();
    void announces_data();
    void announces();
    void tagsAndCover_data();
    void tagsAndCover();
    void deadPlayersCoversCleared();
    void seeked_data();
    void seeked();
    void secondPlayerGetsItsOwnName();
    void noBusNoService();

public slots:
    void heard() { ++announcements; } // a PropertiesChanged of ours on the bus
    void heardWhat(const QString&, const QVariantMap& changed, const QStringList&) {
        for (auto it = changed.cbegin(); it != changed.cend(); ++it)
            said << it.key() + '=' + it.value().toString();
    }
    void sought(qlonglong position) { seekedAt << position; } // a Seeked of ours on the bus

private:
    int announcements = 0;
    QStringList said; // "property=value" of each PropertiesChanged heard by heardWhat
    QList<qlonglong> seekedAt;
    // Runs a command while this thread's event loop serves the bus; returns its output.
    QString run(const QStringList& command);
    // Runs this program as a child with a window and its Mpris of its own, with extra in its
    // environment; returns the service name it printed and any line about D-Bus it wrote.
    QString child(const QProcessEnvironment& extra, const QString& mode);
    QTemporaryDir tmp;
    QTemporaryDir runtime; // the session's runtime folder: only this user may enter it
};

void TestMpris::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
             "run under dbus-run-session: a private session bus");
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(tmp.isValid());
    QVERIFY(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path())); // the children's too
    QVERIFY(QDir::setCurrent(tmp.path()));
    // The choices this suite makes (list mode) go to a folder of its own, not the user's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.filePath("config"));
}

void TestMpris::init() {
    QSettings choices(QSettings::NativeFormat, QSettings::UserScope, "orlune", "orlune");
    choices.clear(); // each case starts from the defaults, with an empty list
    QFile::remove(QStringLiteral("Orlunelist.txt"));
}

QString TestMpris::run(const QStringList& command) {
    QProcess p;
    p.start(command.first(), command.mid(1));
    if (!p.waitForStarted())
        return QStringLiteral("<did not start>");
    if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, kWait))
        return QStringLiteral("<did not finish>");
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

// Setup words: play (the first entry), pause (bplay again), sel:N, clear (the list), hide. The
// state checked afterwards is one word: playing, paused, stopped, volume:N, loop:N, at:N (seconds,
// at least), row:N, shown, fullscreen, entries:N, item:N (entry N plays), modes:LR (list mode and
// repeat, 1 on, 0 off), speed:N (in hundredths, the engine's too), or "-" for the output alone.
// Setup "list" turns list mode and repeat on.
void TestMpris::calls_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("state");
    const QStringList pc{"playerctl", "--player=orlune"};
    const auto get = [](const QString& interface, const QString& property) {
        return QStringList{"dbus-send",
                           "--session",
                           "--print-reply",
                           "--dest=org.mpris.MediaPlayer2.orlune",
                           "/org/mpris/MediaPlayer2",
                           "org.freedesktop.DBus.Properties.Get",
                           "string:org.mpris.MediaPlayer2" + interface,
                           "string:" + property};
    };

    QTest::newRow("status before playing") << "" << pc + QStringList{"status"} << "Stopped"
                                           << "stopped";
    QTest::newRow("Play from the start") << "" << pc + QStringList{"play"} << ""
                                         << "playing";
    QTest::newRow("status while playing") << "play" << pc + QStringList{"status"} << "Playing"
                                          << "playing";
    QTest::newRow("PlayPause pauses") << "play" << pc + QStringList{"play-pause"} << ""
                                      << "paused";
    QTest::newRow("PlayPause resumes") << "play pause" << pc + QStringList{"play-pause"} << ""
                                       << "playing";
    QTest::newRow("Pause while paused stays") << "play pause" << pc + QStringList{"pause"} << ""
                                              << "paused";
    QTest::newRow("Play while playing stays") << "play" << pc + QStringList{"play"} << ""
                                              << "playing";
    QTest::newRow("Pause with another entry current")
        << "play sel:1" << pc + QStringList{"pause"} << ""
        << "paused";
    QTest::newRow("Pause after the list was cleared")
        << "play clear" << pc + QStringList{"pause"} << ""
        << "paused";
    QTest::newRow("PlayPause after the list was cleared")
        << "play clear" << pc + QStringList{"play-pause"} << ""
        << "paused";
    QTest::newRow("Stop") << "play" << pc + QStringList{"stop"} << ""
                          << "stopped";
    QTest::newRow("SetPosition") << "play" << pc + QStringList{"position", "12"} << ""
                                 << "at:12";
    QTest::newRow("Seek forward") << "play" << pc + QStringList{"position", "8+"} << ""
                                  << "at:8";
    QTest::newRow("Seek past the end plays the next entry")
        << "play" << pc + QStringList{"position", "60+"} << ""
        << "item:1";
    QTest::newRow("Volume") << "play" << pc + QStringList{"volume", "0.3"} << ""
                            << "volume:30";
    QTest::newRow("Volume read") << "" << pc + QStringList{"volume"} << "1.000000"
                                 << "volume:100";
    QTest::newRow("LoopStatus Track") << "" << pc + QStringList{"loop", "Track"} << ""
                                      << "loop:0";
    QTest::newRow("title") << "play" << pc + QStringList{"metadata", "xesam:title"} << "long.mp4"
                           << "playing";
    QTest::newRow("length") << "play" << pc + QStringList{"metadata", "mpris:length"} << "25000000"
                            << "playing";
    QTest::newRow("CanGoNext at the first of two")
        << "" << get(".Player", "CanGoNext") << "variant       boolean true"
        << "-";
    QTest::newRow("CanGoNext at the last")
        << "sel:1" << get(".Player", "CanGoNext") << "variant       boolean false"
        << "-";
    QTest::newRow("CanGoPrevious at the first")
        << "" << get(".Player", "CanGoPrevious") << "variant       boolean false"
        << "-";
    QTest::newRow("CanGoPrevious at the last")
        << "sel:1" << get(".Player", "CanGoPrevious") << "variant       boolean true"
        << "-";
    QTest::newRow("Next plays the next entry") << "play" << pc + QStringList{"next"} << ""
                                               << "item:1";
    QTest::newRow("Previous plays the entry before")
        << "sel:1 play" << pc + QStringList{"previous"} << ""
        << "item:0";
    QTest::newRow("LoopStatus Playlist: list mode with repeat")
        << "" << pc + QStringList{"loop", "Playlist"} << ""
        << "modes:11";
    QTest::newRow("LoopStatus read with list mode")
        << "list" << pc + QStringList{"loop"} << "Playlist"
        << "modes:11";
    QTest::newRow("LoopStatus None keeps list mode")
        << "list" << pc + QStringList{"loop", "None"} << ""
        << "modes:10";
    const auto setRate = [](const QString& value) {
        return QStringList{"dbus-send",
                           "--session",
                           "--print-reply",
                           "--dest=org.mpris.MediaPlayer2.orlune",
                           "/org/mpris/MediaPlayer2",
                           "org.freedesktop.DBus.Properties.Set",
                           "string:org.mpris.MediaPlayer2.Player",
                           "string:Rate",
                           "variant:double:" + value};
    };
    QTest::newRow("Rate read") << "" << get(".Player", "Rate") << "variant       double 1"
                               << "-";
    QTest::newRow("MinimumRate") << "" << get(".Player", "MinimumRate")
                                 << "variant       double 0.5"
                                 << "-";
    QTest::newRow("MaximumRate") << "" << get(".Player", "MaximumRate") << "variant       double 2"
                                 << "-";
    QTest::newRow("Rate on a step") << "play" << setRate("0.75") << ""
                                    << "speed:75";
    QTest::newRow("Rate between steps: the nearest") << "play" << setRate("1.4") << ""
                                                     << "speed:150";
    QTest::newRow("Rate beyond the fastest: the fastest") << "play" << setRate("3") << ""
                                                          << "speed:200";
    QTest::newRow("Rate 0 pauses") << "play" << setRate("0") << ""
                                   << "paused";
    QTest::newRow("Identity") << "" << get("", "Identity") << "variant       string \"Orlune\""
                              << "-";
    QTest::newRow("Raise shows the hidden window")
        << "hide"
        << QStringList{"dbus-send",
                       "--session",
                       "--type=method_call",
                       "--dest=org.mpris.MediaPlayer2.orlune",
                       "/org/mpris/MediaPlayer2",
                       "org.mpris.MediaPlayer2.Raise"}
        << ""
        << "shown";
    QTest::newRow("Fullscreen") << ""
                                << QStringList{"dbus-send",
                                               "--session",
                                               "--print-reply",
                                               "--dest=org.mpris.MediaPlayer2.orlune",
                                               "/org/mpris/MediaPlayer2",
                                               "org.freedesktop.DBus.Properties.Set",
                                               "string:org.mpris.MediaPlayer2",
                                               "string:Fullscreen",
                                               "variant:boolean:true"}
                                << ""
                                << "fullscreen";
    QTest::newRow("OpenUri appends and plays")
        << "" << pc + QStringList{"open", QUrl::fromLocalFile(clip("short.mp4")).toString()} << ""
        << "entries:3";
}

void TestMpris::calls() {
    QFETCH(QString, setup);
    QFETCH(QStringList, command);
    QFETCH(QString, output);
    QFETCH(QString, state);

    WindowFixture f({clip("long.mp4"), clip("tone.m4a")}, 0);
    Window& w = f.w;
    w.warningBox = [](QWidget*, const QString& title, const QString& text) {
        QFAIL(qPrintable("unexpected warning: " + title + " " + text));
    };
    w.show();
    auto* mpris = new Mpris(w, f.rooms);
    QVERIFY(mpris->isRegistered());
    QCOMPARE(mpris->serviceName(), QStringLiteral("org.mpris.MediaPlayer2.orlune"));
    for (const QString& word : setup.split(' ', Qt::SkipEmptyParts)) {
        if (word == "play" || word == "pause")
            w.Play();
        if (word == "play") // as a person would, after the first picture told the length
            QTRY_VERIFY(w.mediatime > 0);
        else if (word.startsWith("sel:"))
            w.list->setCurrentRow(word.mid(4).toInt());
        else if (word == "clear")
            w.list->clear();
        else if (word == "hide")
            w.hide();
        else if (word == "list") { // list mode with repeat
            w.setListMode(true);
            w.Loop();
        }
    }

    const QString got = run(command);
    if (!output.isEmpty())
        QVERIFY2(got.endsWith(output), qPrintable(got));

    const QString what = state.section(':', 0, 0);
    const int n = state.section(':', 1, 1).toInt();
    const auto paused = [&w] { return !w.flag && w.player && w.player->isPaused(); };
    if (what == "playing") {
        QTRY_VERIFY(!w.flag && !paused());
    } else if (what == "paused") {
        QTRY_VERIFY(paused());
        if (w.list->count() > 0) // the open file's entry is made current
            QCOMPARE(w.list->currentItem()->text(), w.playitem);
    } else if (what == "stopped") {
        QTRY_VERIFY(w.flag);
    } else if (what == "volume") {
        QTRY_COMPARE(w.svolume->value(), n);
    } else if (what == "loop") {
        QTRY_COMPARE(w.loop, n);
    } else if (what == "at") {
        QTRY_VERIFY(w.step >= n && w.step < n + 3);
        QVERIFY(!w.flag);
    } else if (what == "shown") {
        QTRY_VERIFY(w.isVisible());
    } else if (what == "fullscreen") {
        QTRY_VERIFY(f.rooms.fullscreen->isOn());
    } else if (what == "item") {
        QTRY_VERIFY(!w.openingnow() && !w.flag && w.playitem == w.list->item(n)->text());
        QCOMPARE(w.list->currentRow(), n);
    } else if (what == "speed") {
        QTRY_COMPARE(qRound(w.rate() * 100), n);
        QTRY_VERIFY(!w.openingnow());
        QCOMPARE(qRound(w.player->speed() * 100), n);
    } else if (what == "modes") { // n: list mode on (tens), repeat on (units)
        QTRY_COMPARE(w.loop, n % 10 == 1 ? 0 : 1);
        QCOMPARE(w.listing(), n / 10 == 1);
    } else if (what == "entries") {
        QTRY_COMPARE(w.list->count(), n);
        QTRY_COMPARE(w.playitem, clip("short.mp4"));
        QCOMPARE(w.list->currentRow(), n - 1);
    }
    delete mpris;
}

// Media controls follow the window through PropertiesChanged: a click on bplay shows up.
void TestMpris::announcesChanges() {
    WindowFixture f({clip("long.mp4")}, 0);
    Window& w = f.w;
    Mpris mpris(w, f.rooms);
    QVERIFY(mpris.isRegistered());
    QProcess follow;
    follow.start("playerctl", {"--player=orlune", "--follow", "status"});
    QVERIFY(follow.waitForStarted());
    QString seen;
    const auto read = [&] { return seen += QString::fromUtf8(follow.readAllStandardOutput()); };
    QTRY_VERIFY_WITH_TIMEOUT(read().contains("Stopped"), kWait);
    w.bplay->click();
    QTRY_VERIFY_WITH_TIMEOUT(read().contains("Playing"), kWait);
    w.bplay->click();
    QTRY_VERIFY_WITH_TIMEOUT(read().contains("Paused"), kWait);
    // Paused, nothing changes, and nothing more is said: no announcement comes again.
    QVERIFY(QDBusConnection::sessionBus().connect(
        mpris.serviceName(), QStringLiteral("/org/mpris/MediaPlayer2"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
        this, SLOT(heard())));
    QTest::qWait(600);
    announcements = 0;
    QTest::qWait(1500);
    QCOMPARE(announcements, 0);
    w.bstop->click();
    QTRY_VERIFY_WITH_TIMEOUT(read().count("Stopped") == 2, kWait);
    follow.kill();
    follow.waitForFinished();
}

// Whether there is a next or previous entry follows the current entry and list mode.
void TestMpris::announcesWhereTheListGoes() {
    WindowFixture f({clip("long.mp4"), clip("tone.m4a")}, 0);
    Window& w = f.w;
    Mpris mpris(w, f.rooms);
    QVERIFY(mpris.isRegistered());
    // A connection of its own, as another program's: the bus hands it what the service says.
    QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("listener"));
    QVERIFY(other.connect(mpris.serviceName(), QStringLiteral("/org/mpris/MediaPlayer2"),
                          QStringLiteral("org.freedesktop.DBus.Properties"),
                          QStringLiteral("PropertiesChanged"), this,
                          SLOT(heardWhat(QString, QVariantMap, QStringList))));
    said.clear();
    w.list->setCurrentRow(1);
    QTRY_VERIFY2_WITH_TIMEOUT(said.contains("CanGoNext=false"), qPrintable(said.join(' ')), kWait);
    QVERIFY(said.contains("CanGoPrevious=true"));
    w.setListMode(true);
    w.bloop->click(); // round the list: the last has a next
    QTRY_VERIFY_WITH_TIMEOUT(said.contains("CanGoNext=true"), kWait);
    QVERIFY(said.contains("LoopStatus=Playlist"));
    other.disconnect(mpris.serviceName(), QStringLiteral("/org/mpris/MediaPlayer2"),
                     QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("PropertiesChanged"), this,
                     SLOT(heardWhat(QString, QVariantMap, QStringList)));
    QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
}

// Each change the window tells reaches the bus as the property's new value ("Name=value";
// "Name=" alone for a value told as no text, such as the metadata).
void TestMpris::announces_data() {
    QTest::addColumn<QString>("act");
    QTest::addColumn<QString>("heard");
    addRow("volume", "volume", "Volume=0.4");
    addRow("speed", "speed", "Rate=2");
    addRow("repeat", "repeat", "LoopStatus=Track");
    addRow("list mode", "listmode", "LoopStatus=Playlist");
    addRow("full screen", "fullscreen", "Fullscreen=true");
    addRow("an entry added", "add", "CanGoNext=true");
    addRow("the file and its length", "play", "Metadata=");
    addRow("paused", "pause", "PlaybackStatus=Paused");
    addRow("the end", "end", "PlaybackStatus=Stopped");
}

void TestMpris::announces() {
    QFETCH(QString, act);
    QFETCH(QString, heard);
    WindowFixture f({clip(act == "end" ? "short.mp4" : "long.mp4")}, 0);
    Window& w = f.w;
    Mpris mpris(w, f.rooms);
    QVERIFY(mpris.isRegistered());
    QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("listener"));
    const auto gone = qScopeGuard([&] {
        other.disconnect(mpris.serviceName(), QStringLiteral("/org/mpris/MediaPlayer2"),
                         QStringLiteral("org.freedesktop.DBus.Properties"),
                         QStringLiteral("PropertiesChanged"), this,
                         SLOT(heardWhat(QString, QVariantMap, QStringList)));
        QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
    });
    QVERIFY(other.connect(mpris.serviceName(), QStringLiteral("/org/mpris/MediaPlayer2"),
                          QStringLiteral("org.freedesktop.DBus.Properties"),
                          QStringLiteral("PropertiesChanged"), this,
                          SLOT(heardWhat(QString, QVariantMap, QStringList))));
    if (act == "pause" || act == "end") {
        w.Play();
        QTRY_VERIFY_WITH_TIMEOUT(!w.openingnow() && !w.flag, kWait);
    }
    said.clear();
    if (act == "volume") {
        w.svolume->setValue(40);
    } else if (act == "speed") {
        f.rooms.speeds->setspeed(2.0);
    } else if (act == "repeat") {
        w.Loop();
    } else if (act == "listmode") {
        w.Loop();
        f.rooms.list->Listmode();
    } else if (act == "fullscreen") {
        f.rooms.fullscreen->Enter();
    } else if (act == "add") {
        w.list->addItem(clip("tone.m4a"));
    } else if (act == "play") {
        w.Play();
        QTRY_VERIFY_WITH_TIMEOUT(!w.openingnow() && durationknown(w.mediatime), kWait);
    } else if (act == "pause") {
        w.Play();
    }
    const auto told = [this, &heard] {
        if (!heard.endsWith('='))
            return said.contains(heard);
        return std::any_of(said.cbegin(), said.cend(),
                           [&heard](const QString& one) { return one.startsWith(heard); });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(told(), qPrintable(said.join(' ')), kWait);
}

// The file's own tags, its file name for a title without them, and its cover as a file.
void TestMpris::tagsAndCover_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QString>("cover"); // the cover file's format and colour, or "" for none
    QTest::newRow("MP3, PNG cover") << "covered.mp3" << QString("晨曲") << QString("Orlune 合唱团")
                                    << QString("测试专辑") << "png c86432";
    QTest::newRow("M4A, JPEG cover") << "covered.m4a"
                                     << "Evening Song"
                                     << "Someone"
                                     << "Album B"
                                     << "jpg 3264c8";
    QTest::newRow("no tags, no cover") << "tone.m4a"
                                       << "tone.m4a"
                                       << ""
                                       << ""
                                       << "";
}

void TestMpris::tagsAndCover() {
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(QString, album);
    QFETCH(QString, cover);

    WindowFixture f({clip(file)}, 0);
    Window& w = f.w;
    auto mpris = std::make_unique<Mpris>(w, f.rooms);
    QVERIFY(mpris->isRegistered());
    w.Play();
    QTRY_VERIFY(!w.openingnow() && !w.flag);
    const QStringList pc{"playerctl", "--player=orlune", "metadata"};
    QTRY_COMPARE_WITH_TIMEOUT(run(pc + QStringList{"xesam:title"}), title, kWait);
    const QString all = run(pc); // every key the player gives, one a line
    for (const auto& [key, value] :
         {std::pair<QString, QString>{"xesam:artist", artist}, {"xesam:album", album}}) {
        if (value.isEmpty())
            QVERIFY2(!all.contains(key), qPrintable(all));
        else
            QCOMPARE(run(pc + QStringList{key}), value);
    }
    if (cover.isEmpty()) {
        QVERIFY2(!all.contains("mpris:artUrl"), qPrintable(all));
        return;
    }
    const QString url = run(pc + QStringList{"mpris:artUrl"});
    const QString path = QUrl(url).toLocalFile();
    QVERIFY2(path.endsWith("." + cover.section(' ', 0, 0)), qPrintable(url));
    const QImage image(path);
    QCOMPARE(image.size(), QSize(320, 240));
    const QColor want(QRgb(cover.section(' ', 1, 1).toUInt(nullptr, 16)));
    const QColor got = image.pixelColor(160, 120);
    QVERIFY2(qAbs(got.red() - want.red()) < 12 && qAbs(got.green() - want.green()) < 12 &&
                 qAbs(got.blue() - want.blue()) < 12,
             qPrintable(got.name()));
    // Written once for the file, and gone with the player.
    const QFileInfo written(path);
    const QDateTime at = written.lastModified();
    QTest::qWait(600);
    QCOMPARE(run(pc + QStringList{"mpris:artUrl"}), url);
    QCOMPARE(QFileInfo(path).lastModified(), at);
    mpris.reset();
    QVERIFY(!QFile::exists(path));
}

// A player ended by a signal leaves its cover folder in the runtime folder; the next player's
// start clears it, and keeps the folder of one still running.
void TestMpris::deadPlayersCoversCleared() {
    // Each child plays a file with a cover and says where the cover is, until it is ended.
    QProcess ended, running;
    QString endedCover, runningCover;
    for (auto [p, cover] :
         {std::pair<QProcess*, QString*>{&ended, &endedCover}, {&running, &runningCover}}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORLUNE_TEST_CHILD", "cover");
        p->setProcessEnvironment(env);
        p->start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(p->waitForStarted());
        QVERIFY2(QTest::qWaitFor([p] { return p->canReadLine(); }, kWait),
                 qPrintable(p->readAllStandardError()));
        *cover = QString::fromUtf8(p->readLine()).trimmed();
        QVERIFY2(QFileInfo(*cover).isFile(), qPrintable(*cover));
    }
    const auto stop = qScopeGuard([&running] {
        running.kill();
        running.waitForFinished();
    });
    const QString endedFolder = QFileInfo(endedCover).absolutePath();
    const QString runningFolder = QFileInfo(runningCover).absolutePath();
    QCOMPARE(QFileInfo(endedFolder).absolutePath(), QDir(runtime.path()).absolutePath());
    QVERIFY(endedFolder != runningFolder);
    ended.terminate(); // SIGTERM: the program's own clearing up never runs
    QVERIFY(ended.waitForFinished(kWait));
    QCOMPARE(ended.exitStatus(), QProcess::CrashExit);
    QVERIFY(QFileInfo(endedCover).isFile());

    WindowFixture f;
    Mpris next(f.w, f.rooms);
    QVERIFY(!QFileInfo::exists(endedFolder));
    QVERIFY(QFileInfo(runningCover).isFile());
    QCOMPARE(QDir(runtime.path()).entryList({"orlune-covers-*"}, QDir::AllEntries).size(), 2);
}

// Seeked tells of the window's jumps, and only of them: a look that comes late (the event loop
// held up) finds the counter two seconds on without any jump.
void TestMpris::seeked_data() {
    QTest::addColumn<QString>("act");
    QTest::addColumn<int>("by"); // the jump in seconds; 0: none, and no Seeked
    QTest::newRow("a late look: no jump") << "late" << 0;
    QTest::newRow("forward") << "forward" << 10;
    QTest::newRow("back") << "back" << -10;
}

void TestMpris::seeked() {
    QFETCH(QString, act);
    QFETCH(int, by);
    WindowFixture f({clip("long.mp4")}, 0);
    Window& w = f.w;
    Mpris mpris(w, f.rooms);
    QVERIFY(mpris.isRegistered());
    const auto signal = [this, &mpris](bool on) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString path = QStringLiteral("/org/mpris/MediaPlayer2");
        const QString interface = QStringLiteral("org.mpris.MediaPlayer2.Player");
        return on ? bus.connect(mpris.serviceName(), path, interface, "Seeked", this,
                                SLOT(sought(qlonglong)))
                  : bus.disconnect(mpris.serviceName(), path, interface, "Seeked", this,
                                   SLOT(sought(qlonglong)));
    };
    QVERIFY(signal(true));
    w.Play();
    QTRY_VERIFY_WITH_TIMEOUT(w.step >= 2, kWait);
    QTest::qWait(600); // the looks have seen it
    seekedAt.clear();
    const int from = w.step;
    if (act == "late") {
        QThread::msleep(2500); // the engine plays on; the next tick and look come 2.5 s late
        QTRY_VERIFY_WITH_TIMEOUT(w.step >= from + 2, kWait);
    } else if (act == "forward") {
        w.Fastforward();
    } else {
        w.Fastback();
    }
    QTest::qWait(1500); // several looks
    signal(false);
    if (by == 0) {
        QVERIFY2(seekedAt.isEmpty(), qPrintable(QString::number(seekedAt.value(0))));
    } else {
        QCOMPARE(seekedAt.size(), 1);
        const qlonglong to = std::max(0, from + by) * 1000000LL; // a look may come a second on
        QVERIFY2(seekedAt.first() >= to && seekedAt.first() <= to + 2000000,
                 qPrintable(QString::number(seekedAt.first())));
    }
}

// A player for another folder's list runs beside (another process): it takes a name of its own.
void TestMpris::secondPlayerGetsItsOwnName() {
    Window first;
    Mpris a(first, furnish(first));
    QCOMPARE(a.serviceName(), QStringLiteral("org.mpris.MediaPlayer2.orlune"));
    const QString second = child({}, "name");
    QVERIFY2(second.startsWith("org.mpris.MediaPlayer2.orlune.instance"), qPrintable(second));
}

// Without a session bus there is no service, and nothing is said about it.
void TestMpris::noBusNoService() {
    QProcessEnvironment env;
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + tmp.filePath("no-bus"));
    const QString said = child(env, "name");
    QCOMPARE(said, QString()); // no name, and no word on the missing bus
}

QString TestMpris::child(const QProcessEnvironment& extra, const QString& mode) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    env.insert("ORLUNE_TEST_CHILD", mode);
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!p.waitForStarted())
        return "<did not start>";
    if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, kWait))
        return "<did not finish>";
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QString said = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    for (const QString& line : err.split('\n'))
        if (line.contains("dbus", Qt::CaseInsensitive))
            said += "\n" + line;
    return said;
}

// The child of child(): the program's Mpris for a window of its own; prints its service name.
// As "cover": plays a file with a cover, prints the cover file's path and runs until ended.
static int childMain(int argc, char** argv) {
    QApplication app(argc, argv);
    QDir::setCurrent(QDir::tempPath());
    Window w;
    Mpris m(w, furnish(w));
    if (qEnvironmentVariable("ORLUNE_TEST_CHILD") == "cover") {
        w.list->addItem(clip("covered.mp3"));
        w.list->setCurrentRow(0);
        w.Play();
        if (!QTest::qWaitFor([&w] { return !w.openingnow() && !w.playingtags().cover.empty(); }, kWait))
            return 1;
        const QUrl art = m.metadata().value(QStringLiteral("mpris:artUrl")).toUrl();
        std::printf("%s\n", qPrintable(art.toLocalFile()));
        std::fflush(stdout);
        return app.exec();
    }
    std::printf("%s\n", qPrintable(m.serviceName()));
    return 0;
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("ORLUNE_TEST_CHILD"))
        return childMain(argc, argv);
    QApplication app(argc, argv);
    TestMpris test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mpris.moc"
