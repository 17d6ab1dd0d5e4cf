#include <asio/common/AsioServer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <platform/win32/Kernel.h>

namespace varn::common {

using namespace platform;

ControlPanelProgram findControlPanel(const char* setupKey, std::string* program) {
    if (program != nullptr) program->clear();
    if (setupKey == nullptr) return ControlPanelProgram::notNamed;
    RegKey key;
    if (reg::openKey(RegKey::localMachine(), setupKey, key) != ERROR_SUCCESS) return ControlPanelProgram::notNamed;
    uint32_t type = 0, size = 0;
    if (reg::queryValue(key, "ControlPanel", &type, nullptr, &size) != ERROR_SUCCESS ||
        size > kControlPanelValueBytes || type != REG_SZ)
        return ControlPanelProgram::notNamed;
    std::string path;
    if (reg::getStringUtf8(key, "ControlPanel", path) != ERROR_SUCCESS || path.empty())
        return ControlPanelProgram::notNamed;
    if (program != nullptr) *program = path;
    // No search path: a relative name would start whatever the host's
    // folder or PATH holds under that name.
    struct stat info {};
    if (path[0] != '/' || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(path.c_str(), X_OK) != 0)
        return ControlPanelProgram::missing;
    return ControlPanelProgram::found;
}

bool LaunchControlPanel(const char* setupKey) {
    std::string program;
    if (findControlPanel(setupKey, &program) != ControlPanelProgram::found) return false;
    // Started with an argument vector (never through a shell), in the
    // caller's environment and folder, from an intermediate child that ends
    // at once: the program is nobody's child here, so the host never has to
    // reap it and no thread of ours waits for it. Nor are its standard
    // streams the host's: what it writes there (a panel's log of what its
    // devices answer) would land among the host's own lines.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const pid_t started = ::fork();
        if (started == 0) {
            const int nothing = ::open("/dev/null", O_RDWR);
            if (nothing >= 0) {
                for (int stream : {0, 1, 2}) ::dup2(nothing, stream);
                if (nothing > 2) ::close(nothing);
            }
            char* argv[] = {program.data(), nullptr};
            ::execv(program.c_str(), argv);
            ::_exit(127);
        }
        ::_exit(started < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void notifySettingsChanged(const char16_t* watcherEventName, const char16_t* changedEventName) {
    using namespace platform::win32;
    HANDLE watcher = OpenEventW(SYNCHRONIZE, FALSE, watcherEventName);
    if (watcher == nullptr) return;
    if (HANDLE changed = OpenEventW(EVENT_ALL_ACCESS, FALSE, changedEventName)) {
        SetEvent(changed);
        CloseHandle(changed);
    }
    CloseHandle(watcher);
}

}  // namespace varn::common
