// SPDX-License-Identifier: GPL-3.0-or-later
// The time slider's presses, keys and tooltip.
#include "desktop/timebar.h"

#include "Orlunedemo.h"
#include "timetext.h"

#include <QEvent>
#include <QHelpEvent>
#include <QProxyStyle>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolTip>
#include <memory>

namespace {

// The slider's style with the left button among those whose press sets the handle where it is,
// as the middle button already does; everything else is the application's style.
class PressSetsStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* answer) const override {
        const int base = QProxyStyle::styleHint(hint, option, widget, answer);
        return hint == SH_Slider_AbsoluteSetButtons ? base | Qt::LeftButton : base;
    }
};

// What the slider's own style option holds (QSlider keeps its filling protected).
QStyleOptionSlider optionOf(const QSlider& slider) {
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = slider.orientation();
    option.maximum = slider.maximum();
    option.minimum = slider.minimum();
    option.tickPosition = slider.tickPosition();
    option.tickInterval = slider.tickInterval();
    option.upsideDown = slider.orientation() == Qt::Horizontal
                            ? slider.invertedAppearance() != (option.direction == Qt::RightToLeft)
                            : !slider.invertedAppearance();
    option.direction = Qt::LeftToRight; // the style has taken it into upsideDown
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    option.singleStep = slider.singleStep();
    option.pageStep = slider.pageStep();
    if (slider.orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    return option;
}

// The span the handle's left edge travels over: its first pixel and its length.
void travel(const QSlider& slider, int* first, int* length, int* handle) {
    const QStyleOptionSlider option = optionOf(slider);
    const QStyle* style = slider.style();
    const QRect groove =
        style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, &slider);
    const QRect knob =
        style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider);
    *first = groove.x();
    *handle = knob.width();
    *length = groove.right() - knob.width() + 1 - groove.x();
}

bool upsideDown(const QSlider& slider) {
    return optionOf(slider).upsideDown;
}

// Takes the slider's tooltip events for the time under the pointer.
class Tips : public QObject {
public:
    Tips(Window& w) : QObject(w.stime), w(w) { w.stime->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != w.stime || event->type() != QEvent::ToolTip)
            return QObject::eventFilter(watched, event);
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = timebar::tipAt(w, help->pos().x());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // Moved on, the pointer brings the next tooltip event soon: the text follows it.
            QToolTip::showText(help->globalPos(), tip, w.stime);
        }
        return true;
    }

private:
    Window& w;
};

} // namespace

namespace timebar {

void install(Window& w) {
    QSlider* stime = w.stime;
    auto* style = new PressSetsStyle;
    style->setParent(&w); // outlives the slider, which goes with the window's central widget
    stime->setStyle(style);
    // The arrow keys and the wheel move the slider without a drag and its release: jump as a
    // release would, once the new value is in place. A press holds the handle, and its release
    // jumps: a jump made since, or a handle still held, leaves nothing to do here.
    const auto jumps = std::make_shared<int>(0); // as the window told them
    QObject::connect(&w, &Window::jumped, stime, [jumps] { ++*jumps; });
    QObject::connect(stime, &QAbstractSlider::actionTriggered, &w, [&w, stime, jumps](int action) {
        if (action == QAbstractSlider::SliderNoAction || stime->isSliderDown() ||
            stime->sliderPosition() == stime->value())
            return;
        QTimer::singleShot(0, &w, [&w, stime, jumps, before = *jumps] {
            if (!stime->isSliderDown() && *jumps == before)
                w.Slidemoved();
        });
    });
    new Tips(w);
}

int valueAt(const QSlider& slider, int x) {
    int first = 0, length = 0, handle = 0;
    travel(slider, &first, &length, &handle);
    return QStyle::sliderValueFromPosition(slider.minimum(), slider.maximum(),
                                           x - (handle - 1) / 2 - first, length,
                                           upsideDown(slider));
}

int xOf(const QSlider& slider, int value) {
    int first = 0, length = 0, handle = 0;
    travel(slider, &first, &length, &handle);
    return first + (handle - 1) / 2 +
           QStyle::sliderPositionFromValue(slider.minimum(), slider.maximum(), value, length,
                                           upsideDown(slider));
}

QString tipAt(const Window& w, int x) {
    if (!w.timer)
        return QString(); // nothing opened yet: the bar stands for no time
    return clocktext(valueAt(*w.stime, x));
}

} // namespace timebar
