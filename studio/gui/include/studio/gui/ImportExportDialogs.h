#pragma once
// The import's and the export's jobs shown through the program's dialogs:
// the progress dialog runs the job, the overwrite question and the error
// messages use the standard boxes.
#include <studio/app/export/ExportManager.h>
#include <studio/app/export/ProgressBroadcaster.h>

namespace Nerix {

// A runner that shows the progress dialog (title and text as given) until
// the job reports finished. Message thread only.
ProgressRunner makeProgressDialogRunner();

// Connects an export to the overwrite dialog and the message box. Messages
// the export thread sends are shown on the message thread.
void attachExportDialogs(ExportManager& manager);

// Runs a filled and checked export behind the progress dialog, with the
// texts "Export" and "Converting".
void runExportWithProgress(ExportManager& manager);

}  // namespace Nerix
