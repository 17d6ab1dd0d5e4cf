#pragma once
// The two-channel level meter of the browser user interface ("LevelMeter/").
// Levels are shown as indexes into a fixed 22-step dB scale; the peak hold
// keeps the highest index for the peak-hold time after the last level at or
// above it, and the clip indicator rises at once and falls only after the
// clip-hold time since the last clip report (-1: held until cleared).
//
// updateLevels, updateClipStatus and resetMeters run on the message thread
// (the host's timer); the clock is injected so the holds can be tested.

#include <player/app/params/LXParameterManager.h>
#include <player/parameters/names/ParameterTable.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace Lumivex {

class LevelMeterParameters {
public:
    static constexpr int kBottomIndex = 21;
    static constexpr std::array<float, 22> kScaleDb{1.5f,   0.0f,   -1.5f,  -3.0f,  -4.5f,  -6.0f,  -7.5f,  -9.0f,
                                                    -10.5f, -12.0f, -13.5f, -15.0f, -16.5f, -18.0f, -19.5f, -21.0f,
                                                    -22.5f, -24.0f, -27.0f, -30.0f, -33.0f, -200.0f};
    static constexpr std::array<int32_t, 8> kHoldDurationsMs{0, 500, 1000, 2000, 3000, 4000, 10000, -1};

    struct Hooks {
        std::function<int64_t()> nowMs;  // null: JUCE's millisecond clock
        // The hold times the host keeps and saves (-1: for ever).
        std::function<int()> peakHoldMs, clipHoldMs;
        std::function<void(int)> setPeakHoldMs, setClipHoldMs;
        // "ViewMenu/SwitchView" is 1: the clip hold appears in the menu.
        std::function<bool()> isViewSwitched;
    };

    LevelMeterParameters(LXParameterManager& registry, TextLookup lookup, Hooks hooks);
    ~LevelMeterParameters();
    LevelMeterParameters(const LevelMeterParameters&) = delete;
    LevelMeterParameters& operator=(const LevelMeterParameters&) = delete;

    // The first index whose scale value is strictly below the level; 21 when none (and for NaN).
    static int levelToIndex(float db);
    // An index as a level: below 0 gives 2.0 dB, 21 and above -200 dB.
    static float indexToLevel(int index);

    void initialiseValues();
    void updateLevels(int channel, float db);
    void updateClipStatus(int state);
    void resetMeters();
    void refreshMenuList();

private:
    class Listener;
    int64_t now() const;
    int holdMs(const std::function<int()>& get) const { return get ? get() : 0; }
    void setInt(std::string_view name, int value);
    int intValue(std::string_view name) const;

    LXParameterManager& registry_;
    TextLookup lookup_;
    Hooks hooks_;
    std::shared_ptr<std::atomic<LevelMeterParameters*>> self_;
    std::atomic<float> meterLevel_[2];
    std::atomic<float> peakLevel_[2];
    int64_t peakTime_[2];
    int64_t clipTime_;
};

}  // namespace Lumivex
