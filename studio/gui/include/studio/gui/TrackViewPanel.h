/*
 * Coordinates the ruler, the song list bar and the waveform panes so that they work from one view
 * state. The time scale holds the view start and the zoom, and the panes ask for them through
 * WaveformPane::Owner. Drags on the ruler come in through TimeScaleBar::Listener and end in
 * setViewStart. Song splits and joins go straight to the song list bar, and its list changes reach
 * the first pane through FirstPaneSongs. A fade change names the pane it came from, so that the
 * other panes can follow it.
 */
#pragma once
// The editing view of an open project: the time scale, the song list bar and
// one waveform pane per track on one horizontal time axis, the track rows in
// a vertically scrolling area, a horizontal scroll bar for the time axis, the
// play-position line and an overlay that marks the songs. Positions are
// 64-bit sample counts at the project's rate.
#include <studio/gui/SongListBar.h>
#include <studio/gui/TimeScaleBar.h>
#include <studio/gui/WaveformPane.h>

#include <shared/audiofile/CMemoryFile.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Nerix {

class TrackViewPanel : public juce::Component,
                       public juce::ScrollBar::Listener,
                       public TimeScaleBar::Listener,
                       public WaveformPane::Owner {
public:
    // Inside the panel the plain name Listener means this class. It hides the Listener names
    // inherited from the bases, which therefore need their qualifier.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void fadePositionsChanged(int64_t fadeInPosition, int64_t fadeOutPosition) = 0;
        virtual void positionClicked(int64_t position) = 0;
        virtual void editFinished() = 0;
    };

    // Also the starting value of the visible, total and active track counts below.
    static constexpr int kRowsBuilt = 8;
    static constexpr int kLeftMargin = 20;

    TrackViewPanel();
    // Defined out of line because the unique_ptr members point to nested classes that are only
    // declared here; deleting them needs the full types.
    ~TrackViewPanel() override;

    void resized() override;
    void paint(juce::Graphics&) override {}

    void setNumActiveTracks(int n);
    void setTrackCount(int n);
    int getTrackCount() const { return trackCount_; }
    int getVisibleRows() const { return visibleRows_; }
    // The rate is held by the time scale and by each pane, with different initial values (5644800
    // and 2822400). Both must get the project's rate, or pixels and fade limits are worked out on
    // different clocks.
    void setSampleRate(int rate);
    void setLength(int64_t length, bool notifySongListeners, bool followEnd);
    int64_t getLength() const { return length_; }
    void reset();
    void setRecordingMode(bool on);
    bool isRecordingMode() const { return recordingMode_; }
    void setTransportRunning(bool running);
    void setPlayPosition(int64_t position);
    void placePositionLine();
    void setDcOffsets(const std::vector<double>& offsets);
    void setDisplayGain(double gain);
    void setFadesShown(bool shown, bool update);
    void loadWaveformFiles(const std::vector<const CMemoryFile*>& files);
    void attachWaveformSources(const std::vector<const CMemoryFile*>& files, const juce::StringArray& paths);
    // The pane owns the thumbnail, so the caller must not delete it.
    juce::NerixThumbnail* getThumbnail(int row) const;
    // The pointer is not owned and the panel offers no removal, so a listener must stay alive as
    // long as the panel can call it.
    void addListener(Listener* listener) { listeners_.add(listener); }

    // ---- view and zoom ----
    void setViewStart(int64_t position);
    bool showPosition(int64_t position, int mode);
    int64_t getPointerOffset() const;
    void expandWaveScale(bool recording);
    void shrinkWaveScale(bool recording);
    bool canExpandWaveScale(bool recording) const;
    bool canShrinkWaveScale(bool recording) const;
    void displayWholeWave(bool recording);
    void resetZoom();
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    // ---- track rows ----
    void expandTrackHeight();
    bool canExpandTrackHeight();
    void shrinkTrackHeight();
    bool canShrinkTrackHeight();
    void scrollDownOneTrack();
    void scrollUpOneTrack();
    // A row past the end gives 0, also while no heights are set. The row must not be negative: it
    // would pass the comparison and index far outside the vector.
    int getTrackHeight(int row) const { return row < int(trackHeights_.size()) ? trackHeights_[size_t(row)] : 0; }

    // ---- fades ----
    void setFadeInPosition(int64_t position);
    void setFadeOutPosition(int64_t position);
    void followFadeIn(WaveformPane* source, int64_t position) override;
    void followFadeOut(WaveformPane* source, int64_t position) override;
    void notifyFadePositions(int64_t fadeInPosition, int64_t fadeOutPosition) override;
    void notifyEditFinished() override;
    // The shared time axis and the song limits, as the panes draw them.
    WaveformPane::View getPaneView() const override;
    // 64 bits because pixels run far beyond the screen: at 8 samples per pixel and 5644800 Hz a
    // second is 705600 pixels, so an int would overflow after about 50 minutes.
    int64_t positionToPixel(int64_t position) const override;
    WaveformPane::SongLimits getSongLimits() const override;
    bool setEndOfFadeIn(int64_t position);
    bool setStartOfFadeOut(int64_t position);
    void resetFades();
    bool isDraggingFade() const;

    // ---- songs ----
    bool canSplitSongAt(int64_t position, bool recording) const { return songListBar_->canSplitAt(position, recording); }
    void splitSongAt(int64_t position) { songListBar_->splitAt(position); }
    void joinSelectedSongs() { songListBar_->joinSelectedSongs(); }
    bool isDraggingSongEdge() const { return songListBar_->isDraggingSongEdge(); }
    int64_t getStartOfFirstSong() const { return songListBar_->getStartOfFirstSong(); }
    int64_t getEndOfLastSong() const { return songListBar_->getEndOfLastSong(); }
    int64_t getNextSongStart(int64_t position) const { return songListBar_->getNextSongStart(position); }
    int64_t getPreviousSongStart(int64_t position, bool playing) const {
        return songListBar_->getPreviousSongStart(position, playing);
    }
    int64_t clampToSongRange(int64_t position) const;
    void addSongListBarListener(SongListBar::Listener* listener) { songListBar_->addListener(listener); }

    // ---- TimeScaleBar::Listener ----
    void positionClicked(int64_t position) override;
    void viewDragged(int64_t newViewStart) override { setViewStart(newViewStart); }
    void zoomChanged(TimeScaleBar& bar, int64_t anchor, int mode) override;

    void scrollBarMoved(juce::ScrollBar* bar, double newRangeStart) override;

    // A unique_ptr does not pass its const on, so even a const panel hands out a ruler that can be
    // changed.
    TimeScaleBar& getTimeScale() const { return *timeScale_; }
    SongListBar& getSongListBar() const { return *songListBar_; }
    PositionLine& getPositionLine() const { return *positionLine_; }
    juce::ScrollBar& getHorizontalScrollBar() const { return *horizontalScrollBar_; }
    juce::Viewport& getViewport() const;
    WaveformPane* getPane(int row) const;
    WaveformPane* getFirstPane() const { return getPane(0); }
    juce::Component& getContents() const;

    // Where the mouse pointer is in panel coordinates; a seam for tests.
    std::function<juce::Point<int>()> pointerPosition;

private:
    // Tells the first pane (the one with fade handles) that the songs changed.
    class FirstPaneSongs : public SongListBar::Listener {
    public:
        explicit FirstPaneSongs(TrackViewPanel& owner) : panel(owner) {}
        void songListChanged(const SongListBar::SongList&) override {
            // Looked up at each call, so no pane pointer can go stale here, and a change without a
            // first pane is ignored.
            if (auto* first = panel.getFirstPane()) first->songListChanged();
        }
        void playRangeChanged(int64_t, int64_t) override {}
        TrackViewPanel& panel;
    };
    class FrontmostPane;
    class TrackContents;
    class TrackViewport;
    // Both components live on the heap, so raw pointers to a pane stay valid when the vector of
    // tracks moves its elements.
    struct Track {
        std::unique_ptr<juce::Label> label;
        std::unique_ptr<WaveformPane> pane;
    };

    // At 564480 samples per pixel, 1000 pixels span 564,480,000 samples, 100 seconds at 5644800
    // Hz. From 3805 pixels on the product no longer fits 32 bits.
    int64_t visibleSamples() const;
    void relayoutRows();

    // Members are destroyed in reverse order: the tracks go before the time scale, and the
    // contents before the viewport. Keep this in mind when moving a declaration.
    std::unique_ptr<FrontmostPane> frontmostPane_;
    std::unique_ptr<TrackViewport> viewport_;
    std::unique_ptr<TrackContents> contents_;
    std::unique_ptr<juce::ScrollBar> horizontalScrollBar_;
    int64_t length_ = 0;
    int visibleRows_ = kRowsBuilt;
    bool recordingMode_ = false;
    // Starts at -1 to differ from the time scale's initial view start of 0.
    double lastViewStart_ = -1.0;
    int trackCount_ = kRowsBuilt;
    int activeTrackCount_ = kRowsBuilt;
    std::unique_ptr<TimeScaleBar> timeScale_;
    std::unique_ptr<SongListBar> songListBar_;
    // The constructor only stores the reference, so passing the panel before it is fully built
    // does no harm.
    FirstPaneSongs firstPaneSongs_{*this};
    std::unique_ptr<PositionLine> positionLine_;
    std::vector<int> trackHeights_;
    std::vector<Track> tracks_;
    juce::ListenerList<Listener> listeners_;
};

}  // namespace Nerix
