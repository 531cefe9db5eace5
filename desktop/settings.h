// SPDX-License-Identifier: GPL-3.0-or-later
// The user's remembered choices, kept by QSettings in the platform's own place for organisation
// and application "orlune" (~/.config/orlune/orlune.conf on Linux, the registry on Windows). A
// missing, unreadable or damaged store, or a value that is not one of ours, reads as the
// default without a word; a store that cannot be written loses the choice for the next start
// only. The playlist is not kept here: it stays in its own list file.
#pragma once

namespace settings {

// Whether the end of an entry goes on to the next one of the list (false: as before, the end
// stops or repeats the entry).
bool listMode();
void setListMode(bool on);

// Whether the picture keeps its proportions in the label (false: it fills the label).
bool keepProportions();
void setKeepProportions(bool on);

} // namespace settings
