/*
 * Turns levels and clip reports into the index and status parameters the page shows, with hold
 * times for both. The parameters are part of the state: updateLevels writes an index, and the
 * listener on that parameter stores it back as a level of the scale, which the next update is
 * compared with. A write from elsewhere, such as a clear or a reset, therefore corrects the stored
 * levels by the same path. The hold times come from the host's hooks at each use, so a new choice
 * counts from the next update.
 */
#include <player/parameters/levelmeter/LevelMeterParameters.h>

#include <player/app/server/MenuEntries.h>
#include <player/parameters/names/ParameterNames.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdio>

namespace Lumivex {

namespace N = ParameterName::LevelMeter;

// Owned by its parameter and so able to outlive the meter. It reaches the meter through a shared
// atomic pointer, and finds null there once the meter is gone.
class LevelMeterParameters::Listener final : public ParameterBase::Listener {
public:
    using Work = std::function<void(LevelMeterParameters&, const ParameterValue&)>;
    Listener(std::shared_ptr<std::atomic<LevelMeterParameters*>> self, Work work)
        : self_(std::move(self)), work_(std::move(work)) {}
    void valueChanged(ParameterBase& p) override { run(p); }
    void triggered(ParameterBase& p) override { run(p); }

private:
    void run(ParameterBase& p) {
        if (auto* owner = self_->load()) work_(*owner, p.getValue());
    }
    std::shared_ptr<std::atomic<LevelMeterParameters*>> self_;
    Work work_;
};

int LevelMeterParameters::levelToIndex(float db) {
    // For -5 dB the first smaller scale value is -6, index 5; exactly -6 gives index 6, as the
    // comparison is strict. The loop stops before the last entry, so -33 and less fall through to
    // 21.
    for (int i = 0; i < kBottomIndex; ++i)
        if (kScaleDb[static_cast<size_t>(i)] < db) return i;
    return kBottomIndex;
}

float LevelMeterParameters::indexToLevel(int index) {
    if (index < 0) return 2.0f;
    if (index >= kBottomIndex) return -200.0f;
    return kScaleDb[static_cast<size_t>(index)];
}

LevelMeterParameters::LevelMeterParameters(LXParameterManager& registry, TextLookup lookup, Hooks hooks)
    : registry_(registry), lookup_(std::move(lookup)), hooks_(std::move(hooks)),
      self_(std::make_shared<std::atomic<LevelMeterParameters*>>(this)) {
    // The hold clocks start at construction, not at 0, so the time since the last peak is
    // meaningful from the first update. now() may be used here because hooks_ is already set.
    for (int c = 0; c < 2; ++c) {
        meterLevel_[c] = -200.0f;
        peakLevel_[c] = -200.0f;
        peakTime_[c] = now();
    }
    clipTime_ = now();
    auto attach = [this](std::string_view name, Listener::Work work) {
        if (auto* p = registry_.getParameter(name)) p->addOwnedListener(new Listener(self_, std::move(work)));
    };
    // The levels last shown, as the scale has them: the next level is compared with these.
    attach(N::LevelMeterValueLch, [](LevelMeterParameters& m, const ParameterValue& v) { m.meterLevel_[0] = indexToLevel(v.asInt()); });
    attach(N::LevelMeterValueRch, [](LevelMeterParameters& m, const ParameterValue& v) { m.meterLevel_[1] = indexToLevel(v.asInt()); });
    attach(N::PeakHoldIndexLch, [](LevelMeterParameters& m, const ParameterValue& v) { m.peakLevel_[0] = indexToLevel(v.asInt()); });
    attach(N::PeakHoldIndexRch, [](LevelMeterParameters& m, const ParameterValue& v) { m.peakLevel_[1] = indexToLevel(v.asInt()); });
    // The peaks drop to the levels shown now, not to the bottom, and the peak listeners above then
    // take over the new values.
    attach(N::ClearPeakHold, [](LevelMeterParameters& m, const ParameterValue&) {
        m.setInt(N::PeakHoldIndexLch, m.intValue(N::LevelMeterValueLch));
        m.setInt(N::PeakHoldIndexRch, m.intValue(N::LevelMeterValueRch));
        m.setInt(N::ClipStatus, 0);
    });
    // Index 3 stores 2000 ms and index 7 stores -1, for ever; an index outside the table stores 0,
    // no hold. The view menu's parameter gets the index itself, not the time.
    auto holdChoice = [](bool peak) {
        return [peak](LevelMeterParameters& m, const ParameterValue& v) {
            const int index = v.asInt();
            const int ms = index >= 0 && index < static_cast<int>(kHoldDurationsMs.size())
                               ? kHoldDurationsMs[static_cast<size_t>(index)]
                               : 0;
            const auto& set = peak ? m.hooks_.setPeakHoldMs : m.hooks_.setClipHoldMs;
            if (set) set(ms);
            m.setInt(peak ? ParameterName::ViewMenu::PeakHoldDuration : ParameterName::ViewMenu::ClipHoldDuration,
                     index);
        };
    };
    attach(N::PeakHoldDuration, holdChoice(true));
    attach(N::ClipHoldDuration, holdChoice(false));
    attach(N::RefreshMenuList, [](LevelMeterParameters& m, const ParameterValue&) { m.refreshMenuList(); });
}

// The parameters keep their listeners, and changes that come after this find no owner and do
// nothing.
LevelMeterParameters::~LevelMeterParameters() { self_->store(nullptr); }

int64_t LevelMeterParameters::now() const {
    return hooks_.nowMs ? hooks_.nowMs() : static_cast<int64_t>(juce::Time::currentTimeMillis());
}

void LevelMeterParameters::setInt(std::string_view name, int value) {
    if (auto* p = registry_.getParameter(name)) p->setValue(ParameterValue::fromInt(value));
}

int LevelMeterParameters::intValue(std::string_view name) const {
    const auto* p = registry_.getParameter(name);
    return p ? p->getValue().asInt() : 0;
}

void LevelMeterParameters::initialiseValues() {
    const std::string seconds = lookup_ ? lookup_("Unit_Second") : std::string("sec");
    const std::string infinity = lookup_ ? lookup_("Symbol_Infinity") : std::string("oo");
    std::vector<std::string> items;
    for (int32_t ms : kHoldDurationsMs) {
        if (ms < 0) {
            items.push_back(infinity);
            continue;
        }
        char text[32];
        // 500 ms becomes " 0.5 sec" and 10000 ms "10.0 sec": the width of four lines the numbers
        // up.
        std::snprintf(text, sizeof text, "%4.1f ", ms / 1000.0);
        items.push_back(text + seconds);
    }
    // Finds the entry for the host's saved time: 2000 gives 3 and -1 gives 7. A time that is not
    // in the table gives 8, one past the last entry.
    auto position = [](int ms) {
        for (size_t i = 0; i < kHoldDurationsMs.size(); ++i)
            if (kHoldDurationsMs[i] == ms) return static_cast<int>(i);
        return static_cast<int>(kHoldDurationsMs.size());
    };
    if (auto* p = registry_.getParameter(N::PeakHoldDuration))
        p->setList(items, ParameterValue::fromInt(0), ParameterValue::fromInt(7),
                   ParameterValue::fromInt(position(holdMs(hooks_.peakHoldMs))));
    if (auto* p = registry_.getParameter(N::ClipHoldDuration))
        p->setList(items, ParameterValue::fromInt(0), ParameterValue::fromInt(7),
                   ParameterValue::fromInt(position(holdMs(hooks_.clipHoldMs))));
}

void LevelMeterParameters::updateLevels(int channel, float db) {
    if (channel < 0 || channel > 1) return;
    const auto c = static_cast<size_t>(channel);
    // The stored level starts at -200, so steady silence at -200 causes no writes.
    if (db != meterLevel_[c]) setInt(channel == 0 ? N::LevelMeterValueLch : N::LevelMeterValueRch, levelToIndex(db));
    const float peak = peakLevel_[c];
    const int64_t t = now();
    // The stored peak lies below the level that set it (-5 dB is kept as -6), so a steady level
    // counts as reaching the peak and keeps renewing the time.
    if (db >= peak) peakTime_[c] = t;
    const auto peakName = channel == 0 ? N::PeakHoldIndexLch : N::PeakHoldIndexRch;
    if (db > peak) {
        setInt(peakName, levelToIndex(db));
    } else if (db < peak) {
        const int hold = holdMs(hooks_.peakHoldMs);
        // With a hold of 1000 and the peak last reached at 5000, it stays at 5999 and falls at
        // 6000, straight to the present level. The time is not renewed by the fall, so a level
        // that goes on sinking takes the peak along without a new hold. A negative hold never lets
        // it fall.
        if (hold >= 0 && t - peakTime_[c] >= hold) setInt(peakName, levelToIndex(db));
    }
}

void LevelMeterParameters::updateClipStatus(int state) {
    if (registry_.getParameter(N::ClipStatus) == nullptr) return;
    const int64_t t = now();
    // Any clip report restarts the hold, even one lower than the status shown: reports of 1 keep a
    // shown 2 in place.
    if (state > 0) clipTime_ = t;
    const int shown = intValue(N::ClipStatus);
    if (state > shown) {
        setInt(N::ClipStatus, state);
    } else if (state < shown) {
        const int hold = holdMs(hooks_.clipHoldMs);
        if (hold >= 0 && t - clipTime_ >= hold) setInt(N::ClipStatus, state);
    }
}

void LevelMeterParameters::resetMeters() {
    // Only a timed hold is reset here. At -1 the display waits for an explicit clear, and at 0 it
    // follows the next update by itself.
    if (holdMs(hooks_.clipHoldMs) > 0) setInt(N::ClipStatus, 0);
    setInt(N::LevelMeterValueLch, kBottomIndex);
    setInt(N::LevelMeterValueRch, kBottomIndex);
    if (holdMs(hooks_.peakHoldMs) > 0) {
        setInt(N::PeakHoldIndexLch, kBottomIndex);
        setInt(N::PeakHoldIndexRch, kBottomIndex);
    }
}

// The clip hold entry joins only while the view is switched. The list's upper bound follows from
// the count: 0 for one entry, 1 for two.
void LevelMeterParameters::refreshMenuList() {
    auto text = [this](const char* key) { return lookup_ ? lookup_(key) : std::string(key); };
    std::vector<std::string> entries{makeMenuEntry(true, text("Menu_Item_PeakHold"), N::PeakHoldDuration, 'l')};
    if (hooks_.isViewSwitched && hooks_.isViewSwitched())
        entries.push_back(makeMenuEntry(true, text("Menu_Item_ClipHold"), N::ClipHoldDuration, 'l'));
    if (auto* p = registry_.getParameter(N::MenuList))
        p->setList(entries, ParameterValue::fromInt(0), ParameterValue::fromInt(static_cast<int>(entries.size()) - 1),
                   ParameterValue::fromInt(0));
}

}  // namespace Lumivex
