#pragma once
// The program's menu, shown by the title-bar menu button.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Nerix {

// Fills the menu in its fixed order. A command the command manager knows
// becomes a command item (its name, key and enabled state follow the
// command); one it does not know (or every item, without a command
// manager) shows greyed out.
void fillApplicationMenu(juce::PopupMenu& menu, juce::ApplicationCommandManager* commands);

}  // namespace Nerix
