// SPDX-License-Identifier: GPL-3.0-or-later
// The chapters of the file playing, as its engine read them: PgDn and PgUp go to the next and
// the previous chapter, and past the last (or before the first) to the next and previous
// entry; in a file without chapters they are the next and previous entry. PgUp more than
// kBackToPrevious into a chapter goes back to its start, within it to the chapter before.
// Each chapter jump is an exact jump to the chapter's start and says the chapter in the
// corner. The picture's context menu gets "章节", each chapter's title and start with the one
// playing checked; the time bar gets a mark at each start and names the chapter in its tooltip.
#pragma once

#include "engine/Chapters.h"

#include <QObject>
#include <QString>
#include <vector>

class QMenu;
class Window;

class Chapters : public QObject {
    Q_OBJECT

public:
    static constexpr double kBackToPrevious =
        2.0; // seconds into a chapter PgUp goes to the one before

    explicit Chapters(Window& window); // a child of window; sets up PgDn and PgUp

    // The chapters of the file playing (none while nothing is open).
    const std::vector<orlune::Chapter>& list() const { return known; }
    // The index of the chapter playing at seconds; -1 before the first or without chapters.
    int at(double seconds) const;
    // The chapter's label: its title, else "第 N 章".
    QString name(int index) const;
    // Chapter index (from 0) of a file as its lists show it: its name, two spaces, its start
    // ("第二章 发展  00:01:30"); an untitled one is "第 N 章".
    static QString label(int index, const orlune::Chapter& chapter);
    // Adds the "章节" submenu to menu (disabled without chapters).
    void fillMenu(QMenu& menu);

public slots:
    void Nextchapter();          // PgDn
    void Previouschapter();      // PgUp
    void Gotochapter(int index); // jumps to the start of chapter index and says its name

private:
    void refresh(); // known and the time bar's marks follow the engine shown
    void clear();
    double now() const; // the position playing, in seconds

    Window& w;
    std::vector<orlune::Chapter> known;
    QString knownpath; // the file known is for
};
