#pragma once
// Dialogs belong to the window they were opened from. Under a window manager
// a dialog that is not marked as such can be stacked below its owner, where
// the owner ignores every click and looks frozen; so each dialog window is
// marked transient for its owner and modal before it shows.
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace Nerix {

// The window a new dialog belongs to: the window of the dialog that is
// modal now, else the active window, else the first other window shown.
juce::Component* findDialogOwner(const juce::Component* dialog);

// Marks the dialog's window as a modal dialog transient for the owner's
// window; works before and after the window is shown. Nothing without a
// display or a window.
void keepAboveOwner(juce::Component& dialog, juce::Component* owner);

// Where the window really is on the screen (its top-left corner, as the X
// server has it), or nothing while it is not shown.
std::optional<juce::Point<int>> shownWindowPosition(const juce::Component& window);
// Asks for the shown window to be at this screen position (through the
// window manager, as any client's move).
void requestWindowPosition(const juce::Component& window, juce::Point<int> position);

// For the dialogs JUCE makes itself (file choosers, alerts): once the next
// modal window is up, it is kept above the window that is modal (or active) now.
void keepNextModalAboveOwner();

}  // namespace Nerix
