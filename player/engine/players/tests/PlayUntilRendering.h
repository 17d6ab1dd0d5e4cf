// Driving a player callback by callback, as an audio device would, without one.
#pragma once

#include <suite_wait.h>

#include <chrono>
#include <thread>

namespace playerstest {

// Runs device callbacks until done() holds. A callback that renders nothing
// means the player's worker has not filled its buffer yet: the worker gets
// the processor for a moment, since on a loaded machine a spinning caller
// would otherwise starve it. False when done() never holds.
template <typename Device, typename Player, typename Done>
bool RunUntil(Device& device, Player& player, Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + suite_test::kEventBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        if (device.Callback(player) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Calls device.Callback(player) until one renders (the player's pre-buffer is
// full), then `count` more. False when nothing ever renders.
template <typename Device, typename Player>
bool PlayUntilRendering(Device& device, Player& player, int count) {
    const auto deadline = std::chrono::steady_clock::now() + suite_test::kEventBound;
    while (device.Callback(player) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < count; ++i) device.Callback(player);
    return true;
}

}  // namespace playerstest
