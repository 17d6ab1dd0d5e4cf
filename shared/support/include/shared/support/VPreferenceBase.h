#pragma once
// The settings object of a program: the preference interface over the
// registry store. A program derives its own settings class, opens its key once
// at start-up and keeps the object for its lifetime.
#include <shared/support/COgpPreferences.h>
#include <shared/support/VPreferenceIF.h>

class VPreferenceBase : public VPreferenceIF, public COgpPreferences {
public:
    // Strings are read into 1024 characters with the limit 1023: at most 1022
    // characters of text and the terminating zero.
    static constexpr int kStringBufferChars = 1024;

    // Leaves the store closed.
    VPreferenceBase() = default;
    // Opens (creating level by level) the key below HKEY_CURRENT_USER.
    explicit VPreferenceBase(std::string_view path) { open(path); }
    ~VPreferenceBase() override = default;

    // The stored text, or the default when missing or too long; the empty
    // text (not the default) when the store is closed.
    juce::String getString(const juce::String& name, const juce::String& defaultText) override;
    void setString(const juce::String& name, const juce::String& text) override;
    int getInt(const juce::String& name, int defaultValue) override;
    void setInt(const juce::String& name, int value) override;
    void deleteKey(const juce::String& subKey) override;
    void flush() override {}

protected:
    // getString over a zero-filled buffer of bufferChars characters (limit
    // bufferChars - 1): the programs that read longer texts use a larger one.
    juce::String readString(const juce::String& name, const juce::String& defaultText, int bufferChars);

    static std::u16string toUtf16(const juce::String& text);
    static juce::String fromUtf16(const char16_t* text);
};
