// SPDX-License-Identifier: GPL-3.0-or-later
// The video decoder's threads and the picture conversion, against FFmpeg itself: clips and
// raw pictures made in the test by the ffmpeg tool, decoded by the engine's Decoder, and
// pictures converted by its PictureConverter beside one plain swscale pass to RGB24.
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
    void scaledAsFFmpegDoes_data();
    void scaledAsFFmpegDoes();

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

void PicturesTest::scaledAsFFmpegDoes_data() {
    QTest::addColumn<QString>("pixelFormat");
    QTest::addColumn<QString>("range");
    QTest::addColumn<double>("steps");
    // 8-bit 4:2:0 (NV12 too) and 4:2:2 end in swscale's SIMD YUV to RGB pass, whose
    // coefficients have 8 bits: up to 3 steps from the C conversion, as they always have been.
    for (const char* pf : {"yuv420p", "yuv422p", "nv12"})
        QTest::newRow(pf) << QString::fromLatin1(pf) << QStringLiteral("tv") << 3.0;
    for (const char* pf : {"yuvj420p", "yuvj422p"})
        QTest::newRow(pf) << QString::fromLatin1(pf) << QStringLiteral("pc") << 3.0;
    QTest::newRow("yuvj444p") << QStringLiteral("yuvj444p") << QStringLiteral("pc") << 2.0;
    for (const char* pf : {"yuv444p", "yuv420p10le", "yuv422p10le", "yuv444p10le", "yuv420p12le",
                           "yuv422p12le", "yuv444p12le", "p010le"})
        QTest::newRow(pf) << QString::fromLatin1(pf) << QStringLiteral("tv") << 2.0;
    QTest::newRow("yuv420p10le full range")
        << QStringLiteral("yuv420p10le") << QStringLiteral("pc") << 2.0;
    // Odd heights: 8-bit 4:2:0 keeps to one pass, the others scale as YUV all the same.
    QTest::newRow("yuv420p, 181 rows") << QStringLiteral("yuv420p") << QStringLiteral("tv") << 2.0;
    QTest::newRow("yuv420p10le, 181 rows")
        << QStringLiteral("yuv420p10le") << QStringLiteral("tv") << 2.0;
}

// Scaled down on the way to RGB, each format gives FFmpeg's own picture within 2 steps (3 where
// the last pass is swscale's 8-bit SIMD one). The
// picture changes slowly in colour, so that where the passes place the chroma samples is not
// what is measured: a wrong matrix, range, depth or plane order is.
void PicturesTest::scaledAsFFmpegDoes() {
    QFETCH(QString, pixelFormat);
    QFETCH(QString, range);
    QFETCH(double, steps);
    const QByteArray tag = QByteArray(QTest::currentDataTag()).replace(' ', '_').replace(',', '_');
    const QString raw = dir_.filePath(QString::fromLatin1(tag) + ".yuv");
    const int w = 1280;
    const int h = 720;
    QVERIFY(makeClip(
        raw, QStringLiteral("gradients=s=1280x720:c0=0x284060:c1=0xc0b090:nb_colors=2:seed=1"),
        {"-frames:v", "1", "-vf", "scale=out_range=" + range + ":out_color_matrix=bt709",
         "-pix_fmt", pixelFormat, "-f", "rawvideo"}));
    QFile file(raw);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray planes = file.readAll();
    const AVPixelFormat pf = av_get_pix_fmt(pixelFormat.toLatin1().constData());
    QVERIFY(pf != AV_PIX_FMT_NONE);
    QCOMPARE(planes.size(), av_image_get_buffer_size(pf, w, h, 1));
    FramePtr frame(av_frame_alloc());
    frame->format = pf;
    frame->width = w;
    frame->height = h;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = range == "pc" ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    QVERIFY(av_frame_get_buffer(frame.get(), 0) == 0);
    const uint8_t* src[4] = {};
    int srcLines[4] = {};
    av_image_fill_arrays(const_cast<uint8_t**>(src), srcLines,
                         reinterpret_cast<const uint8_t*>(planes.constData()), pf, w, h, 1);
    av_image_copy(frame->data, frame->linesize, src, srcLines, pf, w, h);

    const int ow = 808;
    const int oh = tag.contains("181") ? 181 : 454;
    PictureConverter converter;
    converter.setOutputSize(ow, oh);
    const std::shared_ptr<const orlune::VideoFrame> ours = converter.convert(frame.get(), 0.0);
    QVERIFY(ours);
    QCOMPARE(ours->width, ow);
    QCOMPARE(ours->height, oh);

    SwsPtr sws(sws_getContext(frame->width, frame->height, pf, ow, oh, AV_PIX_FMT_RGB24, SWS_AREA,
                              nullptr, nullptr, nullptr));
    QVERIFY(sws);
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(SWS_CS_ITU709), range == "pc",
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    const int stride = ow * 3;
    std::vector<uint8_t> theirs(static_cast<std::size_t>(stride) * (oh + 1) + 64);
    uint8_t* dst[1] = {theirs.data()};
    const int dstStride[1] = {stride};
    sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride);

    // Block by block (8x8 pixels), each channel's mean: the passes place the subsampled chroma
    // a fraction of a pixel apart, which single samples show where the colour changes, and
    // their filters meet the picture's edge differently.
    constexpr int kBlock = 8;
    constexpr int kEdge = 8;
    double worst = 0.0;
    for (int by = kEdge; by + kBlock <= oh - kEdge; by += kBlock)
        for (int bx = kEdge; bx + kBlock <= ow - kEdge; bx += kBlock)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int y = by; y < by + kBlock; ++y)
                    for (int x = bx; x < bx + kBlock; ++x)
                        sum += ours->data[y * ours->stride + x * 3 + c] -
                               theirs[static_cast<std::size_t>(y) * stride + x * 3 + c];
                worst = std::max(worst, std::abs(sum) / double(kBlock * kBlock));
            }
    QVERIFY2(worst <= steps, qPrintable(QStringLiteral("a block %1 steps off").arg(worst)));
}

QTEST_GUILESS_MAIN(PicturesTest)
#include "tst_pictures.moc"
