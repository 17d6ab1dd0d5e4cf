/*
 * Queues parameter writes that arrive as text and applies them one at a time on a single job
 * thread. enqueue() puts a write into the pool, which keeps a list of writes per connection and a
 * list of turns; run() takes writes out, converts the text and sets the parameter. Meanwhile a
 * thread-local scope tells listeners whose write it is, and a write that fails is logged and
 * reported to its connection. lock_ guards the pool, the held rule, stopping_ and applying_, as
 * the pool has no lock of its own. Connection 0 is the program itself: it is never held and never
 * waits for room.
 */
#include <player/app/params/ParameterJobManager.h>

#include <player/app/params/LXParameterManager.h>

#include <boost/lexical_cast.hpp>

#include <malloc.h>

#include <cstdio>
#include <exception>
#include <thread>

namespace Lumivex {

// waiting_ maps a parameter and connection to the list node of its waiting write. Splicing moves a
// node without invalidating its iterator, so the entry stays good when a rewrite goes to the back.
void ParameterJob::ParameterPool::add(ParameterBase* parameter, std::string name, std::string text,
                                      uint64_t connection, bool urgent) {
    auto& writes = byConnection_[connection];
    const auto key = std::make_pair(parameter, connection);
    if (auto found = waiting_.find(key); found != waiting_.end()) {
        // Keep one waiting write per parameter and connection: the newest text, at the back.
        found->second->text = std::move(text);
        writes.splice(writes.end(), writes, found->second);
    } else {
        writes.push_back(PooledParameter{parameter, std::move(name), std::move(text), connection, urgent});
        waiting_.emplace(key, std::prev(writes.end()));
        if (urgent) ++urgentWaiting_[connection];
    }
    // A rewrite counts as well: a connection that keeps writing goes behind those that wrote
    // before it and now wait.
    moveToEndOfTurns(connection);
}

// turns_ lists a connection once, and turnOf_ holds its place there, so the move needs no search
// through the list.
void ParameterJob::ParameterPool::moveToEndOfTurns(uint64_t connection) {
    if (auto turn = turnOf_.find(connection); turn != turnOf_.end()) {
        turns_.splice(turns_.end(), turns_, turn->second);
        return;
    }
    turns_.push_back(connection);
    turnOf_.emplace(connection, std::prev(turns_.end()));
}

// Two passes over the turns: first for a free connection with an urgent write waiting, then for
// any free one. This picks a connection, not a write, so with "choose" and then an urgent "play"
// waiting on one connection, "choose" is still taken first.
std::list<uint64_t>::const_iterator ParameterJob::ParameterPool::next(const HeldRule& held) const {
    // A held connection waits, its urgent writes too: a client that floods
    // the quit or Play itself gains nothing over the others by it.
    const auto free = [&](uint64_t c) { return c == 0 || !held || !held(c); };
    if (!urgentWaiting_.empty())
        for (auto turn = turns_.begin(); turn != turns_.end(); ++turn)
            if (urgentWaiting_.count(*turn) != 0 && free(*turn)) return turn;
    for (auto turn = turns_.begin(); turn != turns_.end(); ++turn)
        if (free(*turn)) return turn;
    return turns_.end();
}

bool ParameterJob::ParameterPool::hasTakeable(const HeldRule& held) const { return next(held) != turns_.end(); }

// Takes the oldest write of the chosen connection, then either sends that connection to the back
// of the turns or, when it has nothing left, forgets it. next() relies on this: a connection in
// turns_ has at least one write.
std::optional<ParameterJob::PooledParameter> ParameterJob::ParameterPool::takeFirst(const HeldRule& held) {
    const auto turn = next(held);
    if (turn == turns_.end()) return std::nullopt;
    const uint64_t connection = *turn;
    auto& writes = byConnection_[connection];
    PooledParameter first = std::move(writes.front());
    writes.pop_front();
    // Without this the next write to the same parameter would be spliced through an iterator to a
    // node that is gone.
    waiting_.erase(std::make_pair(first.parameter, first.connection));
    if (first.urgent) {
        // The entry has to go at zero, because next() takes the mere presence of a key as an
        // urgent write waiting.
        if (auto urgent = urgentWaiting_.find(connection); urgent != urgentWaiting_.end() && --urgent->second == 0)
            urgentWaiting_.erase(urgent);
    }
    if (writes.empty()) {
        // This ends the life of the list that writes refers to, so writes must not be used after
        // it.
        byConnection_.erase(connection);
        turnOf_.erase(connection);
        turns_.erase(turn);
    } else {
        turns_.splice(turns_.end(), turns_, turn);
    }
    return first;
}

size_t ParameterJob::ParameterPool::size(uint64_t connection) const {
    const auto found = byConnection_.find(connection);
    return found == byConnection_.end() ? 0 : found->second.size();
}

// lexical_cast accepts a number only if it is the whole text, so "12abc", " 12" and "" throw
// before setValue() is reached and the old value stays. The registry is checked before the
// parameter is touched; once it is gone, writes are dropped silently.
void applyTextToParameter(const std::string& text, ParameterBase* parameter) {
    if (parameter == nullptr || LXParameterManager::getInstanceIfExists() == nullptr) return;
    switch (parameter->getKind()) {
        case ParameterKind::Float:
            parameter->setValue(ParameterValue::fromFloat(boost::lexical_cast<float>(text)));
            break;
        case ParameterKind::String: parameter->setValue(ParameterValue::fromString(text)); break;
        case ParameterKind::Event: parameter->trigger(); break;
        default: parameter->setValue(ParameterValue::fromInt(boost::lexical_cast<int32_t>(text))); break;
    }
}

namespace {
// Per thread, so a write made on one thread never appears as the source of a change made on
// another. 0 means the program itself.
thread_local uint64_t t_writeConnection = 0;
thread_local std::string t_writeName;
std::mutex g_refusalMutex;
ParameterWriteSource::RefusalSink g_refusalSink;
void logLine(const std::string& line);
}  // namespace

uint64_t ParameterWriteSource::connection() noexcept { return t_writeConnection; }
const std::string& ParameterWriteSource::name() noexcept { return t_writeName; }

// The previous source is saved here and put back by the destructor, also when an exception
// unwinds, so scopes can be nested.
ParameterWriteSource::Scope::Scope(uint64_t connection, std::string name) noexcept
    : saved_(t_writeConnection), savedName_(std::move(t_writeName)) {
    t_writeConnection = connection;
    t_writeName = std::move(name);
}

ParameterWriteSource::Scope::~Scope() {
    t_writeConnection = saved_;
    t_writeName = std::move(savedName_);
}

void ParameterWriteSource::setRefusalSink(RefusalSink sink) {
    std::lock_guard lock(g_refusalMutex);
    g_refusalSink = std::move(sink);
}

void ParameterWriteSource::refuse(uint64_t connection, const std::string& name, const std::string& why) {
    logLine("Parameter Job: a write to " + (name.empty() ? std::string("a parameter") : name) + " was refused: " + why);
    if (connection == 0) return;
    RefusalSink sink;
    {
        std::lock_guard lock(g_refusalMutex);
        // Copied so that the sink runs without the mutex held and may itself call
        // setRefusalSink().
        sink = g_refusalSink;
    }
    if (sink) sink(connection, name, why);
}

// The source is captured now, on the calling thread, because the thread that later runs the work
// has its own thread-local values. An exception from the work ends here as a refusal and does not
// reach whoever runs it.
std::function<void()> ParameterWriteSource::carry(std::function<void()> work) {
    return [work = std::move(work), connection = t_writeConnection, name = t_writeName] {
        try {
            const Scope source(connection, name);
            work();
        } catch (const std::exception& e) {
            refuse(connection, name, e.what());
        } catch (...) {
            refuse(connection, name, "unknown exception");
        }
    };
}

namespace {
std::mutex g_logMutex;
ParameterJobManager::LogSink g_logSink;
std::mutex g_jobManagerMutex;
ParameterJobManager* g_jobManager = nullptr;

void logLine(const std::string& line) {
    // Held while the sink runs, so once setLogSink() has returned the old sink is no longer in
    // use. For the same reason a sink must not call setLogSink() or cause another log line.
    std::lock_guard lock(g_logMutex);
    if (g_logSink) {
        g_logSink(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}
}  // namespace

void ParameterJobManager::setLogSink(LogSink sink) {
    std::lock_guard lock(g_logMutex);
    g_logSink = std::move(sink);
}

ParameterJobManager& ParameterJobManager::getInstance() {
    std::lock_guard lock(g_jobManagerMutex);
    if (!g_jobManager) g_jobManager = new ParameterJobManager();
    return *g_jobManager;
}

void ParameterJobManager::deleteInstance() {
    std::lock_guard lock(g_jobManagerMutex);
    delete g_jobManager;
    g_jobManager = nullptr;
}

ParameterJobManager::ParameterJobManager() = default;

// A write being applied is finished first; those still in the pool are dropped. Both conditions
// are notified because the job thread sleeps on one and clients waiting for room on the other.
ParameterJobManager::~ParameterJobManager() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    room_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ParameterJobManager::enqueue(ParameterBase* parameter, std::string name, std::string text,
                                  uint64_t connection) {
    if (parameter == nullptr) return;
    // The share is checked before the pool looks for a write to replace, so a connection at its
    // limit waits even to rewrite a parameter it already has waiting. The write being applied has
    // left the pool and does not count.
    std::unique_lock lock(lock_);
    // A client's writes beyond its share wait here, on its own connection's
    // thread; never the job thread, which is what makes room.
    if (connection != 0 && std::this_thread::get_id() != thread_.get_id())
        room_.wait(lock, [&] { return stopping_ || pool_.size(connection) < kMaxWaitingPerConnection; });
    if (stopping_) return;
    pool_.add(parameter, std::move(name), std::move(text), connection, connection != 0 && parameter->isUrgent());
    // The job thread starts with the first write and then waits for more.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
}

// The rule is called with lock_ held, so it must not call back into this manager.
void ParameterJobManager::setHeldRule(ParameterJob::HeldRule rule) {
    {
        std::lock_guard lock(lock_);
        held_ = std::move(rule);
    }
    wake_.notify_all();
}

// Needed when the answer of the held rule changes, which the job thread cannot notice by itself.
// The caller must not hold a lock that the rule takes, or the two threads could block each other.
void ParameterJobManager::wake() {
    // Under the lock: the job thread is either before its check (and sees
    // what changed) or waiting (and is woken).
    std::lock_guard lock(lock_);
    wake_.notify_all();
}

// Writes of a held connection count as waiting, so this can last until the connection is let go.
// Called from the job thread it would wait for its own write to end.
void ParameterJobManager::waitUntilIdle() {
    std::unique_lock lock(lock_);
    idle_.wait(lock, [this] { return stopping_ || (!applying_ && pool_.size() == 0); });
}

// Returns false when the limit passes first; a limit of 0 just asks for the current state.
bool ParameterJobManager::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(lock_);
    return idle_.wait_for(lock, limit, [this] { return stopping_ || (!applying_ && pool_.size() == 0); });
}

void ParameterJobManager::run() {
    size_t appliedSinceTrim = 0;
    for (;;) {
        std::optional<ParameterJob::PooledParameter> write;
        {
            std::unique_lock lock(lock_);
            // Cleared at the top of the loop so that a refused or failed write, which gets here by
            // continue or through a catch, ends the same way as an applied one.
            applying_ = false;
            idle_.notify_all();
            const auto more = [this] { return stopping_ || pool_.hasTakeable(held_); };
            // A storm of writes leaves the memory it went through with the
            // allocator (spread over the arenas of every thread it touched);
            // once it has been quiet for a while, that goes back to the system.
            if (appliedSinceTrim >= kTrimAfterWrites && !wake_.wait_for(lock, kQuietBeforeTrim, more)) {
                appliedSinceTrim = 0;
                // Trimming can take a while, and enqueue() should not have to wait for it.
                lock.unlock();
                ::malloc_trim(0);
                continue;
            }
            wake_.wait(lock, more);
            if (stopping_) return;
            write = pool_.takeFirst(held_);
            // Set under the same lock as the take, so waitUntilIdle() cannot see an empty pool
            // while the last write is still to be applied.
            applying_ = write.has_value();
        }
        ++appliedSinceTrim;
        // All are woken, since the waiting threads may belong to different connections and each
        // checks its own count.
        room_.notify_all();
        // takeFirst() asks the held rule again, and its answer may have changed since the wait
        // ended.
        if (!write) continue;
        // Nothing the client sends may end this thread: a text that is not a
        // number, or a listener that throws, costs only this one write.
        try {
            // Inside the try, so the scope has already ended when a catch below runs; that is why
            // the refusals take the connection and name from the write.
            const ParameterWriteSource::Scope source(write->connection, write->name);
            // Checked before the text is read, so a client gets this reason even if its text is
            // not a number either.
            if (write->connection != 0 && write->parameter != nullptr &&
                LXParameterManager::getInstanceIfExists() != nullptr && !write->parameter->isClientWritable()) {
                ParameterWriteSource::refuse(write->connection, write->name, kNotClientWritable);
                continue;
            }
            applyTextToParameter(write->text, write->parameter);
        } catch (const boost::bad_lexical_cast&) {
            ParameterWriteSource::refuse(write->connection, write->name, kNotANumber);
        } catch (const std::exception& e) {
            ParameterWriteSource::refuse(write->connection, write->name, e.what());
        } catch (...) {
            ParameterWriteSource::refuse(write->connection, write->name, "unknown exception");
        }
    }
}

}  // namespace Lumivex
