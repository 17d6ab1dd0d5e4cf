#pragma once
// Small text helpers the main application's parameter listeners, export
// sessions, song library and look and feel share: display texts of key
// presses, sample rates and byte sizes, Unicode normal form C, the software's
// identification, and publishing a song's picture to the browser.
//
// Localised texts come from the program's string table; a test may install its
// own lookup. The functions keep no other state and may be called from any thread.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <string>

namespace Lumivex {

using UiTextLookup = std::function<juce::String(const juce::String& key)>;

// The localised text of a key: the installed lookup, else the program's
// string table (empty when neither knows the key).
juce::String uiText(const juce::String& key);
// Installs a lookup for the whole process (tests); an empty one restores the string table.
void setUiTextLookup(UiTextLookup lookup);

// A key-press description in JUCE's form ("ctrl + shift + cursor up") as the
// menus show it; a non-empty extra is appended in round brackets.
juce::String getKeyPressText(const juce::String& keyDescription, const juce::String& extra = {});

// "44.1kHz", "2.8MHz", "500.0Hz": one decimal, truncated, never rounded.
juce::String formatSampleRateText(double hz, bool spaceBeforeUnit);

// "1 byte", "512 bytes", "1.50 KB", "10.00 MB", "4.70 GB"; unit base 1000 or 1024.
juce::String formatByteSize(int64_t bytes, bool decimalUnits);

// Unicode normal form C (ICU); invalid text comes back unchanged.
juce::String toNFC(const juce::String& text);
std::string toNFCUtf8(const std::string& utf8);

// Publishes the picture at picturePath (a JPEG, a PNG or the attached picture
// of a tagged audio file: FLAC, MP3, M4A, DSF, ...) as the server's in-memory
// file `name`; an empty path, a file no reader accepts, or bytes that do not
// decode as a JPEG or PNG picture leave that file empty.
void loadArtworkImage(const std::string& name, const std::string& picturePath);

// "VARN Lumivex ver.4.5.2 (Linux)": the application name and version and the
// operating system's name.
juce::String getSoftwareNameText();

}  // namespace Lumivex
