// The application's recording: the recorder parameters over the host, the
// recording settings and the library.
#include "CLXApp.h"
#include "RecordingControl.h"
#include "SystemEvents.h"

#include <player/app/host/DeviceVolume.h>
#include <player/device/DeviceSelection.h>
#include <player/engine/recorders/Recorders.h>
#include <player/parameters/actions/UndoableActions.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/recsettings/RecSettingParameters.h>

#include <shared/support/CZRTResource.h>

namespace Lumivex {

// Does nothing unless the host, the device, the settings windows and the library all exist, so
// attach those first. The dialogs, the song information and the command manager are not required
// here. Their callbacks look the members up at each call and do without the ones that are missing.
// The callbacks capture this object and reach its members through it, so detachRecording has to
// run before those members go.
void CLXApp::attachRecording() {
    if (!host_ || !device_ || !settingsWindows_ || !library_) return;
    RecordingControl::Context context{LXParameterManager::getInstance(),
                                      *host_,
                                      *device_,
                                      settingsWindows_->recordingSettings(),
                                      *library_,
                                      postToMessageThread,
                                      [](const juce::String& key) {
                                          // A text missing from the table shows as its key, never as nothing.
                                          auto* strings = CZRTSingleton<CZRTResource>::peekInstance();
                                          // The table itself may not exist yet or any more; the
                                          // empty string then leads to the key as well.
                                          const juce::String text = strings ? strings->getString(key) : juce::String();
                                          return text.isNotEmpty() ? text : key;
                                      },
                                      [this](const juce::String& title, const juce::String& message) {
                                          if (dialogManager_)
                                              DialogManager::showWarningDeferred(*dialogManager_, title, message);
                                      },
                                      [this] {
                                          if (host_) host_->stop();
                                      },
                                      [this] {
                                          if (songInfo_) songInfo_->refresh();
                                      },
                                      [this](const std::string& name) {
                                          // Without a command manager the answer is false and no
                                          // action is created, so the caller can tell that the
                                          // playlist was not made.
                                          return commandManager_ &&
                                                 commandManager_->performAction(new CreatePlaylistAction(name), true,
                                                                                "Action_CreatePlaylist", false);
                                      },
                                      [this](int status) { device_->sendRecordStatus(status); },
                                      [this](bool software) {
                                          if (settingsWindows_) settingsWindows_->deviceVolume().setVolumeMode(software);
                                      }};
    recording_ = std::make_unique<RecordingControl>(std::move(context));
    // An audio device that arrives while none runs may be the one the
    // settings name: the device manager opens it again (as its own USB watch
    // does). A running device is left alone.
    systemEvents_ = std::make_unique<SystemEvents>(*host_, [this](bool arrived) {
        // The shutdown test stands before the first use of the device manager, so a late drive or
        // power event does not reach into a device that is already shut down. A removal (arrived
        // is false) skips the reopening.
        if (arrived && device_ && !device_->isShutDown() && !device_->getDeviceManager().isRunning())
            device_->getDeviceManager().deviceConnected();
        // Runs for arrivals and removals alike, and after the reopening above, so the settings
        // windows look at the devices once the device manager has dealt with the arrival.
        if (settingsWindows_) settingsWindows_->audioDevicesChanged();
    });
}

// Needs the host and the device, which are used here without a test. The adapter below lives on
// the stack, so it serves the selection functions during this call only.
void CLXApp::selectMakerDeviceIfConnected() {
    // The host keeps the rate and buffer size of each of the maker's devices.
    struct Selection final : DeviceSelectionHost {
        explicit Selection(CLXHost& host) : host_(host) {}
        double getValue(const std::string& name) const override { return host_.getDeviceSelectionValue(name); }
        void setValue(const std::string& name, double value) override { host_.setDeviceSelectionValue(name, value); }
        void setIdealAudioDeviceSampleRate(double rate) override { host_.setIdealAudioDeviceSampleRate(rate); }
        CLXHost& host_;
    } selection(*host_);
    connectToDeviceMachine();
    const SystemUsbDeviceTree usb;
    auto& manager = device_->getDeviceManager();
    // The second kind of device is looked for only when the first call returns false. With both
    // attached, a true from the first ends the search and the other device is left as it is.
    if (!selectQoIDeviceIfConnected(manager, usb, selection)) selectTDDAC3RDeviceIfConnected(manager, usb, selection);
}

// Takes down in the reverse order of attachRecording: the events stop first, so none arrives while
// the recording control is being destroyed. Resetting an empty pointer does nothing, so this may
// also be called when attachRecording returned early or a second time.
void CLXApp::detachRecording() {
    systemEvents_.reset();
    recording_.reset();
}

// Fills the four input slots, a recorder and a monitor for each of PCM and DSD. The transports own
// the new objects, and whatever a slot held before is destroyed.
void CLXApp::addInputTransports(CLXHost::Transports& transports) {
    transports.pcmRecorder = std::make_unique<CAudioFileRecorderPcmDynamicControl>();
    transports.dsdRecorder = std::make_unique<CAudioFileRecorderDsdDynamicControl>();
    transports.pcmMonitor = std::make_unique<CAudioFileInputMonitorPcmDynamicControl>();
    transports.dsdMonitor = std::make_unique<CAudioFileInputMonitorDsdDynamicControl>();
}

// Builds a fresh snapshot at each call from the recording settings and their named parameters.
// Without the settings windows the result keeps its default values.
SongInformationParameters::Hooks::Recording CLXApp::recordingInformation() {
    SongInformationParameters::Hooks::Recording r;
    if (!settingsWindows_) return r;
    RecSettingParameters& settings = settingsWindows_->recordingSettings();
    // A parameter that is not registered gives an empty text, so the fields read this way need no
    // test of their own.
    const auto text = [](std::string_view name) {
        const auto* p = LXParameterManager::getInstance().getParameter(name);
        return p ? p->getValue().asString() : std::string();
    };
    // Has to come before TotalRecTime is read below, or the panel would be given the text from
    // before this update.
    settings.updateTotalRecTime();
    r.title = text(ParameterName::RecSetting::RecordingFileName);
    r.format = settings.getRecordingFormatText();
    r.totalTime = text(ParameterName::RecSetting::TotalRecTime);
    r.sampleRate = settings.getCurrentDeviceSampleRate();
    r.bits = settings.getRecordingBitDepth();
    // The phono equaliser the recording goes through, when one is chosen.
    const auto* phonoEq = LXParameterManager::getInstance().getParameter(ParameterName::RecSetting::PhonoEQType);
    // The value 0 means no equaliser and leaves the field at its default; any other value, such as
    // 2, puts the equaliser's text there.
    if (phonoEq != nullptr && phonoEq->getValue().asInt() != 0) r.phonoEq = settings.getPhonoEqTypeText();
    return r;
}

}  // namespace Lumivex
