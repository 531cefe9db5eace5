// SPDX-License-Identifier: GPL-3.0-or-later
// Who brings a window to the whole screen when it asks for full screen: the windowing system on
// every platform but X11, where that is the window manager's work, and only one that says so
// (EWMH) does it. Without one, the window must take the screen's geometry itself; with one, a
// geometry of its own sent beside the request races the window manager's and undoes it.
#pragma once

namespace windowmanager {

// Whether a window's full-screen state is carried out for it: false only on X11 with no running
// window manager that supports _NET_WM_STATE_FULLSCREEN. Asks the X server each call (a window
// manager may start or end at any time).
bool carriesFullScreen();

} // namespace windowmanager
