#pragma once
// One track's waveform in the track view. This is a stand-in with only what
// the track view calls: the waveform, its thumbnail and the fade handles are
// built in their own change.
#include <studio/gui/SongListBar.h>

#include <shared/audiofile/CAbstractFile.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

namespace juce {

// Stand-in for the overview thumbnail: its own controls only.
class NerixThumbnail {
public:
    void setIncrementalMode(bool on) { incremental = on; }
    void restartDrawingFrom(double seconds) { restartedFrom = seconds; }
    void setVerticalOffset(double v) { verticalOffset = v; }
    int getDrawnWidth() const { return 0; }
    void setReadingSuspended(bool on) { suspended = on; }
    void reset(int channels, double rate, int64 samples) {
        numChannels = channels;
        sampleRate = rate;
        totalSamples = samples;
    }
    int getNumChannels() const { return numChannels; }

    bool incremental = false, suspended = false;
    double restartedFrom = 0.0, verticalOffset = 0.0, sampleRate = 0.0;
    int numChannels = 1;
    int64 totalSamples = 0;
};

}  // namespace juce

namespace Nerix {

class TrackViewPanel;

class WaveformPane : public juce::Component, public SongListBar::Listener {
public:
    explicit WaveformPane(TrackViewPanel* owner);

    void paint(juce::Graphics& g) override;
    void resized() override;

    void restartDrawing();
    void updateFadeHandles() {}
    void repaintUnfinished();
    void loadWaveformFile(const CAbstractFile* file);
    void attachWaveformSource(const CAbstractFile* file, const juce::String& path);
    void resetThumbnail();
    void resetFades() {}
    void setFadeInPosition(int64_t) {}
    void setFadeOutPosition(int64_t) {}
    bool setEndOfFadeIn(int64_t) { return false; }
    bool setStartOfFadeOut(int64_t) { return false; }
    bool isDraggingFade() const { return false; }

    void songListChanged(const SongListBar::SongList&) override {}
    void playRangeChanged(int64_t, int64_t) override {}

    std::unique_ptr<juce::NerixThumbnail> thumbnail;
    int sampleRate = 2822400;
    TrackViewPanel* panel;
    bool active = true;
    bool fadesShown = false;
    bool isFirst = false;
    double displayGain = 1.0;
    double displayScale = 2.0;
};

}  // namespace Nerix
