#pragma once
// Loading in-process servers: a shared object that exports DllGetClassObject
// (and usually DllCanUnloadNow, DllRegisterServer, DllUnregisterServer).
// Objects made from a server hold the server loaded for as long as they live,
// so no code is unmapped under a live object.
#include <memory>
#include <string>
#include <utility>

#include <platform/com/Unknown.h>

namespace platform::com {

class InprocModule {
public:
    // Loads the shared object at path. Errors: CO_E_DLLNOTFOUND when it cannot be
    // loaded, CO_E_ERRORINDLL when it lacks DllGetClassObject.
    static HRESULT load(const std::string& path, std::shared_ptr<InprocModule>& out, std::string* why = nullptr);
    ~InprocModule();
    InprocModule(const InprocModule&) = delete;
    InprocModule& operator=(const InprocModule&) = delete;

    const std::string& path() const { return path_; }
    HRESULT getClassObject(const CLSID& clsid, const IID& iid, void** object) const;
    // The server's own answer; S_OK when it exports no DllCanUnloadNow.
    HRESULT canUnloadNow() const;
    HRESULT registerServer() const;    // E_NOTIMPL when not exported
    HRESULT unregisterServer() const;  // E_NOTIMPL when not exported
    // Any other exported symbol (a test hook of a simulated driver, say).
    void* symbol(const char* name) const;

private:
    InprocModule(std::string path, void* handle);
    std::string path_;
    void* handle_ = nullptr;
    DllGetClassObjectFn getClassObject_ = nullptr;
};

// An interface pointer together with the server that implements it. Releasing
// (or destroying) it releases the object first, then the hold on the server.
template <class T>
class ComObject {
public:
    ComObject() = default;
    ComObject(std::shared_ptr<InprocModule> module, T* object) : module_(std::move(module)), object_(object) {}
    ~ComObject() { reset(); }
    ComObject(ComObject&& o) noexcept : module_(std::move(o.module_)), object_(std::exchange(o.object_, nullptr)) {}
    ComObject& operator=(ComObject&& o) noexcept {
        if (this != &o) {
            reset();
            module_ = std::move(o.module_);
            object_ = std::exchange(o.object_, nullptr);
        }
        return *this;
    }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    void reset() {
        if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
        module_.reset();
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    const std::shared_ptr<InprocModule>& module() const { return module_; }

private:
    std::shared_ptr<InprocModule> module_;
    T* object_ = nullptr;
};

// Creates an object of class clsid from the server at serverPath through its
// class factory, asking for interface iid. The pointer is stored as T*, so iid
// must name T (or a class T derives from first).
HRESULT createInstanceFromServer(const std::string& serverPath, const CLSID& clsid, const IID& iid,
                                 std::shared_ptr<InprocModule>& module, void** object);

template <class T>
HRESULT createInstanceFromServer(const std::string& serverPath, const CLSID& clsid, const IID& iid,
                                 ComObject<T>& out) {
    std::shared_ptr<InprocModule> module;
    void* object = nullptr;
    const HRESULT hr = createInstanceFromServer(serverPath, clsid, iid, module, &object);
    out = succeeded(hr) ? ComObject<T>(std::move(module), static_cast<T*>(object)) : ComObject<T>();
    return hr;
}

}  // namespace platform::com
