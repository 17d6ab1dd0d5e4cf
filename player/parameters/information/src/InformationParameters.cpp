/*
 * Fills the parameters that carry fixed or looked-up texts and turns client actions on others into
 * hook calls. attachInformationParameters does both once at start: it writes the texts, closes the
 * program's own ones to clients, then hands small listener objects to the parameters, which own
 * them. From then on a trigger, a change or a dropped set of paths reaches the matching hook
 * through its listener. Parameters that are not registered are passed over, and empty hooks do
 * nothing.
 */
#include <player/parameters/information/InformationParameters.h>

#include <player/parameters/names/ParameterNames.h>

#include <initializer_list>
#include <string_view>

namespace Lumivex {

namespace N = ParameterName;

namespace {

constexpr std::string_view kBuild = " 1FA7";

// An empty lookup gives an empty text instead of throwing std::bad_function_call.
std::string textOf(const TextLookup& lookup, std::string_view key) { return lookup ? lookup(key) : std::string(); }

void setText(LXParameterManager& registry, std::string_view name, const std::string& text) {
    if (auto* p = registry.getParameter(name)) p->setValue(ParameterValue::fromString(text));
}

struct CallOnTrigger final : ParameterBase::Listener {
    explicit CallOnTrigger(std::function<void()> f) : call(std::move(f)) {}
    void triggered(ParameterBase&) override {
        if (call) call();
    }
    std::function<void()> call;
};

struct CallOnChange final : ParameterBase::Listener {
    explicit CallOnChange(std::function<void()> f) : call(std::move(f)) {}
    void valueChanged(ParameterBase&) override {
        if (call) call();
    }
    std::function<void()> call;
};

struct DroppedFiles final : ParameterBase::Listener {
    explicit DroppedFiles(InformationHooks h) : hooks(std::move(h)) {}
    void stringSetReceived(ParameterBase&, std::vector<std::string>& strings) override {
        // An empty canImport counts as permission; only a hook that answers false stops the drop.
        if (hooks.canImport && !hooks.canImport()) return;  // recording or monitoring: the drop is ignored
        // The hook takes its paths by value, so it gets a copy it may keep while the caller's
        // strings stay as they are.
        if (hooks.importFiles && !strings.empty()) hooks.importFiles(strings);
    }
    InformationHooks hooks;
};

}  // namespace

std::string aboutVersionLabel(const TextLookup& lookup) {
    // Trailing M letters are cut off: " 12M" would become " 12", while " 1FA7" ends in 7 and stays
    // whole.
    std::string build(kBuild);
    while (!build.empty() && build.back() == 'M') build.pop_back();
    return textOf(lookup, "Common_Version") + " : " + kApplicationVersion + " (build " + build + ")";
}

void updateVersionLabel(LXParameterManager& registry, const TextLookup& lookup) {
    setText(registry, N::AboutWindow::VersionLabel, aboutVersionLabel(lookup));
}

void attachInformationParameters(LXParameterManager& registry, const TextLookup& lookup, InformationHooks hooks) {
    setText(registry, N::AboutWindow::ApplicationName, textOf(lookup, "Common_ApplicationName"));
    updateVersionLabel(registry, lookup);
    setText(registry, N::AboutWindow::Copyright, "Copyright (C) the Lumivex developers");
    setText(registry, N::SystemInformation::CommonLanguage, textOf(lookup, "Common_Language"));
    // The about window's texts and the language are the program's: a client
    // reads them, never rewrites them.
    for (const std::string_view name : kProgramTexts)
        if (auto* p = registry.getParameter(name)) p->setClientWritable(false);
    setText(registry, N::SystemInformation::OS, "linux");
    setText(registry, N::Import::AudioFileExtensions, hooks.audioFilePatterns);
    setText(registry, N::Import::ImageFileExtensions, hooks.pictureFilePatterns);
    // The listener refers to the registry, whose parameter owns it, but copies the lookup, since
    // the caller's may be gone when the window opens.
    if (auto* p = registry.getParameter(N::AboutWindow::ShowAboutWindow))
        p->addOwnedListener(new CallOnChange([&registry, lookup] { updateVersionLabel(registry, lookup); }));
    if (auto* p = registry.getParameter(N::InformationMenu::CheckLatestInformation))
        p->addOwnedListener(new CallOnTrigger([lookup, open = hooks.openLink] {
            // Looked up at each trigger, not when attaching, so the address is the one the lookup
            // gives at that moment.
            const std::string url = textOf(lookup, "Link_OfficialWebInformation");
            if (open && !url.empty()) open(url);
        }));
    if (auto* p = registry.getParameter(N::Import::Cancel))
        p->addOwnedListener(new CallOnTrigger(hooks.cancelImports));
    // Has to stay last: hooks is moved from here, and the lines above still copy from it.
    if (auto* p = registry.getParameter(N::Import::FilePath)) p->addOwnedListener(new DroppedFiles(std::move(hooks)));
}

}  // namespace Lumivex
