// SPDX-License-Identifier: GPL-3.0-or-later
// Dropped files, taken by an event filter on the window, and file arguments.
#include "desktop/openfiles.h"

#include "Orlunedemo.h"
#include "desktop/trackmenu.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

// Turns dropped URLs and command-line names into existing local files and passes them to the
// window. eventFilter() asks droppedFiles() twice, at drag entry to decide on acceptance and again
// at the drop, then sends subtitle files out by signal and the rest to Append(). Arguments go
// through fileArguments(), which parts found from missing for openArguments().
QStringList droppedFiles(const QMimeData* data) {
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isFile())
            files << path;
    }
    return files;
}

FileArguments fileArguments(const QStringList& arguments, const QDir& base) {
    FileArguments sorted;
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1Char('-')))
            continue;
        const QFileInfo info(base, argument);
        if (!argument.isEmpty() && info.isFile())
            sorted.files << QDir::cleanPath(info.absoluteFilePath());
        else
            sorted.missing << argument;
    }
    return sorted;
}

QString missingFilesText(const QStringList& missing) {
    return QStringLiteral("找不到以下文件：\n") + missing.join(QLatin1Char('\n'));
}

OpenFiles::OpenFiles(Window& window) : QObject(&window), w(window) {
    // Without this Qt delivers no drag or drop events to the window, and the filter would have
    // nothing to catch.
    w.setAcceptDrops(true);
    w.installEventFilter(this);
}

bool OpenFiles::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &w)
        return false;
    if (event->type() == QEvent::DragEnter) {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        if (!droppedFiles(drag->mimeData()).isEmpty())
            drag->acceptProposedAction();
        // The event ends here even when refused, so the window's own handlers do not see it.
        return true;
    }
    if (event->type() != QEvent::Drop)
        return false;
    auto* drop = static_cast<QDropEvent*>(event);
    const QStringList files = droppedFiles(drop->mimeData());
    if (files.isEmpty())
        return true;
    drop->acceptProposedAction();
    // Subtitle files are for the file playing, never entries of the list.
    QStringList media;
    for (const QString& file : files) {
        if (TrackChoices::isSubtitleFile(file))
            emit subtitleDropped(file);
        else
            media << file;
    }
    if (!media.isEmpty())
        w.Append(media);
    return true;
}

void openArguments(Window& w, const QStringList& arguments, const QDir& base) {
    const FileArguments sorted = fileArguments(arguments, base);
    // Comes before the warning, so the found files do not wait for the box to be closed.
    w.Openfiles(sorted.files);
    if (!sorted.missing.isEmpty())
        w.warningBox(&w, QStringLiteral("错误"), missingFilesText(sorted.missing));
}
