// SPDX-License-Identifier: GPL-3.0-or-later
// The test process's own memory as Linux tells it (/proc/self), for rows that bound what a case
// may take: its peak since the last resetPeak() and what it holds now, in MiB; -1 on systems
// that do not tell.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace orlune::tests {

// The peak resident memory since the last resetPeak(), in MiB.
inline double peakMiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// The resident memory now, in MiB.
inline double residentMiB() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.readAll().split(' ').value(1).toDouble() * 4096.0 / (1024.0 * 1024.0);
}

// Starts the peak anew, giving freed memory back to the system first, so that what an earlier
// case freed is not reused unseen.
inline void resetPeak() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace orlune::tests
