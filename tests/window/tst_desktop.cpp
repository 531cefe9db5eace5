// SPDX-License-Identifier: GPL-3.0-or-later
// What a desktop user expects around the window, offscreen: the keys and whom they reach, the
// picture's full screen, files dropped on the window (real drag events through the window's
// event dispatch), file arguments, the single-player socket and Qt's own translations.
#include "../common/windowfixture.h"
#include "../privatesettings.h"
#include "desktop/fullscreen.h"
#include "desktop/keys.h"
#include "desktop/openfiles.h"
#include "desktop/singleplayer.h"
#include "listfile.h"
#include "offscreen.h"
#include "translations.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <algorithm>
#include <vector>

#ifdef Q_OS_LINUX
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

const QString listName = QStringLiteral("Orlunelist.txt");

QByteArray readFile(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList entries(const Window& w) {
    QStringList out;
    for (int i = 0; i < w.list->count(); ++i)
        out << w.list->item(i)->text();
    return out;
}

// Each warning of f's as "text|reason".
QStringList told(const WindowFixture& f) {
    QStringList out;
    for (int i = 0; i < f.warnings.size(); ++i)
        out << f.warnings[i].section('|', 1) + '|' + f.reasons[i];
    return out;
}

// Keeps a widget's window-state events from everyone else while on.
class StateEvents : public QObject {
public:
    bool on = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        return on && event->type() == QEvent::WindowStateChange;
    }
};

// The widgets of the form by the names the tables use.
QWidget* widget(Window& w, const QString& name) {
    if (name == "window")
        return &w;
    return w.findChild<QWidget*>(name);
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void keys_data();
    void keys();
    void clicksTakeNoFocus_data();
    void clicksTakeNoFocus();
    void fullScreen_data();
    void fullScreen();
    void windowManagerState_data();
    void windowManagerState();
    void pointerHidesWhenStill();

    void drop_data();
    void drop();

    void fileArguments_data();
    void fileArguments();
    void openArguments_data();
    void openArguments();

    void singlePlayer_data();
    void singlePlayer();
    void handOverDuringWarning_data();
    void handOverDuringWarning();
    void socketFolder_data();
    void socketFolder();
    void deadSocketsCleared();
    void otherUser_data();
    void otherUser();

    void qtTranslations_data();
    void qtTranslations();

private:
    QTemporaryDir tmp;
    QTemporaryDir runtime; // the session's runtime folder: only this user may enter it
    QString path(const QString& name) const { return QDir::cleanPath(tmp.filePath(name)); }
};

void TestDesktop::initTestCase() {
    quietOffscreen();
    QVERIFY(tmp.isValid());
    QVERIFY(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QVERIFY(QDir::setCurrent(tmp.path()));
    QVERIFY(QDir().mkpath("folder"));
    for (const char* name : {"a.mp4", "b c.mkv", "notes.txt"}) {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not media\n");
    }
}

void TestDesktop::init() {
    QFile::remove(listName);
}

// Each key is what its button does (the button's clicked signal), or the focused widget's own.
void TestDesktop::keys_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("expect");
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    // Space is play/pause of what is open; with nothing open it plays the current entry.
    QTest::newRow("Space, list focused") << "list" << int(Qt::Key_Space) << none << "play";
    QTest::newRow("Space, time slider") << "stime" << int(Qt::Key_Space) << none << "play";
    QTest::newRow("Space, window") << "window" << int(Qt::Key_Space) << none << "play";
    QTest::newRow("Left") << "list" << int(Qt::Key_Left) << none << "bfastback";
    QTest::newRow("Right") << "window" << int(Qt::Key_Right) << none << "bfastforward";
    QTest::newRow("M") << "list" << int(Qt::Key_M) << none << "bmute";
    QTest::newRow("Ctrl+O") << "list" << int(Qt::Key_O) << int(Qt::ControlModifier) << "badd";
    QTest::newRow("Delete on the list") << "list" << int(Qt::Key_Delete) << none << "bremove";
    QTest::newRow("Delete elsewhere") << "window" << int(Qt::Key_Delete) << none << "nothing";
    QTest::newRow("Up, window") << "window" << int(Qt::Key_Up) << none << "volume+1";
    QTest::newRow("Down, window") << "window" << int(Qt::Key_Down) << none << "volume-1";
    QTest::newRow("0, list") << "list" << int(Qt::Key_0) << none << "volume+1";
    QTest::newRow("9, list") << "list" << int(Qt::Key_9) << none << "volume-1";
    QTest::newRow("Ctrl+Up, list") << "list" << int(Qt::Key_Up) << ctrl << "volume+1";
    QTest::newRow("Ctrl+Down, list") << "list" << int(Qt::Key_Down) << ctrl << "volume-1";
    QTest::newRow("Ctrl+Up, time slider") << "stime" << int(Qt::Key_Up) << ctrl << "volume+1";
    QTest::newRow("Ctrl+Down, window") << "window" << int(Qt::Key_Down) << ctrl << "volume-1";
    QTest::newRow("Up, list: its own") << "list" << int(Qt::Key_Up) << none << "row-1";
    QTest::newRow("Down, list: its own") << "list" << int(Qt::Key_Down) << none << "row+1";
    QTest::newRow("Enter, list") << "list" << int(Qt::Key_Return) << none << "doubleclick";
    QTest::newRow("keypad Enter, list")
        << "list" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "doubleclick";
    QTest::newRow("Right, time slider: its own")
        << "stime" << int(Qt::Key_Right) << none << "stime step";
    QTest::newRow("Up, volume slider: its own")
        << "svolume" << int(Qt::Key_Up) << none << "volume+1";
    QTest::newRow("F") << "list" << int(Qt::Key_F) << none << "fullscreen";
    QTest::newRow("PgDn, list: the next entry")
        << "list" << int(Qt::Key_PageDown) << none << "row+1";
    QTest::newRow("PgUp, window: the entry before")
        << "window" << int(Qt::Key_PageUp) << none << "row-1";
    QTest::newRow("media key play/pause")
        << "stime" << int(Qt::Key_MediaTogglePlayPause) << none << "play";
    QTest::newRow("media key play") << "list" << int(Qt::Key_MediaPlay) << none << "play";
    QTest::newRow("media key stop") << "list" << int(Qt::Key_MediaStop) << none << "bstop";
    QTest::newRow("Esc outside full screen") << "list" << int(Qt::Key_Escape) << none << "nothing";
}

void TestDesktop::keys() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, expect);

    WindowFixture f({path("gone1.mp4"), path("gone2.mp4"), path("gone3.mp4")}, 1);
    f.w.svolume->setValue(50);
    QVERIFY(f.show());
    QWidget* target = widget(f.w, focus);
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);

    QHash<QString, QSignalSpy*> clicked;
    for (QPushButton* b : f.w.centralWidget()->findChildren<QPushButton*>())
        clicked.insert(b->objectName(), new QSignalSpy(b, &QAbstractButton::clicked));
    int doubleClicks = 0;
    connect(f.w.list, &QListWidget::itemDoubleClicked, &f.w, [&] { ++doubleClicks; });
    QSignalSpy timeAction(f.w.stime, &QAbstractSlider::actionTriggered);

    // As the platform sends it, with the key's text (none for media keys, which keyClick
    // cannot send).
    const QString text = key < 0x80 ? QString(QChar(key)).toLower() : QString();
    for (const auto action : {QTest::Press, QTest::Release})
        QTest::sendKeyEvent(action, target, Qt::Key(key), text, Qt::KeyboardModifiers(modifiers));
    QCoreApplication::processEvents();
    QVERIFY(f.opened()); // engines open on a thread of their own

    QStringList seen;
    for (auto it = clicked.cbegin(); it != clicked.cend(); ++it) {
        if (!it.value()->isEmpty())
            seen << it.key();
    }
    qDeleteAll(clicked);
    if (doubleClicks > 0)
        seen << "doubleclick";
    if (!timeAction.isEmpty())
        seen << "stime step";
    if (f.w.svolume->value() != 50)
        seen << QStringLiteral("volume%1%2")
                    .arg(f.w.svolume->value() > 50 ? "+" : "")
                    .arg(f.w.svolume->value() - 50);
    if (f.w.list->count() == 3 && f.w.list->currentRow() != 1)
        seen << QStringLiteral("row%1%2")
                    .arg(f.w.list->currentRow() > 1 ? "+" : "")
                    .arg(f.w.list->currentRow() - 1);
    if (f.rooms.fullscreen->isOn())
        seen << "fullscreen";
    if (!f.warnings.isEmpty() && seen.isEmpty())
        seen << "play"; // Play ran on the (missing) current entry, no button pressed
    QCOMPARE(seen.join(' '), expect == "nothing" ? QString() : expect);

    // The button's own effect followed: Delete took the current entry out and saved.
    if (expect == "bremove")
        QCOMPARE(entries(f.w), QStringList({path("gone1.mp4"), path("gone3.mp4")}));
    if (expect == "badd")
        QCOMPARE(f.dialogs.size(), 1);
    if (expect == "play" || expect == "doubleclick")
        QCOMPARE(f.warnings.size(), 1); // Play ran on the (missing) current entry
}

// A click on a button or a slider leaves the keyboard focus where it was.
void TestDesktop::clicksTakeNoFocus_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"badd", "bremove", "bclear", "bfastback", "bloop", "bplay", "bstop",
                             "bfastforward", "bmute", "stime", "svolume"})
        QTest::newRow(name) << name;
}

void TestDesktop::clicksTakeNoFocus() {
    QFETCH(QString, name);
    WindowFixture f;
    QVERIFY(f.show(f.w.list));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.w.list));
    QWidget* target = widget(f.w, name);
    QVERIFY(target);
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(2, target->height() / 2));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.w.list));
}

void TestDesktop::fullScreen_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    addRow("F, then Esc", "F", "Esc");
    addRow("F, then F", "F", "F");
    addRow("double click, then double click", "double", "double");
    addRow("double click, then Esc", "double", "Esc");
    addRow("F, then the tray's show entry", "F", "Showmain");
}

void TestDesktop::fullScreen() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    WindowFixture f;
    QVERIFY(f.show(f.w.list));
    const QRect normal = f.w.geometry();
    QList<QWidget*> shown;
    for (QWidget* child : f.w.centralWidget()->findChildren<QWidget*>())
        if (child->isVisible())
            shown << child;

    const auto act = [&f](const QString& how) {
        if (how == "F")
            QTest::keyClick(f.w.list, Qt::Key_F);
        else if (how == "Esc")
            QTest::keyClick(f.w.list, Qt::Key_Escape);
        else if (how == "Showmain")
            f.w.Showmain();
        else
            QTest::mouseDClick(f.w.lmedia, Qt::LeftButton);
    };

    act(in);
    QVERIFY(f.rooms.fullscreen->isOn());
    QVERIFY(f.w.windowState() & Qt::WindowFullScreen);
    QTRY_COMPARE(f.w.geometry(), f.w.screen()->geometry());
    // The picture alone, edge to edge: every other widget hidden, no margins left.
    for (QWidget* child : shown)
        QCOMPARE(child->isVisible(), child == f.w.lmedia);
    QTRY_COMPARE(f.w.lmedia->geometry(), f.w.centralWidget()->rect());
    QCOMPARE(f.w.centralWidget()->geometry(), f.w.rect());
    // The window's keys keep working in full screen and after it, wherever the focus went: the
    // arrows jump (no slider takes them), Space plays.
    const auto keysWork = [&f] {
        QWidget* focus = QApplication::focusWidget();
        if (!focus)
            focus = &f.w;
        QSignalSpy back(f.w.bfastback, &QAbstractButton::clicked);
        QSignalSpy forward(f.w.bfastforward, &QAbstractButton::clicked);
        const int volume = f.w.svolume->value();
        const int warnings = f.warnings.size();
        QTest::keyClick(focus, Qt::Key_Left);
        QTest::keyClick(focus, Qt::Key_Right);
        QTest::keyClick(focus, Qt::Key_Space);
        QCOMPARE(back.count(), 1);
        QCOMPARE(forward.count(), 1);
        QCOMPARE(f.w.svolume->value(), volume);
        QCOMPARE(f.warnings.size(), warnings + 1); // Play: the list has no current entry
    };
    keysWork();
    if (QTest::currentTestFailed())
        return;

    act(out);
    QVERIFY(!f.rooms.fullscreen->isOn());
    QVERIFY(!(f.w.windowState() & Qt::WindowFullScreen));
    QTRY_COMPARE(f.w.geometry(), normal);
    for (QWidget* child : shown)
        QVERIFY2(child->isVisible(), qPrintable(child->objectName()));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.w.list));
    keysWork();
}

// The window manager's word on the window's state, as the platform brings it (a spontaneous
// event): while full screen has yet to reach the window, a state from before the request is no
// leave; once the window has the screen, a state without full screen is.
void TestDesktop::windowManagerState_data() {
    QTest::addColumn<bool>("entered"); // the window had the screen when the word came
    QTest::addColumn<bool>("leaves");
    QTest::newRow("while entering: no leave") << false << false;
    QTest::newRow("on the whole screen: a leave") << true << true;
}

void TestDesktop::windowManagerState() {
    QFETCH(bool, entered);
    QFETCH(bool, leaves);
    WindowFixture f;
    QVERIFY(f.show(f.w.list));
    const QRect normal = f.w.geometry();
    const QRect screen = f.w.screen()->geometry();
    // As Qt takes it from the platform: the widget's state set without an event of its own (the
    // one overrideWindowState sends is kept from the window), then the spontaneous event.
    StateEvents quiet;
    f.w.installEventFilter(&quiet);
    const auto windowManagerSays = [&f, &quiet](Qt::WindowStates state) {
        QWindowStateChangeEvent event(f.w.windowState());
        quiet.on = true;
        f.w.overrideWindowState(state);
        quiet.on = false;
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::instance()->notify(&f.w, &event);
    };

    QTest::keyClick(f.w.list, Qt::Key_F);
    if (entered)
        QTRY_COMPARE(f.w.geometry(), screen);
    else
        QVERIFY(f.w.geometry() != screen); // the platform has not answered yet
    windowManagerSays(Qt::WindowNoState);
    QCOMPARE(f.rooms.fullscreen->isOn(), !leaves);
    QCOMPARE(f.w.list->isVisible(), leaves);
    if (leaves)
        return;
    windowManagerSays(Qt::WindowFullScreen); // and then carries the request out
    QTRY_COMPARE(f.w.geometry(), screen);
    QVERIFY(f.rooms.fullscreen->isOn());
    QTRY_COMPARE(f.w.lmedia->geometry(), f.w.centralWidget()->rect());
    QTest::keyClick(f.w.lmedia, Qt::Key_Escape);
    QVERIFY(!f.rooms.fullscreen->isOn());
    QTRY_COMPARE(f.w.geometry(), normal);
    QVERIFY(f.w.list->isVisible());
}

void TestDesktop::pointerHidesWhenStill() {
    WindowFixture f;
    QVERIFY(f.show());
    QCOMPARE(f.w.lmedia->cursor().shape(), Qt::ArrowCursor);
    f.rooms.fullscreen->Enter();
    QCOMPARE(f.w.lmedia->cursor().shape(), Qt::ArrowCursor);
    QTRY_COMPARE_WITH_TIMEOUT(f.w.lmedia->cursor().shape(), Qt::BlankCursor,
                              FullScreen::kCursorDelay + 2000);
    const QPoint at(20, 20);
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(f.w.lmedia->mapToGlobal(at)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.w.lmedia, &move);
    QCOMPARE(f.w.lmedia->cursor().shape(), Qt::ArrowCursor);
    QTRY_COMPARE_WITH_TIMEOUT(f.w.lmedia->cursor().shape(), Qt::BlankCursor,
                              FullScreen::kCursorDelay + 2000);
    f.rooms.fullscreen->Leave();
    QCOMPARE(f.w.lmedia->cursor().shape(), Qt::ArrowCursor);
}

// URLs are written as "file:NAME" (a local file in the temporary folder), "dir:NAME" or any URL.
void TestDesktop::drop_data() {
    QTest::addColumn<QString>("onto");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QStringList>("appended");
    QTest::newRow("two files on the list, in order")
        << "list" << QStringList{"file:b c.mkv", "file:a.mp4"} << QStringList{"b c.mkv", "a.mp4"};
    QTest::newRow("one file on the picture")
        << "lmedia" << QStringList{"file:a.mp4"} << QStringList{"a.mp4"};
    QTest::newRow("the same file twice")
        << "list" << QStringList{"file:a.mp4", "file:a.mp4"} << QStringList{"a.mp4", "a.mp4"};
    QTest::newRow("folders and remote URLs left out")
        << "list"
        << QStringList{"dir:folder", "https://example.org/x.mp4", "file:notes.txt", "file:gone.mp4"}
        << QStringList{"notes.txt"};
    QTest::newRow("nothing usable: refused")
        << "list" << QStringList{"dir:folder", "ftp://host/a.mp4"} << QStringList{};
    QTest::newRow("no URLs at all: refused") << "lmedia" << QStringList{} << QStringList{};
}

void TestDesktop::drop() {
    QFETCH(QString, onto);
    QFETCH(QStringList, urls);
    QFETCH(QStringList, appended);
    WindowFixture f;
    f.w.list->addItem(QStringLiteral("/earlier/entry.mp4"));
    QVERIFY(f.show());

    QList<QUrl> list;
    for (const QString& u : urls) {
        if (u.startsWith("file:") || u.startsWith("dir:"))
            list << QUrl::fromLocalFile(path(u.section(':', 1)));
        else
            list << QUrl(u);
    }
    auto* data = new QMimeData;
    data->setUrls(list);
    if (urls.isEmpty())
        data->setText(QStringLiteral("just text"));

    // Delivered to the window's QWindow as the platform does: the widget under the point (or
    // the first of its parents that takes drops) gets it.
    QWidget* target = widget(f.w, onto);
    const QPoint at = target->mapTo(&f.w, target->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.w.windowHandle(), &enter);
    QCOMPARE(enter.isAccepted(), !appended.isEmpty());
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.w.windowHandle(), &move);
    QDropEvent dropped(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.w.windowHandle(), &dropped);
    delete data;

    QStringList want{"/earlier/entry.mp4"};
    for (const QString& name : appended)
        want << path(name);
    QCOMPARE(entries(f.w), want);
    if (appended.isEmpty()) {
        QVERIFY(!QFile::exists(listName)); // a refused drop writes nothing
    } else {
        QCOMPARE(readFile(listName), listfile::encode(want));
        // The same as Add with the same paths in its dialog.
        QFile::remove(listName);
        WindowFixture viaAdd({QStringLiteral("/earlier/entry.mp4")});
        for (const QString& name : appended)
            viaAdd.chosen << path(name);
        viaAdd.w.Add();
        QCOMPARE(readFile(listName), listfile::encode(want));
    }
    QVERIFY(f.warnings.isEmpty());
}

void TestDesktop::fileArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("missing");
    QTest::newRow("none") << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("relative") << QStringList{"a.mp4"} << QStringList{"a.mp4"} << QStringList{};
    QTest::newRow("absolute and relative, in order")
        << QStringList{path("b c.mkv"), "a.mp4"} << QStringList{"b c.mkv", "a.mp4"}
        << QStringList{};
    QTest::newRow("dots cleaned") << QStringList{"./folder/../a.mp4"} << QStringList{"a.mp4"}
                                  << QStringList{};
    QTest::newRow("options left alone") << QStringList{"-x", "--verbose", "-", "a.mp4", "--"}
                                        << QStringList{"a.mp4"} << QStringList{};
    QTest::newRow("missing and folders reported")
        << QStringList{"gone.mp4", "folder", "a.mp4", ""} << QStringList{"a.mp4"}
        << QStringList{"gone.mp4", "folder", ""};
}

void TestDesktop::fileArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, files);
    QFETCH(QStringList, missing);
    QStringList absolute;
    for (const QString& name : files)
        absolute << path(name);
    // Resolved against the folder given, not the working directory.
    QVERIFY(QDir::setCurrent(QDir::rootPath()));
    const FileArguments sorted = ::fileArguments(arguments, QDir(tmp.path()));
    QVERIFY(QDir::setCurrent(tmp.path()));
    QCOMPARE(sorted.files, absolute);
    QCOMPARE(sorted.missing, missing);
}

// The entries appended, the current row and the warnings ("text|reason") after opening.
void TestDesktop::openArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("appended");
    QTest::addColumn<QStringList>("warnings");
    const QString failed =
        QStringLiteral("找不到要播放的文件！|不是可以播放的媒体文件：") + path("notes.txt");
    QTest::newRow("no arguments: nothing at all")
        << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("options only: nothing at all")
        << QStringList{"-style", "--x"} << QStringList{} << QStringList{};
    QTest::newRow("the first is played")
        << QStringList{"notes.txt", "a.mp4"} << QStringList{"notes.txt", "a.mp4"}
        << QStringList{failed};
    QTest::newRow("missing names in one warning")
        << QStringList{"gone.mp4", "notes.txt", "folder"} << QStringList{"notes.txt"}
        << QStringList{"找不到以下文件：\ngone.mp4\nfolder|", failed}; // the open fails later
    QTest::newRow("only missing: the list stays")
        << QStringList{"gone.mp4"} << QStringList{} << QStringList{"找不到以下文件：\ngone.mp4|"};
}

void TestDesktop::openArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, appended);
    QFETCH(QStringList, warnings);
    WindowFixture f;
    f.w.list->addItem(QStringLiteral("/earlier/entry.mp4"));
    ::openArguments(f.w, arguments);
    QVERIFY(f.opened()); // engines open on a thread of their own
    QStringList want{"/earlier/entry.mp4"};
    for (const QString& name : appended)
        want << path(name);
    QCOMPARE(entries(f.w), want);
    QCOMPARE(f.w.list->currentRow(), appended.isEmpty() ? -1 : 1);
    QCOMPARE(told(f), warnings);
    if (appended.isEmpty())
        QVERIFY(!QFile::exists(listName));
    else
        QCOMPARE(readFile(listName), listfile::encode(want));
}

// A second start with the same list file hands over; another list file, or a socket left by a
// player that died, leaves the second start to be a player itself.
void TestDesktop::singlePlayer_data() {
    QTest::addColumn<QString>("secondList");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<bool>("handedOff");
    QTest::newRow("same list file") << "Orlunelist.txt" << false << true;
    QTest::newRow("same file, spelt otherwise") << "./folder/../Orlunelist.txt" << false << true;
    QTest::newRow("another folder's list file") << "folder/Orlunelist.txt" << false << false;
    QTest::newRow("a dead player's socket") << "Orlunelist.txt" << true << false;
}

void TestDesktop::singlePlayer() {
    QFETCH(QString, secondList);
    QFETCH(bool, stale);
    QFETCH(bool, handedOff);
    const QString name = SinglePlayer::serverName(path(listName));
    QCOMPARE(SinglePlayer::serverName(path(listName)), name);
    QVERIFY(SinglePlayer::serverName(path("folder/" + listName)) != name);

    std::unique_ptr<SinglePlayer> first;
    if (stale) {
        // What a crash leaves: the socket's file, and nobody listening on it.
        const QString where = SinglePlayer(listName).socketPath();
        QLocalServer::removeServer(where);
        QFile dead(where);
        QVERIFY(dead.open(QIODevice::WriteOnly));
    } else {
        first = std::make_unique<SinglePlayer>(listName);
        QCOMPARE(first->handOff({}), SinglePlayer::Start::Player);
        QVERIFY(first->isListening());
#ifdef Q_OS_UNIX
        // The socket sits in the runtime folder, which no other user may enter.
        const QFileInfo socket(first->socketPath());
        QCOMPARE(socket.absolutePath(), QDir(runtime.path()).absolutePath());
        QVERIFY(socket.exists());
#endif
    }
    QStringList got;
    QString base;
    if (first)
        connect(first.get(), &SinglePlayer::arrived, this,
                [&](const QStringList& arguments, const QDir& from) {
                    got = arguments;
                    base = from.path();
                });

    // The second start blocks until it has its answer: it runs in a thread of its own beside
    // this thread's event loop, which serves the first.
    std::unique_ptr<SinglePlayer> second;
    SinglePlayer::Start result = SinglePlayer::Start::NoAnswer;
    std::unique_ptr<QThread> start(QThread::create([&] {
        second = std::make_unique<SinglePlayer>(secondList);
        result = second->handOff({"a.mp4", "-x"});
    }));
    start->start();
    QTRY_VERIFY_WITH_TIMEOUT(start->isFinished(), 20000);
    QCOMPARE(result, handedOff ? SinglePlayer::Start::HandedOff : SinglePlayer::Start::Player);
    QCOMPARE(second->isListening(), !handedOff);
    if (handedOff) {
        QTRY_COMPARE(got, QStringList({"a.mp4", "-x"}));
        QCOMPARE(base, QDir::currentPath());
    }
    second.reset();
}

// Starts that hand over files the player warns about. The warning box runs an event loop of its
// own, as a modal box does, until the starts have ended and hung up: the player outlives its
// closed connections, and a start that comes while the box is open waits for it instead of
// opening a box inside it.
void TestDesktop::handOverDuringWarning_data() {
    QTest::addColumn<QStringList>("handed"); // the missing file each start hands over, in turn
    QTest::newRow("a start hangs up while the box is open") << QStringList{"gone1.mp4"};
    QTest::newRow("a second start while the box is open") << QStringList{"gone1.mp4", "gone2.mp4"};
}

void TestDesktop::handOverDuringWarning() {
    QFETCH(QStringList, handed);
    WindowFixture f;
    SinglePlayer player(listName);
    QCOMPARE(player.handOff({}), SinglePlayer::Start::Player);
    connect(&player, &SinglePlayer::arrived, &f.w,
            [&f](const QStringList& arguments, const QDir& base) {
                ::openArguments(f.w, arguments, base);
            });

    // Each start in a thread of its own, as another process would be; the next one starts when
    // the first box opens.
    std::vector<std::unique_ptr<QThread>> starts;
    std::vector<SinglePlayer::Start> results(handed.size(), SinglePlayer::Start::NoAnswer);
    const auto startNext = [&] {
        const size_t i = starts.size();
        starts.emplace_back(QThread::create([&results, i, file = handed.at(int(i))] {
            SinglePlayer start(listName);
            results[i] = start.handOff({file});
        }));
        starts.back()->start();
    };
    const auto allGone = [&] {
        for (const auto& start : starts)
            if (!start->isFinished())
                return false;
        return starts.size() == size_t(handed.size()) &&
               player.findChildren<QLocalSocket*>().isEmpty();
    };
    int open = 0;
    int deepest = 0;
    QStringList shown;
    f.w.warningBox = [&](QWidget*, const QString&, const QString& text) {
        deepest = std::max(deepest, ++open);
        shown << text;
        if (starts.size() < size_t(handed.size()))
            startNext();
        QEventLoop box;
        QTimer look;
        connect(&look, &QTimer::timeout, &box, [&] {
            if (allGone())
                box.quit();
        });
        look.start(10);
        QTimer::singleShot(30000, &box, &QEventLoop::quit);
        box.exec();
        --open;
    };

    startNext();
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), handed.size(), 30000);
    for (const auto& start : starts)
        QVERIFY(start->wait(30000));
    QCoreApplication::processEvents(); // whatever the socket's handling does after the box
    QStringList want;
    for (const QString& file : handed)
        want << missingFilesText({file});
    QCOMPARE(shown, want);
    QCOMPARE(deepest, 1);
    for (const SinglePlayer::Start result : results)
        QCOMPARE(result, SinglePlayer::Start::HandedOff);
    QCOMPARE(entries(f.w), QStringList());
}

// The folder for the socket and its lock: the session's runtime folder when only the user may
// enter it, else a folder of the user's own beside the temporary files, made 0700; none at all
// when that one is not the user's alone. Another user's folders need root to make.
void TestDesktop::socketFolder_data() {
    QTest::addColumn<QString>("runtime"); // unset, private, open (0755), link, foreign
    QTest::addColumn<QString>("own");     // missing, private, open, link, foreign
    QTest::addColumn<QString>("chosen");  // runtime, own, none
    QTest::newRow("the runtime folder") << "private"
                                        << "missing"
                                        << "runtime";
    QTest::newRow("no runtime folder: our own, made") << "unset"
                                                      << "missing"
                                                      << "own";
    QTest::newRow("no runtime folder: our own, there") << "unset"
                                                       << "private"
                                                       << "own";
    QTest::newRow("runtime folder open to others") << "open"
                                                   << "missing"
                                                   << "own";
    QTest::newRow("runtime folder a symbolic link") << "link"
                                                    << "missing"
                                                    << "own";
    QTest::newRow("runtime folder another user's") << "foreign"
                                                   << "missing"
                                                   << "own";
    QTest::newRow("our own open to others: none") << "unset"
                                                  << "open"
                                                  << "none";
    QTest::newRow("our own a symbolic link: none") << "unset"
                                                   << "link"
                                                   << "none";
    QTest::newRow("our own another user's: none") << "open"
                                                  << "foreign"
                                                  << "none";
}

void TestDesktop::socketFolder() {
#ifdef Q_OS_LINUX
    QFETCH(QString, runtime);
    QFETCH(QString, own);
    QFETCH(QString, chosen);
    if ((runtime == "foreign" || own == "foreign") && ::geteuid() != 0)
        QSKIP("another user's folder needs root");
    const uint uid = ::getuid();
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString shared = base.filePath("tmp"); // stands for the temporary files' folder
    QVERIFY(QDir().mkpath(shared));
    const QString target = base.filePath("target"); // private: what a link points at
    QVERIFY(QDir().mkdir(target));
    QVERIFY(::chmod(QFile::encodeName(target), 0700) == 0);
    const auto make = [&](const QString& path, const QString& kind) {
        if (kind == "unset" || kind == "missing")
            return true;
        if (kind == "link")
            return QFile::link(target, path);
        const QByteArray name = QFile::encodeName(path);
        return QDir().mkdir(path) && ::chmod(name, kind == "open" ? 0755 : 0700) == 0 &&
               (kind != "foreign" || ::chown(name, 65534, 65534) == 0);
    };
    const QString runtimePath = runtime == "unset" ? QString() : base.filePath("run");
    const QString ownPath = shared + QStringLiteral("/orlune-%1").arg(uid);
    QVERIFY(make(runtimePath, runtime));
    QVERIFY(make(ownPath, own));

    const QString got = userfolder::choose(runtimePath, shared, uid);
    QCOMPARE(got, chosen == "runtime" ? runtimePath : chosen == "own" ? ownPath : QString());
    if (!got.isEmpty()) {
        struct stat st;
        QVERIFY(::lstat(QFile::encodeName(got), &st) == 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(uint(st.st_uid), uid);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }
#else
    QSKIP("the socket's folder is for Linux");
#endif
}

// Players ended by a signal leave their sockets: a new player clears those nobody listens on,
// and a lock a dead start left, while a running player's socket and other programs' files stay.
void TestDesktop::deadSocketsCleared() {
#ifdef Q_OS_LINUX
    const QDir folder(runtime.path());
    // A socket file as a killed player leaves it: bound, and nobody listening any more.
    const auto deadSocket = [](const QString& at) {
        const QByteArray where = QFile::encodeName(at);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::copy(where.begin(), where.end(), address.sun_path);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    };
    const QString dead1 = folder.filePath(SinglePlayer::serverName(path("dead1/" + listName)));
    const QString dead2 = folder.filePath(SinglePlayer::serverName(path("dead2/" + listName)));
    const QString other = folder.filePath("orlune-other.socket"); // not a player's socket
    for (const QString& at : {dead1, dead2, other})
        QVERIFY2(deadSocket(at), qPrintable(at));
    // A lock that a start killed while it checked left, with the pid of a process now gone.
    const QString deadLock = dead2 + ".lock";
    {
        QFile lock(deadLock);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("2147483000\nOrlune\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    const QString notes = folder.filePath("orlune-notes.txt");
    QFile(notes).open(QIODevice::WriteOnly);

    SinglePlayer running("folder/" + listName);
    QCOMPARE(running.handOff({}), SinglePlayer::Start::Player);
    QVERIFY(!QFile::exists(dead1) && !QFile::exists(dead2) && !QFile::exists(deadLock));
    QVERIFY(QFile::exists(other) && QFile::exists(notes));
    // The next player keeps the running one's socket, which still takes a start.
    const QString dead3 = folder.filePath(SinglePlayer::serverName(path("dead3/" + listName)));
    QVERIFY(deadSocket(dead3));
    SinglePlayer next(listName);
    QCOMPARE(next.handOff({}), SinglePlayer::Start::Player);
    QVERIFY(!QFile::exists(dead3));
    QVERIFY(QFile::exists(running.socketPath()) && QFile::exists(next.socketPath()));
    QLocalSocket reach;
    reach.connectToServer(running.socketPath());
    QVERIFY(reach.waitForConnected(5000));
    QFile::remove(other);
    QFile::remove(notes);
#else
    QSKIP("the socket's folder is for Linux");
#endif
}

// What only root can put in the user's folder: a server of another user at the socket's place
// gets nothing, and a lock that another user holds is not waited for; the start becomes the
// player itself.
void TestDesktop::otherUser_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("another user's server") << "server";
    QTest::newRow("another user's lock, held") << "lock";
}

void TestDesktop::otherUser() {
#ifdef Q_OS_LINUX
    QFETCH(QString, what);
    if (::geteuid() != 0)
        QSKIP("another user's server or lock needs root");
    SinglePlayer start(listName);
    const QByteArray where = QFile::encodeName(start.socketPath());
    const uid_t nobody = 65534;

    pid_t child = -1;
    int report[2] = {-1, -1};
    std::unique_ptr<QLockFile> held;
    const auto cleanup = qScopeGuard([&] {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (report[0] >= 0)
            ::close(report[0]);
    });
    if (what == "server") {
        // Bound here, then listening in a child that has become the other user: the peer's
        // user is the one that listens.
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(where.size()) < sizeof address.sun_path);
        std::copy(where.begin(), where.end(), address.sun_path);
        ::unlink(where);
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        QVERIFY(::pipe(report) == 0);
        child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // System calls only from here on: reads all it is sent and tells how much.
            char up = 0;
            if (::syscall(SYS_setresgid, nobody, nobody, nobody) == 0 &&
                ::syscall(SYS_setresuid, nobody, nobody, nobody) == 0 && ::listen(listener, 1) == 0)
                up = 1;
            (void)!::write(report[1], &up, 1);
            long got = 0;
            const int peer = up ? ::accept(listener, nullptr, nullptr) : -1;
            char buffer[4096];
            ssize_t n = 0;
            while (peer >= 0 && (n = ::read(peer, buffer, sizeof buffer)) > 0)
                got += n;
            (void)!::write(report[1], &got, sizeof got);
            ::_exit(0);
        }
        ::close(listener);
        ::close(report[1]);
        char up = 0;
        QCOMPARE(::read(report[0], &up, 1), ssize_t(1));
        QCOMPARE(up, char(1));
    } else {
        held = std::make_unique<QLockFile>(start.socketPath() + QStringLiteral(".lock"));
        QVERIFY(held->tryLock(0));
        QVERIFY(::chown(where + ".lock", nobody, nobody) == 0);
    }

    QElapsedTimer took;
    took.start();
    QCOMPARE(start.handOff({"a.mp4"}), SinglePlayer::Start::Player);
    QVERIFY(start.isListening());
    if (what == "server") {
        pollfd told{report[0], POLLIN, 0};
        QVERIFY2(::poll(&told, 1, 30000) == 1, "the other user's server was not reached");
        long got = -1;
        QCOMPARE(::read(report[0], &got, sizeof got), ssize_t(sizeof got));
        QCOMPARE(got, 0L);
    } else {
        // Not the 15 s that a lock of this user's own would be waited for.
        QVERIFY2(took.elapsed() < 7500, qPrintable(QString::number(took.elapsed())));
    }
#else
    QSKIP("the other user's check is for Linux");
#endif
}

// Qt's own texts in the locale's language: message box buttons and the file dialog's labels.
void TestDesktop::qtTranslations_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("lookIn");
    QTest::newRow("zh_CN") << "zh_CN" << true << "确定"
                           << "取消"
                           << "查找范围：";
    QTest::newRow("zh_TW") << "zh_TW" << true << "確定"
                           << "取消"
                           << "尋找於：";
    QTest::newRow("fr_FR") << "fr_FR" << true << "OK"
                           << "Annuler"
                           << "Voir dans :";
    QTest::newRow("C: Qt's English") << "C" << false << "OK"
                                     << "Cancel"
                                     << "Look in:";
}

void TestDesktop::qtTranslations() {
    QFETCH(QString, locale);
    QFETCH(bool, found);
    QFETCH(QString, ok);
    QFETCH(QString, cancel);
    QFETCH(QString, lookIn);
    const auto unload = qScopeGuard([] {
        for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    });
    QCOMPARE(loadQtTranslations(*qApp, QLocale(locale)), found);

    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Ok)->text().remove('&'), ok);
    QCOMPARE(box.button(QMessageBox::Cancel)->text().remove('&'), cancel);
    QFileDialog dialog(nullptr, QString(), tmp.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    QVERIFY(label);
    QCOMPARE(label->text(), lookIn);
}

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
