#pragma once
// libcdio's own log handler ends the process on an error message (a
// malformed CUE sheet is enough) and aborts on an assertion. Every user of
// libcdio installs ours first: it keeps warnings and errors for the log,
// shortened, and never ends anything; the call that failed reports it.

namespace Lumivex {

// Installs the handler once per process; later calls do nothing.
void keepCdioFromEndingTheProcess();

}  // namespace Lumivex
