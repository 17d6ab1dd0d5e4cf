#pragma once
// The Help and Information commands that leave the application. Each runs
// only on a user's action (or, for the silent update check, the user's own
// automatic-update setting); programs are started with an argument vector,
// never through a shell, and nothing waits for them.

#include <player/parameters/actions/CommandManager.h>

#include <string>

namespace Lumivex {

// Opens the localised web address of the key ("Link_OfficialWeb",
// "Link_OfficialTwitter", "Link_OfficialWebInformation") in the desktop's
// browser (xdg-open). False when the table has no address or nothing started.
bool openLocalisedLink(const CommandManager::TextLookup& lookup, const juce::String& key);

// The updater's parameter text: "Lumivex 4/verbose" or "Lumivex 4/silent".
std::string softwareUpdaterArguments(bool verbose);

// Starts the updater program of the program folder (the running program's
// folder when empty) with its parameter text. False when it is missing or
// could not be started.
bool launchSoftwareUpdater(bool verbose, const std::string& programFolder = {});

}  // namespace Lumivex
