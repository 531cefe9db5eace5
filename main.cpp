// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point: registers the image bundle, fixes the base directory and the icon paths, hands the
// file arguments to the player already running for this folder's list file or becomes that
// player, shows the centred main window with its rooms furnished, opens the file arguments and
// runs the event loop until Quit.
#include "Orlunedemo.h"
#include "desktop/fullscreen.h"
#include "desktop/openfiles.h"
#include "desktop/rooms.h"
#include "desktop/singleplayer.h"
#include "engineopener.h"
#include "listfile.h"
#include "translations.h"
#ifdef ORLUNE_MPRIS
#include "desktop/mpris/mpris.h"
#endif

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

// The program until Quit; all it made is gone when it returns.
static int run(int argc, char* argv[]) {
    Q_INIT_RESOURCE(img);
    // The window paints with the raster engine only: skip loading an OpenGL stack on X11.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    // Lets the desktop match the window to its desktop entry (and its icon).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.orlune.Orlune"));
    loadQtTranslations(app);
    setBaseDirectory(QCoreApplication::applicationDirPath());

    // What the toolkit left of the arguments, the program's name taken off.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    SinglePlayer single(listfile::fileName());
    switch (single.handOff(arguments)) {
    case SinglePlayer::Start::HandedOff:
        return 0;
    case SinglePlayer::Start::NoAnswer:
        std::fprintf(stderr, "Orlune: the player running for this folder did not answer\n");
        return 1;
    case SinglePlayer::Start::Player:
        break;
    }

    Window win;
    const Rooms rooms = furnish(win);
    QObject::connect(
        &single, &SinglePlayer::arrived, &win,
        [&win, fullscreen = rooms.fullscreen](const QStringList& handed, const QDir& base) {
            if (win.isVisible() && fullscreen->isOn()) {
                win.raise();
                win.activateWindow();
            } else {
                win.Showmain();
            }
            openArguments(win, handed, base);
        });
#ifdef ORLUNE_MPRIS
    new Mpris(win, rooms);
#endif
    win.show();
    if (!arguments.isEmpty())
        QTimer::singleShot(0, &win, [&win, arguments] { openArguments(win, arguments); });
    return app.exec();
}

int main(int argc, char* argv[]) {
    const int status = run(argc, argv);
    // An open or a screenshot still waiting on the disk would go on into the static objects as
    // they are torn down: the program ends without them.
    if (EngineOpener::threadsLeft() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
