#pragma once
// The main window's layers as the program keeps them: the transport, song
// information, meter and song list layers of the main component, made over
// an adapter that answers what the layers ask of the player. Nothing is
// shown; the layers hear the host and the audio device, and the host's timer
// moves the time display.
#include <player/app/host/CLXHost.h>
#include <player/app/host/HostDevice.h>

#include <player/ui/CLXMainWindow.h>
#include <player/ui/Layers.h>

#include <functional>
#include <memory>
#include <optional>

namespace Lumivex {

// LayerHost over the host and its device; what belongs to the export manager
// and the song list comes in as hooks.
class CLXHostLayerAdapter final : public LayerHost {
public:
    struct Hooks {
        std::function<bool()> isExporting;
        std::function<std::optional<double>()> sessionSampleRate;
        std::function<void(int commandId)> invokeCommand;
        std::function<bool()> combinePossible, channelLinkPossible;
        // The current song's library row; none where the host plays from
        // another catalogue (its record's title and format are shown then).
        std::function<std::optional<LumivexPlaylistRecord>()> currentRow;
    };
    CLXHostLayerAdapter(CLXHost& host, HostDevice& device, Hooks hooks);

    bool isExporting() const override;
    int getPlayerStatus() const override { return host_.getPlayerStatus(); }
    int getPlayerSpeedStatus() const override { return host_.getPlayerSpeedStatus(); }
    void setPlayerSpeedStatus(int speed) override { host_.setPlayerSpeedStatus(speed); }
    void setPlayerStatus(int status) override { host_.setPlayerStatus(status); }
    void setFromToPlayStatus(int mode) override { host_.setFromToPlayStatus(mode); }
    void stop() override { host_.stop(); }
    void rewindClick() override { host_.rewindClick(); }
    bool goToNextMark() override { return host_.goToNextMark(); }
    void changeSong(bool forward) override { host_.changeSong(forward, false, 0); }
    void seekRelative(double steps) override { host_.seekRelative(true, steps); }
    void setJogOffset(double offset) override { host_.setTimeBarValue(1, offset); }
    void setTimeBarMode(int mode) override { host_.setSeekHeld(mode == 1); }
    void endWinding() override { host_.setSeekHeld(false); }
    void invokeCommand(int commandId) override;

    std::optional<LayerSongInfo> getCurrentSongInfo() const override;
    std::optional<double> getDeviceSampleRate() const override;
    std::optional<double> getSessionSampleRate() const override;
    juce::String getTimeDisplayText() const override;
    double getProgress() const override { return host_.getProgress(); }
    bool isFromToPlayActive() const override { return host_.getFromToPlayStatus() != 0; }
    void setDragValue(double fraction) override { host_.setTimeBarValue(2, fraction); }
    void seekToFraction(double fraction) override { host_.seekToFraction(fraction); }

    bool getRepeat() const override { return host_.getRepeat(); }
    void setRepeat(bool on) override { host_.setRepeat(on); }
    int getPlayMode() const override { return host_.getPlayerMode(); }
    void setPlayMode(int mode) override { host_.setPlayerMode(mode); }
    void shufflePlayOrder() override { host_.shufflePlayOrder(); }
    void applyRepeatModeToPlayers() override { host_.applyRepeatModeToPlayers(); }
    bool isCombinePossible() const override { return hooks_.combinePossible && hooks_.combinePossible(); }
    bool isChannelLinkPossible() const override { return hooks_.channelLinkPossible && hooks_.channelLinkPossible(); }

    // The current song's track information, the one object its listeners
    // hear from whichever song is current.
    TrackInfo& trackInfo() { return trackInfo_; }
    // Reads the current song again; listeners hear each property that changed.
    void currentSongEdited() { loadTrackInfo(true); }

private:
    // Fills trackInfo_ from the current song when it is another than last time.
    void followCurrentSong() const;
    void loadTrackInfo(bool notify) const;

    CLXHost& host_;
    HostDevice& device_;
    Hooks hooks_;
    // Filled on demand from const readers: the song the layers ask about.
    mutable TrackInfo trackInfo_;
    mutable std::pair<int, int64_t> loadedSong_{-1, 0};
};

// Keeps the layers of a main component (made over an adapter of this host)
// current: registers them with the host and the information layer with the
// audio device. Message thread only.
class HostLayers final : private HostDevice::Listener {
public:
    HostLayers(CLXHost& host, HostDevice& device, MainComponent& main, CLXHostLayerAdapter& adapter);
    ~HostLayers() override;
    HostLayers(const HostLayers&) = delete;
    HostLayers& operator=(const HostLayers&) = delete;

    // From the host's timer: the time display follows the player.
    void refresh();
    // The export manager's session notifications (kind: 1 file export, 2 disc
    // burn, 3 disc erase, 4 normalise): the meter layer's buttons.
    void sessionStarting(int kind);
    void sessionFinished(int kind);
    // The current song was edited (its tags, its picture): the information
    // layer shows every field of it again.
    void currentSongEdited();

    CLXLayerTransport& transport() { return *main_.getTransportLayer(); }
    CLXLayerInfo& info() { return *main_.getInfoLayer(); }
    CLXLayerRight& meters() { return *main_.getRightLayer(); }
    CLXLayerList& songList() { return *main_.getListLayer(); }

private:
    void audioDeviceChanged() override { info().audioDeviceChanged(); }

    CLXHost& host_;
    HostDevice& device_;
    MainComponent& main_;
    CLXHostLayerAdapter& adapter_;
};

}  // namespace Lumivex
