// SPDX-License-Identifier: GPL-3.0-or-later
// MPRIS 2 on the session bus (Linux): media keys and the desktop's media controls drive the
// window through its buttons and slots, and see its state (PlaybackStatus, Metadata, Volume,
// LoopStatus, ...). Without a session bus there is no service and nothing is reported. The bus
// hears of changes as the window tells them: each signal of the window (and of its list) has the
// properties read once the event that sent it is done, and those that changed announced.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>
#include <memory>

class FullScreen;
class ListPlay;
class MprisPlayer;
class MprisRoot;
class Speeds;
struct Rooms;
class Window;
namespace userfolder {
class OwnFolder;
}

class Mpris : public QObject {
    Q_OBJECT

public:
    // Registers "org.mpris.MediaPlayer2.orlune" (or, when another player holds that name,
    // "org.mpris.MediaPlayer2.orlune.instance<pid>") for w; a child of w. The cover folders of
    // players that ended without removing theirs (by a signal) go first. The window's rooms
    // (furnished) give full screen, followed and driven for the Fullscreen property, list mode
    // for LoopStatus and the speeds for Rate.
    Mpris(Window& w, const Rooms& rooms);
    ~Mpris() override;
    bool isRegistered() const { return !service.isEmpty(); }
    QString serviceName() const { return service; }

    Window& w;
    FullScreen* const fullscreen; // w's rooms, children of w
    ListPlay* const list;
    Speeds* const speeds;

    // The state the bus sees, read from the window.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    QDBusObjectPath trackId() const;
    qlonglong position() const; // microseconds
    bool canPlay() const;
    bool canSeek() const;

    // Play/pause of the file that is open, whichever entry is current, through the window's
    // play/pause; its entry, when the list holds it, is made current.
    void toggleOpen();

    void changed(); // announces the properties that changed since the last announcement

signals:
    void Seeked(qlonglong position); // relayed by the Player interface

private:
    void soon();               // changed(), once the event under way is done; once for many signals
    MprisRoot* root = nullptr; // the adaptors, children of the object on the bus; null: no bus
    MprisPlayer* player = nullptr;
    bool pending = false; // a changed() is on its way
    bool jumped = false;  // the window jumped since the last announcement
    QString service;
    QVariantMap rootSeen, playerSeen; // properties as last announced
    mutable QString lastitem;         // playitem when the track number was last counted
    mutable int track = 0;            // counts the files played in turn: part of the track id
    // The cover of the file playing, written once per file for mpris:artUrl into a folder of
    // this object's own (removed with it) in the user's runtime folder, beside the socket.
    QString coverurl(const QString& trackid) const;
    mutable std::unique_ptr<userfolder::OwnFolder> covers;
    mutable QString coverfor; // the track id whose cover is written
    mutable QString coverfile;
};

// org.mpris.MediaPlayer2
class MprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ yes)
    Q_PROPERTY(bool CanRaise READ yes)
    Q_PROPERTY(bool CanSetFullscreen READ yes)
    Q_PROPERTY(bool Fullscreen READ fullscreen WRITE setFullscreen)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QStringList SupportedUriSchemes READ schemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ mimeTypes)

public:
    MprisRoot(QObject* object, Mpris& m);
    bool yes() const { return true; }
    bool no() const { return false; }
    bool fullscreen() const;
    void setFullscreen(bool on);
    QString identity() const { return QStringLiteral("Orlune"); }
    QStringList schemes() const { return {QStringLiteral("file")}; }
    QStringList mimeTypes() const { return {}; }

public slots:
    void Raise();
    void Quit();

private:
    Mpris& m;
};

// org.mpris.MediaPlayer2.Player
class MprisPlayer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ yes)

public:
    MprisPlayer(QObject* object, Mpris& m);
    QString playbackStatus() const { return m.playbackStatus(); }
    QString loopStatus() const;
    void setLoopStatus(const QString& status);
    double rate() const;
    void setRate(double rate); // the nearest speed offered; 0 pauses, as Pause does
    double minimumRate() const;
    double maximumRate() const;
    QVariantMap metadata() const { return m.metadata(); }
    double volume() const;
    void setVolume(double volume);
    qlonglong position() const { return m.position(); }
    bool no() const { return false; }
    bool yes() const { return true; }
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canPlay() const { return m.canPlay(); }
    bool canPause() const;
    bool canSeek() const { return m.canSeek(); }

public slots:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath& trackId, qlonglong position);
    void OpenUri(const QString& uri);

signals:
    void Seeked(qlonglong position);

private:
    void moveto(qlonglong position); // as a released drag of the time slider to position

    Mpris& m;
};
