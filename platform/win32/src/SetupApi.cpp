/*
 * Answers SetupAPI queries about device interfaces from snapshots of the device namespace.
 * SetupDiGetClassDevsW copies the interfaces of one class into a snapshot and registers it; the
 * HDEVINFO is its address, which later calls check against the registry before use. Enumeration
 * stores a position in the interface data's Reserved field, and the detail and alias calls turn
 * that back into an entry. The detail call also hands out the device's index as devInst, which the
 * property and instance id calls need. A set lives until SetupDiDestroyDeviceInfoList.
 */
#include <platform/win32/SetupApi.h>

#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>

#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace platform::win32 {
namespace {

// An interface's place in its snapshot: the interfaces of the class come
// first; aliases the caller asked for follow from kAliasBase, each with the
// index of the interface it is an alias of (its device's).
constexpr ULONG_PTR kAliasBase = ULONG_PTR{1} << 30;

// Positions handed to callers are indexes into these vectors, so interfaces stays unchanged once
// the set is registered, and aliases only grows at its end.
struct Snapshot {
    std::u16string classGuid;
    std::vector<DeviceInterfaceInfo> interfaces;
    std::vector<std::pair<DeviceInterfaceInfo, DWORD>> aliases;

    // Resolves a position, and the index of the device it belongs to. With 3 interfaces and 2
    // aliases, 1 gives interfaces[1], 3 falls in the gap and gives null, and kAliasBase + 1 gives
    // aliases[1] with the device index stored beside it. The pointer leads into a vector, so
    // adding an alias can invalidate it.
    const DeviceInterfaceInfo* at(ULONG_PTR reserved, DWORD* device = nullptr) const {
        if (reserved < interfaces.size()) {
            if (device != nullptr) *device = static_cast<DWORD>(reserved);
            return &interfaces[reserved];
        }
        if (reserved < kAliasBase || reserved - kAliasBase >= aliases.size()) return nullptr;
        const auto& [info, of] = aliases[reserved - kAliasBase];
        if (device != nullptr) *device = of;
        return &info;
    }
};

std::mutex& setsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::set<Snapshot*>& liveSets() {
    static auto* sets = new std::set<Snapshot*>;
    return *sets;
}

// Looks the pointer up by value before anything reads through it, so INVALID_HANDLE_VALUE or
// another value not in the registry fails with ERROR_INVALID_HANDLE.
Snapshot* find(HDEVINFO set) {
    std::lock_guard lock(setsLock());
    auto* s = static_cast<Snapshot*>(set);
    if (liveSets().count(s) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return s;
}

// Copies UTF-16 text with its terminator(s) into a byte buffer.
BOOL putText(const std::u16string& text, bool multi, void* buffer, DWORD bufferSize, DWORD* requiredSize) {
    // "USB" takes 8 bytes as a single string, three characters and a zero, and 10 as a
    // multi-string, where a second zero ends the list.
    std::u16string withEnd = text;
    withEnd.push_back(0);
    if (multi) withEnd.push_back(0);
    const DWORD bytes = static_cast<DWORD>(withEnd.size() * 2);
    // Written before the size check, so a call with a null buffer fails but learns the size to
    // allocate.
    if (requiredSize != nullptr) *requiredSize = bytes;
    if (buffer == nullptr || bufferSize < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, withEnd.data(), bytes);
    return TRUE;
}

// Ignores case for ASCII letters only; other characters have to match exactly.
bool sameText(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// What follows the class in an interface path ("\?\DEVICE#{class}\wave"):
// the device's name for the interface, the same in every class it is
// published in.
std::u16string referenceString(const std::u16string& path) {
    // Searches from the end, so a brace earlier in the device part does no harm. A path without
    // one gives an empty string.
    const size_t brace = path.rfind(u'}');
    return brace == std::u16string::npos ? std::u16string() : path.substr(brace + 1);
}

DWORD flagsOf(InterfaceState state) {
    switch (state) {
    case InterfaceState::active: return SPINT_ACTIVE;
    case InterfaceState::removed: return SPINT_REMOVED;
    case InterfaceState::inactive: break;
    }
    return 0;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(GUID_TEXT classGuid, const char16_t*, void*, DWORD flags) {
    if (classGuid.text == nullptr || (flags & DIGCF_DEVICEINTERFACE) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto* s = new Snapshot;
    s->classGuid = classGuid.text;
    // With no device namespace the set is still valid but empty, and enumerating it ends at once
    // with ERROR_NO_MORE_ITEMS.
    if (auto ns = deviceNamespace()) s->interfaces = ns->interfaces(s->classGuid);
    // Filtered before the set is handed out, because removing entries later would shift the
    // indexes callers hold.
    if ((flags & DIGCF_PRESENT) != 0)
        std::erase_if(s->interfaces, [](const DeviceInterfaceInfo& i) { return i.state != InterfaceState::active; });
    std::lock_guard lock(setsLock());
    liveSets().insert(s);
    return s;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    Snapshot* s = find(set);
    if (s == nullptr) return FALSE;
    {
        std::lock_guard lock(setsLock());
        // Taken out of the registry before the memory is freed, so find() does not accept a set
        // that is already deleted.
        liveSets().erase(s);
    }
    delete s;
    return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA*, GUID_TEXT classGuid, DWORD index,
                                 SP_DEVICE_INTERFACE_DATA* data) {
    Snapshot* s = find(set);
    if (s == nullptr) return FALSE;
    if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || classGuid.text == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A class other than the snapshot's looks like the end of the list. With 3 interfaces, indexes
    // 0 to 2 succeed and 3 gives ERROR_NO_MORE_ITEMS, which ends a caller's loop.
    if (!sameText(classGuid.text, s->classGuid) || index >= s->interfaces.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->Flags = flagsOf(s->interfaces[index].state);
    data->Reserved = index;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceAlias(HDEVINFO set, const SP_DEVICE_INTERFACE_DATA* data, GUID_TEXT aliasClassGuid,
                                    SP_DEVICE_INTERFACE_DATA* alias) {
    Snapshot* s = find(set);
    if (s == nullptr) return FALSE;
    DWORD device = 0;
    // The starting entry may itself be an alias; device then gets the index of the original
    // interface, so chained aliases still lead to the same device.
    const DeviceInterfaceInfo* of = data == nullptr ? nullptr : s->at(data->Reserved, &device);
    if (of == nullptr || alias == nullptr || alias->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        aliasClassGuid.text == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Asks the namespace anew rather than the snapshot, which holds a single class. DIGCF_PRESENT
    // is not applied here, so an inactive alias can be found and its Flags show the state.
    auto ns = deviceNamespace();
    if (ns) {
        const std::u16string reference = referenceString(of->path);
        for (auto& candidate : ns->interfaces(aliasClassGuid.text)) {
            // An alias is the same interface of the same device in another class: both the
            // instance id and the text after the class have to match.
            if (!sameText(candidate.instanceId, of->instanceId) || !sameText(referenceString(candidate.path), reference))
                continue;
            alias->Flags = flagsOf(candidate.state);
            // Read before the entry is added, so the first alias gets kAliasBase + 0.
            alias->Reserved = kAliasBase + s->aliases.size();
            // The vector may move its entries here, and of may point at one of them, so it is not
            // used after this line.
            s->aliases.emplace_back(std::move(candidate), device);
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_SUCH_DEVICE_INTERFACE);
    return FALSE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, const SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize, DWORD* requiredSize,
                                      SP_DEVINFO_DATA* device) {
    Snapshot* s = find(set);
    if (s == nullptr) return FALSE;
    DWORD devInst = 0;
    const DeviceInterfaceInfo* info = data == nullptr ? nullptr : s->at(data->Reserved, &devInst);
    if (info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto& path = info->path;
    // The 4 bytes of cbSize, then the path with its terminator: a path of 10 characters needs 4 +
    // 22 = 26 bytes.
    const DWORD needed = static_cast<DWORD>(4 + (path.size() + 1) * 2);
    if (requiredSize != nullptr) *requiredSize = needed;
    // Comes before the cbSize check because detail may be null in a call that asks for the size.
    // Such a call returns here, without filling device.
    if (detail == nullptr || detailSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (detail->cbSize != kInterfaceDetailFixedSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * 2);
    if (device != nullptr) {
        if (device->cbSize != sizeof(SP_DEVINFO_DATA)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // An index into interfaces, also when data names an alias, so the property calls read the
        // original interface's entry.
        device->devInst = devInst;
    }
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, const SP_DEVINFO_DATA* device, DWORD property, DWORD* type,
                                       void* buffer, DWORD bufferSize, DWORD* requiredSize) {
    Snapshot* s = find(set);
    if (s == nullptr) return FALSE;
    if (device == nullptr || device->devInst >= s->interfaces.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto& info = s->interfaces[device->devInst];
    const std::u16string* text = nullptr;
    bool multi = false;
    switch (property) {
    case SPDRP_DEVICEDESC: text = &info.description; break;
    case SPDRP_HARDWAREID: text = &info.hardwareId; multi = true; break;
    case SPDRP_SERVICE: text = &info.service; break;
    case SPDRP_FRIENDLYNAME: text = &info.friendlyName; break;
    default: break;
    }
    // An unknown property and one the device leaves empty are reported alike.
    if (text == nullptr || text->empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Set before the text is copied, so a call that only asks for the size learns the type as
    // well.
    if (type != nullptr) *type = multi ? REG_MULTI_SZ : REG_SZ;
    return putText(*text, multi, buffer, bufferSize, requiredSize);
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, const SP_DEVINFO_DATA* device, char16_t* buffer, DWORD chars,
                                 DWORD* requiredChars) {
    Snapshot* s = find(set);
    if (s == nullptr) return FALSE;
    if (device == nullptr || device->devInst >= s->interfaces.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto& id = s->interfaces[device->devInst].instanceId;
    // Counted in characters, unlike the byte sizes of the detail and property calls: an id of 20
    // characters needs 21, and 42 bytes are copied.
    const DWORD needed = static_cast<DWORD>(id.size() + 1);
    if (requiredChars != nullptr) *requiredChars = needed;
    if (buffer == nullptr || chars < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, id.c_str(), needed * 2);
    return TRUE;
}

}  // namespace platform::win32
