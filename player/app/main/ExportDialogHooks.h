#pragma once
// The export sessions' alerts and questions as the browser shows them (the
// dialog manager's alert), with the program's texts and the current
// playlist's song titles; a normalised export's gains are kept through the
// host's undoable edits.
#include <player/export/ExportSessionDialogs.h>

namespace Lumivex {

class HostCommands;

ExportSessionDialogs::Hooks makeExportDialogHooks(HostCommands* commands);

}  // namespace Lumivex
