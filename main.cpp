// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point: registers the image bundle, fixes the base directory and the icon paths, shows the
// centred main window and runs the event loop until Quit.
#include "Orlunedemo.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    Q_INIT_RESOURCE(img);
    // The window paints with the raster engine only: skip loading an OpenGL stack on X11.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    setBaseDirectory(QCoreApplication::applicationDirPath());
    Window win;
    win.show();
    return app.exec();
}
