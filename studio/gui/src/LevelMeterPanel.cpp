/*
 * Lays out a row of level meters, one strip per track, with a decibel scale at the left and right
 * edges. All kStrips strips are built once in the constructor; resized places them and shows the
 * first numTracks. Levels come in through setPlaybackLevels or setInputLevels and go straight to
 * each strip's bar and clip indicator, while paint draws the background and the grid lines. Scale
 * and grid both follow the bar of the first strip.
 */
#include <studio/gui/LevelMeterPanel.h>

#include <studio/gui/LookAndFeels.h>
#include <studio/gui/TrackColour.h>

namespace Nerix {

namespace {

std::unique_ptr<juce::Label> MakeLabel(const juce::String& text, float fontHeight, juce::Colour background,
                                       juce::Colour textColour, juce::LookAndFeel& look) {
    auto label = std::make_unique<juce::Label>(juce::String(), text);
    label->setFont(juce::Font(fontHeight));
    label->setJustificationType(juce::Justification::centred);
    label->setColour(juce::Label::backgroundColourId, background);
    label->setColour(juce::Label::textColourId, textColour);
    label->setLookAndFeel(&look);
    return label;
}

}  // namespace

LevelMeterPanel::LevelMeterPanel() {
    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    setLookAndFeel(&look);
    strips.reserve(kStrips);
    for (int i = 0; i < kStrips; ++i) {
        MeterStrip s;
        s.numberLabel = MakeLabel(juce::String(i + 1), 14.0f, getTrackColour(i), juce::Colour(0xFF595959), look);
        s.valueLabel = MakeLabel({}, 11.0f, juce::Colour(0x00000000), juce::Colour(0xFFC0C070), look);
        s.colourBar = MakeLabel({}, 14.0f, getTrackColour(i), juce::Colours::white, look);
        // The bar is given a plain pointer to the value label. Moving the strip into the vector
        // later moves the owners and not the label itself, so the pointer stays good.
        s.meterBar = std::make_unique<PeakMeterBar>(s.valueLabel.get());
        s.clipIndicator = std::make_unique<ClipIndicator>();
        for (juce::Component* c : std::initializer_list<juce::Component*>{s.numberLabel.get(), s.valueLabel.get(),
                                                                         s.colourBar.get(), s.meterBar.get(),
                                                                         s.clipIndicator.get()})
            addAndMakeVisible(c);
        for (int m = 0; m < kMarks; ++m) {
            auto label = std::make_unique<ScaleLabel>(juce::String(), markText(kScaleMarks[size_t(m)]));
            label->setFont(juce::Font(11.0f));
            label->setJustificationType(juce::Justification::centred);
            label->setColour(juce::Label::backgroundColourId, juce::Colour(0x00000000));
            label->setColour(juce::Label::textColourId, juce::Colour(0xFFEEEEEE));
            label->setLookAndFeel(&look);
            addAndMakeVisible(*label);
            s.scaleLabels[size_t(m)] = std::move(label);
        }
        strips.push_back(std::move(s));
    }
}

// Detaches the shared look from each label it was set on and then from the panel. A label added in
// the constructor needs its release here too.
LevelMeterPanel::~LevelMeterPanel() {
    for (auto& s : strips) {
        for (juce::Label* l : {s.numberLabel.get(), s.valueLabel.get(), s.colourBar.get()}) l->setLookAndFeel(nullptr);
        for (auto& l : s.scaleLabels) l->setLookAndFeel(nullptr);
    }
    setLookAndFeel(nullptr);
}

// Puts a plus sign before positive marks: 3 gives "+3", while 0 and -6 give "0" and "-6".
juce::String LevelMeterPanel::markText(int db) { return db >= 1 ? juce::String::formatted("%+d", db) : juce::String(db); }

// The panel paints the background and the meter area itself, so those two need a repaint; the text
// colours go into the labels. An unknown id is ignored.
void LevelMeterPanel::setPanelColour(int colourId, juce::Colour colour) {
    switch (colourId) {
        case backgroundColourId:
            backgroundColour = colour;
            repaint();
            break;
        case meterAreaColourId:
            meterAreaColour = colour;
            repaint();
            break;
        case scaleTextColourId:
            for (auto& s : strips)
                for (auto& l : s.scaleLabels) l->setColour(juce::Label::textColourId, colour);
            break;
        case valueTextColourId:
            for (auto& s : strips) s.valueLabel->setColour(juce::Label::textColourId, colour);
            break;
        default:
            break;
    }
}

void LevelMeterPanel::setMeterColours(juce::Colour low, juce::Colour middle, juce::Colour high) {
    for (auto& s : strips) s.meterBar->setZoneColours(low, middle, high);
}

void LevelMeterPanel::setHoldTimes(int barHoldMs, int clipHoldMs) {
    for (auto& s : strips) {
        s.meterBar->setPeakHoldTime(barHoldMs);
        s.clipIndicator->setHoldTime(clipHoldMs);
    }
}

// Makes the first n strips active and the others inactive without hiding any; visibility depends
// on numTracks in resized.
void LevelMeterPanel::setNumChannels(int n) {
    for (int i = 0; i < kStrips; ++i) {
        strips[size_t(i)].meterBar->setActive(i < n);
        strips[size_t(i)].clipIndicator->setActive(i < n);
    }
}

// The peak and clip arrays need at least min(count, kStrips) entries; outputModes is read in peak
// indicator mode alone, where values other than 1 and 2 are passed on as 0. Strips past count keep
// their last state.
void LevelMeterPanel::setPlaybackLevels(const float* peaksDb, const bool* clipped, const int* outputModes, int count) {
    for (int i = 0; i < std::min(count, kStrips); ++i) {
        auto& s = strips[size_t(i)];
        s.meterBar->setLevel(peaksDb[i]);
        if (peakIndicatorMode) {
            const int mode = outputModes[i] == 1 || outputModes[i] == 2 ? outputModes[i] : 0;
            s.clipIndicator->updateState(clipped[i], mode);
        } else {
            s.clipIndicator->setState(clipped[i] ? ClipIndicator::clip : ClipIndicator::off);
        }
    }
}

void LevelMeterPanel::setInputLevels(const float* heldDb, const float* currentDb, int count) {
    for (int i = 0; i < std::min(count, kStrips); ++i) {
        auto& s = strips[size_t(i)];
        s.meterBar->setLevel(heldDb[i]);
        // The bar shows the held level, but the clip state follows the current one. Exactly 0 does
        // not count as clipping.
        s.clipIndicator->setState(currentDb[i] > 0.0f ? ClipIndicator::clip : ClipIndicator::off);
    }
}

void LevelMeterPanel::refreshMeters() {
    for (auto& s : strips) {
        s.clipIndicator->clearNow();
        s.meterBar->setTopAtZero(false);
        // Provisional: resized, called below, hides the scale labels of the strips between first
        // and last again.
        for (auto& l : s.scaleLabels) l->setVisible(true);
    }
    resized();
    repaint();
}

void LevelMeterPanel::resetMeters() {
    for (auto& s : strips) {
        s.meterBar->reset();
        s.clipIndicator->clearNow();
    }
}

void LevelMeterPanel::mouseDown(const juce::MouseEvent& e) {
    if (e.mods.isLeftButtonDown()) resetMeters();
}

void LevelMeterPanel::paint(juce::Graphics& g) {
    if (!backgroundColour.isTransparent()) g.fillAll(backgroundColour);
    g.setColour(meterAreaColour);
    g.fillRect(meterArea);
    g.setColour(gridColour);
    for (const auto& label : strips[0].scaleLabels)
        if (label->isVisible()) g.fillRect(27, label->getY() + 7, getWidth() - 54, 1);
}

void LevelMeterPanel::resized() {
    // Also keeps the division by numTracks below from dividing by zero.
    if (numTracks <= 0) return;
    const int w = getWidth(), h = getHeight();
    meterArea = {35, 48, w - 70, h - 64};
    // At 870 wide with 16 tracks each strip gets 800 / 16 = 50. A meterWidth of 30 is then centred
    // with an offset of 10, so the first bar starts at x = 45; a meter as wide as its strip or
    // wider gets no offset.
    const int s = (w - 70) / numTracks;
    const int m = meterWidth > 0 ? meterWidth : s;
    const int offset = m < s ? (s - m) / 2 : 0;
    for (int i = 0; i < kStrips; ++i) {
        auto& strip = strips[size_t(i)];
        const int x = 35 + i * s;
        strip.numberLabel->setBounds(x, 2, s - 1, 16);
        strip.valueLabel->setBounds(x, 18, s, 20);
        strip.colourBar->setBounds(x, h - 24, s - 1, 9);
        strip.clipIndicator->setBounds(x + offset, 41, m, 3);
        strip.meterBar->setBounds(x + offset, 48, m, h - 73);
        const bool shown = i < numTracks;
        for (juce::Component* c : std::initializer_list<juce::Component*>{strip.numberLabel.get(), strip.valueLabel.get(),
                                                                         strip.colourBar.get(), strip.clipIndicator.get(),
                                                                         strip.meterBar.get()})
            c->setVisible(shown);
    }
    // The scale follows the first strip's bar: each mark at the top of the
    // highest segment that lies below it.
    const PeakMeterBar& bar = *strips[0].meterBar;
    const float segmentHeight = float(bar.getHeight()) / float(bar.getSegmentCount());
    const int last = numTracks - 1;
    for (int mark = 0; mark < kMarks; ++mark) {
        const int index = bar.segmentIndex(float(kScaleMarks[size_t(mark)]));
        float y = float(bar.getBottom());
        // Lifts the label to the top edge of its segment, and by 7 more to centre it there. With
        // the bottom at 375 and segments 4 high, index 9 gives 375 - 40 - 7 = 328, so the middle
        // is at 335. A negative index leaves the label at the bottom of the bar.
        if (index >= 0) y -= float(index + 1) * segmentHeight + 7.0f;
        const int labelY = int(y);
        for (int i = 0; i < kStrips; ++i) {
            auto& label = *strips[size_t(i)].scaleLabels[size_t(mark)];
            // The first strip is tested first, so with one track, where last is 0 as well, the
            // scale appears on the left alone.
            if (i == 0) {
                label.setBounds(0, labelY, 27, 15);
                label.setVisible(true);
            } else if (i == last) {
                label.setBounds(w - 27, labelY, 27, 15);
                label.setVisible(true);
            } else {
                label.setBounds(0, 0, 0, 0);
                label.setVisible(false);
            }
        }
    }
}

}  // namespace Nerix
