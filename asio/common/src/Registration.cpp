#include <asio/common/AsioServer.h>

#include <link.h>
#include <unistd.h>
#include <stdlib.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include <platform/com/Guid.h>

namespace varn::common {

using namespace platform;
namespace com = platform::com;

namespace {

std::string join(std::string_view a, std::string_view b) {
    std::string s(a);
    if (!s.empty() && !b.empty()) s += '\\';
    s += b;
    return s;
}

bool openPath(RegRoot root, const std::string& path, RegKey& key) {
    return reg::openKey(RegKey::root(root), path, key) == ERROR_SUCCESS;
}

// Case-insensitive for ASCII, as the registry compares server paths.
bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (low(a[i]) != low(b[i])) return false;
    }
    return true;
}

std::u16string widen(std::string_view s) {
    std::u16string out;
    for (unsigned char c : s) out.push_back(c);  // the drivers' names and the class identifier text are ASCII
    return out;
}

// The server path may hold any UTF-8 file name: it is read and written in
// UTF-8 (the registry stores it as UTF-16), never byte by byte.
int setPathValue(RegRoot root, const std::string& path, const std::string& value) {
    RegKey key;
    if (!openPath(root, path, key)) return -1;
    return reg::setStringUtf8(key, "", value) == ERROR_SUCCESS ? 0 : -1;
}

bool storedPathIs(RegRoot root, const std::string& path, const std::string& modulePath) {
    std::u16string ignored;
    // A value that does not fit the path buffer counts as another path.
    if (GetStringValue(root, path.c_str(), nullptr, ignored, kRegPathChars) != 0) return false;
    RegKey key;
    std::string stored;
    return openPath(root, path, key) && reg::getStringUtf8(key, "", stored) == ERROR_SUCCESS &&
           sameText(stored, modulePath);
}

struct ModuleSearch {
    std::string_view file;
    std::string found;
};

int findModule(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<ModuleSearch*>(data);
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
    const std::string_view name(info->dlpi_name);
    const size_t slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (base != search->file) return 0;
    // A module opened by a relative path or through a link is registered
    // under the file's canonical path, as a host will load it from anywhere.
    char resolved[PATH_MAX];
    search->found = ::realpath(info->dlpi_name, resolved) != nullptr ? std::string(resolved) : std::string(name);
    return 1;
}

// Steps 1 and 2 shared by registration and unregistration.
int moduleAndClsid(const DriverConstants& driver, std::string& modulePath, std::string& clsidText) {
    modulePath = loadedModulePath(driver.moduleFile);
    if (modulePath.empty()) return kRegModuleNotLoaded;
    // A path that does not fit the path buffer cannot be read back whole.
    if (modulePath.size() > kRegPathChars) return kRegEmptyPath;
    clsidText = com::guidToString(driver.clsid);
    if (clsidText.empty()) return kRegClsidText;
    if (clsidText.size() + 1 > kClsidTextChars) return kRegClsidTooLong;
    return kRegOk;
}

// UTF-16 units of a UTF-8 text: one per character, two beyond the basic plane.
size_t utf16Units(std::string_view s) {
    size_t units = 0;
    for (unsigned char c : s) units += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
    return units;
}

// The settings program beside the driver as registration names it: the
// path lexically resolved from the driver's folder (links in it followed as
// far as it exists), empty for a driver without one.
std::string controlPanelPath(const DriverConstants& driver, const std::string& modulePath) {
    if (driver.controlPanelProgram == nullptr) return {};
    std::error_code error;
    const auto path = std::filesystem::weakly_canonical(
        std::filesystem::path(modulePath).parent_path() / driver.controlPanelProgram, error);
    return error ? std::string() : path.string();
}

// Names the settings program under the setup key, so that the driver's
// controlPanel opens it: only a program that is there and that the
// launcher can read back whole. True unless a write failed.
bool nameControlPanel(const DriverConstants& driver, const std::string& modulePath) {
    const std::string program = controlPanelPath(driver, modulePath);
    if (program.empty() || (utf16Units(program) + 1) * 2 > kControlPanelValueBytes) return true;
    std::error_code error;
    if (!std::filesystem::is_regular_file(program, error) || ::access(program.c_str(), X_OK) != 0) return true;
    RegKey key;
    return reg::createKey(RegKey::localMachine(), driver.setupKey, key) == ERROR_SUCCESS &&
           reg::setStringUtf8(key, "ControlPanel", program) == ERROR_SUCCESS;
}

// Takes the name back, when it is still the one registration wrote (an
// installer's own choice stays). True unless the delete failed.
bool unnameControlPanel(const DriverConstants& driver, const std::string& modulePath) {
    const std::string program = controlPanelPath(driver, modulePath);
    RegKey key;
    std::string named;
    if (program.empty() || reg::openKey(RegKey::localMachine(), driver.setupKey, key) != ERROR_SUCCESS ||
        reg::getStringUtf8(key, "ControlPanel", named) != ERROR_SUCCESS || named != program)
        return true;
    return reg::deleteValue(key, "ControlPanel") == ERROR_SUCCESS;
}

}  // namespace

std::string loadedModulePath(const char* moduleFile) {
    if (moduleFile == nullptr || *moduleFile == '\0') return {};
    ModuleSearch search{moduleFile, {}};
    dl_iterate_phdr(findModule, &search);
    return search.found;
}

int KeyExists(RegRoot root, const char* path) {
    if (path == nullptr) return -1;
    RegKey key;
    return openPath(root, path, key) ? 1 : 0;
}

int createRegPath(RegRoot root, const char* parent, const char* name) {
    RegKey parentKey, key;
    if (parent == nullptr || name == nullptr || !openPath(root, parent, parentKey)) return -1;
    if (reg::openKey(parentKey, name, key) == ERROR_SUCCESS) return 0;
    return reg::createKey(parentKey, name, key) == ERROR_SUCCESS ? 0 : -1;
}

int SetStringValue(RegRoot root, const char* path, const char* valueName, const std::u16string& text) {
    RegKey key;
    if (path == nullptr || !openPath(root, path, key)) return -1;
    return reg::setString(key, valueName == nullptr ? "" : valueName, text) == ERROR_SUCCESS ? 0 : -1;
}

int GetStringValue(RegRoot root, const char* path, const char* valueName, std::u16string& text, uint32_t bufferBytes) {
    RegKey key;
    if (path == nullptr || !openPath(root, path, key)) return -1;
    const std::string_view name = valueName == nullptr ? "" : valueName;
    uint32_t type = 0, size = 0;
    if (reg::queryValue(key, name, &type, nullptr, &size) != ERROR_SUCCESS || size > bufferBytes) return -1;
    if (type != REG_SZ) return -1;
    return reg::getString(key, name, text) == ERROR_SUCCESS ? 0 : -1;
}

int DeleteKeyTree(RegRoot root, const char* parent, const char* name) {
    RegKey parentKey;
    if (parent == nullptr || name == nullptr || !openPath(root, parent, parentKey)) return -1;
    RegKey top;
    if (reg::openKey(parentKey, name, top) != ERROR_SUCCESS) return -1;
    // Walk depth first and record every key after its children, so the
    // deletions below go children before parents and the enumeration
    // indexes never shift during the walk.
    std::vector<std::pair<RegKey, std::string>> order;  // (parent, name)
    auto walk = [&](auto&& self, const RegKey& under, const std::string& keyName) -> void {
        RegKey key;
        if (reg::openKey(under, keyName, key) != ERROR_SUCCESS) return;
        std::string child;
        for (uint32_t i = 0; reg::enumKey(key, i, child) == ERROR_SUCCESS; ++i) self(self, key, child);
        order.emplace_back(under, keyName);
    };
    walk(walk, parentKey, name);
    int deleted = 0;
    for (auto& [under, keyName] : order)
        if (reg::deleteKey(under, keyName) == ERROR_SUCCESS) ++deleted;
    return deleted > 0 ? 0 : -1;
}

int RegisterAsioDriver(const DriverConstants& driver) {
    std::string modulePath, clsid;
    if (const int r = moduleAndClsid(driver, modulePath, clsid); r != kRegOk) return r;
    // Every step runs even after one failed; a failed write is reported at
    // the end, so an installer never takes a half-written driver for a
    // registered one.
    bool failed = false;
    const auto check = [&failed](int result) { failed |= result != 0; };
    const auto create = [&failed](const RegKey& root, const char* name) {
        RegKey key;
        failed |= reg::createKey(root, name, key) != ERROR_SUCCESS;
    };
    // The server path keeps its case: file names are case-sensitive here;
    // comparisons with a stored path ignore case as before.
    const RegRoot classes = RegRoot::ClassesRoot;
    const std::string classKey = join("CLSID", clsid);
    const std::string serverKey = join(classKey, "InprocServer32");
    bool keepCom = false;
    if (KeyExists(classes, classKey.c_str()) == 1) {
        if (storedPathIs(classes, serverKey, modulePath))
            keepCom = true;
        else
            check(DeleteKeyTree(classes, "CLSID", clsid.c_str()));
    }
    if (!keepCom) {
        // A fresh store has no "CLSID" key yet (a system always has one).
        if (KeyExists(classes, "CLSID") != 1) create(RegKey::classesRoot(), "CLSID");
        check(createRegPath(classes, "CLSID", clsid.c_str()));
        check(SetStringValue(classes, classKey.c_str(), nullptr, widen(driver.description)));
        check(createRegPath(classes, classKey.c_str(), "InprocServer32"));
        check(setPathValue(classes, serverKey, modulePath));
        check(SetStringValue(classes, serverKey.c_str(), "ThreadingModel", widen(driver.threadingModel)));
    }
    const RegRoot machine = RegRoot::LocalMachine;
    const std::string asioKey = AsioDriverKey(driver);
    if (KeyExists(machine, kAsioDriversKey) == 1) {
        if (KeyExists(machine, asioKey.c_str()) == 1) check(DeleteKeyTree(machine, kAsioDriversKey, driver.driverName));
    } else {
        if (KeyExists(machine, "SOFTWARE") != 1) create(RegKey::localMachine(), "SOFTWARE");
        check(createRegPath(machine, "SOFTWARE", "ASIO"));
    }
    check(createRegPath(machine, kAsioDriversKey, driver.driverName));
    check(SetStringValue(machine, asioKey.c_str(), "CLSID", widen(clsid)));
    check(SetStringValue(machine, asioKey.c_str(), "Description", widen(driver.description)));
    failed |= !nameControlPanel(driver, modulePath);
    return failed ? kRegWriteFailed : kRegOk;
}

std::string AsioDriverKey(const DriverConstants& driver) { return join(kAsioDriversKey, driver.driverName); }

int UnregisterAsioDriver(const DriverConstants& driver) {
    std::string modulePath, clsid;
    if (const int r = moduleAndClsid(driver, modulePath, clsid); r != kRegOk) return r;
    bool failed = false;
    if (KeyExists(RegRoot::ClassesRoot, join("CLSID", clsid).c_str()) == 1)
        failed |= DeleteKeyTree(RegRoot::ClassesRoot, "CLSID", clsid.c_str()) != 0;
    if (KeyExists(RegRoot::LocalMachine, kAsioDriversKey) == 1 &&
        KeyExists(RegRoot::LocalMachine, AsioDriverKey(driver).c_str()) == 1)
        failed |= DeleteKeyTree(RegRoot::LocalMachine, kAsioDriversKey, driver.driverName) != 0;
    failed |= !unnameControlPanel(driver, modulePath);
    return failed ? kRegWriteFailed : kRegOk;
}

HRESULT registerServer(const DriverConstants& driver) {
    return RegisterAsioDriver(driver) == kRegOk ? com::S_OK : HRESULT(-1);
}

HRESULT unregisterServer(const DriverConstants& driver) {
    return UnregisterAsioDriver(driver) == kRegOk ? com::S_OK : HRESULT(-1);
}

// ---- the class factory ----

namespace {
com::CUnknown* const kCreating = reinterpret_cast<com::CUnknown*>(uintptr_t{1});
}

HRESULT SingleObjectFactory::QueryInterface(const com::IID& iid, void** object) {
    if (object == nullptr) return com::E_POINTER;
    if (iid == com::IID_IUnknown || iid == com::IID_IClassFactory) {
        *object = static_cast<com::IClassFactory*>(this);
        return com::S_OK;
    }
    *object = nullptr;
    return com::E_NOINTERFACE;
}

HRESULT SingleObjectFactory::CreateInstance(com::IUnknown* outer, const com::IID& iid, void** object) {
    if (object == nullptr) return com::E_POINTER;
    *object = nullptr;
    // The outer object reaches the driver only through its non-delegating unknown.
    if (outer != nullptr && iid != com::IID_IUnknown) return com::E_NOINTERFACE;
    com::CUnknown* expected = nullptr;
    if (!current_.compare_exchange_strong(expected, kCreating)) return com::E_OUTOFMEMORY;
    com::CUnknown* created = create_(outer);
    if (created == nullptr) {
        current_.store(nullptr);
        return com::E_OUTOFMEMORY;
    }
    current_.store(created);
    const HRESULT hr = created->NonDelegatingQueryInterface(iid, object);
    created->NonDelegatingRelease();  // the caller's reference is the one the query added
    return hr;
}

bool SingleObjectFactory::claim(com::CUnknown* object) {
    com::CUnknown* expected = nullptr;
    return current_.compare_exchange_strong(expected, object);
}

void SingleObjectFactory::release(com::CUnknown* object) {
    com::CUnknown* expected = object;
    current_.compare_exchange_strong(expected, nullptr);
}

HRESULT SingleObjectFactory::LockServer(int32_t lock) {
    locks_ += lock ? 1 : -1;
    return com::S_OK;
}

HRESULT SingleObjectFactory::getClassObject(const CLSID& clsid, const com::IID& iid, void** object) {
    if (object == nullptr) return com::E_POINTER;
    *object = nullptr;
    if (clsid != clsid_) return com::CLASS_E_CLASSNOTAVAILABLE;
    return QueryInterface(iid, object);
}

HRESULT SingleObjectFactory::canUnloadNow() const {
    return current_.load() == nullptr && locks_.load() <= 0 ? com::S_OK : com::S_FALSE;
}

}  // namespace varn::common
