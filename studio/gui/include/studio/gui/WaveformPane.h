#pragma once
// One track's waveform in the track view: the track's thumbnail drawn over
// the view's time axis, a centre line and, for a recorded project, the shape
// of the project's fade-in and fade-out. Every pane holds the two fade
// handles at the same positions; only the first pane shows them.
//
// The pane reaches the track view through `Owner`: the time axis, the songs'
// limits and where fade changes and finished gestures go.
#include <studio/gui/NerixThumbnail.h>

#include <shared/audiofile/CAbstractFile.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

namespace Nerix {

class WaveformPane : public juce::Component, public juce::ChangeListener {
public:
    static constexpr int kHandleSize = 14;

    // The time axis the panes share (the time scale's).
    struct View {
        int64_t viewStart = 0;
        int samplesPerPixel = 1;
        int width = 0;  // the time scale's width in pixels
    };
    // The first and last song of the song list; `present` only when the list
    // holds at least two entries (a song and the end marker). The pixel
    // edges are the song markers' before any clamping for display.
    struct SongLimits {
        bool present = false;
        int64_t firstStart = 0, firstEnd = 0, lastStart = 0, lastEnd = 0;
        int64_t firstLeftX = 0, lastRightX = 0;
    };

    class Owner {
    public:
        virtual ~Owner() = default;
        virtual View getPaneView() const = 0;
        // The time scale's x of a position, in pixels from the view start.
        virtual int64_t positionToPixel(int64_t position) const = 0;
        virtual SongLimits getSongLimits() const = 0;
        // Every other pane takes the position over.
        virtual void followFadeIn(WaveformPane* source, int64_t position) = 0;
        virtual void followFadeOut(WaveformPane* source, int64_t position) = 0;
        virtual void notifyFadePositions(int64_t fadeInPosition, int64_t fadeOutPosition) = 0;
        // One undo step for the finished gesture.
        virtual void notifyEditFinished() = 0;
    };

    class FadeComponent : public juce::Component {
    public:
        FadeComponent(WaveformPane& owner, int imageId);

        virtual void placeHandles() = 0;
        virtual int64_t getPosition() const = 0;
        virtual juce::Range<int64_t> getRange() const = 0;
        virtual int64_t positionFromLength(int64_t length) const = 0;
        virtual int64_t lengthFromPosition(int64_t position) const = 0;
        virtual void positionChanged() = 0;

        // Clamped into the range, then the handles are placed.
        void setPosition(int64_t p);
        int64_t getLength() const;

        void mouseDown(const juce::MouseEvent& e) override;
        void mouseDrag(const juce::MouseEvent& e) override;
        void mouseUp(const juce::MouseEvent& e) override;
        void paint(juce::Graphics& g) override;
        // The drag by a horizontal distance in pixels from the mouse-down point.
        void dragBy(int pixels);

        WaveformPane& pane;
        FadeComponent* partner = nullptr;
        juce::Image image;
        int64_t position = 0;
        bool dragging = false;
        juce::Range<int64_t> dragRange;
        int64_t dragStartPosition = 0;
    };

    class FadeInComponent : public FadeComponent {
    public:
        explicit FadeInComponent(WaveformPane& owner);
        void placeHandles() override;
        int64_t getPosition() const override;
        juce::Range<int64_t> getRange() const override;
        int64_t positionFromLength(int64_t length) const override;
        int64_t lengthFromPosition(int64_t position) const override;
        void positionChanged() override;
    };

    class FadeOutComponent : public FadeComponent {
    public:
        explicit FadeOutComponent(WaveformPane& owner);
        void placeHandles() override;
        int64_t getPosition() const override;
        juce::Range<int64_t> getRange() const override;
        int64_t positionFromLength(int64_t length) const override;
        int64_t lengthFromPosition(int64_t position) const override;
        void positionChanged() override;
    };

    explicit WaveformPane(Owner* owner);
    ~WaveformPane() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void moved() override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override {}

    void restartDrawing();
    void updateFadeHandles();
    void repaintUnfinished();
    // An in-memory file is read through a stream over its bytes, any other
    // file from its path; a file that cannot be read leaves the thumbnail.
    void loadWaveformFile(const CAbstractFile* file);
    void attachWaveformSource(const CAbstractFile* file, const juce::String& path);
    void resetThumbnail();
    void resetFades();
    void setFadeInPosition(int64_t p);
    void setFadeOutPosition(int64_t p);
    // The commands: refused (false) unless p lies inside the first (last) song.
    bool setEndOfFadeIn(int64_t p);
    bool setStartOfFadeOut(int64_t p);
    bool isDraggingFade() const;
    // The song list changed (the first pane hears it): fades that no longer
    // fit are pulled in, and the listeners hear the positions.
    void songListChanged();
    void playRangeChanged(int64_t, int64_t) {}

    // One second and 180 seconds in samples at the pane's rate.
    int64_t oneSecond() const;
    int64_t maxFadeLength() const;
    View getView() const;
    SongLimits getSongs() const;
    int64_t positionToPixel(int64_t position) const;

    std::unique_ptr<juce::NerixThumbnail> thumbnail;
    int sampleRate = 2822400;
    Owner* panel;
    bool active = true;
    bool fadesShown = false;
    bool isFirst = false;
    std::unique_ptr<FadeInComponent> fadeIn;
    std::unique_ptr<FadeOutComponent> fadeOut;
    double displayGain = 1.0;
    double displayScale = 2.0;

private:
    void placeBoth(bool fadeInMoving);
};

}  // namespace Nerix
