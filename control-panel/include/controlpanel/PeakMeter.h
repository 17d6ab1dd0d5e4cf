#pragma once
// The V.E.L.U.M. tab's two-channel level meter: a row of coloured cells per
// channel with a falling display level and a held peak cell, the channel
// letters and a dB scale. A left click clears the peaks; a right click sets
// how long peaks are held, kept in the panel's preferences.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace QoI {

class QCStereoPeakMeter;

class QCPeakMeterBar : public juce::Component {
public:
    explicit QCPeakMeterBar(QCStereoPeakMeter& owner);
    void setLevel(float levelDb);
    void clearPeak();
    void paint(juce::Graphics&) override;
    void resized() override { cellWidth = getWidth() / 202; }

    double level = -200.0;
    float peakLevel = -200.0f;
    int peakIndex = -1;
    juce::int64 peakTime;
    int cellWidth = 0;

private:
    QCStereoPeakMeter& owner_;
};

class QCStereoPeakMeter : public juce::Component {
public:
    QCStereoPeakMeter();
    ~QCStereoPeakMeter() override;

    void setLevels(const float levels[2]);
    void mouseDown(const juce::MouseEvent&) override;
    void resized() override;
    int getHoldMs() const { return holdMs; }

    std::array<std::unique_ptr<juce::Label>, 2> channelLabels;
    std::array<std::unique_ptr<QCPeakMeterBar>, 2> bars;
    std::array<std::unique_ptr<juce::Label>, 8> scaleLabels;
    int holdMs = 1000;
    bool menuShowing = false;

    class Callback;
    void showHoldMenu(juce::Point<int> screenPosition);
    void menuClosed(int result);
};

}  // namespace QoI
