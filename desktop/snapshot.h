// SPDX-License-Identifier: GPL-3.0-or-later
// The picture of the moment: S saves the picture on the label as a PNG file at the file's own
// size and proportions (the sample aspect ratio applied, turned upright, HDR tone-mapped as
// shown; without the subtitle lines), in the user's Pictures folder under
// Orlune/<file name>_<hh-mm-ss.mmm>.png, named by that picture's own time, and says where in the
// picture's corner. The engine keeps the shown picture as decoded; it is converted and written
// on a thread of its own, so nothing the window shows is scaled twice and the window never
// waits. A file already there is never replaced: the next of the same name is
// "<name> (2).png", then (3) and on. This room asks the window for the picture shown
// (shownPicture) and writes it through the window's thread for work that may wait on the disk
// (runOffThread).
#pragma once

#include <QObject>
#include <QString>

class Window;

class Snapshot : public QObject {
    Q_OBJECT

public:
    explicit Snapshot(Window& window); // a child of window

public slots:
    void Screenshot(); // saves the picture of the moment as a PNG file and says where

private:
    Window& w;
};

// Where a picture of file at seconds from its start is saved: folder/<name>_<hh-mm-ss.mmm>.png,
// name being the file's name without its suffix; from copy 2 on, " (copy)" before ".png".
QString snapshotPath(const QString& folder, const QString& file, double seconds, int copy = 1);
