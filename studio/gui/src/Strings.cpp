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

}  // namespace Nerix
