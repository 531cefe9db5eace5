// SPDX-License-Identifier: GPL-3.0-or-later
// EngineOpener alone, with the real engine on generated clips and no window: each open waits at
// a gate the test opens, so which requests supersede which is fixed by the test, not the clock.
#include "engineopener.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <condition_variable>
#include <mutex>
#include <vector>

#ifndef PLAYBACK_CLIPS
#error "PLAYBACK_CLIPS must name the folder of the generated clips"
#endif

Q_DECLARE_METATYPE(std::shared_ptr<orlune::MediaEngine>)

namespace {
const int kWait = 60000; // ms; only ever reached when something is wrong

std::string clip(const QString& name) {
    return (QStringLiteral(PLAYBACK_CLIPS "/") + name).toStdString();
}

// Opens wait here until the test lets them through.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void let() {
        std::lock_guard<std::mutex> lk(m);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [this] { return open; });
    }
};

// An opener on a gate, opening `file` as each open starts; it keeps a weak hold of every engine.
struct Rig {
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    QString file;
    std::vector<std::weak_ptr<orlune::MediaEngine>> engines;
    std::vector<QString> files; // what each open was made for
    EngineOpener* opener;
    explicit Rig(int stuckAfter = EngineOpener::kStuckAfter)
        : opener(new EngineOpener(
              [this](int) {
                  auto engine = std::make_shared<orlune::MediaEngine>();
                  engines.push_back(engine);
                  files.push_back(file);
                  return EngineOpener::Open{engine, clip(file), 0.0};
              },
              nullptr, stuckAfter,
              [gate = gate](const EngineOpener::Open& o, std::string* error) {
                  gate->wait();
                  return o.engine->openAt(o.path, o.start, error);
              })) {}
    ~Rig() { delete opener; }
};
} // namespace

class Opener : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void requests_data();
    void requests();
    void openerGoneFirst();
};

void Opener::initTestCase() {
    qRegisterMetaType<std::shared_ptr<orlune::MediaEngine>>();
}

void Opener::cleanupTestCase() {
    QTRY_COMPARE_WITH_TIMEOUT(EngineOpener::threadsLeft(), 0, kWait);
    orlune::MediaEngine::waitForClosed();
}

// Requests made while the first open waits at the gate, and what comes back once it opens: only
// the latest request, opened as asked for at the time its open started; every engine before it
// closed (let go) as its result arrived.
void Opener::requests_data() {
    QTest::addColumn<QStringList>("asked"); // files asked for, one after the other
    QTest::addColumn<int>("stuckAfter");    // ms
    QTest::addColumn<bool>("cancel");       // passed over once asked for
    QTest::addColumn<int>("startedHeld");   // opens started while the gate is shut
    QTest::addColumn<int>("id");            // of the open handed back (0: none)
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("reason"); // the failure's reason names the file

    const int never = 1000000;
    QTest::newRow("a request") << QStringList{"short.mp4"} << never << false << 1 << 1 << true
                               << QString();
    QTest::newRow("a superseding request")
        << QStringList{"short.mp4", "long.mp4"} << never << false << 1 << 2 << true << QString();
    QTest::newRow("three requests: the last one opens, once")
        << QStringList{"short.mp4", "gone.mp4", "long.mp4"} << never << false << 1 << 2 << true
        << QString();
    QTest::newRow("a failure") << QStringList{"gone.mp4"} << never << false << 1 << 1 << false
                               << "gone.mp4";
    QTest::newRow("a failure superseded")
        << QStringList{"gone.mp4", "tone.m4a"} << never << false << 1 << 2 << true << QString();
    QTest::newRow("a superseding request that fails")
        << QStringList{"short.mp4", "gone.mp4"} << never << false << 1 << 2 << false << "gone.mp4";
    QTest::newRow("passed over") << QStringList{"short.mp4"} << never << true << 1 << 0 << false
                                 << QString();
    QTest::newRow("superseding one stuck on the disk goes beside it")
        << QStringList{"short.mp4", "long.mp4"} << 0 << false << 2 << 2 << true << QString();
}

void Opener::requests() {
    QFETCH(QStringList, asked);
    QFETCH(int, stuckAfter);
    QFETCH(bool, cancel);
    QFETCH(int, startedHeld);
    QFETCH(int, id);
    QFETCH(bool, ok);
    QFETCH(QString, reason);

    Rig rig(stuckAfter);
    QSignalSpy spy(rig.opener, &EngineOpener::opened);
    bool onItsThread = true;
    std::shared_ptr<orlune::MediaEngine> got;
    connect(rig.opener, &EngineOpener::opened, this,
            [&](int, std::shared_ptr<orlune::MediaEngine> engine, bool, const QString&) {
                onItsThread = onItsThread && QThread::currentThread() == rig.opener->thread();
                got = std::move(engine);
            });
    for (const QString& file : asked) {
        rig.file = file;
        rig.opener->request();
        QVERIFY(rig.opener->underWay() > 0);
    }
    if (cancel)
        rig.opener->cancel();
    QTRY_COMPARE(rig.opener->started(), startedHeld);
    QCOMPARE(spy.count(), 0);

    rig.gate->let();
    if (id > 0) {
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWait);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(rig.engines.front().expired(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(EngineOpener::threadsLeft(), 0, kWait);
    }
    QCOMPARE(rig.opener->underWay(), 0);
    QCOMPARE(rig.opener->started(), id > 0 ? id : 1);
    if (id == 0) {
        QCOMPARE(spy.count(), 0);
        return;
    }
    QVERIFY(onItsThread);
    const QList<QVariant> result = spy.takeFirst();
    QCOMPARE(result.at(0).toInt(), id);
    QCOMPARE(result.at(2).toBool(), ok);
    QCOMPARE(rig.files.at(id - 1), asked.back()); // made as its open started, with what was asked
    QVERIFY(got && got == rig.engines.at(id - 1).lock());
    if (ok) {
        QVERIFY(result.at(3).toString().isEmpty());
    } else {
        QVERIFY2(result.at(3).toString().contains(reason), qPrintable(result.at(3).toString()));
    }
    // The superseded ones are closed: nothing keeps them once their results have come.
    for (int i = 0; i < id - 1; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(rig.engines.at(i).expired(), kWait);
    QTest::qWait(0);
    QCOMPARE(spy.count(), 0); // and none of them came back
}

// The opener (its window) goes while an open waits: the result goes to nobody, and the thread
// ends, letting its engine go.
void Opener::openerGoneFirst() {
    auto rig = std::make_unique<Rig>();
    rig->file = QStringLiteral("short.mp4");
    rig->opener->request();
    const std::shared_ptr<Gate> gate = rig->gate;
    const std::weak_ptr<orlune::MediaEngine> engine = rig->engines.front();
    rig.reset();
    QVERIFY(EngineOpener::threadsLeft() > 0);
    gate->let();
    QTRY_COMPARE_WITH_TIMEOUT(EngineOpener::threadsLeft(), 0, kWait);
    QVERIFY(engine.expired());
}

QTEST_GUILESS_MAIN(Opener)
#include "tst_opener.moc"
