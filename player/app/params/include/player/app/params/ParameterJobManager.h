#pragma once
// Values the browser writes arrive as texts on connection threads; they are
// applied one at a time on the single "Parameter Job" thread. A burst of
// writes to one parameter from one connection collapses into its newest text,
// which moves behind writes that arrived in between. Each write remembers the
// connection it came from, so that a listener can tell who wrote
// (ParameterWriteSource): two connections writing one parameter never collapse
// into each other. Each connection's writes wait apart and take turns, the
// connection that wrote last going last, and a connection has only so many
// waiting: one client that floods writes slows itself, not the others. The
// work its writes post to the message thread counts too: while a connection
// has its share of that waiting (MessageThreadQueue), its writes are passed
// over, so they wait here and then in its own reader. A write to an urgent
// parameter (a quit, Play, Stop) puts its connection first until it is
// applied, behind only that connection's own earlier writes, unless the
// connection is held.

#include <player/app/params/ParameterBase.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace Lumivex {

class ParameterJob {
public:
    struct PooledParameter {
        ParameterBase* parameter = nullptr;
        std::string name;
        std::string text;
        uint64_t connection = 0;
        bool urgent = false;
    };
    // Whether a connection's writes are to be passed over for now.
    using HeldRule = std::function<bool(uint64_t connection)>;

    // The waiting writes: at most one per parameter and connection. Each
    // connection's writes are in the order to apply them; the connections
    // take turns, one write each, and a connection that writes again goes to
    // the end of the turns. Not locked by itself: its owner serialises every
    // call under its own lock.
    class ParameterPool {
    public:
        void add(ParameterBase* parameter, std::string name, std::string text, uint64_t connection = 0,
                 bool urgent = false);
        // The next write: of the first connection in turn that is not held
        // and has an urgent write waiting, else of the first one not held.
        std::optional<PooledParameter> takeFirst(const HeldRule& held = {});
        // Whether takeFirst would give a write.
        bool hasTakeable(const HeldRule& held = {}) const;
        size_t size() const { return waiting_.size(); }
        // The writes of one connection that wait.
        size_t size(uint64_t connection) const;

    private:
        void moveToEndOfTurns(uint64_t connection);
        // The connection whose write is next; turns_.end() when none.
        std::list<uint64_t>::const_iterator next(const HeldRule& held) const;

        std::map<uint64_t, std::list<PooledParameter>> byConnection_;
        std::list<uint64_t> turns_;  // connections with waiting writes, the next first
        std::map<uint64_t, std::list<uint64_t>::iterator> turnOf_;
        std::map<std::pair<ParameterBase*, uint64_t>, std::list<PooledParameter>::iterator> waiting_;
        std::map<uint64_t, size_t> urgentWaiting_;  // per connection, when any
    };
};

// The browser connection whose write the current thread is applying: its id
// (never 0) while a client's write runs, 0 for writes made by the program,
// and the name it wrote. A write that fails (a listener throws, here or in
// the work it posted to another thread) is refused: logged, and answered to
// that client through the refusal sink, while the program goes on.
class ParameterWriteSource {
public:
    using RefusalSink = std::function<void(uint64_t connection, const std::string& name, const std::string& why)>;

    static uint64_t connection() noexcept;
    static const std::string& name() noexcept;
    // Marks the writes this thread makes while it lives as the connection's.
    class Scope {
    public:
        explicit Scope(uint64_t connection, std::string name = {}) noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        uint64_t saved_;
        std::string savedName_;
    };

    // Where refusals of a client's writes go (the server answers them);
    // none by default.
    static void setRefusalSink(RefusalSink sink);
    // Logs the refusal and, for a client's write, answers it.
    static void refuse(uint64_t connection, const std::string& name, const std::string& why);
    // The work, to run later on another thread as the write that is running
    // now: it runs in that write's scope, and whatever it throws is caught
    // and refused instead of leaving the thread.
    static std::function<void()> carry(std::function<void()> work);
};

// Converts the client's text by the parameter's kind and sets it: Float and the
// integer kinds (Int, TextSet, List, OnOff) need the whole text to be a number
// and throw otherwise; String takes the text unchanged; Event fires. Does
// nothing once the registry is gone or for a null parameter.
void applyTextToParameter(const std::string& text, ParameterBase* parameter);

class ParameterJobManager {
public:
    using LogSink = std::function<void(const std::string& line)>;

    static ParameterJobManager& getInstance();
    // Stops the job thread (the write being applied completes) and deletes the instance.
    static void deleteInstance();

    ParameterJobManager();
    ~ParameterJobManager();
    ParameterJobManager(const ParameterJobManager&) = delete;
    ParameterJobManager& operator=(const ParameterJobManager&) = delete;

    // Writes of one client connection that may wait; a connection with this
    // many waiting waits in enqueue (its reader, and so its client, is slowed).
    static constexpr size_t kMaxWaitingPerConnection = 256;
    // After this many writes, once none has come for kQuietBeforeTrim, the
    // free memory of the process goes back to the system.
    static constexpr size_t kTrimAfterWrites = 1024;
    static constexpr std::chrono::milliseconds kQuietBeforeTrim{1000};
    // Why a text that is not a number of its parameter's kind is refused.
    static constexpr const char* kNotANumber = "the text is not a number of its kind";
    static constexpr const char* kNotClientWritable = "the program's own text: a client cannot change it";

    // Queues a client write; the caller has checked that the registry exists and
    // that the connection registered the parameter. The write is applied as the
    // connection's (0: the program's own). Waits while the connection has
    // kMaxWaitingPerConnection writes waiting.
    void enqueue(ParameterBase* parameter, std::string name, std::string text, uint64_t connection = 0);
    // Passes over the writes of the connections the rule holds (none by
    // default); wake() after a held connection may have been let go.
    void setHeldRule(ParameterJob::HeldRule rule);
    void wake();
    // Blocks until every queued write has been applied.
    void waitUntilIdle();
    // The same for at most `limit`; false when writes were still waiting or
    // being applied then.
    bool waitUntilIdle(std::chrono::milliseconds limit);

    // Where dropped writes are reported (one line each); stderr by default.
    static void setLogSink(LogSink sink);

private:
    void run();

    ParameterJob::ParameterPool pool_;
    ParameterJob::HeldRule held_;
    std::mutex lock_;
    std::condition_variable wake_, idle_, room_;
    bool stopping_ = false;
    bool applying_ = false;
    std::thread thread_;
};

}  // namespace Lumivex
