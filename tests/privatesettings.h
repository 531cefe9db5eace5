// SPDX-License-Identifier: GPL-3.0-or-later
// Test programs that build the window keep the user's remembered choices out of reach: from the
// application's start, the choices are read from and written to a temporary folder of the run.
#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

namespace {
void usePrivateSettings() {
    static QTemporaryDir folder; // removed when the program ends
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(usePrivateSettings)
