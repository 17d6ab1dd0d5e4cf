// The in-process server VarnExAudioDeviceAsio: the class factory of the
// multi-channel driver and the four entry points hosts and the registration
// tool look up. In a process that has no device machine of its own, the
// driver reaches the shared one through its daemon.
#include <asio/ex/ExAsioDriver.h>

#include <platform/devsim/Daemon.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Trace.h>

#include <mutex>

namespace {

using namespace platform;
using varn_asio::ex::CItfAsioDriver;
using varn_asio::ex::driverFactory;
using varn_asio::ex::kExDriverConstants;

std::mutex gMachineLock;
bool gConnected = false;  // to the daemon, by this module

void ensureMachine() {
    std::lock_guard lock(gMachineLock);
    // A daemon that went away and came back is connected to again.
    if (win32::deviceNamespace() && !devsim::daemonConnectionLost()) return;
    std::string message;
    gConnected = devsim::connectToDaemon(message);
    if (!gConnected) {
        static const win32::TraceProvider trace("VARN_EX_AUDIO_DEVICE_ASIO");
        trace.error("no device machine: " + message);
    }
}

// The daemon connection lives as long as a driver object: a host that
// releases the driver leaves no thread of ours behind.
void dropMachine() {
    std::lock_guard lock(gMachineLock);
    if (gConnected && CItfAsioDriver::liveStreamThreads() == 0) {
        devsim::disconnectFromDaemon();
        gConnected = false;
    }
}

}  // namespace

PLATFORM_COM_EXPORT com::HRESULT DllGetClassObject(const com::CLSID& clsid, const com::IID& iid, void** object) {
    CItfAsioDriver::setFirstObjectHook(ensureMachine);
    CItfAsioDriver::setLastObjectHook(dropMachine);
    return driverFactory().getClassObject(clsid, iid, object);
}

PLATFORM_COM_EXPORT com::HRESULT DllCanUnloadNow() {
    return driverFactory().canUnloadNow() == com::S_OK && CItfAsioDriver::liveStreamThreads() == 0 ? com::S_OK
                                                                                                 : com::S_FALSE;
}

PLATFORM_COM_EXPORT com::HRESULT DllRegisterServer() { return varn::common::registerServer(kExDriverConstants); }

PLATFORM_COM_EXPORT com::HRESULT DllUnregisterServer() { return varn::common::unregisterServer(kExDriverConstants); }
