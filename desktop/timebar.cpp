// SPDX-License-Identifier: GPL-3.0-or-later
// The time slider's presses, keys and tooltip.
#include "desktop/timebar.h"

#include "Orlunedemo.h"
#include "timetext.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>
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

// The marks, drawn by a child of the slider over its whole face that lets the mouse through.
class Marks : public QWidget {
public:
    explicit Marks(QSlider* slider) : QWidget(slider), slider(slider) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        slider->installEventFilter(this);
        QObject::connect(slider, &QAbstractSlider::rangeChanged, this, [this] { update(); });
        setGeometry(slider->rect());
        hide();
    }
    std::vector<timebar::Mark> marks;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            setGeometry(slider->rect());
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        if (slider->maximum() <= slider->minimum())
            return;
        QPainter painter(this);
        const int h = height();
        for (const timebar::Mark& m : marks)
            painter.fillRect(timebar::markX(*slider, m.seconds), h / 4, 2, h - h / 2,
                             timebar::kMarkColour);
    }

private:
    QSlider* slider;
};

Marks* marksOf(const QSlider& slider) {
    return slider.findChild<Marks*>(QString(), Qt::FindDirectChildrenOnly);
}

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
    const int at = valueAt(*w.stime, x);
    QString tip = clocktext(at);
    if (const Marks* marks = marksOf(*w.stime)) {
        const Mark* in = nullptr;
        for (const Mark& m : marks->marks)
            if (m.seconds <= at + 0.5)
                in = &m;
        if (in && !in->title.isEmpty())
            tip += QStringLiteral("  ") + in->title;
    }
    return tip;
}

void setMarks(QSlider& slider, const std::vector<Mark>& marks) {
    Marks* drawn = marksOf(slider);
    if (!drawn) {
        if (marks.empty())
            return;
        drawn = new Marks(&slider);
    }
    drawn->marks = marks;
    drawn->setVisible(!marks.empty());
    drawn->raise();
    drawn->update();
}

int markX(const QSlider& slider, double seconds) {
    int first = 0, length = 0, handle = 0;
    travel(slider, &first, &length, &handle);
    const double span = slider.maximum() - slider.minimum();
    double part = span > 0 ? (seconds - slider.minimum()) / span : 0.0;
    part = std::clamp(part, 0.0, 1.0);
    if (upsideDown(slider))
        part = 1.0 - part;
    return first + (handle - 1) / 2 + static_cast<int>(std::lround(part * length));
}

} // namespace timebar
