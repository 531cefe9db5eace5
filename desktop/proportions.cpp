// SPDX-License-Identifier: GPL-3.0-or-later
// The switch between a picture that fills the label and one that keeps its proportions.
#include "desktop/proportions.h"

#include "Orlunedemo.h"
#include "desktop/settings.h"

PictureProportions::PictureProportions(Window& window) : QObject(&window), w(window) {
    w.setKeepProportions(settings::keepProportions());
}

void PictureProportions::Proportions() {
    const bool keep = !w.keepsproportions();
    settings::setKeepProportions(keep);
    w.setKeepProportions(keep);
    w.say(keep ? QStringLiteral("保持画面比例") : QStringLiteral("填满窗口"));
}
