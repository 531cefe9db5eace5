// SPDX-License-Identifier: GPL-3.0-or-later
// The picture alone on the whole screen: the window goes full screen with every widget but the
// picture label hidden and no margins, so the label's black fills the screen around the picture.
// The pointer hides after kCursorDelay ms without moving over it. F or a double click on the
// picture toggles; Esc leaves. A window manager brings the window to the screen in its own time:
// until the window has it, the window manager's word on the state of before is no leave.
#pragma once

#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSizePolicy>

class QLayout;
class QShortcut;
class QTimer;
class QWidget;
class Window;

class FullScreen : public QObject {
    Q_OBJECT

public:
    static const int kCursorDelay = 2000; // ms the pointer stays still before it hides

    explicit FullScreen(Window& window); // a child of window; sets up F, Esc and the double click
    bool isOn() const { return on; }

public slots:
    void Toggle(); // enters, or leaves
    void Enter();  // nothing when on already
    void Leave();  // back to the window state and widgets of before; nothing when off

signals:
    void switched(bool on); // entered or left

protected:
    // The picture label's mouse, and the window's state changing under it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Spacing {
        QLayout* layout;
        QMargins margins;
        int spacing;
    };
    Window& w;
    bool on = false;
    bool entering = false;           // on, and the window not yet seen on the whole screen
    QRect target;                    // the screen's geometry, taken on entering
    Qt::WindowStates before;         // the window state to go back to
    QRect normal;                    // and the geometry
    QList<QPointer<QWidget>> hidden; // widgets hidden on entering, shown again on leaving
    QList<Spacing> spacings;         // layout spacing taken away on entering
    QSizePolicy policy;              // the picture label's own, while it fills the screen
    QPointer<QWidget> focus;         // the widget that had the keyboard focus on entering
    QTimer* still = nullptr;         // hides the pointer; child of this
    QShortcut* escape = nullptr;     // Esc, enabled only while on; child of the window
};
