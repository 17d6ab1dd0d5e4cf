// The in-process server VarnExAudioDeviceAsio: the class factory of the
// multi-channel driver and the four entry points hosts and the registration
// tool look up. In a process that has no device machine of its own, the
// driver reaches the shared one through its daemon.
#include <asio/ex/ExAsioDriver.h>

#include <platform/devsim/Daemon.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Trace.h>

#include <atomic>
#include <mutex>

namespace {

using namespace platform;
using varn_asio::ex::CItfAsioDriver;
using varn_asio::ex::CLSID_ExAsioDriver;

std::atomic<int> gServerLocks{0};
std::mutex gMachineLock;
bool gConnected = false;  // to the daemon, by this module

void ensureMachine() {
    std::lock_guard lock(gMachineLock);
    if (win32::deviceNamespace()) return;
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

class ClassFactory final : public com::IClassFactory {
public:
    com::HRESULT QueryInterface(const com::IID& iid, void** object) override {
        if (object == nullptr) return com::E_POINTER;
        if (iid == com::IID_IUnknown || iid == com::IID_IClassFactory) {
            *object = static_cast<com::IClassFactory*>(this);
            return com::S_OK;
        }
        *object = nullptr;
        return com::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }

    com::HRESULT CreateInstance(com::IUnknown* outer, const com::IID& iid, void** object) override {
        if (object == nullptr) return com::E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return iid == com::IID_IUnknown ? com::CLASS_E_NOAGGREGATION : com::E_NOINTERFACE;
        ensureMachine();
        CItfAsioDriver::setLastObjectHook(dropMachine);
        CItfAsioDriver* driver = CItfAsioDriver::create();
        if (driver == nullptr) return com::E_OUTOFMEMORY;  // one driver object per process
        const com::HRESULT hr = driver->QueryInterface(iid, object);
        driver->Release();
        return hr;
    }
    com::HRESULT LockServer(int32_t lock) override {
        gServerLocks += lock != 0 ? 1 : -1;
        return com::S_OK;
    }
};

ClassFactory gFactory;

}  // namespace

PLATFORM_COM_EXPORT com::HRESULT DllGetClassObject(const com::CLSID& clsid, const com::IID& iid, void** object) {
    if (object == nullptr) return com::E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_ExAsioDriver) return com::CLASS_E_CLASSNOTAVAILABLE;
    return gFactory.QueryInterface(iid, object);
}

PLATFORM_COM_EXPORT com::HRESULT DllCanUnloadNow() {
    return gServerLocks.load() == 0 && CItfAsioDriver::liveStreamThreads() == 0 &&
                   varn_asio::ex::liveDriverObject() == nullptr
               ? com::S_OK
               : com::S_FALSE;
}

PLATFORM_COM_EXPORT com::HRESULT DllRegisterServer() {
    return varn_asio::registrationResult(
        varn_asio::registerAsioDriver(reinterpret_cast<const void*>(&DllRegisterServer), varn_asio::ex::kExDriverIdentity));
}

PLATFORM_COM_EXPORT com::HRESULT DllUnregisterServer() {
    return varn_asio::registrationResult(varn_asio::unregisterAsioDriver(
        reinterpret_cast<const void*>(&DllUnregisterServer), varn_asio::ex::kExDriverIdentity));
}
