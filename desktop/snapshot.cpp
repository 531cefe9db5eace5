// SPDX-License-Identifier: GPL-3.0-or-later
// Window's screenshot and its steps by one picture while paused.
#include "desktop/snapshot.h"

#include "Orlunedemo.h"
#include "engineopener.h"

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

void Window::Screenshot() {
    if (flag || !player || !shownframe)
        return; // no picture of a file on the label
    const std::shared_ptr<const orlune::MediaEngine::ShownPicture> shown = player->shownPicture();
    if (!shown) {
        say(QStringLiteral("无法截图：画面没有取到"));
        return;
    }
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
                               .filePath(QStringLiteral("Orlune"));
    const QString file = playitem;
    // On a thread of the opener's, as an open is: a disk that never answers must not hold the
    // window nor the program's end.
    opener->run([shown, folder, file, this]() -> std::function<void()> {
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
        return [this, said] { say(said); };
    });
}

void Window::Nextpicture() {
    steppicture(1);
}

void Window::Previouspicture() {
    steppicture(-1);
}

void Window::steppicture(int dir) {
    // Paused, on a picture, with no open under way (a held key steps as fast as they come).
    if (flag || opening || !player || !player->isPaused() || !shownframe)
        return;
    const double frame = player->frameDuration();
    // The middle of the next picture, or of the one before: exact whatever the rounding.
    const double at = shownframe->pts + (dir > 0 ? 1.5 : -0.5) * frame;
    if (at < 0.0 || (lengthknown() && at >= mediatime))
        return; // the first or the last picture: nothing beyond
    resumeat = at;
    step = static_cast<int>(std::floor(at));
    stime->setValue(step);
    openpaused = true;
    openplayer(false);
}
