#pragma once
// Titles and names typed by the user become one file-name component before
// they name a file: no separators, no control characters, never "." or "..".
#include <juce_core/juce_core.h>

namespace Nerix {

// The text reduced to one safe component; `fallback` when nothing is left.
juce::String makeSafeFileComponent(const juce::String& text, const juce::String& fallback);
// True when `path` names something inside `folder` (after resolving "..").
bool staysInside(const juce::String& folder, const juce::String& path);

}  // namespace Nerix
