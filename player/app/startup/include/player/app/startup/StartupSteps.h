#pragma once
// The pieces of the application's start that need no running program: the
// command line's files, the clean-up after a run that did not end normally,
// and the start of the browser shell.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CLXPreferences;

namespace Lumivex {

// Words of a command line: split at space, tab, CR and LF, text inside double
// quotes kept together (the quotes stay in the word); empty words dropped.
std::vector<std::string> splitCommandLine(std::string_view commandLine);
// The opposite for an argument vector: words with blanks or quotes are quoted.
std::string joinCommandLine(const std::vector<std::string>& arguments);

struct CommandLine {
    bool startedByBrowserShell = false;  // first word "LumivexBrowser", any case
    std::vector<std::string> files;      // absolute paths, outer quotes removed
};
CommandLine parseCommandLine(std::string_view commandLine);

// Files "LumivexTempFile.???.tmp" directly inside each folder; failures are ignored.
void deleteLeftoverTempFiles(const std::vector<std::string>& folders);

// The disc image folder ("Export_Disc_TempDirectory", by default the folder
// "temp" of the user's private state folder).
std::string discTempFolder(const CLXPreferences& preferences);

// The run marker "AppHasNormallyQuit": after a run that never reached its
// shutdown (0) the leftovers are cleaned (the disc image folders, and the
// temporary files in temporaryFolders: the export settings' recent temporary
// folders) and the value stays 0; otherwise (missing counts as 1) it becomes
// 0. True when the clean-up ran.
bool checkAbnormalEnd(CLXPreferences& preferences, const std::vector<std::string>& temporaryFolders);

// Starts program (when it names an existing executable file) or else the
// desktop's browser through xdg-open, with url as the only argument: an
// argument vector, never a shell; its output and errors are dropped. False
// when nothing could be started.
// onExit (when given) is called with the exit status once the program ends
// (on a thread of its own): xdg-open ends with an error when it found no
// browser.
// What launchBrowserShell starts for this setting: program when it names an
// existing executable file, else xdg-open, else "" (nothing).
std::string browserShellPath(const std::string& program);
bool launchBrowserShell(const std::string& program, const std::string& url, std::string* started = nullptr,
                        std::function<void(int exitStatus)> onExit = {});

// The program never shows a window, so it opens no X display: the display
// the process was given is kept for the programs it starts (the browser)
// only, and the process's own names one that cannot be opened (toolkits
// fall back to ":0" when none is named). Call before anything else runs.
void withholdDisplayFromThisProcess();

// The first word of a second start that has nothing to hand over: the
// running instance opens its page again.
inline constexpr std::string_view kOpenPageRequest = "LumivexOpenPage";

}  // namespace Lumivex
