// SPDX-License-Identifier: GPL-3.0-or-later
// The author's name and the project page's address: the one place they are set, shared by the
// label under the playlist and the About box of the tray menu, which also shows the version.
#pragma once

#include <QString>

namespace about {

// Shown after "作者：".
inline QString author() {
    return QStringLiteral("Orlune 开发组");
}

// The project's web page; opened by the link under the playlist, shown in the About box.
inline QString pageUrl() {
    return QStringLiteral("https://github.com/orlune/Orlune");
}

// Rich text of the label under the playlist: the author line, then the link "访问Github".
inline QString labelText() {
    return QStringLiteral("作者：") + author() + QStringLiteral("<br>") +
           QStringLiteral("<A href='") + pageUrl() + QStringLiteral("'>访问Github</a>");
}

// The program's version, the project's version in CMake ("1.0.0").
inline QString version() {
    return QStringLiteral(ORLUNE_VERSION);
}

// Plain text of the About box: the author line, the page line, then the version line.
inline QString boxText() {
    return QStringLiteral("作者：") + author() + QStringLiteral("\nGithub：") + pageUrl() +
           QStringLiteral("\n版本：") + version();
}

} // namespace about
