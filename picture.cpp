// SPDX-License-Identifier: GPL-3.0-or-later
// Window's picture on lmedia beyond the frame tick: the size it is shown at when it keeps its
// proportions, showing it again while paused, the picture shown as others may take it, and the
// steps by one picture while paused (each opens the file paused on that picture, exactly, as a
// jump opens it).
#include "Orlunedemo.h"

#include <QTimer>
#include <cmath>
#include <cstdlib>

void Window::setKeepProportions(bool keep) {
    keepproportions = keep;
    lmedia->setScaledContents(!keepproportions); // kept: the label centres the picture on black
    // Playing, the next tick brings the engine's picture in the new shape; paused, the picture
    // shown takes it at once.
    reshow();
}

QSize Window::picturesize(const QSize& picture, const QSize& area) const {
    if (!keepproportions || area.isEmpty())
        return area;
    int width = 0, height = 0;
    if (player)
        player->displaySize(&width, &height);
    const QSize kept = (width > 0 && height > 0 ? QSize(width, height) : picture)
                           .scaled(area, Qt::KeepAspectRatio);
    // The engine's own for this area is as wide or as tall as it and fits in it; one that fills
    // it whole was made to fill it, unless its shape is the area's.
    const bool fits = picture.width() <= area.width() && picture.height() <= area.height() &&
                      (picture.width() == area.width() || picture.height() == area.height());
    const bool likeKept = std::abs(kept.width() - picture.width()) <= 2 &&
                          std::abs(kept.height() - picture.height()) <= 2;
    return fits && (picture != area || likeKept) ? picture : kept;
}

void Window::reshow() {
    if (reshowing || !shownframe || (timer && timer->isActive()))
        return;
    // Once, after the label has its new size (a resize comes in steps).
    reshowing = true;
    QTimer::singleShot(0, this, [this] {
        reshowing = false;
        if (!shownframe || (timer && timer->isActive()))
            return;
        const qreal ratio = lmedia->devicePixelRatioF();
        putframe(shownframe, lmedia->contentsRect().size() * ratio, ratio);
    });
}

bool Window::showsPicture() const {
    return !flag && player && shownframe;
}

std::shared_ptr<const orlune::MediaEngine::ShownPicture> Window::shownPicture() const {
    return showsPicture() ? player->shownPicture() : nullptr;
}

void Window::Nextpicture() {
    steppicture(1);
}

void Window::Previouspicture() {
    steppicture(-1);
}

void Window::steppicture(int dir) {
    // Paused, on a picture, with no open under way (a held key steps as fast as they come).
    if (flag || opening || !player || !player->isPaused() || !shownframe)
        return;
    const double frame = player->frameDuration();
    // The middle of the next picture, or of the one before: exact whatever the rounding.
    const double at = shownframe->pts + (dir > 0 ? 1.5 : -0.5) * frame;
    if (at < 0.0 || (lengthknown() && at >= mediatime))
        return; // the first or the last picture: nothing beyond
    resumeat = at;
    step = static_cast<int>(std::floor(at));
    stime->setValue(step);
    openpaused = true;
    openplayer(false);
}
