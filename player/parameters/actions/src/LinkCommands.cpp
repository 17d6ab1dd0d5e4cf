#include <player/parameters/actions/LinkCommands.h>

#include <player/app/startup/StartupSteps.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace Lumivex {

namespace {
constexpr const char* kUpdaterProgram = "VARN Software Update.exe";
}

bool openLocalisedLink(const CommandManager::TextLookup& lookup, const juce::String& key) {
    const auto address = lookup ? lookup(key).trim() : juce::String();
    if (address.isEmpty()) return false;
    // No program of our own: the desktop's browser.
    return launchBrowserShell({}, address.toStdString());
}

std::string softwareUpdaterArguments(bool verbose) { return verbose ? "Lumivex 4/verbose" : "Lumivex 4/silent"; }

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
