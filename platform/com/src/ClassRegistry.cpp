/*
 * Turns a class identifier into an object in two steps: the registry gives the server path, then
 * createInstanceFromServer loads that server and asks its class factory.
 */
#include <platform/com/ClassRegistry.h>

#include <platform/registry/Registry.h>

namespace platform::com {

HRESULT findInprocServer(const CLSID& clsid, std::string& serverPath) {
    serverPath.clear();
    RegKey server;
    if (reg::openKey(RegKey::classesRoot(), "CLSID\\" + guidToString(clsid) + "\\InprocServer32", server) !=
        ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    if (reg::getStringUtf8(server, "", serverPath) != ERROR_SUCCESS || serverPath.empty()) {
        // An empty default value counts as unregistered. Clearing here leaves the caller an empty
        // path after a failed read too.
        serverPath.clear();
        return REGDB_E_CLASSNOTREG;
    }
    return S_OK;
}

HRESULT createInstance(const CLSID& clsid, const IID& iid, std::shared_ptr<InprocModule>& module, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    std::string path;
    const HRESULT hr = findInprocServer(clsid, path);
    if (failed(hr)) return hr;
    return createInstanceFromServer(path, clsid, iid, module, object);
}

}  // namespace platform::com
