#pragma once
// The one owner of what every track pane's thumbnail shares: the format
// manager that reads DSDIFF levels and the thumbnail cache (64 entries) whose
// thread runs all background level readers. Created on first use, deleted
// with the other shutdown objects.
#include <studio/gui/NerixThumbnail.h>
#include <juce_audio_utils/juce_audio_utils.h>

namespace Nerix {

class DsdWaveformManager : public juce::DeletedAtShutdown {
public:
    static constexpr int kCacheEntries = 64;

    static DsdWaveformManager& getInstance();
    static DsdWaveformManager* getInstanceWithoutCreating() { return instance_; }
    ~DsdWaveformManager() override;

    juce::AudioFormatManager& getFormatManager() { return formats_; }
    juce::AudioThumbnailCache& getCache() { return cache_; }
    // The clock thumbnails made from here measure the reader's idle time on
    // (the millisecond counter unless a test sets its own).
    const NerixThumbnail::Clock& getClock() const { return clock_; }
    void setClock(NerixThumbnail::Clock clock);

private:
    DsdWaveformManager();
    juce::AudioFormatManager formats_;
    juce::AudioThumbnailCache cache_{kCacheEntries};
    NerixThumbnail::Clock clock_;
    static DsdWaveformManager* instance_;
};

}  // namespace Nerix
