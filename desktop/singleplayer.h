// SPDX-License-Identifier: GPL-3.0-or-later
// One player per list file. The running player listens on a local socket whose name is derived
// from the user and the list file's absolute path; a later start with the same list file hands
// its working directory and arguments over through it and ends. A lock file around the check
// and the listen keeps two simultaneous starts from both becoming players, and a socket left by
// a player that crashed is removed before listening. On Unix-like systems the socket and its
// lock live in a folder only the user can enter, and a start hands over only to a player of the
// same user; on Windows the socket is a named pipe of the user's session. A player ended by a
// signal leaves its socket file behind: the next player clears those nobody listens on.
#pragma once

#include <QDir>
#include <QList>
#include <QObject>
#include <QStringList>
#include <memory>

class QLocalServer;
class QLockFile;

class SinglePlayer : public QObject {
    Q_OBJECT

public:
    // listFile: the list file's path (made absolute against the working directory).
    explicit SinglePlayer(const QString& listFile, QObject* parent = nullptr);
    ~SinglePlayer() override;

    // The socket name for a list file's absolute path (the same for every start that shares it).
    static QString serverName(const QString& absoluteListFile);

    enum class Start {
        Player,    // no player of this user runs for this list file: this one is it, and listens
                   // from now on (unless no private folder could be had for the socket)
        HandedOff, // the running player took the arguments
        NoAnswer,  // a player runs but did not take them in time
    };
    // Hands arguments (and the working directory) to the player that runs for this list file and
    // waits until it took them; or, when none runs, starts listening as that player.
    Start handOff(const QStringList& arguments);

    bool isListening() const;
    // Where the socket is, or would be: a path in the private folder on Unix-like systems, the
    // bare name on Windows; empty when no private folder could be had.
    QString socketPath() const;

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
    const QString path;
    QLocalServer* server = nullptr; // child of this, once listening
    QList<Handed> waiting;          // taken, not yet emitted
    bool delivering = false;        // arrived is being emitted
};

#ifdef Q_OS_UNIX
namespace userfolder {

// Whether path is a folder that only uid may enter: a real folder (not a symbolic link), owned
// by uid, with no rights for its group or others.
bool isPrivate(const QString& path, uint uid);

// The folder for uid's sockets: runtimeDir (the session's $XDG_RUNTIME_DIR) when it is private,
// else "orlune-<uid>" in fallbackParent, made with mode 0700 when missing and then checked.
// Empty when neither is private (another user made the fallback, or loosened its mode).
QString choose(const QString& runtimeDir, const QString& fallbackParent, uint uid);

// The user the process at the other end of a connected local socket ran as when it connected or
// listened; -1 when the system does not tell.
qint64 peerUser(qintptr descriptor);

// This user's folder for the players' sockets and what else they keep while they run: choose()
// over the session's runtime folder and the temporary files' folder. Empty when neither will do.
QString ofUser();

// Removes from folder the players' sockets that nobody listens on, and the locks left beside
// them; keep (a path) stays whatever it is. A socket whose lock a start holds is left to it.
void clearDeadSockets(const QString& folder, const QString& keep = QString());

// A folder of this process's own in parent, named prefix and a random part, held through a lock
// file beside it (its path and ".lock") while the object lives and removed with it. A folder
// whose lock no running process holds is a dead player's: clearDeadFolders removes it.
class OwnFolder {
public:
    OwnFolder(const QString& parent, const QString& prefix);
    ~OwnFolder();
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;
    bool isValid() const { return !folder.isEmpty(); }
    QString path() const { return folder; }
    QString filePath(const QString& name) const { return QDir(folder).filePath(name); }

private:
    QString folder;                  // empty when it could not be made
    std::unique_ptr<QLockFile> lock; // held while the folder is this process's
};

// Removes the folders (and their locks) in parent named prefix and a random part that OwnFolder
// made for processes now gone.
void clearDeadFolders(const QString& parent, const QString& prefix);

} // namespace userfolder
#endif
