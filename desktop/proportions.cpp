// SPDX-License-Identifier: GPL-3.0-or-later
// Window's switch between a picture that fills the label and one that keeps its proportions.
#include "desktop/proportions.h"

#include "Orlunedemo.h"
#include "desktop/settings.h"

#include <QTimer>
#include <cstdlib>

void Window::Proportions() {
    keepproportions = !keepproportions;
    settings::setKeepProportions(keepproportions);
    lmedia->setScaledContents(!keepproportions);
    say(keepproportions ? QStringLiteral("保持画面比例") : QStringLiteral("填满窗口"));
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
