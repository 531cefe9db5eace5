// SPDX-License-Identifier: GPL-3.0-or-later
// Window: construction, the tray icon and the playlist. Playback slots live beside this file.
#include "Orlunedemo.h"

#include "about.h"
#include "listfile.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>

QPoint centredPosition(const QSize& screen, const QSize& window) {
    return QPoint(static_cast<int>((screen.width() - window.width()) / 2.0),
                  static_cast<int>((screen.height() - window.height()) / 2.0));
}

namespace {

// A modal message box that, once closed, never counts as the last window closing: with the main
// window hidden in the tray, closing it must not end the program.
void messageBox(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                const QString& detail = QString()) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setAttribute(Qt::WA_QuitOnClose, false);
    box.setInformativeText(detail);
    box.exec();
}

} // namespace

Window::Window(QWidget* parent) : QMainWindow(parent) {
    fileDialog = [](QWidget* p, const QString& caption, const QString& dir, const QString& filter) {
        return QFileDialog::getOpenFileNames(p, caption, dir, filter);
    };
    warningBox = [this](QWidget* p, const QString& title, const QString& text) {
        messageBox(QMessageBox::Warning, p, title, text, failreason);
    };
    infoBox = [](QWidget* p, const QString& title, const QString& text) {
        messageBox(QMessageBox::Information, p, title, text);
    };
    trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

    // What the signals carry, for connections and spies across the event loop.
    qRegisterMetaType<Window::PlayState>();
    qRegisterMetaType<orlune::MediaTags>();
    setupUi(this);
    opener = new EngineOpener([this](int id) { return prepareopen(id); }, this);
    connect(opener, &EngineOpener::opened, this, &Window::opened);
    connect(svolume, &QSlider::valueChanged, this, &Window::volumeChanged);
    lmedia->installEventFilter(this);
    labout->setText(about::labelText());
    Tray();
    Listadd();
    lmedia->setScaledContents(!keepproportions); // kept: the label centres the picture on black
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(centredPosition(screen->geometry().size(), size()));
}

void Window::Tray() {
    tp = new QSystemTrayIcon(QIcon(idirC), this);
    connect(tp, &QSystemTrayIcon::activated, this, &Window::Activated);
    tp->setToolTip(QStringLiteral("Orlune"));

    auto* menu = new QMenu; // no parent widget; lives as long as tp
    connect(tp, &QObject::destroyed, menu, [menu] { delete menu; });
    const auto entry = [this, menu](const QString& icon, const QString& text,
                                    void (Window::*slot)()) {
        auto* action = new QAction(QIcon(icon), text, this);
        connect(action, &QAction::triggered, this, slot);
        menu->addAction(action);
    };
    entry(idirC, QStringLiteral("显示主页面"), &Window::Showmain);
    entry(idirC, QStringLiteral("隐藏主页面"), &Window::Min);
    entry(idirabout, QStringLiteral("关于"), &Window::About);
    entry(idirexit, QStringLiteral("退出"), &Window::Quit);
    tp->setContextMenu(menu);
    tp->show();
}

void Window::Activated(QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::MiddleClick)
        Min();
    else if (why == QSystemTrayIcon::Trigger)
        Showmain();
}

void Window::Showmain() {
    showNormal();
    raise();
    activateWindow();
}

void Window::Min() {
    hide();
}

void Window::About() {
    infoBox(this, QStringLiteral("关于"), about::boxText());
}

void Window::Quit() {
    QCoreApplication::exit(0);
}

void Window::closeEvent(QCloseEvent* event) {
    if (trayAvailable()) {
        event->ignore();
        hide();
        return;
    }
    event->accept();
    Quit();
}

void Window::Listadd() {
    QFile file(listfile::fileName());
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return;
    list->addItems(listfile::decode(file.readAll()));
}

void Window::Add() {
    Append(fileDialog(this, QStringLiteral("添加到播放列表"), QStringLiteral("."),
                      QStringLiteral("媒体文件(*)")));
}

void Window::Remove() {
    delete list->takeItem(list->currentRow());
    Listchanged();
}

void Window::Clear() {
    list->clear();
    QFile file(listfile::fileName());
    if (file.exists() && !file.remove())
        warningBox(this, QStringLiteral("错误"),
                   QStringLiteral("无法删除播放列表文件 %1：%2")
                       .arg(listfile::fileName(), file.errorString()));
}

void Window::Append(const QStringList& paths) {
    list->addItems(paths);
    Listchanged();
}

void Window::Openfiles(const QStringList& paths) {
    if (paths.isEmpty())
        return;
    const int first = list->count();
    Append(paths);
    list->setCurrentRow(first);
    // The same path already playing goes on playing: Play on it would pause it.
    if (!flag && paths.first() == playitem && !player->isPaused())
        return;
    Play();
}

void Window::say(const QString& words) {
    emit said(words);
}

void Window::Listchanged() {
    QStringList entries;
    entries.reserve(list->count());
    for (int i = 0; i < list->count(); ++i)
        entries << list->item(i)->text();

    // Written beside the old file and swapped in whole; a short write or a failed flush (a full
    // disk) cancels it, since QSaveFile's commit alone does not notice either.
    const QByteArray bytes = listfile::encode(entries);
    QSaveFile file(listfile::fileName());
    const bool opened = file.open(QIODevice::WriteOnly);
    if (opened && file.write(bytes) == bytes.size() && file.flush() && file.commit())
        return;
    file.cancelWriting();
    const QString reason = listfile::saveFailure(listfile::fileName(), opened);
    warningBox(this, QStringLiteral("错误"),
               QStringLiteral("无法保存播放列表文件 %1：%2").arg(listfile::fileName(), reason));
}
