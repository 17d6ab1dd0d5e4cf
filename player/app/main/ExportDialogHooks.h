#pragma once
// The export sessions' alerts and questions as the browser shows them (the
// dialog manager's alert), with the program's texts and the current
// playlist's song titles.
#include <player/export/ExportSessionDialogs.h>

#include <string>

namespace Lumivex {

ExportSessionDialogs::Hooks makeExportDialogHooks();
// A typed export folder that does not exist: asked whether to create it;
// true once it exists as a folder that can be written. A refusal or a folder
// that cannot be made is said on the page.
bool askToCreateExportFolder(const std::string& folder);

}  // namespace Lumivex
