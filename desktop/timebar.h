// SPDX-License-Identifier: GPL-3.0-or-later
// The time slider beyond its form. A press anywhere on it puts the handle's middle under the
// pointer and holds it there, so that its release jumps as the release of a drag does (one new
// engine); the arrow keys and the wheel jump once their new value is in place. Resting on it,
// the pointer is told the time under it ("00:12:34") once a file has been opened. Marks set on
// it (a file's chapters) are drawn over it as thin lines, and the tooltip names the mark the
// time under the pointer is in; without marks the slider looks as its style draws it.
#pragma once

#include <QColor>
#include <QString>
#include <vector>

class QSlider;
class Window;

namespace timebar {

// Gives w's time slider the presses, keys and tooltips above.
void install(Window& w);

// The value a press at x (in slider's own pixels) puts the handle at: its middle under x,
// clamped to the slider's range.
int valueAt(const QSlider& slider, int x);
// Where the handle's middle is while slider stands at value, in slider's own pixels.
int xOf(const QSlider& slider, int value);
// The tooltip for the pointer at x on w's time slider; empty before any file was opened.
QString tipAt(const Window& w, int x);

// A place marked on the time slider: from seconds on, it is called title.
struct Mark {
    double seconds = 0.0;
    QString title;
};
inline const QColor kMarkColour{255, 170, 0};
// Marks drawn over slider from now on, in order of their seconds (none: nothing drawn).
void setMarks(QSlider& slider, const std::vector<Mark>& marks);
// Where the mark at seconds is drawn on slider, in its own pixels.
int markX(const QSlider& slider, double seconds);

} // namespace timebar
