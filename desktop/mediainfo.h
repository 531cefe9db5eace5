// SPDX-License-Identifier: GPL-3.0-or-later
// Media information: I, or "媒体信息" in the picture's menu, shows a dialog that describes the
// file playing (its name, container, length, size and bit rate, and each stream's kind, codec,
// language and title with its picture or sound details, and its chapters) as text to select and
// copy. The description is the engine's copy made at open: the window's thread reads no file
// for it.
// With nothing open the corner says so and no dialog shows.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <vector>

namespace orlune {
struct Chapter;
struct MediaInfo;
} // namespace orlune
class QDialog;
class QPlainTextEdit;
class Window;

class MediaInformation : public QObject {
    Q_OBJECT

public:
    explicit MediaInformation(Window& window); // a child of window; sets up I

    // The dialog shown last (objectName "mediainfo", a child of the window), null before any.
    QDialog* dialog() const;

    // The description as the dialog shows it, one fact a line, the chapters (title and start)
    // last.
    static QString describe(const orlune::MediaInfo& info,
                            const std::vector<orlune::Chapter>& chapters = {});

public slots:
    void Show(); // the dialog for the file playing, or the note that nothing plays

private:
    Window& w;
    QPointer<QDialog> box;           // made on first use, kept for the next; child of the window
    QPlainTextEdit* lines = nullptr; // the dialog's, read-only
};

// "12.3 MB" of a size in bytes (1024 to a kilobyte), "4.5 Mb/s" of a rate in bits a second
// (1000 to a kilobit), "29.97 fps" of pictures a second: as a desktop player shows them.
QString sizetext(qint64 bytes);
QString ratetext(qint64 bitsPerSecond);
QString fpstext(double perSecond);
