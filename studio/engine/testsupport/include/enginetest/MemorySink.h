/*
 * Collects one-bit audio in memory, one byte vector per channel, behind the recorder's output
 * interface. A write first announces itself and then waits as long as the sink is stalled, so a
 * test can hold it in progress, look at the state around it and let it go with release(). One
 * mutex covers the stored bytes, the stall flag and both counters.
 */
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include <audiofile/AudioFileBase.h>

namespace enginetest {

// Keeps what the writer thread delivers, per channel; can be stalled to play
// a disk that does not keep up.
class MemorySink : public CAudioRecorderOutput {
public:
    explicit MemorySink(uint16_t channels) : data(channels) {}
    void Discard() override {}
    uint32_t GetSampleRate() override { return 2822400; }
    uint16_t GetChannels() override { return uint16_t(data.size()); }
    uint16_t GetBitsPerSample() override { return 1; }
    uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override {
        {
            std::unique_lock lock(mutex);
            // Counted before the wait, so waitForWrites also sees a write still held by the stall;
            // writesDone counts only writes whose bytes are stored.
            ++writesEntered;
            entered.notify_all();
            released.wait(lock, [this] { return !stalled; });
        }
        std::lock_guard lock(mutex);
        for (size_t c = 0; c < data.size(); ++c) data[c].insert(data[c].end(), channels[c], channels[c] + bits / 8);
        ++writesDone;
        return bits;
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
        return entered.wait_for(lock, std::chrono::seconds(5), [&] { return writesEntered >= n; });
    }

    std::vector<std::vector<uint8_t>> data;
    std::mutex mutex;
    std::condition_variable entered, released;
    bool stalled = false;
    int writesEntered = 0;
    int writesDone = 0;
};

}  // namespace enginetest
