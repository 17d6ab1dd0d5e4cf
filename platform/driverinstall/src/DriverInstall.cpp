/*
 * Checks the records of each SetupDi call, forwards the call to the device information set and
 * turns the error code it gives into a BOOL plus the thread's last error. The set does the real
 * work; no driver list is kept here. Apart from that, a table gives install function codes their
 * names, and two helpers convert between FILETIME and calendar dates, with ICU producing the
 * localized text.
 */
#include <platform/driverinstall/DriverInstall.h>

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform::driverinstall {

namespace {

// One value per thread, so concurrent callers don't overwrite each other's reason. Success leaves
// it unchanged: read it only after a call has returned 0.
thread_local DWORD lastError = NO_ERROR;

BOOL fail(DWORD error) {
    lastError = error;
    return 0;
}

BOOL result(DWORD error) {
    if (error != NO_ERROR) return fail(error);
    return 1;
}

struct NamedCode {
    DI_FUNCTION code;
    const char* name;
};

// A code added to the header needs a row here too, or its lookup gives null. The codes have gaps
// (0x0E, 0x1F, 0x25), so the position in the table is not the code.
constexpr NamedCode kCodes[] = {
    {DIF_SELECTDEVICE, "DIF_SELECTDEVICE"},
    {DIF_INSTALLDEVICE, "DIF_INSTALLDEVICE"},
    {DIF_ASSIGNRESOURCES, "DIF_ASSIGNRESOURCES"},
    {DIF_PROPERTIES, "DIF_PROPERTIES"},
    {DIF_REMOVE, "DIF_REMOVE"},
    {DIF_FIRSTTIMESETUP, "DIF_FIRSTTIMESETUP"},
    {DIF_FOUNDDEVICE, "DIF_FOUNDDEVICE"},
    {DIF_SELECTCLASSDRIVERS, "DIF_SELECTCLASSDRIVERS"},
    {DIF_VALIDATECLASSDRIVERS, "DIF_VALIDATECLASSDRIVERS"},
    {DIF_INSTALLCLASSDRIVERS, "DIF_INSTALLCLASSDRIVERS"},
    {DIF_CALCDISKSPACE, "DIF_CALCDISKSPACE"},
    {DIF_DESTROYPRIVATEDATA, "DIF_DESTROYPRIVATEDATA"},
    {DIF_VALIDATEDRIVER, "DIF_VALIDATEDRIVER"},
    {DIF_DETECT, "DIF_DETECT"},
    {DIF_INSTALLWIZARD, "DIF_INSTALLWIZARD"},
    {DIF_DESTROYWIZARDDATA, "DIF_DESTROYWIZARDDATA"},
    {DIF_PROPERTYCHANGE, "DIF_PROPERTYCHANGE"},
    {DIF_ENABLECLASS, "DIF_ENABLECLASS"},
    {DIF_DETECTVERIFY, "DIF_DETECTVERIFY"},
    {DIF_INSTALLDEVICEFILES, "DIF_INSTALLDEVICEFILES"},
    {DIF_UNREMOVE, "DIF_UNREMOVE"},
    {DIF_SELECTBESTCOMPATDRV, "DIF_SELECTBESTCOMPATDRV"},
    {DIF_ALLOW_INSTALL, "DIF_ALLOW_INSTALL"},
    {DIF_REGISTERDEVICE, "DIF_REGISTERDEVICE"},
    {DIF_NEWDEVICEWIZARD_PRESELECT, "DIF_NEWDEVICEWIZARD_PRESELECT"},
    {DIF_NEWDEVICEWIZARD_SELECT, "DIF_NEWDEVICEWIZARD_SELECT"},
    {DIF_NEWDEVICEWIZARD_PREANALYZE, "DIF_NEWDEVICEWIZARD_PREANALYZE"},
    {DIF_NEWDEVICEWIZARD_POSTANALYZE, "DIF_NEWDEVICEWIZARD_POSTANALYZE"},
    {DIF_NEWDEVICEWIZARD_FINISHINSTALL, "DIF_NEWDEVICEWIZARD_FINISHINSTALL"},
    {DIF_INSTALLINTERFACES, "DIF_INSTALLINTERFACES"},
    {DIF_DETECTCANCEL, "DIF_DETECTCANCEL"},
    {DIF_REGISTER_COINSTALLERS, "DIF_REGISTER_COINSTALLERS"},
    {DIF_ADDPROPERTYPAGE_ADVANCED, "DIF_ADDPROPERTYPAGE_ADVANCED"},
    {DIF_ADDPROPERTYPAGE_BASIC, "DIF_ADDPROPERTYPAGE_BASIC"},
    {DIF_TROUBLESHOOTER, "DIF_TROUBLESHOOTER"},
    {DIF_POWERMESSAGEWAKE, "DIF_POWERMESSAGEWAKE"},
    {DIF_ADDREMOTEPROPERTYPAGE_ADVANCED, "DIF_ADDREMOTEPROPERTYPAGE_ADVANCED"},
    {DIF_UPDATEDRIVER_UI, "DIF_UPDATEDRIVER_UI"},
    {DIF_FINISHINSTALL_ACTION, "DIF_FINISHINSTALL_ACTION"},
};

// Milliseconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifferenceMs = 11644473600000LL;

// The user's locale for ICU: the first set of LC_ALL, LC_TIME and LANG,
// without its encoding ("ja_JP.UTF-8" gives "ja_JP"); "C" and "POSIX" are
// ICU's own POSIX locale.
std::string userLocale() {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset, so the next one is tried.
        if (value == nullptr || *value == '\0') continue;
        std::string id(value);
        // Cuts at the encoding or the modifier, whichever comes first: "de_DE@euro" gives "de_DE",
        // and "C.UTF-8" gives "C", which the next line maps. Without either, the whole value
        // stays.
        id = id.substr(0, id.find_first_of(".@"));
        if (id == "C" || id == "POSIX") return "en_US_POSIX";
        return id;
    }
    return "en_US_POSIX";
}

// Formats one instant with ICU and converts the UTF-16 result to UTF-8. On failure out keeps its
// old content.
bool formatWith(UDateFormatStyle timeStyle, UDateFormatStyle dateStyle, const std::string& locale, UDate when,
                std::string& out) {
    static const UChar kUtc[] = {'U', 'T', 'C', 0};
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* format = udat_open(timeStyle, dateStyle, locale.c_str(), kUtc, -1, nullptr, -1, &status);
    if (U_FAILURE(status)) return false;
    UChar text[128];
    const int32_t length = udat_format(format, when, text, 128, nullptr, &status);
    // Closed before the status is checked, so the formatter is released on the failure path too.
    udat_close(format);
    // A text of exactly 128 units fills the buffer without a terminator, which ICU reports only as
    // a warning; the length test rejects it as well.
    if (U_FAILURE(status) || length >= 128) return false;
    char utf8[512];
    int32_t bytes = 0;
    u_strToUTF8(utf8, sizeof utf8, &bytes, text, length, &status);
    if (U_FAILURE(status) || bytes >= static_cast<int32_t>(sizeof utf8)) return false;
    out.assign(utf8, static_cast<size_t>(bytes));
    return true;
}

}  // namespace

// The name is a string literal, so the caller neither frees it nor has to copy it.
const char* installFunctionName(DI_FUNCTION code) {
    for (const auto& c : kCodes)
        if (c.code == code) return c.name;
    return nullptr;
}

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

BOOL SetupDiEnumDriverInfoA(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD driverType, DWORD memberIndex,
                            SP_DRVINFO_DATA_V2_A* driver) {
    if (set == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (driver == nullptr) return fail(ERROR_INVALID_PARAMETER);
    // The caller must set cbSize before the call, even though the record is an output. The device
    // record is checked only when given, as a null device is allowed.
    if (driver->cbSize != sizeof(SP_DRVINFO_DATA_V2_A)) return fail(ERROR_INVALID_USER_BUFFER);
    if (device != nullptr && device->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    return result(set->enumDriverInfo(device, driverType, memberIndex, *driver));
}

BOOL SetupDiGetDeviceInstallParamsA(HDEVINFO set, SP_DEVINFO_DATA* device, SP_DEVINSTALL_PARAMS_A* params) {
    if (set == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (params == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_A)) return fail(ERROR_INVALID_USER_BUFFER);
    return result(set->getDeviceInstallParams(device, *params));
}

// The driver record tells the set which node is meant; only the params record has its size checked
// here.
BOOL SetupDiGetDriverInstallParamsA(HDEVINFO set, SP_DEVINFO_DATA* device, SP_DRVINFO_DATA_V2_A* driver,
                                    SP_DRVINSTALL_PARAMS* params) {
    if (set == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (driver == nullptr || params == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (params->cbSize != sizeof(SP_DRVINSTALL_PARAMS)) return fail(ERROR_INVALID_USER_BUFFER);
    return result(set->getDriverInstallParams(device, *driver, *params));
}

BOOL SetupDiSetDriverInstallParamsA(HDEVINFO set, SP_DEVINFO_DATA* device, SP_DRVINFO_DATA_V2_A* driver,
                                    SP_DRVINSTALL_PARAMS* params) {
    if (set == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (driver == nullptr || params == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (params->cbSize != sizeof(SP_DRVINSTALL_PARAMS)) return fail(ERROR_INVALID_USER_BUFFER);
    // The set receives the whole params record, not just the rank.
    return result(set->setDriverInstallParams(device, *driver, *params));
}

bool formatDriverDate(const FILETIME& date, std::string& dateText, std::string& timeText) {
    const uint64_t ticks = (uint64_t{date.dwHighDateTime} << 32) | date.dwLowDateTime;
    // Ticks of 100 ns become milliseconds, then move to the 1970 epoch: 116444736000000000 ticks
    // give 11644473600000 ms and so 0. Dividing while still unsigned makes any tick count fit
    // int64_t.
    const UDate when = static_cast<UDate>(static_cast<int64_t>(ticks / 10000) - kEpochDifferenceMs);
    const std::string locale = userLocale();
    // ICU takes the time style first, then the date style. If only the second call fails, dateText
    // has already been replaced.
    return formatWith(UDAT_NONE, UDAT_LONG, locale, when, dateText) &&
           formatWith(UDAT_MEDIUM, UDAT_NONE, locale, when, timeText);
}

FILETIME fileTimeFromDate(int year, int month, int day) {
    // Days since 1970-01-01 of a proleptic Gregorian date.
    const int y = year - (month <= 2 ? 1 : 0);
    // Years start in March here, so the leap day falls at the end. Subtracting 399 makes the
    // division round down for negative years, which keeps yoe within 0 to 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    // Days before the month, counted from March: April has mp 1, and (153 + 2) / 5 = 31.
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 shifts the count from 0000-03-01 to 1970-01-01.
    // For 2000-03-01, era is 5 and doe 0, giving 730485 - 719468 = 11017.
    const int64_t days = int64_t{era} * 146097 + doe - 719468;
    // 1601-01-01 gives -134774 days and so 0 ticks, the earliest day an unsigned FILETIME can
    // hold.
    const uint64_t ticks = static_cast<uint64_t>((days * 86400000LL + kEpochDifferenceMs) * 10000);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace platform::driverinstall
