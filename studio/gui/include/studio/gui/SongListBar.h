#pragma once
// The strip between the time scale and the tracks that shows the project's
// songs as markers on the shared time axis: selecting, renaming, moving the
// edge between two songs, splitting and joining. The list always ends with an
// invisible end marker at the end of the last song once it holds a song.
#include <studio/app/document/NerixDocument.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Nerix {

class TrackViewPanel;
class TimeScaleBar;

class SongListBar : public juce::Component {
public:
    class ISong {
    public:
        virtual ~ISong() = default;
        virtual juce::String getName() const = 0;
        virtual juce::String getArtist() const = 0;
        virtual int64_t getStart() const = 0;
        virtual int64_t getLength() const = 0;
        virtual bool isSelected() const = 0;
        virtual bool isEndMarker() const = 0;
        // x and width before any clamping for display.
        virtual juce::Rectangle<int64_t> getMarkerBounds() const = 0;
    };

    // Declared ahead of its body because SongList and Listener name it first.
    class Song;
    using SongList = std::vector<std::unique_ptr<Song>>;

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void songListChanged(const SongList& songs) = 0;
        // The start of the first song or the end of the last song moved.
        virtual void playRangeChanged(int64_t start, int64_t end) = 0;
    };

    // The label listener is a private base, so only the song's own code can register it with its
    // title.
    class Song : public ISong, public juce::Component, private juce::Label::Listener {
    public:
        class Title : public juce::Label {
        public:
            explicit Title(const juce::String& text);
            void mouseDown(const juce::MouseEvent& e) override;
            void applyColours(bool selected);
        };
        // What one edge drag works from. The three pointers are plain ones and own nothing, so the
        // songs must outlive the drag. drag is virtual so that another kind of drag can replace
        // it.
        class DragInfo {
        public:
            virtual ~DragInfo() = default;
            virtual void drag(int dx);

            SongListBar* bar = nullptr;
            Song* left = nullptr;
            Song* right = nullptr;
            int64_t totalLength = 0, leftLength = 0, rightStart = 0, rightLength = 0;
            int leftWidth = 0, rightX = 0, rightWidth = 0;
        };

        // The end marker.
        Song();
        Song(const juce::String& name, const juce::String& artist, int64_t start);
        ~Song() override;

        // The title label is the only store of the name, so an edit of the label is at once the
        // song's name. The end marker has no label and gives an empty name.
        juce::String getName() const override { return title != nullptr ? title->getText() : juce::String(); }
        juce::String getArtist() const override { return artist; }
        int64_t getStart() const override { return start; }
        int64_t getLength() const override { return length; }
        bool isSelected() const override { return selected; }
        // A missing title is the whole test for the end marker: a real song must have its title
        // even when the name is empty.
        bool isEndMarker() const override { return title == nullptr; }
        juce::Rectangle<int64_t> getMarkerBounds() const override { return {markerX, 0, markerWidth, getHeight()}; }

        void setSelected(bool on);
        void deselectOthers(const juce::MouseEvent& e);
        void layoutTitle(bool fullWidth);
        void updatePixelBounds();
        bool isDragging() const { return dragInfo != nullptr; }

        // JUCE calls moved for a new position and resized for a new size, so both are needed to
        // keep the title placed; a change of both lays it out twice.
        void moved() override { layoutTitle(false); }
        void resized() override { layoutTitle(false); }
        void paint(juce::Graphics& g) override;
        void mouseDown(const juce::MouseEvent& e) override;
        void mouseDrag(const juce::MouseEvent& e) override;
        void mouseUp(const juce::MouseEvent& e) override;

        std::unique_ptr<Title> title;
        juce::String artist;
        int64_t start = 0;
        // 64 bits are needed: at 5644800 samples a second a 32-bit int would overflow after about
        // 380 seconds.
        int64_t length = 0;
        int64_t markerX = 0;
        int64_t markerWidth = 0;
        bool selected = false;
        bool justEdited = false;
        // Its presence is the dragging state that isDragging reports, so it must be reset when the
        // drag ends.
        std::unique_ptr<DragInfo> dragInfo;
        int dragKind = 0;  // 1: start of the first song, 2: end of the last song

    private:
        // Null while the song has no parent or its direct parent is not a SongListBar, so callers
        // must allow for that.
        SongListBar* getBar() const { return dynamic_cast<SongListBar*>(getParentComponent()); }
        void notifyDragRange();
        void labelTextChanged(juce::Label* label) override;
        void editorShown(juce::Label*, juce::TextEditor&) override {}
        void editorHidden(juce::Label* label, juce::TextEditor&) override;
    };

    explicit SongListBar(TrackViewPanel* panel);
    ~SongListBar() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void layoutSongs();

    // The document's list: every entry a song, the last one the end marker.
    void setSongs(const std::vector<std::unique_ptr<NerixDocument::Song>>& songs);
    // The list as the document keeps it.
    std::vector<NerixDocument::Song> toDocumentSongs() const;
    void resetSongs();
    void clearSongs();
    void sortSongs();
    void recomputeLengths();
    void ensureEndMarker();
    void updateLength(bool notify);

    // Includes the end marker, so its size is not the number of songs.
    const SongList& getSongs() const { return songs_; }
    Song* getFirstSong() const;
    Song* getLastSong() const;
    Song* getSongBefore(const Song* song) const;
    Song* getSongAfter(const Song* song) const;
    int64_t getStartOfFirstSong() const;
    int64_t getEndOfLastSong() const;
    bool hasSongNamed(const juce::String& name) const;
    bool isDraggingSongEdge() const;
    // Returns the stored flag without looking at the selection.
    bool isJoinable() const { return joinable_; }
    void updateJoinable();

    // The list does not own its listeners; each must be removed before it is destroyed.
    void addListener(Listener* listener) { listeners_.add(listener); }
    void removeListener(Listener* listener) { listeners_.remove(listener); }
    void notifySongListChanged();
    void notifyPlayRangeStart(int64_t start);
    void notifyPlayRangeEnd(int64_t end);
    // Both flags change together: with the first alone, the markers, being children, would still
    // take clicks.
    void setMouseEnabled(bool on) { setInterceptsMouseClicks(on, on); }

    bool canSplitAt(int64_t position, bool recording) const;
    void splitAt(int64_t position);
    juce::String makeUniqueName(const juce::String& name) const;
    void joinSelectedSongs();
    bool isInsideFirstSong(int64_t p) const;
    bool isInsideLastSong(int64_t p) const;
    bool setStartOfFirstSong(int64_t p);
    bool setEndOfLastSong(int64_t p);
    int64_t getNextSongStart(int64_t position) const;
    int64_t getPreviousSongStart(int64_t position, bool playing) const;

    TrackViewPanel* getPanel() const { return panel_; }
    TimeScaleBar* getTimeScale() const;
    int64_t getProjectLength() const;

    int sampleRate = 5644800;

private:
    void append(std::unique_ptr<Song> song);
    const Song* getOuterSong(bool first) const;

    TrackViewPanel* panel_;
    SongList songs_;
    bool joinable_ = false;
    juce::ListenerList<Listener> listeners_;
};

}  // namespace Nerix
