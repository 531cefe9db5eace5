// SPDX-License-Identifier: GPL-3.0-or-later
// The chapters' keys, menu and time bar marks.
#include "desktop/chapters.h"

#include "Orlunedemo.h"
#include "desktop/timebar.h"
#include "timetext.h"

#include <QActionGroup>
#include <QMenu>
#include <QShortcut>
#include <cmath>

namespace {

// A position this close before a chapter's start counts as in it: the clock of an exact jump
// may stand a hair before the picture it opened at.
constexpr double kSlack = 0.05;

// A chapter's title, else "第 N 章" (index from 0).
QString titleOf(int index, const orlune::Chapter& chapter) {
    return chapter.title.empty() ? QStringLiteral("第 %1 章").arg(index + 1)
                                 : QString::fromStdString(chapter.title);
}

} // namespace

// The shortcuts and connections live as long as the window does. The known chapters are filled on
// tracksChanged and dropped when another file comes or playing stops.
Chapters::Chapters(Window& window) : QObject(&window), w(window) {
    const auto key = [this](Qt::Key k, void (Chapters::*act)()) {
        auto* s = new QShortcut(k, &w);
        // Holding the key down moves one chapter, not a run of them.
        s->setAutoRepeat(false);
        connect(s, &QShortcut::activated, this, act);
    };
    key(Qt::Key_PageDown, &Chapters::Nextchapter);
    key(Qt::Key_PageUp, &Chapters::Previouschapter);
    connect(&w, &Window::tracksChanged, this, &Chapters::refresh);
    // The same path told again keeps the chapters and marks already shown.
    connect(&w, &Window::fileChanged, this, [this](const QString& path) {
        if (path != knownpath)
            clear();
    });
    connect(&w, &Window::stateChanged, this, [this](Window::PlayState state) {
        if (state == Window::PlayState::Stopped)
            clear();
    });
}

void Chapters::refresh() {
    const auto engine = w.engine();
    // Without an engine the chapters and marks stay as they were; only clear() empties them.
    if (!engine)
        return;
    known = engine->chapters();
    knownpath = w.playingpath();
    std::vector<timebar::Mark> marks;
    // name(i) reads known, so known must be replaced before the marks are built.
    for (int i = 0; i < static_cast<int>(known.size()); ++i)
        marks.push_back({known[i].start, name(i)});
    timebar::setMarks(*w.stime, marks);
}

void Chapters::clear() {
    known.clear();
    knownpath.clear();
    timebar::setMarks(*w.stime, {});
}

double Chapters::now() const {
    const auto engine = w.engine();
    return engine ? engine->position() : w.position();
}

// The last chapter whose start has been reached wins. With starts 0, 90 and 200, 89.96 gives 1 (90
// <= 90.01) while 89.9 still gives 0.
int Chapters::at(double seconds) const {
    int index = -1;
    for (int i = 0; i < static_cast<int>(known.size()); ++i)
        if (known[i].start <= seconds + kSlack)
            index = i;
    return index;
}

// The index must be in range: vector::at throws std::out_of_range otherwise.
QString Chapters::name(int index) const {
    return titleOf(index, known.at(index));
}

QString Chapters::label(int index, const orlune::Chapter& chapter) {
    return titleOf(index, chapter) + QStringLiteral("  ") +
           clocktext(static_cast<int>(std::floor(chapter.start)));
}

void Chapters::fillMenu(QMenu& menu) {
    QMenu* sub = menu.addMenu(QStringLiteral("章节"));
    auto* radio = new QActionGroup(sub);
    // -1 matches no index, so without an engine, or before the first chapter, no entry is checked.
    const int playing = w.engine() ? at(now()) : -1;
    for (int i = 0; i < static_cast<int>(known.size()); ++i) {
        QAction* a = sub->addAction(label(i, known[i]));
        a->setCheckable(true);
        a->setChecked(i == playing);
        a->setActionGroup(radio);
        // The index is captured by value and Gotochapter checks it again, since the list may have
        // changed by the time the entry is chosen.
        connect(a, &QAction::triggered, this, [this, i] { Gotochapter(i); });
    }
    sub->setEnabled(!known.empty() && w.engine());
}

void Chapters::Nextchapter() {
    // Chapters kept for another path than the one playing must not steer the jump, so the key
    // moves by entry instead.
    if (known.empty() || knownpath != w.playingpath()) {
        w.Next();
        return;
    }
    if (!w.engine())
        return; // a jump on its way: the next press is counted from where it lands
    // Before the first chapter at() gives -1, so next is 0 and the key goes to the first chapter.
    const int next = at(now()) + 1;
    if (next < static_cast<int>(known.size()))
        Gotochapter(next);
    else
        w.Next();
}

void Chapters::Previouschapter() {
    if (known.empty() || knownpath != w.playingpath()) {
        w.Previous();
        return;
    }
    if (!w.engine())
        return;
    const double pos = now();
    const int current = at(pos);
    // With a chapter starting at 90, PgUp at 93 goes back to 90, and at 91 to the chapter before.
    // In the first chapter's opening two seconds, or before it, the previous entry is taken.
    if (current >= 0 && pos - known[current].start > kBackToPrevious)
        Gotochapter(current); // well into it: back to its start
    else if (current > 0)
        Gotochapter(current - 1);
    else
        w.Previous();
}

void Chapters::Gotochapter(int index) {
    if (!w.engine() || index < 0 || index >= static_cast<int>(known.size()))
        return;
    w.say(name(index));
    w.jumpto(known[index].start);
}
