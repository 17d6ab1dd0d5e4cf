/*
 * Carries preference values between JUCE or standard strings and the UTF-16 text that
 * COgpPreferences takes. String reads fill a zeroed buffer of fixed size and copy it out up to the
 * first NUL, with the default handed down as the fallback.
 */
#include <shared/support/VPreferenceBase.h>
#include <shared/support/QCPreference.h>
#include <shared/support/CLXPreferences.h>

#include <vector>

std::u16string VPreferenceBase::toUtf16(const juce::String& text) {
    // The pointer leads into storage held by text, so the copy is made while text lives.
    const auto* p = reinterpret_cast<const char16_t*>(text.toUTF16().getAddress());
    return std::u16string(p);
}

juce::String VPreferenceBase::fromUtf16(const char16_t* text) {
    return juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(text)));
}

juce::String VPreferenceBase::readString(const juce::String& name, const juce::String& defaultText, int bufferChars) {
    std::vector<char16_t> buffer(static_cast<size_t>(bufferChars), u'\0');
    const std::u16string fallback = toUtf16(defaultText);
    // Offering one char less than the buffer holds keeps its last element zero, so fromUtf16 finds
    // an end even when the text fills the count given; bufferChars must be at least 1.
    COgpPreferences::getString(name.toStdString(), buffer.data(), bufferChars - 1, fallback.c_str());
    return fromUtf16(buffer.data());
}

juce::String VPreferenceBase::getString(const juce::String& name, const juce::String& defaultText) {
    return readString(name, defaultText, kStringBufferChars);
}

void VPreferenceBase::setString(const juce::String& name, const juce::String& text) {
    COgpPreferences::setString(name.toStdString(), toUtf16(text));
}

int VPreferenceBase::getInt(const juce::String& name, int defaultValue) {
    return COgpPreferences::getDword(name.toStdString(), defaultValue);
}

void VPreferenceBase::setInt(const juce::String& name, int value) { COgpPreferences::setDword(name.toStdString(), value); }

void VPreferenceBase::deleteKey(const juce::String& subKey) { COgpPreferences::deleteKey(subKey.toStdString()); }

juce::String QCPreference::getString(const juce::String& name, const juce::String& defaultText) {
    return readString(name, defaultText, kStringBufferChars);
}

std::u16string CLXPreferences::getString(std::string_view name, std::u16string_view defaultText) const {
    if (!isOpen()) return std::u16string(defaultText);
    std::vector<char16_t> buffer(kStringBufferChars, u'\0');
    // A view need not end in NUL, so c_str() comes from an owned copy.
    const std::u16string fallback(defaultText);
    COgpPreferences::getString(name, buffer.data(), kStringBufferChars, fallback.c_str());
    return std::u16string(buffer.data());
}
