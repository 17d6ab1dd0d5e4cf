/*
 * Counts references and answers IID_IUnknown for the object itself, whichever owner its other
 * interfaces forward to.
 */
#include <platform/com/CUnknown.h>

namespace platform::com {

CUnknown::CUnknown(IUnknown* outer) : inner_(*this), owner_(outer != nullptr ? outer : &inner_) {}

HRESULT CUnknown::NonDelegatingQueryInterface(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown) {
        *object = &inner_;
        NonDelegatingAddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t CUnknown::NonDelegatingAddRef() { return ++refs_; }

uint32_t CUnknown::NonDelegatingRelease() {
    // The count goes into a local because refs_ no longer exists once the object has deleted
    // itself.
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

}  // namespace platform::com
