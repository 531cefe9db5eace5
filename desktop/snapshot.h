// SPDX-License-Identifier: GPL-3.0-or-later
// The picture of the moment: S saves it as a PNG file at the file's own size and proportions
// (the sample aspect ratio applied, turned upright, with the subtitles shown), in the user's
// Pictures folder under Orlune/<file name>_<hh-mm-ss.mmm>.png, and says where in the picture's
// corner. The picture is made by an engine of its own, opened soundless and paused on the shown
// picture's time at that size on a thread of its own, so nothing the window shows is scaled
// twice and the window never waits. While paused, "." and "," show the next and the previous
// picture: each opens the file paused on that picture, exactly, as a jump opens it.
// Window's slots for this live in snapshot.cpp.
#pragma once

#include <QString>

// Where a picture of file at seconds from its start is saved: folder/<name>_<hh-mm-ss.mmm>.png,
// name being the file's name without its suffix.
QString snapshotPath(const QString& folder, const QString& file, double seconds);
