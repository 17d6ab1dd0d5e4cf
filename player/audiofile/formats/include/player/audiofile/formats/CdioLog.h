#pragma once
// libcdio's own log handler ends the process on an error message (a
// malformed CUE sheet is enough) and aborts on an assertion. Every user of
// libcdio installs ours first: it keeps warnings and errors for the log,
// shortened, and never ends anything; the call that failed reports it.

#include <string>
#include <vector>

namespace Lumivex {

// Installs the handler once per process; later calls do nothing.
void keepCdioFromEndingTheProcess();

// The system's optical drive devices, as libcdio finds them. Its search reads
// the mount tables through getmntent, whose buffer the whole process shares:
// two searches at once (the disc poller beside a CD import) read each other's
// half-written entries, so every search goes through this one, one at a time.
std::vector<std::string> cdioDriveDevices();

}  // namespace Lumivex
