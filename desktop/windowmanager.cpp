// SPDX-License-Identifier: GPL-3.0-or-later
// The EWMH check for a running window manager on X11: the root window names a check window that
// names itself, and the root's list of supported hints holds the full-screen state.
#include "desktop/windowmanager.h"

#include <QGuiApplication>
#include <QString>

#ifdef ORLUNE_XCB
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

namespace {

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : XCB_ATOM_NONE;
}

// The 32-bit values of window's property (of the given type); empty when it has none.
std::vector<uint32_t> values(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                             xcb_atom_t type) {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, window, property, type, 0, 4096);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

} // namespace
#endif

namespace windowmanager {

bool carriesFullScreen() {
#ifdef ORLUNE_XCB
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        return true;
    int number = 0;
    Connection c(xcb_connect(nullptr, &number));
    if (xcb_connection_has_error(c.get()))
        return true; // nothing to tell by: as with a window manager
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    for (int i = 0; i < number && it.rem > 0; ++i)
        xcb_screen_next(&it);
    if (it.rem == 0)
        return true;
    const xcb_window_t root = it.data->root;
    const xcb_atom_t check = atom(c.get(), "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t supported = atom(c.get(), "_NET_SUPPORTED");
    const xcb_atom_t fullscreen = atom(c.get(), "_NET_WM_STATE_FULLSCREEN");
    // A window manager that ended leaves the root's names behind, not its check window.
    const std::vector<uint32_t> wm = values(c.get(), root, check, XCB_ATOM_WINDOW);
    if (wm.empty() || values(c.get(), wm.front(), check, XCB_ATOM_WINDOW) != wm)
        return false;
    for (const uint32_t hint : values(c.get(), root, supported, XCB_ATOM_ATOM)) {
        if (hint == fullscreen)
            return true;
    }
    return false;
#else
    return true;
#endif
}

} // namespace windowmanager
