// SPDX-License-Identifier: GPL-3.0-or-later
// The window as the window and playback tests take it: a Window on the test's working folder
// (its list file) with the user's folders in a temporary one of its own (XDG_CONFIG_HOME: the
// remembered choices, and the Pictures folder its user-dirs.dirs names), its dialogs answered
// from the test, what it tells followed by spies, and the first steps most tests take (shown and
// active, playing). A later window of the same test finds what an earlier one remembered when
// given its home.
#pragma once

#include "Orlunedemo.h"
#include "desktop/cornernote.h"
#include "desktop/rooms.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QSettings>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// One row of a _data table: the columns in order, one line however many are texts.
template <typename... Columns> void addRow(const char* name, const Columns&... columns) {
    (QTest::newRow(name) << ... << columns);
}

// The user's folders for a window's life: XDG_CONFIG_HOME and the settings in home, Pictures in
// home/Pictures. Afterwards XDG_CONFIG_HOME is as it was and the settings go to an empty folder
// of the run, never the user's.
class UserFolders {
public:
    explicit UserFolders(const QString& folder) {
        if (folder.isEmpty()) {
            own = std::make_unique<QTemporaryDir>();
            home = own->path();
        } else {
            home = folder;
        }
        QDir(home).mkpath(QStringLiteral("Pictures"));
        QFile dirs(QDir(home).filePath(QStringLiteral("user-dirs.dirs")));
        if (dirs.open(QIODevice::WriteOnly))
            dirs.write("XDG_PICTURES_DIR=\"" + QFile::encodeName(pictures()) + "\"\n");
        had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        was = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
        settingsIn(home);
    }
    ~UserFolders() {
        static QTemporaryDir nobody; // removed as the program ends
        settingsIn(nobody.path());
        if (had)
            qputenv("XDG_CONFIG_HOME", was);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    UserFolders(const UserFolders&) = delete;
    UserFolders& operator=(const UserFolders&) = delete;

    QString pictures() const { return QDir(home).filePath(QStringLiteral("Pictures")); }

    QString home;

private:
    static void settingsIn(const QString& folder) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    }
    std::unique_ptr<QTemporaryDir> own;
    bool had = false; // XDG_CONFIG_HOME before, and its value
    QByteArray was;
};

struct WindowFixture {
    // A window with entries in its list (current: the row made current, -1 none), its user's
    // folders in home (a temporary folder of its own when empty).
    explicit WindowFixture(const QStringList& entries = {}, int current = -1,
                           const QString& home = QString())
        : user(home) {
        w.fileDialog = [this](QWidget* parent, const QString& caption, const QString& dir,
                              const QString& filter) {
            if (parent != &w)
                warnings << QStringLiteral("dialog without the window as parent");
            dialogs << QStringList{caption, dir, filter};
            return chosen;
        };
        w.warningBox = [this](QWidget*, const QString& title, const QString& text) {
            warnings << title + '|' + text;
            reasons << w.failreason;
        };
        w.list->addItems(entries);
        if (current >= 0)
            w.list->setCurrentRow(current);
    }

    // Shown and active, with the keyboard's focus on focus when given.
    bool show(QWidget* focus = nullptr) {
        w.show();
        QApplication::setActiveWindow(&w);
        if (!QTest::qWaitForWindowActive(&w))
            return false;
        if (focus)
            focus->setFocus();
        return true;
    }
    // No open under way: the engine asked for last is there (or failed).
    bool opened(int timeout = 20000) {
        return QTest::qWaitFor([this] { return !w.openingnow(); }, timeout);
    }
    // Shown, then Play, until the current entry's engine shows its first picture.
    bool play(int timeout = 20000) {
        if (!show())
            return false;
        w.Play();
        return QTest::qWaitFor(
            [this] { return !w.openingnow() && !w.flag && w.player && w.player->hasFirstPicture(); },
            timeout);
    }
    // The note in the picture's corner, while it shows.
    QString note() const {
        return rooms.note->label->isVisible() ? rooms.note->label->text() : QString();
    }

    UserFolders user; // before the window: it reads the remembered choices as it is made
    Window w;
    Rooms rooms = furnish(w);   // the desktop's, as the program furnishes its window
    QStringList chosen;         // what the file dialog answers
    QList<QStringList> dialogs; // caption, start folder and filter of each file dialog
    QStringList warnings;       // "title|text" of each warning box
    QStringList reasons;        // the failure's reason with each warning (failreason)

    // What the window told, as it told it; each spy named after its signal.
    QSignalSpy fileChanged{&w, &Window::fileChanged};
    QSignalSpy stateChanged{&w, &Window::stateChanged};
    QSignalSpy positionChanged{&w, &Window::positionChanged};
    QSignalSpy jumped{&w, &Window::jumped};
    QSignalSpy durationChanged{&w, &Window::durationChanged};
    QSignalSpy volumeChanged{&w, &Window::volumeChanged};
    QSignalSpy mutedChanged{&w, &Window::mutedChanged};
    QSignalSpy repeatChanged{&w, &Window::repeatChanged};
    QSignalSpy listModeChanged{&w, &Window::listModeChanged};
    QSignalSpy speedChanged{&w, &Window::speedChanged};
    QSignalSpy tracksChanged{&w, &Window::tracksChanged};
};
