/*
 * Tests two ownership helpers. CZRTSingleton counts its holders and creates or deletes the shared
 * object as the count leaves or reaches zero; CZRTListenerOwner lets listeners be added and
 * removed while a notification is running. Each getInstance needs its own release, because the
 * count is static and a surplus holder would leak into later tests. The listener test records the
 * calls in a log to check their order.
 */
#include <shared/support/CZRTListenerOwner.h>
#include <shared/support/CZRTResource.h>
#include <shared/support/CZRTSingleton.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts its living objects, so a test can see exactly when the singleton creates and deletes one.
struct Counted {
    Counted() { ++alive; }
    ~Counted() { --alive; }
    static inline int alive = 0;
};

TEST(Singleton, CreatedOnceAndDeletedByTheReleaseThatBringsTheCountToZero) {
    using S = CZRTSingleton<Counted>;
    EXPECT_EQ(S::peekInstance(), nullptr);
    Counted* a = S::getInstance();
    Counted* b = S::getInstance();
    EXPECT_EQ(a, b);
    EXPECT_EQ(Counted::alive, 1);
    S::release();
    EXPECT_EQ(Counted::alive, 1) << "one holder is left";
    // peekInstance returns the pointer without adding a holder; otherwise the next release would
    // not be the last.
    EXPECT_EQ(S::peekInstance(), a);
    S::releaseInstance();
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(S::peekInstance(), nullptr);
    S::release();  // more releases than gets: nothing
    EXPECT_EQ(S::getReferenceCount(), 0);
    // The surplus release must not have pushed the count below zero: this get has to bring it to
    // 1, so that a single release deletes the new object.
    EXPECT_NE(S::getInstance(), nullptr);
    S::release();
    EXPECT_EQ(Counted::alive, 0);
}

TEST(Singleton, TheStringTableIsHeldThroughIt) {
    CZRTResource* table = CZRTSingleton<CZRTResource>::getInstance();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->getString("Common_Language").isNotEmpty());
    CZRTSingleton<CZRTResource>::release();
    EXPECT_EQ(CZRTSingleton<CZRTResource>::peekInstance(), nullptr);
}

struct Listener {
    std::string name;
    std::vector<std::string>* log;
    std::function<void()> onCall;
};

TEST(ListenerOwner, ChangesDuringANotificationTakeEffectWhenTheOutermostPassEnds) {
    CZRTListenerOwner<Listener> owner;
    std::vector<std::string> log;
    Listener a{"a", &log, {}}, b{"b", &log, {}}, c{"c", &log, {}}, d{"d", &log, {}};
    owner.addListener(&a);
    owner.addListener(&b);
    owner.addListener(&a);  // already there
    owner.addListener(&c);
    EXPECT_EQ(owner.getNumListeners(), 3);

    // a removes b (skipped at once) and adds d (held back); a nested pass
    // inside does not settle anything.
    int nested = 0;
    a.onCall = [&] {
        owner.removeListener(&b);
        owner.addListener(&d);
        if (nested++ == 0) owner.callListeners([](Listener& l) { l.log->push_back("nested:" + l.name); });
        EXPECT_TRUE(owner.isListening(&d));
    };
    owner.callListeners([](Listener& l) {
        l.log->push_back(l.name);
        if (l.onCall) l.onCall();
    });
    // The outer pass logs "a", whose callback removes b and adds d. The nested pass then visits a
    // and c, and the outer one goes on with c. b is skipped at once and d is called by neither
    // pass, although isListening already reports it.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "nested:a", "nested:c", "c"}));

    log.clear();
    a.onCall = {};
    owner.callListeners([](Listener& l) { l.log->push_back(l.name); });
    // With the outermost pass over, the changes are settled: b is gone and d stands at the end.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_FALSE(owner.isListening(&b));
    owner.removeListener(&a);
    EXPECT_EQ(owner.getNumListeners(), 2);
}

}  // namespace
