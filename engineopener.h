// SPDX-License-Identifier: GPL-3.0-or-later
// EngineOpener: opens the window's engines off the GUI thread (the disk may keep an open waiting
// without limit), one at a time, each on a detached thread of its own. A request made while an
// open is under way waits for it and is then opened instead: the older engine is closed as its
// result arrives, and only the latest one asked for is handed back, on the opener's thread, by
// `opened`. An open still under way after `stuckAfter` waits on the disk: a request then goes
// ahead beside it. The same threads carry the window's other work that must not wait on the disk
// (a screenshot's writing): run() reports back through the opener while it lives, and
// threadsLeft() tells the program's end whether any of them is still going.
#pragma once

#include "engine/MediaEngine.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class EngineOpener : public QObject {
    Q_OBJECT

public:
    // One open: an engine set up as it should play, the file (UTF-8) and where it starts.
    struct Open {
        std::shared_ptr<orlune::MediaEngine> engine;
        std::string path;
        double start = 0.0;
    };
    // Makes the open numbered id, on the opener's thread, as it starts (not as it is asked for:
    // it sees what changed while an older one was under way).
    using Prepare = std::function<Open(int id)>;
    // Opens o.engine on an opener thread; the engine's own openAt unless a test gives another.
    using OpenFn = std::function<bool(const Open& o, std::string* error)>;

    static const int kStuckAfter = 2000; // ms

    explicit EngineOpener(Prepare prepare, QObject* parent = nullptr, int stuckAfter = kStuckAfter,
                          OpenFn open = OpenFn());
    ~EngineOpener() override; // what is still under way reports to nobody

    // Asks for an open; one under way is superseded (it stays under way until it returns).
    void request();
    // Passes over the open under way and any asked for: no result comes for them.
    void cancel();
    int underWay() const { return current; } // the number of the open under way, 0 when none
    int started() const { return count; }    // opens started so far; numbers them from 1

    // Runs f on the opener's thread if the opener is (still) there; from any thread.
    using Post = std::function<void(std::function<void()> f)>;
    // A post that may outlive the opener (handed to an engine's callbacks).
    Post poster() const;
    // Runs work on a detached thread of its own, then what it returns on the opener's thread
    // (as post() does).
    void run(std::function<std::function<void()>()> work);
    // Threads of any opener still running (an open or a write may wait on the disk for good):
    // while there is one, the program must not run its static destructors as it ends.
    static int threadsLeft();

signals:
    // The open numbered id is done, on the opener's thread: engine is the caller's now (open or
    // not); reason is the engine's when it failed.
    void opened(int id, std::shared_ptr<orlune::MediaEngine> engine, bool ok,
                const QString& reason);

private:
    struct Link;
    static void post(Link& to, std::function<void()> f);
    void launch();
    void finished(int id, std::shared_ptr<orlune::MediaEngine> engine, bool ok,
                  const QString& reason);

    Prepare prepare;
    OpenFn open;
    int stuckAfter;
    std::shared_ptr<Link> link; // the threads report through it while the opener lives
    int current = 0;            // the open under way
    int count = 0;
    bool again = false;  // another open was asked for while one is under way
    QElapsedTimer since; // since the open under way started
};
