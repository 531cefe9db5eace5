// SPDX-License-Identifier: GPL-3.0-or-later
// The subtitle and audio track choices of the main window: keys V (show or hide subtitles), J
// (next subtitle track, after the last none) and # (next audio track), the picture's context
// menu, subtitle files loaded from a dialog or dropped on the window; each choice is said in the
// picture's corner. The choices made for a file stay for its jumps and repeats (every one opens
// a new engine with them); another file starts with the engine's own choice. A subtitle track
// shows at once in the engine playing; an audio track opens the file again where it is, as a
// jump does.
#pragma once

#include "engine/MediaEngine.h"

#include <QObject>
#include <QString>

class Chapters;
class ListPlay;
class PictureProportions;
class QMenu;
class QTimer;
class Window;

class TrackChoices : public QObject {
    Q_OBJECT

public:
    static const int kSettleLook = 30; // ms between looks at a subtitle choice being settled

    // A child of window; sets up the keys and the menu, which carries list's and shape's switches
    // and chapters' submenu.
    TrackChoices(Window& window, ListPlay* list, PictureProportions* shape, Chapters* chapters);

    // The picture's context menu, made afresh each time it opens, owned by the caller. The
    // window's other picture items go in one line each where fillPictureMenu marks.
    QMenu* pictureMenu();

    // What the next engine for path opens with: the choices kept for it, none for another file.
    orlune::TrackChoice choiceFor(const QString& path);
    bool visible() const { return shown; }

    // The subtitle suffixes loaded rather than added to the list when dropped.
    static bool isSubtitleFile(const QString& path);

public slots:
    void Togglesubtitles();         // V: shows or hides the subtitles
    void Nextsubtitle();            // J: the next subtitle track; after the last, none
    void Nextaudio();               // #: the next audio track, round
    void Selectsubtitle(int index); // the track at index (-1: none)
    void Selectaudio(int index);
    void Loadsubtitle();                     // asks for a subtitle file and loads it
    void Loadsubtitlefile(const QString& p); // loads p for the playing file; says how it went
    void Settled(); // tells the subtitle choice made last once the engine has settled it

signals:
    void informationAsked(); // "媒体信息" in the picture's menu

private:
    void fillPictureMenu(QMenu& menu);
    bool playing() const;         // an engine plays (or is paused)
    QString subtitleText() const; // "字幕：..." for the subtitle shown now

    Window& w;
    ListPlay* list;             // list mode's room, a sibling of this
    PictureProportions* shape;  // the proportions' room, a sibling of this
    Chapters* chapters;         // the chapters' room, a sibling of this
    bool shown = true;          // subtitles drawn; kept for every file
    orlune::TrackChoice choice; // kept for `choicepath`
    QString choicepath;         // the file the choices are for
    QString fontstold;          // the file whose fonts left out were told
    QTimer* settle = nullptr;   // looks again at a choice being settled; child of this
};
