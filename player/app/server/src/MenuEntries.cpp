/*
 * Builds menu entries as separated text fields and turns key command texts, a numeric code with
 * modifier names, into juce::KeyPress objects. A command without a target yields an empty string,
 * which the trimming and separator functions treat as no entry. KeyCommandUtil fills its tables in
 * its constructor, and parseKeyCommandEntry only reads them.
 */
#include <player/app/server/MenuEntries.h>

#include <cctype>

namespace Lumivex {

std::string makeMenuEntry(bool enabled, std::string_view label, std::string_view parameterName, char typeLetter) {
    std::string entry(enabled ? "1" : "0");
    entry.append(1, kMenuFieldSeparator).append(label).append(1, kMenuFieldSeparator);
    entry.append(parameterName).append(1, kMenuFieldSeparator).append(1, typeLetter);
    return entry;
}

std::string makeCommandMenuEntryWithLabel(juce::ApplicationCommandManager& commands, juce::CommandID command,
                                          std::string_view label, std::string_view parameterName, char typeLetter,
                                          bool forceDisabled) {
    juce::ApplicationCommandInfo info(command);
    // getTargetForCommand also fills info, so the flags tested below are the command's current
    // ones.
    if (commands.getTargetForCommand(command, info) == nullptr) return {};
    const bool enabled = !forceDisabled && (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    return makeMenuEntry(enabled, label, parameterName, typeLetter);
}

std::string makeCommandMenuEntry(juce::ApplicationCommandManager& commands, juce::CommandID command,
                                 std::string_view parameterName, char typeLetter, bool forceDisabled) {
    juce::ApplicationCommandInfo info(command);
    if (commands.getTargetForCommand(command, info) == nullptr) return {};
    return makeCommandMenuEntryWithLabel(commands, command, info.shortName.toStdString(), parameterName, typeLetter,
                                         forceDisabled);
}

// Only the tail is trimmed; empty entries between filled ones stay.
void trimMenuEntries(std::vector<std::string>& entries) {
    while (!entries.empty() && (entries.back().empty() || entries.back() == kMenuSeparator)) entries.pop_back();
}

void appendMenuSeparator(std::vector<std::string>& entries) {
    // Counts the non-empty entries after the last separator. With none, as for an empty list or
    // one that ends in a separator and an empty entry, no separator is added, so two never enclose
    // nothing.
    size_t filled = 0;
    for (auto it = entries.rbegin(); it != entries.rend() && *it != kMenuSeparator; ++it) filled += !it->empty();
    if (filled > 0) entries.emplace_back(kMenuSeparator);
}

KeyCommandUtil& KeyCommandUtil::getInstance() {
    if (!instance_) instance_ = new KeyCommandUtil();
    return *instance_;
}

KeyCommandUtil::KeyCommandUtil() {
    // The digit codes give number pad keys: 53 becomes numberPad0 + 5.
    for (int i = 0; i <= 9; ++i) keyCodes_[48 + i] = juce::KeyPress::numberPad0 + i;
    // Letter codes are those of the capitals, the mapped keys the small letters: 65 ("A") becomes
    // 97 ("a").
    for (int i = 0; i < 26; ++i) keyCodes_[65 + i] = 97 + i;
    for (int code : {32, 27, 13, 9, 8}) keyCodes_[code] = code;
    keyCodes_[46] = juce::KeyPress::deleteKey;
    keyCodes_[45] = juce::KeyPress::insertKey;
    keyCodes_[38] = juce::KeyPress::upKey;
    keyCodes_[40] = juce::KeyPress::downKey;
    keyCodes_[37] = juce::KeyPress::leftKey;
    keyCodes_[39] = juce::KeyPress::rightKey;
    keyCodes_[33] = juce::KeyPress::pageUpKey;
    keyCodes_[34] = juce::KeyPress::pageDownKey;
    keyCodes_[36] = juce::KeyPress::homeKey;
    keyCodes_[35] = juce::KeyPress::endKey;
    for (int i = 0; i < 16; ++i) keyCodes_[112 + i] = juce::KeyPress::F1Key + i;
    keyCodes_[188] = 0x2C;
    modifiers_ = {{"altGraphKey", juce::ModifierKeys::altModifier},
                  {"altKey", juce::ModifierKeys::altModifier},
                  {"ctrlKey", juce::ModifierKeys::ctrlModifier},
                  {"shiftKey", juce::ModifierKeys::shiftModifier}};
}

KeyCommandUtil::~KeyCommandUtil() {
    // Lets the next getInstance build a new object instead of returning the destroyed one.
    if (instance_ == this) instance_ = nullptr;
}

juce::KeyPress parseKeyCommandEntry(const KeyCommandUtil& utility, std::string_view text) {
    const size_t mark = text.find(kMenuFieldSeparator);
    // Without a separator, or with one at the very start, number and modifiers are both looked for
    // in the whole text.
    const std::string_view number = mark != std::string_view::npos && mark > 0 ? text.substr(0, mark) : text;
    const std::string_view modifierPart = mark != std::string_view::npos && mark > 0 ? text.substr(mark) : text;
    int code = 0;
    for (char c : number) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        code = code * 10 + (c - '0');
        // Also keeps the multiplication from overflowing an int, and a code this large is not in
        // the table.
        if (code > 1000000) break;  // no key code is that long
    }
    int flags = 0;
    for (const auto& [name, value] : utility.modifiers())
        if (modifierPart.find(name) != std::string_view::npos) flags += value;
    const auto found = utility.keyCodes().find(code);
    // An unknown code, or a text without leading digits, gives key code 0, which JUCE treats as an
    // invalid key press.
    return juce::KeyPress(found == utility.keyCodes().end() ? 0 : found->second, juce::ModifierKeys(flags), 0);
}

}  // namespace Lumivex
