#pragma once
// The DSD-output player's command ring: the message thread queues stops,
// seeks and plays, the audio callback executes them once the output has
// ramped to silence. One producer moves the write index, one consumer the
// read index; the entry at the read index is the command in force.
#include <atomic>
#include <cstdint>
#include <memory>

namespace Lumivex {

enum PlayerCommandKind : int32_t { kPlayerCommandStop = 0, kPlayerCommandPlay = 1 };

struct PlayerCommand {
    int32_t command = kPlayerCommandStop;
    // Stop: the time to move to afterwards, -1.0 = stay. Play: unused.
    double position = -1.0;
};

class CPlayerStatusPool {
public:
    static constexpr uint32_t kEntries = 128;

    CPlayerStatusPool();
    virtual ~CPlayerStatusPool() = default;
    CPlayerStatusPool(const CPlayerStatusPool&) = delete;
    CPlayerStatusPool& operator=(const CPlayerStatusPool&) = delete;

    // Nothing queued; the command in force is {play, 0.0} or {stop, -1.0}.
    void Reset(bool play);
    // False (and nothing stored) when 127 entries are already queued.
    bool Push(const PlayerCommand& entry);
    uint32_t GetQueuedCount() const;
    uint32_t GetFreeCount() const;
    // The newest queued stop with a position >= 0, scanning back to the one
    // after the current entry; out is 0.0 when there is none.
    bool GetPendingSeek(double& seconds) const;
    // As GetPendingSeek, but ignoring the next entry to execute.
    bool HasLaterSeek() const;
    PlayerCommand GetCurrent() const;
    // The next queued entry, or the current one when nothing is queued.
    PlayerCommand PeekNext() const;
    // False when nothing was queued.
    bool Advance();

protected:
    PlayerCommand Newest() const;

private:
    struct Slot {
        std::atomic<int32_t> command{kPlayerCommandStop};
        std::atomic<double> position{-1.0};
    };
    PlayerCommand load(uint32_t index) const;
    bool findSeek(uint32_t stopBefore, double& seconds) const;

    std::unique_ptr<Slot[]> entries_;
    std::atomic<uint32_t> write_{0};
    std::atomic<uint32_t> read_{0};
};

class CPlayerStatusPoolLX : public CPlayerStatusPool {
public:
    // Nothing when the newest entry is already a stop.
    bool PushStop();
    // Nothing when the newest entry is already a play.
    bool PushPlay();
    // A stop that moves to seconds; when the newest entry was a play, a play
    // follows so the output starts again after the move.
    bool PushStopAndSeek(double seconds);
    bool IsNewestPlay() const { return Newest().command == kPlayerCommandPlay; }
};

}  // namespace Lumivex
