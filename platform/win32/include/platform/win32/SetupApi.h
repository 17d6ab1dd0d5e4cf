#pragma once
// Device enumeration in the manner of SetupAPI: a snapshot of the interfaces
// of one class (the present ones when asked), their paths, their devices'
// registry properties and instance ids, and their aliases in other classes,
// answered from the installed device namespace.
#include <platform/win32/Types.h>

namespace platform::win32 {

using HDEVINFO = void*;

struct GUID_TEXT {  // a class is named by its braced text form, e.g. u"{6994AD04-...}"
    const char16_t* text;
};

struct SP_DEVINFO_DATA {
    DWORD cbSize = sizeof(SP_DEVINFO_DATA);
    DWORD devInst = 0;  // index into the snapshot
    ULONG_PTR Reserved = 0;
};

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    DWORD Flags = 0;
    ULONG_PTR Reserved = 0;  // index into the snapshot
};

// The detail record: cbSize, then the path as UTF-16 with its terminator.
// cbSize must be 8 (the size of the fixed part as callers set it).
struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;
    char16_t DevicePath[1];
};
inline constexpr DWORD kInterfaceDetailFixedSize = 8;
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == kInterfaceDetailFixedSize);

inline constexpr DWORD DIGCF_PRESENT = 0x2;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;
inline constexpr DWORD SPINT_ACTIVE = 0x1;
inline constexpr DWORD SPINT_DEFAULT = 0x2;
inline constexpr DWORD SPINT_REMOVED = 0x4;
inline constexpr DWORD ERROR_NO_SUCH_DEVICE_INTERFACE = 0xE0000225;

inline constexpr DWORD SPDRP_DEVICEDESC = 0x0;
inline constexpr DWORD SPDRP_HARDWAREID = 0x1;
inline constexpr DWORD SPDRP_SERVICE = 0x4;
inline constexpr DWORD SPDRP_FRIENDLYNAME = 0xC;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_MULTI_SZ = 7;

// With DIGCF_PRESENT only the enabled interfaces are taken.
HDEVINFO SetupDiGetClassDevsW(GUID_TEXT classGuid, const char16_t* enumerator, void* parent, DWORD flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
// Flags: SPINT_ACTIVE for an enabled interface, SPINT_REMOVED for one taken
// away, 0 for one registered but not enabled.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* device, GUID_TEXT classGuid, DWORD index,
                                 SP_DEVICE_INTERFACE_DATA* data);
// The interface of another class that the same device publishes under the
// same reference string (the part of the path after the class), with its
// flags; it joins the set, so its detail can be read. None:
// ERROR_NO_SUCH_DEVICE_INTERFACE.
BOOL SetupDiGetDeviceInterfaceAlias(HDEVINFO set, const SP_DEVICE_INTERFACE_DATA* data, GUID_TEXT aliasClassGuid,
                                    SP_DEVICE_INTERFACE_DATA* alias);
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, const SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize, DWORD* requiredSize,
                                      SP_DEVINFO_DATA* device);
// Texts come back as UTF-16 with their terminator (REG_MULTI_SZ: two).
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, const SP_DEVINFO_DATA* device, DWORD property, DWORD* type,
                                       void* buffer, DWORD bufferSize, DWORD* requiredSize);
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, const SP_DEVINFO_DATA* device, char16_t* buffer, DWORD chars,
                                 DWORD* requiredChars);

}  // namespace platform::win32
