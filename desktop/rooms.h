// SPDX-License-Identifier: GPL-3.0-or-later
// Furnishing the window: the rooms of desktop/, each a QObject child of the window that reaches
// it through its signals, slots and doors, built in one place so that Window's own files need
// none of them. The program and the tests that use a desktop feature furnish their window once;
// what belongs to the process rather than the window (the single player's socket, MPRIS's bus
// name) the program sets up itself.
#pragma once

class Chapters;
class CornerNote;
class FullScreen;
class Keys;
class ListPlay;
class MediaInformation;
class OpenFiles;
class PictureProportions;
class Snapshot;
class Speeds;
class TrackChoices;
class Window;

// The rooms built, each a child of the window.
struct Rooms {
    ListPlay* list = nullptr;
    PictureProportions* proportions = nullptr;
    Speeds* speeds = nullptr;
    Snapshot* snapshot = nullptr;
    Keys* keys = nullptr;
    FullScreen* fullscreen = nullptr;
    CornerNote* note = nullptr;
    Chapters* chapters = nullptr;
    TrackChoices* tracks = nullptr;
    OpenFiles* files = nullptr;
    MediaInformation* info = nullptr;
};

// Builds w's rooms, once, after its constructor: the time bar, list mode, the proportions and the
// speed (each gives w the choice remembered from the last start), screenshots, the keys, full
// screen, the corner note, the track choices, file drops, the media information, and the fit to
// the primary screen last.
Rooms furnish(Window& w);
