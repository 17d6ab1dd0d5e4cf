#include <platform/win32/SetupApi.h>

#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>

#include <cstring>
#include <mutex>
#include <set>

namespace platform::win32 {
namespace {

struct Snapshot {
    std::u16string classGuid;
    std::vector<DeviceInterfaceInfo> interfaces;
};

std::mutex& setsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::set<Snapshot*>& liveSets() {
    static auto* sets = new std::set<Snapshot*>;
    return *sets;
}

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
    std::u16string withEnd = text;
    withEnd.push_back(0);
    if (multi) withEnd.push_back(0);
    const DWORD bytes = static_cast<DWORD>(withEnd.size() * 2);
    if (requiredSize != nullptr) *requiredSize = bytes;
    if (buffer == nullptr || bufferSize < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, withEnd.data(), bytes);
    return TRUE;
}

bool sameGuid(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(GUID_TEXT classGuid, const char16_t*, void*, DWORD flags) {
    if (classGuid.text == nullptr || (flags & DIGCF_DEVICEINTERFACE) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto* s = new Snapshot;
    s->classGuid = classGuid.text;
    if (auto ns = deviceNamespace()) s->interfaces = ns->interfaces(s->classGuid);
    std::lock_guard lock(setsLock());
    liveSets().insert(s);
    return s;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    Snapshot* s = find(set);
    if (s == nullptr) return FALSE;
    {
        std::lock_guard lock(setsLock());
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
    if (!sameGuid(classGuid.text, s->classGuid) || index >= s->interfaces.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->Flags = SPINT_ACTIVE;
    data->Reserved = index;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, const SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize, DWORD* requiredSize,
                                      SP_DEVINFO_DATA* device) {
    Snapshot* s = find(set);
    if (s == nullptr) return FALSE;
    if (data == nullptr || data->Reserved >= s->interfaces.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto& path = s->interfaces[data->Reserved].path;
    const DWORD needed = static_cast<DWORD>(4 + (path.size() + 1) * 2);
    if (requiredSize != nullptr) *requiredSize = needed;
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
        device->devInst = static_cast<DWORD>(data->Reserved);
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
    if (text == nullptr || text->empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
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
