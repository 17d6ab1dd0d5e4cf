#pragma once
// The per-user folder that holds everything shared between this user's
// processes: the named-object table and the machine daemon's socket.
//
// $LUMIVEX_RUNTIME_DIR when set (tests), else $XDG_RUNTIME_DIR/lumivex, else
// /tmp/lumivex-<uid>. The folder is created 0700 and must be a directory
// (not a link) owned by this user with no access for group or others;
// otherwise nothing is shared and callers fail with ERROR_ACCESS_DENIED.
#include <string>

namespace platform::win32 {

// The folder, or an empty string with the reason in why.
std::string userNamespaceFolder(std::string* why = nullptr);

}  // namespace platform::win32
