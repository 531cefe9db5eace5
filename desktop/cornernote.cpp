// SPDX-License-Identifier: GPL-3.0-or-later
// The corner note: a label over the picture, shown anew by each thing said.
#include "desktop/cornernote.h"

#include "Orlunedemo.h"

#include <QLabel>
#include <QTimer>

CornerNote::CornerNote(Window& w) : QObject(&w) {
    // As a child of the picture label, the note is placed in the picture's own coordinates and
    // hides along with it.
    label = new QLabel(w.lmedia);
    label->setObjectName(QStringLiteral("lnote"));
    label->setStyleSheet(
        QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, 160);"
                       " font-size: 15pt; padding: 6px 10px; border-radius: 4px; }"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->hide();
    silence = new QTimer(this);
    silence->setSingleShot(true);
    silence->setInterval(kNoteTime);
    connect(silence, &QTimer::timeout, label, &QWidget::hide);
    connect(&w, &Window::said, this, &CornerNote::show);
}

void CornerNote::show(const QString& words) {
    label->setText(words);
    // The size must follow the new text, so this comes after setText.
    label->adjustSize();
    label->move(12, 12);
    label->show();
    label->raise();
    // Starting a running timer restarts it, so a note that replaces another gets its full time.
    silence->start();
}
