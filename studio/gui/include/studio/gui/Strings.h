#pragma once
// Every visible text of the studio comes from its string table by key.
#include <juce_core/juce_core.h>

#include <functional>

namespace Nerix {

// The localised text of a key; empty when the key is unknown or no table is set.
juce::String getString(const juce::String& key);
// True when the string table is the Japanese one ("Common_Language" is "ja").
bool isJapanese();
// A text the English interface shows as it is written here: the Japanese
// table's text of the key when the table is Japanese and has one, else the
// English text.
juce::String englishOrJapanese(const juce::String& key, const juce::String& english);

// Where the texts come from: the application points this at its string table
// at start-up; tests may point it at their own.
using StringSource = std::function<juce::String(const juce::String& key)>;
void setStringSource(StringSource source);

}  // namespace Nerix
