/*
 * Turns failures and notices of imports, playback, the library and recordings into alerts on the
 * page, and prepares the path lists some of them show. Texts are looked up by key, "%1" in them is
 * replaced by the name or reason at hand, and the result goes through one local helper to the
 * dialog manager. Path arguments can be made absolute, then split into present and missing ones,
 * and refused files filtered down to those worth telling. Long lists are cut to a fixed number of
 * lines with a count of the rest.
 */
#include "UserMessages.h"

#include <player/app/startup/StartupSteps.h>
#include <player/library/PlaylistGroup.h>
#include <player/library/jobs/ImportRestriction.h>
#include <player/parameters/actions/LinkCommands.h>
#include <player/ui/DialogManager.h>
#include <player/ui/TextHelpers.h>
#include <platform/files/SafeFiles.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Lumivex {

namespace {

// An alert lists at most this many names; the rest are counted.
constexpr size_t kListedNames = 20;

juce::String utf8(const std::string& text) { return juce::String::fromUTF8(text.c_str()); }

// One name per line. With 23 names the first 20 are listed and a last line reads "... (+3)"; with
// exactly 20 there is no such line.
juce::String listOf(const std::vector<std::string>& names) {
    juce::StringArray lines;
    for (size_t i = 0; i < names.size() && i < kListedNames; ++i) lines.add(utf8(names[i]));
    if (names.size() > kListedNames) lines.add("... (+" + juce::String(static_cast<int>(names.size() - kListedNames)) + ")");
    return lines.joinIntoString("\n");
}

// Each notice is an alert of its own: one that comes while another alert is
// open waits for it to close (the dialog manager's order), so that no failure
// goes unread and no two are read as one.
void alert(const char* titleKey, const juce::String& message, const juce::String& detail = {}) {
    // The detail, when there is one, follows the message after a blank line.
    DialogManager::showWarning(uiText(titleKey), detail.isEmpty() ? message : message + "\n\n" + detail);
}

// The empty test must come first, as the next one reads the first character. The marker is matched
// in any letter case.
bool isOptionOrMarker(const std::string& argument) {
    return argument.empty() || argument[0] == '-' || juce::String(argument).equalsIgnoreCase("LumivexBrowser");
}

}  // namespace

// Resolves relative arguments against the folder the program was started in. With "/home/music" as
// that folder, "../a.wav" becomes "/home/a.wav". The work is on the text alone: the file need not
// exist and symbolic links are not followed. Options, absolute paths and everything when the
// folder is empty pass unchanged, so the result has the same length and order as the input.
std::vector<std::string> withAbsolutePaths(const std::vector<std::string>& arguments, const std::string& startFolder) {
    std::vector<std::string> out;
    out.reserve(arguments.size());
    for (const auto& argument : arguments) {
        const std::filesystem::path path(argument);
        if (isOptionOrMarker(argument) || path.is_absolute() || startFolder.empty())
            out.push_back(argument);
        else
            out.push_back((std::filesystem::path(startFolder) / path).lexically_normal().string());
    }
    return out;
}

// Splits the list in place: paths keeps those that exist, the others are returned, both in their
// original order.
std::vector<std::string> takeMissingPaths(std::vector<std::string>& paths) {
    std::vector<std::string> missing;
    std::vector<std::string> present;
    for (auto& path : paths) {
        // With an error code exists does not throw; a path that cannot be examined gives false and
        // so counts as missing.
        std::error_code error;
        (std::filesystem::exists(path, error) ? present : missing).push_back(std::move(path));
    }
    // The loop has moved the strings out of paths, so the list must be replaced here before anyone
    // reads it.
    paths = std::move(present);
    return missing;
}

// A refused file is told when the user would miss it: its path is in namedPaths, spelled exactly
// the same, or its extension is an audio, lxsl or prj one. Others are dropped silently.
std::vector<std::string> refusedFilesToReport(const std::vector<std::string>& refused,
                                              const std::vector<std::string>& namedPaths) {
    const auto& restriction = ImportRestriction::getInstance();
    std::vector<std::string> report;
    for (const auto& path : refused) {
        const bool named = std::find(namedPaths.begin(), namedPaths.end(), path) != namedPaths.end();
        if (named || ImportRestriction::hasExtension(path, restriction.audioExtensions()) ||
            ImportRestriction::hasExtension(path, {"lxsl", "prj"}))
            report.push_back(path);
    }
    return report;
}

// An empty list shows nothing, so the result of takeMissingPaths can be passed on unchecked.
void alertMissingPaths(const std::vector<std::string>& missing) {
    if (!missing.empty()) alert("Common_ErrorDialogTitle", uiText("Import_PathNotFound"), listOf(missing));
}

void alertRefusedFiles(const std::vector<std::string>& refused) {
    if (!refused.empty()) alert("Common_WarningDialogTitle", uiText("Import_FilesSkipped"), listOf(refused));
}

// Each pair is a text key and the source's name, which takes the place of "%1" in that text.
// Unlike the list alerts around it, this one also shows for an empty list, then with the message
// alone.
void alertNothingAdded(const std::vector<std::pair<std::string, std::string>>& emptySources) {
    juce::StringArray lines;
    for (size_t i = 0; i < emptySources.size() && i < kListedNames; ++i)
        lines.add(uiText(emptySources[i].first.c_str()).replace("%1", utf8(emptySources[i].second)));
    if (emptySources.size() > kListedNames)
        lines.add("... (+" + juce::String(static_cast<int>(emptySources.size() - kListedNames)) + ")");
    alert("Common_WarningDialogTitle", uiText("Import_NothingAdded"), lines.joinIntoString("\n"));
}

void alertImportRefused() { alert("Common_WarningDialogTitle", uiText("Import_Refused")); }

void alertSongFileMissing(const std::string& title, const std::string& path) {
    // Without a title the path stands alone, not in brackets.
    const std::string line = title.empty() ? path : title + " (" + path + ")";
    alert("Common_ErrorDialogTitle", uiText("Player_SongFileNotFound"), utf8(line));
}

void alertCdTrackCannotBeRead(const std::string& title, const std::string& reason) {
    // The reason is set into the middle of a sentence, so an empty one needs words in its place.
    const std::string why = reason.empty() ? "its disc could not be read" : reason;
    alert("Common_ErrorDialogTitle", uiText("Player_CannotPlayCdTrack").replace("%1", utf8(why)), utf8(title));
}

// The causes are tried from the most specific to the general one: a full disk, a damaged library
// file, and only then a folder that cannot be written. The first that holds decides the text.
juce::String libraryNotWritableText(const std::string& folder) {
    // A full disk is named as such, in the words every full disk is told with.
    if (platform::files::fileSystemFull(folder)) return uiText("Library_DiskFull");
    // SQLite said the file itself is damaged (a table of it gone, say): the
    // folder is not what failed.
    if (libraryFoundDamaged()) return uiText("Library_Damaged").replace("%1", utf8(folder));
    return uiText("Library_CannotWrite").replace("%1", utf8(folder));
}

void alertLibraryNotWritable(const std::string& folder) {
    alert("Common_ErrorDialogTitle", libraryNotWritableText(folder));
}

void alertImportsResumed(const std::vector<std::string>& paths) {
    if (!paths.empty()) alert("Common_WarningDialogTitle", uiText("Import_Resumed"), listOf(paths));
}

void alertTakesRecovered(const std::vector<std::string>& paths) {
    if (!paths.empty()) alert("Recording_Recording", uiText("Recording_TakesRecovered"), listOf(paths));
}

void alertRefused(const char* titleKey, const char* reasonKey) { alert(titleKey, uiText(reasonKey)); }

// The link text is first turned into an address for the browser. When none results, the alert
// names the text, trimmed of surrounding spaces.
void openHelpLink(const std::string& linkText) {
    const juce::String text = utf8(linkText);
    if (const auto url = localisedLinkUrl(text); !url.empty()) {
        launchBrowserShell({}, url);
        return;
    }
    alert("Common_ErrorDialogTitle", uiText("Help_DocumentNotFound").replace("%1", text.trim()));
}

}  // namespace Lumivex
