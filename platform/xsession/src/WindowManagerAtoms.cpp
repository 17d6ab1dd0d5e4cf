/*
 * Both functions ask the server over a short-lived connection of their own, so they work without
 * the window layer and leave its event queue alone.
 */
#include <platform/xsession/WindowManagerAtoms.h>

#include <X11/Xlib.h>

#include <array>

namespace platform::xsession {

bool createWindowManagerAtoms() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    std::array names{
        "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
        "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
        "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_ALLOWED_ACTIONS",
        "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE",
        "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_WIN_HINTS", "KWM_WIN_DECORATION",
        "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE"};
    // Sized from the list, because XInternAtoms writes one id per name; the ids are then dropped,
    // as only their existence on the server matters.
    std::array<Atom, names.size()> atoms{};
    // One round trip; the server has made every atom when it answers.
    XInternAtoms(display, const_cast<char**>(names.data()), int(names.size()), False, atoms.data());
    XCloseDisplay(display);
    return true;
}

bool isWindowMapped(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return true;
    XWindowAttributes attributes{};
    // Window 0 is never asked about: it counts as unknown, which gives true below.
    const bool known = window != 0 && XGetWindowAttributes(display, window, &attributes) != 0;
    XCloseDisplay(display);
    // IsUnviewable, a mapped window with an unmapped ancestor, also counts as mapped.
    return !known || attributes.map_state != IsUnmapped;
}

}  // namespace platform::xsession
