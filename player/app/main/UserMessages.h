#pragma once
// What the program tells its user when something it was asked to do fails:
// each failure becomes one alert on the page ("Alert/*"), with its texts from
// the program's string table.

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace Lumivex {

// The arguments of a start with every file argument made absolute against the
// folder the program was started in, so that a command line handed to the
// running instance names the same files. The browser shell's marker and
// options ("-...") stay as they are.
std::vector<std::string> withAbsolutePaths(const std::vector<std::string>& arguments, const std::string& startFolder);

// Removes the paths that name nothing on disk from paths and returns them.
std::vector<std::string> takeMissingPaths(std::vector<std::string>& paths);

// The files an import left out that the user should hear about: every file
// named directly, and the files inside named folders whose type is one the
// library imports (a stray text or picture file in a music folder is no failure).
std::vector<std::string> refusedFilesToReport(const std::vector<std::string>& refused,
                                              const std::vector<std::string>& namedPaths);

void alertMissingPaths(const std::vector<std::string>& missing);
void alertRefusedFiles(const std::vector<std::string>& refused);
void alertImportRefused();
// An import that added no song and whose refused files said nothing: why,
// for each source that gave none ((text key, path) pairs), or that no song
// was added at all.
void alertNothingAdded(const std::vector<std::pair<std::string, std::string>>& emptySources);
void alertSongFileMissing(const std::string& title, const std::string& path);
// A CD track that cannot be played, and why (no reason: that its disc could not be read).
void alertCdTrackCannotBeRead(const std::string& title, const std::string& reason);
// Why the library in this folder cannot be saved: its disk is full, or the
// folder must be made writable.
juce::String libraryNotWritableText(const std::string& folder);
void alertLibraryNotWritable(const std::string& folder);
// Takes that a crash had cut off were found at the start and became songs.
void alertTakesRecovered(const std::vector<std::string>& paths);
// Imports the last run did not finish go on: the files and folders they were given.
void alertImportsResumed(const std::vector<std::string>& paths);
// A command that was not carried out: the window's title and why (text keys).
void alertRefused(const char* titleKey, const char* reasonKey);

// Opens a help or information link: the document it names beside the
// program, with the desktop's opener. A document that is not there is said.
void openHelpLink(const std::string& linkText);

}  // namespace Lumivex
