// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/trackmenu.h"

#include "Orlunedemo.h"
#include "desktop/chapters.h"
#include "desktop/listplay.h"
#include "desktop/proportions.h"
#include "listfile.h"

#include <QActionGroup>
#include <QFileInfo>
#include <QMenu>
#include <QShortcut>
#include <QTimer>

namespace {

// Carries the user's subtitle and audio choices from one engine to the next. Keys, menu items and
// file loading end in slots that act on the window's current engine and keep the result in choice,
// with choicepath naming its file; engineSetup hands both that choice and the shown flag to each
// new engine. A subtitle choice may still be pending when the engine's call returns, so Settled
// looks again on a timer before it announces the outcome. An audio choice is stored first and then
// takes effect through a jump.
QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

QShortcut* key(Window& w, const QKeySequence& keys, QObject* receiver,
               const std::function<void()>& act) {
    auto* s = new QShortcut(keys, &w);
    // A held key acts once; with repeats, holding # would open the file again and again.
    s->setAutoRepeat(false);
    QObject::connect(s, &QShortcut::activated, receiver, act);
    return s;
}

} // namespace

TrackChoices::TrackChoices(Window& window, ListPlay* list, PictureProportions* shape,
                           Chapters* chapters)
    : QObject(&window), w(window), list(list), shape(shape), chapters(chapters) {
    // Stays idle until Settled finds a choice pending and starts it.
    settle = new QTimer(this);
    settle->setInterval(kSettleLook);
    connect(settle, &QTimer::timeout, this, &TrackChoices::Settled);

    // Lines left out by the engine's bounds on one moment are told once a track; fonts the file
    // carries beyond what is kept for it, once a file.
    connect(&w, &Window::positionChanged, this, [this] {
        const auto engine = w.engine();
        if (!engine)
            return;
        if (engine->subtitlesDropped())
            w.say(QStringLiteral("字幕过多：有些字幕没有显示"));
        else if (engine->subtitleFontsLeftOut() > 0 && fontstold != w.playingpath()) {
            // Remembered only when the message is said, so fonts passed over in favour of the
            // dropped lines are still told at a later position change.
            fontstold = w.playingpath();
            w.say(QStringLiteral("字幕字体过大：%1 个字体没有载入")
                      .arg(engine->subtitleFontsLeftOut()));
        }
    });
    connect(&w, &Window::engineSetup, this,
            [this](orlune::MediaEngine& engine, const QString& path) {
                engine.setTrackChoice(choiceFor(path)); // kept for the same file only
                engine.setSubtitlesVisible(shown);
            });

    key(w, Qt::Key_V, this, [this] { Togglesubtitles(); });
    key(w, Qt::Key_J, this, [this] { Nextsubtitle(); });
    // "#" is Shift+3 on many layouts, where it comes with the Shift held.
    key(w, Qt::Key_NumberSign, this, [this] { Nextaudio(); });
    key(w, QKeySequence(Qt::SHIFT | Qt::Key_NumberSign), this, [this] { Nextaudio(); });

    w.lmedia->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w.lmedia, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = pictureMenu();
        // The menu is a child of the window and popup returns at once, so without this each
        // opening would leave another menu behind until the window goes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(w.lmedia->mapToGlobal(at));
    });
}

QMenu* TrackChoices::pictureMenu() {
    auto* menu = new QMenu(&w);
    fillPictureMenu(*menu);
    return menu;
}

void TrackChoices::fillPictureMenu(QMenu& menu) {
    const auto engine = w.engine();
    const bool on = engine != nullptr;
    const auto group = [&menu](const QString& title, const orlune::TrackLabels& tracks,
                               bool withNone, const std::function<void(int)>& choose) {
        QMenu* sub = menu.addMenu(title);
        auto* radio = new QActionGroup(sub);
        const auto item = [&](const QString& label, int index) {
            QAction* a = sub->addAction(label);
            a->setCheckable(true);
            // A current of -1 checks the "none" item, where there is one.
            a->setChecked(index == tracks.current);
            a->setActionGroup(radio);
            // choose is captured by copy because the function passed to group is gone by the time
            // an item is clicked.
            QObject::connect(a, &QAction::triggered, sub, [choose, index] { choose(index); });
        };
        if (withNone && !tracks.labels.empty())
            item(QStringLiteral("无"), -1);
        for (int i = 0; i < static_cast<int>(tracks.labels.size()); ++i)
            item(text(tracks.labels[i]), i);
        sub->setEnabled(!tracks.labels.empty());
    };
    group(QStringLiteral("音轨"), on ? engine->audioTracks() : orlune::TrackLabels{}, false,
          [this](int i) { Selectaudio(i); });
    group(QStringLiteral("字幕"), on ? engine->subtitleTracks() : orlune::TrackLabels{}, true,
          [this](int i) { Selectsubtitle(i); });
    QAction* load =
        menu.addAction(QStringLiteral("加载字幕文件…"), this, &TrackChoices::Loadsubtitle);
    load->setEnabled(on);
    QAction* hide =
        menu.addAction(QStringLiteral("隐藏字幕"), this, &TrackChoices::Togglesubtitles);
    hide->setCheckable(true);
    // setChecked does not emit triggered, so showing the state here does not toggle it.
    hide->setChecked(!shown);
    // The picture's other items, one line each:
    menu.addSeparator();
    chapters->fillMenu(menu);
    menu.addAction(list->name(), list, &ListPlay::Listmode)->setCheckable(true);
    // constLast is the item just added, so this line must directly follow its addAction.
    menu.actions().constLast()->setChecked(w.listing());
    menu.addAction(QStringLiteral("保持画面比例"), shape, &PictureProportions::Proportions)
        ->setCheckable(true);
    menu.actions().constLast()->setChecked(w.keepsproportions());
    menu.addAction(QStringLiteral("媒体信息"), this, &TrackChoices::informationAsked)
        ->setEnabled(on);
}

orlune::TrackChoice TrackChoices::choiceFor(const QString& path) {
    // Asking for another path discards the kept choice: after file A, then B, a return to A starts
    // with an empty one.
    if (path != choicepath) {
        choice = orlune::TrackChoice{};
        choicepath = path;
    }
    return choice;
}

bool TrackChoices::isSubtitleFile(const QString& path) {
    static const QStringList suffixes{QStringLiteral("srt"), QStringLiteral("ass"),
                                      QStringLiteral("ssa"), QStringLiteral("vtt")};
    // Only the part after the last dot counts, in either case: "Film.en.SRT" gives "srt".
    return suffixes.contains(QFileInfo(path).suffix().toLower());
}

bool TrackChoices::playing() const {
    return w.engine() != nullptr;
}

// While subtitles are shown this uses the engine unchecked, so callers make sure that playing()
// holds. Tracks with none selected read as off, which is told apart from a file without tracks.
QString TrackChoices::subtitleText() const {
    if (!shown)
        return QStringLiteral("字幕：隐藏");
    const orlune::TrackLabels tracks = w.engine()->subtitleTracks();
    if (tracks.current < 0 || tracks.current >= static_cast<int>(tracks.labels.size()))
        return tracks.labels.empty() ? QStringLiteral("字幕：无") : QStringLiteral("字幕：关闭");
    return QStringLiteral("字幕：") + text(tracks.labels[tracks.current]);
}

void TrackChoices::Togglesubtitles() {
    // Flips without an engine too; the next one gets the flag at engineSetup.
    shown = !shown;
    if (const auto engine = w.engine())
        engine->setSubtitlesVisible(shown); // and every engine opened from now on
    if (playing())
        w.say(subtitleText());
    else
        w.say(shown ? QStringLiteral("字幕：显示") : QStringLiteral("字幕：隐藏"));
}

void TrackChoices::Nextsubtitle() {
    if (!playing())
        return;
    const orlune::TrackLabels tracks = w.engine()->subtitleTracks();
    if (tracks.labels.empty()) {
        w.say(QStringLiteral("字幕：无"));
        return;
    }
    // With three tracks the round is 0, 1, 2, -1 and 0 again, since -1 + 1 is the first track.
    int next = tracks.current + 1;
    if (next >= static_cast<int>(tracks.labels.size()))
        next = -1;
    Selectsubtitle(next);
}

void TrackChoices::Selectsubtitle(int index) {
    if (!playing())
        return;
    if (!shown) { // choosing a track is asking to see it
        shown = true;
        w.engine()->setSubtitlesVisible(true);
    }
    std::string error;
    // On failure the kept choice stays as it was, though subtitles may already have been made
    // visible above.
    if (!w.engine()->selectSubtitle(index, &error)) {
        w.say(text(error));
        return;
    }
    // Kept before the choice has settled, so that a jump in the meantime opens with it; Settled
    // stores it again at the end.
    choice = w.engine()->trackChoice();
    choicepath = w.playingpath();
    Settled();
}

void TrackChoices::Settled() {
    if (!playing()) {
        settle->stop();
        return;
    }
    std::string error;
    if (w.engine()->subtitleChoicePending(&error)) {
        // Returns to the event loop instead of waiting; each timeout calls Settled again until
        // nothing is pending.
        settle->start(); // a file being read on the engine's threads: told once it is
        return;
    }
    settle->stop();
    choice = w.engine()->trackChoice();
    choicepath = w.playingpath();
    w.say(error.empty() ? subtitleText() : text(error));
}

void TrackChoices::Nextaudio() {
    if (!playing())
        return;
    const orlune::TrackLabels tracks = w.engine()->audioTracks();
    const int n = static_cast<int>(tracks.labels.size());
    if (n == 0) {
        w.say(QStringLiteral("音轨：无"));
        return;
    }
    // With three tracks, 2 goes to (2 + 1) % 3 = 0. A single track passes its own index, so
    // Selectaudio names it without opening the file again.
    Selectaudio(n > 1 ? (tracks.current + 1) % n : tracks.current);
}

void TrackChoices::Selectaudio(int index) {
    if (!playing())
        return;
    const orlune::TrackLabels tracks = w.engine()->audioTracks();
    const int n = static_cast<int>(tracks.labels.size());
    // Also catches the -1 that Nextaudio passes on when a lone track is not current.
    if (index < 0 || index >= n)
        return;
    w.say(QStringLiteral("音轨 %1/%2：%3").arg(index + 1).arg(n).arg(text(tracks.labels[index])));
    if (index == tracks.current)
        return;
    // Starts from the engine's whole choice so that the subtitle part survives and only audio
    // changes. It must be stored before jumpto, because the new engine takes its tracks from
    // choiceFor.
    choice = w.engine()->trackChoice();
    choice.audio = index;
    choicepath = w.playingpath();
    w.jumpto(w.engine()->position()); // opened again where it is, as a jump does
}

void TrackChoices::Loadsubtitle() {
    if (!playing())
        return;
    const QString dir = QFileInfo(w.playingpath()).absolutePath();
    const QStringList chosen =
        w.fileDialog(&w, QStringLiteral("加载字幕文件"), dir,
                     QStringLiteral("字幕文件 (*.srt *.ass *.ssa *.vtt *.sub)"));
    // The list is empty when the dialog was cancelled.
    if (!chosen.isEmpty())
        Loadsubtitlefile(chosen.first());
}

void TrackChoices::Loadsubtitlefile(const QString& path) {
    if (!playing()) {
        w.say(QStringLiteral("没有正在播放的文件，无法加载字幕"));
        return;
    }
    std::string error;
    if (!w.engine()->loadSubtitleFile(listfile::enginePath(path), &error)) {
        w.say(text(error));
        return;
    }
    // Reached only after a successful load, so a file that fails leaves hidden subtitles hidden.
    if (!shown) {
        shown = true;
        w.engine()->setSubtitlesVisible(true);
    }
    // The loaded file enters the kept choice only here, once Settled finds nothing pending.
    Settled();
}
