// SPDX-License-Identifier: GPL-3.0-or-later
// Window's way through the playlist: Next, Previous, what follows the end of an entry in list
// mode, and what an entry that fails to open on the way does. Entries that fail are passed
// over, with one warning for the whole run.
#include "Orlunedemo.h"

int Window::following(int dir) const {
    const int count = list->count();
    if (count == 0)
        return -1;
    const int row = list->currentRow();
    if (row < 0)
        return dir > 0 ? 0 : -1;
    const int to = row + dir;
    if (to >= 0 && to < count)
        return to;
    if (listmode && loop == 0)
        return (to + count) % count; // round the list
    return -1;
}

void Window::setListMode(bool on) {
    if (on == listmode)
        return;
    listmode = on;
    emit listModeChanged(listmode);
}

bool Window::goeson() const {
    return listmode ? following(1) >= 0 : loop == 0;
}

void Window::Next() {
    const int row = following(1);
    if (row >= 0)
        playrow(row, 1);
}

void Window::Previous() {
    const int row = following(-1);
    if (row >= 0)
        playrow(row, -1);
}

void Window::playrow(int row, int dir) {
    if (flag) { // a new run of playing
        listwarned = false;
        listfailures = 0;
    }
    list->setCurrentRow(row);
    listdir = dir;
    step = 0;
    if (timer)
        stime->setValue(0);
    playitem = list->item(row)->text();
    openplayer(true);
    if (flag) {
        maketicks();
        flag = false;
    } else {
        startticks();
    }
    playlook(true);
}

void Window::skipfailed(const QString& reason) {
    const bool warn = !listwarned;
    listwarned = true;
    const int row = following(listdir);
    if (row >= 0 && ++listfailures < list->count())
        playrow(row, listdir); // the box below is modal: the next entry opens meanwhile
    else
        endplayback(true);
    if (warn)
        playfailed(reason);
}
