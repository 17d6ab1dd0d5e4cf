#pragma once
// Creating objects by class identifier, the way the suite's hosts find
// drivers: HKEY_CLASSES_ROOT "CLSID\{...}\InprocServer32" names the shared
// object that serves the class.
#include <memory>
#include <string>

#include <platform/com/InprocServer.h>

namespace platform::com {

// The registered server path of a class; REGDB_E_CLASSNOTREG when the class,
// its InprocServer32 key or a non-empty default value is missing.
HRESULT findInprocServer(const CLSID& clsid, std::string& serverPath);

HRESULT createInstance(const CLSID& clsid, const IID& iid, std::shared_ptr<InprocModule>& module, void** object);

template <class T>
HRESULT createInstance(const CLSID& clsid, const IID& iid, ComObject<T>& out) {
    std::shared_ptr<InprocModule> module;
    void* object = nullptr;
    const HRESULT hr = createInstance(clsid, iid, module, &object);
    out = succeeded(hr) ? ComObject<T>(std::move(module), static_cast<T*>(object)) : ComObject<T>();
    return hr;
}

}  // namespace platform::com
