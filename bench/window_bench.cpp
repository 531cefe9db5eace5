// SPDX-License-Identifier: GPL-3.0-or-later
// The window's thread under load: runs the real Window (the program's own form and slots) against
// a real X server and times, without changing what the program does, everything its GUI thread
// spends. Each event the application delivers is timed in notify() (outermost only) and filed
// by receiver: the frame tick, the second tick, a button, the window itself. The engine calls
// the window makes are timed one by one: the link wraps them (-Wl,--wrap, see CMakeLists.txt),
// so only the calls from the window's code pass through the timers below.
//
// Usage (cwd holds Orlunelist.txt naming the clip; DISPLAY set):
//   orlune_window_bench --layout          places of the widgets the benchmark script clicks
//   orlune_window_bench --jumps N         plays entry 1, then N jumps (forward and back in
//                                         turn) PERIOD ms apart; prints the longest of each
//   [--period MS]  time between jumps (default 1500)
//   [--hidden]     the window hides 1 s after the start, as closing it to the tray does
// Each jump is followed from its click: when open returned, when a poll first handed out the
// new engine's picture, and when the window had painted it and flushed it to the X server
// ("jump" lines, with the second it landed on). It ends with the process's CPU seconds (user +
// system) as "cpu_s=".
#include "Orlunedemo.h"
#include "desktop/rooms.h"
#include "paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Tally {
    long count = 0;
    double longestMs = 0.0;
    double totalMs = 0.0;
    void add(double ms) {
        ++count;
        totalMs += ms;
        longestMs = std::max(longestMs, ms);
    }
};

std::map<std::string, Tally>& engineCalls() {
    static std::map<std::string, Tally> calls;
    return calls;
}

// The window opens its engines on threads of their own: the tallies and the jump being followed
// are shared with them.
std::mutex& callsMutex() {
    static std::mutex m;
    return m;
}

struct CallTimer {
    const char* name;
    Clock::time_point start = Clock::now();
    explicit CallTimer(const char* n) : name(n) {}
    ~CallTimer() {
        std::lock_guard<std::mutex> lk(callsMutex());
        engineCalls()[name].add(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
};

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The jump being followed, from its click to the new picture flushed to the X server.
struct JumpTrace {
    bool on = false;
    Clock::time_point click;
    std::string dir;
    int landing = -1;
    double openBegunMs = -1.0; // the new engine's open began (on its own thread)
    double openMs = -1.0;      // and returned
    double pictureMs = -1.0;
    double openedMs = -1.0; // the window took the new engine (its first look at the first picture)
    int firstReady = -1;    // whether the first picture was there then
};
JumpTrace& jumpTrace() {
    static JumpTrace trace;
    return trace;
}

// Events delivered on the GUI thread, filed by what received them.
class TimedApp : public QApplication {
public:
    using QApplication::QApplication;
    QObject* driver = nullptr; // the benchmark's own timers: not counted
    Window* window = nullptr;
    std::map<std::string, Tally> events;

    bool notify(QObject* receiver, QEvent* event) override {
        if (receiver == window && event->type() == QEvent::UpdateRequest) {
            // The window paints what changed and flushes it to the X server.
            const bool handled = timed(receiver, event);
            JumpTrace& j = jumpTrace();
            if (j.on && j.pictureMs >= 0) {
                std::printf("jump dir=%s landing=%d open_ms=%.2f picture_ms=%.2f painted_ms=%.2f "
                            "begun_ms=%.2f opened_ms=%.2f first_ready=%d\n",
                            j.dir.c_str(), j.landing, j.openMs, j.pictureMs, msSince(j.click),
                            j.openBegunMs, j.openedMs, j.firstReady);
                j.on = false;
            }
            return handled;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(receiver);
            button && event->type() == QEvent::MetaCall && window &&
            (button->objectName() == QLatin1String("bfastforward") ||
             button->objectName() == QLatin1String("bfastback"))) {
            JumpTrace& j = jumpTrace();
            j = JumpTrace{};
            j.on = true;
            j.click = Clock::now();
            j.dir = button->objectName() == QLatin1String("bfastforward") ? "ff" : "fb";
            const bool handled = timed(receiver, event);
            j.landing = window->step;
            return handled;
        }
        return timed(receiver, event);
    }

private:
    int depth = 0;

    bool timed(QObject* receiver, QEvent* event) {
        if (depth > 0 || receiver == driver)
            return QApplication::notify(receiver, event);
        const std::string what = kind(receiver, event); // the receiver may go while handling
        ++depth;
        const Clock::time_point start = Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        const double ms = msSince(start);
        --depth;
        events[what].add(ms);
        return handled;
    }
    std::string kind(QObject* receiver, QEvent* event) const {
        if (auto* timer = qobject_cast<QTimer*>(receiver); timer && window) {
            if (event->type() == QEvent::Timer && timer == window->timer)
                return "frame_tick";
            if (event->type() == QEvent::Timer && timer == window->steptimer)
                return "second_tick";
        }
        if (auto* button = qobject_cast<QAbstractButton*>(receiver)) {
            if (event->type() == QEvent::MetaCall)
                return "click_" + button->objectName().toStdString();
        }
        if (qobject_cast<Window*>(receiver) && event->type() == QEvent::MetaCall)
            return "Play";
        return "other";
    }
};

void printTally(const char* group, const std::string& name, const Tally& t) {
    std::printf("%s %s count=%ld longest_ms=%.2f mean_ms=%.2f\n", group, name.c_str(), t.count,
                t.longestMs, t.count ? t.totalMs / t.count : 0.0);
}

// Centre (or rectangle) of a child widget in the window's own coordinates.
void printPlace(Window& win, const char* name) {
    auto* w = win.findChild<QWidget*>(QString::fromLatin1(name));
    if (!w) {
        std::printf("%s missing\n", name);
        return;
    }
    const QPoint tl = w->mapTo(&win, QPoint(0, 0));
    std::printf("%s x=%d y=%d w=%d h=%d\n", name, tl.x(), tl.y(), w->width(), w->height());
}

} // namespace

// The engine calls made from the window's code, timed. __real_* are weak so that a call the
// engine no longer has links as a call never seen instead of failing the build.
extern "C" {
using orlune::FrameStatus;
using orlune::MediaEngine;
using orlune::VideoFrame;
bool __real__ZN6orlune11MediaEngine6openAtERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEdPS6_(
    MediaEngine*, const std::string&, double, std::string*) __attribute__((weak));
bool __wrap__ZN6orlune11MediaEngine6openAtERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEdPS6_(
    MediaEngine* self, const std::string& path, double start, std::string* error) {
    const bool onWindow = QThread::currentThread() == qApp->thread();
    {
        std::lock_guard<std::mutex> lk(callsMutex());
        JumpTrace& j = jumpTrace();
        if (j.on && j.openBegunMs < 0)
            j.openBegunMs = msSince(j.click);
    }
    bool ok;
    {
        // An open on the window's thread would be a wait the window makes.
        CallTimer t(onWindow ? "open" : "open_thread");
        ok =
            __real__ZN6orlune11MediaEngine6openAtERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEdPS6_(
                self, path, start, error);
    }
    std::lock_guard<std::mutex> lk(callsMutex());
    JumpTrace& j = jumpTrace();
    if (j.on && j.openMs < 0)
        j.openMs = msSince(j.click);
    return ok;
}
void __real__ZN6orlune11MediaEngine5closeEv(MediaEngine*) __attribute__((weak));
void __wrap__ZN6orlune11MediaEngine5closeEv(MediaEngine* self) {
    CallTimer t("close");
    __real__ZN6orlune11MediaEngine5closeEv(self);
}
void __real__ZN6orlune11MediaEngineD1Ev(MediaEngine*) __attribute__((weak));
void __wrap__ZN6orlune11MediaEngineD1Ev(MediaEngine* self) {
    CallTimer t("destroy");
    __real__ZN6orlune11MediaEngineD1Ev(self);
}
std::shared_ptr<const VideoFrame>
__real__ZN6orlune11MediaEngine9pollFrameEPNS_11FrameStatusE(MediaEngine*, FrameStatus*)
    __attribute__((weak));
std::shared_ptr<const VideoFrame>
__wrap__ZN6orlune11MediaEngine9pollFrameEPNS_11FrameStatusE(MediaEngine* self,
                                                            FrameStatus* status) {
    std::shared_ptr<const VideoFrame> frame;
    {
        CallTimer t("pollFrame");
        frame = __real__ZN6orlune11MediaEngine9pollFrameEPNS_11FrameStatusE(self, status);
    }
    std::lock_guard<std::mutex> lk(callsMutex());
    JumpTrace& j = jumpTrace();
    if (j.on && j.openMs >= 0 && j.pictureMs < 0 && frame)
        j.pictureMs = msSince(j.click);
    return frame;
}
double __real__ZNK6orlune11MediaEngine8durationEv(const MediaEngine*) __attribute__((weak));
double __wrap__ZNK6orlune11MediaEngine8durationEv(const MediaEngine* self) {
    CallTimer t("duration");
    return __real__ZNK6orlune11MediaEngine8durationEv(self);
}
bool __real__ZNK6orlune11MediaEngine15hasFirstPictureEv(const MediaEngine*) __attribute__((weak));
bool __wrap__ZNK6orlune11MediaEngine15hasFirstPictureEv(const MediaEngine* self) {
    bool ready;
    {
        CallTimer t("hasFirstPicture");
        ready = __real__ZNK6orlune11MediaEngine15hasFirstPictureEv(self);
    }
    std::lock_guard<std::mutex> lk(callsMutex());
    JumpTrace& j = jumpTrace();
    if (j.on && j.openMs >= 0 && j.openedMs < 0) {
        j.openedMs = msSince(j.click);
        j.firstReady = ready;
    }
    return ready;
}
void __real__ZN6orlune11MediaEngine9setVolumeEd(MediaEngine*, double) __attribute__((weak));
void __wrap__ZN6orlune11MediaEngine9setVolumeEd(MediaEngine* self, double v) {
    CallTimer t("setVolume");
    __real__ZN6orlune11MediaEngine9setVolumeEd(self, v);
}
void __real__ZN6orlune11MediaEngine11togglePauseEv(MediaEngine*) __attribute__((weak));
void __wrap__ZN6orlune11MediaEngine11togglePauseEv(MediaEngine* self) {
    CallTimer t("togglePause");
    __real__ZN6orlune11MediaEngine11togglePauseEv(self);
}
void __real__ZN6orlune11MediaEngine13setOutputSizeEii(MediaEngine*, int, int) __attribute__((weak));
void __wrap__ZN6orlune11MediaEngine13setOutputSizeEii(MediaEngine* self, int w, int h) {
    CallTimer t("setOutputSize");
    __real__ZN6orlune11MediaEngine13setOutputSizeEii(self, w, h);
}
void __real__ZN6orlune11MediaEngine16setPicturesShownEb(MediaEngine*, bool) __attribute__((weak));
void __wrap__ZN6orlune11MediaEngine16setPicturesShownEb(MediaEngine* self, bool shown) {
    CallTimer t("setPicturesShown");
    __real__ZN6orlune11MediaEngine16setPicturesShownEb(self, shown);
}
}

int main(int argc, char* argv[]) {
    Q_INIT_RESOURCE(img);
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    bool layout = false;
    int jumps = 10;
    int period = 1500;
    bool hidden = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--layout"))
            layout = true;
        else if (!std::strcmp(argv[i], "--jumps") && i + 1 < argc)
            jumps = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--period") && i + 1 < argc)
            period = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--hidden"))
            hidden = true;
    }
    TimedApp app(argc, argv);
    setBaseDirectory(QStringLiteral(ORLUNE_BIN_DIR));
    Window win;
    const Rooms rooms = furnish(win);
    app.window = &win;
    win.show();

    if (layout) {
        QTimer::singleShot(300, &app, [&] {
            std::printf("window x=%d y=%d w=%d h=%d\n", win.x(), win.y(), win.width(),
                        win.height());
            for (const char* name : {"lmedia", "bfastforward", "bfastback", "bplay", "bstop"})
                printPlace(win, name);
            if (QListWidgetItem* item = win.list->item(0)) {
                const QRect r = win.list->visualItemRect(item);
                const QPoint tl = win.list->viewport()->mapTo(&win, r.topLeft());
                std::printf("entry x=%d y=%d w=%d h=%d\n", tl.x(), tl.y(), r.width(), r.height());
            }
            app.quit();
        });
        return app.exec();
    }

    // The script of the run: play entry 1, then jumps forward and back in turn, then stop.
    QTimer driver;
    app.driver = &driver;
    int stepNo = 0;
    driver.setInterval(period);
    QObject::connect(&driver, &QTimer::timeout, &app, [&] {
        ++stepNo;
        if (stepNo <= jumps) {
            QAbstractButton* button = stepNo % 2 ? win.findChild<QAbstractButton*>("bfastforward")
                                                 : win.findChild<QAbstractButton*>("bfastback");
            QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
        } else if (stepNo == jumps + 1) {
            QMetaObject::invokeMethod(win.findChild<QAbstractButton*>("bstop"), "click",
                                      Qt::QueuedConnection);
            driver.setInterval(500); // then out
        } else {
            driver.stop();
            app.quit();
        }
    });
    QTimer::singleShot(500, &driver, [&] {
        win.list->setCurrentRow(0);
        QMetaObject::invokeMethod(&win, "Play", Qt::QueuedConnection);
        driver.start();
        if (hidden)
            QTimer::singleShot(1000, &driver, [&] { win.hide(); });
    });
    const int status = app.exec();

    for (const auto& e : app.events)
        printTally("event", e.first, e.second);
    for (const auto& c : engineCalls())
        printTally("call", c.first, c.second);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("cpu_s=%.2f\n", ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 +
                                    ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6);
    std::fflush(stdout);
    return status;
}
