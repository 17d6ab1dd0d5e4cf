/*
 * Registers the listeners that hear of a transport finishing or failing, and splits the play
 * position into clock parts.
 */
#include <player/engine/transport/CAudioFileTransport.h>

#include <player/app/support/TimeParts.h>

#include <algorithm>

namespace Lumivex {

void CAudioFileTransport::GetPositionHms(int& hours, int& minutes, float& seconds) const {
    // One position read feeds all three parts, so they agree.
    secondsToHourMinuteSecond(GetPosition(), hours, minutes, seconds);
}

void CAudioFileTransport::AddListener(CAudioFileTransportListener* listener) {
    // Null and repeated pointers are ignored, so one removal suffices.
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void CAudioFileTransport::RemoveListener(CAudioFileTransportListener* listener) {
    // An unregistered pointer leaves the list unchanged.
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void CAudioFileTransport::NotifyFinished() {
    // Runs synchronously, in registration order.
    for (auto* l : listeners_) l->transportFinished(*this);
}

void CAudioFileTransport::NotifyFailed() {
    for (auto* l : listeners_) l->transportFailed(*this);
}

}  // namespace Lumivex
