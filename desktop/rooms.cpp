// SPDX-License-Identifier: GPL-3.0-or-later
// The window's rooms, in the order they are set up.
#include "desktop/rooms.h"

#include "Orlunedemo.h"
#include "desktop/cornernote.h"
#include "desktop/fullscreen.h"
#include "desktop/keys.h"
#include "desktop/openfiles.h"
#include "desktop/screenfit.h"
#include "desktop/timebar.h"
#include "desktop/trackmenu.h"

Rooms furnish(Window& w) {
    Rooms rooms;
    timebar::install(w);
    rooms.keys = new Keys(w);
    rooms.fullscreen = new FullScreen(w);
    rooms.note = new CornerNote(w);
    rooms.tracks = new TrackChoices(w);
    rooms.files = new OpenFiles(w);
    QObject::connect(rooms.files, &OpenFiles::subtitleDropped, rooms.tracks,
                     &TrackChoices::Loadsubtitlefile);
    fitToPrimaryScreen(w);
    return rooms;
}
