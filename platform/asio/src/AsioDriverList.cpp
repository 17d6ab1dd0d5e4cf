/*
 * Builds the list of installed drivers from the registry and creates the object for a chosen
 * entry. Keys without a usable class identifier or an existing server file drop out on the way.
 * The scan leaves serverPath empty, so its entries are created through the registered class.
 */
#include <platform/asio/AsioDriverList.h>

#include <platform/registry/Registry.h>

#include <system_error>
#include <filesystem>

namespace platform::asio {
namespace {

bool isBlacklistedDriver(const std::string& keyName) {
    return keyName.rfind("ASIO DirectX Full Duplex", 0) == 0 || keyName == "ASIO Multimedia Driver";
}

}  // namespace

std::vector<AsioDriverEntry> scanAsioDrivers() {
    std::vector<AsioDriverEntry> drivers;
    RegKey asioKey;
    if (reg::openKey(RegKey::localMachine(), "software\\asio", asioKey) != ERROR_SUCCESS) return drivers;
    std::string keyName;
    // A skipped key still advances the index. The first failed enumeration, whatever its reason,
    // ends the scan with the drivers found so far.
    for (uint32_t i = 0; reg::enumKey(asioKey, i, keyName) == ERROR_SUCCESS; ++i) {
        if (isBlacklistedDriver(keyName)) continue;
        RegKey driverKey;
        if (reg::openKey(asioKey, keyName, driverKey) != ERROR_SUCCESS) continue;
        std::string clsidText;
        if (reg::getStringUtf8(driverKey, "clsid", clsidText) != ERROR_SUCCESS) continue;
        const auto clsid = com::guidFromString(clsidText);
        std::string path;
        if (!clsid || com::failed(com::findInprocServer(*clsid, path))) continue;
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;  // an uninstalled driver's leftover keys
        AsioDriverEntry e;
        if (reg::getStringUtf8(driverKey, "description", e.name) != ERROR_SUCCESS || e.name.empty()) e.name = keyName;
        e.clsid = *clsid;
        drivers.push_back(std::move(e));
    }
    return drivers;
}

com::HRESULT createAsioDriver(const AsioDriverEntry& entry, com::ComObject<IASIO>& out) {
    // The identifier is passed twice: as the class to create and as the interface to ask for.
    if (!entry.serverPath.empty()) return com::createInstanceFromServer(entry.serverPath, entry.clsid, entry.clsid, out);
    return com::createInstance(entry.clsid, entry.clsid, out);
}

}  // namespace platform::asio
