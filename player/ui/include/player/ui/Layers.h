#pragma once
// The layers of the never-shown main window, whose state follows the player
// and the export sessions: the transport layer (divide, jog wheel, transport
// and from/to play buttons), the song information layer (three pages of song
// texts, format, time and device rate), the right-hand meter layer (peak hold,
// meters, export and burn buttons) and the song list layer (list box, command,
// repeat and play-mode buttons, value fields). Their controls paint nothing;
// what they do with pointer input and notifications is kept.

#include <player/ui/CLXHostListener.h>
#include <player/ui/ImageButtons.h>
#include <player/ui/InlineLabels.h>
#include <player/ui/TransportControls.h>

#include <player/library/jobs/TrackInfo.h>

#include <array>
#include <optional>

namespace Lumivex {

// What the information layer shows of the current song's track information.
struct LayerSongInfo {
    static constexpr int kFieldCount = 24;
    bool available = true;  // the song's files can be played
    // The texts of the field keys (0 song name, 1 title, 2 artist, 3 album,
    // 4 genre, 5 location, 6..8 recording date, 9..11 recording time, ...).
    std::array<juce::String, kFieldCount> fields;
    juce::String fileFormat;  // "WAV", "DSF", "MP3", ...
    double sampleRateHz = 0.0;
    int bitsPerSample = 0;
    int bitRate = 0;  // bits per second
    int channels = 0;
    juce::String lengthText;
    juce::String picturePath;
};

// What the layers ask of the player host and the command manager.
class LayerHost {
public:
    virtual ~LayerHost() = default;
    virtual bool isExporting() const = 0;
    virtual int getPlayerStatus() const = 0;       // 0 playing, 1 paused, 2 stopped
    virtual int getPlayerSpeedStatus() const = 0;  // 0 normal, 1 fast forward, 2 rewind
    virtual void setPlayerSpeedStatus(int speed) = 0;
    virtual void setPlayerStatus(int status) = 0;
    virtual void setFromToPlayStatus(int mode) = 0;
    virtual void stop() = 0;
    virtual void rewindClick() = 0;
    virtual bool goToNextMark() = 0;
    virtual void changeSong(bool forward) = 0;
    // Seeks by steps of 0.1 s, kept inside the current song.
    virtual void seekRelative(double steps) = 0;
    virtual void setJogOffset(double offset) = 0;
    virtual void setTimeBarMode(int mode) = 0;  // 0 normal, 1 jog, 2 slider dragged
    // Seeks by the pending jog offset (may change song) and clears the hold.
    virtual void endWinding() = 0;
    virtual void invokeCommand(int commandId) = 0;

    // The current song's track information; none without a current song.
    virtual std::optional<LayerSongInfo> getCurrentSongInfo() const = 0;
    // The audio device's current rate; none without a device or a rate.
    virtual std::optional<double> getDeviceSampleRate() const = 0;
    // The sample rate of the running export session; none without a session.
    virtual std::optional<double> getSessionSampleRate() const = 0;
    virtual juce::String getTimeDisplayText() const = 0;  // "hh:mm:ss.mmm"
    virtual double getProgress() const = 0;              // 0..1 through the song
    virtual bool isFromToPlayActive() const = 0;
    virtual void setDragValue(double fraction) = 0;
    virtual void seekToFraction(double fraction) = 0;

    virtual bool getRepeat() const = 0;
    virtual void setRepeat(bool on) = 0;
    virtual int getPlayMode() const = 0;  // 0 normal, 1 one song, 2 shuffle
    virtual void setPlayMode(int mode) = 0;
    virtual void shufflePlayOrder() = 0;
    virtual void applyRepeatModeToPlayers() = 0;
    // Flags of the song selection, kept by the song-list parameters.
    virtual bool isCombinePossible() const = 0;
    virtual bool isChannelLinkPossible() const = 0;
};

// Each layer hears the host (registered with it by its owner): the export
// mode changes what may be pressed, an event the host relays selects the
// song list's line (and refreshes the information layer), and the song list
// holds the next song back while one of its values is being dragged.
class CLXLayerTransport : public juce::Component,
                          public CUixComponentListener,
                          public CLXHostListener,
                          private juce::Timer {
public:
    static constexpr int kDivideCommand = 18, kPlayPauseCommand = 35, kHoldMs = 300;

    explicit CLXLayerTransport(LayerHost& host);
    ~CLXLayerTransport() override;

    void exportingChanged(bool exporting);
    void exportModeChanged(CLXHost&, int mode) override { exportingChanged(mode != 0); }
    // The hold timer's expiry (300 ms after a press on rewind or fast forward).
    void holdElapsed();

    CUixCtrlButton divideButton{"Button"};
    CLXCtrlJogWheel jogWheel{"JogWheel"};
    CLXCtrlFromToPlayButton fromToPlayButton{"FromToPlayButton"};
    CLXCtrlTransportButton transportButton{"TransportButton"};
    double jogAmount = 0.0;
    bool winding = false;

    void buttonClicked(CUixComponent*) override;
    void valueChanged(CUixComponent*, double) override;
    void valueDragged(CUixComponent*, double) override;
    void buttonPressed(CUixComponent*) override;
    void buttonReleased(CUixComponent*) override;
    bool mouseDownHook(CUixComponent*, const juce::MouseEvent&) override;
    bool mouseDragHook(CUixComponent*, const juce::MouseEvent&) override;
    bool mouseWheelHook(CUixComponent*, const juce::MouseEvent&, float) override;

private:
    void timerCallback() override { holdElapsed(); }
    void endWindingIfAny();
    LayerHost& host_;
};

class CLXLayerInfo : public juce::Component,
                     public juce::Button::Listener,
                     public CUixComponentListener,
                     public CLXHostListener,
                     public TrackInfoListener,
                     private juce::Timer {
public:
    static constexpr int kLabelCount = 20, kFieldCount = 17, kTimeField = 3;
    static constexpr int kPreferencesCommand = 24, kBlinkMs = 160;
    static constexpr const char* kNoTime = "--:--:--.---";

    explicit CLXLayerInfo(LayerHost& host);
    ~CLXLayerInfo() override;

    // The host's notifications.
    void selectLine(int line);
    void exportingChanged(bool exporting);
    void playerStatusChanged() { deviceRefresh(); }
    void audioDeviceChanged() { deviceRefresh(); }
    void timeChanged() { timeRefresh(); }
    // The current song's track information: the fields of a changed
    // property, then the picture and the format.
    void propertyChanged(TrackInfo&, int property) override;
    void soundSettingChanged(TrackInfo&, int) override { trackInfoChanged(); }
    void sourceStateChanged(TrackInfo&) override { trackInfoChanged(); }
    // CLXHostListener: the relayed event is the line of the new current song.
    void hostEvent(CLXHost&, int line) override { selectLine(line); }
    void playerStatusChanged(CLXHost&, int) override { deviceRefresh(); }
    void exportModeChanged(CLXHost&, int mode) override { exportingChanged(mode != 0); }

    void selectPage(int page);
    void fullRefresh();
    void deviceRefresh();
    void timeRefresh();
    void formatRefresh();
    void pictureRefresh();

    std::array<juce::Component, 3> pages;  // play, tag information, picture
    std::array<juce::Component, 3> pageInners;  // pass clicks to the page's controls
    std::array<std::unique_ptr<SimpleImageButton>, 3> pageButtons;
    CLXCtrlIcon converterIcon{"ConverterIcon"};
    CUixCtrlButton playerIcon{"PlayerIcon"};
    FileImageComponent picture;
    std::array<std::unique_ptr<CUixCtrlButton>, 4> formatButtons;
    std::array<std::unique_ptr<CUixCtrlLabel>, kLabelCount> labels;
    std::array<std::unique_ptr<LabelWithInlineEditor>, kFieldCount> fields;
    CLXCtrlTimeSlider timeSlider{"TimeSlider"};
    int currentPage = 0;
    double dragPosition = 0.0;
    bool timeShownActive = false;
    bool convertingBlinks = false;

    // The page panels fill the layer.
    void resized() override;
    void buttonClicked(juce::Button*) override;
    void valueChanged(CUixComponent*, double) override;
    void buttonPressed(CUixComponent*) override;
    void buttonReleased(CUixComponent*) override;
    bool mouseDoubleClickHook(CUixComponent*, const juce::MouseEvent&) override;

private:
    class Blinker;
    void timerCallback() override;
    void trackInfoChanged() {
        pictureRefresh();
        formatRefresh();
    }
    // The field key a field shows; -1 for the play time.
    static int fieldKey(int field) noexcept;
    LayerHost& host_;
    std::unique_ptr<Blinker> blinker_;
};

class CLXLayerRight : public juce::Component, public CUixComponentListener, public CLXHostListener {
public:
    enum SessionKind { fileExport = 1, discBurn = 2, discErase = 3, normalise = 4 };
    explicit CLXLayerRight(LayerHost& host);

    // The export manager's session notifications (kind of the running session).
    void sessionStarting(int kind);
    void sessionFinished(int kind);
    void resetPeakHold();

    CUixCtrlButton peakHoldButton{"Button"};
    CLXCtrlLevelMeter leftMeter{"Meter"}, rightMeter{"Meter"};
    ExportButton exportButton{juce::Image()}, burnButton{juce::Image()};
    int32_t peakHoldPosition = 0;

    // The menu of hold times: peak-hold times (commands 512 to 519) and
    // clip-hold times (768 to 775) as submenus of the command manager's
    // items, then Cancel. Without a command manager the submenus are empty.
    juce::ApplicationCommandManager* commands = nullptr;
    juce::PopupMenu makeHoldTimeMenu() const;
    // Shows the menu at the pointer (replaced by tests).
    std::function<void(juce::PopupMenu)> showMenu = [](juce::PopupMenu menu) {
        menu.showMenuAsync(juce::PopupMenu::Options());
    };

    void buttonClicked(CUixComponent*) override;
    // A right click on the peak-hold button or a meter opens the menu; another
    // click on a meter resets the peak hold.
    bool mouseUpHook(CUixComponent*, const juce::MouseEvent&) override;
    // The same inside the area of both meters.
    void mouseUp(const juce::MouseEvent&) override;

private:
    ExportButton* buttonOf(int kind);
    LayerHost& host_;
};

// The song list box: its model has no rows (the browser shows the list).
// A drag near its top or bottom edge scrolls it a row at a time; drops are
// taken and do nothing.
// The song list's keyboard focus order: through the song-name editors of its
// rows, of which the list box makes none, so the default order.
class SongNameFocusTraverser : public juce::KeyboardFocusTraverser {};

class CLXListBox : public CUixCtrlListBox,
                   public juce::DragAndDropTarget,
                   public juce::DragAndDropContainer,
                   public juce::FileDragAndDropTarget,
                   private juce::Timer {
public:
    static constexpr int kRowHeight = 24, kScrollBandPixels = 5, kScrollMs = 100;
    explicit CLXListBox(LayerHost& host);
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override {
        return std::make_unique<SongNameFocusTraverser>();
    }

    int dropRow = -1;
    bool scrollUp = false;  // the direction of the automatic scroll
    bool fileDragActive = false;
    int lastDragX = 0, lastDragY = 0;

    // A drag is at (x, y): remembers the drop row and scrolls within the edge bands.
    void dragMovedTo(int x, int y);
    bool isAutoScrolling() const { return isTimerRunning(); }

    bool isInterestedInDragSource(const SourceDetails&) override { return true; }
    void itemDragEnter(const SourceDetails& d) override { dragMovedTo(d.localPosition.x, d.localPosition.y); }
    void itemDragMove(const SourceDetails& d) override { dragMovedTo(d.localPosition.x, d.localPosition.y); }
    void itemDragExit(const SourceDetails&) override { dragLeft(); }
    void itemDropped(const SourceDetails&) override { dragLeft(); }
    // Files are taken only while nothing exports and the list has rows.
    bool isInterestedInFileDrag(const juce::StringArray&) override;
    void fileDragEnter(const juce::StringArray&, int x, int y) override;
    void fileDragMove(const juce::StringArray&, int x, int y) override { dragMovedTo(x, y); }
    void fileDragExit(const juce::StringArray&) override;
    void filesDropped(const juce::StringArray&, int, int) override;

private:
    void dragLeft();
    void timerCallback() override;
    LayerHost& host_;
};

class CLXLayerList : public juce::Component,
                     public CUixComponentListener,
                     public juce::Button::Listener,
                     public CLXHostListener,
                     private juce::MessageListener {
public:
    enum ValueField { gain = 0, balance = 1, fadeInTime = 2, fadeOutTime = 3 };
    static constexpr std::array<int, 4> kCommands{1, 4, 21, 22};  // add files, remove, combine, channel link

    explicit CLXLayerList(LayerHost& host);

    // The host's notifications.
    void exportingChanged(bool exporting);
    // True when no value field is being dragged.
    bool mayProceed() const;
    // Selects the row; during an export, later from the layer's message queue.
    void selectLine(int line);
    // CLXHostListener
    void hostEvent(CLXHost&, int line) override { selectLine(line); }
    void exportModeChanged(CLXHost&, int mode) override { exportingChanged(mode != 0); }
    bool canAdvance(CLXHost&) override { return mayProceed(); }
    void updateCommandButtons();
    // The value a field's text stands for (balance: "L" is left, negative; /100).
    static float valueOfText(int field, const juce::String& text);

    std::array<std::unique_ptr<SimpleImageButton>, 4> commandButtons;
    std::array<std::unique_ptr<CUixCtrlButton>, 3> fadeButtons;
    MatrixImageButton repeatButton{"RepeatButton", juce::Image(), 2};
    MatrixImageButton playModeButton{"PlayModeButton", juce::Image(), 3};
    juce::Component valuePanel;
    std::array<std::unique_ptr<LabelWithInlineEditor>, 4> valueFields;
    std::array<std::unique_ptr<juce::Label>, 3> unitLabels;
    CLXListBox listBox;
    std::array<float, 4> editValues{};
    std::array<bool, 4> dragging{};

    bool keyPressed(const juce::KeyPress& key) override { return listBox.keyPressed(key); }
    void buttonClicked(juce::Button*) override;
    void selectedRowChanged(CUixComponent*, int) override { updateCommandButtons(); }
    bool mouseDownHook(CUixComponent*, const juce::MouseEvent&) override;
    bool mouseDragHook(CUixComponent*, const juce::MouseEvent&) override;
    bool mouseUpHook(CUixComponent*, const juce::MouseEvent&) override;

private:
    void handleMessage(const juce::Message&) override;
    int valueFieldOf(CUixComponent* c) const;
    LayerHost& host_;
};

}  // namespace Lumivex
