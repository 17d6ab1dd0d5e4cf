/*
 * Tests the pool of waiting writes by itself and then the job manager with real parameters. The
 * pool tests run on one thread and compare the exact order in which writes are taken. The manager
 * tests enqueue writes, wait until the job thread is idle and look at values, listeners, log lines
 * or refusals. Where the timing matters, a listener that blocks keeps the job thread busy until
 * the test has set up what it wants to see.
 */
#include <player/app/params/LXParameterManager.h>
#include <player/app/params/ParameterJobManager.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <suite_wait.h>
#include <stdexcept>
#include <thread>

using namespace Lumivex;

namespace {

// Each test gets the process registry fresh and leaves none behind.
class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry = &LXParameterManager::getInstance();
        // The sink runs on whichever thread logs, mostly the job thread, hence the mutex around
        // log.
        ParameterJobManager::setLogSink([this](const std::string& line) {
            std::lock_guard lock(logMutex);
            log.push_back(line);
        });
    }
    void TearDown() override {
        // First of all, as it joins the job thread: after this nothing applies a write while the
        // sink and the registry are taken away.
        jobs.reset();
        ParameterJobManager::setLogSink(nullptr);
        LXParameterManager::deleteInstance();
    }
    std::vector<std::string> logLines() {
        std::lock_guard lock(logMutex);
        return log;
    }

    LXParameterManager* registry = nullptr;
    std::unique_ptr<ParameterJobManager> jobs = std::make_unique<ParameterJobManager>();
    std::mutex logMutex;
    std::vector<std::string> log;
};

// Records what listeners are told, and for value changes also on which thread. The callbacks come
// on the job thread when a write goes through the manager.
struct ValueLog : ParameterBase::Listener {
    std::mutex m;
    std::vector<std::string> seen;
    std::vector<std::thread::id> threads;
    void valueChanged(ParameterBase& p) override {
        std::lock_guard lock(m);
        seen.push_back(p.getValue().toString());
        threads.push_back(std::this_thread::get_id());
    }
    void triggered(ParameterBase&) override {
        std::lock_guard lock(m);
        seen.push_back("fired");
    }
};

}  // namespace

TEST(ParameterPool, CoalescesPerParameterAndMovesRewritesToTheBack) {
    ParameterJob::ParameterPool pool;
    int a = 0, b = 0;
    // The pool uses parameters merely as keys and never looks inside them, so the address of an
    // int will do.
    auto* pa = reinterpret_cast<ParameterBase*>(&a);
    auto* pb = reinterpret_cast<ParameterBase*>(&b);
    pool.add(pa, "A", "1");
    pool.add(pb, "B", "1");
    pool.add(pa, "A", "2");
    EXPECT_EQ(pool.size(), 2u);
    auto first = pool.takeFirst();
    auto second = pool.takeFirst();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name + first->text, "B1");
    // A was added first, but its rewrite put it behind B, and the text "1" was replaced by "2".
    EXPECT_EQ(second->name + second->text, "A2");
    EXPECT_FALSE(pool.takeFirst());
    pool.add(pa, "A", "3");  // taken entries no longer coalesce
    EXPECT_EQ(pool.size(), 1u);

    // Two connections writing one parameter keep a write each.
    pool.add(pa, "A", "4", 1);
    pool.add(pa, "A", "5", 2);
    pool.add(pa, "A", "6", 1);
    std::vector<std::string> order;
    while (auto write = pool.takeFirst()) order.push_back(write->text + "@" + std::to_string(write->connection));
    // The rewrite "6" replaces "4" and sends connection 1 behind connection 2, which leaves the
    // turns as 0, 2, 1.
    EXPECT_EQ(order, (std::vector<std::string>{"3@0", "5@2", "6@1"}));
}

// A connection that floods writes takes turns with the others: a quiet
// connection's write is the next but one, however many wait before it.
TEST(ParameterPool, ConnectionsTakeTurnsAndTheOneThatWroteLastGoesLast) {
    ParameterJob::ParameterPool pool;
    std::vector<int> cells(300);
    const auto parameter = [&](size_t i) { return reinterpret_cast<ParameterBase*>(&cells[i]); };
    for (size_t i = 0; i < 299; ++i) pool.add(parameter(i), "F", std::to_string(i), 1);
    pool.add(parameter(299), "Q", "quiet", 2);
    EXPECT_EQ(pool.size(1), 299u);
    EXPECT_EQ(pool.size(2), 1u);
    EXPECT_EQ(pool.size(), 300u);
    std::vector<std::string> order;
    for (int i = 0; i < 4; ++i) order.push_back(pool.takeFirst()->text);
    // The turns start as 1, 2. After "0" connection 1 goes behind connection 2, so "quiet" is
    // next; then connection 2 has nothing left and the flood runs on alone.
    EXPECT_EQ(order, (std::vector<std::string>{"0", "quiet", "1", "2"}));
    // The flood writing again goes behind a quiet write made before it.
    pool.add(parameter(299), "Q", "again", 2);
    // Parameter 5 is still waiting, so this replaces its text and adds no write. It moves
    // connection 1 behind connection 2, and the write itself behind the flood's others.
    pool.add(parameter(5), "F", "5b", 1);
    EXPECT_EQ(pool.takeFirst()->text, "again");
    EXPECT_EQ(pool.takeFirst()->text, "3");
    EXPECT_EQ(pool.size(2), 0u);
    // 300 writes less the four taken, plus "again", less the two just taken; "5b" adds nothing.
    EXPECT_EQ(pool.size(), 295u);
}

// An urgent write (a quit, Play) puts its connection first, behind only
// its own earlier writes; a held connection is passed over, urgent writes
// and all, and the program's own writes are never held.
TEST(ParameterPool, UrgentWritesGoFirstAndHeldConnectionsArePassedOver) {
    ParameterJob::ParameterPool pool;
    std::vector<int> cells(8);
    const auto parameter = [&](size_t i) { return reinterpret_cast<ParameterBase*>(&cells[i]); };
    for (size_t i = 0; i < 3; ++i) pool.add(parameter(i), "F", "flood" + std::to_string(i), 1);
    pool.add(parameter(3), "C", "choose", 2);
    // The last argument marks the write as urgent.
    pool.add(parameter(4), "P", "play", 2, true);
    pool.add(parameter(5), "O", "own", 0);
    std::vector<std::string> order;
    const auto take = [&](const ParameterJob::HeldRule& held) {
        auto write = pool.takeFirst(held);
        order.push_back(write ? write->text : "none");
    };
    const ParameterJob::HeldRule holdFlood = [](uint64_t c) { return c == 1; };
    // An empty rule holds nobody. Connection 1 is first in the turns, yet connection 2 is served
    // because of its urgent "play", and "choose" comes out before it as the older write.
    take({});
    take({});
    take(holdFlood);
    // Only the three flood writes are left and their connection is held, so nothing can be taken
    // although the pool is not empty.
    take(holdFlood);
    EXPECT_EQ(order, (std::vector<std::string>{"choose", "play", "own", "none"}));
    EXPECT_FALSE(pool.hasTakeable(holdFlood));
    // A held connection's urgent write waits with the rest of its writes.
    pool.add(parameter(6), "Q", "quit", 1, true);
    EXPECT_FALSE(pool.hasTakeable(holdFlood));
    order.clear();
    for (int i = 0; i < 4; ++i) take({});
    // With the hold gone, "quit" gives its connection precedence but still comes after the three
    // writes made before it.
    EXPECT_EQ(order, (std::vector<std::string>{"flood0", "flood1", "flood2", "quit"}));
    EXPECT_EQ(pool.size(), 0u);
}

// A connection with its share of writes waiting waits itself, until the job
// thread has made room; the program's own writes never wait.
TEST_F(JobTest, AConnectionBeyondItsShareWaits) {
    // Keeps the job thread inside the listener until release(), so that nothing else leaves the
    // pool meanwhile.
    struct Gate : ParameterBase::Listener {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        void valueChanged(ParameterBase&) override {
            std::unique_lock lock(m);
            cv.wait(lock, [this] { return open; });
        }
        void release() {
            std::lock_guard lock(m);
            open = true;
            cv.notify_all();
        }
    } gate;
    auto* held = registry->createIntParameter("T/Held", 0, 10, 0);
    held->addListener(&gate);
    jobs->enqueue(held, "T/Held", "1", 1);  // the job thread now waits in the listener
    std::vector<LXParameter*> many;
    // One more than the share, so that exactly the last write has to wait.
    for (size_t i = 0; i <= ParameterJobManager::kMaxWaitingPerConnection; ++i)
        many.push_back(registry->createIntParameter("T/P" + std::to_string(i), 0, 10, 0));
    std::atomic<size_t> queued{0};
    // On a thread of its own, because enqueue() is expected to block there.
    std::thread flood([&] {
        for (auto* p : many) {
            jobs->enqueue(p, "T/P", "1", 1);
            ++queued;
        }
    });
    // Its share is queued at once; the next write waits.
    ASSERT_TRUE(suite_test::waitUntil([&] { return queued == ParameterJobManager::kMaxWaitingPerConnection; },
                                      suite_test::kEventBound, std::chrono::milliseconds(5)));
    // Time for the extra write to slip through if the limit did not hold; without the pause the
    // check below could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(queued, ParameterJobManager::kMaxWaitingPerConnection);
    // Other connections and the program itself are not held up.
    jobs->enqueue(many.front(), "T/P", "2", 2);
    // These two calls run on the test's own thread while the gate is shut. If either of them
    // waited for room, the test would never reach release().
    jobs->enqueue(many.front(), "T/P", "3", 0);
    gate.release();
    flood.join();
    jobs->waitUntilIdle();
    // The last parameter belongs to the write that had to wait; its value shows that the write was
    // delayed and not lost.
    EXPECT_EQ(many.back()->getValue().asInt(), 1);
    held->removeListener(&gate);
}

// Calls applyTextToParameter() directly, so exceptions reach the test and are not turned into
// refusals as on the job thread.
TEST_F(JobTest, TextConversionByKind) {
    auto* i = registry->createIntParameter("T/Int", -10, 10, 0);
    auto* f = registry->createFloatParameter("T/Float", -1.0f, 1.0f, 0.0f);
    auto* s = registry->createStringParameter("T/Str", "x");
    auto* e = registry->createEventParameter("T/Ev");
    auto* l = registry->createListParameter("T/List", 0, 2, 0, {"a", "b", "c"});
    ValueLog seen;
    for (auto* p : {i, f, s, e, l}) p->addListener(&seen);

    // The rows build on each other: where the text is refused, after is the value left by an
    // earlier row, such as "-4". A number outside the parameter's range is clamped, 25 to 10,
    // while one that does not fit an int32_t at all throws.
    struct Case { LXParameter* p; const char* text; bool throws; const char* after; };
    const Case cases[] = {
        {i, "-4", false, "-4"},
        {i, "12abc", true, "-4"},
        {i, " 12", true, "-4"},
        {i, "", true, "-4"},
        {i, "99999999999", true, "-4"},
        {i, "25", false, "10"},
        {f, "0.5", false, "0.500000"},
        {f, "half", true, "0.500000"},
        {s, "", false, ""},
        {s, " keep  spaces ", false, " keep  spaces "},
        {l, "2", false, "2"},
        {e, "anything", false, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.p->getName()) + " <- '" + c.text + "'");
        if (c.throws) {
            EXPECT_ANY_THROW(applyTextToParameter(c.text, c.p));
        } else {
            EXPECT_NO_THROW(applyTextToParameter(c.text, c.p));
        }
        EXPECT_EQ(c.p->getValue().toString(), c.after);
    }
    // The event ignores its text and fires once; its value stays "0".
    EXPECT_EQ(std::count(seen.seen.begin(), seen.seen.end(), "fired"), 1);
}

TEST_F(JobTest, BurstFromSeveralThreadsCollapsesAndRunsOnTheJobThread) {
    auto* gate = registry->createIntParameter("T/Gate", 0, 1, 0);
    auto* target = registry->createIntParameter("T/Target", 0, 1000000, 0);
    auto* other = registry->createIntParameter("T/Other", 0, 10, 0);

    // The gate's listener holds the job thread until the burst is queued.
    struct Gate : ParameterBase::Listener {
        std::mutex m;
        std::condition_variable cv;
        // entered tells the test that the job thread has arrived in the listener, open lets it go
        // on.
        bool open = false, entered = false;
        void valueChanged(ParameterBase&) override {
            std::unique_lock lock(m);
            entered = true;
            cv.notify_all();
            cv.wait(lock, [this] { return open; });
        }
    } gateListener;
    gate->addListener(&gateListener);
    ValueLog targetLog, otherLog;
    target->addListener(&targetLog);
    other->addListener(&otherLog);

    jobs->enqueue(gate, "T/Gate", "1");
    {
        std::unique_lock lock(gateListener.m);
        // From here on the job thread takes nothing more, so the whole burst has to meet in the
        // pool.
        gateListener.cv.wait(lock, [&] { return gateListener.entered; });
    }
    std::mutex orderMutex;
    std::string lastText;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int k = 1; k <= 200; ++k) {
                // Held over both steps, so that lastText is the text enqueued last and not just
                // the one noted last.
                std::lock_guard lock(orderMutex);
                lastText = std::to_string(t * 1000 + k);
                jobs->enqueue(target, "T/Target", lastText);
            }
        });
    }
    for (auto& w : writers) w.join();
    jobs->enqueue(other, "T/Other", "7");
    {
        std::lock_guard lock(gateListener.m);
        gateListener.open = true;
    }
    gateListener.cv.notify_all();
    jobs->waitUntilIdle();

    // 800 writes came down to one change with the newest text. The logs can be read without their
    // mutex here, because the job thread was done with them before waitUntilIdle() returned.
    EXPECT_EQ(targetLog.seen, std::vector<std::string>{lastText});
    EXPECT_EQ(otherLog.seen, std::vector<std::string>{"7"});
    ASSERT_EQ(targetLog.threads.size(), 1u);
    EXPECT_NE(targetLog.threads[0], std::this_thread::get_id());
}

TEST_F(JobTest, ListenersSeeWhichConnectionWrote) {
    auto* i = registry->createIntParameter("T/Int", 0, 100, 0);
    struct Source : ParameterBase::Listener {
        std::vector<uint64_t> seen;
        void valueChanged(ParameterBase&) override { seen.push_back(ParameterWriteSource::connection()); }
    } source;
    i->addListener(&source);
    jobs->enqueue(i, "T/Int", "1", 7);
    // Also keeps seen free of races: the job thread must be out of the listener before the test's
    // own thread sets values further down.
    jobs->waitUntilIdle();
    jobs->enqueue(i, "T/Int", "2");
    jobs->waitUntilIdle();
    {
        // Marks a value set directly on this thread as coming from connection 9. After the block
        // the source is 0 again, which the last change shows.
        const ParameterWriteSource::Scope scope(9);
        i->setValue(ParameterValue::fromInt(3));
    }
    i->setValue(ParameterValue::fromInt(4));
    EXPECT_EQ(source.seen, (std::vector<uint64_t>{7, 0, 9, 0}));
    i->removeListener(&source);
}

TEST_F(JobTest, FailedWritesAreLoggedOnceAndTheJobGoesOn) {
    auto* i = registry->createIntParameter("T/Int", 0, 100, 0);
    auto* thrower = registry->createIntParameter("T/Thrower", 0, 100, 0);
    struct Throws : ParameterBase::Listener {
        void valueChanged(ParameterBase&) override { throw std::runtime_error("listener failed"); }
    } throws;
    thrower->addListener(&throws);

    jobs->enqueue(i, "T/Int", "not a number");
    // Waiting after each write keeps "42" from replacing the bad text in the pool, and fixes the
    // order of the log lines.
    jobs->waitUntilIdle();
    jobs->enqueue(thrower, "T/Thrower", "5");
    jobs->waitUntilIdle();
    jobs->enqueue(i, "T/Int", "42");
    jobs->waitUntilIdle();

    EXPECT_EQ(i->getValue().asInt(), 42);
    EXPECT_EQ(thrower->getValue().asInt(), 5) << "the value is stored before listeners run";
    const auto lines = logLines();
    // The good write logs nothing, so there are just the two failures. The second parameter has
    // its new value all the same, as its listener threw after the value was stored.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("T/Int"), std::string::npos);
    EXPECT_NE(lines[1].find("listener failed"), std::string::npos);
}

TEST_F(JobTest, WritesAfterRegistryTeardownAreDiscarded) {
    // Made outside the registry, so it outlives it and can show that its value was left alone.
    LXParameter standalone(ParameterKind::Int, ParameterValue::fromInt(0), ParameterValue::fromInt(9),
                           ParameterValue::fromInt(0), "T/X");
    LXParameterManager::deleteInstance();
    registry = nullptr;
    EXPECT_NO_THROW(applyTextToParameter("5", &standalone));
    EXPECT_EQ(standalone.getValue().asInt(), 0);
    EXPECT_NO_THROW(applyTextToParameter("5", nullptr));
}

TEST_F(JobTest, AClientsWriteToAProgramTextIsRefusedToItAndTheProgramsOwnIsTaken) {
    auto* text = registry->createStringParameter("T/Text", "the program's");
    text->setClientWritable(false);
    std::mutex m;
    std::vector<std::string> refusals;
    // Called on the job thread, with references to locals of this test, so it has to be taken out
    // again before they go.
    ParameterWriteSource::setRefusalSink([&](uint64_t connection, const std::string& name, const std::string& why) {
        std::lock_guard lock(m);
        refusals.push_back(std::to_string(connection) + " " + name + ": " + why);
    });
    jobs->enqueue(text, "T/Text", "2147483648.0", 5);
    jobs->waitUntilIdle();
    EXPECT_EQ(text->getValue().asString(), "the program's");
    // No connection given, so this is the program's own write and the check for client-writable
    // parameters does not apply.
    jobs->enqueue(text, "T/Text", "changed by the program");
    jobs->waitUntilIdle();
    EXPECT_EQ(text->getValue().asString(), "changed by the program");
    ParameterWriteSource::setRefusalSink(nullptr);
    std::lock_guard lock(m);
    // A single entry: the client's write was reported to connection 5, and the program's caused no
    // refusal.
    EXPECT_EQ(refusals, std::vector<std::string>{std::string("5 T/Text: ") + ParameterJobManager::kNotClientWritable});
}
