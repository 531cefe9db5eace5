// SPDX-License-Identifier: GPL-3.0-or-later
// One player per list file. The running player listens on a local socket whose name is derived
// from the user and the list file's absolute path; a later start with the same list file hands
// its working directory and arguments over through it and ends. A lock file around the check
// and the listen keeps two simultaneous starts from both becoming players, and a socket left by
// a player that crashed is removed before listening.
#pragma once

#include <QDir>
#include <QList>
#include <QObject>
#include <QStringList>

class QLocalServer;

class SinglePlayer : public QObject {
    Q_OBJECT

public:
    // listFile: the list file's path (made absolute against the working directory).
    explicit SinglePlayer(const QString& listFile, QObject* parent = nullptr);
    ~SinglePlayer() override;

    // The socket name for a list file's absolute path (the same for every start that shares it).
    static QString serverName(const QString& absoluteListFile);

    enum class Start {
        Player,    // no player runs for this list file: this one is it, and listens from now on
        HandedOff, // the running player took the arguments
        NoAnswer,  // a player runs but did not take them in time
    };
    // Hands arguments (and the working directory) to the player that runs for this list file and
    // waits until it took them; or, when none runs, starts listening as that player.
    Start handOff(const QStringList& arguments);

    bool isListening() const;

signals:
    // A later start handed over its arguments, to be resolved against its working directory.
    // Emitted from the event loop, never from inside the socket's own handling, and one at a
    // time: a hand-over that comes while a slot of an earlier one still runs (a warning box's
    // event loop) is emitted after that slot has returned.
    void arrived(const QStringList& arguments, const QDir& base);

private:
    struct Handed {
        QStringList arguments;
        QDir base;
    };
    void accept();
    void deliver(); // emits arrived for each waiting hand-over, unless one is being emitted
    const QString name;
    QLocalServer* server = nullptr; // child of this, once listening
    QList<Handed> waiting;          // taken, not yet emitted
    bool delivering = false;        // arrived is being emitted
};
