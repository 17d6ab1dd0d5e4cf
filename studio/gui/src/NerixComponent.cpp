#include <studio/gui/TrackFileCheck.h>
#include <studio/gui/WindowOwnership.h>
#include <studio/gui/CommandIds.h>
#include <studio/gui/ImportExportDialogs.h>
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/NerixComponent.h>
#include <studio/gui/NerixWindow.h>
#include <studio/gui/ProjectDialogs.h>
#include <studio/gui/QuickLauncher.h>
#include <studio/gui/Strings.h>
#include <studio/gui/TextFormat.h>
#include <studio/app/core/FileSystemInfo.h>
#include <studio/app/core/Preference.h>
#include <studio/engine/manager/TransportManager.h>
#include <studio/app/export/ExportManager.h>
#include <studio/app/export/NerixEncoder.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace Nerix {

// The open project as the engine reads and updates it.
class NerixComponent::TransportDocument : public ITransportDocument {
public:
    explicit TransportDocument(NerixDocument& document) : doc_(document) {}
    bool isRecorded() const override { return doc_.isRecorded(); }
    int getNumberOfTracks() const override { return doc_.getNumberOfTracks(); }
    std::string getDocumentDirectory() const override { return doc_.getDocumentDirectory().toStdString(); }
    std::string getTrackAudioFilePath(int track) const override {
        return doc_.getTrackAudioFilePath(track).toStdString();
    }
    std::string getTrackWaveformFilePath(int track) const override {
        return doc_.getTrackWaveformFilePath(track).toStdString();
    }
    // Read without the document's getter, which adds the element when it is
    // missing: opening a project for playback is not a change to save.
    double getActualDcOffset(int track) const override {
        const juce::XmlElement* root = doc_.getRoot();
        const juce::XmlElement* offsets = root != nullptr ? root->getChildByName("ACTUALDCOFFSET") : nullptr;
        return offsets != nullptr ? offsets->getStringAttribute("Track" + juce::String(track)).getDoubleValue() : 0.0;
    }
    void setActualDcOffsets(const std::vector<float>& offsets) override { doc_.setActualDcOffsets(offsets); }
    void setRecorded() override { doc_.setRecorded(); }
    float getGainValue() const override { return static_cast<float>(doc_.getGainValue()); }

private:
    NerixDocument& doc_;
};

// The component as the engine sees it. postRequest and addRecDropPosition
// come from other threads: they only set bits and wake the message thread.
class NerixComponent::TransportOwner : public ITransportOwner {
public:
    explicit TransportOwner(NerixComponent& owner) : owner_(owner) {}
    void postRequest(int bits) override { owner_.postTransportRequest(bits); }
    void reportInsufficientDiskSpace() override { owner_.reportInsufficientDiskSpace(); }
    void reportFileSizeLimit() override { owner_.reportFileSizeLimit(); }
    void reportWriteTooSlow() override { owner_.reportWriteTooSlow(); }
    void reportDeviceNotDsd() override { owner_.reportDeviceNotDsd(); }
    void reportTransportStopped() override { owner_.reportTransportStopped(); }
    void reportTransportFinished() override { owner_.reportTransportFinished(); }
    void addRecDropPosition(int64_t samplePosition) override { owner_.addRecDropPosition(samplePosition); }
    void addRecDeviceGap(int64_t samplePosition, double seconds) override {
        owner_.addRecDeviceGap(samplePosition, seconds);
    }
    void recordingShortfall(double seconds) override { owner_.recordingShortfall(seconds); }
    // From the device's thread: the track view follows on the message
    // thread, the meter timer applies the count.
    void audioDeviceStarted(juce::AudioIODevice* device) override {
        owner_.audioDeviceStarted(device);
        owner_.pendingMeterChannels_.store(device != nullptr ? device->getActiveOutputChannels().countNumberOfSetBits()
                                                             : 0);
    }
    void setActiveChannels(int channels) override {
        owner_.clearChannelCounts();
        owner_.pendingMeterChannels_.store(channels);
    }
    void commandStatusChanged() override { owner_.transportStateChanged(); }
    void recordingFinished(int64_t length) override { owner_.recordingFinished(length); }
    // The offset the driver family adds to every recording (a pure lookup:
    // safe from the thread that starts the device).
    float getDeviceDcOffset(juce::AudioIODevice* device) override {
        return device != nullptr ? float(AudioSetting::getDeviceDcOffset(device->getName())) : 0.0f;
    }

private:
    NerixComponent& owner_;
};

// Ends the start-up phase after 500 ms; until then every command is refused.
class NerixComponent::StartupProcessTimer : public juce::Timer {
public:
    explicit StartupProcessTimer(NerixComponent& owner) : owner_(owner) { startTimer(500); }
    void timerCallback() override {
        stopTimer();
        owner_.startupTimerFired(launcher);
    }
    // Cleared when a project opens before the timer fires.
    bool launcher = true;

private:
    NerixComponent& owner_;
};

const std::array<NerixComponent::ToolButtonRow, NerixComponent::toolButtonCount> NerixComponent::kToolButtons = {{
    {-595, Images::fitHorizontal, "Tooltip_DispWhole", CommandIds::displayWholeWave},
    {-555, Images::zoomInHorizontal, "Tooltip_ExpandHorz", CommandIds::expandWaveScale},
    {-521, Images::zoomOutHorizontal, "Tooltip_ShrinkHorz", CommandIds::shrinkWaveScale},
    {-481, Images::zoomInVertical, "Tooltip_ExpandVert", CommandIds::expandTrackHeight},
    {-447, Images::zoomOutVertical, "Tooltip_ShrinkVert", CommandIds::shrinkTrackHeight},
    {-407, Images::split, "Tooltip_SplitSong", CommandIds::splitSong},
    {-373, Images::join, "Tooltip_JoinSong", CommandIds::joinSongs},
    {-333, Images::undo, "Tooltip_Undo", CommandIds::undo},
    {-299, Images::redo, "Tooltip_Redo", CommandIds::redo},
    {316, Images::skipToStart, nullptr, CommandIds::jumpToTop},
    {356, Images::rewind, nullptr, 0},
    {396, Images::play, nullptr, 0},
    {436, Images::fastForward, nullptr, 0},
    {476, Images::skipToEnd, nullptr, CommandIds::jumpToEnd},
}};

namespace {

// The window's timer; the device, the buttons and a growing take's
// waveforms are looked at every kDeviceWatchMs of it, and a device its
// driver refused is asked for again every kRefusedRetryMs.
constexpr int kTimerMs = 50;
constexpr int kDeviceWatchMs = 200;
constexpr int kRefusedRetryMs = 1000;

void setButtonImage(juce::ImageButton& button, const juce::Image& picture) {
    button.setImages(false, true, true, picture, 0.9f, {}, picture, 1.0f, {}, picture, 0.65f, {});
}

// The look of the format label, time caption, time value and developer labels.
void setUpPlainLabel(juce::Label& label, const juce::String& name, const juce::String& text) {
    label.setName(name);
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(16.0f));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setColour(juce::Label::textColourId, juce::Colour(0xffcdcdcd));
    label.setColour(juce::TextEditor::textColourId, juce::Colour(0xff000000));
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    label.setColour(juce::Label::backgroundColourId, juce::Colour(0x00ffffff));
    label.setEditable(false, false, false);
}

NerixComponent::FileChooserSeam& chooserSeam() {
    static NerixComponent::FileChooserSeam seam;
    return seam;
}

}  // namespace

NerixComponent::NerixComponent(juce::ApplicationCommandManager* commands, MenuFiller* menuFiller,
                               RecentFiles* recentFiles)
    : commands_(commands), menuFiller_(menuFiller), recentFiles_(recentFiles) {
    preferences_ = std::make_unique<PreferenceComponent>(&Preference::getInstance());
    aboutBox_ = std::make_unique<AboutBoxComponent>();
    exportDialog_ = std::make_unique<ExportComponent>();
    keyboardType_ = preferences_->committed.keyboardType;
    applyPopupHelpPreference();
    buildChildren();
    setSize(1280, 800);
    setTrackCount(2);
    transportOwner_ = std::make_unique<TransportOwner>(*this);
    transport_ = std::make_unique<TransportManager>(transportOwner_.get());
    locationLabel_.transport = transport_.get();
    transport_->setDcOffsetCorrection(preferences_->committed.hideDcOffset);
    if (commands_ != nullptr) commands_->registerAllCommandsForTarget(this);
    startupTimer_ = std::make_unique<StartupProcessTimer>(*this);
    setDialogKeyCatcher(this);
    updateButtons();
    startTimer(kTimerMs);
}

void NerixComponent::buildChildren() {
    for (size_t i = 0; i < buttons_.size(); ++i) {
        auto& b = buttons_[i];
        b.setName("ToolButton" + juce::String(int(i)));
        addAndMakeVisible(b);
        b.addListener(this);
        setButtonImage(b, Images::getImage(kToolButtons[i].picture));
        if (kToolButtons[i].tooltipKey != nullptr) b.setTooltip(getString(kToolButtons[i].tooltipKey));
        b.setWantsKeyboardFocus(false);
        b.setMouseClickGrabsKeyboardFocus(false);
    }
    buttons_[rewindButton].setRepeatSpeed(500, 100, -1);
    buttons_[fastForwardButton].setRepeatSpeed(500, 100, -1);
    ffRew_ = std::make_unique<FFRewProcessor>([this] {
        FFRewProcessor::RunStart from;
        from.end = transport_->getLength().samples();
        from.position = transport_->getPosition().samples();
        const TimeScaleBar& scale = trackView_->getTimeScale();
        from.visibleSpan = int64_t(scale.getWidth()) * scale.getSamplesPerPixel();
        from.toSamples = [this](double seconds) { return document_ != nullptr ? document_->secondsToSamples(seconds) : 0; };
        return from;
    });

    const juce::String totalTime = getString("TotalTime");
    setUpPlainLabel(formatLabel_, "FormatLabel", {});
    setUpPlainLabel(timeCaption_, "TimeCaption", totalTime.isNotEmpty() ? totalTime : "Total Time:");
    setUpPlainLabel(timeValue_, "TimeValue", {});
    setUpPlainLabel(bufferLabel_, "BufferLabel", "buffer filled");
    setUpPlainLabel(callbackLabel_, "CallbackLabel", "callback time");
    locationLabel_.setName("LocationLabel");
    locationLabel_.addListener(this);
    locationLabel_.setText("00:00:00.000", juce::dontSendNotification);
    locationLabel_.setFont(juce::Font("Arial", 38.0f, juce::Font::plain));
    locationLabel_.setJustificationType(juce::Justification::centred);
    for (int id : {int(juce::Label::textColourId), int(juce::TextEditor::textColourId), int(juce::TextEditor::highlightedTextColourId),
                   int(juce::CaretComponent::caretColourId)})
        locationLabel_.setColour(id, juce::Colour(0xffffffff));
    locationLabel_.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    locationLabel_.setColour(juce::TextEditor::highlightColourId, juce::Colour(0xe0ababff));
    trackView_ = std::make_unique<TrackViewPanel>();
    trackView_->setName("TrackViewPanel");
    meterPanel_ = std::make_unique<LevelMeterPanel>();
    meterPanel_->setName("LevelMeter Panel");
    meterPanel_->setPanelColour(LevelMeterPanel::backgroundColourId, juce::Colour(0xFF3C3C3C));
    meterPanel_->setPanelColour(LevelMeterPanel::meterAreaColourId, juce::Colour(0xFF232323));
    meterPanel_->setPanelColour(LevelMeterPanel::scaleTextColourId, juce::Colour(0xFFE6E6E6));
    meterPanel_->setPanelColour(LevelMeterPanel::valueTextColourId, juce::Colour(0xFF80FF98));
    meterPanel_->setMeterColours(juce::Colour(0xFF80FF96), juce::Colour(0xFFFFFF9F), juce::Colour(0xFFFF0000));
    meterPanel_->meterWidth = 18;
    shownLevels_.fill(-200.0f);
    applyMeterPreferences();
    for (juce::Component* c : std::initializer_list<juce::Component*>{&formatLabel_, &timeCaption_, &timeValue_,
                                                                       &locationLabel_, trackView_.get(),
                                                                       meterPanel_.get(), &bufferLabel_, &callbackLabel_})
        addAndMakeVisible(c);
    // Keys always reach the main window's key listeners.
    for (auto* child : getChildren()) {
        child->setWantsKeyboardFocus(false);
        child->setMouseClickGrabsKeyboardFocus(false);
    }
    trackView_->addListener(this);
    trackView_->addSongListBarListener(this);
    trackView_->setPlayPosition(0);
    const bool developer = Preference::getInstance().isDeveloperMode();
    bufferLabel_.setVisible(developer);
    callbackLabel_.setVisible(developer);
    showLength(false, 0);
}

NerixComponent::~NerixComponent() {
    clearDialogKeyCatcher(this);
    stopTimer();
    startupTimer_.reset();
    if (devices_ != nullptr) devices_->removeChangeListener(this);
    // The engine may still post: it goes before what it reports to.
    cancelPendingUpdate();
    if (document_ != nullptr) transport_->stop(true);
    // A take ended as the program ends (a signal, a quit) is said all the same.
    sayTakeEnd(false);
    closeAudioDevice();
    trackView_->getSongListBar().removeListener(this);
    transport_->setDocument(nullptr);
    transport_.reset();
    for (auto& b : buttons_) b.removeListener(this);
    tooltipWindow_.reset();
}

// ---------------------------------------------------------------- layout

void NerixComponent::resized() {
    // An open project keeps its view while the launcher meters another
    // number of inputs over it: its meter strip spreads them, and its track
    // rows keep the width its zoom was made for.
    const int w = getWidth(), h = getHeight(), cx = w / 2;
    const int n = document_ != nullptr && document_->getNumberOfTracks() > 0 ? document_->getNumberOfTracks()
                                                                             : meterTracks_;
    for (size_t i = 0; i < buttons_.size(); ++i) buttons_[i].setBounds(cx + kToolButtons[i].xFromCentre, 45, 28, 28);
    formatLabel_.setBounds(cx - 248, 16, 240, 20);
    timeCaption_.setBounds(cx + 54, 16, 88, 20);
    timeValue_.setBounds(cx + 150, 16, 96, 20);
    locationLabel_.setBounds(cx - 128, 44, 256, 36);
    bufferLabel_.setBounds(cx - 248, 62, 136, 20);
    callbackLabel_.setBounds(cx + 112, 62, 136, 20);
    meterPanel_->setBounds(w - (39 * n + 54), 110, 39 * n + 54, h - 110);
    trackView_->setBounds(0, 96, w - 39 * n - 56, h - 96);
}

void NerixComponent::setTrackCount(int tracks) {
    meterTracks_ = juce::jmax(0, tracks);
    trackView_->setTrackCount(meterTracks_);
    meterPanel_->setNumTracks(meterTracks_);
    meterPanel_->resized();
    repaint();
    resized();
    trackView_->resized();
}

void NerixComponent::setInputMeterChannelCount(int channels) {
    if (!transport_->isMeteringInputs()) return;
    meterTracks_ = juce::jmax(0, channels);
    meterPanel_->setNumTracks(meterTracks_);
    resized();
    meterPanel_->resized();
    repaint();
}

void NerixComponent::setMeterChannelsFromDocument() {
    if (document_ == nullptr) return;
    meterTracks_ = juce::jmax(0, document_->getNumberOfTracks());
    meterPanel_->setNumTracks(meterTracks_);
    resized();
    meterPanel_->resized();
    repaint();
}

juce::String NerixComponent::getRateText(int rate) {
    switch (rate) {
        case 2822400: return "2.8MHz";
        case 5644800: return "5.6MHz";
        case 11289600: return "11.2MHz";
        default: return "----";
    }
}

void NerixComponent::updateFormatLabel() {
    if (document_ == nullptr) {
        formatLabel_.setText({}, juce::dontSendNotification);
        return;
    }
    juce::String text = document_->getAudioFormat() + " " + getRateText(document_->getAudioDeviceFS()) + " " +
                        juce::String(document_->getNumberOfTracks()) + "ch";
    if (isDeviceLost()) {
        const juce::String lost = getString("Label_DeviceLost");
        text << " - " << (lost.isNotEmpty() ? lost : juce::String("Device lost"));
    }
    formatLabel_.setText(text, juce::dontSendNotification);
}

void NerixComponent::openProjectWhenFree(const juce::String& path) {
    if (path.isEmpty()) return;
    if (getModalDialogCount() == 0) {
        waitingProject_.clear();
        openProject(path);
    } else {
        waitingProject_ = path;
    }
}

void NerixComponent::watchDevice() {
    if (audioSetting_ == nullptr || devices_ == nullptr) return;
    const bool choosing = deviceChoosersOpen_ > 0;
    // Nothing uses the device without a project or a dialog that chooses one.
    if (document_ == nullptr && !choosing) return;
    // A device the user chose since the loss (in the launcher or the project
    // settings, "---" among them) is the one that stands.
    if (const int choices = audioSetting_->getUserChoiceCount(); choices != userChoicesSeen_) {
        userChoicesSeen_ = choices;
        if (lostDevice_) forgetLostDevice();
    }
    auto* device = devices_->getCurrentAudioDevice();
    if (device != nullptr && device->isOpen() && device->isPlaying()) {
        if (lostDevice_) forgetLostDevice();
        return;
    }
    if (!lostDevice_ && !noteDeviceLoss()) return retryRefusedDevice(choosing);
    deviceRetryMs_ += 200;
    if (deviceRetryMs_ < 1000) return;
    deviceRetryMs_ = 0;
    // A new device object: its driver is created afresh and reaches the
    // hardware (or the device daemon) again. The dialogs that choose the
    // device are open on the one lost: they get it back as they had it.
    if (devices_->getCurrentAudioDevice() != nullptr) devices_->closeAudioDevice();
    const LostDevice lost = *lostDevice_;
    if (audioSetting_->openDeviceWithRate(lost.name, lost.bufferSize, int32_t(lost.rate))) {
        attachTransport();
        forgetLostDevice();
        if (auto* now = devices_->getCurrentAudioDevice()) {
            audioDeviceStarted(now);
            if (choosing) setInputMeterChannelCount(now->getActiveInputChannels().countNumberOfSetBits());
        }
        transportStateChanged();
        // The box that said the device was lost would now say something untrue.
        if (lostBox_ != nullptr)
            if (auto* window = lostBox_->getParentComponent()) window->setVisible(false);  // ends its modal loop
    }
}

// A device its driver refused (DSD while its processing is on) is asked for
// again once a second while a dialog that chooses the device is open: the
// user may be changing there, in its control panel, what kept it closed,
// and should not have to pick the device again afterwards.
void NerixComponent::retryRefusedDevice(bool choosing) {
    if (!choosing || devices_->getCurrentAudioDevice() != nullptr || audioSetting_->getRefusedDevice().isEmpty()) {
        refusedRetryMs_ = 0;
        return;
    }
    refusedRetryMs_ += kDeviceWatchMs;
    if (refusedRetryMs_ < kRefusedRetryMs) return;
    refusedRetryMs_ = 0;
    if (!audioSetting_->retryRefusedDevice()) return;
    attachTransport();
    if (auto* now = devices_->getCurrentAudioDevice()) {
        audioDeviceStarted(now);
        setInputMeterChannelCount(now->getActiveInputChannels().countNumberOfSetBits());
    }
    transportStateChanged();
}

bool NerixComponent::noteDeviceLoss() {
    if (lostDevice_) return true;
    auto* device = devices_ != nullptr ? devices_->getCurrentAudioDevice() : nullptr;
    // A device closed on purpose is gone from the device manager; one that
    // stopped on its own is still there, closed.
    if (device == nullptr || device->isOpen()) return false;
    lostDevice_ = LostDevice{device->getName(), device->getCurrentBufferSizeSamples(), device->getCurrentSampleRate()};
    deviceRetryMs_ = 0;
    // Playback waits for the device: the button shows Play again. A take is
    // ended by the engine, which says so.
    if (transport_->isPlaying() && !isRecording()) transport_->stop(false);
    updateFormatLabel();
    transportStateChanged();
    // The launcher and the project settings say what they wait for.
    if (audioSetting_ != nullptr) audioSetting_->setAwaitedDevice(lostDevice_->name);
    return true;
}

void NerixComponent::forgetLostDevice() {
    lostDevice_.reset();
    updateFormatLabel();
    if (audioSetting_ != nullptr) audioSetting_->setAwaitedDevice({});
}

void NerixComponent::tellDeviceLost() {
    const juce::String text = getString("Message_DeviceLost");
    OKCancelComponent box;
    box.setOkMessage(getString("Message_UnableToOpenDevice"),
                     text.isNotEmpty() ? text
                                       : juce::String("The audio device was lost. The studio uses it again as soon as "
                                                      "it is back."));
    lostBox_ = &box;
    showModalDialog({}, &box, nullptr, juce::Colour(kDialogBackground), true);
    lostBox_ = nullptr;
}

void NerixComponent::showLength(bool recording, int64_t position, bool notify, bool follow) {
    double seconds = 0.0;
    if (recording && transport_ != nullptr) {
        seconds = transport_->getRemainingRecordTime();
    } else if (document_ != nullptr && document_->getAudioDeviceFS() > 0) {
        seconds = double(position) / double(document_->getAudioDeviceFS());
    }
    seconds = juce::jmax(0.0, seconds);
    const double whole = std::floor(seconds);
    const int thousandths = juce::jlimit(0, 999, int((seconds - whole) * 1000.0));
    timeValue_.setText(formatHms(whole) + "." + juce::String::formatted("%03d", thousandths),
                       juce::dontSendNotification);
    trackView_->setLength(position, notify, follow);
}

void NerixComponent::updateButtons() {
    const bool project = document_ != nullptr;
    const bool recording = isRecording();
    auto enable = [this](ToolButton b, bool on) { buttons_[b].setEnabled(on); };
    if (!project) {
        for (auto& b : buttons_) b.setEnabled(false);
        return;
    }
    TrackViewPanel& view = *trackView_;
    enable(wholeWaveButton, true);
    enable(zoomInButton, view.canExpandWaveScale(recording));
    enable(zoomOutButton, view.canShrinkWaveScale(recording));
    enable(expandTrackButton, view.canExpandTrackHeight());
    enable(contractTrackButton, view.canShrinkTrackHeight());
    enable(splitButton, view.canSplitSongAt(getSplitPosition(), recording));
    enable(joinButton, !recording && view.getSongListBar().isJoinable());
    enable(undoButton, document_->canUndo());
    enable(redoButton, document_->canRedo());
    for (auto b : {toStartButton, rewindButton, fastForwardButton, toEndButton}) enable(b, !recording);
    enable(transportButton, devices_ != nullptr && devices_->getCurrentAudioDevice() != nullptr);
    // The transport button shows what a click does next.
    const int picture = recording ? Images::stopRecording
                        : transport_->isPlaying() ? Images::pause
                        : transport_->getRecorder() != nullptr ? Images::record
                                                               : Images::play;
    // Set only when it changes: new pictures repaint the button, and this runs
    // five times a second while nothing happens.
    auto& button = buttons_[transportButton];
    if (static_cast<int>(button.getProperties().getWithDefault("picture", -1)) != picture) {
        button.getProperties().set("picture", picture);
        setButtonImage(button, Images::getImage(picture));
    }
}

void NerixComponent::timerCallback() {
    if (transport_ == nullptr) return;
    handleHeldKeys();
    if (deferredRequests_ != 0 && getModalDialogCount() == 0) postTransportRequest(std::exchange(deferredRequests_, 0));
    if (waitingProject_.isNotEmpty() && getModalDialogCount() == 0) openProject(std::exchange(waitingProject_, {}));
    const int channels = pendingMeterChannels_.exchange(-1);
    if (channels >= 0) {
        meterPanel_->setNumChannels(channels);
        if (channels > 0 && meterPanel_->needsRefresh) {
            meterPanel_->needsRefresh = false;
            meterPanel_->refreshMeters();
        }
    }
    // Every 50 ms: the position in the label and the track view.
    const bool running = ffRew_->isActive();
    const bool recording = isRecording();
    int64_t shown = 0;
    if (running) {
        shown = locationLabel_.getLastShownPosition();
    } else {
        shown = transport_->getPosition().samples();
        if (!locationLabel_.isBeingEdited()) locationLabel_.refresh(false);
    }
    trackView_->setPlayPosition(shown);
    if (recording) {
        showLength(true, shown, false, true);
    } else if (transport_->isPlaying() || running) {
        trackView_->showPosition(shown, 0);
    }
    updateLevelMeters();
    tickMs_ += kTimerMs;
    if (tickMs_ < kDeviceWatchMs) return;
    tickMs_ = 0;
    // Every 200 ms: the device, buttons, caption and the waveforms of a growing take.
    watchDevice();
    updateButtons();
    const juce::String caption = getString(recording ? "RemainTime" : "TotalTime");
    timeCaption_.setText(caption.isNotEmpty() ? caption : (recording ? "Remain Time:" : "Total Time:"),
                         juce::dontSendNotification);
    if (recording) trackView_->loadWaveformFiles(transport_->getWaveformFiles());
    if (bufferLabel_.isVisible()) {
        bufferLabel_.setText(juce::String::formatted("Buffer filled %3.2f%%", transport_->getBufferFill() * 100.0),
                             juce::dontSendNotification);
        callbackLabel_.setText(juce::String::formatted("Audio IO Time %3.2f%%", transport_->takePeakCallbackLoad()),
                               juce::dontSendNotification);
    }
}

void NerixComponent::updateLevelMeters() {
    auto* device = devices_ != nullptr ? devices_->getCurrentAudioDevice() : nullptr;
    if (device == nullptr) return;
    constexpr int kStrips = LevelMeterPanel::kStrips;
    std::array<float, kStrips> levels;
    levels.fill(-200.0f);
    transport_->getPeakLevels(levels.data(), kStrips);
    if (transport_->isPlaying()) {
        const int count = std::min(document_ != nullptr ? document_->getNumberOfTracks() : 0, kStrips);
        std::array<bool, kStrips> clipped{};
        std::array<int, kStrips> modes{};
        for (int i = 0; i < count; ++i) {
            shownLevels_[size_t(i)] = std::max(shownLevels_[size_t(i)], levels[size_t(i)]);
            clipped[size_t(i)] = transport_->checkChannelOverload(i);
            modes[size_t(i)] = transport_->getOutputMode(i);
        }
        meterPanel_->setPlaybackLevels(shownLevels_.data(), clipped.data(), modes.data(), count);
    } else {
        const int n = device->getActiveInputChannels().countNumberOfSetBits();
        for (int i = 0; i < kStrips; ++i) {
            if (i < n)
                shownLevels_[size_t(i)] = std::max(shownLevels_[size_t(i)], levels[size_t(i)]);
            else
                levels[size_t(i)] = shownLevels_[size_t(i)] = -200.0f;
        }
        meterPanel_->setInputLevels(shownLevels_.data(), levels.data(), kStrips);
    }
    // A peak falls faster the lower it is.
    for (float& v : shownLevels_) v -= v < -24.0f ? 12.0f : v < -12.0f ? 6.0f : v < -6.0f ? 3.0f : 1.5f;
}

void NerixComponent::applyMeterPreferences() {
    const int hold = preferences_->committed.peakHoldDurationMs;
    meterPanel_->setHoldTimes(hold, hold);
    meterPanel_->setPeakIndicatorMode(preferences_->committed.peakIndicatorType == 1);
}

void NerixComponent::startupTimerFired(bool launcher) {
    startupTimer_.reset();
    if (commands_ != nullptr) commands_->commandStatusChanged();
    // Keys of the start-up phase wait for a project from the command line.
    if (document_ == nullptr) heldKeys_.clear();
    handleHeldKeys();
    // Without a project from the command line, the start goes on in the quick launcher.
    if (launcher) postTransportRequest(kOpenLauncher);
}

void NerixComponent::buttonClicked(juce::Button* button) {
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (button != &buttons_[i]) continue;
        if (kToolButtons[i].commandId != 0) {
            performCommand(kToolButtons[i].commandId);
        } else if (i == transportButton) {
            runTransport(&TransportManager::togglePlayRecord, true);
        } else if (i == rewindButton || i == fastForwardButton) {
            fastWindButton(i == fastForwardButton, button->getState() == juce::Button::buttonDown);
        }
        return;
    }
}

void NerixComponent::applyPopupHelpPreference() {
    if (!preferences_->committed.showPopupHelp) {
        tooltipWindow_.reset();
    } else if (tooltipWindow_ == nullptr) {
        tooltipWindow_ = std::make_unique<juce::TooltipWindow>(nullptr, 700);
        tooltipWindow_->setLookAndFeel(&LookAndFeels::getInstance().getDefaultLookAndFeelV2());
    }
}

// A held button winds in steps of a hundredth of the view; a short click
// jumps to the neighbouring song start instead.
void NerixComponent::fastWindButton(bool forward, bool held) {
    if (held) {
        if (!ffRew_->isActive()) {
            const int64_t span = int64_t(trackView_->getTimeScale().getWidth()) *
                                 trackView_->getTimeScale().getSamplesPerPixel();
            const int64_t end = transport_->getLength().samples(), position = transport_->getPosition().samples();
            if (forward) ffRew_->startFastForward(end, position, std::max<int64_t>(1, span / 100));
            else ffRew_->startRewind(end, position, std::max<int64_t>(1, span / 100));
        }
        locationLabel_.setPosition(forward ? ffRew_->stepForward() : ffRew_->stepBackward());
        return;
    }
    if (ffRew_->isActive()) postFfRewFinished();
    else performCommand(forward ? CommandIds::jumpToNext : CommandIds::jumpToPrev);
}

void NerixComponent::runTransport(bool (TransportManager::*action)(), bool endsRecording) {
    if (document_ == nullptr || transport_ == nullptr) return;
    const bool recording = isRecording();
    // Nothing would move (a playback that met the loss ends its fade once
    // the device is back): say so rather than light the button.
    if (isDeviceLost() && !recording) {
        tellDeviceLost();
        return;
    }
    // A recording ends without holding the message thread while the end of
    // the take goes to the disk.
    if (!(endsRecording && recording && transport_->stopRecordingInBackground())) (transport_.get()->*action)();
    transportStateChanged();
}

void NerixComponent::refreshTrackViewModes() {
    const bool recording = isRecording();
    if (trackView_->isRecordingMode() != recording) trackView_->setRecordingMode(recording);
    trackView_->setTransportRunning(recording || transport_->isPlaying());
}

void NerixComponent::transportStateChanged() {
    refreshTrackViewModes();
    if (commands_ != nullptr) commands_->commandStatusChanged();
    updateButtons();
    repaint();
}

void NerixComponent::postTransportRequest(int bits) {
    requests_.fetch_or(bits);
    triggerAsyncUpdate();
}

void NerixComponent::handleAsyncUpdate() {
    int bits = requests_.exchange(0);
    // The launcher and the device question each start a command of their
    // own, which an open dialog would refuse: they wait until it closes.
    // The display timer posts them again then.
    if (const int deferred = bits & (kOpenLauncher | kDeviceUnavailable); deferred != 0 && getModalDialogCount() > 0) {
        bits &= ~deferred;
        deferredRequests_ |= deferred;
    }
    if (bits & ComponentRequest::kRecordingFinishing) finishingShown_ = transport_->isFinishingRecording();
    if (bits & (ComponentRequest::kTransportStopped | ComponentRequest::kTransportFinished)) finishingShown_ = false;
    if ((bits & kDeviceChanged) && audioSetting_ != nullptr) audioSetting_->rebuildDeviceLists();
    // A project opened meanwhile (a second start's command line) takes the launcher's place.
    if ((bits & kOpenLauncher) && document_ == nullptr) showQuickLauncher(0, true);
    if (bits & kFFRewFinished) {
        locateIfNotNegative(ffRew_->getPosition());
        ffRew_->finish();
    }
    if (bits & ComponentRequest::kTransportFinished) {
        performCommand(CommandIds::jumpToTop);
        trackView_->setTransportRunning(false);
    }
    if (bits & ComponentRequest::kTransportStopped) trackView_->setTransportRunning(false);
    transportStateChanged();
    if (bits & kDeviceUnavailable) {
        if (audioSetting_ != nullptr) audioSetting_->closeDevice();
        askToChangeProjectSettings();
    }
    for (const auto& row : kRequestMessages)
        if (bits & row.componentBit)
            showMessageBox(getString(juce::String(row.titleKey.data(), row.titleKey.size())),
                           getString(juce::String(row.messageKey.data(), row.messageKey.size())));
    if (bits & ComponentRequest::kDeviceNotDsd) {
        if (audioSetting_ != nullptr) audioSetting_->closeDevice();
        else closeAudioDevice();
    }
    if (bits & ComponentRequest::kDataDropMark) splitAtPendingDrops();
    if (bits & kRecordingEnded) {
        splitAtPendingDrops();
        if (!takeEnd_) noteTakeEnd();
        sayTakeEnd(true);
    }
}

void NerixComponent::noteTakeEnd() {
    TakeEnd end;
    {
        const juce::SpinLock::ScopedLockType l(dropListLock_);
        if (dropList_ != nullptr) {
            end.marks = dropList_->getCompleteMarks();
            end.shortfall = dropList_->getShortfall();
        }
    }
    takeEnd_ = std::move(end);
}

void NerixComponent::sayTakeEnd(bool showLosses) {
    if (!takeEnd_) return;
    const TakeEnd end = std::move(*takeEnd_);
    takeEnd_.reset();
    // Said on the standard error stream too, once the list (if any) has
    // been shown: a take's completeness is there in the program's log.
    if (!end.marks.empty() || end.shortfall > 0.0) {
        if (showLosses) showDropDataList(end.marks, end.shortfall);
        std::fprintf(stderr, "Lumivex Studio: a take ended with data lost (%d marks, %.3f s shorter than its time)%s\n",
                     int(end.marks.size()), end.shortfall, showLosses ? "; listed" : "");
    } else {
        std::fprintf(stderr, "Lumivex Studio: a take ended with nothing lost\n");
    }
}

void NerixComponent::changeListenerCallback(juce::ChangeBroadcaster* source) {
    if (source == devices_ && audioSetting_ != nullptr) postTransportRequest(kDeviceChanged);
}

void NerixComponent::askToChangeProjectSettings() {
    OKCancelComponent box;
    // The driver's own reason comes first: the question alone left the user guessing.
    const juce::String question = getString("Message_DoYouWantToChangeProject");
    box.setOkCancelMessage(getString("Message_UnableToOpenDevice"),
                           deviceProblem_.isNotEmpty() ? deviceProblem_ + "\n" + question : question);
    deviceProblem_.clear();
    showModalDialog({}, &box, nullptr, juce::Colour(kDialogBackground), true);
    if (box.result == 1) performCommand(CommandIds::projectSettings);
}

// ---------------------------------------------------------------- keys held while a project opens

void NerixComponent::startHoldingKeys() { ++holdingKeys_; }

void NerixComponent::stopHoldingKeys(bool opened) {
    holdingKeys_ = std::max(0, holdingKeys_ - 1);
    if (!opened && holdingKeys_ == 0) heldKeys_.clear();
}

bool NerixComponent::keyPressed(const juce::KeyPress& key, juce::Component*) {
    if (!isHoldingKeys()) return false;
    holdKey(key);
    return true;
}

bool NerixComponent::catchKey(const juce::KeyPress& key) {
    holdKey(key);
    return true;
}

void NerixComponent::holdKey(const juce::KeyPress& key) {
    // Which key it was (a number-pad key or its twin) is known only while it is down.
    constexpr size_t kMostHeld = 32;
    if (heldKeys_.size() < kMostHeld) heldKeys_.push_back(translateKeyPress(key));
}

void NerixComponent::handleHeldKeys() {
    if (heldKeys_.empty() || holdingKeys_ > 0 || isBusy()) return;
    if (document_ == nullptr || commands_ == nullptr) {
        heldKeys_.clear();
        return;
    }
    // A key may open a dialog whose loop runs the display timer again: the
    // list is taken first.
    const std::vector<juce::KeyPress> keys = std::exchange(heldKeys_, {});
    for (const auto& key : keys) commands_->getKeyMappings()->keyPressed(key, this);
}

// ---------------------------------------------------------------- engine reports

void NerixComponent::addRecDropPosition(int64_t position) {
    {
        const juce::SpinLock::ScopedLockType l(dropListLock_);
        if (dropList_ != nullptr) dropList_->add(position);
    }
    postTransportRequest(ComponentRequest::kDataDropMark);
}

void NerixComponent::addRecDeviceGap(int64_t position, double seconds) {
    {
        const juce::SpinLock::ScopedLockType l(dropListLock_);
        if (dropList_ != nullptr) dropList_->addGap(position, seconds);
    }
    postTransportRequest(ComponentRequest::kDataDropMark);
}

void NerixComponent::recordingShortfall(double seconds) {
    const juce::SpinLock::ScopedLockType l(dropListLock_);
    if (dropList_ != nullptr) dropList_->setShortfall(seconds);
}

// Every data drop starts a new song.
void NerixComponent::splitAtPendingDrops() {
    std::vector<int64_t> pending;
    {
        const juce::SpinLock::ScopedLockType l(dropListLock_);
        if (dropList_ == nullptr) return;
        dropList_->takePending(pending);
    }
    for (int64_t p : pending) trackView_->getSongListBar().splitAt(p);
}

void NerixComponent::showDropDataList(const std::vector<RecDropPositionList::Mark>& marks, double shortfall) {
    if (dropDataList_ == nullptr) dropDataList_ = std::make_unique<DropDataListComponent>();
    // Data drops alone are a list of positions; a device that went, or time
    // the take lacks, adds its own lines.
    const bool dropsOnly = shortfall <= 0.0 && std::all_of(marks.begin(), marks.end(), [](const auto& m) {
                               return m.deviceGoneSeconds <= 0.0;
                           });
    if (dropsOnly) {
        std::vector<int64_t> positions;
        for (const auto& m : marks) positions.push_back(m.position);
        dropDataList_->setDropPositions(document_.get(), positions);
    } else {
        dropDataList_->setDropMarks(document_.get(), marks, shortfall);
    }
    showModalDialog({}, dropDataList_.get(), dropDataList_.get(), juce::Colour(kDialogBackground), true);
}

void NerixComponent::audioDeviceStarted(juce::AudioIODevice* device) {
    const int channels = device != nullptr ? device->getActiveOutputChannels().countNumberOfSetBits() : 0;
    if (!juce::MessageManager::existsAndIsCurrentThread()) {
        juce::MessageManager::callAsync([safe = juce::Component::SafePointer<NerixComponent>(this), channels] {
            if (safe != nullptr) safe->trackView_->setNumActiveTracks(channels);
        });
        return;
    }
    trackView_->setNumActiveTracks(channels);
}

void NerixComponent::clearChannelCounts() {
    if (!juce::MessageManager::existsAndIsCurrentThread()) {
        juce::MessageManager::callAsync([safe = juce::Component::SafePointer<NerixComponent>(this)] {
            if (safe != nullptr) safe->trackView_->setNumActiveTracks(0);
        });
        return;
    }
    trackView_->setNumActiveTracks(0);
}

void NerixComponent::recordingFinished(int64_t length) {
    finishingShown_ = false;
    if (document_ == nullptr) return;
    showLength(false, length, true, false);
    fadePositionsChanged(0, length);
    if (auto* first = trackView_->getFirstPane()) first->setFadeOutPosition(length);
    document_->save();
    trackView_->setFadesShown(document_->isRecorded(), true);
    trackView_->setRecordingMode(false);
    trackView_->setTransportRunning(false);
    loadWaveforms();
    updateDcOffsets();
    transportStateChanged();
    // What the take lost is complete now: the engine has said its shortfall,
    // and the device adds no drops to a stopped take.
    noteTakeEnd();
    postTransportRequest(kRecordingEnded);
}

void NerixComponent::loadWaveforms() {
    if (document_ == nullptr) return;
    const auto files = transport_->getWaveformFiles();
    if (document_->isRecorded()) {
        juce::StringArray paths;
        for (int i = 0; i < document_->getNumberOfTracks(); ++i) paths.add(document_->getTrackAudioFilePath(i));
        trackView_->attachWaveformSources(files, paths);
        trackView_->displayWholeWave(false);
    } else {
        trackView_->loadWaveformFiles(files);
        trackView_->resetZoom();
    }
}

void NerixComponent::updateDcOffsets() {
    if (document_ == nullptr) return;
    std::vector<double> offsets(size_t(juce::jmax(0, document_->getNumberOfTracks())), 0.0);
    if (preferences_->committed.hideDcOffset) {
        if (document_->isRecorded()) {
            if (transportDocument_ != nullptr)
                for (size_t i = 0; i < offsets.size(); ++i) offsets[i] = transportDocument_->getActualDcOffset(int(i));
        } else if (auto* device = devices_ != nullptr ? devices_->getCurrentAudioDevice() : nullptr) {
            // Not recorded yet: what a take through this driver will carry.
            std::fill(offsets.begin(), offsets.end(), AudioSetting::getDeviceDcOffset(device->getName()));
        }
    }
    trackView_->setDcOffsets(offsets);
}

// ---------------------------------------------------------------- track view listeners

void NerixComponent::fadePositionsChanged(int64_t fadeIn, int64_t fadeOut) {
    if (document_ == nullptr) return;
    if (int64_t(document_->getFadeInPosition()) != fadeIn) document_->setFadeInPosition(double(fadeIn));
    if (int64_t(document_->getFadeOutPosition()) != fadeOut) document_->setFadeOutPosition(double(fadeOut));
    transport_->setFadeRange(AudioTime(int64_t(document_->getFadeInLength())),
                             AudioTime(int64_t(document_->getFadeOutLength())));
}

void NerixComponent::positionClicked(int64_t position) {
    if (transport_->getTransport() == nullptr || isRecording() || transport_->isFastForwarding() ||
        transport_->isRewinding())
        return;
    transport_->getTransport()->locate(AudioTime(trackView_->clampToSongRange(position)));
}

void NerixComponent::editFinished() {
    if (document_ != nullptr) document_->pushSnapshot();
}

void NerixComponent::songListChanged(const SongListBar::SongList&) {
    if (document_ == nullptr) return;
    document_->setSongs(trackView_->getSongListBar().toDocumentSongs());
    trackView_->repaint();
}

// A fade never lies more than three minutes inside the songs.
void NerixComponent::playRangeChanged(int64_t start, int64_t end) {
    if (document_ == nullptr) return;
    const int64_t m = document_->secondsToSamples(180.0);
    bool moved = false;
    if (int64_t(document_->getFadeInPosition()) - start > m) {
        document_->setFadeInPosition(double(start + m));
        if (auto* first = trackView_->getFirstPane()) first->setFadeInPosition(start + m);
        moved = true;
    }
    if (end - int64_t(document_->getFadeOutPosition()) > m) {
        document_->setFadeOutPosition(double(end - m));
        if (auto* first = trackView_->getFirstPane()) first->setFadeOutPosition(end - m);
        moved = true;
    }
    if (moved)
        transport_->setFadeRange(AudioTime(int64_t(document_->getFadeInLength())),
                                 AudioTime(int64_t(document_->getFadeOutLength())));
    transport_->setPlayRange(AudioTime(start), AudioTime(end));
}

void NerixComponent::editorShown(juce::Label* label, juce::TextEditor& editor) {
    if (label == &locationLabel_) editor.setInputRestrictions(0, "0123456789:.");
}

// A typed time locates; text that does not read as a time shows the position again.
void NerixComponent::labelTextChanged(juce::Label* label) {
    if (label != &locationLabel_) return;
    double seconds = 0.0;
    if (document_ != nullptr && TransportManager::parseTimeText(locationLabel_.getText().toStdString(), seconds)) {
        const int64_t target = std::min(document_->secondsToSamples(seconds), transport_->getLength().samples());
        locateIfNotNegative(target);
        locationLabel_.setPosition(target);
        return;
    }
    locationLabel_.refresh(true);
}

// ---------------------------------------------------------------- projects

juce::String NerixComponent::describeLoadError(NerixDocument::LoadError error) const {
    switch (error) {
        case NerixDocument::LoadError::unsafeBaseFilename: return getString("ErrMsg_ProjectUnsafeName");
        case NerixDocument::LoadError::badSampleRate: return getString("ErrMsg_ProjectBadRate");
        case NerixDocument::LoadError::badTrackCount: return getString("ErrMsg_ProjectBadTrackCount");
        case NerixDocument::LoadError::none:
        case NerixDocument::LoadError::notParsed: break;
    }
    return getString("ErrMsg_ProjectNotParsed");
}

void NerixComponent::showOpenFailure(const juce::String& path, const juce::String& reason) {
    showMessageBox(getString("ErrMsg_OpenProject"), reason + "\n" + path);
}

bool NerixComponent::openProject(const juce::String& path) {
    if (!confirmCloseDocument(false)) return false;
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    const juce::String full = file.getFullPathName();
    // Only a regular file is read: a pipe or device would block the reader.
    std::error_code error;
    const auto status = std::filesystem::status(full.toStdString(), error);
    if (!std::filesystem::exists(status)) {
        showOpenFailure(full, getString("ErrMsg_ProjectNotFound"));
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        showOpenFailure(full, getString("ErrMsg_ProjectNotAFile"));
        return false;
    }
    if (juce::FileInputStream stream(file); !stream.openedOk()) {
        showOpenFailure(full, getString("ErrMsg_ProjectUnreadable"));
        return false;
    }
    auto doc = std::make_unique<NerixDocument>(full);
    if (doc->getRoot() == nullptr) {
        showOpenFailure(full, describeLoadError(doc->getLoadError()));
        return false;
    }
    if (const juce::String problem = checkTrackFilesToOpen(*doc);
        problem.isNotEmpty()) {
        showOpenFailure(full, problem);
        return false;
    }
    setDocument(std::move(doc), false);
    // A project opened during the start-up phase: no launcher follows.
    if (startupTimer_ != nullptr) startupTimer_->launcher = false;
    return true;
}

void NerixComponent::setFileChooser(FileChooserSeam chooser) { chooserSeam() = std::move(chooser); }

juce::String NerixComponent::chooseFileToOpen(const juce::String& title, const juce::String& pattern) {
    repaintWindowsNow();
    if (chooserSeam()) return chooserSeam()(title, pattern);
    juce::FileChooser chooser(title, juce::File(), pattern);
    keepNextModalAboveOwner();
    return chooser.browseForFileToOpen() ? chooser.getResult().getFullPathName() : juce::String();
}

bool NerixComponent::openProjectWithChooser() {
    if (!confirmCloseDocument(false)) return false;
    const juce::String path = chooseFileToOpen("Open", "*.lxprj");
    return path.isNotEmpty() && openProject(path);
}

void NerixComponent::setDocument(std::unique_ptr<NerixDocument> document, bool createdByThisProgram) {
    closeDocument();
    document_ = std::move(document);
    ownsProjectFiles_ = createdByThisProgram;
    if (document_ == nullptr) return;
    document_->setUserInterface(&prompts_);
    {
        const juce::SpinLock::ScopedLockType l(dropListLock_);
        dropList_ = std::make_unique<RecDropPositionList>();
    }
    locationLabel_.sampleRate = document_->getAudioDeviceFS();
    transportDocument_ = std::make_unique<TransportDocument>(*document_);
    transport_->setDocument(transportDocument_.get());
    transport_->setInputMetering(false);
    // A starting device prepares the transport itself, a recorder's files
    // at the device's rate; they are made once (a take never overwrites a
    // track). A device already running (the launcher metered its inputs)
    // does not start again: the transport is prepared here then. Playback
    // files are opened afresh for this project.
    const bool deviceOpen = openAudioDevice();
    transport_->prepareTransport(nullptr, !deviceOpen || document_->isRecorded());
    setMeterChannelsFromDocument();
    setTrackCount(document_->getNumberOfTracks());
    updateFormatLabel();
    auto* device = devices_ != nullptr ? devices_->getCurrentAudioDevice() : nullptr;
    trackView_->setNumActiveTracks(device != nullptr ? device->getActiveOutputChannels().countNumberOfSetBits() : 0);
    trackView_->reset();
    trackView_->setSampleRate(document_->getAudioDeviceFS());
    refreshFromDocument();
    performCommand(CommandIds::jumpToTop);
    loadWaveforms();
    updateDcOffsets();
    locationLabel_.refresh(true);
    transportStateChanged();
    if (recentFiles_ != nullptr) recentFiles_->add(document_->getFilePath());
    if (commands_ != nullptr) commands_->commandStatusChanged();
    repaint();
    // Without device settings (no device manager) there is nothing to change.
    if (!deviceOpen && audioSetting_ != nullptr) {
        deviceProblem_ = audioSetting_->getDeviceProblem();
        postTransportRequest(kDeviceUnavailable);
    }
}

bool NerixComponent::confirmCloseDocument(bool close) {
    if (document_ == nullptr) return true;
    if (document_->isRecorded()) {
        if (document_->getRoot() == nullptr || !document_->hasChanged()) return true;
        const int answer = askYesNoCancel(getString("Message_ClosingDocument"),
                                          getString("Message_DoYouWantToSaveTheChanges"));
        if (answer < 0) return false;
        // A save that fails has told the user; leaving would lose the changes.
        if (answer == 1 && !document_->save()) return false;
    }
    if (close) closeDocument();
    return true;
}

void NerixComponent::closeDocument() {
    if (document_ == nullptr) return;
    // The device stays open: the next project, or the launcher, runs on it.
    transport_->stop(true);
    const bool recorded = document_->isRecorded();
    if (!recorded) transport_->releaseRecorder();
    transport_->setDocument(nullptr);
    transportDocument_.reset();
    // A project this run made and never recorded goes away with its own
    // files only; a project opened from disk stays, whatever it says.
    if (ownsProjectFiles_ && document_->getRoot() != nullptr && !recorded) document_->deleteCreatedFiles();
    document_.reset();
    ownsProjectFiles_ = false;
    finishingShown_ = false;
    ffRew_->finish();
    trackView_->reset();
    updateFormatLabel();
    showLength(false, 0);
    locationLabel_.setPosition(0);
    transportStateChanged();
}

void NerixComponent::attachTransport() {
    if (devices_ == nullptr || deviceAttached_) return;
    devices_->addAudioCallback(transport_.get());
    deviceAttached_ = true;
}

bool NerixComponent::openAudioDevice() {
    if (audioSetting_ == nullptr || document_ == nullptr) return false;
    attachTransport();
    // The project's device goes through the device settings like every
    // other choice: only an accepted driver at an allowed rate stays open.
    // A project that names no complete setup runs on the device open now.
    const juce::String name = document_->getAudioDeviceName();
    const int bufferSize = document_->getAudioDeviceBufferSize();
    const int32_t rate = document_->getAudioDeviceFS();
    const bool complete = name.isNotEmpty() && bufferSize != 0 && rate != 0;
    // The named device is looked for among the type the project stored; a
    // type the settings do not offer leaves the current one.
    if (complete) audioSetting_->selectDeviceType(document_->getAudioDeviceType());
    const bool open =
        complete ? audioSetting_->openDeviceWithRate(name, bufferSize, rate) : audioSetting_->reopenCurrentDevice();
    auto* device = devices_->getCurrentAudioDevice();
    return open && device != nullptr && device->isPlaying();
}

void NerixComponent::closeAudioDevice() {
    if (devices_ == nullptr || !deviceAttached_) return;
    devices_->removeAudioCallback(transport_.get());
    devices_->closeAudioDevice();
    deviceAttached_ = false;
}

void NerixComponent::refreshFromDocument() {
    if (document_ == nullptr) return;
    const int64_t length = transport_->getLength().samples();
    // A recorded project without songs gets one song over the whole take.
    if (document_->isRecorded() && document_->getSongs().size() < 2 && length > 0) {
        document_->resetSongs(length);
        document_->save();
    }
    SongListBar& bar = trackView_->getSongListBar();
    // A project without songs gets one over everything, named as the
    // document names a first song (exports are named after it).
    if (document_->getSongs().empty()) {
        document_->resetSongs(length);
        document_->save();
    }
    bar.setSongs(document_->getSongs());
    trackView_->resetFades();
    showLength(false, length);
    trackView_->setDisplayGain(document_->getGainValue());
    trackView_->setFadesShown(document_->isRecorded(), true);
    refreshTrackViewModes();
    trackView_->setFadeInPosition(int64_t(document_->getFadeInPosition()));
    trackView_->setFadeOutPosition(int64_t(document_->getFadeOutPosition()));
    transport_->setFadeRange(AudioTime(int64_t(document_->getFadeInLength())),
                             AudioTime(int64_t(document_->getFadeOutLength())));
    const int64_t start = getStartOfFirstSong(), end = getEndOfLastSong();
    if (start >= 0 && end > start) transport_->setPlayRange(AudioTime(start), AudioTime(end));
    if (auto* player = transport_->getPlayer()) {
        const double gain = document_->getGainValue();
        player->setGain(float(gain > 0.0 ? gain : 1.0));
    }
    // A take on a FAT volume stops before a track file reaches its 4 GiB limit.
    const bool fat = FileSystemInfo(document_->getDocumentDirectory().toStdString()).isFat();
    transport_->setRecordLengthLimit(fat ? kFatRecordLengthLimit : -1);
}

bool NerixComponent::stopAndCloseDocument() { return confirmCloseDocument(true); }

void NerixComponent::fillMenu(juce::PopupMenu& menu) {
    if (menuFiller_ != nullptr) menuFiller_->fillApplicationMenu(menu);
}

void NerixComponent::paint(juce::Graphics& g) {
    const int w = getWidth(), cx = w / 2;
    g.fillAll(juce::Colour(0xff3c3c3c));
    g.setColour(juce::Colour(0xff000000));
    g.fillRect(cx - 250, 14, 500, 70);
    g.fillRect(0, 94, w, 2);
    g.fillRect(w - 39 * meterTracks_ - 56, 96, 2, getHeight() - 96);
    if (finishingShown_) {
        g.setColour(juce::Colours::white);
        g.drawText("Writing the end of the recording...", cx - 250, 14, 500, 70, juce::Justification::centred);
    }
}

}  // namespace Nerix

namespace Nerix {

// ---------------------------------------------------------------- dialogs

void NerixComponent::showPreferences() {
    preferences_->prepareToShow();
    showModalDialog(getString("PreferenceDialogTitle"), preferences_.get(), preferences_.get(),
                    juce::Colour(kDialogBackground), false);
    // Applied whatever the answer: Cancel leaves the committed values as they were.
    applyPopupHelpPreference();
    applyMeterPreferences();
    transport_->setDcOffsetCorrection(preferences_->committed.hideDcOffset);
}

void NerixComponent::exportSongs() {
    if (document_ == nullptr) return;
    transport_->stop(false);
    ExportManager* job = nullptr;
    {
        std::lock_guard lock(exportLock_);
        exportJob_ = std::make_unique<ExportManager>();
        job = exportJob_.get();
    }
    attachExportDialogs(*job);
    exportDialog_->setDocument(document_.get(), job);
    showModalDialog(getString("ExportCAP"), exportDialog_.get(), exportDialog_.get(), juce::Colour(kDialogBackground),
                    false);
    if (exportDialog_->result == 1) {
        runExportWithProgress(*job);
        refreshFromDocument();
    }
    {
        std::lock_guard lock(exportLock_);
        exportJob_.reset();
    }
    if (commands_ != nullptr) commands_->commandStatusChanged();
}

void NerixComponent::setAudioDeviceManager(juce::AudioDeviceManager* devices) {
    if (devices_ != nullptr) {
        devices_->removeChangeListener(this);
        if (deviceAttached_) devices_->removeAudioCallback(transport_.get());
    }
    deviceAttached_ = false;
    devices_ = devices;
    audioSetting_.reset();
    if (devices_ == nullptr) return;
    // The transport is the device's callback from the first period on: a
    // device without one plays the device manager's zeros, a full-scale DC
    // in DSD (and a device that loops back hands it to the meters for good).
    attachTransport();
    audioSetting_ = std::make_unique<AudioSetting>(devices_, &Preference::getInstance());
    devices_->addChangeListener(this);
}

bool NerixComponent::showQuickLauncher(int tab, bool noProjectChosen) {
    if (audioSetting_ == nullptr) return noProjectChosen;
    if (document_ != nullptr) transport_->stop(false);
    if (!confirmCloseDocument(false)) return noProjectChosen;
    bool chosen = noProjectChosen;
    {
        const DeviceChooserScope choosing(deviceChoosersOpen_);
        QuickLauncherComponent launcher(this, noProjectChosen);
        // A device that stopped by itself is waited for, not reopened here.
        noteDeviceLoss();
        // The device inputs are metered while the launcher is open.
        if (!lostDevice_ && audioSetting_->reopenCurrentDevice()) attachTransport();
        transport_->setInputMetering(true);
        if (auto* device = devices_->getCurrentAudioDevice())
            setInputMeterChannelCount(device->getActiveInputChannels().countNumberOfSetBits());
        else
            setMeterChannelsFromDocument();
        audioSetting_->takeSnapshot();
        launcher.setAudioSetting(audioSetting_.get());
        launcher.tabs.setCurrentTabIndex(tab);
        // No title bar, but a name for the window manager.
        const juce::String name = getString("QL_WindowTitle");
        showModalDialog({}, &launcher, &launcher, juce::Colour(kDialogBackground), false,
                        name.isNotEmpty() ? name : juce::String("Quick Launcher"));
        chosen = launcher.noProjectChosen;
    }
    transport_->setInputMetering(false);
    noteDeviceLoss();
    if (!lostDevice_) audioSetting_->reopenCurrentDevice();
    setMeterChannelsFromDocument();
    for (int row = 0; row < trackView_->getTrackCount(); ++row)
        if (auto* pane = trackView_->getPane(row)) pane->restartDrawing();
    if (commands_ != nullptr) commands_->commandStatusChanged();
    return chosen;
}

void NerixComponent::showProjectSettings() {
    if (audioSetting_ == nullptr || document_ == nullptr) return;
    noteDeviceLoss();
    audioSetting_->takeSnapshot();
    // One dialog per run: its panel listens to the device settings and it
    // holds the project, and neither may outlive the run (a device change
    // after the project was closed would reach a dialog holding a project
    // that is gone).
    ProjectSettingComponent dialog;
    dialog.onDeviceClosed = [this] { performCommand(CommandIds::stop); };
    dialog.setDocument(audioSetting_.get(), document_.get());
    {
        const DeviceChooserScope choosing(deviceChoosersOpen_);
        showModalDialog(getString("ProjectSettingDialogTitle"), &dialog, &dialog, juce::Colour(kDialogBackground),
                        false);
    }
    if (commands_ != nullptr) commands_->commandStatusChanged();
}

void NerixComponent::saveProjectAs() {
    if (document_ == nullptr) return;
    if (saveAs_ == nullptr) saveAs_ = std::make_unique<SaveAsComponent>();
    const juce::String before = document_->getProjectName();
    saveAs_->setDocument(document_.get());
    showModalDialog(getString("SaveProjectAs"), saveAs_.get(), saveAs_.get(), juce::Colour(kDialogBackground), false);
    if (document_ != nullptr && document_->getProjectName() != before && recentFiles_ != nullptr)
        recentFiles_->add(document_->getFilePath());
    if (commands_ != nullptr) commands_->commandStatusChanged();
}

bool NerixComponent::importAudioFile(const juce::String& sourcePath) {
    if (!confirmCloseDocument(false)) return false;
    const juce::File source(sourcePath);
    const juce::String name = source.getFileNameWithoutExtension();
    const juce::String location = source.getParentDirectory().getFullPathName();
    NerixEncoder encoder(sourcePath, location, name, devices_ != nullptr && devices_->getCurrentAudioDevice()
                                                         ? devices_->getCurrentAudioDevice()->getName()
                                                         : juce::String(),
                         0, &prompts_);
    // A source that does not open, or a project the user declined: nothing to say.
    if (!encoder.isReady()) return false;
    bool enoughSpace = true, withinLimit = true;
    if (!encoder.checkSpace(enoughSpace, withinLimit)) {
        showMessageBox(getString("ErrMsgTitle_UnableCreateProject"),
                       getString(!withinLimit ? "ErrMsg_FileSizeExceededExpt" : "ErrMsg_InsufficientDiskSpage"));
        return false;
    }
    auto doc = encoder.encode(makeProgressDialogRunner());
    if (doc == nullptr) return false;
    doc->setRecorded();
    doc->save();
    setDocument(std::move(doc), true);
    return true;
}

void NerixComponent::importAudioFile() {
    const juce::String path = chooseFileToOpen("Open", "*.dsf;*.dff;*.wsd");
    if (path.isNotEmpty()) importAudioFile(path);
}

}  // namespace Nerix
