// SPDX-License-Identifier: GPL-3.0-or-later
// The offscreen platform has no tray and no window manager, and says so on every window: the
// window tests keep those lines out of their logs.
#pragma once
#include <QString>
#include <QtGlobal>

// Drops the offscreen platform's noise; everything else still reaches the test log. Called once
// logging has started.
inline void quietOffscreen() {
    static QtMessageHandler testLog = nullptr;
    testLog = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                        const QString& msg) {
        for (const char* noise : {"systemTrayWindowChanged", "No Icon set", "propagateSizeHints",
                                  "does not support raise()"})
            if (msg.contains(QLatin1String(noise)))
                return;
        testLog(type, context, msg);
    });
}
