#pragma once
// The minimal component model the suite's drivers are built on: result codes
// with their published values, IUnknown, IClassFactory and the entry points an
// in-process server (a shared object) exports.
#include <cstdint>

#include <platform/com/Guid.h>

namespace platform::com {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = int32_t(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = int32_t(0x80004002u);
inline constexpr HRESULT E_POINTER = int32_t(0x80004003u);
inline constexpr HRESULT E_FAIL = int32_t(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = int32_t(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = int32_t(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = int32_t(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = int32_t(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = int32_t(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = int32_t(0x80040154u);
// The server's shared object could not be loaded or lacks its entry point.
inline constexpr HRESULT CO_E_DLLNOTFOUND = int32_t(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = int32_t(0x800401F9u);

constexpr bool succeeded(HRESULT hr) noexcept { return hr >= 0; }
constexpr bool failed(HRESULT hr) noexcept { return hr < 0; }

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = makeGuid(0x00000000, 0x0000, 0x0000, 0xC000, 0x000000000046ull);
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = makeGuid(0x00000001, 0x0000, 0x0000, 0xC000, 0x000000000046ull);

// Slot order is the interface: QueryInterface, AddRef, Release. Objects are
// destroyed by their last Release, never through a pointer to this class.
class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
    virtual HRESULT LockServer(int32_t lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Entry points of an in-process server, looked up by these names.
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

inline constexpr const char* kDllGetClassObject = "DllGetClassObject";
inline constexpr const char* kDllCanUnloadNow = "DllCanUnloadNow";
inline constexpr const char* kDllRegisterServer = "DllRegisterServer";
inline constexpr const char* kDllUnregisterServer = "DllUnregisterServer";

// Exports an entry point from a server built with hidden visibility.
#define PLATFORM_COM_EXPORT extern "C" __attribute__((visibility("default")))

}  // namespace platform::com
