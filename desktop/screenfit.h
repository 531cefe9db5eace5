// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on a screen too small for its form (a laptop's, or any screen at 150 % or
// 200 %): the picture label's minimum, 4:3 kept, and the margins of the buttons beneath it shrink
// until the window with its frame fits in the screen's free area. On a screen that holds the form,
// the window keeps the form's size and is centred on the whole screen.
#pragma once

#include <QMargins>
#include <QRect>

class Window;

// The room a window manager's frame takes around a window of this device pixel ratio, before
// the window is shown and the real frame known: a title bar and thin borders.
QMargins frameAllowance(qreal devicePixelRatio);

// Sizes and places w for a screen whose whole area is screen and whose free area (without task
// bars) is available, with frame around the window; from the form's own sizes whatever an earlier
// call did. Returns whether the form's size had to give way. The smallest picture is 160 x 120:
// below that the window is left larger than the screen.
bool fitToScreen(Window& w, const QRect& screen, const QRect& available, const QMargins& frame);

// The same for the primary screen, with the frame allowance; called once by Window's constructor.
void fitToPrimaryScreen(Window& w);
