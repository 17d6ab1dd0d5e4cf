#pragma once
// The export sessions' alerts and questions as the browser shows them (the
// dialog manager's alert), with the program's texts and the current
// playlist's song titles.
#include <player/export/ConverterThread.h>
#include <player/export/ExportSessionDialogs.h>

#include <optional>
#include <string>

namespace Lumivex {

ExportSessionDialogs::Hooks makeExportDialogHooks();
// An erase destroys what the disc holds: asked first, with the quick-erase
// box ticked. The chosen erase mode (0 quick, 1 full), or none when cancelled.
std::optional<int> askEraseMode();
// A typed export folder that does not exist: asked whether to create it;
// true once it exists as a folder that can be written. A refusal or a folder
// that cannot be made is said on the page.
bool askToCreateExportFolder(const std::string& folder);
// A conversion sounds as the player plays the songs (its ReplayGain choice)
// and says in the files' tags what wrote them.
void setPlayerSoundAndSoftware(ConverterSettings& settings);

}  // namespace Lumivex
