#pragma once
// An outer object for aggregation tests: it keeps the inner object's
// non-delegating unknown and asks it for every interface it lacks itself.
// It lives on the test's stack and counts the references the inner object's
// interfaces take through it.
#include <platform/com/Unknown.h>

#include <cstdint>

namespace suite_test {

struct ComOuter final : platform::com::IUnknown {
    uint32_t refs = 1;
    platform::com::IUnknown* inner = nullptr;

    platform::com::HRESULT QueryInterface(const platform::com::IID& iid, void** object) override {
        if (iid == platform::com::IID_IUnknown) {
            *object = static_cast<platform::com::IUnknown*>(this);
            ++refs;
            return platform::com::S_OK;
        }
        if (inner == nullptr) return platform::com::E_NOINTERFACE;
        return inner->QueryInterface(iid, object);
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
};

}  // namespace suite_test
