#pragma once
// The window layer drops every event still waiting for a window when it
// destroys that window: a key typed into a dialog in the moment it closes
// (a Space pressed right after OK while the dialog's work still holds the
// program) would vanish with it. These calls hand such keys to another
// window of the program instead.

namespace platform::xsession {

// Message thread. Waits until the X server has sent everything up to now,
// then moves the key presses and releases waiting for the window `from` over
// to the window `to` (both native window handles of the window layer), in
// the order they were typed; the window layer hands them to `to` when it
// next reads its queue. Returns how many were moved (0 without a display).
int redirectPendingKeys(void* from, void* to);

}  // namespace platform::xsession
