/*
 * An abstract interface for reading and writing named text and integer settings; each read carries
 * the caller's own default, and the virtual destructor lets an implementation be deleted through
 * this type.
 */
#pragma once
// What the programs ask of their settings object.
#include <juce_core/juce_core.h>

class VPreferenceIF {
public:
    virtual ~VPreferenceIF() = default;
    virtual juce::String getString(const juce::String& name, const juce::String& defaultText) = 0;
    virtual void setString(const juce::String& name, const juce::String& text) = 0;
    virtual int getInt(const juce::String& name, int defaultValue) = 0;
    virtual void setInt(const juce::String& name, int value) = 0;
    virtual void deleteKey(const juce::String& subKey) = 0;
    virtual void flush() = 0;
};
