// SPDX-License-Identifier: GPL-3.0-or-later
// Soak: 200 open/poll/close cycles of the engine in one process, through its public calls. After
// them the process's threads and open files are back at their resting counts and its resident
// memory is within a few MiB of where it started (read from /proc/self; Linux only). The memory
// bound is left out under the sanitizers, whose allocators keep freed memory on purpose.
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

// What the process holds: resident memory in KiB, threads and open file descriptors.
struct Usage {
    long rssKiB = 0;
    int threads = 0;
    int fds = 0;
};

Usage usage() {
#if defined(__GLIBC__)
    malloc_trim(0); // memory freed on the engine's closing thread goes back to the system too
#endif
    Usage u;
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
    u.fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System |
                                                               QDir::NoDotAndDotDot)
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
    QTRY_VERIFY_WITH_TIMEOUT((frame = engine.pollFrame(&status)) ||
                                 status == orlune::FrameStatus::EndOfStream,
                             10000);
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
    qInfo("soak engine: %d cycles; resident %ld -> %ld KiB (%+ld), threads %d -> %d, fds %d -> %d",
          cycles, rest.rssKiB, after.rssKiB, after.rssKiB - rest.rssKiB, rest.threads,
          after.threads, rest.fds, after.fds);
    QCOMPARE(after.threads, rest.threads);
    QCOMPARE(after.fds, rest.fds);
#ifndef ORLUNE_SANITIZED
    QVERIFY2(after.rssKiB - rest.rssKiB <= 4 * 1024, "resident memory grew by more than 4 MiB");
#endif
}

QTEST_GUILESS_MAIN(TestSoakEngine)
#include "tst_soak_engine.moc"
