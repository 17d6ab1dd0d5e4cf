#include <asio/common/AsioServer.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace varn::common {

using namespace platform;

bool LaunchControlPanel(const char* setupKey) {
    if (setupKey == nullptr) return false;
    RegKey key;
    if (reg::openKey(RegKey::localMachine(), setupKey, key) != ERROR_SUCCESS) return false;
    uint32_t type = 0, size = 0;
    constexpr uint32_t kBufferBytes = 256;
    if (reg::queryValue(key, "ControlPanel", &type, nullptr, &size) != ERROR_SUCCESS || size > kBufferBytes ||
        type != REG_SZ)
        return false;
    std::string program;
    if (reg::getStringUtf8(key, "ControlPanel", program) != ERROR_SUCCESS || program.empty()) return false;
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Started with an argument vector (never through a shell), in the
    // caller's environment and folder; nobody waits for it but a reaper that
    // keeps it from lingering as a zombie.
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace varn::common
