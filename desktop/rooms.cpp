// SPDX-License-Identifier: GPL-3.0-or-later
// The window's rooms, in the order they are set up.
#include "desktop/rooms.h"

#include "Orlunedemo.h"
#include "desktop/chapters.h"
#include "desktop/cornernote.h"
#include "desktop/fullscreen.h"
#include "desktop/keys.h"
#include "desktop/listplay.h"
#include "desktop/mediainfo.h"
#include "desktop/openfiles.h"
#include "desktop/proportions.h"
#include "desktop/screenfit.h"
#include "desktop/snapshot.h"
#include "desktop/speed.h"
#include "desktop/timebar.h"
#include "desktop/trackmenu.h"

// Creates the window's rooms, connects them and returns their pointers in one struct. The order
// matters where a room is passed to a later constructor: list, proportions, snapshot and speeds
// must exist before keys, and chapters before tracks. Each connection is made once both ends
// exist: dropped subtitle files go from files to tracks, and a request for information goes from
// tracks to info.
Rooms furnish(Window& w) {
    Rooms rooms;
    timebar::install(w);
    rooms.list = new ListPlay(w);
    rooms.proportions = new PictureProportions(w);
    rooms.speeds = new Speeds(w);
    rooms.snapshot = new Snapshot(w);
    rooms.keys = new Keys(w, rooms.list, rooms.proportions, rooms.snapshot, rooms.speeds);
    rooms.fullscreen = new FullScreen(w);
    rooms.note = new CornerNote(w);
    rooms.chapters = new Chapters(w);
    rooms.tracks = new TrackChoices(w, rooms.list, rooms.proportions, rooms.chapters);
    rooms.files = new OpenFiles(w);
    QObject::connect(rooms.files, &OpenFiles::subtitleDropped, rooms.tracks,
                     &TrackChoices::Loadsubtitlefile);
    rooms.info = new MediaInformation(w);
    QObject::connect(rooms.tracks, &TrackChoices::informationAsked, rooms.info,
                     &MediaInformation::Show);
    fitToPrimaryScreen(w);
    return rooms;
}
