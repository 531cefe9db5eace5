// SPDX-License-Identifier: GPL-3.0-or-later
// List mode's switch and its memory.
#include "desktop/listplay.h"

#include "Orlunedemo.h"
#include "desktop/settings.h"

ListPlay::ListPlay(Window& window) : QObject(&window), w(window) {
    // The signal tells later changes only, so the present value is read here first.
    repeat = w.repeating();
    connect(&w, &Window::repeatChanged, this, [this](bool on) { repeat = on; });
    w.setListMode(settings::listMode());
}

QString ListPlay::name() const {
    return repeat ? QStringLiteral("列表循环") : QStringLiteral("顺序播放");
}

void ListPlay::Listmode() {
    const bool on = !w.listing();
    settings::setListMode(on);
    w.setListMode(on);
    // Switching off names the mode being left, as in "顺序播放：关闭".
    w.say(on ? name() : name() + QStringLiteral("：关闭"));
}
