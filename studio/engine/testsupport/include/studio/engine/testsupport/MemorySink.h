#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <studio/engine/transport/ClosableRecorderOutput.h>
#include <suite_wait.h>

namespace enginetest {

// Keeps what the writer thread delivers, per channel; can be stalled to play
// a disk that does not keep up, slowed to play one that keeps up slowly, and
// filled to play a volume that runs out of space.
class MemorySink : public Nerix::ClosableRecorderOutput {
public:
    explicit MemorySink(uint16_t channels) : data(channels) {}
    void Discard() override {}
    uint32_t GetSampleRate() override { return 2822400; }
    uint16_t GetChannels() override { return uint16_t(data.size()); }
    uint16_t GetBitsPerSample() override { return 1; }
    uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override {
        if (beforeWrite) beforeWrite();
        {
            std::unique_lock lock(mutex);
            ++writesEntered;
            entered.notify_all();
            released.wait(lock, [this] { return !stalled; });
        }
        if (writeDelay.count() > 0) std::this_thread::sleep_for(writeDelay);
        std::lock_guard lock(mutex);
        // A full volume takes what still fits and refuses the rest.
        const size_t room = data.empty() || data[0].size() >= capacityBytes ? 0 : capacityBytes - data[0].size();
        const size_t bytes = std::min<size_t>(bits / 8, room);
        for (size_t c = 0; c < data.size(); ++c) data[c].insert(data[c].end(), channels[c], channels[c] + bytes);
        ++writesDone;
        return uint32_t(bytes * 8);
    }
    bool closeAll() override {
        closed = true;
        if (onClose) onClose(*this);
        return closeResult;
    }
    void stall() {
        std::lock_guard lock(mutex);
        stalled = true;
    }
    void release() {
        std::lock_guard lock(mutex);
        stalled = false;
        released.notify_all();
    }
    void setStalled(bool on) { on ? stall() : release(); }
    bool waitForWrites(int n) {
        std::unique_lock lock(mutex);
        return entered.wait_for(lock, suite_test::kEventBound, [&] { return writesEntered >= n; });
    }

    std::vector<std::vector<uint8_t>> data;
    std::mutex mutex;
    std::condition_variable entered, released;
    bool stalled = false;
    size_t capacityBytes = SIZE_MAX;  // per channel
    std::chrono::milliseconds writeDelay{0};
    bool closeResult = true;
    bool closed = false;
    // Called on the writer thread as each write begins.
    std::function<void()> beforeWrite;
    // Called by closeAll, before its owner deletes it.
    std::function<void(MemorySink&)> onClose;
    int writesEntered = 0;
    int writesDone = 0;
};

}  // namespace enginetest
