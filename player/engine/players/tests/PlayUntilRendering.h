// Driving a player callback by callback, as an audio device would, without one.
#pragma once

#include <chrono>
#include <thread>

namespace playerstest {

// Calls device.Callback(player) until one renders (the player's pre-buffer is
// full), then `count` more. False when nothing renders within 30 seconds.
template <typename Device, typename Player>
bool PlayUntilRendering(Device& device, Player& player, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (device.Callback(player) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    for (int i = 0; i < count; ++i) device.Callback(player);
    return true;
}

}  // namespace playerstest
