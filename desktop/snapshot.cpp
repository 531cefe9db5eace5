// SPDX-License-Identifier: GPL-3.0-or-later
// The screenshot: the picture shown, converted, encoded and written off the GUI thread.
#include "desktop/snapshot.h"

#include "Orlunedemo.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <cmath>

namespace {

// Names tried for one picture before the folder counts as full.
const int kCopies = 1000;

// Writes png into folder as the first copy of file's picture at seconds whose name is free,
// a file created anew (never one there written over); *path: the one written, or failed on.
bool saveNew(const QByteArray& png, const QString& folder, const QString& file, double seconds,
             QString* path) {
    *path = snapshotPath(folder, file, seconds);
    if (!QDir().mkpath(folder))
        return false;
    for (int copy = 1; copy <= kCopies; ++copy) {
        *path = snapshotPath(folder, file, seconds, copy);
        QFile out(*path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (out.exists())
                continue; // an earlier screenshot's
            return false;
        }
        const bool written = out.write(png) == png.size() && out.flush();
        out.close();
        if (written && out.error() == QFileDevice::NoError)
            return true;
        out.remove(); // what was written of it is no picture
        return false;
    }
    return false;
}

} // namespace

QString snapshotPath(const QString& folder, const QString& file, double seconds, int copy) {
    const qint64 ms = std::max<qint64>(0, std::llround(seconds * 1000.0));
    const QString time = QStringLiteral("%1-%2-%3.%4")
                             .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
                             .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
                             .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                             .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    const QString copied = copy > 1 ? QStringLiteral(" (%1)").arg(copy) : QString();
    return QDir(folder).filePath(QFileInfo(file).completeBaseName() + QLatin1Char('_') + time +
                                 copied + QStringLiteral(".png"));
}

Snapshot::Snapshot(Window& window) : QObject(&window), w(window) {}

void Snapshot::Screenshot() {
    if (!w.showsPicture())
        return; // no picture of a file on the label
    const std::shared_ptr<const orlune::MediaEngine::ShownPicture> shown = w.shownPicture();
    if (!shown) {
        w.say(QStringLiteral("无法截图：画面没有取到"));
        return;
    }
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
                               .filePath(QStringLiteral("Orlune"));
    const QString file = w.playitem;
    // Off the GUI thread, as an open is: a disk that never answers must not hold the window nor
    // the program's end.
    w.runOffThread([shown, folder, file, this]() -> std::function<void()> {
        QString said;
        const auto frame = shown->make();
        if (frame && frame->data) {
            const QImage image(frame->data, frame->width, frame->height, frame->stride,
                               QImage::Format_RGB888);
            // Encoded whole before the file is made: no half-written picture under its name.
            QByteArray png;
            QBuffer buffer(&png);
            QString target = snapshotPath(folder, file, shown->time);
            if (buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG") &&
                saveNew(png, folder, file, shown->time, &target))
                said = QStringLiteral("截图已保存：%1").arg(QDir::toNativeSeparators(target));
            else
                said = QStringLiteral("无法保存截图：%1").arg(QDir::toNativeSeparators(target));
        } else {
            said = QStringLiteral("无法截图：画面没有取到");
        }
        return [this, said] { w.say(said); };
    });
}
