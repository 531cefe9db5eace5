// SPDX-License-Identifier: GPL-3.0-or-later
// MPRIS 2 adaptors over Window. Every call that acts runs after the bus has had its answer
// (a failure box is modal and must not hold the caller), and reaches a button or a slot.
#include "desktop/mpris/mpris.h"

#include "Orlunedemo.h"
#include "desktop/fullscreen.h"
#include "desktop/listplay.h"
#include "desktop/openfiles.h"
#include "desktop/rooms.h"
#include "desktop/singleplayer.h"
#include "desktop/speed.h"
#include "timetext.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <iterator>

namespace {
// Exposes the window on the session bus through two adaptors on one object. Reads take their
// values from the window when asked; calls that act are checked, then queued through later() onto
// the window's slots and buttons. In the other direction, window signals lead through soon() to
// changed(), which compares fresh values with rootSeen and playerSeen and sends only what differs.
// trackId(), metadata() and coverurl() share the track counter, so reading metadata can advance it
// and write a cover file. Registration must succeed before root is set, and without root nothing
// is announced.
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kCovers = QStringLiteral("orlune-covers-");

// Where the players' cover folders are: the user's own folder, else the temporary files'.
QString coverParent() {
    const QString own = userfolder::ofUser();
    return own.isEmpty() ? QDir::tempPath() : own;
}

bool stopped(const Window& w) {
    return w.playstate() == Window::PlayState::Stopped;
}

// The zero timer fires once control is back in the event loop. If context is destroyed before
// that, act is dropped, so the references it captured are not used late.
void later(QObject* context, const std::function<void()>& act) {
    QTimer::singleShot(0, context, act);
}

// Whether two property values are equal. Track ids are compared by their path: QVariant
// cannot compare them, and would find every look's metadata new.
bool same(const QVariant& a, const QVariant& b) {
    // Values of different types are unequal even when they would convert. An absent value, which
    // is an invalid QVariant, therefore differs from a real one and gets announced.
    if (a.userType() != b.userType())
        return false;
    if (a.userType() == qMetaTypeId<QDBusObjectPath>())
        return a.value<QDBusObjectPath>().path() == b.value<QDBusObjectPath>().path();
    // Metadata is a map with a track id inside, so maps are walked here to bring each entry back
    // to the path comparison above.
    if (a.userType() == QMetaType::QVariantMap) {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        // With sizes equal, looking up x's keys in y is enough. Without this check {a} would match
        // {a, b}.
        if (x.size() != y.size())
            return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it)
            if (!y.contains(it.key()) || !same(it.value(), y.value(it.key())))
                return false;
        return true;
    }
    return a == b;
}

bool same(const QVariantMap& a, const QVariantMap& b) {
    return same(QVariant(a), QVariant(b));
}

// The readable properties of an adaptor, by name.
QVariantMap properties(const QObject* adaptor, const QStringList& skip) {
    QVariantMap values;
    const QMetaObject* meta = adaptor->metaObject();
    // Starting at propertyOffset() leaves out what the base classes declare, such as QObject's
    // objectName.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QString name = QString::fromLatin1(meta->property(i).name());
        if (!skip.contains(name))
            values.insert(name, meta->property(i).read(adaptor));
    }
    return values;
}
} // namespace

// Each early return leaves root, player and service unset. soon() then does nothing and
// isRegistered() stays false, while the window plays on as usual.
Mpris::Mpris(Window& window, const Rooms& rooms)
    : QObject(&window), w(window), fullscreen(rooms.fullscreen), list(rooms.list),
      speeds(rooms.speeds) {
    userfolder::clearDeadFolders(coverParent(), kCovers);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // QtDBus exports adaptors as children of the registered object, so a plain QObject carries
    // both interfaces under one path.
    auto* object = new QObject(this);
    auto* root = new MprisRoot(object, *this);
    auto* player = new MprisPlayer(object, *this);
    connect(this, &Mpris::Seeked, player, &MprisPlayer::Seeked);
    // The object goes up before the name, so a client that reacts to the name appearing finds the
    // interfaces already there.
    if (!bus.registerObject(kPath, object, QDBusConnection::ExportAdaptors))
        return;
    QString name = QStringLiteral("org.mpris.MediaPlayer2.orlune");
    if (!bus.registerService(name)) {
        // With process id 4321 the fallback is org.mpris.MediaPlayer2.orlune.instance4321, which
        // keeps two running players apart.
        name += QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
        if (!bus.registerService(name)) {
            bus.unregisterObject(kPath);
            return;
        }
    }
    service = name;
    this->root = root;
    this->player = player;
    // These first readings are the baseline. Without them the first changed() would announce all
    // properties as new.
    rootSeen = properties(root, {});
    // Position moves all the time during playback, so it is kept out of the comparison; clients
    // read it when they want it and hear of jumps through Seeked.
    playerSeen = properties(player, {QStringLiteral("Position")});
    lastitem = w.playingpath();
    // What the bus sees follows what the window tells, and the list under it (where it goes
    // next, whether there is anything to play).
    connect(&w, &Window::fileChanged, this, &Mpris::soon);
    connect(&w, &Window::stateChanged, this, &Mpris::soon);
    connect(&w, &Window::durationChanged, this, &Mpris::soon);
    connect(&w, &Window::volumeChanged, this, &Mpris::soon);
    connect(&w, &Window::repeatChanged, this, &Mpris::soon);
    connect(&w, &Window::listModeChanged, this, &Mpris::soon);
    connect(&w, &Window::speedChanged, this, &Mpris::soon);
    // Only a flag is kept here, because whether the jump stayed in the same track is known only
    // when changed() compares the metadata.
    connect(&w, &Window::jumped, this, [this] {
        jumped = true;
        soon();
    });
    if (fullscreen)
        connect(fullscreen, &FullScreen::switched, this, &Mpris::soon);
    connect(w.list, &QListWidget::currentRowChanged, this, &Mpris::soon);
    QAbstractItemModel* entries = w.list->model();
    connect(entries, &QAbstractItemModel::rowsInserted, this, &Mpris::soon);
    connect(entries, &QAbstractItemModel::rowsRemoved, this, &Mpris::soon);
    connect(entries, &QAbstractItemModel::modelReset, this, &Mpris::soon);
}

Mpris::~Mpris() = default;

void Mpris::soon() {
    // Several signals in one event, say file, state and duration, share one queued changed().
    if (pending || !root)
        return;
    pending = true;
    QMetaObject::invokeMethod(this, &Mpris::changed, Qt::QueuedConnection);
}

void Mpris::changed() {
    // Cleared before the properties are read, so a signal arriving during the announcement can
    // queue another round.
    pending = false;
    if (!root)
        return;
    const QVariantMap rootNow = properties(root, {});
    const QVariantMap playerNow = properties(player, {QStringLiteral("Position")});
    const auto announce = [](const QString& interface, const QVariantMap& now, QVariantMap& seen) {
        QVariantMap differ;
        // Walking now alone is enough: both maps come from the same adaptor's property list and so
        // have the same keys.
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            if (!same(seen.value(it.key()), it.value()))
                differ.insert(it.key(), it.value());
        }
        seen = now;
        if (differ.isEmpty())
            return;
        QDBusMessage signal =
            QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("PropertiesChanged"));
        // The empty list is the signal's third argument, the names whose values are withheld; here
        // the new values themselves are sent.
        signal << interface << differ << QStringList();
        QDBusConnection::sessionBus().send(signal);
    };
    const QString status = playerNow.value(QStringLiteral("PlaybackStatus")).toString();
    // Must be worked out before announce() overwrites playerSeen, after which old and new metadata
    // would be equal.
    const bool sameTrack = same(playerSeen.value(QStringLiteral("Metadata")),
                                playerNow.value(QStringLiteral("Metadata")));
    announce(kRootInterface, rootNow, rootSeen);
    announce(kPlayerInterface, playerNow, playerSeen);
    // A jump within the track is told where it landed; a repeat's restart of the same file too.
    if (jumped && sameTrack && status != QLatin1String("Stopped"))
        emit Seeked(position());
    // Cleared even when nothing was emitted; otherwise a jump that ended in another track would be
    // reported at some later, unrelated change.
    jumped = false;
}

QString Mpris::playbackStatus() const {
    switch (w.playstate()) {
    case Window::PlayState::Stopped:
        return QStringLiteral("Stopped");
    case Window::PlayState::Paused:
        return QStringLiteral("Paused");
    case Window::PlayState::Playing:
        break;
    }
    return QStringLiteral("Playing");
}

// The number goes up whenever the path differs from the last one seen, so playing A, B, then A
// again gives 1, 2, 3. An id kept from the first A no longer matches, and SetPosition() ignores
// it. Closing and reopening the same file keeps its number, as an empty path leaves lastitem
// alone.
QDBusObjectPath Mpris::trackId() const {
    if (w.playingpath().isEmpty())
        return QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    if (w.playingpath() != lastitem) {
        lastitem = w.playingpath();
        ++track;
    }
    return QDBusObjectPath(QStringLiteral("/org/orlune/track/") + QString::number(track));
}

QVariantMap Mpris::metadata() const {
    QVariantMap data;
    // Comes first because trackId() may advance track, which coverurl() uses in the file name.
    data.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId()));
    if (w.playingpath().isEmpty())
        return data;
    // The file's own tags; without a title, the file's name stands for it.
    const orlune::MediaTags& tags = w.playingtags();
    const QString title = QString::fromStdString(tags.title);
    data.insert(QStringLiteral("xesam:title"),
                title.isEmpty() ? QFileInfo(w.playingpath()).fileName() : title);
    if (!tags.artist.empty())
        data.insert(QStringLiteral("xesam:artist"),
                    QStringList{QString::fromStdString(tags.artist)});
    if (!tags.album.empty())
        data.insert(QStringLiteral("xesam:album"), QString::fromStdString(tags.album));
    const QString art =
        coverurl(data.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path());
    if (!art.isEmpty())
        data.insert(QStringLiteral("mpris:artUrl"), art);
    data.insert(QStringLiteral("xesam:url"), QUrl::fromLocalFile(w.playingpath()).toString());
    // Seconds become microseconds: 200 s is sent as 200000000. An unknown length leaves the key
    // out instead of sending a made-up value.
    if (durationknown(w.duration()))
        data.insert(QStringLiteral("mpris:length"),
                    static_cast<qlonglong>(std::llround(w.duration() * 1e6)));
    return data;
}

// Metadata is read at each look and by clients, so the file is written only when the track id
// changes; later reads return the stored name.
QString Mpris::coverurl(const QString& trackid) const {
    const std::vector<std::uint8_t>& cover = w.playingtags().cover;
    if (cover.empty())
        return QString();
    if (coverfor != trackid) { // another file: its cover replaces the last one's
        if (!coverfile.isEmpty())
            QFile::remove(coverfile);
        coverfile.clear();
        // Set before the writing is tried, so a failure is not repeated at each read. coverfile
        // stays empty then, and the track has no art URL.
        coverfor = trackid;
        if (!covers)
            covers = std::make_unique<userfolder::OwnFolder>(coverParent(), kCovers);
        if (!covers->isValid())
            return QString();
        // The track number gives each cover its own URL, for example cover-3.jpg for track 3 with
        // suffix jpg, so a client caching by URL does not show the last picture.
        const QString name =
            covers->filePath(QStringLiteral("cover-%1.%2")
                                 .arg(track)
                                 .arg(QString::fromStdString(w.playingtags().coverSuffix)));
        QFile file(name);
        // A short write counts as a failure. coverfile is set only after a full one, and file
        // closes with this block, so the data is flushed before the URL is returned.
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(cover.data()),
                       static_cast<qint64>(cover.size())) != static_cast<qint64>(cover.size()))
            return QString();
        coverfile = name;
    }
    return coverfile.isEmpty() ? QString() : QUrl::fromLocalFile(coverfile).toString();
}

qlonglong Mpris::position() const {
    // Widened before multiplying, since a 32-bit product would overflow after 2147 seconds. 75 s
    // gives 75000000.
    return stopped(w) ? 0 : static_cast<qlonglong>(w.position()) * 1000000;
}

bool Mpris::canPlay() const {
    return !stopped(w) || w.list->currentItem();
}

bool Mpris::canSeek() const {
    return !stopped(w) && durationknown(w.duration());
}

void Mpris::toggleOpen() {
    QListWidgetItem* item = w.list->currentItem();
    // A current entry that already names the open file is kept. With the same file twice in the
    // list, the search would otherwise move the selection to the first copy.
    if (!item || item->text() != w.playingpath()) {
        const QList<QListWidgetItem*> same = w.list->findItems(w.playingpath(), Qt::MatchExactly);
        if (!same.isEmpty())
            w.list->setCurrentItem(same.first());
    }
    w.Playpause();
}

MprisRoot::MprisRoot(QObject* object, Mpris& m) : QDBusAbstractAdaptor(object), m(m) {}

bool MprisRoot::fullscreen() const {
    return m.fullscreen && m.fullscreen->isOn();
}

void MprisRoot::setFullscreen(bool on) {
    later(&m, [this, on] {
        if (on)
            m.fullscreen->Enter();
        else
            m.fullscreen->Leave();
    });
}

void MprisRoot::Raise() {
    later(&m, [this] { m.w.Showmain(); });
}

void MprisRoot::Quit() {
    later(&m, [this] { m.w.Quit(); });
}

MprisPlayer::MprisPlayer(QObject* object, Mpris& m) : QDBusAbstractAdaptor(object), m(m) {
    // Seeked arrives by the explicit connection from Mpris; the parent is a plain QObject with no
    // such signal to relay.
    setAutoRelaySignals(false);
}

// Repeat with list mode on goes round the list; with it off, repeats the entry.
QString MprisPlayer::loopStatus() const {
    if (!m.w.repeating())
        return QStringLiteral("None");
    return m.w.listing() ? QStringLiteral("Playlist") : QStringLiteral("Track");
}

void MprisPlayer::setLoopStatus(const QString& status) {
    const bool none = status == QLatin1String("None");
    const bool list = status == QLatin1String("Playlist");
    if (!none && !list && status != QLatin1String("Track"))
        return;
    later(&m, [this, none, list] {
        // The button toggles, so it is clicked only when the state is the opposite of the wish:
        // repeating while None is asked, or not repeating while Track or Playlist is. None leaves
        // list mode as it is.
        if (m.w.repeating() == none)
            m.w.bloop->click();
        if (!none && m.w.listing() != list)
            m.list->Listmode();
    });
}

bool MprisPlayer::canGoNext() const {
    return m.w.following(1) >= 0;
}

bool MprisPlayer::canGoPrevious() const {
    return m.w.following(-1) >= 0;
}

void MprisPlayer::Next() {
    later(&m, [this] { m.w.Next(); });
}

void MprisPlayer::Previous() {
    later(&m, [this] { m.w.Previous(); });
}

double MprisPlayer::rate() const {
    return m.w.rate();
}

void MprisPlayer::setRate(double rate) {
    if (rate == 0.0) { // a client is not to ask for it; a player that gets it pauses
        Pause();
        return;
    }
    // Written as a negation so that NaN, for which each comparison is false, is refused along with
    // negative rates.
    if (!(rate > 0.0) || !std::isfinite(rate))
        return;
    later(&m, [this, rate] { m.speeds->setspeed(rate); });
}

double MprisPlayer::minimumRate() const {
    return kSpeeds[0];
}

double MprisPlayer::maximumRate() const {
    // Index -1 from the end is the last speed. It is the maximum, and kSpeeds[0] the minimum, only
    // while the table is in rising order.
    return std::end(kSpeeds)[-1];
}

double MprisPlayer::volume() const {
    return m.w.svolume->value() / 100.0;
}

void MprisPlayer::setVolume(double volume) {
    // Clamped, then rounded to a percentage: 0.456 becomes 46, 1.7 becomes 100 and -0.2 becomes 0.
    const int value = static_cast<int>(std::lround(qBound(0.0, volume, 1.0) * 100));
    later(&m, [this, value] { m.w.setvolume(value); });
}

bool MprisPlayer::canPause() const {
    return !stopped(m.w);
}

void MprisPlayer::Pause() {
    later(&m, [this] {
        // Checked when the call runs, not when it arrives: toggleOpen() would resume a paused
        // file, so a second queued Pause must find nothing to do.
        if (m.playbackStatus() == QLatin1String("Playing"))
            m.toggleOpen();
    });
}

void MprisPlayer::Play() {
    later(&m, [this] {
        const QString status = m.playbackStatus();
        if (status == QLatin1String("Paused"))
            m.toggleOpen();
        else if (status == QLatin1String("Stopped") && m.w.list->currentItem())
            m.w.Playpause();
    });
}

void MprisPlayer::PlayPause() {
    later(&m, [this] {
        if (!stopped(m.w))
            m.toggleOpen();
        else if (m.w.list->currentItem()) // nothing to play: no box for a call from the bus
            m.w.Playpause();
    });
}

void MprisPlayer::Stop() {
    later(&m, [this] { m.w.bstop->click(); });
}

void MprisPlayer::Seek(qlonglong offset) {
    if (stopped(m.w))
        return;
    // A target before the start is allowed here: at 75 s an offset of -90000000 gives -15000000,
    // which moveto() raises to 0.
    const qlonglong to = m.position() + offset;
    // In a 200 s track at 195 s, an offset of 10000000 reaches 205000000 and goes to the next
    // entry; without a next one the call does nothing.
    if (m.canSeek() && to > std::llround(m.w.duration() * 1e6)) { // past the end: the next
        if (canGoNext())
            Next();
        return;
    }
    moveto(to);
}

void MprisPlayer::SetPosition(const QDBusObjectPath& trackId, qlonglong position) {
    // The id guards against a client that still means the previous track when its call arrives.
    if (stopped(m.w) || trackId != m.trackId())
        return;
    moveto(position);
}

void MprisPlayer::moveto(qlonglong position) {
    if (!m.canSeek())
        return;
    const qlonglong length = std::llround(m.w.duration() * 1e6);
    if (position > length)
        return; // past the end: no place in this track
    // The slider counts whole seconds, so 75900000 becomes 75.
    const int second = static_cast<int>(qMax<qlonglong>(0, position) / 1000000);
    later(&m, [this, second] {
        // Slidemoved() takes no argument, so the target is put in the slider first.
        m.w.stime->setValue(second);
        m.w.Slidemoved();
    });
}

void MprisPlayer::OpenUri(const QString& uri) {
    const QUrl url(uri);
    if (!url.isLocalFile())
        return;
    const QString path = url.toLocalFile();
    // The local path goes the way of a command-line argument, so a file that does not exist ends
    // in the window's warning box.
    later(&m, [this, path] { openArguments(m.w, {path}); });
}
