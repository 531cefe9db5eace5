// SPDX-License-Identifier: GPL-3.0-or-later
#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool loadQtTranslations(QCoreApplication& app, const QLocale& locale) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
    auto* translator = new QTranslator(&app); // lives as long as the application
    // "qt_" is the catalogue that gathers qtbase and the other modules' for one language.
    if (translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"), folder) &&
        app.installTranslator(translator))
        return true;
    delete translator;
    return false;
}
