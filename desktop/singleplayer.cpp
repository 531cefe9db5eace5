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

namespace {
const int kConnectWait = 1000;      // ms for a running player's socket to take the connection
const int kAnswerWait = 10000;      // ms for it to take the arguments
const int kLockWait = 15000;        // ms for another start to finish checking and listening
const qint64 kMaxMessage = 1 << 20; // bytes; a longer message is dropped
const QByteArray kAnswer = QByteArrayLiteral("ok");
} // namespace

SinglePlayer::SinglePlayer(const QString& listFile, QObject* parent)
    : QObject(parent), name(serverName(QFileInfo(listFile).absoluteFilePath())) {}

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

SinglePlayer::Start SinglePlayer::handOff(const QStringList& arguments) {
    QLockFile lock(QDir(QDir::tempPath()).filePath(name + QStringLiteral(".lock")));
    lock.tryLock(kLockWait); // held until the socket below is listening; stale locks are taken

    QLocalSocket socket;
    socket.connectToServer(name);
    if (socket.waitForConnected(kConnectWait)) {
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

    // Nobody answers: a socket file left behind by a player that crashed goes first.
    QLocalServer::removeServer(name);
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &SinglePlayer::accept);
    server->listen(name); // when it fails, this player is simply not found by later starts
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
