#include <player/app/params/LXParameterManager.h>
#include <player/app/params/MessageThreadQueue.h>
#include <player/app/params/ParameterJobManager.h>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <suite_wait.h>
#include <vector>

using namespace Lumivex;

namespace {

// A message loop the test turns by hand: the calls handed to it wait here.
struct HandLoop {
    std::mutex m;
    std::deque<MessageThreadQueue::Work> calls;
    MessageThreadQueue::Poster poster() {
        return [this](MessageThreadQueue::Work w) {
            std::lock_guard lock(m);
            calls.push_back(std::move(w));
            return true;
        };
    }
    size_t waiting() {
        std::lock_guard lock(m);
        return calls.size();
    }
    // Runs the calls waiting, and those they hand over, until none is left.
    void runAll() {
        for (;;) {
            MessageThreadQueue::Work w;
            {
                std::lock_guard lock(m);
                if (calls.empty()) return;
                w = std::move(calls.front());
                calls.pop_front();
            }
            w();
        }
    }
};

}  // namespace

// However much one connection posts, the loop holds one call of the queue's
// at a time and the lanes take turns.
TEST(MessageThreadQueue, LanesTakeTurnsOneCallAtATime) {
    MessageThreadQueue queue;
    HandLoop loop;
    std::vector<std::string> ran;
    const auto piece = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
    for (int i = 0; i < 4; ++i) queue.post(piece("flood" + std::to_string(i)), 1);
    queue.post(piece("program"), 0);
    queue.post(piece("owner"), 2);
    // Nothing reaches a loop before there is one.
    queue.setPoster(loop.poster());
    EXPECT_EQ(loop.waiting(), 1u);
    EXPECT_EQ(queue.waiting(1), 4u);
    loop.runAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"flood0", "program", "owner", "flood1", "flood2", "flood3"}));

    // A piece asked for again while it waits takes the place of the waiting
    // one, behind what came in between; each connection's apart.
    ran.clear();
    int key = 0;
    queue.postMerged(&key, piece("refresh1"), 1);
    queue.post(piece("write"), 1);
    queue.postMerged(&key, piece("refresh2"), 1);
    queue.postMerged(&key, piece("owner-refresh"), 2);
    EXPECT_EQ(queue.waiting(1), 2u);
    loop.runAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"write", "owner-refresh", "refresh2"}));
    ran.clear();
    queue.postMerged(&key, piece("again"), 1);
    loop.runAll();
    EXPECT_EQ(ran, std::vector<std::string>{"again"});
    ran.clear();

    // What waits when the loop has ended is dropped, and nothing more is handed over.
    queue.post(piece("late"), 1);
    queue.discardAll();
    loop.runAll();
    queue.post(piece("later"), 1);
    EXPECT_EQ(loop.waiting(), 0u);
    EXPECT_TRUE(ran.empty());
}

// A connection whose writes post work faster than the message thread runs it
// is held once its share waits: the job queue applies the other
// connections' writes meanwhile, and its own when the message thread has
// made room. The program's own work is never held.
TEST(MessageThreadQueue, AConnectionWithItsShareWaitingIsPassedOverByTheJobQueue) {
    auto& registry = LXParameterManager::getInstance();
    MessageThreadQueue queue;
    HandLoop loop;
    ParameterJobManager jobs;
    queue.setPoster(loop.poster(), [&jobs] { jobs.wake(); });
    jobs.setHeldRule([&queue](uint64_t c) { return queue.holds(c); });

    // Every trigger posts one piece of work, as a menu entry does.
    struct Posts : ParameterBase::Listener {
        explicit Posts(MessageThreadQueue& q) : queue(q) {}
        void triggered(ParameterBase&) override {
            queue.post([] {});
        }
        MessageThreadQueue& queue;
    } posts(queue);
    std::vector<LXParameter*> events;
    for (size_t i = 0; i < 3 * MessageThreadQueue::kMaxWaitingPerConnection; ++i) {
        events.push_back(registry.createEventParameter("T/Entry" + std::to_string(i)));
        events.back()->addListener(&posts);
    }
    auto* owner = registry.createIntParameter("T/Owner", 0, 10, 0);
    for (auto* e : events) jobs.enqueue(e, e->getName(), "", 1);
    ASSERT_TRUE(suite_test::waitUntil([&] { return queue.holds(1); }, suite_test::kEventBound,
                                      std::chrono::milliseconds(1)));
    // Held: its writes wait in the job queue, the owner's is applied.
    jobs.enqueue(owner, "T/Owner", "7", 2);
    ASSERT_TRUE(suite_test::waitUntil([&] { return owner->getValue().asInt() == 7; }, suite_test::kEventBound,
                                      std::chrono::milliseconds(1)));
    EXPECT_EQ(queue.waiting(1), MessageThreadQueue::kMaxWaitingPerConnection);
    EXPECT_FALSE(jobs.waitUntilIdle(std::chrono::milliseconds(0)));
    // The program's own work is never held.
    for (size_t i = 0; i < 2 * MessageThreadQueue::kMaxWaitingPerConnection; ++i) queue.post([] {}, 0);
    EXPECT_FALSE(queue.holds(0));
    // The message thread catching up lets the rest through.
    while (!jobs.waitUntilIdle(std::chrono::milliseconds(0)) || loop.waiting() != 0) loop.runAll();
    EXPECT_EQ(queue.waiting(1), 0u);
    for (auto* e : events) e->removeListener(&posts);
    LXParameterManager::deleteInstance();
}
