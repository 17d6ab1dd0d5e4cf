/*
 * Turns free text into a single file name component and tests whether a path lies below a folder.
 */
#include <studio/app/export/SafeFileName.h>

namespace Nerix {

juce::String makeSafeFileComponent(const juce::String& text, const juce::String& fallback) {
    juce::String out;
    for (auto c : text) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) continue;
        out += juce::String::charToString(c);
    }
    // Trimmed before the checks, so " .. " is caught as ".." and gives the fallback.
    out = out.trim();
    if (out.isEmpty() || out == "." || out == "..") return fallback;
    return out;
}

bool staysInside(const juce::String& folder, const juce::String& path) {
    if (!juce::File::isAbsolutePath(folder) || !juce::File::isAbsolutePath(path)) return false;
    return juce::File(path).isAChildOf(juce::File(folder));
}

}  // namespace Nerix
