/*
 * Keeps play and stop commands in a lock-free ring between a side that pushes them and a side that
 * takes them up. The read index stands on the command in force and the write index on the newest
 * one, so equal indices mean that nothing is queued. A slot is filled before the write index is
 * released, which lets the other side read it after an acquire load. The LX pushes consult the
 * newest entry to decide what needs queuing.
 */
#include <player/engine/players/CPlayerStatusPool.h>

namespace Lumivex {

namespace {
// Wrapping an index with a mask works because the ring's size is a power of two.
constexpr uint32_t kMask = CPlayerStatusPool::kEntries - 1;
}

CPlayerStatusPool::CPlayerStatusPool() : entries_(new Slot[kEntries]) { Reset(false); }

void CPlayerStatusPool::Reset(bool play) {
    entries_[0].command.store(play ? kPlayerCommandPlay : kPlayerCommandStop, std::memory_order_relaxed);
    entries_[0].position.store(play ? 0.0 : -1.0, std::memory_order_relaxed);
    read_.store(0, std::memory_order_release);
    write_.store(0, std::memory_order_release);
}

PlayerCommand CPlayerStatusPool::load(uint32_t index) const {
    const Slot& s = entries_[index & kMask];
    return {s.command.load(std::memory_order_relaxed), s.position.load(std::memory_order_relaxed)};
}

uint32_t CPlayerStatusPool::GetQueuedCount() const {
    return (write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire)) & kMask;
}

uint32_t CPlayerStatusPool::GetFreeCount() const {
    // The slot in force can't be reused, hence the -1: with 128 entries, read 0 and write 127 give
    // (0 - 127 - 1) & 127 = 0.
    return (read_.load(std::memory_order_acquire) - write_.load(std::memory_order_acquire) - 1) & kMask;
}

bool CPlayerStatusPool::Push(const PlayerCommand& entry) {
    if (GetFreeCount() == 0) return false;
    const uint32_t w = (write_.load(std::memory_order_relaxed) + 1) & kMask;
    entries_[w].command.store(entry.command, std::memory_order_relaxed);
    entries_[w].position.store(entry.position, std::memory_order_relaxed);
    write_.store(w, std::memory_order_release);
    return true;
}

PlayerCommand CPlayerStatusPool::Newest() const { return load(write_.load(std::memory_order_acquire)); }

bool CPlayerStatusPool::findSeek(uint32_t stopBefore, double& seconds) const {
    const uint32_t r = read_.load(std::memory_order_acquire);
    const uint32_t queued = (write_.load(std::memory_order_acquire) - r) & kMask;
    // Offset 0 is the command in force and is not searched. Going down from the newest entry makes
    // the latest seek win.
    for (uint32_t i = queued; i > stopBefore; --i) {
        const PlayerCommand e = load(r + i);
        if (e.command == kPlayerCommandStop && e.position >= 0.0) {
            seconds = e.position;
            return true;
        }
    }
    return false;
}

bool CPlayerStatusPool::GetPendingSeek(double& seconds) const {
    seconds = 0.0;
    return findSeek(0, seconds);
}

bool CPlayerStatusPool::HasLaterSeek() const {
    double unused = 0.0;
    return findSeek(1, unused);
}

PlayerCommand CPlayerStatusPool::GetCurrent() const { return load(read_.load(std::memory_order_acquire)); }

PlayerCommand CPlayerStatusPool::PeekNext() const {
    const uint32_t r = read_.load(std::memory_order_acquire);
    return GetQueuedCount() > 0 ? load(r + 1) : load(r);
}

bool CPlayerStatusPool::Advance() {
    if (GetQueuedCount() == 0) return false;
    read_.store((read_.load(std::memory_order_relaxed) + 1) & kMask, std::memory_order_release);
    return true;
}

bool CPlayerStatusPoolLX::PushStop() {
    if (Newest().command == kPlayerCommandStop) return true;
    return Push({kPlayerCommandStop, -1.0});
}

bool CPlayerStatusPoolLX::PushPlay() {
    if (Newest().command == kPlayerCommandPlay) return true;
    return Push({kPlayerCommandPlay, 0.0});
}

bool CPlayerStatusPoolLX::PushStopAndSeek(double seconds) {
    // Read before the push below, which makes a stop the newest entry.
    const bool wasPlay = Newest().command == kPlayerCommandPlay;
    if (!Push({kPlayerCommandStop, seconds})) return false;
    if (wasPlay) return Push({kPlayerCommandPlay, -1.0});
    return true;
}

}  // namespace Lumivex
