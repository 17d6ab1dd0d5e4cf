/*
 * Probes the display through a connection of its own, closed at once, so the answer holds only for
 * that moment.
 */
#include <platform/xsession/DisplayCheck.h>

#include <X11/Xlib.h>

#include <cstdio>

namespace platform::xsession {

bool displayAvailable() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
}

bool requireDisplay(const char* programName) {
    if (displayAvailable()) return true;
    // Null makes Xlib name the display that XOpenDisplay(nullptr) just tried.
    const char* name = XDisplayName(nullptr);
    std::fprintf(stderr, "%s needs a graphical display; cannot open display \"%s\".\n",
                 programName != nullptr ? programName : "This program", name != nullptr ? name : "");
    return false;
}

}  // namespace platform::xsession
