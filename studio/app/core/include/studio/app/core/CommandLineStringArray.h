#pragma once
// A command line split into words: blanks separate words, double quotes
// enclose a word that may hold blanks.
#include <juce_core/juce_core.h>

namespace Nerix {

class CommandLineStringArray : public juce::StringArray {
public:
    explicit CommandLineStringArray(const juce::String& commandLine);
    virtual ~CommandLineStringArray() = default;
};

}  // namespace Nerix
