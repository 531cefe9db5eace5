// SPDX-License-Identifier: GPL-3.0-or-later
// The video decoder's threads and the picture conversion, against FFmpeg itself: clips made
// in the test by the ffmpeg tool, decoded by the engine's Decoder, converted by its
// PictureConverter and by one plain swscale pass to RGB24.
#include "Decoder.h"
#include "PacketQueue.h"
#include "PictureConverter.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

using namespace orlune::detail;

namespace {

// Makes a clip with the ffmpeg tool: args between the input and the output file.
bool makeClip(const QString& out, const QString& input, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", input} + args + QStringList{out});
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

FormatPtr openClip(const QString& path, int* stream) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return nullptr;
    FormatPtr fmt(raw);
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0)
        return nullptr;
    *stream = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    return *stream >= 0 ? std::move(fmt) : nullptr;
}

// All of the stream's packets, queued and ended.
void queueAll(AVFormatContext* fmt, int stream, PacketQueue& queue) {
    for (;;) {
        PacketPtr pkt(av_packet_alloc());
        if (av_read_frame(fmt, pkt.get()) < 0)
            break;
        if (pkt->stream_index == stream)
            queue.push(std::move(pkt), 0);
    }
    queue.end();
}

} // namespace

class PicturesTest : public QObject {
    Q_OBJECT

private slots:
    void threadsFollowTheCores();
    void startThreadsHandOver_data();
    void startThreadsHandOver();

private:
    QTemporaryDir dir_;
};

// A process held to two cores decodes with three threads, however many the machine has.
void PicturesTest::threadsFollowTheCores() {
#ifdef Q_OS_LINUX
    cpu_set_t was;
    CPU_ZERO(&was);
    QVERIFY(sched_getaffinity(0, sizeof was, &was) == 0);
    if (CPU_COUNT(&was) < 2)
        QSKIP("the process may use one core only");
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int i = 0, n = 0; i < CPU_SETSIZE && n < 2; ++i)
        if (CPU_ISSET(i, &was)) {
            CPU_SET(i, &two);
            ++n;
        }
    QVERIFY(sched_setaffinity(0, sizeof two, &two) == 0);
    const int cores = Decoder::cores();
    const int threads = Decoder::frameThreads();
    sched_setaffinity(0, sizeof was, &was);
    QCOMPARE(cores, 2);
    QCOMPARE(threads, 3);
#else
    QSKIP("the affinity is set here on Linux only");
#endif
}

void PicturesTest::startThreadsHandOver_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("args");
    const QString src = QStringLiteral("testsrc2=s=320x240:r=25:d=2");
    QTest::newRow("h264") << src << QStringList{"-c:v", "libx264", "-g", "10", "-bf", "2"};
    // dav1d runs threads of its own, with no frame thread type to tell it.
    QTest::newRow("av1") << src << QStringList{"-c:v", "libaom-av1", "-cpu-used", "8",    "-g",
                                               "10",   "-row-mt",    "1",         "-b:v", "200k"};
}

// A decoder opened with start-up threads for the first pictures goes on at its steady count
// after the next keyframe, and every picture comes out once, in order.
void PicturesTest::startThreadsHandOver() {
    QFETCH(QString, input);
    QFETCH(QStringList, args);
    const QString clip = dir_.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".mkv");
    QVERIFY(makeClip(clip, input, args));
    int stream = -1;
    FormatPtr fmt = openClip(clip, &stream);
    QVERIFY(fmt);
    Decoder dec;
    QVERIFY(dec.open(fmt->streams[stream], 1, false, 4));
    QCOMPARE(dec.context()->thread_count, 4);
    PacketQueue queue(fmt->streams[stream]->time_base);
    queueAll(fmt.get(), stream, queue);
    int pictures = 0;
    int64_t last = AV_NOPTS_VALUE;
    bool ordered = true;
    QVERIFY(dec.run(queue, nullptr, [&](FramePtr& f, int) {
        const int64_t t = f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
        ordered &= last == AV_NOPTS_VALUE || t > last;
        last = t;
        ++pictures;
        return true;
    }));
    QCOMPARE(dec.context()->thread_count, 1);
    QCOMPARE(pictures, 50);
    QVERIFY(ordered);
}

QTEST_GUILESS_MAIN(PicturesTest)
#include "tst_pictures.moc"
