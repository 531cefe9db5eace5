// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own texts (the buttons of message boxes, the file dialog) in the user's language, from the
// catalogues that come with Qt. The window's own texts are fixed Chinese and take no catalogue.
#pragma once

#include <QLocale>

class QCoreApplication;

// Loads Qt's catalogue for locale into app, if one is found; returns whether it was.
bool loadQtTranslations(QCoreApplication& app, const QLocale& locale = QLocale::system());
