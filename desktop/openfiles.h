// SPDX-License-Identifier: GPL-3.0-or-later
// Files that reach the player from outside its file dialog: dropped on the window, or named on
// the command line (also by a second start that hands them over). Both end in Window::Append,
// which appends and saves exactly as Add does with the paths its dialog returns; dropped
// subtitle files are handed on for the file playing instead.
#pragma once

#include <QDir>
#include <QObject>
#include <QStringList>

class QMimeData;
class Window;

// Drops on the window: drags that carry local files are taken; dropped, the files are appended.
class OpenFiles : public QObject {
    Q_OBJECT

public:
    explicit OpenFiles(Window& window); // a child of window, filtering its events

signals:
    void subtitleDropped(const QString& path); // a subtitle file among those dropped

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Window& w;
};

// The local files among the dropped URLs, in their order, as local paths; folders, missing
// files and URLs that are not local files are left out.
QStringList droppedFiles(const QMimeData* data);

struct FileArguments {
    QStringList files;   // existing files, as absolute paths, in the order given
    QStringList missing; // the names given for what is not an existing file
};

// Sorts the program's arguments (the program name already taken off and the toolkit's own
// removed): those starting with '-' are left alone; the rest are resolved against base.
FileArguments fileArguments(const QStringList& arguments, const QDir& base = QDir::current());

// The one warning listing names that are not existing files.
QString missingFilesText(const QStringList& missing);

// Opens the file arguments in w (appended, the first made current and played) and reports the
// missing ones in one warning; nothing at all when no argument names a file.
void openArguments(Window& w, const QStringList& arguments, const QDir& base = QDir::current());
