#pragma once
// The browser draws the application's menus from List parameters whose items
// are menu entries, and sends the keys it sees as key texts. An entry is
// "1" or "0" (enabled), the label, the name of the parameter it acts on and
// that parameter's type letter, separated by 0x1E; "#" alone is a separator.
// A key text is the browser's key code in decimal, 0x1E, then the names of
// the pressed modifiers.

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Lumivex {

inline constexpr char kMenuFieldSeparator = '\x1E';
inline constexpr std::string_view kMenuSeparator = "#";

std::string makeMenuEntry(bool enabled, std::string_view label, std::string_view parameterName, char typeLetter);
// The command's short name as label and its enabled state from the command
// manager; an empty entry when the command has no target now.
std::string makeCommandMenuEntry(juce::ApplicationCommandManager& commands, juce::CommandID command,
                                 std::string_view parameterName, char typeLetter, bool forceDisabled);
std::string makeCommandMenuEntryWithLabel(juce::ApplicationCommandManager& commands, juce::CommandID command,
                                          std::string_view label, std::string_view parameterName, char typeLetter,
                                          bool forceDisabled);
// Drops separators and empty entries from the end.
void trimMenuEntries(std::vector<std::string>& entries);
// Appends a separator when an entry that is not empty follows the last separator.
void appendMenuSeparator(std::vector<std::string>& entries);

// Browser key codes and modifier names to the key presses of the command table.
class KeyCommandUtil final : public juce::DeletedAtShutdown {
public:
    static KeyCommandUtil& getInstance();
    KeyCommandUtil();
    ~KeyCommandUtil() override;

    const std::map<int, int>& keyCodes() const { return keyCodes_; }
    const std::map<std::string, int>& modifiers() const { return modifiers_; }

private:
    std::map<int, int> keyCodes_;
    std::map<std::string, int> modifiers_;
    static inline KeyCommandUtil* instance_ = nullptr;
};

// The key press of a key text (an unknown key code gives key code 0).
juce::KeyPress parseKeyCommandEntry(const KeyCommandUtil& utility, std::string_view text);

}  // namespace Lumivex
