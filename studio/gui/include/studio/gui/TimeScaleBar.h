#pragma once
// The ruler at the top of the track view and the play-position line over the
// tracks. The ruler owns the horizontal view state the track view shares: the
// project's rate, the view start (sample at the left edge) and the zoom as
// whole samples per pixel.
#include <studio/app/document/SamplePosition.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace Nerix {

class WaveformPane;

class TimeScaleBar : public juce::Component {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void positionClicked(int64_t position) = 0;
        virtual void viewDragged(int64_t newViewStart) = 0;
        // mode 0: scroll only when the anchor lies outside the view; 1: anchor
        // at the left edge; 2: centred; 3: under the mouse pointer. A negative
        // anchor means none.
        virtual void zoomChanged(TimeScaleBar& bar, int64_t anchor, int mode) = 0;
    };

    // The overview points of a thumbnail: 14112 samples each unless a file says otherwise.
    static constexpr int kDefaultSamplesPerPoint = 14112;
    static constexpr int kInitialSamplesPerPixel = 564480;
    // Pixels of movement that still count as a click.
    static constexpr int kClickSlop = 4;

    TimeScaleBar();

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    void addListener(Listener* listener) { listeners_.add(listener); }
    void removeListener(Listener* listener) { listeners_.remove(listener); }

    int64_t pixelToPosition(int x) const;
    int64_t positionToPixel(int64_t position) const;
    // Seconds between ticks: the first interval of the table that leaves more
    // than 130 pixels between ticks, else the largest.
    double getTickInterval() const { return tickIntervalFor(sampleRate, samplesPerPixel_); }
    static double tickIntervalFor(int sampleRate, int samplesPerPixel);

    int getSamplesPerPixel() const { return samplesPerPixel_; }
    // The smallest zoom: four overview points per pixel while recording
    // (the growing overview is no finer), else 8 samples.
    int getMinSamplesPerPixel(bool recording) const;

    void setSamplesPerPixel(int spp, int64_t anchor, int mode);
    void zoomIn(int64_t anchor, bool recording);
    void zoomOut(int64_t length, int64_t anchor, bool recording);
    void zoomTo(int spp, int64_t length, int64_t anchor, bool recording);
    bool canZoomIn(bool recording) const;
    bool canZoomOut(int64_t length, bool recording) const;
    void fitLength(bool recording, int64_t length);
    void zoomTo180Seconds();
    void notifyPositionClicked(int64_t position);
    void scrollByPixels(int dx);

    // Written by the track view.
    WaveformPane* firstPane = nullptr;
    int sampleRate = 5644800;
    int64_t viewStart = 0;

private:
    juce::ListenerList<Listener> listeners_;
    int samplesPerPixel_ = kInitialSamplesPerPixel;
    bool dragging_ = false;
    int64_t dragStartViewStart_ = 0;
};

// The 1-pixel line over the tracks at the play position.
class PositionLine : public juce::Component {
public:
    PositionLine() { setInterceptsMouseClicks(false, false); }
    void paint(juce::Graphics& g) override { g.fillAll(colour); }

    double position = 0.0;  // samples
    juce::Colour colour{0xC0FFFFFF};
};

}  // namespace Nerix
