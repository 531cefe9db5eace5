// SPDX-License-Identifier: GPL-3.0-or-later
// The picture's proportions in the picture label: filled (the picture stretched over the whole
// label, as it has always been) or kept (the picture at the largest size of its shape as seen,
// sample aspect ratio and turn applied, centred on the label's black). Switched by A and the
// picture's menu ("保持画面比例"), said in the corner, remembered across starts. This room holds
// the switch and its memory and tells the window the mode through setKeepProportions; the window
// shows the picture in it (the engine scales each picture to the kept size in its one
// conversion pass).
#pragma once

#include <QObject>

class Window;

class PictureProportions : public QObject {
    Q_OBJECT

public:
    // A child of window; gives it the mode remembered from the last start.
    explicit PictureProportions(Window& window);

public slots:
    void Proportions(); // switches between keeping the proportions and filling the label

private:
    Window& w;
};
