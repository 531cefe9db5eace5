// SPDX-License-Identifier: GPL-3.0-or-later
// Remembered choices over QSettings in its native format.
#include "desktop/settings.h"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace {

const char* const kListMode = "playlist/listMode";
const char* const kKeepProportions = "picture/keepProportions";

QSettings store() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("orlune"),
                     QStringLiteral("orlune"));
}

// A switch as stored ("true"/"false", or 1/0 in the registry); anything else is the default.
bool readSwitch(const char* key, bool fallback) {
    const QVariant value = store().value(QLatin1String(key));
    if (value.userType() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

void writeSwitch(const char* key, bool on) {
    QSettings s = store();
    s.setValue(QLatin1String(key), on);
    s.sync();
}

} // namespace

namespace settings {

bool listMode() {
    return readSwitch(kListMode, false);
}

void setListMode(bool on) {
    writeSwitch(kListMode, on);
}

bool keepProportions() {
    return readSwitch(kKeepProportions, false);
}

void setKeepProportions(bool on) {
    writeSwitch(kKeepProportions, on);
}

} // namespace settings
