// SPDX-License-Identifier: GPL-3.0-or-later
// The media information dialog: the engine's description written out as lines of text.
#include "desktop/mediainfo.h"

#include "Orlunedemo.h"
#include "desktop/chapters.h"
#include "engine/MediaEngine.h"
#include "timetext.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStringList>
#include <QVBoxLayout>
#include <cmath>

namespace {

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// n with one decimal, or none from 100 on ("12.3", "123").
QString shortnumber(double n) {
    return QString::number(n, 'f', n < 100.0 ? 1 : 0);
}

QString kindname(orlune::StreamInfo::Kind kind) {
    // There is no default case, so a compiler can warn when a new kind lacks its name; Other falls
    // to the return below.
    switch (kind) {
    case orlune::StreamInfo::Kind::Video:
        return QStringLiteral("视频");
    case orlune::StreamInfo::Kind::Audio:
        return QStringLiteral("音频");
    case orlune::StreamInfo::Kind::Subtitle:
        return QStringLiteral("字幕");
    case orlune::StreamInfo::Kind::Other:
        break;
    }
    return QStringLiteral("其他");
}

} // namespace

// A negative size stands for unknown, while 0 is a real size and gives "0 B". Units step by 1024,
// so 1536 bytes become "1.5 KB".
QString sizetext(qint64 bytes) {
    if (bytes < 0)
        return QStringLiteral("未知");
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double n = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // The comparison uses the value rounded to one decimal: 1048575 bytes are 1023.999 KB, which
    // round to 1024.0 and so become "1.0 MB". The bound on unit keeps the index inside the table;
    // larger sizes stay in TB.
    while (std::round(n * 10.0) / 10.0 >= 1024.0 && unit < 3) {
        n /= 1024.0;
        ++unit;
    }
    return shortnumber(n) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

// Rates step by 1000, not 1024, and 0 counts as unknown here, unlike a size of 0. 128000 gives
// "128 kb/s" and 5400000 gives "5.4 Mb/s".
QString ratetext(qint64 bitsPerSecond) {
    if (bitsPerSecond <= 0)
        return QStringLiteral("未知");
    if (bitsPerSecond < 1000)
        return QStringLiteral("%1 b/s").arg(bitsPerSecond);
    const double kb = static_cast<double>(bitsPerSecond) / 1000.0;
    // The rounded value decides, so 999999 b/s goes on to "1.0 Mb/s" instead of reading "1000
    // kb/s".
    if (std::round(kb) < 1000.0)
        return QStringLiteral("%1 kb/s").arg(std::lround(kb));
    return shortnumber(kb / 1000.0) + QStringLiteral(" Mb/s");
}

QString fpstext(double perSecond) {
    // Up to three decimals, trailing zeros dropped: 25, 29.97, 23.976.
    QString n = QString::number(perSecond, 'f', 3);
    // The three decimals guarantee a point that stops this loop: "30.000" shrinks to "30." and
    // keeps the zero of 30. The point itself goes afterwards.
    while (n.endsWith(QLatin1Char('0')))
        n.chop(1);
    if (n.endsWith(QLatin1Char('.')))
        n.chop(1);
    return n + QStringLiteral(" fps");
}

MediaInformation::MediaInformation(Window& window) : QObject(&window), w(window) {
    auto* key = new QShortcut(Qt::Key_I, &w);
    key->setAutoRepeat(false);
    connect(key, &QShortcut::activated, this, &MediaInformation::Show);
}

QDialog* MediaInformation::dialog() const {
    return box;
}

// Builds the text from its arguments alone, one blank line before each stream and before the
// chapters. Fields of a stream are indented by two spaces.
QString MediaInformation::describe(const orlune::MediaInfo& info,
                                   const std::vector<orlune::Chapter>& chapters) {
    QStringList lines;
    // A field with an empty value leaves no line at all, so callers can pass optional texts
    // without checking them first.
    const auto line = [&lines](const QString& name, const QString& value, int indent = 0) {
        if (!value.isEmpty())
            lines << QString(indent, QLatin1Char(' ')) + name + QStringLiteral("：") + value;
    };
    line(QStringLiteral("文件"), text(info.fileName));
    line(QStringLiteral("容器"), text(info.container));
    line(QStringLiteral("时长"),
         info.duration >= 0.0 ? clocktext(wholeseconds(info.duration)) : QStringLiteral("未知"));
    line(QStringLiteral("大小"), sizetext(info.size));
    line(QStringLiteral("码率"), ratetext(info.bitRate));
    // One counter per kind, indexed by the enumerator's value. A kind added to the enum needs a
    // larger array.
    int counts[4] = {};
    for (const orlune::StreamInfo& s : info.streams) {
        lines << QString();
        // Numbers run within a kind, not over the whole file: a video and two audio streams become
        // "视频 1", "音频 1" and "音频 2".
        const int n = ++counts[static_cast<int>(s.kind)];
        lines << kindname(s.kind) + QStringLiteral(" %1").arg(n) +
                     (s.cover ? QStringLiteral("（封面）") : QString()) +
                     (s.isDefault ? QStringLiteral("（默认）") : QString());
        QString codec = text(s.codec);
        if (!s.profile.empty())
            codec += QStringLiteral(" (%1)").arg(text(s.profile));
        line(QStringLiteral("编码"), codec, 2);
        // When the language's name is no more than its code, the code is written once instead of
        // being repeated in brackets.
        if (!s.language.empty())
            line(QStringLiteral("语言"),
                 s.languageName == s.language
                     ? text(s.language)
                     : QStringLiteral("%1 (%2)").arg(text(s.languageName), text(s.language)),
                 2);
        line(QStringLiteral("标题"), text(s.title), 2);
        if (s.kind == orlune::StreamInfo::Kind::Video) {
            if (s.width > 0 && s.height > 0)
                line(QStringLiteral("分辨率"), QStringLiteral("%1×%2").arg(s.width).arg(s.height),
                     2);
            if (s.frameRate > 0.0)
                line(QStringLiteral("帧率"), fpstext(s.frameRate), 2);
            line(QStringLiteral("像素格式"), text(s.pixelFormat), 2);
            line(QStringLiteral("色彩空间"), text(s.colourSpace), 2);
            line(QStringLiteral("色域"), text(s.primaries), 2);
            line(QStringLiteral("传输特性"), text(s.transfer), 2);
            // A cover picture gets no HDR line; any other video stream gets one, with "否" when no
            // HDR format is given.
            if (!s.cover)
                line(QStringLiteral("HDR"), s.hdr.empty() ? QStringLiteral("否") : text(s.hdr), 2);
        } else if (s.kind == orlune::StreamInfo::Kind::Audio) {
            if (s.sampleRate > 0)
                line(QStringLiteral("采样率"), QStringLiteral("%1 Hz").arg(s.sampleRate), 2);
            if (s.channels > 0)
                line(QStringLiteral("声道"),
                     s.channelLayout.empty()
                         ? QString::number(s.channels)
                         : QStringLiteral("%1 (%2)").arg(s.channels).arg(text(s.channelLayout)),
                     2);
        }
        // A stream's unknown rate is left out, whereas the file's own rate above is written as
        // "未知".
        if (s.bitRate > 0)
            line(QStringLiteral("码率"), ratetext(s.bitRate), 2);
    }
    if (!chapters.empty()) {
        lines << QString() << QStringLiteral("章节");
        // Chapters are numbered from 1 here, but label() takes the index from 0 and adds the 1
        // itself for an untitled chapter.
        for (std::size_t i = 0; i < chapters.size(); ++i)
            line(QString::number(i + 1), Chapters::label(static_cast<int>(i), chapters[i]), 2);
    }
    return lines.join(QLatin1Char('\n'));
}

void MediaInformation::Show() {
    // The engine is held in a local for the whole call, and both the information and the chapters
    // are read from it.
    const auto engine = w.engine();
    if (!engine) {
        w.say(QStringLiteral("没有正在播放的文件"));
        return;
    }
    // The dialog is built on first use and then kept: closing it only hides it, so its size and
    // place last until the next Show.
    if (!box) {
        box = new QDialog(&w);
        box->setObjectName(QStringLiteral("mediainfo"));
        box->setWindowTitle(QStringLiteral("媒体信息"));
        lines = new QPlainTextEdit(box);
        lines->setReadOnly(true);
        lines->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        lines->setLineWrapMode(QPlainTextEdit::NoWrap);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, box);
        // ActionRole neither accepts nor rejects, so copying leaves the dialog open.
        QPushButton* copy =
            buttons->addButton(QStringLiteral("复制"), QDialogButtonBox::ActionRole);
        // Copies the whole text, whatever part of it is selected. The text field is the
        // connection's context, so the lambda cannot run once the field is gone.
        connect(copy, &QPushButton::clicked, lines,
                [t = lines] { QApplication::clipboard()->setText(t->toPlainText()); });
        // The standard Close button has the reject role, so its click arrives as rejected().
        connect(buttons, &QDialogButtonBox::rejected, box, &QDialog::close);
        auto* layout = new QVBoxLayout(box);
        layout->addWidget(lines);
        layout->addWidget(buttons);
        box->resize(520, 560);
    }
    // The text is written anew on each Show, also when the dialog is already open. In between it
    // does not follow the file playing.
    lines->setPlainText(describe(engine->info(), engine->chapters()));
    box->show();
    // show() does nothing for a dialog already visible behind another window, so it is also raised
    // and activated.
    box->raise();
    box->activateWindow();
}
