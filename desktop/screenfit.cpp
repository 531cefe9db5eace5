// SPDX-License-Identifier: GPL-3.0-or-later
// Fitting the main window to a small screen: the picture's minimum steps down, 4:3, until the
// window's minimum size with its frame fits in the free area.
#include "desktop/screenfit.h"

#include "Orlunedemo.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QtMath>

namespace {

// The form's own sizes (Orlune.ui): the window, the picture's minimum and the margin on each side
// of the buttons beneath the picture.
const QSize kFormSize(1144, 705);
const QSize kPicture(800, 600);
const int kButtonMargin = 220;
const int kSmallestWidth = 160; // of the picture; 4:3 gives 120 rows
const int kStep = 4;            // picture widths that are multiples of 4 keep 4:3 exact

// A title bar and borders of a usual desktop's window manager, in device pixels.
const QMargins kFrame(4, 48, 4, 4);

// Lays the form out with a picture of width pictureWidth (4:3) and returns the window's minimum.
QSize layOut(Window& w, int pictureWidth) {
    w.lmedia->setMinimumSize(pictureWidth, pictureWidth * kPicture.height() / kPicture.width());
    // The buttons stay centred under the picture, and no wider than it once it has shrunk.
    const int margins = w.horizontalLayout->contentsMargins().left() +
                        w.horizontalLayout->contentsMargins().right();
    const int buttons = w.horizontalLayout->minimumSize().width() - margins;
    const int margin = qBound(0, (pictureWidth - buttons) / 2, kButtonMargin);
    const QMargins m = w.horizontalLayout->contentsMargins();
    w.horizontalLayout->setContentsMargins(margin, m.top(), margin, m.bottom());
    for (QLayout* layout : w.centralWidget()->findChildren<QLayout*>())
        layout->invalidate();
    w.centralWidget()->layout()->activate();
    w.layout()->invalidate();
    w.layout()->activate();
    return w.minimumSizeHint().expandedTo(w.minimumSize());
}

bool fits(const QSize& size, const QSize& room) {
    return size.width() <= room.width() && size.height() <= room.height();
}

} // namespace

QMargins frameAllowance(qreal devicePixelRatio) {
    const auto logical = [devicePixelRatio](int device) {
        return qCeil(device / devicePixelRatio);
    };
    return QMargins(logical(kFrame.left()), logical(kFrame.top()), logical(kFrame.right()),
                    logical(kFrame.bottom()));
}

bool fitToScreen(Window& w, const QRect& screen, const QRect& available, const QMargins& frame) {
    const QSize room = available.size().shrunkBy(frame);
    if (fits(kFormSize, room)) { // the form's own layout, as if this had never run
        w.lmedia->setMinimumSize(kPicture);
        const QMargins m = w.horizontalLayout->contentsMargins();
        w.horizontalLayout->setContentsMargins(kButtonMargin, m.top(), kButtonMargin, m.bottom());
        w.resize(kFormSize);
        w.move(centredPosition(screen.size(), kFormSize));
        return false;
    }
    int width = kPicture.width();
    QSize minimum = layOut(w, width);
    while (!fits(minimum, room) && width - kStep >= kSmallestWidth) {
        width -= kStep;
        minimum = layOut(w, width);
    }
    const QSize size = kFormSize.boundedTo(room).expandedTo(minimum);
    w.resize(size);
    // The frame too in the free area, title bar and all.
    w.move(available.topLeft() + centredPosition(available.size(), size.grownBy(frame)));
    return true;
}

void fitToPrimaryScreen(Window& w) {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        fitToScreen(w, screen->geometry(), screen->availableGeometry(),
                    frameAllowance(screen->devicePixelRatio()));
}
