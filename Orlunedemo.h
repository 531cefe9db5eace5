// SPDX-License-Identifier: GPL-3.0-or-later
// Window: the player's main window. It carries the form (Ui_MainWindow) and all of the program's
// behaviour in its slots: start-up, the tray icon, the playlist and its file. Dialogs go through
// replaceable hooks so that the window can be driven without a person. What others follow (the
// desktop's media controls) it tells through its signals as it changes.
// Its members are defined in the files named above each group of slots: construction, the tray,
// the playlist and say in Orlunedemo.cpp; ~Window, playing, the other doors, the events and
// every private member of playback and the ticks in playback.cpp; opening the engines
// (openplayer, prepareopen, opened) in opening.cpp; the list's ways
// (the next and previous entries, what follows an entry's end) in playlist.cpp; the picture on
// lmedia, its proportions and the one-picture steps in picture.cpp. What the desktop adds beside
// them are rooms of their own (desktop/rooms.h: list mode, proportions, speed, screenshots, keys,
// full screen, ...), which reach the window through its slots, signals and doors; the window
// knows none of them.
#pragma once

#include "engine/MediaEngine.h"
#include "engineopener.h"
#include "paths.h"
#include "ui_Orlune.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QStringList>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QCloseEvent;
class QTimer;

Q_DECLARE_METATYPE(orlune::MediaTags)

// Top-left corner that centres a window of size window on a screen of size screen: each
// difference halved as a real number and truncated toward zero; negative when the window is larger.
QPoint centredPosition(const QSize& screen, const QSize& window);

class Window : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT

public:
    // Builds the form, the tray icon and the playlist, then centres itself on the primary screen.
    explicit Window(QWidget* parent = nullptr);
    // Closes the engine and lets go of the sound device at once: no later engine will take it.
    ~Window() override;

    // Hooks, replaceable by tests; each default shows the toolkit's modal dialog.
    // Multi-selection open-file dialog; returns the chosen paths, empty when cancelled.
    std::function<QStringList(QWidget*, const QString& caption, const QString& dir,
                              const QString& filter)>
        fileDialog;
    // Modal warning box.
    std::function<void(QWidget*, const QString& title, const QString& text)> warningBox;
    // Modal information box (About).
    std::function<void(QWidget*, const QString& title, const QString& text)> infoBox;
    // Whether the desktop has a system tray; without one, closing the window quits.
    std::function<bool()> trayAvailable;

    QSystemTrayIcon* tp = nullptr; // the tray icon; child of the window

    // Playback state; the tests read it, only the playback slots change it.
    bool flag = true; // no file open for playing: never opened, stopped or ended
    int step = 0;     // position in whole seconds, mirrored by stime
    int loop = 1;     // repeat: 1 off, 0 on
    int jumps = 0;    // the position's moves other than by playing on: jumps, repeats' restarts
    QString playitem; // path of the file being played, copied from its entry
    orlune::MediaTags playtags; // what playitem says about itself, once opened (empty until then)
    // The engine playing, or the last one (closed) while the next opens; replaced whole by every
    // open. Nothing else keeps it once the window has it.
    std::shared_ptr<orlune::MediaEngine> player;
    QTimer* timer = nullptr;     // frame tick, as pictures fall due, runs Show; child of the window
    QTimer* steptimer = nullptr; // second tick, 1000 ms, runs Step; child of the window
    double mediatime = 0.0;      // the media's length as the engine last told it
    orlune::FrameStatus val = orlune::FrameStatus::NoFrame; // status of the last poll
    int curvol = 100;    // volume unmuting restores from 0; starts at svolume's start value
    bool silent = false; // bmute shows the silent look; every new engine starts at the shown volume

    // Why the failure being reported happened (the engine's reason); the default warning box shows
    // it as its informative text. Empty outside a report.
    QString failreason;

    // What is open, as others see it: Stopped while flag; else Paused while the engine is.
    enum class PlayState { Stopped, Playing, Paused };
    Q_ENUM(PlayState)
    PlayState playstate() const;

    // Doors: what the desktop's rooms (desktop/) use of the window beside its slots, its signals
    // and the form's widgets. Playing a path is Openfiles; pause and resume, Playpause; the next
    // and previous entries, Next and Previous.
    // Reopens what is open at seconds (step its whole second) as a jump does, paused if it was;
    // nothing while nothing is open or an engine is on its way.
    void jumpto(double seconds);
    void setvolume(int percent);    // svolume to percent (0-100), as moving it does
    void say(const QString& words); // a short note for the picture's corner, told as said
    // The engine shown, playing or paused; null while nothing is open or an engine is on its way.
    std::shared_ptr<orlune::MediaEngine> engine() const;
    const QString& playingpath() const { return playitem; } // empty before the first open
    // What the file playing says about itself, once opened (empty until then).
    const orlune::MediaTags& playingtags() const { return playtags; }
    int position() const { return step; }         // whole seconds, as positionChanged told it
    double duration() const { return mediatime; } // as durationChanged told it
    bool repeating() const { return loop == 0; }  // repeat is on
    bool listing() const { return listmode; }     // list mode is on
    bool keepsproportions() const { return keepproportions; } // the picture keeps its shape
    double rate() const { return speed; }                     // the playing speed
    bool openingnow() const { return opening != 0; }          // an engine is on its way
    int opensasked() const { return openings; }               // engines asked for so far

signals:
    // What others follow, each told as it changes (on the GUI thread).
    // The file playing: playitem as its open starts, and again with its tags once it opened.
    void fileChanged(const QString& path, const orlune::MediaTags& tags);
    void stateChanged(Window::PlayState state);
    void positionChanged(int seconds); // step: every second tick, at every jump and at the end
    void jumped(int seconds);          // a move of step other than by playing on, as jumps counts
    void durationChanged(double seconds); // mediatime
    void volumeChanged(int percent);      // svolume's value
    void mutedChanged(bool silent);
    void repeatChanged(bool on);
    void listModeChanged(bool on);
    void speedChanged(double speed);
    // The engine's audio and subtitle tracks: a new engine opened, or its subtitles were set up.
    void tracksChanged();
    // A new engine for path, before it opens: a direct connection may set what it opens with.
    void engineSetup(orlune::MediaEngine& engine, const QString& path);
    void said(const QString& words); // say: for the corner note

public slots:
    // Orlunedemo.cpp: the tray and the window's visibility, the About box, quitting
    void Tray();                                           // creates and shows tp and its menu
    void Activated(QSystemTrayIcon::ActivationReason why); // middle click hides, click shows
    void Showmain();                                       // shows normally and activates
    void Min();                                            // hides the window
    void About();                                          // the "关于" box
    void Quit();                                           // ends the event loop with status 0

    // Orlunedemo.cpp: the playlist and its file
    void Listadd();     // fills the list from the list file in the working directory
    void Add();         // appends the paths chosen in the file dialog, then saves
    void Remove();      // takes the current entry out, then saves
    void Clear();       // empties the list and deletes the list file
    void Listchanged(); // rewrites the list file whole; warns and keeps the old one on failure
    void Append(const QStringList& paths);    // appends paths as Add does with chosen ones
    void Openfiles(const QStringList& paths); // appends, makes the first current and plays it

    // playback.cpp: playing, the picture and time, seeking, the volume
    void Play(); // plays the current entry, pauses/resumes it, or switches to it
    // Pauses/resumes what is open; when nothing is, plays the current entry, or the first one
    // when none is current.
    void Playpause();
    void Step();         // second tick: step follows the engine; ends or repeats at its end
    void Stop();         // closes the engine and clears the picture and time while playing
    void Loop();         // toggles repeat and the look of bloop
    void Show();         // frame tick: picture, length, slider range and time label
    void Slidechanged(); // step follows the time slider's value
    void Slidemoved();   // slider released: reopens playitem at step
    void Fastforward();  // reopens playitem 10 s later, at most at the end
    void Fastback();     // reopens playitem 10 s earlier, at least at 0
    void Curvol();       // remembers the volume slider's value as its handle is pressed
    void Volume();       // volume slider moved: the engine's volume and bmute's look
    void Mute();         // silences, or restores the slider's (or remembered) volume

    // playlist.cpp
    void Next();     // plays the entry after the current one, when there is one
    void Previous(); // plays the entry before the current one, when there is one

    // picture.cpp
    void Nextpicture();     // paused: shows the next picture
    void Previouspicture(); // paused: shows the picture before

protected:
    void closeEvent(QCloseEvent* event) override; // hides while a tray exists, else quits
    // lmedia resized: its picture may no longer fill it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Shown, hidden or minimised: tells the engine whether its pictures are seen.
    bool event(QEvent* event) override;

public:
    // Commands and queries of the desktop's rooms.
    // playlist.cpp
    // The row Next (dir 1) or Previous (dir -1) would play, or -1: the list ends there unless
    // list mode goes round it. With no current entry, Next plays the first.
    int following(int dir) const;
    // List mode on: the end of an entry plays the next one, in order, stopping after the last,
    // or, with repeat on, going round the list; off, it stops or repeats the entry. Tells
    // listModeChanged when it changes.
    void setListMode(bool on);
    // picture.cpp
    // Kept: the picture keeps its proportions in lmedia, centred on black, rather than filling
    // it; the picture shown while paused takes the new mode at once.
    void setKeepProportions(bool keep);
    // A file's picture is on lmedia (playing or paused on it).
    bool showsPicture() const;
    // The engine's own of the picture on lmedia, as decoded; null when none is on it, or the
    // engine could not keep it.
    std::shared_ptr<const orlune::MediaEngine::ShownPicture> shownPicture() const;
    // playback.cpp
    // Plays at `to` (> 0) from now on: the engine playing goes on at it where it is, and every
    // later one opens at it. Tells speedChanged when it changes.
    void setSpeed(double to);
    // opening.cpp
    // Runs work on a thread of its own, as an engine is opened (it may wait on the disk without
    // limit), then what it returns on the GUI thread, unless the window is gone by then.
    void runOffThread(std::function<std::function<void()>()> work);

private:
    // Makes row current and plays it from the start; dir is the way through the list (1 or -1)
    // that an entry failing to open skips on in.
    void playrow(int row, int dir);
    // An entry reached through the list did not open: the next one the same way plays, with
    // one warning for the whole run; once none is left, or each has failed, playing ends.
    void skipfailed(const QString& reason);
    void steppicture(int dir); // paused: opens the file on the picture after (1) or before (-1)

    // Closes the engine and asks opener for a new one for playitem at step (newfile: another
    // file), at the shown volume; while an open is under way the latest request waits for it.
    // opened() takes the result.
    void openplayer(bool newfile);
    EngineOpener::Open prepareopen(int id); // the engine of the open numbered id, set up
    void opened(int id, std::shared_ptr<orlune::MediaEngine> engine, bool ok,
                const QString& reason);
    void maketicks(); // a fresh pair of ticks; the old pair goes later
    void startticks();
    void stopticks();
    void pauseresume(); // toggles the open engine's pause, the ticks and bplay's look
    // A new engine's first frame tick: at once when its first picture is there. One still
    // decoding its way to the start would give the next frame ticks nothing, and the label
    // would go black: the next frame tick waits for its first picture (kFirstPictureHold at
    // most) and comes as it arrives; the second tick runs on.
    void holdticks();
    void firstpicture(int engine); // engine (opens' count) has its first picture
    void jump();                   // reopens playitem at step; a failure ends as Stop
    void ended();                  // the engine has reported the end: what follows it
    bool goeson() const;           // the end is followed by a repeat or the next entry
    int untilnext() const;         // ms until the engine's clock enters its next second
    void endplayback(bool clear);  // the end of playing; clear empties picture and time
    void playlook(bool playing);   // bplay's icon and tooltip, and the state told
    void tellstate();              // stateChanged, when playstate() is not the one told last
    void moved();                  // step jumped: jumps counted, jumped and positionChanged
    void nexttick(); // a running frame tick comes next when the engine's next picture is due
    // Puts picture (null: none, the label's black) on lmedia.
    void putpicture(const QPixmap& picture);
    // Puts the engine's frame on lmedia, whose area (in device pixels) it is shown on at
    // picturesize; remembered as shown.
    void putframe(const std::shared_ptr<const orlune::VideoFrame>& frame, const QSize& area,
                  qreal ratio);
    // The size an engine's picture of size picture is shown at on area: the area when filling
    // it; else the picture's own when the engine made it for the area, or the shape the engine
    // tells (the picture's own, before it tells one) fitted into the area.
    QSize picturesize(const QSize& picture, const QSize& area) const;
    // While no frame tick runs (paused), the picture shown again at the label's size and mode.
    void reshow();
    void mutelook(bool quiet); // bmute's icon and tooltip, and silent
    bool lengthknown() const;  // the open engine tells a fixed, positive length
    void newlength();          // another file opened: its length is yet to be read
    // The "错误" warning with reason as informative text; one at a time.
    void playfailed(const QString& reason);

    // A length that moves between ticks is one the engine cannot tell (it reports the position
    // reached plus a second): such a file ends, or repeats, only at the engine's end. A jump
    // reopens the same file, so it keeps what was learnt.
    bool lengthseen = false; // a tick has read the open engine's length
    bool lengthfixed = true; // and every later tick read the same one
    bool failing = false;    // a failure box is open: a repeat that fails again shows no second
    int listdir = 0;         // the open under way goes through the list this way (0: it does not)
    int listfailures = 0;    // entries in a row that failed to open on the way through the list
    bool listwarned = false; // this run of playing has warned of an entry that failed
    int opens = 0;           // the number of the open that made the current engine
    bool opennew = false;    // an open of another file was asked for, its result yet to come
    bool openpaused = false; // paused while its engine opens: it opens paused
    // Opens the engines, and runs the screenshots' writing, on threads of their own; child.
    EngineOpener* opener = nullptr;
    bool holding = false;    // the frame tick waits for the current engine's first picture
    QElapsedTimer sinceopen; // since the current engine opened

    // What Show last put on lmedia (null and empty: the label is black), and the area the
    // engine scales its pictures to.
    std::shared_ptr<const orlune::VideoFrame> shownframe;
    QSize shownarea;
    bool shownkept = false; // and in which mode
    // The frame tick's times, ms on ticktime: when the pending tick is due, and the time the
    // last new picture was put up for (its tick's due time, were the tick late).
    QElapsedTimer ticktime;
    qint64 tickdue = 0;
    qint64 shownslot = 0;
    QSize outputarea;
    bool outputkept = false; // the engine keeps its pictures' proportions in outputarea
    bool reshowing = false;  // a reshow waits for the label's new size
    bool outputseen = true;  // the window is on screen (not hidden nor minimised since shown)
    double resumeat = -1.0;  // the next open starts here rather than at step (-1: at step)
    PlayState toldstate = PlayState::Stopped; // as stateChanged last told it
    // As opener tells them: the number of the open under way (0 when none), and of the last one
    // started.
    int opening = 0;
    int openings = 0;
    // As the rooms set them: the end of an entry plays the next one; the picture keeps its
    // proportions; the playing speed, at which every engine opened plays.
    bool listmode = false;
    bool keepproportions = false;
    double speed = 1.0;
};
