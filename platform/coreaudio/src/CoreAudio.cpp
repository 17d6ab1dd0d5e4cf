/*
 * Answers the Core Audio enumeration calls from an in-process table of endpoints that setEndpoints
 * fills. A caller goes from the enumerator to a collection, to a device, and from there to an
 * audio client or a property store. Collections, devices and clients share the endpoint's state,
 * so an Initialize made through one is seen by the others and by initialisedFormats. One mutex
 * guards the table and the changing part of each state.
 */
#include <platform/coreaudio/CoreAudio.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform::coreaudio {
namespace {

using namespace com;

constexpr IID IID_IMMDevice = makeGuid(0xD666063F, 0x1587, 0x4E43, 0x81F1, 0xB948E807363Full);
constexpr IID IID_IMMDeviceCollection = makeGuid(0x0BD7A1BE, 0x7A1A, 0x44DB, 0x8397, 0xCC5392387B5Eull);
constexpr IID IID_IPropertyStore = makeGuid(0x886D8EEB, 0x8CF2, 0x4446, 0x8D02, 0xCDBA1DBDCF99ull);

// Held by the table and by the objects made from it. An object obtained before setEndpoints
// therefore keeps working on its old state, but what it initialises afterwards no longer shows in
// initialisedFormats.
struct EndpointState {
    Endpoint endpoint;
    std::vector<WAVEFORMATEX> initialised;
};

// Allocated once and not destroyed, so that code running during static destruction can still lock
// it; table() does the same.
std::mutex& tableLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<std::shared_ptr<EndpointState>>& table() {
    static auto* t = new std::vector<std::shared_ptr<EndpointState>>;
    return *t;
}

// Reference counting and QueryInterface for one interface besides IUnknown.
template <class Interface, const IID& Id>
class Object : public Interface {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid != IID_IUnknown && iid != Id) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // The caller receives a reference of its own and must Release it.
        AddRef();
        *object = this;
        return S_OK;
    }
    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override {
        // The count is kept in a local because the member is gone once the object has deleted
        // itself.
        const uint32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Protected, so outside code cannot delete an object directly and has to go through Release.
    virtual ~Object() = default;

private:
    // Starts at one: the reference belongs to whoever receives the new object, which is why the
    // creating methods call no AddRef.
    std::atomic<uint32_t> references_{1};
};

WAVEFORMATEX mixFormat(const Endpoint& e) {
    // Bytes per frame: 2 channels of 32 bits give 2 * 32 / 8 = 8, and at 96000 Hz 768000 bytes per
    // second.
    const uint16_t align = static_cast<uint16_t>(e.mixChannels * e.mixBits / 8);
    return WAVEFORMATEX{WAVE_FORMAT_PCM, e.mixChannels, e.mixRate, e.mixRate * align, align, e.mixBits, 0};
}

// Leaves out the block alignment, byte rate and cbSize, so a caller's mistake in those does not
// make a format differ.
bool sameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample;
}

class AudioClient final : public Object<IAudioClient, IID_IAudioClient> {
public:
    explicit AudioClient(std::shared_ptr<EndpointState> s) : state_(std::move(s)) {}
    HRESULT Initialize(AUDCLNT_SHAREMODE mode, uint32_t, int64_t, int64_t, const WAVEFORMATEX* format,
                       const Guid*) override {
        if (format == nullptr) return E_POINTER;
        std::lock_guard lock(tableLock());
        // Tested before the failure count, so a repeated call on an initialised client does not
        // use up one of the planned failures.
        if (initialised_) return AUDCLNT_E_ALREADY_INITIALIZED;
        auto& e = state_->endpoint;
        // Each failure is spent on the endpoint, not the client: with createFailures at 2, two
        // calls fail even from different clients, and the third goes on to the format check.
        if (e.createFailures > 0) {
            --e.createFailures;
            return AUDCLNT_E_ENDPOINT_CREATE_FAILED;
        }
        // Shared mode takes the mix format only; another mode accepts whatever format is given.
        if (mode == AUDCLNT_SHAREMODE_SHARED && !sameFormat(*format, mixFormat(e))) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        initialised_ = true;
        state_->initialised.push_back(*format);
        return S_OK;
    }
    HRESULT IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format, WAVEFORMATEX** closest) override {
        if (format == nullptr) return E_POINTER;
        // Cleared before any result is decided, so the caller may pass it to CoTaskMemFree
        // whatever comes back.
        if (closest != nullptr) *closest = nullptr;
        std::lock_guard lock(tableLock());
        const WAVEFORMATEX mix = mixFormat(state_->endpoint);
        if (mode != AUDCLNT_SHAREMODE_SHARED || sameFormat(*format, mix)) return S_OK;
        if (closest == nullptr) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        // Comes from malloc because CoTaskMemFree releases it with free.
        auto* match = static_cast<WAVEFORMATEX*>(std::malloc(sizeof(WAVEFORMATEX)));
        if (match == nullptr) return E_OUTOFMEMORY;
        *match = mix;
        *closest = match;
        return S_FALSE;
    }

private:
    std::shared_ptr<EndpointState> state_;
    bool initialised_ = false;
};

class PropertyStore final : public Object<IPropertyStore, IID_IPropertyStore> {
public:
    explicit PropertyStore(std::u16string name) : name_(std::move(name)) {}
    HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) override {
        if (value == nullptr) return E_POINTER;
        *value = PROPVARIANT{};
        if (key.fmtid != PKEY_DeviceInterface_FriendlyName.fmtid || key.pid != PKEY_DeviceInterface_FriendlyName.pid)
            return S_OK;  // an unknown key reads as empty
        // Room for the terminator too: a name of 13 characters takes 14 * 2 = 28 bytes.
        // PropVariantClear frees it.
        auto* text = static_cast<char16_t*>(std::malloc((name_.size() + 1) * sizeof(char16_t)));
        if (text == nullptr) return E_OUTOFMEMORY;
        std::memcpy(text, name_.c_str(), (name_.size() + 1) * sizeof(char16_t));
        value->vt = VT_LPWSTR;
        value->pwszVal = text;
        return S_OK;
    }

private:
    std::u16string name_;
};

class Device final : public Object<IMMDevice, IID_IMMDevice> {
public:
    explicit Device(std::shared_ptr<EndpointState> s) : state_(std::move(s)) {}
    HRESULT Activate(const IID& iid, uint32_t, void*, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IAudioClient) return E_NOINTERFACE;
        *object = static_cast<IAudioClient*>(new AudioClient(state_));
        return S_OK;
    }
    HRESULT OpenPropertyStore(uint32_t, IPropertyStore** store) override {
        if (store == nullptr) return E_POINTER;
        std::lock_guard lock(tableLock());
        *store = new PropertyStore(state_->endpoint.friendlyName);
        return S_OK;
    }

private:
    std::shared_ptr<EndpointState> state_;
};

class Collection final : public Object<IMMDeviceCollection, IID_IMMDeviceCollection> {
public:
    explicit Collection(std::vector<std::shared_ptr<EndpointState>> items) : items_(std::move(items)) {}
    HRESULT GetCount(uint32_t* count) override {
        if (count == nullptr) return E_POINTER;
        *count = static_cast<uint32_t>(items_.size());
        return S_OK;
    }
    HRESULT Item(uint32_t index, IMMDevice** device) override {
        if (device == nullptr) return E_POINTER;
        *device = nullptr;
        if (index >= items_.size()) return E_INVALIDARG;
        *device = new Device(items_[index]);
        return S_OK;
    }

private:
    std::vector<std::shared_ptr<EndpointState>> items_;
};

class Enumerator final : public Object<IMMDeviceEnumerator, IID_IMMDeviceEnumerator> {
public:
    HRESULT EnumAudioEndpoints(EDataFlow flow, uint32_t stateMask, IMMDeviceCollection** devices) override {
        if (devices == nullptr) return E_POINTER;
        // The mask must name at least one of the four state bits, so 1 to 0xF pass.
        if (flow > eAll || stateMask == 0 || stateMask > 0xF) return E_INVALIDARG;
        std::vector<std::shared_ptr<EndpointState>> items;
        {
            // The lock covers only the copying. The collection is a snapshot whose count and order
            // stay fixed when the table is replaced.
            std::lock_guard lock(tableLock());
            for (const auto& s : table())
                if ((flow == eAll || s->endpoint.flow == flow) && (s->endpoint.state & stateMask) != 0) items.push_back(s);
        }
        *devices = new Collection(std::move(items));
        return S_OK;
    }
};

}  // namespace

HRESULT PropVariantClear(PROPVARIANT* value) {
    if (value == nullptr) return com::E_POINTER;
    // Frees without looking at vt, so the value must have been filled by GetValue or be empty. The
    // reset afterwards makes a second clear harmless.
    std::free(value->pwszVal);
    *value = PROPVARIANT{};
    return com::S_OK;
}

void CoTaskMemFree(void* memory) { std::free(memory); }

HRESULT createDeviceEnumerator(IMMDeviceEnumerator** enumerator) {
    if (enumerator == nullptr) return com::E_POINTER;
    *enumerator = new Enumerator;
    return com::S_OK;
}

void setEndpoints(std::vector<Endpoint> endpoints) {
    std::lock_guard lock(tableLock());
    // Drops only the table's own references; recorded formats start empty for the new endpoints.
    table().clear();
    for (auto& e : endpoints) table().push_back(std::make_shared<EndpointState>(EndpointState{std::move(e), {}}));
}

// Needs the full name, not a part of it, and takes the first endpoint that has it. The result is a
// copy, empty both for an unknown name and for an endpoint nobody initialised.
std::vector<WAVEFORMATEX> initialisedFormats(const std::u16string& friendlyName) {
    std::lock_guard lock(tableLock());
    for (const auto& s : table())
        if (s->endpoint.friendlyName == friendlyName) return s->initialised;
    return {};
}

}  // namespace platform::coreaudio
