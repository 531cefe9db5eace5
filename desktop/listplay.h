// SPDX-License-Identifier: GPL-3.0-or-later
// List mode, in which the end of an entry plays the next one: its switch (L, the picture's
// menu, the desktop's media controls), its name, said in the picture's corner, and its memory
// across starts. Repeat keeps its button: with list mode off it repeats the entry; with list
// mode on it takes the list round from its last entry to its first ("列表循环") instead of
// ending there ("顺序播放"). The window decides what follows an entry; this room tells it the
// mode through setListMode and follows its repeat through repeatChanged.
#pragma once

#include <QObject>
#include <QString>

class Window;

class ListPlay : public QObject {
    Q_OBJECT

public:
    // A child of window; gives it the list mode remembered from the last start.
    explicit ListPlay(Window& window);

    // The name of the list's behaviour at the end of an entry, as the menu shows it.
    QString name() const;

public slots:
    void Listmode(); // switches list mode on or off, says so and remembers it

private:
    Window& w;
    bool repeat = false; // as the window last told it
};
