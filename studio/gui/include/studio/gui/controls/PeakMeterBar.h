#pragma once
// A vertical level bar of thin segments (green, yellow, red) with a peak
// segment that holds for the hold time and a numeric peak read-out in a label.
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Nerix {

class PeakMeterBar : public juce::Component {
public:
    struct Segment {
        float threshold;  // lower threshold, dB
        int zone;         // 0 background, 1 green, 2 yellow, 3 red
    };

    // The label shows the peak read-out; it belongs to the caller.
    explicit PeakMeterBar(juce::Label* readOut);

    // True when the bar asked to be painted again (something it shows changed).
    bool setLevel(double levelDb);
    void reset();
    void setTopAtZero(bool topAtZero);
    void setPeakHoldTime(int milliseconds) { peakHoldTime_ = milliseconds; }
    void setActive(bool active);
    bool isActive() const { return active_; }
    // The colours of zones 1 to 3 (green, yellow, red by default).
    void setZoneColours(juce::Colour low, juce::Colour middle, juce::Colour high);

    double getLevel() const { return level_; }
    float getPeak() const { return peak_; }
    float getReadOut() const { return readOut_; }
    int getSegmentCount() const { return segmentCount_; }
    // The highest lit segment for a value, -1 for none.
    int segmentIndex(float value) const;
    juce::Colour segmentColour(int index) const;

    // The read-out text of a value: "%+4.1f", "%4.1f" for exactly 0, "-oo" at -100.
    static juce::String readOutText(float value);
    // The two segment tables, each closed by an entry at the largest float.
    static const std::vector<Segment>& fullTable();
    static const std::vector<Segment>& topAtZeroTable();

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void showReadOut();

    juce::Label* readOutLabel_;
    double level_ = -100.0;
    float peak_ = -100.0f;
    juce::int64 peakTime_ = 0;
    float readOut_ = -100.0f;
    int peakHoldTime_ = 0;
    bool active_ = true;
    bool topAtZero_ = false;
    const std::vector<Segment>* table_;
    int segmentCount_ = 0;
    float barWidth_ = 0.0f;
    float segmentHeight_ = 0.0f;
    juce::Colour zoneColours_[4] = {juce::Colour(0x00000000), juce::Colour(0xff92d050), juce::Colour(0xffffff00),
                                    juce::Colour(0xffff0000)};
};

}  // namespace Nerix
