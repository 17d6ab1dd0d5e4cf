#pragma once
// The export sessions' alerts and questions as the browser shows them (the
// dialog manager's alert), with the program's texts and the current
// playlist's song titles; a normalised export's gains are kept through the
// host's undoable edits.
#include <player/export/ConverterThread.h>
#include <player/export/ExportSessionDialogs.h>

#include <optional>

namespace Lumivex {

class HostCommands;

ExportSessionDialogs::Hooks makeExportDialogHooks(HostCommands* commands);
// An erase destroys what the disc holds: asked first, with the quick-erase
// box ticked. The chosen erase mode (0 quick, 1 full), or none when cancelled.
std::optional<int> askEraseMode();
// A conversion sounds as the player plays the songs (its ReplayGain choice)
// and says in the files' tags what wrote them.
void setPlayerSoundAndSoftware(ConverterSettings& settings);

}  // namespace Lumivex
