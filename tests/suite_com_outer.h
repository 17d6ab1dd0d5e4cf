#pragma once
// An outer object for aggregation tests: it keeps the inner object's
// non-delegating unknown and asks it for every interface it lacks itself.
// It lives on the test's stack and counts the references the inner object's
// interfaces take through it.
#include <platform/com/Unknown.h>

#include <gtest/gtest.h>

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

// Makes the factory's object inside outer (outer.inner): asking for the
// interface iid is refused (an aggregate gets only the inner unknown), then
// IUnknown gives the inner object.
inline ::testing::AssertionResult aggregate(platform::com::IClassFactory* factory, const platform::com::IID& iid,
                                            ComOuter& outer) {
    void* inner = nullptr;
    if (factory->CreateInstance(&outer, iid, &inner) != platform::com::E_NOINTERFACE || inner != nullptr)
        return ::testing::AssertionFailure() << "an aggregate was given more than the inner unknown";
    if (factory->CreateInstance(&outer, platform::com::IID_IUnknown, &inner) != platform::com::S_OK)
        return ::testing::AssertionFailure() << "no inner object was made";
    outer.inner = static_cast<platform::com::IUnknown*>(inner);
    return ::testing::AssertionSuccess();
}

// An interface the inner object handed out through the outer one: its
// reference was counted on the outer object, and its IUnknown is the outer
// object. Releases the interface.
inline ::testing::AssertionResult answersAsOuter(ComOuter& outer, platform::com::IUnknown* face) {
    const uint32_t before = outer.refs;
    if (before < 2) return ::testing::AssertionFailure() << "the interface took no reference on the outer object";
    void* identity = nullptr;
    if (face->QueryInterface(platform::com::IID_IUnknown, &identity) != platform::com::S_OK ||
        identity != static_cast<platform::com::IUnknown*>(&outer))
        return ::testing::AssertionFailure() << "its identity is not the outer object";
    outer.Release();
    face->Release();
    if (outer.refs != before - 1) return ::testing::AssertionFailure() << "the references did not go back to the outer object";
    return ::testing::AssertionSuccess();
}

}  // namespace suite_test
