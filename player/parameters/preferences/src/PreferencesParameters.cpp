/*
 * Connects the preferences parameters in the registry to the audio device manager, the host and
 * the export settings. A client's write reaches an on... handler through a listener, the handler
 * changes the device or host, and the refresh methods write the resulting lists and values back
 * into the registry. List values are positions, so the handlers must read them by the same layout
 * the refreshes used to build the lists. Jobs that were posted or listeners left in the registry
 * reach the object through a shared pointer that its destructor clears. A smaller class at the end
 * keeps the device rate display up to date in the same way.
 */
#include <player/parameters/preferences/PreferencesParameters.h>
#include <player/ui/TextHelpers.h>
#include <player/app/params/OwnerListener.h>

#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ValueTexts.h>

#include <shared/dsp/control/ReplayGainLevel.h>
#include <shared/support/COgpPreferences.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

namespace Lumivex {

namespace N = ParameterName::Preferences;

namespace {

// This is 64 times 44100 Hz, the lowest standard DSD rate. Rates from here up are treated as DSD,
// lower ones as PCM.
constexpr double kDsdRateHz = 2822400.0;

// Keeps the order of the names, so an index into the juce array is also the value of the list
// parameter.
std::vector<std::string> toStrings(const juce::StringArray& names) {
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(n.toStdString());
    return out;
}

}  // namespace

// Used by attach for the work that is not posted; it only takes over the constructors of the
// shared base.
class PreferencesParameters::Listener final : public OwnerListener<PreferencesParameters> {
public:
    using OwnerListener::OwnerListener;
};

// Posts the work to the message thread with the value written. While one
// job waits, further writes join it (the job takes the latest value) instead
// of queueing their own: a burst of writes, or of OK presses, costs one run.
class PreferencesParameters::MergingListener final : public ValueOrTriggerListener {
public:
    using Work = void (PreferencesParameters::*)(const ParameterValue&);
    using Post = std::function<void(std::function<void()>)>;
    MergingListener(std::shared_ptr<std::atomic<PreferencesParameters*>> owner, Post post, Work work, bool onTrigger)
        : ValueOrTriggerListener(onTrigger), owner_(std::move(owner)), post_(std::move(post)), work_(work) {}

private:
    // Shared by the listener and its posted job, so the job can still read it if the listener is
    // gone by then. queued is true from the moment a write decides to post until the job has taken
    // the value; lock guards both fields.
    struct Waiting {
        std::mutex lock;
        bool queued = false;
        ParameterValue value;
    };

    void run(ParameterBase& p) override {
        // Once the owner is destroyed its listeners may still sit in the registry, and writes then
        // end here.
        if (owner_->load() == nullptr) return;
        {
            std::lock_guard guard(waiting_->lock);
            // Stored before the check for a waiting job, so a write that joins still leaves its
            // value: after writes of 1, 2 and 3 during one wait, the work runs once, with 3.
            waiting_->value = p.getValue();
            if (std::exchange(waiting_->queued, true)) return;
        }
        // Posted after the lock is released, because a post that ran the job at once would lock
        // the same mutex again and hang. The job captures copies and never the listener itself.
        post_([owner = owner_, waiting = waiting_, work = work_] {
            ParameterValue value;
            {
                // Taken first: a write that comes while the work runs gets a run of its own.
                std::lock_guard guard(waiting->lock);
                waiting->queued = false;
                value = waiting->value;
            }
            // The owner is looked up when the job runs, not when it was posted, so a job left over
            // after destruction does nothing. The lock is already free here, and the work may take
            // long without holding up writers.
            if (PreferencesParameters* o = owner->load()) (o->*work)(value);
        });
    }

    std::shared_ptr<std::atomic<PreferencesParameters*>> owner_;
    Post post_;
    Work work_;
    // One per listener, so only writes to the same parameter merge; a sample rate change never
    // swallows a device change.
    std::shared_ptr<Waiting> waiting_ = std::make_shared<Waiting>();
};

// The parameters must be registered before this runs, since attach and attachPosted pass over
// names they do not find. Handlers that ignore the value, such as onOk, are attached with
// onTrigger set.
PreferencesParameters::PreferencesParameters(LXParameterManager& registry, CLXAudioDeviceManager& devices,
                                             COgpPreferences& deviceSettings, PreferencesHost& host,
                                             ExportSettings& exports, TextLookup lookup, Hooks hooks)
    : registry_(registry),
      devices_(devices),
      deviceSettings_(deviceSettings),
      host_(host),
      exports_(exports),
      lookup_(std::move(lookup)),
      hooks_(std::move(hooks)),
      self_(std::make_shared<std::atomic<PreferencesParameters*>>(this)) {
    using P = PreferencesParameters;
    // Everything that opens, closes or restarts the device, and the window's
    // snapshot, OK and Cancel, runs on the message thread: one thread changes
    // the device and rebuilds the lists, in the order the writes came, and
    // the thread that applies every client's writes is never held up by it.
    attachPosted(N::ShowPreferencesWindow, &P::onShowWindow, false);
    attachPosted(N::Ok, &P::onOk, true);
    attachPosted(N::Cancel, &P::onCancel, true);
    attachPosted(N::ShowControlPanel, &P::onShowControlPanel, true);
    attachPosted(N::DeviceType, &P::onDeviceType, false);
    attachPosted(N::DriverName, &P::onOutputDevice, false);
    attachPosted(N::InputDriverName, &P::onInputDevice, false);
    attachPosted(N::SampleRate, &P::onSampleRate, false);
    attachPosted(N::BufferSize, &P::onBufferSize, false);
    attachPosted(N::Channel, &P::onOutputChannel, false);
    attachPosted(N::InputChannel, &P::onInputChannel, false);
    // The temporary folder, warning and ReplayGain handlers neither open nor restart the device,
    // so they can run directly on the writing thread. PlayerQuality restarts it and is therefore
    // posted.
    attach(N::SelectedTempFolder, &P::onSelectedTempFolder, false);
    attach(N::TempFolderList, &P::onTempFolderList, false);
    attach(N::ResetWarnings, &P::onResetWarnings, true);
    attachPosted(N::PlayerQuality, &P::onPlayerQuality, false);
    attach(N::ReplayGain, &P::onReplayGain, false);
    devices_.addListener(this);
}

// Leaves the device manager first so that no new refresh is scheduled, then clears the shared
// pointer, which turns waiting jobs and the listeners still held by the parameters into no-ops.
PreferencesParameters::~PreferencesParameters() {
    devices_.removeListener(this);
    self_->store(nullptr);
}

void PreferencesParameters::attach(std::string_view name, void (PreferencesParameters::*work)(const ParameterValue&),
                                   bool onTrigger) {
    // The parameter takes ownership of the listener, so nothing here deletes it.
    if (auto* p = registry_.getParameter(name)) p->addOwnedListener(new Listener(self_, work, onTrigger));
}

void PreferencesParameters::attachPosted(std::string_view name,
                                         void (PreferencesParameters::*work)(const ParameterValue&), bool onTrigger) {
    auto* p = registry_.getParameter(name);
    if (p == nullptr) return;
    if (!hooks_.post) {
        attach(name, work, onTrigger);
        return;
    }
    p->addOwnedListener(new MergingListener(self_, hooks_.post, work, onTrigger));
}

void PreferencesParameters::scheduleRefresh() {
    // Only the notification that turns the flag on posts a job; later ones return until that job
    // has started. Without a post hook, notifications refresh nothing.
    if (refreshPending_.exchange(true) || !hooks_.post) return;
    hooks_.post([self = self_] {
        if (auto* owner = self->load()) {
            // Cleared before the refresh, so a notification that arrives while the lists are being
            // rebuilt posts another one. Clearing it afterwards would lose that change.
            owner->refreshPending_ = false;
            owner->refreshDeviceParameters();
        }
    });
}

std::string PreferencesParameters::text(std::string_view key) const {
    // Without a lookup the key itself is shown.
    return lookup_ ? lookup_(key) : std::string(key);
}

void PreferencesParameters::setInt(std::string_view name, int value) {
    if (auto* p = registry_.getParameter(name)) p->setValue(ParameterValue::fromInt(value));
}

void PreferencesParameters::setString(std::string_view name, const std::string& value) {
    if (auto* p = registry_.getParameter(name)) p->setValue(ParameterValue::fromString(value));
}

// The bounds come from the items: three items give 0 to 2, and an empty list gives a maximum of
// -1.
void PreferencesParameters::setList(std::string_view name, const std::vector<std::string>& items, int value) {
    if (auto* p = registry_.getParameter(name))
        p->setList(items, ParameterValue::fromInt(0), ParameterValue::fromInt(static_cast<int>(items.size()) - 1),
                   ParameterValue::fromInt(value));
}

int PreferencesParameters::intValue(std::string_view name) const {
    const auto* p = registry_.getParameter(name);
    return p ? p->getValue().asInt() : 0;
}

// ---- refreshes ----

namespace {
constexpr const char* kSimulatedOutputName = "Simulated Output";
}  // namespace

// Rebuilds every list of the device page from the manager's present state, whatever the client
// wrote before. That is why handlers call it after an error: it replaces the refused choice with
// what is really in use.
void PreferencesParameters::refreshDeviceParameters() {
    auto* device = devices_.getCurrentAudioDevice();
    const juce::String type = devices_.getCurrentDeviceTypeName();
    setInt(N::ShowControlPanel_Visible, devices_.hasControlPanel() ? 1 : 0);

    const juce::StringArray types = devices_.getAvailableDeviceTypes();
    setList(N::DeviceType, toStrings(types), types.indexOf(type));

    // Entry 0 is "--" for no device, so each device sits one place after its index in names: with
    // A and B listed and B open, the value is 2. An open name that is missing from the list gives
    // -1 + 1 = 0. nameAt undoes this shift.
    auto deviceList = [&](std::string_view name, const juce::StringArray& names, const juce::String& open) {
        std::vector<std::string> items{"--"};
        // The program's own simulated output keeps its name in the settings;
        // it is shown in the user's language.
        for (const auto& n : names)
            items.push_back(n == kSimulatedOutputName ? text("Device_SimulatedOutput") : n.toStdString());
        setList(name, items, open.isEmpty() ? 0 : names.indexOf(open) + 1);
    };
    // Without a device both names stay empty, and both lists then show "--".
    const juce::String outputName = device ? devices_.getCurrentDeviceName(false) : juce::String();
    const juce::String inputName = device ? devices_.getCurrentDeviceName(true) : juce::String();
    deviceList(N::DriverName, devices_.getOutputDeviceNames(), outputName);
    deviceList(N::InputDriverName, devices_.getInputDeviceNames(), inputName);

    refreshSampleRateList();

    if (device) {
        std::vector<std::string> items;
        auto sizes = devices_.getBufferSizes();
        // A size the list does not hold: the device's list is asked for again.
        if (!sizes.contains(devices_.getCurrentBufferSize())) {
            devices_.updateBufferSizes();
            sizes = devices_.getBufferSizes();
        }
        for (int size : sizes) items.push_back(std::to_string(size) + " " + text("Pref_Samples"));
        setList(N::BufferSize, items, sizes.indexOf(devices_.getCurrentBufferSize()));
        setList(N::Channel, toStrings(devices_.getOutputChannelPairNames()), devices_.getOutputChannelIndex());
    } else {
        // Empty lists replace those of the device that was open before, which would otherwise
        // still be offered.
        setList(N::BufferSize, {}, 0);
        setList(N::Channel, {}, 0);
    }
    // Input channels depend on an open input and not just on a device, as a device may be open for
    // output only.
    if (inputName.isNotEmpty())
        setList(N::InputChannel, toStrings(devices_.getInputChannelPairNames()), devices_.getInputChannelIndex());
    else
        setList(N::InputChannel, {}, 0);

    std::string latency;
    if (device) {
        const double rate = devices_.getCurrentSampleRate();
        // The time one buffer lasts: 512 samples at 44100 Hz give 512 / 44100 * 1000, shown as
        // 11.6 ms. A rate of 0 gives 0.0 instead of a division by zero.
        const double ms = rate > 0 ? devices_.getCurrentBufferSize() / rate * 1000.0 : 0.0;
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, " : %.1f ms", ms);
        latency = text("Pref_Latency") + buffer;
    }
    setString(N::Latency, latency);
}

// Lists the device's rates followed by one entry for Auto, whose position equals the number of
// rates: with 44100, 48000 and 96000 it is 3. onSampleRate and onOk recognise Auto by that
// position, so it must stay last.
void PreferencesParameters::refreshSampleRateList() {
    std::vector<std::string> items;
    int value = 0;
    if (devices_.getCurrentAudioDevice()) {
        const auto rates = devices_.getSampleRates();
        for (double rate : rates)
            items.push_back(std::string("1\x1E") + formatSampleRateText(rate, true).toStdString());
        if (!items.empty()) items.push_back("1\x1E" + text("Pref_SampleRateAuto"));
        // Shows the rate the user chose, not the one the device runs at. A chosen rate the device
        // does not offer gives -1.
        value = host_.getSynchronizeSampleRate() ? rates.size() : rates.indexOf(host_.getIdealSampleRate());
    }
    setList(N::SampleRate, items, value);
}

void PreferencesParameters::refreshPlayerQualityList() {
    // Without a device the rate counts as 0, which selects the PCM text.
    const auto rate = static_cast<int64_t>(devices_.getCurrentAudioDevice() ? devices_.getCurrentSampleRate() : 0.0);
    setList(N::PlayerQuality,
            {text(rate >= static_cast<int64_t>(kDsdRateHz) ? "Pref_PlayerQualityDsdOutput" : "Pref_PlayerQualityPcmOutput")},
            0);
}

// Does more than its name says: it refreshes the device page, the folders, the update switch, the
// quality list and the ReplayGain mode.
void PreferencesParameters::refreshTempFolders() {
    refreshDeviceParameters();
    setList(N::TempFolderList, exports_.temporaryFolders(), 0);
    const auto folder = exports_.item(ExportSet::Common, ExportItemIndex::kCommonTempFolder);
    setString(N::SelectedTempFolder, folder ? folder->displayText() : std::string());
    setInt(N::AutoUpdate, host_.getAutoUpdate() ? 1 : 0);
    refreshPlayerQualityList();
    host_.restoreReplayGainSetting();
}

// Only records the rate and logs it. The device is not touched and the list is not rebuilt, so
// callers refresh it themselves.
void PreferencesParameters::setIdealAudioDeviceSampleRate(double rateHz) {
    host_.setIdealSampleRate(rateHz);
    juce::Logger::writeToLog("m_idealAudioDeviceSampleRate: " + juce::String(rateHz));
}

// ---- the window ----

void PreferencesParameters::onShowWindow(const ParameterValue& v) {
    // Any value other than 1 counts as closed. Closing takes no snapshot but still refreshes the
    // values below.
    windowShown_ = v.asInt() == 1;
    if (windowShown_) {
        // onCancel restores the device from these saved settings, so they have to be taken before
        // the window can change anything.
        devices_.saveSettings(deviceSettings_);
        exports_.loadFromRegistry(ExportSet::Common);
        host_.saveSettings();
        // What the window may change of the host, for its Cancel.
        shownWith_ = {host_.getSynchronizeSampleRate(), host_.getIdealSampleRate(), host_.getHighQuality(),
                      intValue(N::ReplayGain)};
    }
    // Comes after the snapshot, because it lets the host write the ReplayGain parameter that the
    // snapshot has just read.
    refreshTempFolders();
}

void PreferencesParameters::onOk(const ParameterValue&) {
    // Only the window that is shown has an OK; a second press finds it closed.
    if (!windowShown_ || devices_.isShuttingDown()) return;
    // Cleared before the work, so that a second OK or a Cancel still waiting in the queue finds
    // the window closed and returns.
    windowShown_ = false;
    devices_.saveSettings(deviceSettings_);
    // Auto is the entry after the last rate, so with three rates the value 3 turns the rate
    // following on.
    host_.setSynchronizeSampleRate(intValue(N::SampleRate) == devices_.getSampleRates().size());
    // A device that is missing or stands still gets one more attempt to start; if that gives an
    // error text, playback is stopped.
    if (!devices_.getCurrentAudioDevice() || !devices_.isRunning()) {
        if (devices_.restartAudioDevice().isNotEmpty()) host_.stop();
    }
    exports_.saveToRegistry(ExportSet::Common);
    const bool autoUpdate = intValue(N::AutoUpdate) == 1;
    // Compared with the host's old setting before that is overwritten below, so the check starts
    // only when the switch goes from off to on.
    if (!host_.getAutoUpdate() && autoUpdate && hooks_.launchSilentUpdateCheck) hooks_.launchSilentUpdateCheck();
    host_.setAutoUpdate(autoUpdate);
    if (devices_.getCurrentAudioDevice()) {
        const juce::String name = devices_.getCurrentDeviceName(false);
        const int rate = static_cast<int>(devices_.getCurrentSampleRate());
        const int size = devices_.getCurrentBufferSize();
        // The rate and buffer size are remembered separately for two kinds of driver, told apart
        // by a part of the device name. Other devices are not remembered here.
        if (name.contains("VARN Ex ASIO Driver"))
            host_.rememberDriverSettings(PreferencesHost::Driver::MultiChannel, rate, size);
        else if (name.contains("VARN 2ch 1zar Audio Device"))
            host_.rememberDriverSettings(PreferencesHost::Driver::TwoChannelDac, rate, size);
    }
    if (hooks_.updateTotalRecTime) hooks_.updateTotalRecTime();
    // Saved after the rate following, the update switch and the driver settings have been handed
    // to the host, so that they are part of what is written.
    host_.saveSettings();
    setInt(N::ShowPreferencesWindow, 0);
}

void PreferencesParameters::onCancel(const ParameterValue&) {
    // A window that is not shown changed nothing, so its Cancel has nothing
    // to put back. A shown one's puts back what the window changes (the
    // device, and of the host the rate following, the chosen rate, the
    // conversion quality and the ReplayGain mode), and nothing else: the
    // volume, the view and the rest of the host's settings stay as they are.
    if (!windowShown_ || devices_.isShuttingDown()) return;
    windowShown_ = false;
    const WindowSnapshot shown = shownWith_;
    // The host's rates go back before the device does, because the rate list rebuilt after the
    // device's notifications is read from them.
    host_.setSynchronizeSampleRate(shown.synchronize);
    host_.setIdealSampleRate(shown.idealRate);
    // Has to be found out before the next line overwrites the current quality.
    const bool qualityChanged = host_.getHighQuality() != shown.highQuality;
    host_.setHighQuality(shown.highQuality);
    setInt(N::ReplayGain, shown.replayGain);
    devices_.restoreSettings(deviceSettings_);
    // A changed quality takes effect through a restart, as in onPlayerQuality. The error text is
    // dropped because the next line checks whether a device is running anyway.
    if (qualityChanged) (void)devices_.restartAudioDevice();
    if (!devices_.getCurrentAudioDevice() || !devices_.isRunning()) host_.stop();
    setInt(N::ShowPreferencesWindow, 0);
}

void PreferencesParameters::onShowControlPanel(const ParameterValue&) { devices_.showControlPanel(); }

// ---- the device page ----

void PreferencesParameters::onDeviceType(const ParameterValue& v) {
    const juce::StringArray types = devices_.getAvailableDeviceTypes();
    const int index = v.asInt();
    // An index outside the list becomes an empty type name.
    devices_.setAudioDeviceType(index >= 0 && index < types.size() ? types[index] : juce::String());
    // Refreshed with or without an error, since the devices, rates, sizes and channels all depend
    // on the type.
    refreshDeviceParameters();
}

namespace {
// Turns a device list value back into a name: 2 gives names[1], while 0, the "--" entry, and
// values past the end give an empty name.
juce::String nameAt(const juce::StringArray& names, int listValue) {
    return listValue > 0 && listValue <= names.size() ? names[listValue - 1] : juce::String();
}
}  // namespace

void PreferencesParameters::onOutputDevice(const ParameterValue& v) {
    const juce::String output = nameAt(devices_.getOutputDeviceNames(), v.asInt());
    // The input comes from its own parameter, so choosing an output keeps the input selected
    // beside it.
    const juce::String input = nameAt(devices_.getInputDeviceNames(), intValue(N::InputDriverName));
    const bool open = devices_.getCurrentAudioDevice() != nullptr;
    // A new output starts with its first channel pair and no requested buffer size, while the
    // input channel and the running rate are carried over. onInputDevice does the reverse and
    // keeps the output channel and the buffer size.
    const juce::String error = devices_.setAudioDevice(output, input, devices_.getInputChannelIndex(), 0, 0,
                                                       open ? devices_.getCurrentSampleRate() : 0.0);
    bool idealChanged = false;
    // The chosen rate follows the rate the current song wants, not the one the new device opened
    // with.
    if (host_.getWantedSampleRate() != host_.getIdealSampleRate()) {
        setIdealAudioDeviceSampleRate(host_.getWantedSampleRate());
        idealChanged = true;
    }
    // The full refresh already includes the rate list, so the smaller one is needed only without
    // an error. Other changes arrive with the manager's notification.
    if (error.isNotEmpty()) refreshDeviceParameters();
    else if (idealChanged) refreshSampleRateList();
}

void PreferencesParameters::onInputDevice(const ParameterValue& v) {
    const juce::String output = nameAt(devices_.getOutputDeviceNames(), intValue(N::DriverName));
    const juce::String input = nameAt(devices_.getInputDeviceNames(), v.asInt());
    const bool open = devices_.getCurrentAudioDevice() != nullptr;
    const juce::String error =
        devices_.setAudioDevice(output, input, 0, devices_.getOutputChannelIndex(),
                                open ? devices_.getCurrentBufferSize() : 0, open ? devices_.getCurrentSampleRate() : 0.0);
    // Read after the switch, which may have changed the rate or left no device at all; that case
    // counts as 0.
    const double rateNow = devices_.getCurrentAudioDevice() ? devices_.getCurrentSampleRate() : 0.0;
    bool idealChanged = false;
    if (rateNow != host_.getIdealSampleRate()) {
        setIdealAudioDeviceSampleRate(rateNow);
        idealChanged = true;
    }
    if (error.isNotEmpty()) refreshDeviceParameters();
    else if (idealChanged) refreshSampleRateList();
}

void PreferencesParameters::onSampleRate(const ParameterValue& v) {
    const auto rates = devices_.getSampleRates();
    const int index = v.asInt();
    // The Auto entry and any index outside the list give 0 here; Auto is handled before this rate
    // is used.
    const double rate = index >= 0 && index < rates.size() ? rates[index] : 0.0;
    const double songRate = host_.getCurrentSongSampleRate();
    if (index == rates.size()) {
        host_.setSynchronizeSampleRate(true);
        // Without a current song there is no rate to derive, so only the following is switched on
        // and the device keeps its rate.
        if (songRate > 0) (void)devices_.setSampleRate(host_.chooseDeviceSampleRate(songRate), true);
        return;
    }
    // The players convert between PCM rates and from DSD to PCM, never between two DSD rates.
    if (songRate >= kDsdRateHz && rate >= kDsdRateHz && rate != songRate && host_.isPlayerRunning()) {
        // With a 2822400 Hz song playing, a choice of 5644800 is refused, while 44100 passes.
        // Nothing has been changed yet, so the refresh simply puts the list back to the setting in
        // force.
        refreshDeviceParameters();
        if (hooks_.showWarning)
            hooks_.showWarning(text("Pref_CannotChangeSampleRate"), text("Pref_CannotChangeSampleRateMessage"));
        return;
    }
    host_.setSynchronizeSampleRate(false);
    // The new rate is recorded before the device is asked, because the list takes its selected
    // entry from the host.
    if (rate != host_.getIdealSampleRate()) {
        setIdealAudioDeviceSampleRate(rate);
        refreshSampleRateList();
    }
    if (devices_.setSampleRate(rate, false).isNotEmpty()) refreshDeviceParameters();
}

void PreferencesParameters::onBufferSize(const ParameterValue& v) {
    const auto sizes = devices_.getBufferSizes();
    const int index = v.asInt();
    // An index outside the list asks for size 0. On success nothing is rebuilt here; an error
    // brings back the size in use.
    if (devices_.setBufferSize(index >= 0 && index < sizes.size() ? sizes[index] : 0).isNotEmpty())
        refreshDeviceParameters();
}

void PreferencesParameters::onOutputChannel(const ParameterValue& v) {
    if (devices_.setOutputChannelIndex(v.asInt()).isNotEmpty()) refreshDeviceParameters();
}

void PreferencesParameters::onInputChannel(const ParameterValue& v) {
    if (devices_.setInputChannelIndex(v.asInt()).isNotEmpty()) refreshDeviceParameters();
}

// ---- the other page ----

void PreferencesParameters::onSelectedTempFolder(const ParameterValue& v) {
    const std::string folder = v.asString();
    if (!isWritableFolder(folder)) {
        // Only an existing folder we may write into is taken; the field goes back to the one in use.
        juce::Logger::writeToLog("Preferences: temporary folder refused (not a writable folder): " +
                                 juce::String::fromUTF8(folder.c_str()));
        // The refused text is replaced by the stored folder, or by an empty text when none is
        // stored.
        const auto stored = exports_.item(ExportSet::Common, ExportItemIndex::kCommonTempFolder);
        setString(N::SelectedTempFolder, stored ? stored->displayText() : std::string());
        return;
    }
    exports_.setItemText(ExportSet::Common, ExportItemIndex::kCommonTempFolder, folder);
    auto list = exports_.temporaryFolders();
    // The chosen folder moves to the front, so entry 0 below selects it: with A, B and C, choosing
    // C gives C, A, B.
    moveOrInsertAtFront(list, folder);
    exports_.setTemporaryFolders(list);
    setList(N::TempFolderList, list, 0);
}

void PreferencesParameters::onTempFolderList(const ParameterValue& v) {
    const auto list = exports_.temporaryFolders();
    const int index = v.asInt();
    // Only the text field is written here; checking and storing a folder is the work of
    // onSelectedTempFolder. An index outside the list gives an empty text.
    setString(N::SelectedTempFolder, index >= 0 && index < static_cast<int>(list.size()) ? list[index] : std::string());
}

void PreferencesParameters::onResetWarnings(const ParameterValue&) {
    if (hooks_.clearDriveWarnings) hooks_.clearDriveWarnings();
}

void PreferencesParameters::onPlayerQuality(const ParameterValue& v) {
    const bool high = v.asInt() == 1;
    // An unchanged quality returns early, so the device is not restarted for nothing.
    if (high == host_.getHighQuality()) return;
    host_.setHighQuality(high);
    (void)devices_.restartAudioDevice();
}

void PreferencesParameters::onReplayGain(const ParameterValue& v) {
    const auto values = host_.getCurrentSongReplayGain();
    // Both stay empty for modes other than 1 and 2, and also when the song has no such values. The
    // offset is computed even then, because the song's own gain still counts.
    std::optional<double> gain, peak;
    if (v.asInt() == 1) gain = values.titleGain, peak = values.titlePeak;
    else if (v.asInt() == 2) gain = values.albumGain, peak = values.albumPeak;
    host_.setReplayGainOffset(ReplayGainLevel::PlayerStageDb(gain, peak, values.songGainDb));
}

// ---- the device rate display ----

DeviceSampleRateMenuParameters::DeviceSampleRateMenuParameters(LXParameterManager& registry,
                                                               CLXAudioDeviceManager& devices,
                                                               std::function<void(std::function<void()>)> post)
    : registry_(registry), devices_(devices), post_(std::move(post)),
      self_(std::make_shared<std::atomic<DeviceSampleRateMenuParameters*>>(this)) {
    // The constructor does not fill the display; that happens with the first notification or a
    // call to refreshSampleRates.
    devices_.addListener(this);
}

DeviceSampleRateMenuParameters::~DeviceSampleRateMenuParameters() {
    devices_.removeListener(this);
    self_->store(nullptr);
}

void DeviceSampleRateMenuParameters::schedule() {
    if (pending_.exchange(true) || !post_) return;
    post_([self = self_] {
        if (auto* display = self->load()) {
            // Cleared before the refresh, so that a change arriving during it is shown by a
            // further run.
            display->pending_ = false;
            display->refreshSampleRates();
        }
    });
}

void DeviceSampleRateMenuParameters::refreshSampleRates() {
    // An open device that is not running counts as none, so its rate is not shown.
    const bool running = devices_.getCurrentAudioDevice() != nullptr && devices_.isRunning();
    const std::string text =
        running ? formatSampleRateText(devices_.getCurrentSampleRate(), true).toStdString() : "No Device";
    if (auto* p = registry_.getParameter(ParameterName::DeviceSampleRateMenu::SampleRate))
        p->setValue(ParameterValue::fromString(text));
}

}  // namespace Lumivex
