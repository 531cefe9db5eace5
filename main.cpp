// Entry point: registers the image bundle, fixes the base directory and the icon paths, shows the
// centred main window and runs the event loop until Quit.
#include "Orlunedemo.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    Q_INIT_RESOURCE(img);
    QApplication app(argc, argv);
    setBaseDirectory(QCoreApplication::applicationDirPath());
    Window win;
    win.show();
    return app.exec();
}
