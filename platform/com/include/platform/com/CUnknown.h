#pragma once
// The base of an object that may live on its own or inside an aggregate.
// Its non-delegating unknown keeps the object's own reference count and its
// own interface lookup; the interfaces it hands out forward QueryInterface,
// AddRef and Release to its owner: the outer object's unknown when it is
// aggregated, else its own non-delegating one.
#include <atomic>
#include <cstdint>

#include <platform/com/Unknown.h>

namespace platform::com {

// Slot order: NonDelegatingQueryInterface, NonDelegatingAddRef,
// NonDelegatingRelease, destructor.
class INonDelegatingUnknown {
public:
    virtual HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) = 0;
    virtual uint32_t NonDelegatingAddRef() = 0;
    virtual uint32_t NonDelegatingRelease() = 0;
    virtual ~INonDelegatingUnknown() = default;
};

class CUnknown : public INonDelegatingUnknown {
public:
    // outer: the controlling unknown of an aggregate, or null. A new object
    // holds one reference, its creator's.
    explicit CUnknown(IUnknown* outer = nullptr);
    ~CUnknown() override = default;
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // IID_IUnknown gives the non-delegating face; anything else E_NOINTERFACE.
    // A derived object answers its own interfaces first and leaves the rest here.
    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override;
    uint32_t NonDelegatingAddRef() override;
    // Deletes the object when the count reaches 0.
    uint32_t NonDelegatingRelease() override;

    // Where the object's interfaces send their IUnknown calls.
    IUnknown* GetOwner() const { return owner_; }
    // The non-delegating face as an IUnknown: what an aggregating object keeps.
    IUnknown* NonDelegatingUnknown() { return &inner_; }

protected:
    // Hands out an interface of this object with one reference, taken
    // through the interface itself (so through the owner).
    template <class Interface>
    static HRESULT GetInterface(Interface* face, void** object) {
        *object = face;
        face->AddRef();
        return S_OK;
    }

private:
    class Inner final : public IUnknown {
    public:
        explicit Inner(CUnknown& object) : object_(object) {}
        HRESULT QueryInterface(const IID& iid, void** out) override {
            return object_.NonDelegatingQueryInterface(iid, out);
        }
        uint32_t AddRef() override { return object_.NonDelegatingAddRef(); }
        uint32_t Release() override { return object_.NonDelegatingRelease(); }

    private:
        CUnknown& object_;
    };

    std::atomic<uint32_t> refs_{1};
    Inner inner_;
    IUnknown* const owner_;
};

}  // namespace platform::com

// The IUnknown operations of an interface an object derived from CUnknown
// implements: each forwards to the owner.
#define PLATFORM_COM_FORWARD_IUNKNOWN                                                                        \
    platform::com::HRESULT QueryInterface(const platform::com::IID& iid, void** object) override {            \
        return GetOwner()->QueryInterface(iid, object);                                                       \
    }                                                                                                         \
    uint32_t AddRef() override { return GetOwner()->AddRef(); }                                               \
    uint32_t Release() override { return GetOwner()->Release(); }
