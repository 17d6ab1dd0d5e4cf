/*
 * Plays the part of a device's driver lists from two in-memory vectors, compatibleDrivers and
 * classDrivers. Enumeration stamps each record it fills with its list type and position, and the
 * get and set calls use that stamp to find the same node again. A record must therefore be
 * enumerated before its parameters are read or written, and the lists must keep their order in
 * between. Answers are Win32 error codes; an error scripted on the set or on a node is returned in
 * place of the data.
 */
#include <platform/driverinstall/ScriptedDeviceInfoSet.h>

#include <algorithm>
#include <cstring>

namespace platform::driverinstall {

namespace {
// Zeroing the whole field first ends every text in a NUL, even one cut at LINE_LEN - 1, and leaves
// nothing of an earlier record behind a shorter text.
void copyText(char (&to)[LINE_LEN], const std::string& from) {
    std::memset(to, 0, LINE_LEN);
    std::memcpy(to, from.data(), std::min(from.size(), LINE_LEN - 1));
}
}  // namespace

std::vector<ScriptedDeviceInfoSet::Node>* ScriptedDeviceInfoSet::list(DWORD driverType) {
    if (driverType == SPDIT_COMPATDRIVER) return &compatibleDrivers;
    if (driverType == SPDIT_CLASSDRIVER) return &classDrivers;
    return nullptr;
}

// The node a driver record came from: its list (the record's driver type)
// and its index + 1, kept in Reserved when it was enumerated.
ScriptedDeviceInfoSet::Node* ScriptedDeviceInfoSet::node(const SP_DEVINFO_DATA* device,
                                                        const SP_DRVINFO_DATA_V2_A& driver) {
    // Zero marks a record that no enumeration filled; without this test the subtraction below
    // would wrap.
    if (driver.Reserved == 0) return nullptr;
    auto* nodes = list(driver.DriverType);
    const size_t index = driver.Reserved - 1;
    if (nodes == nullptr || index >= nodes->size()) return nullptr;
    return &(*nodes)[index];
}

DWORD ScriptedDeviceInfoSet::enumDriverInfo(const SP_DEVINFO_DATA* device, DWORD driverType, DWORD index,
                                            SP_DRVINFO_DATA_V2_A& out) {
    // Counts walks through a list, not calls: starting again at index 0 adds one, even if that
    // call then fails.
    if (index == 0) ++passes;
    lastListType = driverType;
    // A scripted failure applies to its index in either list and leaves the caller's record
    // untouched.
    if (enumFailure && enumFailure->first == index) return enumFailure->second;
    auto* nodes = list(driverType);
    if (nodes == nullptr) return ERROR_INVALID_PARAMETER;
    if (index >= nodes->size()) return ERROR_NO_MORE_ITEMS;
    const Node& n = (*nodes)[index];
    out.DriverType = driverType;
    out.Reserved = index + 1;
    copyText(out.Description, n.description);
    copyText(out.MfgName, n.manufacturer);
    copyText(out.ProviderName, n.provider);
    out.DriverDate = n.date;
    out.DriverVersion = n.version;
    return NO_ERROR;
}

DWORD ScriptedDeviceInfoSet::getDeviceInstallParams(const SP_DEVINFO_DATA* device, SP_DEVINSTALL_PARAMS_A& out) {
    if (deviceParamsError != NO_ERROR) return deviceParamsError;
    std::memset(out.DriverPath, 0, MAX_PATH);
    std::memcpy(out.DriverPath, driverPath.data(), std::min(driverPath.size(), MAX_PATH - 1));
    return NO_ERROR;
}

DWORD ScriptedDeviceInfoSet::getDriverInstallParams(const SP_DEVINFO_DATA* device, const SP_DRVINFO_DATA_V2_A& driver,
                                                    SP_DRVINSTALL_PARAMS& out) {
    Node* n = node(device, driver);
    if (n == nullptr) return ERROR_INVALID_PARAMETER;
    if (n->getParamsError != NO_ERROR) return n->getParamsError;
    out.Rank = n->rank;
    out.Flags = n->flags;
    return NO_ERROR;
}

DWORD ScriptedDeviceInfoSet::setDriverInstallParams(const SP_DEVINFO_DATA* device, const SP_DRVINFO_DATA_V2_A& driver,
                                                    const SP_DRVINSTALL_PARAMS& params) {
    Node* n = node(device, driver);
    if (n == nullptr) return ERROR_INVALID_PARAMETER;
    // The scripted refusal comes before the assignments, so rank, flags and writes keep their
    // values.
    if (n->setParamsError != NO_ERROR) return n->setParamsError;
    n->rank = params.Rank;
    n->flags = params.Flags;
    ++writes;
    return NO_ERROR;
}

}  // namespace platform::driverinstall
