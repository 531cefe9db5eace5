// SPDX-License-Identifier: GPL-3.0-or-later
#include "engineopener.h"

#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <thread>

namespace {
std::atomic<int> threads{0}; // run()'s threads not yet done, of every opener
} // namespace

// What the threads report to: the opener while it lives, cut as it goes.
struct EngineOpener::Link {
    std::mutex m;
    EngineOpener* to = nullptr;
};

EngineOpener::EngineOpener(Prepare prepare, QObject* parent, int stuckAfter, OpenFn open)
    : QObject(parent), prepare(std::move(prepare)), open(std::move(open)), stuckAfter(stuckAfter),
      link(std::make_shared<Link>()) {
    link->to = this;
    if (!this->open)
        this->open = [](const Open& o, std::string* error) {
            return o.engine->openAt(o.path, o.start, error);
        };
}

EngineOpener::~EngineOpener() {
    std::lock_guard<std::mutex> lk(link->m);
    link->to = nullptr;
}

int EngineOpener::threadsLeft() {
    return threads.load();
}

void EngineOpener::post(Link& to, std::function<void()> f) {
    std::lock_guard<std::mutex> lk(to.m);
    if (to.to)
        QMetaObject::invokeMethod(to.to, std::move(f), Qt::QueuedConnection);
}

EngineOpener::Post EngineOpener::poster() const {
    return [to = link](std::function<void()> f) { post(*to, std::move(f)); };
}

void EngineOpener::run(std::function<std::function<void()>()> work) {
    ++threads;
    // Detached: a thread the disk never answers must not keep the program from ending.
    std::thread([to = link, work = std::move(work)]() mutable {
        // Cut off, what the report holds (a superseded engine) goes here, with the thread.
        post(*to, work());
        work = nullptr;
        to.reset();
        --threads; // nothing of the program's is left to this thread
    }).detach();
}

void EngineOpener::request() {
    if (current && !since.hasExpired(stuckAfter)) {
        again = true; // one at a time: the latest asked for follows once this one is done
        return;
    }
    launch();
}

void EngineOpener::cancel() {
    current = 0;
    again = false;
}

void EngineOpener::launch() {
    again = false;
    const int id = ++count;
    current = id;
    since.start();
    Open o = prepare(id);
    run([this, id, o = std::move(o), open = open]() mutable -> std::function<void()> {
        std::string error;
        const bool ok = open(o, &error);
        // The engine is the result's alone: it closes wherever the result is let go.
        return [this, id, engine = std::move(o.engine), ok,
                reason = QString::fromStdString(error)]() mutable {
            finished(id, std::move(engine), ok, reason);
        };
    });
    // A request that comes while this open waits on the disk goes ahead after a while.
    QTimer::singleShot(stuckAfter, this, [this, id] {
        if (current == id && again)
            launch();
    });
}

void EngineOpener::finished(int id, std::shared_ptr<orlune::MediaEngine> engine, bool ok,
                            const QString& reason) {
    if (id != current)
        return; // superseded, or passed over: the engine closes as it goes
    current = 0;
    if (again) { // a newer one was asked for meanwhile: one open to it
        engine.reset();
        launch();
        return;
    }
    emit opened(id, std::move(engine), ok, reason);
}
