// The entry points of VARN2ch1bitAsio.so, the in-process server hosts load.
#include <asio/2ch/Driver.h>

#include <string>

#include <platform/devsim/Daemon.h>
#include <platform/win32/DeviceIo.h>

using namespace varn::twoch;
namespace com = platform::com;

namespace {

// A host process has no simulated machine of its own: the driver reaches
// the DAC through this user's device daemon when one runs (again, after the
// daemon restarted).
void reachDevices() {
    std::string message;
    if (!platform::devsim::ensureDaemonConnection(message)) trace().warning("no device daemon: " + message);
}

}  // namespace

PLATFORM_COM_EXPORT com::HRESULT DllGetClassObject(const com::CLSID& clsid, const com::IID& iid, void** object) {
    reachDevices();
    return driverFactory().getClassObject(clsid, iid, object);
}

PLATFORM_COM_EXPORT com::HRESULT DllCanUnloadNow() { return driverFactory().canUnloadNow(); }

PLATFORM_COM_EXPORT com::HRESULT DllRegisterServer() { return varn::common::registerServer(kDriverConstants); }

PLATFORM_COM_EXPORT com::HRESULT DllUnregisterServer() { return varn::common::unregisterServer(kDriverConstants); }
