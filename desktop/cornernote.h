// SPDX-License-Identifier: GPL-3.0-or-later
// The short note in the picture's corner: what the window says (Window::say, told as
// Window::said) shows there for kNoteTime ms, white on a dark box, the mouse passing through it.
// Every feature that tells something in the corner says it through the window.
#pragma once

#include <QObject>

class QLabel;
class QTimer;
class Window;

class CornerNote : public QObject {
    Q_OBJECT

public:
    static const int kNoteTime = 2000; // ms a note stays in the corner

    explicit CornerNote(Window& w); // a child of w, following its said()

    QLabel* label = nullptr; // "lnote"; child of the picture label, hidden when silent

private:
    void show(const QString& words); // the note, for kNoteTime ms

    QTimer* silence = nullptr; // hides the note; child of this
};
