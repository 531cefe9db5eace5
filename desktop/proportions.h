// SPDX-License-Identifier: GPL-3.0-or-later
// The picture's proportions in the picture label: filled (the picture stretched over the whole
// label, as it has always been) or kept (the picture at the largest size of its shape as seen,
// sample aspect ratio and turn applied, centred on the label's black). Switched by A and the
// picture's menu ("保持画面比例"), told in the corner, remembered across starts. The engine
// scales each picture to the kept size in its one conversion pass; the window only scales a
// picture made for another area or mode (one converted ahead of a change, a paused one, a
// cover). Window's slots for this live in proportions.cpp.
#pragma once
