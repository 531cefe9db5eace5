// SPDX-License-Identifier: GPL-3.0-or-later
// The fonts subtitles are drawn in, and libass renderers set up with them. Setting fonts up
// (fontconfig's configuration and font list) costs tens of milliseconds, so renderers with their
// fonts set up are lent from one store for the whole process and given back when a renderer lets
// go: the engine a jump opens borrows the one the closed engine used. The store and its libass
// library live as long as the process (threads of closing engines may still give back at exit);
// it keeps at most two idle renderers, one with the system's fonts before one with a file's.
// The fonts a media file carries (Matroska attachments) are taken once per file, by the file's
// subtitles, into a libass library of their own, shared by every renderer lent with them: read
// out of the container once, held once (libass's copy), kept for the file's jumps and repeats.
// At most AttachedFonts::kMaxBytes of them a file (the rest left out and counted, for a note).
// A library is never changed once its renderers are made, so they may draw on several threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct ass_library;
struct ass_renderer;
struct AVFormatContext;

namespace orlune::detail {

// A media file's own fonts in a libass library of their own; never changed once made.
struct AttachedFonts {
    // Fonts are taken in the file's order while they fit in this (a CJK collection is some
    // 120 MB); a font beyond it is left out.
    static constexpr std::size_t kMaxBytes = 256u << 20;

    AttachedFonts() = default;
    ~AttachedFonts();
    AttachedFonts(const AttachedFonts&) = delete;
    AttachedFonts& operator=(const AttachedFonts&) = delete;

    ass_library* library = nullptr; // owned
    std::string key;                // whose fonts: the renderers lent with them go by it
    int taken = 0;
    std::size_t bytes = 0; // of the fonts taken
    int leftOut = 0;       // fonts beyond kMaxBytes
};

// Takes the fonts fmt carries into a library of their own, under mediaKey (the file as it is
// now); null when it carries none or libass fails. Each is copied once, into libass.
std::shared_ptr<const AttachedFonts> takeAttachedFonts(const AVFormatContext* fmt,
                                                       const std::string& mediaKey);

// A libass renderer with its fonts set up, and the library it was made from.
struct LentRenderer {
    ass_library* library = nullptr;             // the store's, the fonts', or its own
    ass_renderer* renderer = nullptr;           // owned
    std::shared_ptr<const AttachedFonts> fonts; // a file's own, kept while drawn with
    std::string key;                            // whose fonts: empty for the system's
    bool ownLibrary = false;                    // made for a script's own fonts ([Fonts])
    bool lentOn = true;                         // goes back to the store (a script's does not)
    bool fontsSet = false;                      // ass_set_fonts done
    bool warm = false;                          // the plain font loaded
    ~LentRenderer();
};
struct LentRendererGiver {
    void operator()(LentRenderer* p) const; // back to the store, or freed
};
using LentRendererPtr = std::unique_ptr<LentRenderer, LentRendererGiver>;

// An idle renderer of the store for fonts (null: the system's), else one made new: on the
// store's library, on the fonts' library, or, for scriptFonts, on a library of its own that
// takes in the fonts written into a script (never lent on; its fonts are set up once the
// script's header is read). Null when libass fails. Glyph and bitmap caches are limited.
LentRendererPtr borrowRenderer(const std::shared_ptr<const AttachedFonts>& fonts, bool scriptFonts);
// Sets the renderer's fonts up (fontconfig's configuration and cache: the slow part).
void setUpFonts(LentRenderer& lent);
// How many times this process has set fonts up for a renderer.
long fontSetUpCount();
// How many times this process has taken a file's fonts into libass (for tests).
long attachedFontTakes();

} // namespace orlune::detail
