// SPDX-License-Identifier: GPL-3.0-or-later
// OpenLink: what the window's threads (opens, screenshots) report back to, the window while it
// lives; the window cuts it as it goes, so a thread that outlives it reports to nobody.
#pragma once

#include "Orlunedemo.h"

#include <QMetaObject>
#include <functional>
#include <mutex>

struct OpenLink {
    std::mutex m;
    Window* window = nullptr; // cleared as the window goes
    // Runs f on the window's thread, if the window is (still) there.
    void post(std::function<void()> f) {
        std::lock_guard<std::mutex> lk(m);
        if (window)
            QMetaObject::invokeMethod(window, std::move(f), Qt::QueuedConnection);
    }
};
