// SPDX-License-Identifier: GPL-3.0-or-later
// Dropped files and file arguments, and the Window slots that append and play them.
#include "openfiles.h"

#include "Orlunedemo.h"
#include "desktop/trackmenu.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

// Turns dropped URLs and command-line names into local file paths and hands them to the window's
// list. A drop only adds media to the list, while openArguments goes through Openfiles, which also
// makes the first new entry current and plays it. Both add entries through Append, so Listchanged
// runs after each addition.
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
        // An empty argument counts as missing and shows up as a blank line in the warning.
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

void Window::Append(const QStringList& paths) {
    list->addItems(paths);
    Listchanged();
}

void Window::Openfiles(const QStringList& paths) {
    if (paths.isEmpty())
        return;
    // Read before Append raises the count: with 3 entries in the list, the first new one gets row
    // 3.
    const int first = list->count();
    Append(paths);
    list->setCurrentRow(first);
    // The same path already playing goes on playing: Play on it would pause it.
    if (!flag && paths.first() == playitem && !player->isPaused())
        return;
    // With the same path paused, Play resumes it instead of opening it anew.
    Play();
}

void Window::dragEnterEvent(QDragEnterEvent* event) {
    // Without this acceptance Qt delivers no drop event for the drag.
    if (!droppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void Window::dropEvent(QDropEvent* event) {
    const QStringList files = droppedFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    // Subtitle files are for the file playing, never entries of the list.
    QStringList media;
    for (const QString& file : files) {
        if (TrackChoices::isSubtitleFile(file))
            trackchoices->Loadsubtitlefile(file);
        else
            media << file;
    }
    if (!media.isEmpty())
        Append(media);
}

void openArguments(Window& w, const QStringList& arguments, const QDir& base) {
    const FileArguments sorted = fileArguments(arguments, base);
    // Playback is asked for before the modal warning can hold things up; an empty list returns at
    // once.
    w.Openfiles(sorted.files);
    if (!sorted.missing.isEmpty())
        w.warningBox(&w, QStringLiteral("错误"), missingFilesText(sorted.missing));
}
