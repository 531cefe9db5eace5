// SPDX-License-Identifier: GPL-3.0-or-later
// Soak: 200 open/poll/close cycles of the engine in one process, through its public calls. After
// them the process's threads and open files are back at their resting counts, the allocator's
// live blocks are within 1 MiB and its resident memory within a few MiB of where they started
// (read from /proc/self and glibc; Linux only). The memory bounds are left out under the
// sanitizers, whose allocators keep freed memory on purpose.
#include "MediaEngine.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORLUNE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORLUNE_SANITIZED 1
#endif
#endif

namespace {

// What the process holds: resident memory and the allocator's live blocks in KiB (-1 where the
// C library cannot tell), threads and open file descriptors.
struct Usage {
    long rssKiB = 0;
    long heapKiB = -1;
    int threads = 0;
    int fds = 0;
};

Usage usage() {
#if defined(__GLIBC__)
    malloc_trim(0); // memory freed on the engine's closing thread goes back to the system too
#endif
    Usage u;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    const struct mallinfo2 mi = mallinfo2(); // summed over every thread's arena
    u.heapKiB = static_cast<long>((mi.uordblks + mi.hblkhd) / 1024);
#endif
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                u.rssKiB = line.mid(6).trimmed().split(' ').value(0).toLong();
            else if (line.startsWith("Threads:"))
                u.threads = line.mid(8).trimmed().toInt();
        }
    }
    // The listing's own descriptor is open while it reads, at rest and after alike.
    u.fds = QDir(QStringLiteral("/proc/self/fd"))
                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                .size();
    return u;
}

// One cycle: open at start, poll until a picture comes (or the media ends), close.
void cycle(const QString& path, int start) {
    orlune::MediaEngine engine;
    std::string error;
    QVERIFY2(engine.open(QFile::encodeName(path).toStdString(), start, &error), error.c_str());
    orlune::FrameStatus status = orlune::FrameStatus::NoFrame;
    std::shared_ptr<const orlune::VideoFrame> frame;
    QTRY_VERIFY_WITH_TIMEOUT(
        (frame = engine.pollFrame(&status)) || status == orlune::FrameStatus::EndOfStream, 10000);
    engine.togglePause();
    engine.togglePause();
    engine.close();
}

} // namespace

class TestSoakEngine : public QObject {
    Q_OBJECT

private slots:
    void cyclesLeaveNothingBehind();
};

void TestSoakEngine::cyclesLeaveNothingBehind() {
    if (!QFile::exists(QStringLiteral("/proc/self/status")))
        QSKIP("reads /proc/self");
    const QString path = QStringLiteral(ORLUNE_ENGINE_FIXTURES "/h264-aac.mp4");
    // A few cycles first: FFmpeg's and SDL's one-time set-up, and the allocator's arenas.
    for (int i = 0; i < 20; ++i)
        cycle(path, i % 5);
    orlune::MediaEngine::waitForClosed(); // closing finishes off the caller's thread
    const Usage rest = usage();
    const int cycles = qEnvironmentVariableIntValue("ORLUNE_SOAK_CYCLES") > 0
                           ? qEnvironmentVariableIntValue("ORLUNE_SOAK_CYCLES")
                           : 200;
    for (int i = 0; i < cycles; ++i) {
        cycle(path, i % 5);
        if (QTest::currentTestFailed())
            return;
    }
    orlune::MediaEngine::waitForClosed();
    const Usage after = usage();
    qInfo("soak engine: %d cycles; resident %ld -> %ld KiB (%+ld), heap in use %ld -> %ld KiB "
          "(%+ld), threads %d -> %d, fds %d -> %d",
          cycles, rest.rssKiB, after.rssKiB, after.rssKiB - rest.rssKiB, rest.heapKiB,
          after.heapKiB, after.heapKiB - rest.heapKiB, rest.threads, after.threads, rest.fds,
          after.fds);
    QCOMPARE(after.threads, rest.threads);
    QCOMPARE(after.fds, rest.fds);
#ifndef ORLUNE_SANITIZED
    // A leak shows in the live blocks; resident memory also holds what the allocator keeps in
    // the arenas of the many short-lived decoding threads (a few MiB, growing slowly with them).
    if (rest.heapKiB >= 0)
        QVERIFY2(after.heapKiB - rest.heapKiB <= 1024, "the heap in use grew by more than 1 MiB");
    QVERIFY2(after.rssKiB - rest.rssKiB <= 12 * 1024, "resident memory grew by more than 12 MiB");
#endif
}

QTEST_GUILESS_MAIN(TestSoakEngine)
#include "tst_soak_engine.moc"
