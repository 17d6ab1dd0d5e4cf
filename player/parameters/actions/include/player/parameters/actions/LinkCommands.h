#pragma once
// The Help and Information commands that leave the application. Each runs
// only on a user's action (or, for the silent update check, the user's own
// automatic-update setting); programs are started with an argument vector,
// never through a shell, and nothing waits for them.

#include <player/parameters/actions/CommandManager.h>

#include <string>

namespace Lumivex {

// The help and information links name a document that ships beside the
// program (the README), never an outside address: the file URL of the link
// text taken as a path inside the program folder (the running program's folder
// when empty). Empty when the text is empty, absolute, an address, leaves the
// folder or names no regular file.
std::string localisedLinkUrl(const juce::String& linkText, const std::string& programFolder = {});

// Opens the document of the key ("Link_UsersGuide", "Link_OfficialWeb",
// "Link_OfficialTwitter", "Link_OfficialWebInformation") with the desktop's
// opener (xdg-open, one argument). False when there is no such document or
// nothing started.
bool openLocalisedLink(const CommandManager::TextLookup& lookup, const juce::String& key,
                       const std::string& programFolder = {});

// The updater's parameter text: "Lumivex 4/verbose" or "Lumivex 4/silent".
std::string softwareUpdaterArguments(bool verbose);

// Starts the updater program of the program folder (the running program's
// folder when empty) with its parameter text. False when it is missing or
// could not be started.
bool launchSoftwareUpdater(bool verbose, const std::string& programFolder = {});

}  // namespace Lumivex
