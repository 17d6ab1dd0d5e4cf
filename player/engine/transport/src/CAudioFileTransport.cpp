#include <player/engine/transport/CAudioFileTransport.h>

#include <algorithm>
#include <cmath>

namespace Lumivex {

void CAudioFileTransport::GetPositionHms(int& hours, int& minutes, float& seconds) const {
    const double t = std::max(0.0, GetPosition());
    const auto whole = static_cast<int64_t>(t);
    hours = static_cast<int>(whole / 3600);
    minutes = static_cast<int>((whole / 60) % 60);
    seconds = static_cast<float>(t - static_cast<double>(whole - whole % 60));
}

void CAudioFileTransport::AddListener(CAudioFileTransportListener* listener) {
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void CAudioFileTransport::RemoveListener(CAudioFileTransportListener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void CAudioFileTransport::NotifyFinished() {
    for (auto* l : listeners_) l->transportFinished(*this);
}

void CAudioFileTransport::NotifyFailed() {
    for (auto* l : listeners_) l->transportFailed(*this);
}

}  // namespace Lumivex
