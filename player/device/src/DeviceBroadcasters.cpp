#include <player/device/DeviceBroadcasters.h>

#include <algorithm>

namespace Lumivex {

using namespace sysmsg;

HiddenWindowProc& HiddenWindowProc::getInstance() {
    static HiddenWindowProc instance;
    return instance;
}

void HiddenWindowProc::addHandler(Handler* handler) {
    std::lock_guard guard(mutex_);
    if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) handlers_.push_back(handler);
}

void HiddenWindowProc::removeHandler(Handler* handler) {
    std::lock_guard guard(mutex_);
    handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

int32_t HiddenWindowProc::dispatch(uint32_t message, uintptr_t wParam, const void* lParam) {
    std::vector<Handler*> handlers;
    {
        std::lock_guard guard(mutex_);
        handlers = handlers_;
    }
    int32_t result = 1;
    for (auto* h : handlers) h->handleWindowMessage(message, wParam, lParam, result);
    return result;
}

// ---- device change

class DeviceChangeBroadcaster::Internal final : public HiddenWindowProc::Handler {
public:
    explicit Internal(DeviceChangeBroadcaster& owner) : owner_(owner) {}
    void handleWindowMessage(uint32_t message, uintptr_t wParam, const void* lParam, int32_t&) override {
        if (message != kDeviceChange || lParam == nullptr) return;
        const auto* volume = static_cast<const VolumeBroadcast*>(lParam);
        if (volume->deviceType != kDevTypeVolume || (volume->flags & kFlagMedia) == 0) return;
        std::vector<std::string> drives;
        for (int i = 0; i < 26; ++i)
            if (volume->unitMask & (1u << i)) drives.push_back(std::string(1, char('A' + i)) + ":");
        int removal;
        if (wParam == kDeviceArrival) removal = 0;
        else if (wParam == kDeviceRemoveComplete) removal = 1;
        else return;
        for (const auto& drive : drives) owner_.broadcast(removal, drive);
    }

private:
    DeviceChangeBroadcaster& owner_;
};

DeviceChangeBroadcaster::DeviceChangeBroadcaster(HiddenWindowProc& window)
    : window_(window), internal_(std::make_unique<Internal>(*this)) {
    window_.addHandler(internal_.get());
}

DeviceChangeBroadcaster::~DeviceChangeBroadcaster() { window_.removeHandler(internal_.get()); }

void DeviceChangeBroadcaster::addListener(DeviceChangeListener* listener, int value) {
    std::lock_guard guard(lock_);
    if (broadcasting_) {
        pendingAdditions_[listener] = value;
        pendingRemovals_.erase(listener);
    } else {
        listeners_[listener] = value;
    }
}

void DeviceChangeBroadcaster::removeListener(DeviceChangeListener* listener) {
    std::lock_guard guard(lock_);
    if (broadcasting_) {
        pendingAdditions_.erase(listener);
        pendingRemovals_.insert(listener);
    } else {
        listeners_.erase(listener);
    }
}

void DeviceChangeBroadcaster::broadcast(int removal, const std::string& drive) {
    {
        std::lock_guard guard(lock_);
        broadcasting_ = true;
    }
    // The map does not change while broadcasting is set.
    for (const auto& [listener, value] : listeners_) listener->handleMessage({value, removal, drive});
    std::lock_guard guard(lock_);
    broadcasting_ = false;
    for (auto* l : pendingRemovals_) listeners_.erase(l);
    for (const auto& [l, v] : pendingAdditions_) listeners_[l] = v;
    pendingRemovals_.clear();
    pendingAdditions_.clear();
}

// ---- power

class PowerStateBroadcaster::InternalHandle final : public HiddenWindowProc::Handler {
public:
    explicit InternalHandle(PowerStateBroadcaster& owner) : owner_(owner) {}
    void handleWindowMessage(uint32_t message, uintptr_t wParam, const void*, int32_t&) override {
        if (message != kPowerBroadcast) return;
        if (wParam == kSuspend) owner_.notifySuspend();
        else if (wParam == kResumeAutomatic) owner_.notifyResume();
    }

private:
    PowerStateBroadcaster& owner_;
};

PowerStateBroadcaster::PowerStateBroadcaster(HiddenWindowProc& window)
    : window_(window), internal_(std::make_unique<InternalHandle>(*this)) {
    window_.addHandler(internal_.get());
}

PowerStateBroadcaster::~PowerStateBroadcaster() { window_.removeHandler(internal_.get()); }

void PowerStateBroadcaster::addListener(PowerStateListener* listener) {
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void PowerStateBroadcaster::removeListener(PowerStateListener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

template <typename Call>
void PowerStateBroadcaster::notify(Call call) {
    const auto listeners = listeners_;  // changes take effect afterwards
    for (auto* l : listeners) call(*l);
}

void PowerStateBroadcaster::notifySuspend() {
    notify([this](PowerStateListener& l) { l.systemSuspending(*this); });
}

void PowerStateBroadcaster::notifyResume() {
    notify([this](PowerStateListener& l) { l.systemResumed(*this); });
}

}  // namespace Lumivex
