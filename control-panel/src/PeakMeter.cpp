/*
 * Draws a two-channel level meter with falling bars, held peaks and a scale, and lets the user
 * choose how long peaks are held. Levels enter through setLevels, and each bar works out its own
 * decay and peak but asks the owning meter for the hold time. A left click clears the peaks and a
 * right click opens the hold menu, whose result comes back through a callback. The hold time is
 * read from the preferences on construction and written back on destruction.
 */
#include <controlpanel/LookAndFeel.h>
#include <controlpanel/PeakMeter.h>
#include <controlpanel/Tables.h>

#include <platform/registry/Registry.h>
#include <shared/support/QCPreference.h>

namespace QoI {

namespace {
constexpr char kHoldValueName[] = "PeakHoldDuration";

// Wall-clock milliseconds, as the hold compares them.
juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

std::unique_ptr<juce::Label> meterLabel(const juce::String& text) {
    auto label = std::make_unique<juce::Label>(juce::String(), text);
    label->setFont(juce::Font(13.0f));
    label->setJustificationType(juce::Justification::centred);
    label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour(juce::Label::textColourId, juce::Colours::white);
    // Clicks pass through to the meter behind, so its mouseDown also works on top of a label.
    label->setInterceptsMouseClicks(false, false);
    // Each label made here must have its look cleared before it is destroyed, as the meter's
    // destructor does.
    label->setLookAndFeel(&LookAndFeels::getInstance().getLookAndFeel());
    return label;
}
}  // namespace

QCPeakMeterBar::QCPeakMeterBar(QCStereoPeakMeter& owner) : peakTime(nowMs()), owner_(owner) {
    setInterceptsMouseClicks(false, false);
}

// The fall per call grows as the level drops. From -10 with silence coming in, the bar goes to
// -13, -19, -25, -37 and -49, and the next step passes -50 and snaps to -200. The speed therefore
// depends on how often this is called. No repaint is requested here.
void QCPeakMeterBar::setLevel(float x) {
    if (double(x) != level) {
        const double step = level < -24.0 ? 12.0 : level < -12.0 ? 6.0 : level < -6.0 ? 3.0 : 1.5;
        level = juce::jmax(double(x), level - step);  // a rise is immediate, a fall gradual
        if (level < -50.0) level = -200.0;
    }
    const int k = segmentIndex(x);
    const auto now = nowMs();
    // Reaching the same segment again also restarts the hold, so a steady level keeps its peak.
    if (k >= peakIndex) {
        peakLevel = x;
        peakTime = now;
    }
    const int holdMs = owner_.getHoldMs();
    // A negative hold time never expires. With 0 the peak expires in the very call that set it, so
    // none is shown.
    const bool expired = holdMs >= 0 && now - peakTime >= holdMs;
    if (k > peakIndex) peakIndex = k;
    // Comes after the peak is raised, so that expiry wins. The next call then starts a new peak
    // from whatever level is current.
    if (expired) {
        peakLevel = -200.0f;
        peakIndex = -1;
    }
}

void QCPeakMeterBar::clearPeak() {
    peakLevel = -200.0f;
    peakIndex = -1;
    peakTime = nowMs();
    repaint();
}

void QCPeakMeterBar::paint(juce::Graphics& g) {
    const auto& table = LevelSegmentTable();
    const int h = getHeight();
    // Segment k is drawn one cell to the right, leaving the first cell empty; resized() adds the
    // same 1 when it places the scale. A negative index draws nothing.
    for (int k = segmentIndex(float(level)); k >= 0; --k) {
        g.setColour(juce::Colour(table[size_t(k)].colour));
        g.fillRect((k + 1) * cellWidth, 0, cellWidth, h);
    }
    const int p = segmentIndex(peakLevel);
    if (p >= 0) {
        g.setColour(juce::Colour(table[size_t(p)].colour));
        g.fillRect((p + 1) * cellWidth, 0, cellWidth, h);
    }
}

// The menu can close after the meter has been deleted. The SafePointer is null by then and the
// result is dropped.
class QCStereoPeakMeter::Callback : public juce::ModalComponentManager::Callback {
public:
    explicit Callback(QCStereoPeakMeter* meter) : meter_(meter) {}
    void modalStateFinished(int result) override {
        if (meter_ != nullptr) meter_->menuClosed(result);
    }

private:
    juce::Component::SafePointer<QCStereoPeakMeter> meter_;
};

QCStereoPeakMeter::QCStereoPeakMeter() {
    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    setLookAndFeel(&look);
    for (size_t c = 0; c < 2; ++c) {
        channelLabels[c] = meterLabel(kChannelLabels[c]);
        addAndMakeVisible(*channelLabels[c]);
        bars[c] = std::make_unique<QCPeakMeterBar>(*this);
        addAndMakeVisible(*bars[c]);
    }
    for (size_t i = 0; i < scaleLabels.size(); ++i) {
        scaleLabels[i] = meterLabel(juce::String(kScaleMarksDb[i]));
        addAndMakeVisible(*scaleLabels[i]);
    }
    holdMs = 1000;
    // peekInstance() does not create the store, so a meter built without open preferences keeps
    // the 1000 ms set above.
    if (auto* preferences = CUixSingleton<QCPreference>::peekInstance(); preferences && preferences->isOpen())
        holdMs = preferences->getDword(kHoldValueName, 1000);
}

QCStereoPeakMeter::~QCStereoPeakMeter() {
    if (menuShowing) juce::PopupMenu::dismissAllActiveMenus();
    if (auto* preferences = CUixSingleton<QCPreference>::peekInstance(); preferences && preferences->isOpen())
        preferences->setDword(kHoldValueName, holdMs);
    // The labels and the meter share a look they do not own, so all let go of it before they are
    // destroyed.
    for (auto& l : channelLabels) l->setLookAndFeel(nullptr);
    for (auto& l : scaleLabels) l->setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);
}

void QCStereoPeakMeter::setLevels(const float levels[2]) {
    bars[0]->setLevel(levels[0]);
    bars[1]->setLevel(levels[1]);
}

void QCStereoPeakMeter::mouseDown(const juce::MouseEvent& e) {
    // The right button is tested first, so pressing both opens the menu and leaves the peaks
    // alone.
    if (e.mods.isRightButtonDown()) {
        showHoldMenu(e.getScreenPosition());
    } else if (e.mods.isLeftButtonDown()) {
        for (auto& bar : bars) bar->clearPeak();
    }
}

void QCStereoPeakMeter::showHoldMenu(juce::Point<int> at) {
    if (menuShowing) return;
    juce::PopupMenu durations;
    // Item IDs are the table row plus a fixed offset, which menuClosed subtracts again. JUCE keeps
    // 0 for a menu closed without a choice, so no row may end up with it.
    for (size_t row = 0; row < HoldDurationTable.size(); ++row)
        durations.addItem(kHoldMenuFirstId + int(row), HoldDurationTable[row].text, true,
                          HoldDurationTable[row].holdMs == holdMs);
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    menu.addSubMenu("Peak Hold Duration of Level Meter", durations);
    menuShowing = true;
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({at.x, at.y, 0, 0}), new Callback(this));
}

void QCStereoPeakMeter::menuClosed(int result) {
    menuShowing = false;
    const int row = result - kHoldMenuFirstId;
    // A result outside the table, such as a dismissed menu, leaves the hold time as it was. A new
    // one applies from the next setLevel call.
    if (row >= 0 && row < int(HoldDurationTable.size())) holdMs = HoldDurationTable[size_t(row)].holdMs;
}

// Each channel gets half the height. At 40 pixels H is 20, the bars start at 8 and 28, and a 13
// pixel label starts at 5, from 5.5 rounded down.
void QCStereoPeakMeter::resized() {
    const int H = getHeight() / 2;
    const float f = channelLabels[0]->getFont().getHeight();
    const float fs = scaleLabels[0]->getFont().getHeight();
    const int labelY = int(std::floor((float(H) - f) * 0.5f + 2.0f));
    channelLabels[0]->setBounds(8, labelY, 27, int(f));
    channelLabels[1]->setBounds(8, H + labelY, 27, int(f));
    const int barY = (H - 4) / 2;
    bars[0]->setBounds(27, barY, getWidth() - 27, 4);
    bars[1]->setBounds(27, H + barY, getWidth() - 27, 4);
    const int cell = bars[0]->cellWidth;
    for (size_t i = 0; i < scaleLabels.size(); ++i) {
        const int index = segmentIndex(float(kScaleMarksDb[i])) + 1;
        // Labels are 30 wide and the bars begin at 27, so starting at 12 puts a label's centre
        // exactly on the left edge of its cell: 12 + 15 = 27.
        const int x = 12 + (index < 0 ? 0 : index * cell);
        scaleLabels[i]->setBounds(x, int(std::floor(float(H) - fs * 0.5f)), 30, int(fs));
    }
}

}  // namespace QoI
