// SPDX-License-Identifier: GPL-3.0-or-later
// Opening Window's engines. Every open (a file, a jump, a repeat, a track switched) closes the
// engine playing and asks `opener` for a new one, set up on the GUI thread as the window stands
// (volume, size, proportions, speed, tracks) and opened on a thread of the opener's; only the
// latest asked for comes back, through the event loop, and the window takes it over as it stands
// then. Screenshots run their work on the opener's threads too.
#include "Orlunedemo.h"
#include "engineopener.h"
#include "listfile.h"

void Window::openplayer(bool newfile) {
    // Where the output has a single device, the new engine gets it only once the old one has
    // let it go; the old one's last picture stays until the new one's first.
    if (!player) // nothing opened yet: a closed engine stands in until the first one opens
        player = std::make_shared<orlune::MediaEngine>();
    player->close();
    if (newfile) {
        playtags = orlune::MediaTags();
        emit fileChanged(playitem, playtags);
    }
    opennew = opennew || newfile;
    opener->request(); // one at a time: the latest asked for follows the one under way
    tellstate();       // the closed engine is paused no more
}

EngineOpener::Open Window::prepareopen(int id) {
    opening = id;
    openings = id;
    auto next = std::make_shared<orlune::MediaEngine>();
    next->setOnFirstPicture([to = opener->poster(), this, id] { // on an engine thread
        to([this, id] { firstpicture(id); });
    });
    next->setVolume(silent ? 0.0 : svolume->value() / 100.0); // before a single sample plays
    outputarea = lmedia->contentsRect().size() * lmedia->devicePixelRatioF();
    next->setOutputSize(outputarea.width(), outputarea.height()); // pictures at the label's size
    outputkept = keepproportions;
    next->setKeepProportions(outputkept);
    next->setPicturesShown(outputseen);
    emit engineSetup(*next, playitem); // the track choices kept for the file
    next->setSpeed(speed);
    next->setOpensPaused(openpaused); // a place opened while paused shows its picture, exactly
    const double start = resumeat >= 0.0 ? resumeat : step;
    resumeat = -1.0;
    return {std::move(next), listfile::enginePath(playitem), start};
}

void Window::opened(int id, std::shared_ptr<orlune::MediaEngine> engine, bool ok,
                    const QString& reason) {
    // Only the latest open asked for comes here; those it superseded were closed.
    opening = 0;
    const bool newfile = opennew; // of another file, or superseding one that was
    opennew = false;
    const bool pause = openpaused;
    openpaused = false;
    if (!ok) {
        if (newfile && listdir != 0) {
            skipfailed(reason);
            return;
        }
        endplayback(true); // the old engine was closed: nothing plays any more
        playfailed(reason);
        return;
    }
    listfailures = 0;
    player = std::move(engine);
    player->setSpeed(speed); // changed while it opened
    playtags = player->tags();
    if (newfile)
        emit fileChanged(playitem, playtags);
    emit tracksChanged();
    opens = id;
    sinceopen.start();
    val = orlune::FrameStatus::NoFrame; // the new engine has told nothing yet
    if (newfile)
        newlength();
    // What the user changed while it opened.
    player->setVolume(silent ? 0.0 : svolume->value() / 100.0);
    player->setPicturesShown(outputseen);
    // Asked for paused, the engine opened with its clock standing at the start; resumed
    // meanwhile, it runs from there.
    if (pause) {
        if (!player->isPaused())
            player->togglePause();
        if (player->hasFirstPicture())
            Show(); // the picture of the new place, kept while paused
        tellstate();
        return;
    }
    if (player->isPaused())
        player->togglePause();
    startticks(); // the second tick follows the new engine's clock
    holdticks();
    tellstate();
}

void Window::runOffThread(std::function<std::function<void()>()> work) {
    opener->run(std::move(work)); // on the opener's threads: the program's end knows of them
}
