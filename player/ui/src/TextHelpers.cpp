/*
 * Builds the texts the player shows, from key names to sample rates and byte sizes, and hands
 * loaded artwork to WebExFileProc. Localised words come from uiText(), which prefers an installed
 * lookup over the string resource. That lookup is shared state, read and replaced under one mutex.
 */
#include <player/ui/TextHelpers.h>

#include <player/app/params/PrecomposedTextDescriptor.h>
#include <player/app/server/FileRequestHandler.h>
#include <player/audiofile/formats/ReadWriteFactory.h>

#include <shared/audiofile/CImageFileRead.h>
#include <shared/support/CZRTResource.h>

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>
#include <cmath>

namespace Lumivex {

namespace {

// A function-local static is built on first use, so the lock is ready even for a call made during
// static initialisation.
std::mutex& lookupLock() {
    static std::mutex lock;
    return lock;
}

UiTextLookup& installedLookup() {
    static UiTextLookup lookup;
    return lookup;
}

}  // namespace

juce::String uiText(const juce::String& key) {
    {
        // The lock stays held while the lookup runs, so a lookup must not call uiText() or
        // setUiTextLookup() itself.
        std::lock_guard hold(lookupLock());
        if (installedLookup()) return installedLookup()(key);
    }
    if (auto* strings = CZRTSingleton<CZRTResource>::peekInstance()) return strings->getString(key);
    return {};
}

// An empty lookup brings the string resource back into use.
void setUiTextLookup(UiTextLookup lookup) {
    std::lock_guard hold(lookupLock());
    installedLookup() = std::move(lookup);
}

juce::String getKeyPressText(const juce::String& keyDescription, const juce::String& extra) {
    // Each step works on the result of the one before, localised texts included.
    const std::pair<const char*, juce::String> steps[] = {
        {", backspace", {}},
        {"spacebar", uiText("Key_Symbol_Space")},
        {"return", uiText("Key_Symbol_Enter")},
        {"shortcut:", {}},
        {"'", {}},
        {"cursor up", uiText("Symbol_Up")},
        {"cursor down", uiText("Symbol_Down")},
        {"cursor left", uiText("Symbol_Left")},
        {"cursor right", uiText("Symbol_Right")},
        {"space", "Space"},
        {"enter", "Enter"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"ctrl", "Ctrl"},
        {"shift", "Shift"},
        {"alt", "Alt"},
        {"delete", "Del"},
    };
    juce::String text = keyDescription;
    // Matching is case-sensitive and the order matters: "spacebar" and "cursor up" come before
    // "space" and "up", which would otherwise eat part of them. For example "delete, backspace"
    // first loses its second half and then becomes "Del".
    for (const auto& [found, replacement] : steps) text = text.replace(found, replacement, false);
    if (extra.isNotEmpty()) text << " (" << extra << ")";
    return text;
}

juce::String formatSampleRateText(double hz, bool spaceBeforeUnit) {
    double value = hz;
    const char* unit = "Hz";
    if (hz >= 1'000'000.0) {
        value = hz / 1'000'000.0;
        unit = "MHz";
    } else if (hz >= 1000.0) {
        value = hz / 1000.0;
        unit = "kHz";
    }
    // Truncated to the tenth; the small allowance keeps a whole number of
    // tenths (44100 Hz is 441 of them) from falling to the one below.
    const int tenths = static_cast<int>(std::floor(value * 10.0 + 1e-7));
    // 44100 Hz gives 441 tenths and so "44.1kHz"; 2822400 Hz gives 28 tenths and "2.8MHz". The
    // decimal is kept for whole values too, as in "96.0kHz".
    return juce::String::formatted("%d.%d", tenths / 10, tenths % 10) + (spaceBeforeUnit ? " " : "") + unit;
}

// 1536 bytes read "1.50 KB" in binary units and "1.54 KB" in decimal ones; the unit names are the
// same for both. Sizes below one k, zero included, are shown as whole bytes. GB is the largest
// unit, so 2048 binary GB stay "2048.00 GB".
juce::String formatByteSize(int64_t bytes, bool decimalUnits) {
    const double k = decimalUnits ? 1000.0 : 1024.0;
    if (bytes == 1) return "1 " + uiText("Unit_Byte");
    const auto size = static_cast<double>(bytes);
    if (size < k) return juce::String(bytes) + " " + uiText("Unit_Bytes");
    if (size < k * k) return juce::String(size / k, 2) + " KB";
    if (size < k * k * k) return juce::String(size / (k * k), 2) + " MB";
    return juce::String(size / (k * k * k), 2) + " GB";
}

std::string toNFCUtf8(const std::string& utf8) { return toPrecomposedUtf8(utf8); }

juce::String toNFC(const juce::String& text) {
    return juce::String::fromUTF8(toNFCUtf8(text.toStdString()).c_str());
}

void loadArtworkImage(const std::string& name, const std::string& picturePath) {
    std::unique_ptr<CImageFileReadBase> reader;
    if (!picturePath.empty()) reader.reset(CreateImageFileReadObject(picturePath.c_str()));
    const uint32_t size = reader ? reader->Load() : 0;
    // Stores an entry in either case: with an empty path, no reader or a failed load, the name
    // gets a null pointer and size 0.
    WebExFileProc::getInstance().putFile(name, size > 0 ? reader->GetData() : nullptr, size);
}

juce::String getSoftwareNameText() {
    juce::String name = "Lumivex", version = "4.5.2";
    // The literals above serve when no JUCE application object exists.
    if (auto* app = juce::JUCEApplicationBase::getInstance()) {
        name = app->getApplicationName();
        version = app->getApplicationVersion();
    }
    return "VARN " + name + " ver." + version + " (" + juce::SystemStats::getOperatingSystemName() + ")";
}

}  // namespace Lumivex
