/*
 * Picks the user's namespace folder, creates it with mode 0700 if needed, and returns its path
 * only when the checks on it pass. LUMIVEX_RUNTIME_DIR comes first, then a subfolder of
 * XDG_RUNTIME_DIR, then a /tmp path carrying the user id; an empty variable counts as unset. On
 * failure the result is empty and why, if given, holds the reason.
 */
#include <platform/win32/UserNamespace.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace platform::win32 {

namespace {
std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}
}  // namespace

std::string userNamespaceFolder(std::string* why) {
    std::string folder;
    if (const char* own = std::getenv("LUMIVEX_RUNTIME_DIR"); own != nullptr && *own != 0)
        folder = own;
    else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
        folder = std::string(runtime) + "/lumivex";
    else
        folder = "/tmp/lumivex-" + std::to_string(::getuid());
    // EEXIST goes on to the checks below, since an existing folder may have another owner or mode.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (why != nullptr) *why = folder + ": " + std::strerror(errno);
        return {};
    }
    struct stat st{};
    std::string wrong;
    // lstat does not follow a link, which lets the next test see one.
    if (::lstat(folder.c_str(), &st) != 0)
        wrong = std::strerror(errno);
    else if (S_ISLNK(st.st_mode))
        wrong = "a symbolic link, not a folder";
    else if (!S_ISDIR(st.st_mode))
        wrong = "not a folder";
    else if (st.st_uid != ::getuid())
        wrong = "owned by user " + std::to_string(st.st_uid) + ", not by this user (" + std::to_string(::getuid()) + ")";
    else if ((st.st_mode & 077) != 0)
        wrong = "mode " + octal(st.st_mode & 07777) + " lets group or others in (it must be 0700)";
    if (!wrong.empty()) {
        if (why != nullptr) *why = folder + ": not a private folder of this user: " + wrong;
        return {};
    }
    return folder;
}

}  // namespace platform::win32
