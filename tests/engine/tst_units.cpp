// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's pure pieces alone: the clock, the picture clock, the packet and frame queues and
// the audio output's ring. Steady time is passed in where a piece reads it, so nothing here
// waits for real time or plays media, but the ring's playing cases: the ring is reached through
// AudioOutput (the device's fade, pause and loss share its state and lock), on SDL's dummy
// device, which takes sound at the pace of real time. The threaded cases are what
// ThreadSanitizer checks.
#include "AudioOutput.h"
#include "Clock.h"
#include "FrameQueue.h"
#include "PacketQueue.h"
#include "PictureClock.h"
#include "Reaper.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace orlune::detail;
using Steady = Clock::Steady;

Q_DECLARE_METATYPE(std::vector<double>)

namespace {

const Steady::time_point t0 = Steady::now();

Steady::time_point at(double seconds) {
    return t0 +
           std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
}

double secondsAfterT0(Steady::time_point t) {
    return std::chrono::duration<double>(t - t0).count();
}

PacketPtr packet(int size, int64_t pts = AV_NOPTS_VALUE, int64_t duration = 0) {
    PacketPtr p(av_packet_alloc());
    if (size > 0)
        av_new_packet(p.get(), size);
    p->pts = pts;
    p->duration = duration;
    return p;
}

QueuedFrame picture(double pts, std::size_t bytes = 100) {
    QueuedFrame f;
    f.pts = pts;
    f.duration = 0.04;
    f.bytes = bytes;
    return f;
}

} // namespace

class Units : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    // --- Clock ---
    void clockRunsAtItsRate();
    void clockStaysUnderItsCap();
    void clockNeverGoesBack_data();
    void clockNeverGoesBack();
    void clockPauseAndReset();
    void clockWhen_data();
    void clockWhen();

    // --- PictureClock ---
    void pollRhythm_data();
    void pollRhythm();
    void lateFirstPictureIsToldOnce();
    void firstPictureWaitIsLetGo_data();
    void firstPictureWaitIsLetGo();

    // --- PacketQueue ---
    void packetQueueOrderAndLevels();
    void packetQueueAbortDropsWhatWaits();
    void nextPtsAfter_data();
    void nextPtsAfter();
    void waitingPopIsWoken_data();
    void waitingPopIsWoken();
    void readerBoundsTheQueueInBytes();

    // --- FrameQueue ---
    void frameQueueBounds_data();
    void frameQueueBounds();
    void popDueTakesTheLatest_data();
    void popDueTakesTheLatest();
    void latePicturesAreDroppedWhenFull();
    void waitingDecoderIsWoken_data();
    void waitingDecoderIsWoken();
    void decoderAndPollerHandOverEveryPicture();

    // --- AudioOutput's ring ---
    void ringTimelineAcrossSpeeds_data();
    void ringTimelineAcrossSpeeds();
    void waitingWriterIsLetGo_data();
    void waitingWriterIsLetGo();
    void soundEndsWhereItsTimelineSays_data();
    void soundEndsWhereItsTimelineSays();
    void dryRingGoesOnInSilence();
};

// SDL's dummy driver: a device that plays nothing. Its callback runs only once an output is
// started, so until then the ring is the writer's alone.
void Units::initTestCase() {
    qputenv("SDL_AUDIODRIVER", "dummy");
}

// ---------------------------------------------------------------------------------------------
// Clock

void Units::clockRunsAtItsRate() {
    Clock c;
    QVERIFY(!c.running());
    QCOMPARE(c.read(at(5)), 0.0); // not started: stands still
    c.start(1.0, false, at(0));
    QVERIFY(c.running());
    QCOMPARE(c.read(at(0.5)), 1.5);
    c.setRate(2.0, at(1));
    QCOMPARE(c.rate(), 2.0);
    QCOMPARE(c.read(at(2)), 4.0);
    c.setRate(0.0, at(2)); // no speed is normal speed
    QCOMPARE(c.rate(), 1.0);
    QCOMPARE(c.read(at(3)), 5.0);
    c.setRate(-2.0, at(3));
    QCOMPARE(c.rate(), 1.0);
}

void Units::clockStaysUnderItsCap() {
    Clock c;
    c.start(2.0, true, at(0)); // capped: waits for the sound
    QCOMPARE(c.read(at(5)), 2.0);
    c.anchor(2.0, 2.25, at(5), 1.0);
    QCOMPARE(c.read(at(5.125)), 2.125);
    QCOMPARE(c.read(at(9)), 2.25);   // nothing beyond the sound handed out
    c.anchor(2.25, 2.5, at(9), 0.5); // the sound's own speed
    QCOMPARE(c.rate(), 0.5);
    QCOMPARE(c.read(at(9.25)), 2.375);
    c.uncap(at(9.25)); // the sound has ended: steady time alone
    QCOMPARE(c.read(at(11.25)), 3.375);
}

// A running clock read at 2.0 (two seconds in); then the sound anchors it.
void Units::clockNeverGoesBack_data() {
    QTest::addColumn<double>("anchorPts");
    QTest::addColumn<double>("anchorAt");
    QTest::addColumn<double>("readAt");
    QTest::addColumn<double>("expected");
    QTest::newRow("anchor behind the reading") << 1.5 << 2.0 << 2.25 << 2.0;
    QTest::newRow("anchor behind, caught up") << 1.5 << 2.0 << 3.0 << 2.5;
    QTest::newRow("anchor ahead") << 3.0 << 2.0 << 2.0 << 3.0;
    QTest::newRow("anchored later than read") << 2.0 << 3.0 << 2.5 << 2.0;
    QTest::newRow("read before the last reading") << 2.0 << 2.0 << 1.0 << 2.0;
}

void Units::clockNeverGoesBack() {
    QFETCH(double, anchorPts);
    QFETCH(double, anchorAt);
    QFETCH(double, readAt);
    QFETCH(double, expected);
    Clock c;
    c.start(0.0, false, at(0));
    QCOMPARE(c.read(at(2)), 2.0);
    c.anchor(anchorPts, Clock::kNoCap, at(anchorAt), 1.0);
    QCOMPARE(c.read(at(readAt)), expected);
    // A start at an earlier time (a restart after the end) does not take the reading back.
    c.start(1.0, false, at(readAt));
    QVERIFY(c.read(at(readAt)) >= expected);
}

void Units::clockPauseAndReset() {
    Clock c;
    c.start(0.0, false, at(0));
    c.pause(at(1));
    QVERIFY(!c.running());
    QCOMPARE(c.read(at(10)), 1.0);
    c.anchor(5.0, Clock::kNoCap, at(10), 1.0); // sound fading out while paused
    QCOMPARE(c.read(at(10)), 1.0);
    c.resume(at(10));
    QVERIFY(c.running());
    QCOMPARE(c.read(at(10.5)), 1.5);

    c.reset(0.25); // a new start: the one place the reading goes back
    QVERIFY(!c.running());
    QCOMPARE(c.read(at(20)), 0.25);
    c.resume(at(20)); // not started: resuming does not start it
    QVERIFY(!c.running());

    c.pause(at(20)); // started while paused: it stays still until resumed
    c.start(3.0, false, at(21));
    QVERIFY(!c.running());
    QCOMPARE(c.read(at(30)), 3.0);
    c.resume(at(30));
    QCOMPARE(c.read(at(31)), 4.0);
}

void Units::clockWhen_data() {
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("pts");
    QTest::addColumn<double>("expected"); // seconds after the reading at 1.0
    QTest::newRow("ahead") << 1.0 << 3.0 << 2.0;
    QTest::newRow("ahead, twice as fast") << 2.0 << 3.0 << 1.0;
    QTest::newRow("ahead, half as fast") << 0.5 << 1.5 << 1.0;
    QTest::newRow("passed: now") << 1.0 << 0.5 << 0.0;
    QTest::newRow("far: an hour at most") << 1.0 << 1e9 << 3600.0;
}

void Units::clockWhen() {
    QFETCH(double, rate);
    QFETCH(double, pts);
    QFETCH(double, expected);
    Clock c;
    c.start(0.0, false, at(0));
    c.setRate(rate, at(0));
    const double now = 1.0 / rate; // the clock reads 1.0 then
    QVERIFY(qAbs(secondsAfterT0(c.when(pts, at(now))) - now - expected) < 1e-6);
}

// ---------------------------------------------------------------------------------------------
// PictureClock

void Units::pollRhythm_data() {
    QTest::addColumn<std::vector<double>>("polls");
    QTest::addColumn<bool>("forget");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<bool>("reachable");
    const double tick = 1.0 / 60;
    std::vector<double> steady, irregular;
    for (int i = 0; i <= 6; ++i) {
        steady.push_back(10.0 + i * tick);
        irregular.push_back(10.0 + i * tick + (i % 2) * 0.006);
    }
    const double last = steady.back();
    // The next polls come at last + tick and last + 2 tick.
    QTest::newRow("holds the next poll")
        << steady << false << last + 0.5 * tick << last + 1.2 * tick << true;
    QTest::newRow("between two polls")
        << steady << false << last + 1.15 * tick << last + 1.9 * tick << false;
    QTest::newRow("just after a poll")
        << steady << false << last + tick + 0.0005 << last + 1.9 * tick << true;
    QTest::newRow("irregular polls")
        << irregular << false << last + 1.15 * tick << last + 1.9 * tick << true;
    QTest::newRow("too few polls") << std::vector<double>(steady.begin(), steady.begin() + 4)
                                   << false << 10.0 + 3.15 * tick << 10.0 + 3.9 * tick << true;
    QTest::newRow("far beyond the last poll")
        << steady << false << last + 1.15 * tick + 1.5 << last + 1.9 * tick + 1.5 << true;
    QTest::newRow("phase forgotten")
        << steady << true << last + 1.15 * tick << last + 1.9 * tick << true;
    std::vector<double> withJump = steady; // a jump's gap is not a gap of the tick
    withJump.insert(withJump.begin() + 3, 9.0);
    QTest::newRow("gaps out of range left out")
        << withJump << false << last + 1.15 * tick << last + 1.9 * tick << true;
}

void Units::pollRhythm() {
    QFETCH(std::vector<double>, polls);
    QFETCH(bool, forget);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(bool, reachable);
    PictureClock pc;
    QVERIFY(pc.reachable(from, to)); // no polls yet
    for (double p : polls)
        pc.notePoll(p);
    if (forget)
        pc.forgetRhythm();
    QCOMPARE(pc.reachable(from, to), reachable);
}

void Units::lateFirstPictureIsToldOnce() {
    int told = 0;
    {
        PictureClock pc; // in time: not told
        pc.setOnLateFirstPicture([&] { ++told; });
        pc.noteFirstPicture();
        pc.waitForFirstPicture(Steady::now() + std::chrono::hours(1)); // there: returns at once
        QVERIFY(pc.hasFirstPicture());
        pc.noteFirstPicture();
        QCOMPARE(told, 0);
    }
    {
        PictureClock pc; // late: told once
        pc.setOnLateFirstPicture([&] { ++told; });
        pc.waitForFirstPicture(t0); // passed already
        QVERIFY(!pc.hasFirstPicture());
        pc.noteFirstPicture();
        pc.noteFirstPicture();
        QCOMPARE(told, 1);
    }
    {
        PictureClock pc; // stopped: never told
        pc.setOnLateFirstPicture([&] { ++told; });
        pc.waitForFirstPicture(t0);
        pc.stop();
        pc.noteFirstPicture();
        QCOMPARE(told, 1);
    }
}

void Units::firstPictureWaitIsLetGo_data() {
    QTest::addColumn<bool>("stop");
    QTest::newRow("the picture comes") << false;
    QTest::newRow("stopped") << true;
}

// A waiter with an hour to wait returns as soon as the other thread tells it.
void Units::firstPictureWaitIsLetGo() {
    QFETCH(bool, stop);
    PictureClock pc;
    std::atomic<bool> late{false};
    pc.setOnLateFirstPicture([&] { late = true; });
    std::thread waiter([&] { pc.waitForFirstPicture(Steady::now() + std::chrono::hours(1)); });
    if (stop)
        pc.stop();
    else
        pc.noteFirstPicture();
    waiter.join();
    QVERIFY(pc.hasFirstPicture());
    QVERIFY(!late); // it came before the wait was over
}

// ---------------------------------------------------------------------------------------------
// PacketQueue

void Units::packetQueueOrderAndLevels() {
    PacketQueue q(AVRational{1, 100});
    QCOMPARE(q.levels().packets, std::size_t(0));
    q.push(packet(100, 0, 10), 1);
    q.push(packet(200, 10, 10), 1);
    q.push(packet(300, 20, 20), 2);
    PacketQueue::Levels l = q.levels();
    QCOMPARE(l.packets, std::size_t(3));
    QCOMPARE(l.bytes, std::size_t(600));
    QCOMPARE(l.seconds, 0.4);
    QVERIFY(!l.ended && !l.aborted);
    q.end(); // what is queued still comes out

    int pops = 0;
    std::size_t bytesSeenInOnPop = 0;
    q.setOnPop([&] { // outside the queue's lock: it may read the levels
        ++pops;
        bytesSeenInOnPop = q.levels().bytes;
    });
    const int sizes[] = {100, 200, 300};
    const int serials[] = {1, 1, 2};
    for (int i = 0; i < 3; ++i) {
        int serial = -1;
        PacketPtr p = q.pop(&serial);
        QVERIFY(p);
        QCOMPARE(p->size, sizes[i]);
        QCOMPARE(serial, serials[i]);
    }
    QCOMPARE(pops, 3);
    QCOMPARE(bytesSeenInOnPop, std::size_t(0));
    l = q.levels();
    QCOMPARE(l.packets, std::size_t(0));
    QCOMPARE(l.seconds, 0.0);
    QVERIFY(l.ended);
    QVERIFY(!q.pop(nullptr)); // at the end: null, not a wait
    QCOMPARE(pops, 3);
}

void Units::packetQueueAbortDropsWhatWaits() {
    PacketQueue q;
    q.push(packet(64), 0);
    q.push(packet(0), 0); // a flush packet carries no data
    QCOMPARE(q.levels().bytes, std::size_t(64));
    q.abort();
    QVERIFY(q.levels().aborted);
    QVERIFY(!q.pop(nullptr));
    q.push(packet(8), 0); // a push after the abort changes nothing for the decoder
    QVERIFY(!q.pop(nullptr));
}

void Units::nextPtsAfter_data() {
    QTest::addColumn<std::vector<double>>("pts"); // -1: no time
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("expected"); // -1: none known
    QTest::newRow("reordered pictures") << std::vector<double>{0, 3, 1, 2} << 0 << 1;
    QTest::newRow("the latest") << std::vector<double>{0, 3, 1, 2} << 2 << 3;
    QTest::newRow("none after") << std::vector<double>{0, 3, 1, 2} << 3 << -1;
    QTest::newRow("untimed left out") << std::vector<double>{-1, 5, -1, 4} << 0 << 4;
    QTest::newRow("empty") << std::vector<double>{} << 0 << -1;
    std::vector<double> long_(32, 0.0);
    long_.push_back(7);
    QTest::newRow("beyond any reordering") << long_ << 0 << -1;
    long_[31] = 6;
    QTest::newRow("the last one looked at") << long_ << 0 << 6;
}

void Units::nextPtsAfter() {
    QFETCH(std::vector<double>, pts);
    QFETCH(int, after);
    QFETCH(int, expected);
    PacketQueue q;
    for (double t : pts)
        q.push(packet(1, t < 0 ? AV_NOPTS_VALUE : static_cast<int64_t>(t)), 0);
    const int64_t next = q.nextPtsAfter(after);
    QCOMPARE(next, expected < 0 ? AV_NOPTS_VALUE : int64_t(expected));
}

void Units::waitingPopIsWoken_data() {
    QTest::addColumn<QString>("by");
    QTest::addColumn<bool>("gets");
    QTest::newRow("a packet") << QStringLiteral("push") << true;
    QTest::newRow("the end") << QStringLiteral("end") << false;
    QTest::newRow("an abort") << QStringLiteral("abort") << false;
}

void Units::waitingPopIsWoken() {
    QFETCH(QString, by);
    QFETCH(bool, gets);
    PacketQueue q;
    std::atomic<int> got{-1};
    std::thread decoder([&] { got = q.pop(nullptr) ? 1 : 0; });
    if (by == QLatin1String("push"))
        q.push(packet(10), 0);
    else if (by == QLatin1String("end"))
        q.end();
    else
        q.abort();
    decoder.join();
    QCOMPARE(got.load(), gets ? 1 : 0);
}

// The read thread keeps the queue under a byte bound, woken by every pop as the demuxer is;
// the decoder gets every packet in order with its serial, and the queue's count of bytes
// keeps up with both.
void Units::readerBoundsTheQueueInBytes() {
    constexpr int kPackets = 3000;
    constexpr std::size_t kBound = 4096;
    constexpr int kMaxSize = 700;
    PacketQueue q(AVRational{1, 1000});
    std::mutex m;
    std::condition_variable readerCv;
    q.setOnPop([&] {
        std::lock_guard<std::mutex> lk(m);
        readerCv.notify_one();
    });
    auto sizeOf = [](int i) { return 1 + (i * 7919) % kMaxSize; };
    std::thread reader([&] {
        for (int i = 0; i < kPackets; ++i) {
            std::unique_lock<std::mutex> lk(m);
            readerCv.wait(lk, [&] { return q.levels().bytes < kBound; });
            lk.unlock();
            q.push(packet(sizeOf(i), i, 1), i / 100);
        }
        q.end();
    });
    int n = 0;
    bool inOrder = true;
    std::size_t most = 0;
    while (PacketPtr p = q.pop(nullptr)) {
        inOrder = inOrder && p->pts == n && p->size == sizeOf(n);
        ++n;
        most = std::max(most, q.levels().bytes);
    }
    reader.join();
    QCOMPARE(n, kPackets);
    QVERIFY(inOrder);
    QVERIFY2(most < kBound + kMaxSize, qPrintable(QString::number(most)));
    const PacketQueue::Levels l = q.levels();
    QCOMPARE(l.bytes, std::size_t(0));
    QCOMPARE(l.seconds, 0.0);
}

// ---------------------------------------------------------------------------------------------
// FrameQueue (with the clock standing: nothing is ever late)

void Units::frameQueueBounds_data() {
    QTest::addColumn<int>("maxCount");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<int>("bytes"); // of each picture
    QTest::addColumn<int>("fit");   // pictures queued when it is full
    QTest::newRow("by count") << 3 << 1000 << 10 << 3;
    QTest::newRow("by bytes") << 10 << 100 << 40 << 2;
    QTest::newRow("bytes to the bound") << 10 << 100 << 25 << 4;
    QTest::newRow("one over the bound fits") << 10 << 100 << 500 << 1;
}

void Units::frameQueueBounds() {
    QFETCH(int, maxCount);
    QFETCH(int, maxBytes);
    QFETCH(int, bytes);
    QFETCH(int, fit);
    Clock clock;
    FrameQueue q(maxCount, maxBytes, clock);
    for (int round = 0; round < 2; ++round) { // emptied, it holds as many again
        QVERIFY(q.empty());
        bool full = false;
        int n = 0;
        while (!full) {
            QVERIFY(n < fit);
            QVERIFY(q.push(picture(round * 100 + n, bytes), &full));
            ++n;
        }
        QCOMPARE(n, fit);
        QueuedFrame out;
        long passed = 0;
        QVERIFY(q.popDue(1e9, &out, &passed));
        QCOMPARE(passed, long(fit - 1));
    }
    q.waitForRoom(); // empty: never waits
    QCOMPARE(q.takeDropped(), 0L);
}

void Units::popDueTakesTheLatest_data() {
    QTest::addColumn<double>("now");
    QTest::addColumn<double>("pts"); // -1: none due
    QTest::addColumn<long>("passedOver");
    QTest::addColumn<double>("next"); // -1: none left
    QTest::newRow("none due") << -0.5 << -1.0 << 0L << 0.0;
    QTest::newRow("the first due") << 0.0 << 0.0 << 0L << 0.04;
    QTest::newRow("two passed over") << 0.09 << 0.08 << 2L << 0.12;
    QTest::newRow("all due") << 10.0 << 0.12 << 3L << -1.0;
}

void Units::popDueTakesTheLatest() {
    QFETCH(double, now);
    QFETCH(double, pts);
    QFETCH(long, passedOver);
    QFETCH(double, next);
    Clock clock;
    FrameQueue q(8, 1 << 20, clock);
    for (int i = 0; i < 4; ++i)
        QVERIFY(q.push(picture(i * 0.04), nullptr));
    QCOMPARE(q.hasDue(now), pts >= 0);
    QueuedFrame out;
    long passed = 0;
    QCOMPARE(q.popDue(now, &out, &passed), pts >= 0);
    if (pts >= 0)
        QCOMPARE(out.pts, pts);
    QCOMPARE(passed, passedOver);
    double front = -1.0;
    QCOMPARE(q.nextPts(&front), next >= 0);
    if (next >= 0)
        QCOMPARE(front, next);
    QCOMPARE(q.empty(), next < 0);
}

// Playing with the clock held at 1.0 by its cap: a full queue gives way to a new picture by
// dropping the front one once the one after it is due, and only then.
void Units::latePicturesAreDroppedWhenFull() {
    Clock clock;
    clock.start(1.0, true);
    FrameQueue q(2, 1 << 20, clock);
    bool full = false;
    QVERIFY(q.push(picture(0.5), &full));
    QVERIFY(q.push(picture(0.9), &full));
    QVERIFY(full);
    QVERIFY(q.push(picture(1.2), &full)); // 0.9 is due: 0.5 would only be passed over
    QCOMPARE(q.takeDropped(), 1L);
    QCOMPARE(q.takeDropped(), 0L);
    double front = 0.0;
    QVERIFY(q.nextPts(&front));
    QCOMPARE(front, 0.9);

    // 1.2 is not due: the next one waits for the poll instead of dropping 0.9.
    std::atomic<bool> pushed{false};
    std::thread decoder([&] { pushed = q.push(picture(1.5), nullptr); });
    QueuedFrame out;
    QVERIFY(q.popDue(clock.read(), &out, nullptr));
    QCOMPARE(out.pts, 0.9);
    decoder.join();
    QVERIFY(pushed);
    QCOMPARE(q.takeDropped(), 0L);
    QVERIFY(q.popDue(2.0, &out, nullptr));
    QCOMPARE(out.pts, 1.5);
}

void Units::waitingDecoderIsWoken_data() {
    QTest::addColumn<QString>("waits"); // push: on a full queue; paused; room: waitForRoom
    QTest::addColumn<QString>("by");    // abort, poll, resume
    QTest::addColumn<bool>("pushed");
    QTest::newRow("full, aborted") << QStringLiteral("push") << QStringLiteral("abort") << false;
    QTest::newRow("full, polled") << QStringLiteral("push") << QStringLiteral("poll") << true;
    QTest::newRow("paused, aborted")
        << QStringLiteral("paused") << QStringLiteral("abort") << false;
    QTest::newRow("paused, resumed")
        << QStringLiteral("paused") << QStringLiteral("resume") << true;
    QTest::newRow("over the bytes, aborted")
        << QStringLiteral("room") << QStringLiteral("abort") << true;
    QTest::newRow("over the bytes, polled")
        << QStringLiteral("room") << QStringLiteral("poll") << true;
}

// The decoder waits with the clock not started (as before the first picture is shown), so
// only the queue's own calls may let it go.
void Units::waitingDecoderIsWoken() {
    QFETCH(QString, waits);
    QFETCH(QString, by);
    QFETCH(bool, pushed);
    Clock clock;
    FrameQueue q(2, 1000, clock);
    if (waits == QLatin1String("room")) {
        QVERIFY(q.push(picture(0.0, 1500), nullptr)); // one over the bound
    } else if (waits == QLatin1String("push")) {
        QVERIFY(q.push(picture(0.0), nullptr));
        QVERIFY(q.push(picture(0.04), nullptr));
    } else {
        q.setPaused(true);
    }
    std::atomic<bool> result{false};
    std::thread decoder([&] {
        if (waits == QLatin1String("room")) {
            q.waitForRoom();
            result = true;
        } else {
            result = q.push(picture(1.0), nullptr);
        }
    });
    if (by == QLatin1String("abort")) {
        q.abort();
    } else if (by == QLatin1String("resume")) {
        q.setPaused(false);
    } else {
        QueuedFrame out;
        QVERIFY(q.popDue(0.0, &out, nullptr));
    }
    decoder.join();
    QCOMPARE(result.load(), pushed);
}

// A decoder and a poller on their own threads: every picture comes out once, in order.
void Units::decoderAndPollerHandOverEveryPicture() {
    constexpr int kPictures = 2000;
    constexpr std::size_t kMaxCount = 3;
    constexpr std::size_t kMaxBytes = 250;
    Clock clock; // not started: the decoder waits for the poller, never drops
    FrameQueue q(kMaxCount, kMaxBytes, clock);
    std::thread decoder([&] {
        for (int i = 0; i < kPictures; ++i)
            q.push(picture(i, 60 + (i % 3) * 40), nullptr);
    });
    int seen = 0;
    double last = -1.0;
    bool inOrder = true;
    while (seen < kPictures) {
        QueuedFrame out;
        long passed = 0;
        if (!q.popDue(last + 1.5, &out, &passed)) { // one or two at a time
            std::this_thread::yield();
            continue;
        }
        inOrder = inOrder && out.pts == last + 1 + passed;
        seen += 1 + passed;
        last = out.pts;
    }
    decoder.join();
    QVERIFY(inOrder);
    QCOMPARE(seen, kPictures);
    QVERIFY(q.empty());
    QCOMPARE(q.takeDropped(), 0L);
}

// ---------------------------------------------------------------------------------------------
// AudioOutput's ring

namespace {

constexpr int kRate = 48000;

// Closes an output's device at once rather than leaving it for a next engine to take over.
void closeNow(AudioOutput& out) {
    out.silence();
    Reaper::drain(); // a pause's device work runs there, on the output
    AudioOutput::closeLeftDevice();
}

// Waits (as the engine's threads do, for whatever time the device takes) until done says so.
bool eventually(const std::function<bool()>& done) {
    const auto until = Steady::now() + std::chrono::seconds(30);
    while (!done()) {
        if (Steady::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// The device is never started: the writer fills the ring, a new speed cuts it back to 20 ms
// (960 frames) beyond what the device has, and the timeline goes on from there.
void Units::ringTimelineAcrossSpeeds_data() {
    QTest::addColumn<double>("speed");
    QTest::addColumn<int>("written");
    QTest::addColumn<double>("asked");
    QTest::addColumn<double>("taken");
    QTest::newRow("faster") << 1.0 << 4800 << 2.0 << 2.0;
    QTest::newRow("slower from slow") << 0.5 << 4800 << 0.75 << 0.75;
    QTest::newRow("less written than kept") << 1.5 << 480 << 1.0 << 1.0;
    QTest::newRow("no speed is normal speed") << 2.0 << 4800 << 0.0 << 1.0;
}

void Units::ringTimelineAcrossSpeeds() {
    QFETCH(double, speed);
    QFETCH(int, written);
    QFETCH(double, asked);
    QFETCH(double, taken);
    Clock clock;
    AudioOutput out(clock);
    int ready = 0;
    out.setOnReady([&] { ++ready; });
    QVERIFY(out.open(kRate, 2, 10.0, speed));
    QCOMPARE(out.rate(), kRate);
    QCOMPARE(out.writePts(), 10.0);
    QCOMPARE(out.writeSpeed(), speed);
    const std::vector<int16_t> sound(static_cast<std::size_t>(written) * 2, 1000);
    QVERIFY(out.write(sound.data(), written));
    QCOMPARE(out.writePts(), 10.0 + written * speed / kRate);
    QCOMPARE(ready, 0); // not half full

    double newSpeed = 0.0, from = 0.0;
    QVERIFY(!out.takeSpeed(&newSpeed, &from));
    out.askSpeed(asked);
    QVERIFY(out.write(sound.data(), 1)); // takes nothing until the speed is taken
    QCOMPARE(out.writePts(), 10.0 + written * speed / kRate);
    QVERIFY(out.takeSpeed(&newSpeed, &from));
    QCOMPARE(newSpeed, taken);
    const int kept = std::min(written, kRate / 50);
    QCOMPARE(from, 10.0 + kept * speed / kRate);
    QCOMPARE(out.writePts(), from);
    QCOMPARE(out.writeSpeed(), taken);
    QVERIFY(!out.takeSpeed(&newSpeed, &from));

    const int more = kRate / 8; // reaches half the ring (a quarter of a second)
    const std::vector<int16_t> rest(static_cast<std::size_t>(more) * 2, 1000);
    QVERIFY(out.write(rest.data(), more));
    QCOMPARE(out.writePts(), from + more * taken / kRate);
    QCOMPARE(ready, 1);
    out.finish(); // told once
    QCOMPARE(ready, 1);
    QVERIFY(!out.finished(nullptr)); // nothing handed to the device yet
    closeNow(out);
}

void Units::waitingWriterIsLetGo_data() {
    QTest::addColumn<bool>("paused");  // else the ring is full
    QTest::addColumn<bool>("silence"); // else a speed is asked
    QTest::addColumn<bool>("result");
    QTest::newRow("full, a speed asked") << false << false << true;
    QTest::newRow("full, silenced") << false << true << false;
    QTest::newRow("paused, a speed asked") << true << false << true;
    QTest::newRow("paused, silenced") << true << true << false;
}

void Units::waitingWriterIsLetGo() {
    QFETCH(bool, paused);
    QFETCH(bool, silence);
    QFETCH(bool, result);
    Clock clock;
    AudioOutput out(clock);
    QVERIFY(out.open(kRate, 2, 0.0));
    if (paused)
        out.setPaused(true);
    const std::size_t frames = kRate; // a second: four times the ring
    const std::vector<int16_t> sound(frames * 2, 1000);
    std::atomic<int> wrote{-1};
    std::thread writer([&] { wrote = out.write(sound.data(), frames) ? 1 : 0; });
    if (silence)
        out.silence();
    else
        out.askSpeed(2.0);
    writer.join();
    QCOMPARE(wrote.load(), result ? 1 : 0);
    if (!silence) {
        double speed = 0.0, from = 0.0;
        QVERIFY(out.takeSpeed(&speed, &from));
        QVERIFY(from <= 0.25); // no more than the ring holds
    }
    closeNow(out);
}

// Playing on the dummy device: the sound ends at the media time its frames stand for at the
// speeds they were written at, and the clock stays within the sound handed out until then.
void Units::soundEndsWhereItsTimelineSays_data() {
    QTest::addColumn<double>("speed");
    QTest::addColumn<double>("changeTo"); // 0: no change
    QTest::newRow("normal speed") << 1.0 << 0.0;
    QTest::newRow("twice as fast") << 2.0 << 0.0;
    QTest::newRow("half as fast") << 0.5 << 0.0;
    QTest::newRow("faster while playing") << 1.0 << 2.0;
    QTest::newRow("slower while playing") << 1.5 << 0.5;
}

void Units::soundEndsWhereItsTimelineSays() {
    QFETCH(double, speed);
    QFETCH(double, changeTo);
    Clock clock;
    AudioOutput out(clock);
    QVERIFY(out.open(kRate, 2, 5.0, speed));
    clock.start(5.0, true);
    const std::size_t frames = kRate / 20;
    const std::vector<int16_t> sound(frames * 2, 1000);
    std::atomic<bool> over{false};
    double lastPts = 0.0, lastSpeed = 0.0;
    std::thread writer([&] {
        double newSpeed = 0.0, from = 0.0;
        for (int part = 0; part < 2; ++part) {
            while (!out.write(sound.data(), frames) || out.takeSpeed(&newSpeed, &from)) {
                if (over)
                    return;
            }
            if (part == 0 && changeTo > 0.0)
                out.askSpeed(changeTo);
        }
        lastPts = out.writePts();
        lastSpeed = out.writeSpeed();
        out.finish();
    });
    out.start();
    double end = 0.0;
    bool beyond = false;
    const bool finished = eventually([&] {
        const double reading = clock.read();
        if (out.finished(&end))
            return true;
        beyond = beyond || reading > out.writePts() + 1e-9;
        return false;
    });
    over = true;
    out.silence();
    writer.join();
    QVERIFY(finished);
    QCOMPARE(lastSpeed, changeTo > 0.0 ? changeTo : speed);
    QVERIFY(qAbs(end - lastPts) < 1e-9);
    if (changeTo == 0.0)
        QVERIFY(qAbs(end - (5.0 + 2 * 0.05 * speed)) < 1e-9);
    QVERIFY2(!beyond, "the clock ran ahead of the sound");
    // Uncapped at the end: it runs on past the sound on steady time.
    QVERIFY(clock.read(Steady::now() + std::chrono::seconds(1)) > end);
    closeNow(out);
}

// A ring run dry with more sound due: after a quarter of a second the timeline, and the clock,
// go on in silence, and sound that comes late is dropped up to where the device is.
void Units::dryRingGoesOnInSilence() {
    Clock clock;
    AudioOutput out(clock);
    QVERIFY(out.open(kRate, 2, 0.0));
    clock.start(0.0, true);
    const std::size_t frames = kRate / 20;
    const std::vector<int16_t> sound(frames * 2, 1000);
    QVERIFY(out.write(sound.data(), frames));
    out.start();
    QVERIFY(eventually([&] { return out.stalled(); }));
    QVERIFY(eventually([&] { return out.writePts() > 0.1; })); // the device's time runs on
    QVERIFY(eventually([&] { return clock.read() > 0.1; }));   // and the clock with it
    const double before = out.writePts();
    QVERIFY(out.write(sound.data(), frames)); // late: dropped, or played from where it is
    QVERIFY(out.writePts() >= before);
    out.finish();
    double end = 0.0;
    QVERIFY(eventually([&] { return out.finished(&end); }));
    QVERIFY(end >= before);
    QVERIFY(!out.stalled());
    closeNow(out);
}

QTEST_GUILESS_MAIN(Units)
#include "tst_units.moc"
