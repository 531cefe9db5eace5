// SPDX-License-Identifier: GPL-3.0-or-later
#include "SubtitleFonts.h"

#include "FFmpegHandles.h"

extern "C" {
#include <ass/ass.h>
}

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>

namespace orlune::detail {

namespace {

// libass's caches: glyphs, and megabytes of the bitmaps drawn (its own default is 128 MB, and
// the composite cache half of what is given here).
constexpr int kGlyphCache = 2000;
constexpr int kBitmapCacheMB = 64;

const char kDefaultFont[] = "sans-serif";

std::atomic<long> setUps{0};
std::atomic<long> takes{0};

void quiet(ass_library* library) {
    ass_set_message_cb(
        library, [](int, const char*, va_list, void*) {}, nullptr);
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether an attachment is a font, by its MIME type or its name's extension.
bool isFont(const AVStream* st) {
    const AVDictionaryEntry* name = av_dict_get(st->metadata, "filename", nullptr, 0);
    const AVDictionaryEntry* mime = av_dict_get(st->metadata, "mimetype", nullptr, 0);
    const std::string n = lower(name ? name->value : ""), m = lower(mime ? mime->value : "");
    auto endsWith = [&](const std::string& e) {
        return n.size() >= e.size() && n.compare(n.size() - e.size(), e.size(), e) == 0;
    };
    return m.find("font") != std::string::npos || m.find("truetype") != std::string::npos ||
           m.find("opentype") != std::string::npos || endsWith(".ttf") || endsWith(".otf") ||
           endsWith(".ttc");
}

// The renderers not lent out, for the whole process. Their library is made once and never
// changed after (fonts of a file go to a library of the file's own), so renderers of it may
// draw on several threads at once.
class RendererStore {
public:
    static RendererStore& instance() {
        static RendererStore* store = new RendererStore; // kept for the process's life
        return *store;
    }

    ass_library* library() {
        std::lock_guard<std::mutex> g(m_);
        if (!library_) {
            library_ = ass_library_init();
            if (library_) {
                ass_set_extract_fonts(library_, 0);
                quiet(library_);
            }
        }
        return library_;
    }

    // An idle renderer for key, or null.
    LentRenderer* take(const std::string& key) {
        std::lock_guard<std::mutex> g(m_);
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            LentRenderer* lent = *it;
            if (lent->key == key) {
                idle_.erase(std::next(it).base());
                return lent;
            }
        }
        return nullptr;
    }

    // Keeps the renderer for the next to borrow. Beyond kIdle, one goes: the one idle longest
    // of two with the same fonts, else the one idle longest with a file's own fonts (of use to
    // that file only), else the one idle longest.
    void give(LentRenderer* lent) {
        LentRenderer* dropped = nullptr;
        {
            std::lock_guard<std::mutex> g(m_);
            idle_.push_back(lent);
            if (idle_.size() > kIdle) {
                auto it = std::find_if(idle_.begin(), idle_.end(), [&](const LentRenderer* r) {
                    return std::count_if(idle_.begin(), idle_.end(), [&](const LentRenderer* o) {
                               return o->key == r->key;
                           }) > 1;
                });
                if (it == idle_.end())
                    it = std::find_if(idle_.begin(), idle_.end(),
                                      [](const LentRenderer* r) { return !r->key.empty(); });
                if (it == idle_.end())
                    it = idle_.begin();
                dropped = *it;
                idle_.erase(it);
            }
        }
        delete dropped;
    }

private:
    static constexpr std::size_t kIdle = 2; // the playing engine's and a snapshot's
    std::mutex m_;
    ass_library* library_ = nullptr;
    std::deque<LentRenderer*> idle_;
};

} // namespace

AttachedFonts::~AttachedFonts() {
    if (library)
        ass_library_done(library);
}

std::shared_ptr<const AttachedFonts> takeAttachedFonts(const AVFormatContext* fmt,
                                                       const std::string& mediaKey) {
    if (!fmt)
        return nullptr;
    auto fonts = std::make_shared<AttachedFonts>();
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT || !st->codecpar->extradata ||
            st->codecpar->extradata_size <= 0 || !isFont(st))
            continue;
        const auto size = static_cast<std::size_t>(st->codecpar->extradata_size);
        if (fonts->bytes + size > AttachedFonts::kMaxBytes) {
            ++fonts->leftOut;
            continue;
        }
        if (!fonts->library) {
            fonts->library = ass_library_init();
            if (!fonts->library)
                return nullptr;
            ass_set_extract_fonts(fonts->library, 0);
            quiet(fonts->library);
        }
        const AVDictionaryEntry* name = av_dict_get(st->metadata, "filename", nullptr, 0);
        ass_add_font(fonts->library, name ? name->value : "attachment",
                     reinterpret_cast<const char*>(st->codecpar->extradata),
                     st->codecpar->extradata_size);
        fonts->bytes += size;
        ++fonts->taken;
    }
    if (fonts->taken == 0 && fonts->leftOut == 0)
        return nullptr;
    ++takes;
    // The same file with other fonts is another key.
    fonts->key =
        mediaKey + '\n' + std::to_string(fonts->taken) + '\n' + std::to_string(fonts->bytes);
    return fonts;
}

LentRenderer::~LentRenderer() {
    if (renderer)
        ass_renderer_done(renderer);
    if (ownLibrary && library)
        ass_library_done(library);
}

void LentRendererGiver::operator()(LentRenderer* p) const {
    if (p && p->lentOn && p->fontsSet)
        RendererStore::instance().give(p);
    else
        delete p;
}

LentRendererPtr borrowRenderer(const std::shared_ptr<const AttachedFonts>& fonts,
                               bool scriptFonts) {
    // Fonts left out entirely draw as the system's do.
    const bool own = fonts && fonts->library;
    RendererStore& store = RendererStore::instance();
    const std::string key = own ? fonts->key : std::string();
    if (!scriptFonts)
        if (LentRenderer* idle = store.take(key))
            return LentRendererPtr(idle);
    LentRendererPtr made(new LentRenderer);
    made->key = key;
    made->lentOn = !scriptFonts;
    made->ownLibrary = scriptFonts;
    if (scriptFonts) {
        made->library = ass_library_init();
        if (!made->library)
            return nullptr;
        ass_set_extract_fonts(made->library, 1);
        quiet(made->library);
    } else if (own) {
        made->fonts = fonts;
        made->library = fonts->library;
    } else {
        made->library = store.library();
    }
    if (!made->library)
        return nullptr;
    made->renderer = ass_renderer_init(made->library);
    if (!made->renderer)
        return nullptr;
    ass_set_cache_limits(made->renderer, kGlyphCache, kBitmapCacheMB);
    if (!scriptFonts)
        setUpFonts(*made);
    return made;
}

void setUpFonts(LentRenderer& lent) {
    ass_set_fonts(lent.renderer, nullptr, kDefaultFont, ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
    lent.fontsSet = true;
    ++setUps;
}

long fontSetUpCount() {
    return setUps.load();
}

long attachedFontTakes() {
    return takes.load();
}

} // namespace orlune::detail
