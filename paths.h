// SPDX-License-Identifier: GPL-3.0-or-later
// Program-wide paths, fixed once at start: the base directory (the executable's folder) and the
// nine on-disk icons the window switches between at run time. Built with QDir, '/' separators.
#pragma once

#include <QString>

extern QString odir;              // absolute base directory
extern QString idirC;             // img/Orlune.png: tray icon, show and hide entries
extern QString idirabout;         // img/github.png: About entry
extern QString idirexit;          // img/exit.png: Quit entry
extern QString idirwithloop;      // img/withloop.png: repeat button while repeat is off
extern QString idirwithoutloop;   // img/withoutloop.png: repeat button while repeat is on
extern QString idirpause;         // img/pause.png: play button while playing
extern QString idirplay;          // img/play.png: play button while paused or stopped
extern QString idirwithoutvolume; // img/withoutvolume.png: mute button while silent
extern QString idirwithvolume;    // img/withvolume.png: mute button while sound is on

// Sets odir to the absolute form of baseDir and every icon path under it.
void setBaseDirectory(const QString& baseDir);
