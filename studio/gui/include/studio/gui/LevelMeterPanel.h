#pragma once
// One vertical meter strip per track: the track number on the track's
// colour, the numeric peak, a clip lamp, the segmented bar and a colour bar,
// with a dB scale on both sides and grid lines across. Fed by the main
// component's meter timer while playing and while the inputs are metered; a
// left click clears every held peak and clip.
#include <studio/gui/controls/ClipIndicator.h>
#include <studio/gui/controls/PeakMeterBar.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace Nerix {

class IPeakMeterContainer {
public:
    virtual ~IPeakMeterContainer() = default;
    virtual void setPlaybackLevels(const float* peaksDb, const bool* clipped, const int* outputModes, int count) = 0;
    virtual void setInputLevels(const float* heldDb, const float* currentDb, int count) = 0;
    virtual void refreshMeters() = 0;

    // When found set at a device start, the owner clears it and calls refreshMeters.
    bool needsRefresh = false;
};

class LevelMeterPanel : public juce::Component, public IPeakMeterContainer {
public:
    static constexpr int kStrips = 8;
    static constexpr int kMarks = 10;
    static constexpr std::array<int, kMarks> kScaleMarks{-36, -24, -18, -15, -12, -9, -6, -3, 0, 3};
    enum ColourIds {
        backgroundColourId = 0x2001000,
        meterAreaColourId = 0x2001001,
        scaleTextColourId = 0x2001002,
        valueTextColourId = 0x2001005
    };

    class ScaleLabel : public juce::Label {
    public:
        using juce::Label::Label;
    };

    struct MeterStrip {
        std::unique_ptr<juce::Label> numberLabel, valueLabel;
        std::array<std::unique_ptr<ScaleLabel>, kMarks> scaleLabels;
        std::unique_ptr<ClipIndicator> clipIndicator;
        std::unique_ptr<PeakMeterBar> meterBar;
        std::unique_ptr<juce::Label> colourBar;
    };

    LevelMeterPanel();
    ~LevelMeterPanel() override;

    void setPanelColour(int colourId, juce::Colour colour);
    void setMeterColours(juce::Colour low, juce::Colour middle, juce::Colour high);
    void setHoldTimes(int barHoldMs, int clipHoldMs);
    void setNumTracks(int n) { numTracks = n; }
    void setNumChannels(int n);
    void setPeakIndicatorMode(bool on) { peakIndicatorMode = on; }

    void setPlaybackLevels(const float* peaksDb, const bool* clipped, const int* outputModes, int count) override;
    void setInputLevels(const float* heldDb, const float* currentDb, int count) override;
    void refreshMeters() override;
    void resetMeters();

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The text of a scale mark: "%+d" from 1 dB up, else the plain integer.
    static juce::String markText(int db);

    juce::Rectangle<int> meterArea;
    int meterWidth = -1;
    int numTracks = kStrips;
    bool peakIndicatorMode = false;
    std::vector<MeterStrip> strips;
    juce::Colour backgroundColour{0xFF000000}, meterAreaColour{0x00000000};
    const juce::Colour gridColour{0xEF505050};
};

}  // namespace Nerix
