/*
 * Checks how the level meter's parameters turn decibel levels into display steps, hold peaks and
 * clip states for a set time, and offer the hold times and the menu. The fixture plays the host:
 * the hooks read and write its own fields, so a test moves time by adding to now and changes a
 * hold time by assigning to a field. Results are read back through the registry, by parameter
 * name.
 */
#include <player/parameters/levelmeter/LevelMeterParameters.h>

#include <player/parameters/names/ParameterNames.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Lumivex;
namespace M = ParameterName::LevelMeter;

namespace {

class LevelMeter : public ::testing::Test {
protected:
    void SetUp() override {
        // The names must be registered before the meter is built on the registry and before
        // value() or items() look them up, since both use the pointer they get without a check.
        registerFixedParameters(registry);
        LevelMeterParameters::Hooks hooks;
        hooks.nowMs = [this] { return now; };
        hooks.peakHoldMs = [this] { return peakHold; };
        hooks.clipHoldMs = [this] { return clipHold; };
        hooks.setPeakHoldMs = [this](int ms) { peakHold = ms; };
        hooks.setClipHoldMs = [this](int ms) { clipHold = ms; };
        hooks.isViewSwitched = [this] { return switched; };
        meter = std::make_unique<LevelMeterParameters>(
            registry, [](std::string_view key) { return key == "Unit_Second" ? std::string("sec") : std::string(key); },
            hooks);
    }
    int value(std::string_view name) { return registry.getParameter(name)->getValue().asInt(); }
    std::vector<std::string> items(std::string_view name) {
        std::vector<std::string> out;
        registry.getParameter(name)->getListItems(out);
        return out;
    }

    LXParameterManager registry;
    std::unique_ptr<LevelMeterParameters> meter;
    int64_t now = 1000;
    int peakHold = 1000, clipHold = 2000;
    bool switched = false;
};

}  // namespace

TEST(LevelScale, LevelsToSteps) {
    // Levels between two steps go to the lower one: -5 dB lands on step 5, which reads back as -6
    // dB. Low levels end at step 21, and so does NAN, for which every ordering comparison is
    // false. An index outside the scale reads as an end value, 2 dB for -1 and -200 dB for 30.
    const struct {
        float db;
        int index;
    } cases[] = {{2.0f, 0}, {1.5f, 1}, {1.0f, 1}, {0.0f, 2}, {-5.0f, 5}, {-24.0f, 18}, {-25.0f, 18},
                 {-33.0f, 21}, {-40.0f, 21}, {NAN, 21}};
    for (const auto& c : cases) EXPECT_EQ(LevelMeterParameters::levelToIndex(c.db), c.index) << c.db;
    EXPECT_EQ(LevelMeterParameters::indexToLevel(-1), 2.0f);
    EXPECT_EQ(LevelMeterParameters::indexToLevel(5), -6.0f);
    EXPECT_EQ(LevelMeterParameters::indexToLevel(30), -200.0f);
}

TEST_F(LevelMeter, ThePeakIsHeldForTheHoldTimeAfterTheLastLevelAtOrAboveIt) {
    meter->updateLevels(0, -5.0f);
    EXPECT_EQ(value(M::LevelMeterValueLch), 5);
    EXPECT_EQ(value(M::PeakHoldIndexLch), 5);
    now += 600;
    meter->updateLevels(0, -6.0f);  // the shown peak is -6 dB (step 5): at the peak, its time renews
    now += 600;
    meter->updateLevels(0, -20.0f);
    EXPECT_EQ(value(M::LevelMeterValueLch), 15);
    EXPECT_EQ(value(M::PeakHoldIndexLch), 5) << "held: 600 ms since the last level at the peak";
    // The clock now reaches 2600 and the peak was last renewed at 1600, so exactly 1000 ms have
    // passed: reaching the hold time is enough to release it.
    now += 400;
    meter->updateLevels(0, -20.0f);
    EXPECT_EQ(value(M::PeakHoldIndexLch), 15) << "released after 1000 ms";
    EXPECT_EQ(value(M::PeakHoldIndexRch), 21) << "the other channel is untouched";

    peakHold = -1;  // for ever: only a clear moves it
    meter->updateLevels(1, 0.5f);
    now += 100000;
    meter->updateLevels(1, -30.0f);
    EXPECT_EQ(value(M::PeakHoldIndexRch), 1);
    meter->resetMeters();
    EXPECT_EQ(value(M::PeakHoldIndexRch), 1) << "a reset keeps a peak held for ever";
    EXPECT_EQ(value(M::LevelMeterValueRch), 21);
    registry.getParameter(M::ClearPeakHold)->trigger();
    EXPECT_EQ(value(M::PeakHoldIndexRch), 21);
}

TEST_F(LevelMeter, TheClipIndicatorRisesAtOnceAndFallsAfterItsHoldTime) {
    meter->updateClipStatus(2);
    EXPECT_EQ(value(M::ClipStatus), 2);
    // Status 2 came at 1000. At 2500 only 1500 of the 2000 ms have passed, so the 0 is held back;
    // at 3000 the full time is reached and it shows.
    now += 1500;
    meter->updateClipStatus(0);
    EXPECT_EQ(value(M::ClipStatus), 2);
    now += 500;
    meter->updateClipStatus(0);
    EXPECT_EQ(value(M::ClipStatus), 0);
    meter->updateClipStatus(1);
    clipHold = -1;
    now += 1000000;
    meter->updateClipStatus(0);
    EXPECT_EQ(value(M::ClipStatus), 1);
}

TEST_F(LevelMeter, HoldChoicesAndMenu) {
    meter->initialiseValues();
    EXPECT_EQ(items(M::PeakHoldDuration), (std::vector<std::string>{" 0.0 sec", " 0.5 sec", " 1.0 sec", " 2.0 sec",
                                                                     " 3.0 sec", " 4.0 sec", "10.0 sec",
                                                                     "Symbol_Infinity"}));
    EXPECT_EQ(value(M::PeakHoldDuration), 2);
    EXPECT_EQ(value(M::ClipHoldDuration), 3);
    registry.getParameter(M::PeakHoldDuration)->setValue(ParameterValue::fromInt(7));
    EXPECT_EQ(peakHold, -1);
    registry.getParameter(M::ClipHoldDuration)->setValue(ParameterValue::fromInt(1));
    EXPECT_EQ(clipHold, 500);

    registry.getParameter(M::RefreshMenuList)->trigger();
    // A hex escape takes in as many hex digits as follow it; M, L and l are not hex digits, so
    // each escape ends after 1E.
    EXPECT_EQ(items(M::MenuList), std::vector<std::string>{"1\x1EMenu_Item_PeakHold\x1ELevelMeter/PeakHoldDuration\x1El"});
    switched = true;
    meter->refreshMenuList();
    EXPECT_EQ(items(M::MenuList).size(), 2u);
}
