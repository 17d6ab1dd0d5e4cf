#pragma once
// Two layers of the never-shown main window whose state follows the player and
// the export sessions: the transport layer (divide, jog wheel, transport and
// from/to play buttons) and the right-hand meter layer (peak hold, meters,
// export and burn buttons). Their controls paint nothing; what they do with
// pointer input and notifications is kept.

#include <player/ui/ImageButtons.h>
#include <player/ui/TransportControls.h>

namespace Lumivex {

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
};

class CLXLayerTransport : public juce::Component, public CUixComponentListener, private juce::Timer {
public:
    static constexpr int kDivideCommand = 18, kPlayPauseCommand = 35, kHoldMs = 300;

    explicit CLXLayerTransport(LayerHost& host);
    ~CLXLayerTransport() override;

    void exportingChanged(bool exporting);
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

class CLXLayerRight : public juce::Component, public CUixComponentListener {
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

    void buttonClicked(CUixComponent*) override;

private:
    ExportButton* buttonOf(int kind);
    LayerHost& host_;
};

}  // namespace Lumivex
