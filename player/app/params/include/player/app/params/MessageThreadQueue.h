#pragma once
// The work that clients' writes post to the message thread (menu refreshes,
// commands, library reads), kept in one lane per connection: the lanes take
// turns, one piece of work each, and only one piece is handed to the
// message loop at a time, so the loop's own messages (a quit, a timer, a
// stop signal) never wait behind a backlog. A connection with its share of
// work waiting is held: the job queue passes over its writes until the
// message thread has caught up, so a client that floods writes slows itself
// and leaves no backlog behind: another client's work (its quit, its Play)
// waits for one piece of the flood's at most. The program's own work
// (connection 0) has a lane too and is never held.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>

namespace Lumivex {

class MessageThreadQueue {
public:
    using Work = std::function<void()>;
    // Hands one call to the message loop, from any thread; false when the
    // loop takes no more (it has ended).
    using Poster = std::function<bool(Work)>;

    // Pieces of work of one connection that may wait before it is held.
    static constexpr size_t kMaxWaitingPerConnection = 4;

    static MessageThreadQueue& getInstance();

    MessageThreadQueue() = default;
    MessageThreadQueue(const MessageThreadQueue&) = delete;
    MessageThreadQueue& operator=(const MessageThreadQueue&) = delete;

    // Where the queue hands its calls; released runs (outside every lock)
    // when a held connection has room again. Until a poster is set, work
    // waits.
    void setPoster(Poster poster, std::function<void()> released = {});
    // Queues work in the lane of the write the calling thread applies
    // (ParameterWriteSource).
    void post(Work work);
    void post(Work work, uint64_t connection);
    // The same, in place of the piece of this key (not null) that still
    // waits in that lane, if any: a refresh asked for again while one waits
    // runs once, after everything posted before the newest request.
    void postMerged(const void* key, Work work);
    void postMerged(const void* key, Work work, uint64_t connection);
    // The pieces of one connection's work still waiting.
    size_t waiting(uint64_t connection) const;
    // Whether the connection has its share waiting (never the program's own).
    bool holds(uint64_t connection) const;
    // Drops every piece still waiting and the poster (the message loop has
    // ended: what it still held is dropped with it).
    void discardAll();

private:
    struct Piece {
        Work work;
        const void* key = nullptr;
    };
    struct Lane {
        std::list<Piece> work;
        std::map<const void*, std::list<Piece>::iterator> keyed;
    };
    void schedule(std::unique_lock<std::mutex>& lock);
    void runOne();

    mutable std::mutex mutex_;
    Poster poster_;
    std::function<void()> released_;
    std::map<uint64_t, Lane> lanes_;
    std::list<uint64_t> turns_;  // connections with work waiting, the next first
    bool scheduled_ = false;      // a call is with the message loop
};

}  // namespace Lumivex
