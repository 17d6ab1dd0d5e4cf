#pragma once
// The ASIO drivers installed on this machine, and loading one of them.
// Drivers register a key below HKEY_LOCAL_MACHINE "SOFTWARE\ASIO" whose
// "CLSID" value names a class registered with an InprocServer32.
#include <string>
#include <vector>

#include <platform/asio/Asio.h>
#include <platform/com/ClassRegistry.h>

namespace platform::asio {

struct AsioDriverEntry {
    std::string name;  // the "Description" value, else the key's name
    com::CLSID clsid;
    // Empty: the class is found through the registry. Set: the server is
    // loaded from this path directly (a driver that is not registered).
    std::string serverPath;
};

// Every registered driver whose class names an existing server file, in key
// order; keys of drivers known to misbehave are left out.
std::vector<AsioDriverEntry> scanAsioDrivers();

// Creates the driver object and asks for IASIO (the interface whose
// identifier is the driver's class identifier).
com::HRESULT createAsioDriver(const AsioDriverEntry& entry, com::ComObject<IASIO>& out);

}  // namespace platform::asio
