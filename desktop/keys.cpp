// SPDX-License-Identifier: GPL-3.0-or-later
// Keys of the main window: QShortcuts on the window that click the form's buttons or run its
// slots, and widget key claims through ShortcutOverride.
#include "desktop/keys.h"

#include "Orlunedemo.h"
#include "desktop/listplay.h"
#include "desktop/proportions.h"
#include "desktop/snapshot.h"
#include "desktop/speed.h"
#include "desktop/windowmanager.h"

#include <QAbstractButton>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QShortcut>
#include <functional>

namespace {

// Claims keys for a widget whose own handling of them must win over the window's shortcuts.
class KeyClaim : public QObject {
public:
    KeyClaim(QWidget* widget, QList<int> keys) : QObject(widget), keys(std::move(keys)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
                if (keys.contains(key->key()))
                    event->accept(); // delivered to the widget as a key press
            }
        }
        return false;
    }

private:
    const QList<int> keys;
};

// Enter or Return on a list entry does what a double click on it does.
class ListEnter : public QObject {
public:
    explicit ListEnter(QListWidget* list) : QObject(list), list(list) {
        list->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        QListWidgetItem* item = list->currentItem();
        if (item && !key->isAutoRepeat()) // held down, it plays (or pauses) once
            emit list->itemDoubleClicked(item);
        return true;
    }

private:
    QListWidget* list;
};

// Focus coming to the list (at start, by Tab, back from full screen) chooses no entry: Qt would
// make the first one current, and Remove, Delete, Enter and Space would then act on an entry the
// user never chose. A click, a double click or an arrow key chooses one.
class FocusChoosesNothing : public QObject {
public:
    explicit FocusChoosesNothing(QListWidget* list) : QObject(list), list(list) {
        list->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::FocusIn || list->currentItem())
            return false;
        // The list's own handling first (a virtual call: QObject::event is public), then what it
        // made current is taken back.
        static_cast<QObject*>(list)->event(event);
        if (list->currentItem())
            list->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        return true;
    }

private:
    QListWidget* list;
};

enum class Repeat { No, Yes }; // whether holding the key repeats it

void shortcut(QWidget* parent, const QKeySequence& keys, Repeat repeat,
              const std::function<void()>& act, Qt::ShortcutContext context = Qt::WindowShortcut) {
    auto* s = new QShortcut(keys, parent);
    s->setContext(context);
    s->setAutoRepeat(repeat == Repeat::Yes);
    QObject::connect(s, &QShortcut::activated, parent, act);
}

} // namespace

Keys::Keys(Window& w, ListPlay* list, PictureProportions* shape, Snapshot* shot, Speeds* speeds)
    : QObject(&w) {
    for (QAbstractButton* button : w.centralWidget()->findChildren<QAbstractButton*>())
        button->setFocusPolicy(Qt::NoFocus);
    // The sliders keep their keys for Tab but take no focus from a click either, so that a drag
    // leaves the window's arrows as they were.
    w.stime->setFocusPolicy(Qt::TabFocus);
    w.svolume->setFocusPolicy(Qt::TabFocus);

    const auto press = [](QAbstractButton* button) { return [button] { button->click(); }; };
    const auto volume = [&w](QAbstractSlider::SliderAction step) {
        return [&w, step] { w.svolume->triggerAction(step); };
    };
    // Space pauses and resumes what is open, whichever entry is highlighted; only when nothing is
    // open does it play the current entry, as the play button does, or the first one when none
    // is current.
    shortcut(&w, Qt::Key_Space, Repeat::No, [&w] { w.Playpause(); });
    shortcut(&w, Qt::Key_Left, Repeat::Yes, press(w.bfastback));
    shortcut(&w, Qt::Key_Right, Repeat::Yes, press(w.bfastforward));
    shortcut(&w, Qt::Key_M, Repeat::No, press(w.bmute));
    shortcut(&w, QKeySequence(Qt::CTRL | Qt::Key_O), Repeat::No, press(w.badd));
    shortcut(&w, Qt::Key_Up, Repeat::Yes, volume(QAbstractSlider::SliderSingleStepAdd));
    shortcut(&w, Qt::Key_Down, Repeat::Yes, volume(QAbstractSlider::SliderSingleStepSub));
    // The volume also on keys that no widget of the window takes for itself, the list included.
    shortcut(&w, Qt::Key_0, Repeat::Yes, volume(QAbstractSlider::SliderSingleStepAdd));
    shortcut(&w, Qt::Key_9, Repeat::Yes, volume(QAbstractSlider::SliderSingleStepSub));
    shortcut(&w, QKeySequence(Qt::CTRL | Qt::Key_Up), Repeat::Yes,
             volume(QAbstractSlider::SliderSingleStepAdd));
    shortcut(&w, QKeySequence(Qt::CTRL | Qt::Key_Down), Repeat::Yes,
             volume(QAbstractSlider::SliderSingleStepSub));
    shortcut(&w, Qt::Key_L, Repeat::No, [list] { list->Listmode(); });
    shortcut(&w, Qt::Key_A, Repeat::No, [shape] { shape->Proportions(); });
    shortcut(&w, Qt::Key_S, Repeat::No, [shot] { shot->Screenshot(); });
    shortcut(&w, Qt::Key_Period, Repeat::Yes, [&w] { w.Nextpicture(); });
    shortcut(&w, Qt::Key_Comma, Repeat::Yes, [&w] { w.Previouspicture(); });
    shortcut(&w, Qt::Key_BracketRight, Repeat::No, [speeds] { speeds->Faster(); });
    shortcut(&w, Qt::Key_BracketLeft, Repeat::No, [speeds] { speeds->Slower(); });
    shortcut(&w, Qt::Key_Backspace, Repeat::No, [speeds] { speeds->Normalspeed(); });
    shortcut(w.list, Qt::Key_Delete, Repeat::No, press(w.bremove), Qt::WidgetWithChildrenShortcut);
    // A keyboard's own media keys, where the desktop leaves them to the window in front.
    // (Most keyboards' play/pause key comes as MediaPlay.)
    shortcut(&w, Qt::Key_MediaTogglePlayPause, Repeat::No, [&w] { w.Playpause(); });
    shortcut(&w, Qt::Key_MediaPlay, Repeat::No, [&w] { w.Playpause(); });
    shortcut(&w, Qt::Key_MediaStop, Repeat::No, press(w.bstop));
    shortcut(&w, Qt::Key_MediaNext, Repeat::No, [&w] { w.Next(); });
    shortcut(&w, Qt::Key_MediaPrevious, Repeat::No, [&w] { w.Previous(); });

    new KeyClaim(w.list, {Qt::Key_Up, Qt::Key_Down, Qt::Key_Return, Qt::Key_Enter});
    new ListEnter(w.list);
    new FocusChoosesNothing(w.list);
    for (QWidget* slider : {static_cast<QWidget*>(w.stime), static_cast<QWidget*>(w.svolume)})
        new KeyClaim(slider, {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down});
}
