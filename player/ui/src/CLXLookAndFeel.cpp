#include <player/ui/CLXLookAndFeel.h>

#include <player/ui/TextHelpers.h>

#include <mutex>

namespace Lumivex {

namespace {

struct Shared {
    std::mutex lock;
    CLXLookAndFeel* instance = nullptr;
    int holders = 0;
};

Shared& shared() {
    static Shared s;
    return s;
}

juce::String quoted(const juce::String& text) { return "\"" + text + "\""; }

}  // namespace

CLXLookAndFeel::CLXLookAndFeel(const juce::String& systemFace) {
    japanese = uiText("Common_Language") == "ja";  // exactly, case included
    systemFaceName = systemFace;
    if (japanese && systemFaceName == "MS Shell Dlg") systemFaceName = "MS UI Gothic";
    setDefaultSansSerifTypefaceName(systemFaceName);
    menuBarColour = juce::Colour(0xFFF0F0F0);
    menuBarFont = popupMenuFont = getFont(2, kMenuHeight * 0.7f, juce::Font::plain);
    setColour(juce::ScrollBar::backgroundColourId, juce::LookAndFeel_V1().findColour(juce::ScrollBar::backgroundColourId));
    setColour(juce::ScrollBar::thumbColourId, juce::LookAndFeel_V1().findColour(juce::ScrollBar::thumbColourId));
    setColour(juce::ProgressBar::backgroundColourId, juce::Colour(0xFFFFFFFF));
    setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFFADD8E6));

    // JUCE's own texts (file choosers, text editor menus) in the interface language.
    juce::String text;
    text << "language: " << uiText("Common_LanguageName") << "\n";
    text << "countries: " << uiText("Common_Language") << "\n\n";
    const std::pair<const char*, const char*> pairs[] = {
        {"(no recently seleced files)", "Juce_NoRecentlySelectedFiles"},
        {"Open", "Juce_Open"},
        {"Cancel", "Juce_Cancel"},
        {"Documents", "Juce_Documents"},
        {"Desktop", "Juce_Desktop"},
        {"file:", "Juce_File"},
        {"cut", "Menu_Item_Cut"},
        {"copy", "Menu_Item_Copy"},
        {"paste", "Menu_Item_Paste"},
        {"delete", "Menu_Item_Delete"},
        {"select all", "Menu_Item_SelectAllOnMacDialog"},
        {"undo", "Menu_Item_Undo"},
        {"redo", "Menu_Item_Redo"},
    };
    for (const auto& [juceText, key] : pairs) text << quoted(juceText) << " = " << quoted(uiText(key)) << "\n";
    text << quoted("Home folder") << " = "
         << quoted(juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFileName()) << "\n";
    translationText = text;
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(translationText, false));
}

CLXLookAndFeel::~CLXLookAndFeel() = default;

CLXLookAndFeel* CLXLookAndFeel::getInstance() {
    auto& s = shared();
    std::lock_guard hold(s.lock);
    if (s.instance == nullptr) s.instance = new CLXLookAndFeel();
    ++s.holders;
    return s.instance;
}

void CLXLookAndFeel::release() {
    auto& s = shared();
    std::lock_guard hold(s.lock);
    if (s.holders == 0 || --s.holders > 0) return;
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == s.instance) juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    delete s.instance;
    s.instance = nullptr;
}

juce::Font CLXLookAndFeel::getFont(int type, float height, int style) const {
    switch (type) {
        case 0: return juce::Font(arialFaceName, height, style);
        case 2: return juce::Font(japanese ? systemFaceName : arialFaceName, height * fallbackFontScale, style);
        case 3: return juce::Font(arialFaceName, height * arialFontScale, style).withExtraKerningFactor(0.0f);
        case 4: return juce::Font(arialFaceName, height * arialFontScale, style).withExtraKerningFactor(0.15f);
        default: return juce::Font(systemFaceName, height * systemFontScale, style);
    }
}

void CLXLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&) {
    g.setColour(menuBarColour);
    g.fillRect(0, 0, width, height);
}

}  // namespace Lumivex
