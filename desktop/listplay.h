// SPDX-License-Identifier: GPL-3.0-or-later
// Going through the playlist: the next and previous entry (PgDn/PgUp, the desktop's media
// controls) and list mode, in which the end of an entry plays the next one. Repeat keeps its
// button: with list mode off it repeats the entry; with list mode on it takes the list round
// from its last entry to its first ("列表循环") instead of ending there ("顺序播放"). Entries
// that fail to open on the way are passed over, with one warning for the whole run.
// Window's slots for this live in listplay.cpp.
#pragma once
