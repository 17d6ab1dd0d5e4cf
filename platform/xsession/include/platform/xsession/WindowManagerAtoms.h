#pragma once
// The names a window manager reads from a window: its protocols (close,
// focus), its type and state, and the request for no frame. JUCE's window
// layer looks these atoms up once, without creating them, and sets a
// property only when its atom exists. On a display whose window manager has
// not started yet (a session that starts the program and the window manager
// together) they do not exist: the windows then come up without them, and
// the window manager that starts a moment later frames a window that draws
// its own title bar, or has no protocol to close it by. Atoms live as long as
// the display, so creating them first is enough.
namespace platform::xsession {

// Creates the atoms on the default display; false when there is no display.
// Call before the window layer starts (before the first window).
bool createWindowManagerAtoms();

// Whether the X window (a peer's native handle) is mapped; true when it
// cannot be asked (no display, no such window), so that callers do nothing.
// A window mapped while a window manager was still starting may have had its
// map request dropped: it then stays unmapped until mapped again.
bool isWindowMapped(unsigned long window);

}  // namespace platform::xsession
