// SPDX-License-Identifier: GPL-3.0-or-later
// Full screen of the picture alone: widgets hidden and layouts' spacing taken away on entering,
// given back on leaving; the window manager's state changes followed through an event filter.
#include "desktop/fullscreen.h"

#include "Orlunedemo.h"
#include "desktop/windowmanager.h"

#include <QEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

FullScreen::FullScreen(Window& window) : QObject(&window), w(window) {
    still = new QTimer(this);
    still->setSingleShot(true);
    still->setInterval(kCursorDelay);
    connect(still, &QTimer::timeout, this, [this] { w.lmedia->setCursor(Qt::BlankCursor); });
    auto* f = new QShortcut(Qt::Key_F, &w);
    f->setAutoRepeat(false);
    connect(f, &QShortcut::activated, this, &FullScreen::Toggle);
    escape = new QShortcut(Qt::Key_Escape, &w);
    escape->setAutoRepeat(false);
    escape->setEnabled(false);
    connect(escape, &QShortcut::activated, this, &FullScreen::Leave);
    w.lmedia->installEventFilter(this);
    w.installEventFilter(this);
}

void FullScreen::Toggle() {
    if (on)
        Leave();
    else
        Enter();
}

void FullScreen::Enter() {
    if (on)
        return;
    on = true;
    entering = true;
    before = w.windowState();
    // Hiding the widget that has the focus passes it on along the focus chain, to a slider that
    // would then take the arrows: the window keeps it while the picture is alone, and the widget
    // that had it gets it back on leaving.
    focus = w.focusWidget();
    w.setFocus(Qt::OtherFocusReason);
    QWidget* central = w.centralWidget();
    for (QWidget* child : central->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child != w.lmedia && !child->isHidden()) {
            hidden << child;
            child->hide();
        }
    }
    QList<QLayout*> layouts = central->findChildren<QLayout*>();
    for (QLayout* layout : layouts) {
        spacings.append({layout, layout->contentsMargins(), layout->spacing()});
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    // The form's layouts give the picture its preferred width only; here it takes the screen.
    policy = w.lmedia->sizePolicy();
    w.lmedia->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    escape->setEnabled(true);
    w.lmedia->setMouseTracking(true);
    normal = w.geometry();
    target = w.screen() ? w.screen()->geometry() : QRect();
    w.showFullScreen();
    // Without a window manager nobody carries out the full-screen state: take the screen here
    // (on the platform window: the widget's own setGeometry would take the state back). With
    // one, it is the window manager's alone.
    if (!target.isEmpty() && !windowmanager::carriesFullScreen())
        w.windowHandle()->setGeometry(target);
    still->start();
    emit switched(true);
}

void FullScreen::Leave() {
    if (!on)
        return;
    on = false;
    entering = false;
    still->stop();
    w.lmedia->setMouseTracking(false);
    w.lmedia->unsetCursor();
    escape->setEnabled(false);
    for (const Spacing& s : spacings) {
        s.layout->setContentsMargins(s.margins);
        s.layout->setSpacing(s.spacing);
    }
    spacings.clear();
    w.lmedia->setSizePolicy(policy);
    for (const QPointer<QWidget>& child : hidden) {
        if (child)
            child->show();
    }
    hidden.clear();
    if (before & Qt::WindowMaximized) {
        w.showMaximized();
    } else {
        w.showNormal();
        w.setGeometry(normal);
    }
    if (focus && focus->isVisibleTo(&w) && focus->isEnabled())
        focus->setFocus(Qt::OtherFocusReason);
    else
        w.list->setFocus(Qt::OtherFocusReason);
    focus.clear();
    emit switched(false);
}

bool FullScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &w) {
        // Entered once the window has the screen.
        if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) && entering &&
            w.geometry() == target)
            entering = false;
        // Anything else that takes the window out of full screen (Showmain from the tray, the
        // window manager) takes the picture-only look with it; but not the window manager's
        // word on a state from before the request, while it has yet to carry that out.
        if (event->type() == QEvent::WindowStateChange && on &&
            !(w.windowState() & Qt::WindowFullScreen) && !(entering && event->spontaneous()))
            Leave();
        return false;
    }
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Toggle();
        return true;
    }
    if (on && event->type() == QEvent::MouseMove) {
        w.lmedia->unsetCursor();
        still->start();
    }
    return false;
}
