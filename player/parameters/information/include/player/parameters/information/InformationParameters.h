#pragma once
// The small groups that belong to no window: the information menu's link,
// the import of dropped files, the about window's texts and the system
// information. Their listeners act through hooks, so the groups need neither
// the host nor the song library.

#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace Lumivex {

struct InformationHooks {
    // Opens an address in the user's browser.
    std::function<void(const std::string& url)> openLink;
    // False while a recorder is armed or recording, or the input is monitored.
    std::function<bool()> canImport;
    // Hands dropped paths to the import, which runs elsewhere: the caller's
    // thread (a browser connection) never waits for it.
    std::function<void(std::vector<std::string> paths)> importFiles;
    std::function<void()> cancelImports;
    // The import restriction's pattern texts ("*.wav;*.aif;..."), published
    // for the page's file choosers.
    std::string audioFilePatterns, pictureFilePatterns;
};

inline constexpr const char* kApplicationVersion = "4.5.2";

// The texts the program shows in the about window and as its language: a
// client's write to one is refused.
inline constexpr std::array<std::string_view, 5> kProgramTexts{
    ParameterName::AboutWindow::ApplicationName, ParameterName::AboutWindow::VersionLabel,
    ParameterName::AboutWindow::Description, ParameterName::AboutWindow::Copyright,
    ParameterName::SystemInformation::CommonLanguage};

// "<Common_Version> : 4.5.2 (build 1FA7)".
std::string aboutVersionLabel(const TextLookup& lookup);
// "AboutWindow/VersionLabel" := aboutVersionLabel; again at every change of "AboutWindow/ShowAboutWindow".
void updateVersionLabel(LXParameterManager& registry, const TextLookup& lookup);

// Sets the texts of the about window and the system information and attaches
// the groups' listeners (owned by their parameters).
void attachInformationParameters(LXParameterManager& registry, const TextLookup& lookup, InformationHooks hooks);

}  // namespace Lumivex
