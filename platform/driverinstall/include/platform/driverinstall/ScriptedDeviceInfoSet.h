#pragma once
// A device information set held in memory, for callers of a co-installer
// that script the candidates themselves: driver nodes with their install
// parameters, the device's driver path, and failures at chosen calls. It
// counts what the co-installer asked and keeps the parameters written.
#include <optional>
#include <string>
#include <vector>

#include <platform/driverinstall/DriverInstall.h>

namespace platform::driverinstall {

class ScriptedDeviceInfoSet : public DeviceInfoSet {
public:
    struct Node {
        std::string description;
        std::string manufacturer;
        std::string provider;
        FILETIME date;
        uint64_t version = 0;
        DWORD rank = 0;
        DWORD flags = 0;
        DWORD getParamsError = NO_ERROR;  // reading this node's install parameters fails with it
        DWORD setParamsError = NO_ERROR;  // writing them fails with it (the node keeps its rank)
    };

    std::vector<Node> compatibleDrivers;  // listed for a device
    std::vector<Node> classDrivers;       // listed without a device
    std::string driverPath;
    // Enumerating this member index fails with this error (instead of giving it).
    std::optional<std::pair<DWORD, DWORD>> enumFailure;
    DWORD deviceParamsError = NO_ERROR;

    // What was asked: passes over a list (enumerations of index 0), and
    // successful writes of install parameters.
    int passes = 0;
    int writes = 0;
    DWORD lastListType = 0;

    DWORD enumDriverInfo(const SP_DEVINFO_DATA* device, DWORD driverType, DWORD index,
                         SP_DRVINFO_DATA_V2_A& out) override;
    DWORD getDeviceInstallParams(const SP_DEVINFO_DATA* device, SP_DEVINSTALL_PARAMS_A& out) override;
    DWORD getDriverInstallParams(const SP_DEVINFO_DATA* device, const SP_DRVINFO_DATA_V2_A& driver,
                                 SP_DRVINSTALL_PARAMS& out) override;
    DWORD setDriverInstallParams(const SP_DEVINFO_DATA* device, const SP_DRVINFO_DATA_V2_A& driver,
                                 const SP_DRVINSTALL_PARAMS& params) override;

private:
    std::vector<Node>* list(DWORD driverType);
    Node* node(const SP_DEVINFO_DATA* device, const SP_DRVINFO_DATA_V2_A& driver);
};

}  // namespace platform::driverinstall
