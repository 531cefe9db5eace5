// SPDX-License-Identifier: GPL-3.0-or-later
// What a subtitle line or style may ask of libass, against what a screen can show: size,
// scale, blur, border, shadow, spacing and shear tags and the styles' fields are clamped before
// libass sees them (a scale of 400 % at most, a size of the script's height, blur and shadows
// within a quarter of it), drawings kept within a script's size of their origin, and a line cut
// to a length. Plain text work, no lock, any thread.
#pragma once

#include <cstddef>
#include <string>

struct ass_track;

namespace orlune::detail {

// The line with every number of a size, scale, blur, border, shadow, spacing or shear tag in
// its override blocks ({\fscx100000}), and every point of its drawings, brought within bounds
// of a playResX x playResY script; the rest as it was.
std::string boundTags(const std::string& line, int playResX, int playResY);
// The same bounds on the track's styles.
void boundStyles(ass_track* track, int playResX, int playResY);
// The line cut to at most bytes, at a UTF-8 character's start.
void cutLine(std::string& line, std::size_t bytes);

} // namespace orlune::detail
