// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's key table. Each key presses a button of the form (or takes a slider step),
// so it runs exactly what the click runs, or runs the window's slot; Space alone is play/pause of
// what is open, not the play button. Buttons take no focus from a click, so Space always reaches
// the window; the widgets whose own keys must win (the list's arrows and Enter, the sliders'
// arrows once Tab gave them the focus) claim those keys before the window's shortcuts see them.
// Focus alone never makes a list entry current. The rooms with keys of their own (full screen,
// the track choices, the chapters' PgDn and PgUp) set those up themselves.
#pragma once

#include <QObject>

class ListPlay;
class PictureProportions;
class Snapshot;
class Speeds;
class Window;

class Keys : public QObject {
    Q_OBJECT

public:
    // A child of w: its shortcuts and its widgets' key claims; the keys of list mode, the
    // proportions, the screenshot and the speed go to those rooms (siblings of this).
    Keys(Window& w, ListPlay* list, PictureProportions* shape, Snapshot* shot, Speeds* speeds);
};
