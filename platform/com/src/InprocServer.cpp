/*
 * Loads a server's shared object, finds its entry points by name and creates objects through its
 * class factory. The handle belongs to a shared InprocModule, whose destructor closes it only if
 * the server agrees. createInstanceFromServer returns that module beside the object, and the
 * caller must release the object before letting go of the module.
 */
#include <platform/com/InprocServer.h>

#include <dlfcn.h>

namespace platform::com {

InprocModule::InprocModule(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {
    // A missing export leaves null here; load checks for it before handing the module out.
    getClassObject_ = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle_, kDllGetClassObject));
}

InprocModule::~InprocModule() {
    // A server that still has live objects or locks (another holder made them
    // outside this module object, for example) stays mapped: unloading it
    // would pull code out from under them.
    if (handle_ != nullptr && canUnloadNow() == S_OK) dlclose(handle_);
}

HRESULT InprocModule::load(const std::string& path, std::shared_ptr<InprocModule>& out, std::string* why) {
    out.reset();
    if (path.empty()) {
        if (why) *why = "empty server path";
        return CO_E_DLLNOTFOUND;
    }
    // RTLD_NOW makes unresolved symbols fail here instead of during a later call. RTLD_LOCAL keeps
    // the exports of one server from satisfying lookups of libraries loaded after it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (why) {
            const char* e = dlerror();
            *why = e ? e : "cannot load server";
        }
        return CO_E_DLLNOTFOUND;
    }
    // From here the module owns the handle, so the error return below also goes through the
    // destructor.
    std::shared_ptr<InprocModule> module(new InprocModule(path, handle));
    if (module->getClassObject_ == nullptr) {
        if (why) *why = "server exports no DllGetClassObject";
        return CO_E_ERRORINDLL;
    }
    out = std::move(module);
    return S_OK;
}

HRESULT InprocModule::getClassObject(const CLSID& clsid, const IID& iid, void** object) const {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    return getClassObject_(clsid, iid, object);
}

HRESULT InprocModule::canUnloadNow() const {
    auto fn = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle_, kDllCanUnloadNow));
    return fn ? fn() : S_OK;
}

HRESULT InprocModule::registerServer() const {
    auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(handle_, kDllRegisterServer));
    return fn ? fn() : E_NOTIMPL;
}

HRESULT InprocModule::unregisterServer() const {
    auto fn = reinterpret_cast<DllUnregisterServerFn>(dlsym(handle_, kDllUnregisterServer));
    return fn ? fn() : E_NOTIMPL;
}

void* InprocModule::symbol(const char* name) const { return dlsym(handle_, name); }

HRESULT createInstanceFromServer(const std::string& serverPath, const CLSID& clsid, const IID& iid,
                                 std::shared_ptr<InprocModule>& module, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    HRESULT hr = InprocModule::load(serverPath, module);
    if (failed(hr)) return hr;
    IClassFactory* factory = nullptr;
    hr = module->getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (failed(hr) || factory == nullptr) {
        module.reset();
        return failed(hr) ? hr : E_UNEXPECTED;
    }
    hr = factory->CreateInstance(nullptr, iid, object);
    // The factory's code lives in the server, so it is released before any reset of module.
    factory->Release();
    // Success without an object becomes E_UNEXPECTED, so S_OK guarantees a non-null pointer.
    if (failed(hr) || *object == nullptr) {
        *object = nullptr;
        module.reset();
        return failed(hr) ? hr : E_UNEXPECTED;
    }
    return S_OK;
}

}  // namespace platform::com
