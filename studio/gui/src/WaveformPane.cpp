#include <studio/gui/TrackViewPanel.h>
#include <studio/gui/WaveformPane.h>

namespace Nerix {

WaveformPane::WaveformPane(TrackViewPanel* owner)
    : thumbnail(std::make_unique<juce::NerixThumbnail>()), panel(owner) {
    setInterceptsMouseClicks(false, true);
}

void WaveformPane::paint(juce::Graphics& g) {
    const int w = getWidth(), h = getHeight();
    g.fillAll(juce::Colour(0xFF3C3C3C));
    g.setColour(juce::Colour(0xFF6B6B6B));
    g.fillRect(0, h - 1, w, 1);
    g.setColour(juce::Colour(active ? 0xFFD6DFB8 : 0xFFB0B0B0));
    g.fillRect(0, h / 2 - 1, w, 1);
}

void WaveformPane::resized() {
    restartDrawing();
    updateFadeHandles();
}

void WaveformPane::restartDrawing() {
    if (panel != nullptr && sampleRate > 0)
        thumbnail->restartDrawingFrom(double(panel->getTimeScale().viewStart) / double(sampleRate));
    repaint();
}

void WaveformPane::repaintUnfinished() {
    const int x0 = thumbnail->getDrawnWidth();
    repaint(x0, 0, std::max(0, getWidth() - x0), getHeight());
}

void WaveformPane::loadWaveformFile(const CAbstractFile*) {}

void WaveformPane::attachWaveformSource(const CAbstractFile* file, const juce::String&) { loadWaveformFile(file); }

void WaveformPane::resetThumbnail() {
    thumbnail->reset(thumbnail->getNumChannels(), sampleRate, 0);
    resetFades();
}

}  // namespace Nerix
