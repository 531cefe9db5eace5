// SPDX-License-Identifier: GPL-3.0-or-later
// Window's screenshot and its steps by one picture while paused.
#include "desktop/snapshot.h"

#include "Orlunedemo.h"
#include "desktop/trackmenu.h"
#include "listfile.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QStandardPaths>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// How long a screenshot's engine may take to its picture before it is given up.
const auto kShotWait = std::chrono::seconds(20);

// What a screenshot thread reports back to: the window while it lives.
struct ShotLink {
    std::mutex m;
    Window* window = nullptr; // cleared as the window goes
    // Runs f on the window's thread, if the window is (still) there.
    void post(std::function<void(Window&)> f) {
        std::lock_guard<std::mutex> lk(m);
        if (window)
            QMetaObject::invokeMethod(
                window, [w = window, f = std::move(f)] { f(*w); }, Qt::QueuedConnection);
    }
};

// A child of the window that holds its screenshots' link and cuts it as the window goes.
class ShotLinkHolder : public QObject {
public:
    static constexpr const char* kName = "orluneShotLink";
    explicit ShotLinkHolder(Window& w) : QObject(&w), link(std::make_shared<ShotLink>()) {
        setObjectName(QLatin1String(kName));
        link->window = &w;
    }
    ~ShotLinkHolder() override {
        std::lock_guard<std::mutex> lk(link->m);
        link->window = nullptr;
    }
    const std::shared_ptr<ShotLink> link;
};

std::shared_ptr<ShotLink> linkOf(Window& w) {
    QObject* holder =
        w.findChild<QObject*>(QLatin1String(ShotLinkHolder::kName), Qt::FindDirectChildrenOnly);
    if (!holder)
        holder = new ShotLinkHolder(w);
    return static_cast<ShotLinkHolder*>(holder)->link;
}

} // namespace

QString snapshotPath(const QString& folder, const QString& file, double seconds) {
    const qint64 ms = std::max<qint64>(0, std::llround(seconds * 1000.0));
    const QString time = QStringLiteral("%1-%2-%3.%4")
                             .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
                             .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
                             .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                             .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    return QDir(folder).filePath(QFileInfo(file).completeBaseName() + QLatin1Char('_') + time +
                                 QStringLiteral(".png"));
}

void Window::Screenshot() {
    if (flag || !player || !shownframe)
        return; // no picture of a file on the label
    int width = 0, height = 0;
    player->displaySize(&width, &height);
    if (width <= 0 || height <= 0)
        return;
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
                               .filePath(QStringLiteral("Orlune"));
    const double at = shownframe->pts;
    const QString target = snapshotPath(folder, playitem, at);
    // Within the shown picture, clear of its edges.
    const double start = at + 0.25 * player->frameDuration();

    auto shot = std::make_shared<orlune::MediaEngine>();
    shot->setSound(false);
    shot->setOpensPaused(true);
    shot->setOutputSize(width, height);
    shot->setTrackChoice(trackchoices->choiceFor(playitem));
    shot->setSubtitlesVisible(trackchoices->visible());
    struct First {
        std::mutex m;
        std::condition_variable cv;
        bool come = false;
    };
    auto first = std::make_shared<First>();
    shot->setOnFirstPicture([first] {
        std::lock_guard<std::mutex> lk(first->m);
        first->come = true;
        first->cv.notify_all();
    });
    const std::string path = listfile::enginePath(playitem);
    const std::shared_ptr<ShotLink> to = linkOf(*this);
    // Detached, as an open is: a disk that never answers must not hold the program's end.
    std::thread([shot, first, path, start, target, folder, to] {
        std::string error;
        QString said;
        if (shot->openAt(path, start, &error)) {
            {
                std::unique_lock<std::mutex> lk(first->m);
                first->cv.wait_for(lk, kShotWait,
                                   [&] { return first->come || shot->hasFirstPicture(); });
            }
            orlune::FrameStatus status;
            const auto frame = shot->pollFrame(&status);
            if (frame && frame->data) {
                const QImage image(frame->data, frame->width, frame->height, frame->stride,
                                   QImage::Format_RGB888);
                if (QDir().mkpath(folder) && image.save(target, "PNG"))
                    said = QStringLiteral("截图已保存：%1").arg(QDir::toNativeSeparators(target));
                else
                    said = QStringLiteral("无法保存截图：%1").arg(QDir::toNativeSeparators(target));
            } else {
                said = QStringLiteral("无法截图：画面没有取到");
            }
        } else {
            said = QStringLiteral("无法截图：%1").arg(QString::fromStdString(error));
        }
        shot->close();
        to->post([said](Window& w) { w.trackchoices->Say(said); });
    }).detach();
}

void Window::Nextpicture() {
    steppicture(1);
}

void Window::Previouspicture() {
    steppicture(-1);
}

void Window::steppicture(int dir) {
    // Paused, on a picture, with no open under way (a held key steps as fast as they come).
    if (flag || opening || !player || !player->isPaused() || !shownframe)
        return;
    const double frame = player->frameDuration();
    // The middle of the next picture, or of the one before: exact whatever the rounding.
    const double at = shownframe->pts + (dir > 0 ? 1.5 : -0.5) * frame;
    if (at < 0.0 || (lengthknown() && at >= mediatime))
        return; // the first or the last picture: nothing beyond
    resumeat = at;
    step = static_cast<int>(std::floor(at));
    stime->setValue(step);
    openpaused = true;
    openplayer(false);
}
