// SPDX-License-Identifier: GPL-3.0-or-later
// Playback slots of Window. One engine plays `playitem`; a frame tick shows its picture and
// time, coming as each picture falls due (at most at the screen's rate, at least every 50 ms);
// a second tick sets the whole-second counter `step` to the engine's clock each time that clock
// enters a new second (every 1000 ms while it runs). The media ends, or repeats, when
// the engine reports its end. Jumps never seek inside an engine: they open a new one at the new
// second. Every new engine starts at the volume the window shows. All of it runs on the GUI thread
// but the opening of an engine (the disk may keep it waiting without limit): `opener` runs it on
// a thread of its own (opening.cpp), one at a time, while the window keeps the last picture; its
// result comes back through the event loop, and one superseded meanwhile is closed.
#include "Orlunedemo.h"
#include "timetext.h"

#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {
const int kFrameTick = 50;
const int kSoonestTick = 4; // after a tick that put up nothing new
const int kSecondTick = 1000;
// The second tick comes this long after the engine's clock has entered the next second.
const int kTickLate = 5;
// How long the frame tick waits at most for a new engine's first picture.
const int kFirstPictureHold = 1000;
} // namespace

Window::~Window() {
    delete opener; // opens and screenshots under way report to nobody
    opener = nullptr;
    if (player)
        player->close();
    // Nothing takes the device over after the window (the program is ending): a closed engine
    // would otherwise keep it open while it waits for one, and the exit with it.
    orlune::MediaEngine::waitForClosed();
}

void Window::Play() {
    QListWidgetItem* item = list->currentItem();
    if (!flag && item && item->text() == playitem) {
        pauseresume();
        return;
    }
    if (!item) {
        playfailed(QStringLiteral("播放列表中没有选中的条目。"));
        return;
    }
    if (!flag) { // another entry while one is open: it starts from the beginning
        step = 0;
        stime->setValue(0);
    } else {
        listwarned = false; // a new run of playing
    }
    listdir = 0;
    playitem = item->text();
    openplayer(true);
    if (flag) {
        maketicks();
        flag = false;
        playlook(true);
    } else {
        startticks();
    }
}

void Window::Playpause() {
    if (!flag) {
        pauseresume(); // whichever entry is current: the place reached is kept
        return;
    }
    // Nothing open and no entry chosen (as at start): the first entry, rather than the play
    // button's warning.
    if (!list->currentItem() && list->count() > 0)
        list->setCurrentRow(0);
    Play();
}

void Window::pauseresume() {
    if (opening) { // the engine on its way opens paused, or not
        openpaused = !openpaused;
        if (openpaused)
            stopticks();
        else
            startticks();
        playlook(!openpaused);
        return;
    }
    player->togglePause();
    if (player->isPaused()) {
        stopticks();
        playlook(false);
    } else {
        startticks();
        playlook(true);
    }
}

void Window::Step() {
    if (!player || opening)
        return; // the position is the one asked for until the new engine is there
    if (val == orlune::FrameStatus::EndOfStream) {
        ended();
        return;
    }
    if (stime->isSliderDown())
        return; // the handle is in the user's hand: the position is theirs until its release
    // The counter is the whole second the engine's clock is in, at most the length.
    int second = std::max(0, static_cast<int>(std::floor(player->position())));
    if (lengthknown())
        second = std::min(second, wholeseconds(mediatime));
    step = second;
    stime->setValue(step);
    emit positionChanged(step);
    if (steptimer->isActive())
        steptimer->start(untilnext());
}

void Window::ended() {
    if (listmode) {
        const int row = following(1);
        if (row >= 0)
            playrow(row, 1);
        else
            endplayback(false);
        return;
    }
    if (loop == 0) {
        // The old ticks stop here and a successful Play makes a new pair; the ended engine
        // gives up its sound device before the next one opens.
        stopticks();
        player->close();
        step = 0;
        flag = true;
        moved();
        Play();
        if (flag)
            endplayback(false);
    } else {
        endplayback(false);
    }
}

int Window::untilnext() const {
    const double at = player ? player->position() : 0.0;
    const double rest = (std::floor(at) + 1.0 - at) / speed; // (0, 1] media seconds away
    return std::clamp(static_cast<int>(std::ceil(rest * 1000.0)), 1, kSecondTick) + kTickLate;
}

void Window::setSpeed(double to) {
    if (to == speed)
        return;
    speed = to;
    emit speedChanged(speed);
    // The engine playing goes on at it where it is; one on its way takes it once it is there.
    if (player)
        player->setSpeed(speed);
    if (steptimer && steptimer->isActive())
        steptimer->start(untilnext()); // the next second comes sooner or later now
}

void Window::Stop() {
    if (flag)
        return;
    endplayback(true);
}

void Window::Loop() {
    loop = loop == 0 ? 1 : 0;
    if (loop == 0) {
        bloop->setIcon(QIcon(idirwithoutloop));
        bloop->setToolTip(QStringLiteral("取消循环"));
    } else {
        bloop->setIcon(QIcon(idirwithloop));
        bloop->setToolTip(QStringLiteral("循环播放"));
    }
    emit repeatChanged(loop == 0);
}

void Window::Show() {
    if (holding) { // the first tick since a new engine opened: the ticks go on from here
        holding = false;
        if (timer->isActive())
            timer->start(kFrameTick);
    }
    if (!player)
        return;
    if (opening) { // the last picture stays; the time shows where the new engine will start
        ltime->setText(timetext(step, mediatime));
        nexttick();
        return;
    }
    orlune::FrameStatus status = orlune::FrameStatus::NoFrame;
    const qreal ratio = lmedia->devicePixelRatioF();
    const QSize area = lmedia->contentsRect().size() * ratio;
    if (area != outputarea) { // the engine scales its next pictures to the label's area
        outputarea = area;
        player->setOutputSize(area.width(), area.height());
    }
    if (keepproportions != outputkept) { // and keeps their proportions in it, or not
        outputkept = keepproportions;
        player->setKeepProportions(outputkept);
    }
    const std::shared_ptr<const orlune::VideoFrame> frame = player->pollFrame(&status);
    val = status;
    if (status != orlune::FrameStatus::EndOfStream && frame && frame->data) {
        // A picture already on the label at this area is left alone: nothing to repaint.
        if (frame != shownframe || area != shownarea || keepproportions != shownkept)
            putframe(frame, area, ratio);
    } else if ((shownframe || !shownarea.isEmpty()) &&
               !(status == orlune::FrameStatus::EndOfStream && goeson())) {
        // The label goes black, unless the media starts again or the next entry follows: its
        // last picture stays until the first one of what comes next.
        putpicture(QPixmap());
        shownframe.reset();
        shownarea = QSize();
    }
    const double length = player->duration();
    if (lengthseen && length != mediatime)
        lengthfixed = false;
    lengthseen = true;
    const bool lengthmoved = length != mediatime && !(std::isnan(length) && std::isnan(mediatime));
    mediatime = length;
    if (lengthmoved)
        emit durationChanged(mediatime);
    stime->setMaximum(wholeseconds(mediatime));
    ltime->setText(timetext(step, mediatime));
    nexttick();
    // The end is taken as it comes, not at the next second tick. A repeat or the next entry
    // comes no sooner than a second after the open (the second tick brings it): media that
    // ends at once would otherwise be opened again and again.
    if (status == orlune::FrameStatus::EndOfStream && !flag &&
        (!goeson() || sinceopen.hasExpired(kSecondTick)))
        ended();
}

void Window::nexttick() {
    if (!timer || !timer->isActive() || holding || !player)
        return;
    // The next picture is on screen as it falls due: the tick comes then, no sooner than the
    // screen shows a new picture and no later than the time label needs. The screen's pace is
    // counted from the time the last picture was due, not from when it went up: a late tick
    // would otherwise make every later one late as well, until a picture is lost.
    if (!ticktime.isValid())
        ticktime.start();
    const qint64 now = ticktime.elapsed();
    const int due = player->nextPictureDue();
    int interval = kFrameTick;
    if (due >= 0) {
        const QScreen* screen = lmedia->screen();
        const qreal hz = screen && screen->refreshRate() >= 1.0 ? screen->refreshRate() : 60.0;
        const qint64 refresh = std::max(1, static_cast<int>(1000.0 / hz));
        const int soonest = static_cast<int>(
            std::clamp<qint64>(shownslot + refresh - now, kSoonestTick, kFrameTick));
        interval = std::clamp(due, soonest, kFrameTick);
    }
    timer->start(interval);
    tickdue = now + interval;
}

void Window::Slidechanged() {
    // Before any file was opened there is nothing to seek in: the slider stays at the start.
    if (!timer && stime->value() != 0) {
        stime->setValue(0);
        return;
    }
    step = stime->value();
}

void Window::Slidemoved() {
    if (!timer)
        return;
    jump();
}

void Window::Fastforward() {
    if (!timer)
        return;
    step += 10;
    if (lengthknown()) {
        const int length = wholeseconds(mediatime);
        if (step >= length) {
            stime->setValue(length);
            step = length;
        }
    }
    jump();
}

void Window::Fastback() {
    if (!timer)
        return;
    step -= 10;
    if (step <= 0)
        step = 0;
    jump();
}

void Window::Curvol() {
    curvol = svolume->value();
}

void Window::Volume() {
    if (flag)
        return;
    const int value = svolume->value();
    mutelook(value == 0);
    player->setVolume(value / 100.0);
}

void Window::Mute() {
    if (flag)
        return;
    if (player->volume() != 0.0) {
        player->setVolume(0.0);
        mutelook(true);
        return;
    }
    if (svolume->value() != 0) {
        player->setVolume(svolume->value() / 100.0);
    } else {
        player->setVolume(curvol / 100.0);
        svolume->setValue(curvol);
    }
    mutelook(false);
}

void Window::maketicks() {
    // The old pair may be running the Step that called us: delete it only after it returns.
    for (QTimer* old : {timer, steptimer}) {
        if (old) {
            old->stop();
            old->deleteLater();
        }
    }
    timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(kFrameTick);
    connect(timer, &QTimer::timeout, this, &Window::Show);
    steptimer = new QTimer(this);
    steptimer->setInterval(kSecondTick);
    connect(steptimer, &QTimer::timeout, this, &Window::Step);
    startticks();
}

void Window::startticks() {
    holding = false;
    timer->start(kFrameTick);
    steptimer->start(untilnext()); // resumed: the second the clock is in goes on
}

void Window::holdticks() {
    if (player->hasFirstPicture()) { // open waited for it: on screen now, not a tick later
        Show();
        if (timer->isActive())
            timer->start(kFrameTick);
        return;
    }
    holding = true;
    timer->start(kFirstPictureHold); // the tick that ends the hold brings back the 50 ms
}

void Window::firstpicture(int engine) {
    if (engine == opens)
        emit tracksChanged(); // its subtitles are set up beside its first picture
    // Paused, the new place's picture is put up as it comes.
    if ((holding || (!flag && player && player->isPaused())) && engine == opens)
        Show();
}

void Window::stopticks() {
    holding = false;
    if (timer)
        timer->stop();
    if (steptimer)
        steptimer->stop();
}

void Window::jump() {
    listdir = 0;
    moved();
    openplayer(false); // the same file: what was learnt of its length stays
    startticks();
    flag = false;
    playlook(true);
}

void Window::jumpto(double seconds) {
    if (flag || !player || opening)
        return;
    const bool paused = player->isPaused();
    resumeat = std::max(0.0, seconds);
    step = static_cast<int>(std::floor(resumeat));
    jump();
    if (paused)
        pauseresume(); // the new engine opens paused, at the picture of the place
}

void Window::setvolume(int percent) {
    svolume->setValue(percent);
}

std::shared_ptr<orlune::MediaEngine> Window::engine() const {
    return !flag && player && !opening ? player : nullptr;
}

void Window::endplayback(bool clear) {
    opener->cancel(); // an open under way is passed over when it comes
    opening = 0;
    openpaused = false;
    opennew = false;
    stopticks();
    step = 0;
    flag = true;
    stime->setValue(0);
    if (player)
        player->close();
    playlook(false);
    emit positionChanged(step);
    if (clear) {
        ltime->setText(QString());
        putpicture(QPixmap());
        shownframe.reset();
        shownarea = QSize();
    }
}

void Window::putframe(const std::shared_ptr<const orlune::VideoFrame>& frame, const QSize& area,
                      qreal ratio) {
    const QImage image(frame->data, frame->width, frame->height, frame->stride,
                       QImage::Format_RGB888);
    // The engine's pictures come at the size they are shown at; only one made before the area
    // or the mode changed is scaled here.
    const QSize size = area.isEmpty() ? image.size() : picturesize(image.size(), area);
    QPixmap picture = QPixmap::fromImage(
        image.size() == size ? image
                             : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    picture.setDevicePixelRatio(ratio);
    putpicture(picture);
    if (frame != shownframe && ticktime.isValid())
        shownslot = std::min(ticktime.elapsed(), tickdue);
    shownframe = frame;
    shownarea = area;
    shownkept = keepproportions;
}

void Window::putpicture(const QPixmap& picture) {
    // A picture that fills the label hides its background and everything beneath: painting
    // those first on every new picture would be work nobody sees.
    const bool fills = !picture.isNull() && lmedia->contentsRect() == lmedia->rect() &&
                       picture.size() == lmedia->size() * picture.devicePixelRatio();
    lmedia->setAttribute(Qt::WA_OpaquePaintEvent, fills);
    lmedia->setPixmap(picture);
}

bool Window::eventFilter(QObject* watched, QEvent* event) {
    // Resized, the label paints its background again until a picture fills it once more
    // (paused, that is only at the next picture).
    if (watched == lmedia && event->type() == QEvent::Resize) {
        lmedia->setAttribute(Qt::WA_OpaquePaintEvent, false);
        if (keepproportions) // the label no longer stretches the picture shown while paused
            reshow();
    }
    return QMainWindow::eventFilter(watched, event);
}

bool Window::event(QEvent* event) {
    // Hidden in the tray, minimised or on another desktop, nobody sees the pictures: the
    // engine neither converts them nor decodes those no other refers to.
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowStateChange) {
        const bool seen = type != QEvent::Hide && !isMinimized();
        if (seen != outputseen) {
            outputseen = seen;
            if (player)
                player->setPicturesShown(seen);
            // Back on screen, playing or paused: the picture of the moment before the first
            // paint, not the one from when the window went (a new engine's first tick keeps
            // its own time).
            if (seen && player && !flag && !holding)
                Show();
        }
    }
    return QMainWindow::event(event);
}

void Window::playlook(bool playing) {
    bplay->setIcon(QIcon(playing ? idirpause : idirplay));
    bplay->setToolTip(playing ? QStringLiteral("暂停") : QStringLiteral("播放"));
    tellstate();
}

Window::PlayState Window::playstate() const {
    if (flag)
        return PlayState::Stopped;
    return player && player->isPaused() ? PlayState::Paused : PlayState::Playing;
}

void Window::tellstate() {
    const PlayState now = playstate();
    if (now == toldstate)
        return;
    toldstate = now;
    emit stateChanged(now);
}

void Window::moved() {
    ++jumps;
    emit jumped(step);
    emit positionChanged(step);
}

void Window::mutelook(bool quiet) {
    const bool changed = quiet != silent;
    silent = quiet;
    if (changed)
        emit mutedChanged(silent);
    bmute->setIcon(QIcon(quiet ? idirwithoutvolume : idirwithvolume));
    bmute->setToolTip(quiet ? QStringLiteral("取消静音") : QStringLiteral("静音"));
}

void Window::newlength() {
    lengthseen = false;
    lengthfixed = true;
}

bool Window::lengthknown() const {
    return lengthfixed && durationknown(mediatime);
}

void Window::playfailed(const QString& reason) {
    // The box is modal and the ticks go on under it: a repeat that fails again while it is open
    // (or any other failure meanwhile) adds no second box.
    if (failing)
        return;
    failing = true;
    failreason = reason;
    warningBox(this, QStringLiteral("错误"), QStringLiteral("找不到要播放的文件！"));
    failreason.clear();
    failing = false;
}
