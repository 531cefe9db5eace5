// SPDX-License-Identifier: GPL-3.0-or-later
// The local socket between a running player and later starts for the same list file. A start
// sends one message, its working directory and its arguments in a QDataStream, and waits for
// the two bytes "ok"; the player answers at once and hands the arguments on from its event loop.
#include "desktop/singleplayer.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#ifdef Q_OS_UNIX
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {
const int kConnectWait = 1000;      // ms for a running player's socket to take the connection
const int kAnswerWait = 10000;      // ms for it to take the arguments
const int kLockWait = 15000;        // ms for another start to finish checking and listening
const qint64 kMaxMessage = 1 << 20; // bytes; a longer message is dropped
const QByteArray kAnswer = QByteArrayLiteral("ok");

// The socket's path for a server name: in the user's private folder on Unix-like systems (empty
// when there is none), the bare name (a named pipe) on Windows.
QString socketPathFor(const QString& name) {
#ifdef Q_OS_UNIX
    const QString folder = userfolder::ofUser();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
#else
    return name;
#endif
}

QString lockPathFor(const QString& name, const QString& socketPath) {
#ifdef Q_OS_UNIX
    Q_UNUSED(name)
    return socketPath + QStringLiteral(".lock");
#else
    Q_UNUSED(socketPath)
    return QDir(QDir::tempPath()).filePath(name + QStringLiteral(".lock"));
#endif
}

// Whether a start may wait for the lock at path: it is free, or held by this user. A lock that
// another user made is not waited for.
bool mayWaitFor(const QString& lockPath) {
#ifdef Q_OS_UNIX
    struct stat st;
    return ::lstat(QFile::encodeName(lockPath).constData(), &st) != 0 || st.st_uid == ::getuid();
#else
    Q_UNUSED(lockPath)
    return true;
#endif
}

// Whether the player at the other end of socket runs as this user.
bool sameUser(const QLocalSocket& socket) {
#ifdef Q_OS_UNIX
    return userfolder::peerUser(socket.socketDescriptor()) == qint64(::getuid());
#else
    Q_UNUSED(socket)
    return true;
#endif
}
} // namespace

SinglePlayer::SinglePlayer(const QString& listFile, QObject* parent)
    : QObject(parent), name(serverName(QFileInfo(listFile).absoluteFilePath())),
      path(socketPathFor(name)) {}

SinglePlayer::~SinglePlayer() = default;

QString SinglePlayer::serverName(const QString& absoluteListFile) {
    // The home folder keeps users apart where the socket's folder is shared between them.
    const QByteArray key = (QDir::homePath() + QLatin1Char('\n') + absoluteListFile).toUtf8();
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex();
    return QStringLiteral("orlune-") + QString::fromLatin1(hash.left(24));
}

bool SinglePlayer::isListening() const {
    return server && server->isListening();
}

QString SinglePlayer::socketPath() const {
    return path;
}

SinglePlayer::Start SinglePlayer::handOff(const QStringList& arguments) {
    if (path.isEmpty()) {
        qWarning("Orlune: no folder of this user's own for the player's socket: "
                 "later starts will not find this player");
        return Start::Player;
    }
    const QString lockPath = lockPathFor(name, path);
    QLockFile lock(lockPath);
    // Held until the socket below is listening; stale locks are taken.
    lock.tryLock(mayWaitFor(lockPath) ? kLockWait : 0);

    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(kConnectWait)) {
        if (sameUser(socket)) {
            QByteArray message;
            QDataStream out(&message, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_15); // the same for a Qt 5 and a Qt 6 build
            out << QDir::currentPath() << arguments;
            socket.write(message);
            QByteArray answer;
            while (answer.size() < kAnswer.size() && socket.waitForReadyRead(kAnswerWait))
                answer += socket.readAll();
            return answer.startsWith(kAnswer) ? Start::HandedOff : Start::NoAnswer;
        }
        // Another user's server gets nothing; its socket goes as a dead player's does.
        socket.abort();
    }

    // Nobody answers: a socket file left behind by a player that crashed goes first.
    QLocalServer::removeServer(path);
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &SinglePlayer::accept);
    server->listen(path); // when it fails, this player is simply not found by later starts
#ifdef Q_OS_UNIX
    // Players ended by a signal (a logout, a kill) left their sockets behind.
    userfolder::clearDeadSockets(QFileInfo(path).path(), path);
#endif
    return Start::Player;
}

void SinglePlayer::accept() {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > kMaxMessage) {
                socket->abort();
                return;
            }
            QDataStream in(socket);
            in.setVersion(QDataStream::Qt_5_15);
            in.startTransaction();
            QString base;
            QStringList arguments;
            in >> base >> arguments;
            if (!in.commitTransaction())
                return; // the rest is still on its way
            socket->write(kAnswer);
            socket->flush();
            // Handed on from the event loop: a slot may open a modal box, whose event loop
            // deletes this socket once the start hangs up, under this very readyRead.
            waiting.append({arguments, QDir(base)});
            QMetaObject::invokeMethod(
                this, [this] { deliver(); }, Qt::QueuedConnection);
        });
    }
}

void SinglePlayer::deliver() {
    if (delivering)
        return; // the hand-over being emitted emits this one after it
    delivering = true;
    while (!waiting.isEmpty()) {
        const Handed next = waiting.takeFirst();
        emit arrived(next.arguments, next.base);
    }
    delivering = false;
}

#ifdef Q_OS_UNIX
namespace userfolder {

bool isPrivate(const QString& path, uint uid) {
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

QString choose(const QString& runtimeDir, const QString& fallbackParent, uint uid) {
    if (QDir::isAbsolutePath(runtimeDir) && isPrivate(runtimeDir, uid))
        return QDir::cleanPath(runtimeDir);
    if (fallbackParent.isEmpty())
        return QString();
    const QString own =
        QDir::cleanPath(QDir(fallbackParent).filePath(QStringLiteral("orlune-%1").arg(uid)));
    // One already there is taken only as it passes the check below: it is never changed.
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    return isPrivate(own, uid) ? own : QString();
}

qint64 peerUser(qintptr descriptor) {
#ifdef Q_OS_LINUX
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 ||
        size != sizeof cred)
        return -1;
    return cred.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(int(descriptor), &uid, &gid) != 0)
        return -1;
    return uid;
#endif
}

QString ofUser() {
    return choose(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath(), ::getuid());
}

namespace {

bool isSocket(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The names in folder that match pattern, by its first group (the name without ".lock"), once.
QStringList namesIn(const QString& folder, const QRegularExpression& pattern) {
    QSet<QString> names;
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::System |
                                                       QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch match = pattern.match(entry);
        if (match.hasMatch())
            names.insert(match.captured(1));
    }
    return QStringList(names.cbegin(), names.cend());
}

} // namespace

void clearDeadSockets(const QString& folder, const QString& keep) {
    static const QRegularExpression player(QStringLiteral("^(orlune-[0-9a-f]{24})(\\.lock)?$"));
    const QDir dir(folder);
    for (const QString& name : namesIn(folder, player)) {
        const QString socketPath = dir.filePath(name);
        if (socketPath == keep)
            continue;
        // A lock that a dead start left is taken, and goes when let go.
        QLockFile lock(socketPath + QStringLiteral(".lock"));
        if (!lock.tryLock(0) || !isSocket(socketPath))
            continue; // a start is checking it or listening on it; or no socket at all
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(kConnectWait)) {
            socket.abort(); // a running player's
            continue;
        }
        if (socket.error() == QLocalSocket::ConnectionRefusedError ||
            socket.error() == QLocalSocket::ServerNotFoundError)
            QFile::remove(socketPath);
    }
}

OwnFolder::OwnFolder(const QString& parent, const QString& prefix) {
    if (parent.isEmpty())
        return;
    for (int tries = 0; tries < 8 && folder.isEmpty(); ++tries) {
        const QString path = QDir(parent).filePath(
            prefix + QString::number(QRandomGenerator::global()->generate64(), 36));
        // The lock comes first: a folder without it is never taken for a dead player's.
        auto held = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
        held->setStaleLockTime(0);
        if (!held->tryLock(0) || ::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
            continue;
        lock = std::move(held);
        folder = path;
    }
}

OwnFolder::~OwnFolder() {
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
    // The lock goes after the folder, as it is let go.
}

void clearDeadFolders(const QString& parent, const QString& prefix) {
    if (parent.isEmpty())
        return;
    const QRegularExpression own(
        QStringLiteral("^(%1[0-9a-z]+)(\\.lock)?$").arg(QRegularExpression::escape(prefix)));
    const QDir dir(parent);
    for (const QString& name : namesIn(parent, own)) {
        const QString path = dir.filePath(name);
        QLockFile lock(path + QStringLiteral(".lock"));
        lock.setStaleLockTime(0); // however old, a running process's lock is held
        if (!lock.tryLock(0))
            continue;
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            QDir(path).removeRecursively();
    }
}

} // namespace userfolder
#endif
