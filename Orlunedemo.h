// Window: the player's main window. It carries the form (Ui_MainWindow) and all of the program's
// behaviour in its slots: start-up, the tray icon, the playlist and its file. Dialogs go through
// replaceable hooks so that the window can be driven without a person.
#pragma once

#include "paths.h"
#include "ui_Orlune.h"

#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QStringList>
#include <QSystemTrayIcon>
#include <functional>

class QCloseEvent;

// Top-left corner that centres a window of size window on a screen of size screen: each
// difference halved as a real number and truncated toward zero; negative when the window is larger.
QPoint centredPosition(const QSize& screen, const QSize& window);

class Window : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT

public:
    // Builds the form, the tray icon and the playlist, then centres itself on the primary screen.
    explicit Window(QWidget* parent = nullptr);

    // Hooks, replaceable by tests; each default shows the toolkit's modal dialog.
    // Multi-selection open-file dialog; returns the chosen paths, empty when cancelled.
    std::function<QStringList(QWidget*, const QString& caption, const QString& dir,
                              const QString& filter)>
        fileDialog;
    // Modal warning box.
    std::function<void(QWidget*, const QString& title, const QString& text)> warningBox;
    // Modal information box (About).
    std::function<void(QWidget*, const QString& title, const QString& text)> infoBox;
    // Whether the desktop has a system tray; without one, closing the window quits.
    std::function<bool()> trayAvailable;

    QSystemTrayIcon* tp = nullptr; // the tray icon; child of the window

public slots:
    void Tray();                                           // creates and shows tp and its menu
    void Activated(QSystemTrayIcon::ActivationReason why); // middle click hides, click shows
    void Showmain();                                       // shows normally and activates
    void Min();                                            // hides the window
    void About();                                          // the "关于" box
    void Quit();                                           // ends the event loop with status 0

    void Listadd();     // fills the list from the list file in the working directory
    void Add();         // appends the paths chosen in the file dialog, then saves
    void Remove();      // takes the current entry out, then saves
    void Clear();       // empties the list and deletes the list file
    void Listchanged(); // rewrites the list file whole; warns and keeps the old one on failure

protected:
    void closeEvent(QCloseEvent* event) override; // hides while a tray exists, else quits
};
