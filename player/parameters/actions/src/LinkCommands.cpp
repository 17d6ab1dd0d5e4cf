/*
 * Opens documents and the updater that lie in the program folder. Link text is checked and turned
 * into a file URL by localisedLinkUrl, and an empty result stops openLocalisedLink before anything
 * is launched. Both launches end in launchBrowserShell, with or without a program of their own.
 */
#include <player/parameters/actions/LinkCommands.h>

#include <player/app/startup/StartupSteps.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace Lumivex {

namespace {
constexpr const char* kUpdaterProgram = "VARN Software Update.exe";
}

// Returns an empty string for any text that does not name an existing regular file by a relative
// path.
std::string localisedLinkUrl(const juce::String& linkText, const std::string& programFolder) {
    const std::string text = linkText.trim().toStdString();
    // The colon test turns away web addresses and drive letters alike.
    if (text.empty() || text.find("://") != std::string::npos || text.find(':') != std::string::npos) return {};
    const std::filesystem::path relative(text);
    if (relative.is_absolute()) return {};
    // Compares whole path parts, so "help/../x" is refused while "a..b" is accepted.
    for (const auto& part : relative)
        if (part == "..") return {};
    const std::filesystem::path folder =
        programFolder.empty()
            ? juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory().getFullPathName().toStdString()
            : programFolder;
    const auto document = (folder / relative).lexically_normal();
    struct stat info {};
    if (::stat(document.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return juce::URL(juce::File(document.string())).toString(false).toStdString();
}

bool openLocalisedLink(const CommandManager::TextLookup& lookup, const juce::String& key,
                       const std::string& programFolder) {
    const auto url = localisedLinkUrl(lookup ? lookup(key) : juce::String(), programFolder);
    if (url.empty()) return false;
    // No program of our own: the desktop's opener, with the URL as its one argument.
    return launchBrowserShell({}, url);
}

std::string softwareUpdaterArguments(bool verbose) { return verbose ? "Lumivex 4/verbose" : "Lumivex 4/silent"; }

// An empty programFolder means the folder of the running executable. False is returned, and
// nothing started, if the updater is missing, not a regular file or not executable.
bool launchSoftwareUpdater(bool verbose, const std::string& programFolder) {
    const std::filesystem::path folder =
        programFolder.empty()
            ? juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory().getFullPathName().toStdString()
            : programFolder;
    const auto program = (folder / kUpdaterProgram).string();
    struct stat info {};
    // Checked here: the browser fallback must never receive the updater's text.
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(program.c_str(), X_OK) != 0)
        return false;
    return launchBrowserShell(program, softwareUpdaterArguments(verbose));
}

}  // namespace Lumivex
