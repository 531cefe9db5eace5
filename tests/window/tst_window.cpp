// SPDX-License-Identifier: GPL-3.0-or-later
// The main window offscreen: the form's widget tree, settings, texts and start-up icons; the icon
// paths; centring; the tray icon, its menu and activation; closing with and without a tray.
#include "../common/windowfixture.h"
#include "../privatesettings.h"
#include "about.h"
#include "desktop/screenfit.h"
#include "desktop/timebar.h"

#include <QApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

// How the window stands before and after a tray activation.
// The offscreen platform has no tray and says so on every tray icon; that line is noise here.
// Installed once logging has started, so that everything else still reaches the test log.
QtMessageHandler testLog = nullptr;
// Puts a filter in front of the handler that is active now and keeps that one in testLog for
// everything else. The lambda captures nothing, as a QtMessageHandler is a plain function pointer,
// so testLog has to be a global. Call it once: a second call would store the filter itself in
// testLog, and it would then call itself without end.
void quietOffscreenTray() {
    testLog = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& msg) {
            if (!msg.contains(QLatin1String("systemTrayWindowChanged")))
                testLog(type, context, msg);
        });
}

// The states a row of activation_data can ask for. Minimised serves only as a starting state; no
// row expects it afterwards.
enum class Shown { Hidden, Normal, Minimised };
// Lets QTest keep a Shown in a data column and QFETCH read it back. The macro has to stand at
// global scope, which is why the enum is outside the unnamed namespace.
Q_DECLARE_METATYPE(Shown)
Q_DECLARE_METATYPE(QSystemTrayIcon::ActivationReason)

namespace {

// Asks the icon for a pixmap of the file's own size, so that scaling cannot cause a difference,
// and converts to ARGB32 because QImage's comparison also depends on the format. If the file
// cannot be read, the size is empty and the result is a null image.
QImage pixels(const QIcon& icon, const QString& file) {
    const QImage want(file);
    return icon.pixmap(want.size()).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The file's picture as an icon shows it (through a pixmap, as premultiplied pixels).
QImage fileImage(const QString& file) {
    return QPixmap(file).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Runs act from inside the application's event loop. Returns the loop's exit status when act
// ended it, or -1 when the loop was still running afterwards.
int exitStatusAfter(const std::function<void()>& act) {
    // The timer is queued before exec() and fires once the loop runs, so an exit requested by act
    // has a loop to end. The inner timer starts only after act has returned; an act that runs an
    // event loop of its own, such as a modal box, is therefore finished before -1 is requested.
    QTimer::singleShot(0, qApp, [act] {
        act();
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(-1); });
    });
    return QCoreApplication::exec();
}

// The layout holding o (a widget or a layout) and o's index in it, or null.
QLayout* containerOf(const Window& top, QObject* o, int* index) {
    // findChildren also descends into nested layouts, so a layout inside a layout is found too. o
    // must not be null: an item that holds a layout has a null widget() and would match it. *index
    // is written only on a hit, so the caller sets its own start value.
    for (QLayout* l : top.centralWidget()->findChildren<QLayout*>()) {
        for (int i = 0; i < l->count(); ++i) {
            QLayoutItem* item = l->itemAt(i);
            if (item->widget() == o || item->layout() == o) {
                *index = i;
                return l;
            }
        }
    }
    // Also the result for the central widget's outermost layout, which no other layout holds.
    return nullptr;
}

} // namespace

class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quietOffscreenTray(); }
    // QTest runs init and cleanup around each test function and, for the ones with data, around
    // each row, so no row sees a window that another one changed.
    void init();
    void cleanup();

    void widgetTree_data();
    void widgetTree();
    void settings_data();
    void settings();
    void layouts();
    void textsAndTooltips_data();
    void textsAndTooltips();
    void startupIcons_data();
    void startupIcons();
    void geometryLimits();
    void timeBarShowsItsLength();

    void iconPaths();
    void centring_data();
    void centring();
    void centredAtStart();
    void fitsTheScreen_data();
    void fitsTheScreen();

    void trayIconAndMenu();
    void menuEntries();
    void activation_data();
    void activation();
    void closeHidesWithTray();
    void closeQuitsWithoutTray();
    void aboutBoxWhileHiddenKeepsRunning();

private:
    // Owns the window under test. Made in init and dropped in cleanup, or earlier by
    // trayIconAndMenu, which checks what the destruction takes with it.
    std::unique_ptr<WindowFixture> fixture;
    // Points into fixture and dangles as soon as that is reset, so a test that resets the fixture
    // itself must not use w afterwards.
    Window* w = nullptr; // the fixture's
};

// A full-HD screen at 96 dpi holds the form as it is (the offscreen screen is 800 x 600).
const QRect fullHd(0, 0, 1920, 1080);

// Fits the window to an assumed full-HD screen with 40 pixels taken off the bottom, a free area of
// 1920 x 1040. The size, margins and position that the tests expect therefore do not depend on the
// real offscreen screen.
void TestWindow::init() {
    fixture = std::make_unique<WindowFixture>();
    w = &fixture->w;
    fitToScreen(*w, fullHd, fullHd.adjusted(0, 0, 0, -40), frameAllowance(1));
    // Stands in for the modal warning, which would block the run. QFAIL returns only from the
    // lambda: the test is marked as failed, but its remaining lines still run.
    w->warningBox = [](QWidget*, const QString& t, const QString& x) {
        QFAIL(qPrintable("unexpected warning: " + t + " " + x));
    };
}

// Resetting an already empty fixture does nothing, so this also works after trayIconAndMenu.
void TestWindow::cleanup() {
    fixture.reset();
    w = nullptr;
}

// One row per layout or widget of the form, from the outside in. Each names the layout that holds
// it and its place there, so the rows together pin down the nesting and the order on screen.
void TestWindow::widgetTree_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("container");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("items"); // for layouts: how many items they hold

    // The object's name is also the row's tag. items keeps its -1 for widgets, where widgetTree
    // does not look at it.
    const auto row = [](const char* n, const char* k, const char* c, int i, int items = -1) {
        QTest::newRow(n) << n << k << c << i << items;
    };
    // An empty container marks the central widget's own layout; widgetTree then compares it with
    // centralwidget->layout() and ignores the index.
    row("horizontalLayout_4", "QHBoxLayout", "", -1, 1);
    row("horizontalLayout_3", "QHBoxLayout", "horizontalLayout_4", 0, 2);
    row("verticalLayout_2", "QVBoxLayout", "horizontalLayout_3", 0, 3);
    row("horizontalLayout_2", "QHBoxLayout", "verticalLayout_2", 0, 3);
    row("badd", "QPushButton", "horizontalLayout_2", 0);
    row("bremove", "QPushButton", "horizontalLayout_2", 1);
    row("bclear", "QPushButton", "horizontalLayout_2", 2);
    row("list", "QListWidget", "verticalLayout_2", 1);
    row("labout", "QLabel", "verticalLayout_2", 2);
    row("verticalLayout", "QVBoxLayout", "horizontalLayout_3", 1, 4);
    row("lmedia", "QLabel", "verticalLayout", 0);
    row("stime", "QSlider", "verticalLayout", 1);
    row("ltime", "QLabel", "verticalLayout", 2);
    row("horizontalLayout", "QHBoxLayout", "verticalLayout", 3, 7);
    row("bfastback", "QPushButton", "horizontalLayout", 0);
    row("bloop", "QPushButton", "horizontalLayout", 1);
    row("bplay", "QPushButton", "horizontalLayout", 2);
    row("bstop", "QPushButton", "horizontalLayout", 3);
    row("bfastforward", "QPushButton", "horizontalLayout", 4);
    row("bmute", "QPushButton", "horizontalLayout", 5);
    row("svolume", "QSlider", "horizontalLayout", 6);
}

void TestWindow::widgetTree() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, container);
    QFETCH(int, index);
    QFETCH(int, items);

    QCOMPARE(w->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(w->centralWidget(), w->centralwidget);
    QCOMPARE(w->centralwidget->objectName(), QStringLiteral("centralwidget"));
    // Looked up with findChild because QMainWindow::menuBar() and statusBar() create the bar when
    // there is none, and the check would then defeat itself.
    QVERIFY(!w->findChild<QMenuBar*>());
    QVERIFY(!w->findChild<QStatusBar*>());

    QObject* o = w->findChild<QObject*>(name);
    QVERIFY2(o, qPrintable(name));
    // className() names the most derived class that has its own Q_OBJECT, so replacing a plain
    // QSlider by such a subclass fails here, although qobject_cast would accept it.
    QCOMPARE(QString::fromLatin1(o->metaObject()->className()), kind);
    if (auto* l = qobject_cast<QLayout*>(o))
        QCOMPARE(l->count(), items);
    // Stays -1 unless containerOf finds a holder.
    int at = -1;
    QLayout* holder = containerOf(*w, o, &at);
    if (container.isEmpty()) {
        QCOMPARE(w->centralwidget->layout(), o);
        return;
    }
    // Checked before holder is used: an object that exists but was never added to a layout gives
    // null here.
    QVERIFY2(holder, qPrintable(name + " is in no layout"));
    QCOMPARE(holder->objectName(), container);
    QCOMPARE(at, index);
}

// Each row names an object, one of its Qt properties and the value expected on a fresh window.
// Enum values are passed as int, to suit the comparison in settings.
void TestWindow::settings_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");

    const QString black = QStringLiteral("background-color: rgb(0, 0, 0);");
    // The tag joins object and property, as in "badd.flat", because one object has several rows
    // and its name alone would not tell them apart.
    const auto row = [](const char* n, const char* p, const QVariant& v) {
        QTest::addRow("%s.%s", n, p) << n << QByteArray(p) << v;
    };
    for (const char* b : {"badd", "bremove", "bclear"})
        row(b, "flat", true);
    row("bclear", "iconSize", QSize(10, 10));
    row("lmedia", "minimumSize", QSize(800, 600));
    row("lmedia", "styleSheet", black);
    row("lmedia", "text", QString());
    row("lmedia", "scaledContents", true);
    // Black around it as a palette, not a style sheet's, which would paint the groove black too.
    row("stime", "styleSheet", QString());
    row("stime", "autoFillBackground", true);
    // With a page step of 0, Qt's page actions move the handle by nothing.
    row("stime", "pageStep", 0);
    row("stime", "minimum", 0);
    row("stime", "maximum", 99);
    row("stime", "orientation", int(Qt::Horizontal));
    row("ltime", "styleSheet",
        QStringLiteral("background-color: rgb(0, 0, 0);\ncolor: rgb(255, 255, 255);"));
    row("ltime", "text", QString());
    row("labout", "textFormat", int(Qt::AutoText));
    row("labout", "openExternalLinks", true);
    row("svolume", "orientation", int(Qt::Horizontal));
    row("svolume", "minimum", 0);
    row("svolume", "maximum", 100);
    row("svolume", "value", 100);
    // The six icon-only buttons share style, empty text and flatness; only the icon size differs,
    // so it is the one value kept beside the name.
    const QList<QPair<const char*, QSize>> media = {
        {"bfastback", {45, 45}}, {"bloop", {25, 25}},        {"bplay", {45, 45}},
        {"bstop", {45, 45}},     {"bfastforward", {45, 45}}, {"bmute", {30, 30}}};
    for (const auto& b : media) {
        row(b.first, "styleSheet", QStringLiteral("border-radius:20px"));
        row(b.first, "text", QString());
        row(b.first, "flat", true);
        row(b.first, "iconSize", b.second);
    }
}

void TestWindow::settings() {
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);
    QObject* o = w->findChild<QObject*>(name);
    QVERIFY(o);
    // property() returns an invalid QVariant for a name the object does not have. The next check
    // thus reports a misspelt property as such and not as a wrong value.
    const QVariant actual = o->property(property);
    QVERIFY2(actual.isValid(), property);
    // An enum property such as orientation may come back as a QVariant of the enum's own type,
    // which need not equal one that holds an int. Both sides are therefore turned into int; other
    // types are compared as they are.
    if (value.userType() == QMetaType::Int)
        QCOMPARE(actual.toInt(), value.toInt());
    else
        QCOMPARE(actual, value);
}

void TestWindow::layouts() {
    for (QLayout* l :
         {static_cast<QLayout*>(w->horizontalLayout_3), static_cast<QLayout*>(w->verticalLayout_2),
          static_cast<QLayout*>(w->horizontalLayout_2), static_cast<QLayout*>(w->verticalLayout),
          static_cast<QLayout*>(w->horizontalLayout)})
        QVERIFY2(l->spacing() == 0, qPrintable(l->objectName()));
    // Holds only while the form has its full size, which init arranges; fitsTheScreen expects 220
    // again after the window has been shrunk and restored.
    QCOMPARE(w->horizontalLayout->contentsMargins().left(), 220);
    QCOMPARE(w->horizontalLayout->contentsMargins().right(), 220);

    QCOMPARE(int(w->lmedia->alignment()), int(Qt::AlignCenter));
    QCOMPARE(int(w->labout->alignment()), int(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter));

    // The policies are compared part by part, so a failure names the part that differs.
    const QSizePolicy list = w->list->sizePolicy();
    QCOMPARE(list.horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(list.verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(list.horizontalStretch(), 0);
    QCOMPARE(list.verticalStretch(), 0);
    const QSizePolicy volume = w->svolume->sizePolicy();
    QCOMPARE(volume.horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(volume.verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(volume.horizontalStretch(), 0);
    QCOMPARE(volume.verticalStretch(), 0);
}

// The first three buttons carry a text and no tooltip, the six media buttons a tooltip and no
// text. Both columns are compared in every row, so a text that turns up where none belongs fails
// too.
void TestWindow::textsAndTooltips_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip");
    const auto row = [](const char* n, const QString& text, const QString& tip) {
        QTest::newRow(n) << n << text << tip;
    };
    row("badd", "添加到播放列表", "");
    row("bremove", "从播放列表移除", "");
    row("bclear", "清空播放列表", "");
    row("bfastback", "", "快退10秒");
    row("bloop", "", "循环播放");
    row("bplay", "", "播放");
    row("bstop", "", "停止");
    row("bfastforward", "", "快进10秒");
    row("bmute", "", "静音");
    row("labout",
        "作者：" + about::author() + "<br><A href='" + about::pageUrl() + "'>访问Github</a>", "");
}

void TestWindow::textsAndTooltips() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, tooltip);
    QCOMPARE(w->windowTitle(), QStringLiteral("Orlune"));
    QWidget* widget = w->findChild<QWidget*>(name);
    QVERIFY(widget);
    // Read through the property system because the rows mix QPushButton and QLabel, whose common
    // base QWidget has no text().
    QCOMPARE(widget->property("text").toString(), text);
    QCOMPARE(widget->toolTip(), tooltip);
}

// The files lie in the resource bundle: "bplay" is compared with ":/img/img/play.png". The loop
// and mute buttons can show either of two pictures in iconPaths; these rows fix which one they
// start with.
void TestWindow::startupIcons_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    for (const auto& r : QList<QPair<const char*, const char*>>{{"badd", "addlist.png"},
                                                                {"bremove", "removelist.png"},
                                                                {"bclear", "clear.png"},
                                                                {"bfastback", "fastback.png"},
                                                                {"bloop", "withloop.png"},
                                                                {"bplay", "play.png"},
                                                                {"bstop", "stop.png"},
                                                                {"bfastforward", "fastforward.png"},
                                                                {"bmute", "withvolume.png"}})
        QTest::newRow(r.first) << r.first << QStringLiteral(":/img/img/") + r.second;
}

void TestWindow::startupIcons() {
    QFETCH(QString, name);
    QFETCH(QString, file);
    // Needed before the comparison: for a missing file both pixels() and fileImage() give a null
    // image, and two null images compare equal.
    QVERIFY2(!QImage(file).isNull(), qPrintable(file + " is not in the bundle"));
    const auto* button = w->findChild<QAbstractButton*>(name);
    QVERIFY(button);
    QCOMPARE(pixels(button->icon(), file), fileImage(file));
    QCOMPARE(pixels(w->windowIcon(), ":/img/img/Orlune.png"), fileImage(":/img/img/Orlune.png"));
}

// Expects the form's natural size first, then asks for far less than the layout can take. The
// picture's minimum of 800 x 600 has to win over the requested 200 x 200.
void TestWindow::geometryLimits() {
    QCOMPARE(w->size(), QSize(1144, 705));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    w->resize(200, 200);
    // Lets pending resize and layout events run, so that the picture's size is read after the
    // layout has settled.
    QCoreApplication::processEvents();
    QVERIFY(w->lmedia->width() >= 800 && w->lmedia->height() >= 600);

    // Before any file was opened a click on the time slider leaves it at the start.
    QCOMPARE(w->stime->value(), 0);
    // Five pixels from the right end and at half height, far from the handle at 0, so a handle
    // that followed the click would clearly leave 0.
    QTest::mouseClick(w->stime, Qt::LeftButton, {},
                      QPoint(w->stime->width() - 5, w->stime->height() / 2));
    QCOMPARE(w->stime->value(), 0);
}

// The time bar's unplayed groove stands out from the black around it, on screen as painted:
// every pixel along its middle, from beside the handle to the groove's end.
void TestWindow::timeBarShowsItsLength() {
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // Grabs what the widget really paints, style and palette included. The image is in device
    // pixels, whereas width() and xOf() are in logical ones, hence the factor ratio below.
    const QImage bar = w->stime->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The corner pixel is the reference for the background. It has to be black itself, or a bar of
    // one colour throughout would be measured against the wrong thing.
    const QColor around = bar.pixelColor(0, 0);
    QCOMPARE(around, QColor(Qt::black));
    const qreal ratio = bar.devicePixelRatio();
    const int y = qRound(bar.height() / 2.0);
    // At 0 the handle stands at the left: all the rest is unplayed.
    const int from = qRound((timebar::xOf(*w->stime, 0) + 20) * ratio);
    // Stops 12 logical pixels before the right edge, so the margin beyond the groove is not
    // counted as faint.
    const int to = qRound((w->stime->width() - 12) * ratio);
    // Keeps the test from passing on an empty or tiny range, where the loop would find no faint
    // pixel for lack of pixels.
    QVERIFY(to - from > 500);
    int faint = 0;
    QString seen;
    for (int x = from; x < to; ++x) {
        const QColor c = bar.pixelColor(x, y);
        // The largest difference in a single colour channel. Against black, a grey of 48,48,48
        // just passes, while 47,47,47 counts as faint.
        const int apart =
            std::max({std::abs(c.red() - around.red()), std::abs(c.green() - around.green()),
                      std::abs(c.blue() - around.blue())});
        if (apart < 48) {
            ++faint;
            // Limits the failure message, not the count. An entry such as " #000000@100" has 12
            // characters, so after six entries (72) a seventh is added (84) and then no more.
            if (seen.size() < 80)
                seen += QStringLiteral(" %1@%2").arg(c.name()).arg(x);
        }
    }
    QVERIFY2(faint == 0, qPrintable(QStringLiteral("%1 of %2 pixels like the background %3:%4")
                                        .arg(faint)
                                        .arg(to - from)
                                        .arg(around.name(), seen)));
}

void TestWindow::iconPaths() {
    // The base directory and the icon paths are globals shared by all tests, so the old value is
    // kept and set again further down.
    const QString saved = odir;
    // A relative path with a detour: setBaseDirectory has to make it absolute and resolve the
    // "..". The directory need not exist, as only the text of the paths is compared at first.
    setBaseDirectory(QStringLiteral("relative/base/../base"));
    const QString base = QDir::current().absoluteFilePath(QStringLiteral("relative/base"));
    QCOMPARE(odir, base);
    // Holds pointers to the path variables, not copies, so the same list shows the new values
    // after the second setBaseDirectory.
    const QList<QPair<QString*, const char*>> icons = {{&idirC, "Orlune.png"},
                                                       {&idirabout, "github.png"},
                                                       {&idirexit, "exit.png"},
                                                       {&idirwithloop, "withloop.png"},
                                                       {&idirwithoutloop, "withoutloop.png"},
                                                       {&idirpause, "pause.png"},
                                                       {&idirplay, "play.png"},
                                                       {&idirwithoutvolume, "withoutvolume.png"},
                                                       {&idirwithvolume, "withvolume.png"}};
    for (const auto& i : icons) {
        QCOMPARE(*i.first, base + "/img/" + i.second);
        QVERIFY(!i.first->contains('\\'));
    }
    // Beside the built program every one of them exists, whatever the working directory.
    setBaseDirectory(saved);
    for (const auto& i : icons)
        QVERIFY2(QFileInfo(*i.first).isFile(), qPrintable(*i.first));
    // The on-disk copy is the bundle's picture.
    QCOMPARE(fileImage(idirplay), fileImage(":/img/img/play.png"));
}

void TestWindow::centring_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("topLeft");
    // Half of the difference on each axis: (1920 - 1144) / 2 = 388 and (1080 - 705) / 2 = 187.5,
    // cut to 187.
    QTest::newRow("full HD") << QSize(1920, 1080) << QSize(1144, 705) << QPoint(388, 187);
    QTest::newRow("odd difference truncates")
        << QSize(1366, 768) << QSize(1144, 705) << QPoint(111, 31);
    // Equal sizes leave no difference to halve.
    QTest::newRow("same size") << QSize(1144, 705) << QSize(1144, 705) << QPoint(0, 0);
    QTest::newRow("larger window: negative, toward zero")
        << QSize(800, 600) << QSize(1144, 705) << QPoint(-172, -52);
    // The difference of -1 halves to 0 under integer division. A right shift or a rounding down
    // would give -1, just as it would give -53 in place of -52 for the height in the row above.
    QTest::newRow("one pixel larger") << QSize(1143, 704) << QSize(1144, 705) << QPoint(0, 0);
}

void TestWindow::centring() {
    QFETCH(QSize, screen);
    QFETCH(QSize, window);
    QFETCH(QPoint, topLeft);
    QCOMPARE(centredPosition(screen, window), topLeft);
}

void TestWindow::centredAtStart() {
    // A screen that holds the form: the whole screen counts, not the free area; its origin is not
    // added.
    QCOMPARE(w->pos(), centredPosition(fullHd.size(), QSize(1144, 705)));
    // The offscreen screen (800 x 600 with Qt 5): the window is fitted into it from the start.
    Window started;
    // This window has not been through init's fitToScreen, so its place results from its own
    // start.
    const Rooms rooms = furnish(started);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen->availableGeometry();
    const QMargins frame = frameAllowance(screen->devicePixelRatio());
    // What remains for the window's content once the frame is taken off the free area. It decides
    // which rule applies: a form that fits is centred on the whole screen, any other has to lie in
    // the free area with its frame. pos() is the frame's corner, so the frame is added to the size
    // before that check.
    const QSize room = available.size().shrunkBy(frame);
    if (room.width() >= 1144 && room.height() >= 705)
        QCOMPARE(started.pos(), centredPosition(screen->geometry().size(), QSize(1144, 705)));
    else
        QVERIFY(available.contains(QRect(started.pos(), started.size().grownBy(frame))));
}

// A screen whose free area cannot hold the form with a window frame gets a smaller picture (4:3)
// until the window fits; one that can gets the form as it is.
void TestWindow::fitsTheScreen_data() {
    // The sizes are in logical pixels: a full-HD screen at 150 % is 1280 x 720 and at 200 % 960 x
    // 540.
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<qreal>("ratio"); // device pixels per pixel
    QTest::addColumn<bool>("shrunk");
    QTest::addColumn<bool>("fits"); // the window with its frame fits in the free area
    QTest::newRow("full HD at 96 dpi, task bar: the form")
        << fullHd << QRect(0, 0, 1920, 1040) << 1.0 << false << true;
    // Wide enough for 1144, but 705 is more than the 702 pixels of free height. The free area
    // starts at y = 18, so a window placed from the screen's top edge could fail as well.
    QTest::newRow("full HD at 150 %")
        << QRect(0, 0, 1280, 720) << QRect(0, 18, 1280, 702) << 1.5 << true << true;
    QTest::newRow("full HD at 200 %")
        << QRect(0, 0, 960, 540) << QRect(0, 0, 960, 520) << 2.0 << true << true;
    // The bare form would fit here: 728 - 705 leaves 23 pixels of height. It is the frame that no
    // longer fits, so this row fails if the frame is left out of the sum.
    QTest::newRow("1366 x 768 with a task bar")
        << QRect(0, 0, 1366, 768) << QRect(0, 0, 1366, 728) << 1.0 << true << true;
    // The origin at x = 1920 shows whether the shrunken window is placed on that screen and not on
    // the first one.
    QTest::newRow("a second screen to the right, 1280 x 720")
        << QRect(1920, 0, 1280, 720) << QRect(1920, 0, 1280, 720) << 1.0 << true << true;
    QTest::newRow("too small for the smallest picture")
        << QRect(0, 0, 400, 300) << QRect(0, 0, 400, 300) << 1.0 << true << false;
}

void TestWindow::fitsTheScreen() {
    QFETCH(QRect, screen);
    QFETCH(QRect, available);
    QFETCH(qreal, ratio);
    QFETCH(bool, shrunk);
    QFETCH(bool, fits);
    const QMargins frame = frameAllowance(ratio);
    QCOMPARE(fitToScreen(*w, screen, available, frame), shrunk);
    const QSize picture = w->lmedia->minimumSize();
    // Nothing was shrunk, so the form has to be exactly as designed and centred on the whole
    // screen, not on the free area.
    if (!shrunk) {
        QCOMPARE(picture, QSize(800, 600));
        QCOMPARE(w->horizontalLayout->contentsMargins().left(), 220);
        QCOMPARE(w->size(), QSize(1144, 705));
        QCOMPARE(w->pos(), centredPosition(screen.size(), w->size()));
        return;
    }
    // The 4:3 ratio multiplied out to stay in whole numbers: 160 x 120 gives 480 on both sides. A
    // rounded height or width would break it.
    QCOMPARE(picture.width() * 3, picture.height() * 4);
    QVERIFY(picture.width() < 800);
    // Laid out for real, the window keeps that size, the picture its minimum at least, and the
    // buttons stay under the picture.
    w->show();
    // Taken before the window is exposed, so that a layout which pushes the window larger once it
    // is on screen shows up in the comparison.
    const QSize size = w->size();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(w->size(), size);
    const QRect framed(w->pos(), w->size().grownBy(frame));
    QVERIFY(w->lmedia->width() >= picture.width() && w->lmedia->height() >= picture.height());
    // Side margins that did not shrink with the picture would make the button row wider than it
    // and stretch the window.
    QVERIFY(w->horizontalLayout->geometry().width() <= w->lmedia->width());
    if (fits) {
        QVERIFY2(available.contains(framed), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                            .arg(framed.x())
                                                            .arg(framed.y())
                                                            .arg(framed.width())
                                                            .arg(framed.height())));
    } else {
        // The lower limit of the picture. The window is then wider than the screen and sticks out
        // on both sides, so it is still centred and not pushed against one edge.
        QCOMPARE(picture, QSize(160, 120));
        QVERIFY(framed.left() < available.left() && framed.right() > available.right());
    }
    // Back on a screen that holds the form, it is the form again.
    QVERIFY(!fitToScreen(*w, fullHd, fullHd, frameAllowance(1)));
    QCOMPARE(w->lmedia->minimumSize(), QSize(800, 600));
    QCOMPARE(w->horizontalLayout->contentsMargins().left(), 220);
}

// The order of the entries matters beyond this test: menuEntries triggers them by index.
void TestWindow::trayIconAndMenu() {
    QVERIFY(w->tp);
    QCOMPARE(w->tp->parent(), w);
    QCOMPARE(w->tp->toolTip(), QStringLiteral("Orlune"));
    QVERIFY(w->tp->isVisible());
    QCOMPARE(pixels(w->tp->icon(), idirC), fileImage(idirC));

    QMenu* menu = w->tp->contextMenu();
    QVERIFY(menu);
    // Without a parent widget, Qt's parent-child deletion does not take the menu along through a
    // widget; the end of this test checks that it is deleted all the same.
    QVERIFY(!menu->parentWidget());
    const QList<QAction*> actions = menu->actions();
    const QStringList texts{"显示主页面", "隐藏主页面", "关于", "退出"};
    const QStringList icons{idirC, idirC, idirabout, idirexit};
    QCOMPARE(actions.size(), texts.size());
    for (int i = 0; i < actions.size(); ++i) {
        QCOMPARE(actions[i]->text(), texts[i]);
        QCOMPARE(actions[i]->parent(), w);
        QCOMPARE(pixels(actions[i]->icon(), icons[i]), fileImage(icons[i]));
    }

    // The menu goes away with the tray icon.
    QPointer<QMenu> alive(menu);
    // Destroys the window and its tray icon. A QPointer turns null when its object is deleted, so
    // a menu left behind would keep alive set. w must not be used after this line.
    fixture.reset();
    QVERIFY(alive.isNull());
}

// The indices follow trayIconAndMenu: 0 shows, 1 hides, 2 is the about box, 3 quits.
void TestWindow::menuEntries() {
    const QList<QAction*> a = w->tp->contextMenu()->actions();
    QVERIFY(!w->isVisible());
    a[0]->trigger(); // 显示主页面
    QVERIFY(w->isVisible());
    a[1]->trigger(); // 隐藏主页面
    QVERIFY(!w->isVisible());
    a[1]->trigger(); // already hidden: nothing changes
    QVERIFY(!w->isVisible());

    QStringList seen;
    // Records the title and text in place of opening a modal box, which would block trigger()
    // until someone closed it.
    w->infoBox = [&](QWidget* parent, const QString& title, const QString& text) {
        QCOMPARE(parent, w);
        seen << title << text;
    };
    a[2]->trigger(); // 关于
    const QString aboutText =
        "作者：" + about::author() + "\nGithub：" + about::pageUrl() + "\n版本：1.0.0";
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // separate macro arguments.
    QCOMPARE(seen, (QStringList{"关于", aboutText}));

    // Run inside the loop, since quitting has no effect before exec(). 0 means that the entry
    // ended the loop, -1 that it was still running.
    QCOMPARE(exitStatusAfter([&] { a[3]->trigger(); }), 0); // 退出
    QCOMPARE(exitStatusAfter([] {}), -1);                   // the helper's own baseline
}

// Covers all five activation reasons of Qt. Only a click and a middle click may change anything;
// the other rows expect the state they began with.
void TestWindow::activation_data() {
    QTest::addColumn<Shown>("before");
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<Shown>("after");
    using R = QSystemTrayIcon;
    QTest::newRow("click shows the hidden window") << Shown::Hidden << R::Trigger << Shown::Normal;
    QTest::newRow("click restores a minimised window")
        << Shown::Minimised << R::Trigger << Shown::Normal;
    QTest::newRow("middle click hides the shown window")
        << Shown::Normal << R::MiddleClick << Shown::Hidden;
    QTest::newRow("middle click on hidden") << Shown::Hidden << R::MiddleClick << Shown::Hidden;
    QTest::newRow("double click: nothing (hidden)")
        << Shown::Hidden << R::DoubleClick << Shown::Hidden;
    QTest::newRow("double click: nothing (shown)")
        << Shown::Normal << R::DoubleClick << Shown::Normal;
    QTest::newRow("context request: nothing") << Shown::Hidden << R::Context << Shown::Hidden;
    QTest::newRow("unknown: nothing") << Shown::Normal << R::Unknown << Shown::Normal;
}

void TestWindow::activation() {
    QFETCH(Shown, before);
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(Shown, after);
    // Nothing is done for Hidden, because the fixture's window has not been shown yet.
    if (before == Shown::Normal) {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    } else if (before == Shown::Minimised) {
        w->showMinimized();
    }
    // Through the tray icon's own signal, as the desktop delivers it.
    emit w->tp->activated(reason);
    switch (after) {
    case Shown::Hidden:
        QVERIFY(!w->isVisible());
        break;
    case Shown::Normal:
        QVERIFY(w->isVisible());
        QVERIFY(!w->isMinimized());
        // Only a click has to bring the window to the front as well; for the other reasons it
        // merely stays visible.
        if (reason == QSystemTrayIcon::Trigger)
            QVERIFY(QTest::qWaitForWindowActive(w));
        break;
    case Shown::Minimised:
        break;
    }
}

void TestWindow::closeHidesWithTray() {
    // Overrides the question whether there is a tray, as the offscreen platform has none and
    // closing would take the other path.
    w->trayAvailable = [] { return true; };
    w->list->addItem(QStringLiteral("kept.mp4"));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    // Starts as true so that the check below can only pass if close() ran and returned false,
    // which it does when the window refuses the close event.
    bool closed = true;
    QCOMPARE(exitStatusAfter([&] { closed = w->close(); }), -1);
    QVERIFY(!closed);
    QVERIFY(!w->isVisible());
    QCOMPARE(lastClosed.count(), 0);
    // A click on the tray icon brings it back as it was.
    emit w->tp->activated(QSystemTrayIcon::Trigger);
    QVERIFY(w->isVisible());
    // The list still holds its entry, so closing only hid the window and did not clear its
    // contents.
    QCOMPARE(w->list->count(), 1);
}

// The counterpart of closeHidesWithTray: with no tray to come back from, the same close() has to
// end the loop with status 0.
void TestWindow::closeQuitsWithoutTray() {
    w->trayAvailable = [] { return false; };
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(exitStatusAfter([&] { w->close(); }), 0);
}

void TestWindow::aboutBoxWhileHiddenKeepsRunning() {
    // The real box: closing it while the main window is hidden in the tray must not count as the
    // last window closing, which would end the program.
    w->trayAvailable = [] { return true; };
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    w->Min();
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    // About() does not return while its modal box is open, so the box has to be closed from
    // within. The timer also fires in the box's own event loop and looks for it every 10 ms.
    QTimer closer;
    QString title;
    connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Read before close(), after which the box may be gone. If no box ever appears, title
            // stays empty and the comparison below fails.
            title = box->windowTitle();
            box->close();
        }
    });
    closer.start(10);
    QCOMPARE(exitStatusAfter([&] { w->About(); }), -1);
    QCOMPARE(title, QStringLiteral("关于"));
    QCOMPARE(lastClosed.count(), 0);
}

// The resources and the base directory have to be in place before qExec, whose init() builds the
// first window with its icons. The exit code is not 0 when a test fails, which is how a test
// runner notices.
int main(int argc, char* argv[]) {
    Q_INIT_RESOURCE(img);
    QApplication app(argc, argv);
    setBaseDirectory(QStringLiteral(ORLUNE_BIN_DIR));
    TestWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window.moc"
