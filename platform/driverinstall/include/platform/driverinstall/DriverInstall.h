#pragma once
// The device-installation interface a co-installer is called with: a device
// information set with its candidate driver lists, the driver information of
// each node, the device's and each driver's install parameters, and the
// writing of a driver's rank. Records, codes and call shapes follow the
// published ANSI SetupAPI ones, so a co-installer reads as it would there.
//
// A device information set is an object: whoever calls a co-installer (the
// installer, or a test) owns one and hands its address over as HDEVINFO. The
// SetupDi functions below only check their records and forward to it, so a
// co-installer built as its own shared object reaches the caller's lists.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::driverinstall {

using DWORD = uint32_t;
using BOOL = int;
using DI_FUNCTION = uint32_t;

// Win32 error numbers (their published values).
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

// Which driver list of a device information set.
inline constexpr DWORD SPDIT_CLASSDRIVER = 1;
inline constexpr DWORD SPDIT_COMPATDRIVER = 2;

// Install function codes (DIF_...).
inline constexpr DI_FUNCTION DIF_SELECTDEVICE = 0x01;
inline constexpr DI_FUNCTION DIF_INSTALLDEVICE = 0x02;
inline constexpr DI_FUNCTION DIF_ASSIGNRESOURCES = 0x03;
inline constexpr DI_FUNCTION DIF_PROPERTIES = 0x04;
inline constexpr DI_FUNCTION DIF_REMOVE = 0x05;
inline constexpr DI_FUNCTION DIF_FIRSTTIMESETUP = 0x06;
inline constexpr DI_FUNCTION DIF_FOUNDDEVICE = 0x07;
inline constexpr DI_FUNCTION DIF_SELECTCLASSDRIVERS = 0x08;
inline constexpr DI_FUNCTION DIF_VALIDATECLASSDRIVERS = 0x09;
inline constexpr DI_FUNCTION DIF_INSTALLCLASSDRIVERS = 0x0A;
inline constexpr DI_FUNCTION DIF_CALCDISKSPACE = 0x0B;
inline constexpr DI_FUNCTION DIF_DESTROYPRIVATEDATA = 0x0C;
inline constexpr DI_FUNCTION DIF_VALIDATEDRIVER = 0x0D;
inline constexpr DI_FUNCTION DIF_DETECT = 0x0F;
inline constexpr DI_FUNCTION DIF_INSTALLWIZARD = 0x10;
inline constexpr DI_FUNCTION DIF_DESTROYWIZARDDATA = 0x11;
inline constexpr DI_FUNCTION DIF_PROPERTYCHANGE = 0x12;
inline constexpr DI_FUNCTION DIF_ENABLECLASS = 0x13;
inline constexpr DI_FUNCTION DIF_DETECTVERIFY = 0x14;
inline constexpr DI_FUNCTION DIF_INSTALLDEVICEFILES = 0x15;
inline constexpr DI_FUNCTION DIF_UNREMOVE = 0x16;
inline constexpr DI_FUNCTION DIF_SELECTBESTCOMPATDRV = 0x17;
inline constexpr DI_FUNCTION DIF_ALLOW_INSTALL = 0x18;
inline constexpr DI_FUNCTION DIF_REGISTERDEVICE = 0x19;
inline constexpr DI_FUNCTION DIF_NEWDEVICEWIZARD_PRESELECT = 0x1A;
inline constexpr DI_FUNCTION DIF_NEWDEVICEWIZARD_SELECT = 0x1B;
inline constexpr DI_FUNCTION DIF_NEWDEVICEWIZARD_PREANALYZE = 0x1C;
inline constexpr DI_FUNCTION DIF_NEWDEVICEWIZARD_POSTANALYZE = 0x1D;
inline constexpr DI_FUNCTION DIF_NEWDEVICEWIZARD_FINISHINSTALL = 0x1E;
inline constexpr DI_FUNCTION DIF_INSTALLINTERFACES = 0x20;
inline constexpr DI_FUNCTION DIF_DETECTCANCEL = 0x21;
inline constexpr DI_FUNCTION DIF_REGISTER_COINSTALLERS = 0x22;
inline constexpr DI_FUNCTION DIF_ADDPROPERTYPAGE_ADVANCED = 0x23;
inline constexpr DI_FUNCTION DIF_ADDPROPERTYPAGE_BASIC = 0x24;
inline constexpr DI_FUNCTION DIF_TROUBLESHOOTER = 0x26;
inline constexpr DI_FUNCTION DIF_POWERMESSAGEWAKE = 0x27;
inline constexpr DI_FUNCTION DIF_ADDREMOTEPROPERTYPAGE_ADVANCED = 0x28;
inline constexpr DI_FUNCTION DIF_UPDATEDRIVER_UI = 0x29;
inline constexpr DI_FUNCTION DIF_FINISHINSTALL_ACTION = 0x2A;

// The name of a known install function code ("DIF_SELECTBESTCOMPATDRV"), or
// null for a code outside the known set.
const char* installFunctionName(DI_FUNCTION code);

inline constexpr size_t LINE_LEN = 256;
inline constexpr size_t MAX_PATH = 260;

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

struct SP_DEVINFO_DATA {
    DWORD cbSize = sizeof(SP_DEVINFO_DATA);
    uint8_t ClassGuid[16] = {};
    DWORD DevInst = 0;
    uintptr_t Reserved = 0;
};

// Driver information, version 2 (ANSI). The driver version holds four 16-bit
// parts, most significant first.
struct SP_DRVINFO_DATA_V2_A {
    DWORD cbSize = sizeof(SP_DRVINFO_DATA_V2_A);
    DWORD DriverType = 0;
    uintptr_t Reserved = 0;  // identifies the node within its set
    char Description[LINE_LEN] = {};
    char MfgName[LINE_LEN] = {};
    char ProviderName[LINE_LEN] = {};
    FILETIME DriverDate;
    uint64_t DriverVersion = 0;
};

struct SP_DRVINSTALL_PARAMS {
    DWORD cbSize = sizeof(SP_DRVINSTALL_PARAMS);
    DWORD Rank = 0;
    DWORD Flags = 0;
    uintptr_t PrivateData = 0;
    DWORD Reserved = 0;
};

struct SP_DEVINSTALL_PARAMS_A {
    DWORD cbSize = sizeof(SP_DEVINSTALL_PARAMS_A);
    DWORD Flags = 0;
    DWORD FlagsEx = 0;
    void* hwndParent = nullptr;
    void* InstallMsgHandler = nullptr;
    void* InstallMsgHandlerContext = nullptr;
    void* FileQueue = nullptr;
    uintptr_t ClassInstallReserved = 0;
    DWORD Reserved = 0;
    char DriverPath[MAX_PATH] = {};
};

struct COINSTALLER_CONTEXT_DATA {
    BOOL PostProcessing = 0;
    DWORD InstallResult = 0;
    void* PrivateData = nullptr;
};

// A device information set. Each operation gives NO_ERROR or the error the
// SetupDi call reports through the last error.
class DeviceInfoSet {
public:
    virtual ~DeviceInfoSet() = default;
    // Node `index` of the device's compatible list (or the class list).
    virtual DWORD enumDriverInfo(const SP_DEVINFO_DATA* device, DWORD driverType, DWORD index,
                                 SP_DRVINFO_DATA_V2_A& out) = 0;
    virtual DWORD getDeviceInstallParams(const SP_DEVINFO_DATA* device, SP_DEVINSTALL_PARAMS_A& out) = 0;
    virtual DWORD getDriverInstallParams(const SP_DEVINFO_DATA* device, const SP_DRVINFO_DATA_V2_A& driver,
                                         SP_DRVINSTALL_PARAMS& out) = 0;
    virtual DWORD setDriverInstallParams(const SP_DEVINFO_DATA* device, const SP_DRVINFO_DATA_V2_A& driver,
                                         const SP_DRVINSTALL_PARAMS& params) = 0;
};
using HDEVINFO = DeviceInfoSet*;

// The calling thread's last error.
DWORD GetLastError();
void SetLastError(DWORD error);

// Each returns non-zero on success; on failure 0, with the reason in the last
// error (ERROR_INVALID_HANDLE without a set, ERROR_INVALID_USER_BUFFER when a
// record's cbSize is not its size, ERROR_NO_MORE_ITEMS past the list's end).
BOOL SetupDiEnumDriverInfoA(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD driverType, DWORD memberIndex,
                            SP_DRVINFO_DATA_V2_A* driver);
BOOL SetupDiGetDeviceInstallParamsA(HDEVINFO set, SP_DEVINFO_DATA* device, SP_DEVINSTALL_PARAMS_A* params);
BOOL SetupDiGetDriverInstallParamsA(HDEVINFO set, SP_DEVINFO_DATA* device, SP_DRVINFO_DATA_V2_A* driver,
                                    SP_DRVINSTALL_PARAMS* params);
BOOL SetupDiSetDriverInstallParamsA(HDEVINFO set, SP_DEVINFO_DATA* device, SP_DRVINFO_DATA_V2_A* driver,
                                    SP_DRVINSTALL_PARAMS* params);

// A driver date as the long date and the time texts of the user's default
// locale (from the environment), in UTC as the date is stored. False for a
// date that cannot be shown.
bool formatDriverDate(const FILETIME& date, std::string& dateText, std::string& timeText);

// The FILETIME of a calendar day at midnight UTC.
FILETIME fileTimeFromDate(int year, int month, int day);

}  // namespace platform::driverinstall
