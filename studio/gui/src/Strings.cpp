/*
 * Looks up interface texts through one replaceable function; until setStringSource has supplied
 * it, lookups give an empty string.
 */
#include <studio/gui/Strings.h>

namespace Nerix {

namespace {
StringSource& source() {
    static StringSource s;
    return s;
}
}  // namespace

void setStringSource(StringSource s) { source() = std::move(s); }

juce::String getString(const juce::String& key) { return source() ? source()(key) : juce::String(); }

bool isJapanese() { return getString("Common_Language") == "ja"; }

juce::String englishOrJapanese(const juce::String& key, const juce::String& english) {
    if (!isJapanese()) return english;
    // A key without a translation falls back to the English text.
    const juce::String japanese = getString(key);
    return japanese.isNotEmpty() ? japanese : english;
}

}  // namespace Nerix
