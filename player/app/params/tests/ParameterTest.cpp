/*
 * Pins down how parameters clamp, store and announce values, and how the registry finds them by
 * name or by id. Tests attach listeners to a parameter, write to it and compare what the listeners
 * collected, so the order and number of calls count as much as the final value. Most listeners are
 * borrowed by pointer and must stay alive until the last write that reaches them. One test
 * dispatches from a second thread to check removal against a running callback. The last one uses
 * the process-wide registry and needs a process in which no instance has been left behind.
 */
#include <player/app/params/LXParameterManager.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using namespace Lumivex;

namespace {

// Turns each notification into a line of text, so one vector comparison checks kind, value and
// order together. The text is read from the parameter at the time of the call, so after a nested
// write it shows the newest value, not the one that caused the call.
struct Recorder : ParameterBase::Listener {
    std::vector<std::string> events;
    void valueChanged(ParameterBase& p) override { events.push_back("value " + p.getValue().toString()); }
    void minimumChanged(ParameterBase& p) override { events.push_back("min " + p.getMinimum().toString()); }
    void maximumChanged(ParameterBase& p) override { events.push_back("max " + p.getMaximum().toString()); }
    void listChanged(ParameterBase&) override { events.push_back("list"); }
    void triggered(ParameterBase&) override { events.push_back("triggered"); }
};

// Takes minimum, maximum, then start value.
LXParameter makeInt(int32_t lo, int32_t hi, int32_t v, const char* name = "Test/Int") {
    return LXParameter(ParameterKind::Int, ParameterValue::fromInt(lo), ParameterValue::fromInt(hi),
                       ParameterValue::fromInt(v), name);
}

}  // namespace

// The ids are fixed numbers: a change to the hash that moves one of them also moves the id under
// which the registry's lookup by number finds that name.
TEST(ParameterId, PublishedValues) {
    struct Case { std::string name; uint32_t id; };
    const Case cases[] = {
        {"", 0u},
        {"a", 0x9E377A1Au},
        {"ViewMenu/SwitchView", 0x067D6210u},
        {"MasterVolume/Volume", 0x47CC818Au},
        {"\xc3\xa9", 0xCD94CFBDu},  // bytes of 0x80 and above count as negative
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parameterIdOf(c.name), c.id);
    }
}

TEST(Parameter, IntClampNotifiesOnlyOnChange) {
    LXParameter p = makeInt(0, 10, 3);
    Recorder r;
    p.addListener(&r);
    p.addListener(&r);  // a second registration is ignored
    // Clamping comes before the comparison: 12 becomes 10 and is told, 10 equals the stored value
    // and stays silent, -5 becomes 0 and is told. Two events also show that the double
    // registration did not double the calls.
    p.setValue(ParameterValue::fromInt(12));
    p.setValue(ParameterValue::fromInt(10));
    p.setValue(ParameterValue::fromInt(-5));
    EXPECT_EQ(r.events, (std::vector<std::string>{"value 10", "value 0"}));

    // With this on, writing 0 over 0 is told as well, which makes the third event.
    p.setNotifyAlways(true);
    p.setValue(ParameterValue::fromInt(0));
    EXPECT_EQ(r.events.size(), 3u);

    p.setMinimum(ParameterValue::fromInt(1));
    // The flag covers values, not bounds: this repeat is silent although the flag is still on. The
    // count goes from 3 to 5 with "min 1" and "max 20".
    p.setMinimum(ParameterValue::fromInt(1));
    p.setMaximum(ParameterValue::fromInt(20));
    EXPECT_EQ(r.events.back(), "max 20");
    EXPECT_EQ(r.events.size(), 5u);
    // The value may thus lie below the minimum, here 0 under 1, until a later write replaces it.
    EXPECT_EQ(p.getValue().asInt(), 0) << "a new bound does not clamp the stored value";
}

TEST(Parameter, FloatClampNanAndSignedZero) {
    LXParameter p(ParameterKind::Float, ParameterValue::fromFloat(-1.0f), ParameterValue::fromFloat(1.0f),
                  ParameterValue::fromFloat(-0.0f), "Test/Float");
    Recorder r;
    p.addListener(&r);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Change is judged by the bits, not by float equality, under which 0.0 and -0.0 would be the
    // same and NaN would differ from itself on every write.
    p.setValue(ParameterValue::fromFloat(0.0f));  // differs from -0.0
    p.setValue(ParameterValue::fromFloat(nan));
    p.setValue(ParameterValue::fromFloat(nan));   // same bits: no change
    // NaN passed the clamp untouched, while 5.0 is cut to the maximum 1.0.
    p.setValue(ParameterValue::fromFloat(5.0f));
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[0], "value 0.000000");
    // Whether a NaN prints with a sign depends on its sign bit and the C library, so both
    // spellings pass.
    EXPECT_TRUE(r.events[1] == "value nan" || r.events[1] == "value -nan");
    EXPECT_EQ(r.events[2], "value 1.000000");
}

TEST(Parameter, StringSameTextDoesNotNotifyAndPrecomposedDescriptorComposes) {
    // Handed over by pointer, so it is declared before the parameter and destroyed after it.
    PrecomposedTextDescriptor nfc;
    LXParameter p(ParameterKind::String, ParameterValue::fromString(""), ParameterValue::fromString(""),
                  ParameterValue::fromString(""), "Import/FilePath");
    p.setDescriptor(&nfc);
    Recorder r;
    p.addListener(&r);
    // Composition happens before the comparison: this write stores the two-byte letter, so the
    // next one finds equal text and adds no event.
    p.setValue(ParameterValue::fromString("e\xcc\x81.dsf"));  // e + U+0301
    p.setValue(ParameterValue::fromString("\xc3\xa9.dsf"));   // already precomposed: same text
    EXPECT_EQ(p.getValue().asString(), "\xc3\xa9.dsf");
    EXPECT_EQ(r.events.size(), 1u);

    std::vector<std::string> set{"a\xcc\x8a", "plain"};
    // The strings are rewritten in place: "a" plus U+030A comes back as the single U+00E5.
    p.receiveStringSet(set);
    EXPECT_EQ(set[0], "\xc3\xa5");
    EXPECT_EQ(set[1], "plain");
}

TEST(Parameter, ListItemsAndKindChecks) {
    LXParameter list(ParameterValue::fromInt(0), ParameterValue::fromInt(1), ParameterValue::fromInt(1),
                     "Test/List", {"x", "y"});
    Recorder r;
    list.addListener(&r);
    // New items reset the selection to 0, even though the old index 1 would still fit, and set the
    // maximum to the last index: three items give 2.
    list.setListItems({"a", "b", "c"});
    std::vector<std::string> items;
    list.getListItems(items);
    EXPECT_EQ(items, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(list.getMinimum().asInt(), 0);
    EXPECT_EQ(list.getMaximum().asInt(), 2);
    EXPECT_EQ(list.getValue().asInt(), 0);
    list.setListItems({});
    // Item count minus one again, so an empty list has a maximum below its minimum of 0. Code that
    // indexes the items must expect this.
    EXPECT_EQ(list.getMaximum().asInt(), -1);
    list.trigger();  // not an event: ignored
    // Each change of items is one "list" event; the moved bounds and the reset value are not told
    // separately.
    EXPECT_EQ(r.events, (std::vector<std::string>{"list", "list"}));

    LXParameter notList = makeInt(0, 5, 1);
    notList.setListItems({"a"});
    // Emptied first, so that items left from the list above cannot be mistaken for an answer.
    items.clear();
    notList.getListItems(items);
    EXPECT_TRUE(items.empty());
}

TEST(Parameter, OwnedListenerDeletedOnceAndRemovalKeepsOrder) {
    struct Counted : ParameterBase::Listener {
        int* deletions;
        explicit Counted(int* d) : deletions(d) {}
        ~Counted() override { ++*deletions; }
    };
    // Lives outside the block because the listener's destructor writes to it when the parameter
    // goes.
    int deletions = 0;
    {
        LXParameter p = makeInt(0, 9, 0);
        auto* owned = new Counted(&deletions);
        p.addOwnedListener(owned);
        // Ownership is taken once per listener, not per call; a second entry would delete the same
        // object twice.
        p.addOwnedListener(owned);
        // Declared after the parameter, so they are destroyed first; the parameter's destructor
        // must not touch borrowed listeners.
        Recorder a, b, c;
        p.addListener(&a);
        p.addListener(&b);
        p.addListener(&c);
        p.removeListener(&b);
        p.removeListener(&b);  // no longer registered: ignored
        p.setValue(ParameterValue::fromInt(4));
        EXPECT_EQ(a.events.size(), 1u);
        EXPECT_TRUE(b.events.empty());
        EXPECT_EQ(c.events.size(), 1u);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(Parameter, ListenerMayReadAndSetItsOwnParameter) {
    // If the value lock were held while listeners run, this would deadlock.
    LXParameter p = makeInt(0, 100, 0);
    struct Doubler : ParameterBase::Listener {
        std::vector<int32_t> seen;
        void valueChanged(ParameterBase& param) override {
            const int32_t v = param.getValue().asInt();
            seen.push_back(v);
            // Each write runs its own dispatch inside the current one: 5 leads to 11, 23, 47 and
            // 95, where the condition ends the recursion. Recording before writing keeps the
            // values in that order.
            if (v < 50) param.setValue(ParameterValue::fromInt(v * 2 + 1));
        }
    } d;
    p.addListener(&d);
    p.setValue(ParameterValue::fromInt(5));
    EXPECT_EQ(d.seen, (std::vector<int32_t>{5, 11, 23, 47, 95}));
}

// A write another listener (or thread) stores between this write's store and
// a later listener's call must not hide this write's value from that listener:
// a page's choice of a row was lost so when the program reported a row at once.
TEST(Parameter, EachListenerIsGivenTheValueItsWriteStored) {
    // The minimum is -1 so that the reporter's answer is stored without being clamped.
    LXParameter p = makeInt(-1, 100, -1);
    struct Reporter : ParameterBase::Listener {
        void valueChanged(ParameterBase& param) override {
            if (param.getValue().asInt() >= 0) param.setValue(ParameterValue::fromInt(-1));
        }
    } reporter;
    struct Requests : ParameterBase::Listener {
        std::vector<int32_t> written, read;
        // The argument is the value stored by the write being told, while the parameter itself may
        // already hold a later one.
        void valueWritten(ParameterBase& param, const ParameterValue& value) override {
            written.push_back(value.asInt());
            read.push_back(param.getValue().asInt());
        }
    } requests;
    Recorder plain;  // a listener that only reads keeps reading the newest value
    // Order matters: the reporter must run first, so that its -1 is stored before the other two
    // hear of the 7.
    p.addListener(&reporter);
    p.addListener(&requests);
    p.addListener(&plain);
    p.setValue(ParameterValue::fromInt(7));
    // The report (-1) is told first, nested inside the write of 7.
    EXPECT_EQ(requests.written, (std::vector<int32_t>{-1, 7}));
    EXPECT_EQ(requests.read, (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(plain.events, (std::vector<std::string>{"value -1", "value -1"}));
}

TEST(Parameter, RemoveListenerWaitsForDispatchOnAnotherThread) {
    LXParameter p = makeInt(0, 100, 0);
    struct Slow : ParameterBase::Listener {
        // Atomic because the setter thread writes them while the test thread reads them.
        std::atomic<bool> entered{false}, finished{false};
        void valueChanged(ParameterBase&) override {
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            finished = true;
        }
    };
    auto slow = std::make_unique<Slow>();
    p.addListener(slow.get());
    std::thread setter([&] { p.setValue(ParameterValue::fromInt(1)); });
    while (!slow->entered) std::this_thread::yield();
    // The callback is known to be running here, and its sleep leaves time for this call to arrive
    // before it ends.
    p.removeListener(slow.get());
    EXPECT_TRUE(slow->finished) << "removeListener returned while the listener was still running";
    // Destroyed before the join on purpose: once removal has returned, the setter thread may still
    // be inside setValue but must not use the listener again.
    slow.reset();
    setter.join();
}

TEST(Registry, CreationOperationsAndCollidingRowNames) {
    LXParameterManager registry;
    auto* ev = registry.createEventParameter("Test/Event");
    auto* on = registry.createBoolParameter("Test/On", true);
    auto* ts = registry.createTextParameter("Test/Set");
    auto* st = registry.createStringParameter("Test/Text", "hello");
    auto* fl = registry.createFloatParameter("Test/F", 0.0f, 1.0f, 0.25f);
    EXPECT_EQ(ev->getKind(), ParameterKind::Event);
    EXPECT_EQ(ev->getMaximum().asInt(), 1);
    // A bool is kept as an integer, with true as 1.
    EXPECT_EQ(on->getValue().asInt(), 1);
    EXPECT_EQ(ts->getKind(), ParameterKind::TextSet);
    EXPECT_EQ(st->getMinimum().asString(), "");
    EXPECT_EQ(st->getValue().asString(), "hello");
    EXPECT_EQ(fl->getValue().toString(), "0.250000");

    const std::string a = "SongListControl/SongLine785", b = "SongListControl/SongLine948";
    ASSERT_EQ(parameterIdOf(a), parameterIdOf(b)) << "the fixture relies on these two names colliding";
    auto* pa = registry.createStringParameter(a, "row 785");
    auto* pb = registry.createStringParameter(b, "row 948");
    // Both names share one id, so a lookup by name has to compare the names too; by id alone one
    // row would answer for the other.
    EXPECT_EQ(registry.getParameter(a), pa);
    EXPECT_EQ(registry.getParameter(b), pb);
    EXPECT_EQ(registry.getParameter("SongListControl/SongLine"), nullptr);
    EXPECT_EQ(registry.getParameter("Test/Missing"), nullptr);
    EXPECT_EQ(registry.getParameter(parameterIdOf("Test/On")), on);

    // Re-registering a name replaces it; the earlier object stays alive for its holders.
    auto* again = registry.createStringParameter(a, "new");
    EXPECT_EQ(registry.getParameter(a), again);
    EXPECT_EQ(pa->getValue().asString(), "row 785");
    // Five parameters plus the two colliding rows; the replacement took over its row's place and
    // added none.
    EXPECT_EQ(registry.size(), 7u);
}

TEST(Registry, ProcessInstanceIsClearedAtShutdown) {
    EXPECT_EQ(LXParameterManager::getInstanceIfExists(), nullptr);
    auto& r = LXParameterManager::getInstance();
    EXPECT_EQ(&LXParameterManager::getInstance(), &r);
    // This accessor only looks, as the null result above shows; getInstance is the one that
    // creates.
    EXPECT_EQ(LXParameterManager::getInstanceIfExists(), &r);
    LXParameterManager::deleteInstance();
    EXPECT_EQ(LXParameterManager::getInstanceIfExists(), nullptr);
}
