/*
 * Writes and removes the registry entries through which a host finds the loopback driver. A host
 * goes from the ASIO key to the class id, and from the class key to the path of this shared
 * object, which is looked up at run time.
 */
#include "SimRegistration.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include <platform/registry/Registry.h>
#include <platform/asio_sim/SimAsioControl.h>

namespace platform::asio_sim {
namespace {

std::string ownPath() {
    Dl_info info{};
    // Asks the loader which file contains a function of this library. realpath() then makes the
    // path absolute, so it does not depend on the working directory. Any failure gives an empty
    // string.
    if (dladdr(reinterpret_cast<void*>(&registerSimDriver), &info) == 0 || info.dli_fname == nullptr) return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return {};
    return resolved;
}

}  // namespace

int registerSimDriver(const std::string& driverName) {
    const std::string path = ownPath();
    if (path.empty()) return -102;
    const std::string clsid = com::guidToString(CLSID_SimAsioDriver);

    RegKey classKey, server, asioKey;
    // Clearing the old tree first keeps stale subkeys out of the new registration.
    reg::deleteTree(RegKey::classesRoot(), "CLSID\\" + clsid);
    if (reg::createKey(RegKey::classesRoot(), "CLSID\\" + clsid, classKey) != ERROR_SUCCESS) return -1;
    reg::setStringUtf8(classKey, "", driverName);
    if (reg::createKey(classKey, "InprocServer32", server) != ERROR_SUCCESS) return -1;
    reg::setStringUtf8(server, "", path);
    reg::setStringUtf8(server, "ThreadingModel", "Apartment");

    reg::deleteTree(RegKey::localMachine(), "SOFTWARE\\ASIO\\" + driverName);
    if (reg::createKey(RegKey::localMachine(), "SOFTWARE\\ASIO\\" + driverName, asioKey) != ERROR_SUCCESS) return -1;
    reg::setStringUtf8(asioKey, "CLSID", clsid);
    reg::setStringUtf8(asioKey, "Description", driverName);
    return 0;
}

int unregisterSimDriver(const std::string& driverName) {
    const std::string clsid = com::guidToString(CLSID_SimAsioDriver);
    reg::deleteTree(RegKey::classesRoot(), "CLSID\\" + clsid);
    // The ASIO key is found by name, so this has to be the name used when registering.
    reg::deleteTree(RegKey::localMachine(), "SOFTWARE\\ASIO\\" + driverName);
    return 0;
}

}  // namespace platform::asio_sim
