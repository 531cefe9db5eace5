// SPDX-License-Identifier: GPL-3.0-or-later
// Storage for the program-wide paths.
#include "paths.h"

#include <QDir>

// Program-wide path strings, empty until setBaseDirectory fills them all in one call, so that call
// must come before any icon is loaded from them.
QString odir;
QString idirC;
QString idirabout;
QString idirexit;
QString idirwithloop;
QString idirwithoutloop;
QString idirpause;
QString idirplay;
QString idirwithoutvolume;
QString idirwithvolume;

void setBaseDirectory(const QString& baseDir) {
    // A relative baseDir is resolved here once, so changing the working directory later does not
    // move the paths.
    const QDir base(QDir(baseDir).absolutePath());
    odir = base.path();
    const auto icon = [&base](const char* name) {
        return QDir::cleanPath(base.filePath(QStringLiteral("img/") + QLatin1String(name)));
    };
    idirC = icon("Orlune.png");
    idirabout = icon("github.png");
    idirexit = icon("exit.png");
    idirwithloop = icon("withloop.png");
    idirwithoutloop = icon("withoutloop.png");
    idirpause = icon("pause.png");
    idirplay = icon("play.png");
    idirwithoutvolume = icon("withoutvolume.png");
    idirwithvolume = icon("withvolume.png");
}
