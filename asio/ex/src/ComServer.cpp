/*
 * Writes and removes the registry entries through which COM and ASIO hosts find the driver, and
 * starts the control panel program named in the registry. Registering and unregistering first turn
 * an address inside the module into a file path and the class id into text, and return before
 * touching the registry if either fails. The small registry helpers open their keys from a root on
 * each call, so no handle or state is carried from one to the next. Failed registry steps are
 * collected rather than ending the run, and come back as one result code. Launching the panel
 * shares none of this.
 */
#include <asio/ex/ComServer.h>

#include <platform/com/Guid.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace varn_asio {

using namespace platform;

namespace {

// Passed on as a byte count, so it holds 180 UTF-16 units: a path of 179 characters and its
// terminator.
constexpr size_t kPathChars = 360;
constexpr size_t kClsidTextChars = 100;

// The lead byte picks the sequence length, and the bound tests keep the reads inside the view. A
// sequence cut off at the end falls back to n = 1 and its lead byte becomes one unit. Example for
// three bytes: E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
std::u16string widen(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {  // UTF-8 to UTF-16 (paths and names)
        const auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xF0 && i + 3 < s.size() + 0) {
            cp = (c & 0x07u) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 | (s[i + 3] & 0x3Fu);
            n = 4;
        } else if (c >= 0xE0 && i + 2 < s.size()) {
            cp = (c & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
            n = 3;
        } else if (c >= 0xC0 && i + 1 < s.size()) {
            cp = (c & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu);
            n = 2;
        }
        // Code points beyond 16 bits need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

std::string join(std::string_view a, std::string_view b) {
    std::string s(a);
    s += '\\';
    s += b;
    return s;
}

// The full path of the loaded module that contains the address.
int modulePath(const void* address, std::string& path) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return kModuleNotLoaded;
    char resolved[PATH_MAX];
    // Resolving links and relative parts gives one spelling per file, which the exact path
    // comparison in registerAsioDriver depends on.
    if (realpath(info.dli_fname, resolved) == nullptr) return kModulePathEmpty;
    path = resolved;
    return path.empty() ? kModulePathEmpty : 0;
}

int clsidText(const com::CLSID& clsid, std::string& text) {
    text = com::guidToString(clsid);
    if (text.empty()) return kClsidToTextFailed;
    if (text.size() + 1 > kClsidTextChars) return kClsidTextTooLong;
    return 0;
}

}  // namespace

// An open that fails for whatever reason reads as 0, and an empty path as -1, so callers compare
// with 1.
int keyExists(RegRoot root, std::string_view path) {
    if (path.empty()) return -1;
    RegKey key;
    return reg::openKey(RegKey::root(root), path, key) == ERROR_SUCCESS ? 1 : 0;
}

// Makes one level: the parent has to exist already. A child that is already there is left as it is
// and counts as success.
int createRegPath(RegRoot root, std::string_view parent, std::string_view name) {
    RegKey parentKey, key;
    if (reg::openKey(RegKey::root(root), parent, parentKey) != ERROR_SUCCESS) return -1;
    if (reg::openKey(parentKey, name, key) == ERROR_SUCCESS) return 0;
    return reg::createKey(parentKey, name, key) == ERROR_SUCCESS ? 0 : -1;
}

// Does not create the key, so createRegPath has to come before it.
int setStringValue(RegRoot root, std::string_view path, std::string_view valueName, std::u16string_view text) {
    RegKey key;
    if (reg::openKey(RegKey::root(root), path, key) != ERROR_SUCCESS) return -1;
    return reg::setString(key, valueName, text) == ERROR_SUCCESS ? 0 : -1;
}

int getStringValue(RegRoot root, std::string_view path, std::string_view valueName, std::u16string& text,
                   uint32_t bufferBytes) {
    RegKey key;
    if (reg::openKey(RegKey::root(root), path, key) != ERROR_SUCCESS) return -1;
    std::vector<uint8_t> data(bufferBytes);
    uint32_t size = bufferBytes;
    uint32_t type = 0;
    if (reg::queryValue(key, valueName, &type, data.data(), &size) != ERROR_SUCCESS) return -1;
    text.clear();
    // Units are put together low byte first. The loop ends at a null or at the end of the data, so
    // text stored without a terminator is read too.
    for (uint32_t i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (c == 0) break;
        text.push_back(c);
    }
    return 0;
}

// A missing key is an error here, which is why callers ask keyExists first.
int deleteKeyTree(RegRoot root, std::string_view parent, std::string_view name) {
    RegKey parentKey, key;
    if (reg::openKey(RegKey::root(root), parent, parentKey) != ERROR_SUCCESS) return -1;
    if (reg::openKey(parentKey, name, key) != ERROR_SUCCESS) return -1;
    return reg::deleteTree(parentKey, name) == ERROR_SUCCESS ? 0 : -1;
}

int registerAsioDriver(const void* addressInModule, const DriverIdentity& id) {
    std::string path, clsid;
    if (const int r = modulePath(addressInModule, path); r != 0) return r;
    if (const int r = clsidText(id.clsid, clsid); r != 0) return r;
    const std::string classKey = join("CLSID", clsid);
    const std::string serverKey = join(classKey, "InprocServer32");
    bool writesFailed = false;
    // Notes a failure and lets the remaining steps run, so one refused write does not keep the
    // other entries from being made.
    const auto check = [&](int r) { writesFailed |= r != 0; };

    // The class root's "CLSID" key exists on every machine; make sure ours has one.
    if (keyExists(RegRoot::ClassesRoot, "CLSID") != 1) {
        RegKey clsidRoot;
        check(reg::createKey(RegKey::classesRoot(), "CLSID", clsidRoot) == ERROR_SUCCESS ? 0 : -1);
    }
    // When the class is already registered for this same file its keys stay untouched. Otherwise
    // the old tree is deleted first, so no value of the earlier registration survives beside the
    // new ones.
    bool keepCom = false;
    if (keyExists(RegRoot::ClassesRoot, classKey) == 1) {
        // The stored path is read into a buffer of 360 bytes: a longer one
        // counts as another path. Paths compare exactly: file names are
        // case-sensitive here.
        std::u16string stored;
        keepCom = getStringValue(RegRoot::ClassesRoot, serverKey, "", stored, kPathChars) == 0 && stored == widen(path);
        if (!keepCom) check(deleteKeyTree(RegRoot::ClassesRoot, "CLSID", clsid));
    }
    if (!keepCom) {
        // Parents come before children and keys before their values, because the helpers neither
        // create missing parents nor make a key when setting a value.
        check(createRegPath(RegRoot::ClassesRoot, "CLSID", clsid));
        check(setStringValue(RegRoot::ClassesRoot, classKey, "", widen(id.description)));
        check(createRegPath(RegRoot::ClassesRoot, classKey, "InprocServer32"));
        check(setStringValue(RegRoot::ClassesRoot, serverKey, "", widen(path)));
        check(setStringValue(RegRoot::ClassesRoot, serverKey, "ThreadingModel", widen(id.threadingModel)));
    }
    const std::string asioKey = join("SOFTWARE\\ASIO", id.driverName);
    // Unlike the COM keys, the ASIO entry is rebuilt on each registration, even when keepCom is
    // true.
    if (keyExists(RegRoot::LocalMachine, "SOFTWARE\\ASIO") == 1) {
        if (keyExists(RegRoot::LocalMachine, asioKey) == 1)
            check(deleteKeyTree(RegRoot::LocalMachine, "SOFTWARE\\ASIO", id.driverName));
    } else {
        if (keyExists(RegRoot::LocalMachine, "SOFTWARE") != 1) {
            RegKey software;
            check(reg::createKey(RegKey::localMachine(), "SOFTWARE", software) == ERROR_SUCCESS ? 0 : -1);
        }
        check(createRegPath(RegRoot::LocalMachine, "SOFTWARE", "ASIO"));
    }
    check(createRegPath(RegRoot::LocalMachine, "SOFTWARE\\ASIO", id.driverName));
    // Hosts list the ASIO entries and load the driver through this class id, so it must be the
    // same text that names the class key.
    check(setStringValue(RegRoot::LocalMachine, asioKey, "CLSID", widen(clsid)));
    check(setStringValue(RegRoot::LocalMachine, asioKey, "Description", widen(id.description)));
    return writesFailed ? kRegistryWriteFailed : 0;
}

// Keys that are not there are skipped, so unregistering twice still returns 0. The parents shared
// with other drivers remain. The path serves only as a check that the module can be found.
int unregisterAsioDriver(const void* addressInModule, const DriverIdentity& id) {
    std::string path, clsid;
    if (const int r = modulePath(addressInModule, path); r != 0) return r;
    if (const int r = clsidText(id.clsid, clsid); r != 0) return r;
    bool writesFailed = false;
    if (keyExists(RegRoot::ClassesRoot, join("CLSID", clsid)) == 1)
        writesFailed |= deleteKeyTree(RegRoot::ClassesRoot, "CLSID", clsid) != 0;
    if (keyExists(RegRoot::LocalMachine, "SOFTWARE\\ASIO") == 1 &&
        keyExists(RegRoot::LocalMachine, join("SOFTWARE\\ASIO", id.driverName)) == 1)
        writesFailed |= deleteKeyTree(RegRoot::LocalMachine, "SOFTWARE\\ASIO", id.driverName) != 0;
    return writesFailed ? kRegistryWriteFailed : 0;
}

// The particular error code is lost here: each nonzero result becomes the same negative, and so
// failing, HRESULT.
com::HRESULT registrationResult(int result) { return result == 0 ? com::S_OK : com::HRESULT(-1); }

// True means that a process for the program was created. Whether execv then succeeded is not
// reported.
bool launchControlPanel(std::string_view setupKey) {
    RegKey key;
    if (reg::openKey(RegKey::localMachine(), setupKey, key) != ERROR_SUCCESS) return false;
    std::vector<uint8_t> data(256);
    uint32_t size = 256, type = 0;
    if (reg::queryValue(key, "ControlPanel", &type, data.data(), &size) != ERROR_SUCCESS || type != REG_SZ) return false;
    std::string path;
    for (uint32_t i = 0; i + 1 < size; i += 2) {
        const uint32_t c = data[i] | data[i + 1] << 8;
        if (c == 0) break;
        // UTF-16 to UTF-8 by size of the unit: 0xE9 takes two bytes, 0xC0 | 3 = C3 and 0x80 | 0x29
        // = A9.
        if (c < 0x80) {
            path.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            path.push_back(static_cast<char>(0xC0 | c >> 6));
            path.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            path.push_back(static_cast<char>(0xE0 | c >> 12));
            path.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            path.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    struct stat st{};
    // Checked before forking, since a failure in the grandchild could not be reported. The path
    // must be absolute, so the host's working directory has no say in what is started.
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(path.c_str(), X_OK) != 0)
        return false;
    // Started from an intermediate child that ends at once, so the program
    // is nobody's child here and the host never has to reap it.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const pid_t program = ::fork();
        if (program == 0) {
            // _exit is used after a failed execv so that the host's exit handlers and buffered
            // output do not run a second time in the copied process.
            char* argv[] = {path.data(), nullptr};
            ::execv(path.c_str(), argv);
            ::_exit(127);
        }
        ::_exit(program < 0 ? 1 : 0);
    }
    int status = 0;
    // A signal caught by the host can interrupt the wait, so it is repeated. It is short, as the
    // intermediate child does nothing but fork.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace varn_asio
