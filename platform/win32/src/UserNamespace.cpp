#include <platform/win32/UserNamespace.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace platform::win32 {

std::string userNamespaceFolder(std::string* why) {
    std::string folder;
    if (const char* own = std::getenv("LUMIVEX_RUNTIME_DIR"); own != nullptr && *own != 0)
        folder = own;
    else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
        folder = std::string(runtime) + "/lumivex";
    else
        folder = "/tmp/lumivex-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (why != nullptr) *why = folder + ": " + std::strerror(errno);
        return {};
    }
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        if (why != nullptr) *why = folder + ": not a private folder of this user";
        return {};
    }
    return folder;
}

}  // namespace platform::win32
