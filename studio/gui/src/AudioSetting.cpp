/*
 * Chooses, opens, remembers and describes the audio device the studio records with, on top of
 * JUCE's device manager. Static lists of accepted types, drivers and rates filter what the manager
 * offers, and nearly all opening and closing goes through openDevice(), which shuts a device that
 * runs at a rate outside the list. The outcome is kept as a problem text, a last error and a
 * remembered refusal, from which the panel, the retry and the control panel button draw. Listeners
 * hear of changes unless a quiet retry is under way. The panel methods fill the combo boxes and
 * read the user's choice back from their texts.
 */
#include <studio/gui/AudioSetting.h>
#include <studio/gui/AudioSettingSlaveComponent.h>
#include <studio/gui/Strings.h>
#include <studio/gui/TextFormat.h>

#include <shared/support/VPreferenceBase.h>
#include <studio/app/core/Preference.h>
#include <platform/registry/Registry.h>

#include <asio/common/AsioServer.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace Nerix {

// These lists are shared by all instances and are read by the constructor, so
// initialiseDeviceLists() has to run before the first object is made. With no allowed type, no
// device would be listed.
juce::StringArray AudioSetting::allowedDeviceTypes;
juce::StringArray AudioSetting::allowedDriverNames;
juce::Array<int32_t> AudioSetting::allowedSampleRates;
bool AudioSetting::openDeviceAtFirstStart = false;

namespace {

// A count of 16 sets bits 0 to 15.
juce::BigInteger firstChannels(int count) {
    juce::BigInteger mask;
    mask.setRange(0, count, true);
    return mask;
}

// The default masks: channels 0 to 15, and one for each channel the device has.
juce::BigInteger channelMask(juce::AudioIODevice* device, bool input) {
    // Without a device the count is 0 and the mask falls back to 16 channels. A device naming 2
    // channels also gets 16 bits, one naming 64 gets 64.
    const int named = device == nullptr ? 0
                                        : (input ? device->getInputChannelNames() : device->getOutputChannelNames()).size();
    return firstChannels(std::max(16, named));
}

juce::String keepOnly(const juce::String& text, const char* allowed) { return text.retainCharacters(allowed); }

// A power of two shares no bit with the number below it: 1024 & 1023 is 0, while 1000 & 999 is
// 992. Zero and negative sizes are turned away first.
bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

juce::String fillIn(const char* key, const char* fallback, const juce::String& a, const juce::String& b = {}) {
    juce::String text = getString(key);
    // The English fallback steps in when the string table has no text for the key, so a notice is
    // never blank.
    if (text.isEmpty()) text = fallback;
    return text.replace("%1", a).replace("%2", b);
}

// A driver's reason in the interface's language: the drivers give theirs
// in English, and a Japanese notice keeps no English word where the table
// knows the reason.
juce::String inInterfaceLanguage(const juce::String& reason) {
    static constexpr std::pair<const char*, const char*> kReasons[] = {
        {"No device", "DriverReason_NoDevice"},
        {"No channel", "DriverReason_NoChannel"},
        {"No sufficient system resource", "DriverReason_NoResource"},
        {"Used by another ASIO host", "DriverReason_InUse"},
        {"another device is open", "DriverReason_OtherDeviceOpen"},
        {"the driver gave no reason", "DriverReason_None"},
        {"DSD is not available while V.E.L.U.M. processing is on; switch it off in the Qo I Control Panel.",
         "DriverReason_DsdWhileProcessing"},
    };
    for (const auto& [text, key] : kReasons) {
        // The match is exact, so the English texts in the table must equal the drivers' wording
        // letter by letter. A reason that is not listed is passed on as it came.
        if (reason != text) continue;
        const juce::String local = getString(key);
        return local.isNotEmpty() ? local : reason;
    }
    return reason;
}

}  // namespace

// Nothing to say when no device was asked for (closing) or the one asked for
// is open; otherwise the driver's own reason, which the device manager would
// otherwise drop.
juce::String AudioSetting::describeDeviceProblem(const juce::String& asked, const juce::String& error,
                                                 juce::AudioIODevice* device) {
    // Closing on purpose is no problem to report.
    if (asked == kNoDevice || asked == kOffDevice) return {};
    // The device actually open counts for more than the error text: if the one asked for runs at
    // an allowed rate, an error from the manager is dropped.
    if (device != nullptr && device->getName() == asked && isAllowedRate(device->getCurrentSampleRate())) return {};
    // The right device at a wrong rate gets its own message, because openDevice() is about to
    // close it and the user would otherwise see no cause.
    if (device != nullptr && device->getName() == asked)
        return fillIn("Message_DeviceRateNotAllowed", "%1 runs at %2, a rate the studio cannot record.", asked,
                      formatSampleRate(static_cast<int32_t>(device->getCurrentSampleRate()), true));
    juce::String reason = error.trim();
    // With no error text, the presence of some other device tells the two cases apart. Both
    // phrases are keys of the translation table above and must stay identical to it.
    if (reason.isEmpty()) reason = device != nullptr ? "another device is open" : "the driver gave no reason";
    return fillIn("Message_DeviceCannotOpen", "%1 cannot be opened: %2", asked, inInterfaceLanguage(reason));
}

namespace {

}  // namespace

// ---------------------------------------------------------------- lists

void AudioSetting::initialiseDeviceLists(bool developerMode) {
    // Replaces what was there before, so a second call with another mode leaves no old names
    // behind.
    allowedDeviceTypes = juce::StringArray("ASIO");
    allowedDriverNames.clear();
    if (developerMode) allowedDriverNames.addArray(juce::StringArray("VARN QR-44U ASIO Driver", "ASIO MADIface USB"));
    allowedDriverNames.addArray(juce::StringArray(kTwoChannelDriver, kExDriverPrefix));
    // The first rate is also the default for a first start and for a device newly picked in the
    // panel, so the order matters.
    allowedSampleRates = {2822400, 5644800, 11289600};
}

// Only the beginning of the name is compared, so anything a driver adds after the prefix is
// accepted.
bool AudioSetting::isExDriverName(const juce::String& name) { return name.startsWith(kExDriverPrefix); }

bool AudioSetting::isAcceptedName(const juce::String& name) {
    // An empty driver list means no restriction at all. Otherwise the name must begin with the
    // prefix or equal a listed name, capitals included.
    return allowedDriverNames.isEmpty() || isExDriverName(name) || allowedDriverNames.contains(name, false);
}

// The fraction is cut off before the lookup, so 2822400.4 counts as 2822400, while 44100 is
// refused. Unlike the driver list, an empty rate list allows nothing.
bool AudioSetting::isAllowedRate(double rate) { return allowedSampleRates.contains(static_cast<int32_t>(rate)); }

bool AudioSetting::isTwoChannelDevice(const juce::AudioIODevice& device) {
    return device.getName() == kTwoChannelDriver;
}

double AudioSetting::getDeviceDcOffset(const juce::String& name) {
    return isExDriverName(name) || name == "ASIO MADIface USB" ? 0.02121 : 0.0;
}

juce::String AudioSetting::getDefaultDeviceTypeName() {
    return allowedDeviceTypes.isEmpty() ? juce::String() : allowedDeviceTypes[0];
}

// ---------------------------------------------------------------- life

AudioSetting::AudioSetting(juce::AudioDeviceManager* devices, VPreferenceBase* preferences)
    : devices_(devices), preferences_(preferences) {
    // The lists come first because loadSettings() looks up the stored type and device in them.
    rebuildDeviceLists();
    loadSettings();
    launcher_ = std::make_unique<DAC3RSettingLauncherImpl>();
}

// The listeners are not owned here; only the pointers are dropped.
AudioSetting::~AudioSetting() { listeners_.clear(); }

void AudioSetting::rebuildDeviceLists() {
    // The entries point to type objects owned by the device manager, so they are built afresh and
    // must not outlive it.
    deviceStructs_.clear();
    if (devices_ != nullptr) {
        for (auto* type : devices_->getAvailableDeviceTypes()) {
            if (!allowedDeviceTypes.contains(type->getTypeName())) continue;
            AudioDeviceStruct entry;
            entry.type = type;
            // The argument false asks for output names. They serve for input as well, since
            // openDevice() uses one name for both directions.
            for (const auto& name : type->getDeviceNames(false))
                if (isAcceptedName(name)) entry.deviceNames.add(name);
            deviceStructs_.push_back(std::move(entry));
        }
    }
    // Runs over a copy, so a listener may add or remove listeners during the call without
    // upsetting the loop. One removed during the round is still called if its turn had not come.
    for (auto* l : std::vector<Listener*>(listeners_)) l->deviceListChanged(*this);
    // A device that was open before the accepted names changed may no longer be on the list, and
    // is then closed.
    if (auto* device = getCurrentDevice(); device != nullptr && !allowedDriverNames.isEmpty() &&
                                           !isAcceptedName(device->getName()))
        closeDevice();
}

void AudioSetting::addListener(Listener* listener) {
    // Duplicates are not filtered: a listener added twice is called twice.
    if (listener != nullptr) listeners_.push_back(listener);
}

void AudioSetting::removeListener(Listener* listener) {
    // Takes out each entry of this listener, however often it was added. An unknown pointer
    // changes nothing.
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void AudioSetting::notifySettingChanged() {
    // Set while retryRefusedDevice() runs, which decides afterwards whether there is anything to
    // tell.
    if (quiet_) return;
    for (auto* l : std::vector<Listener*>(listeners_)) l->audioSettingChanged(*this);
}

// ---------------------------------------------------------------- queries

juce::AudioIODevice* AudioSetting::getCurrentDevice() const {
    return devices_ != nullptr ? devices_->getCurrentAudioDevice() : nullptr;
}

// A device can exist and yet be stopped, so having a current device is not enough.
bool AudioSetting::hasOpenDevice() const {
    auto* device = getCurrentDevice();
    return device != nullptr && device->isOpen();
}

juce::String AudioSetting::describeCurrentProblem() const {
    auto* device = getCurrentDevice();
    // A running device may still have a problem noted, for instance when another one was asked for
    // and could not be opened.
    if (device != nullptr && device->isOpen()) return deviceProblem_;
    // The reason is taken from the nearest source that has one: the device's own last error, then
    // the error of the last failed opening, then a general text.
    juce::String reason = device != nullptr ? device->getLastError().trim() : juce::String();
    if (reason.isEmpty()) reason = lastOpenError_;
    if (reason.isEmpty()) reason = getString("Message_DeviceGone");
    if (reason.isEmpty()) reason = "the device is gone";
    reason = inInterfaceLanguage(reason);
    // Waiting for a device comes before the other messages, because the user need not do anything.
    // The name is the awaited one, as there may be no device object to ask.
    if (awaitedDevice_.isNotEmpty())
        return fillIn("Message_DeviceAwaited",
                      "%1 is not available (%2). The studio opens it again as soon as it is back.", awaitedDevice_,
                      reason);
    // A device object that is present but not open has stopped by itself, since a deliberate close
    // leaves no object.
    if (device != nullptr) return fillIn("Message_DeviceStopped", "%1 stopped: %2", device->getName(), reason);
    if (deviceProblem_.isNotEmpty()) return deviceProblem_;
    bool anyDriver = false;
    // Looks at the accepted names of each type. A type without a single accepted device counts as
    // no driver.
    for (const auto& s : deviceStructs_) anyDriver = anyDriver || !s.deviceNames.isEmpty();
    if (!anyDriver) {
        const juce::String none = getString("Message_NoAudioDriver");
        return none.isNotEmpty() ? none
                                 : juce::String("No audio device: no ASIO driver the studio can use is installed.");
    }
    // Drivers are there and nothing went wrong; the user simply has no device open.
    return {};
}

void AudioSetting::setAwaitedDevice(const juce::String& name) {
    // Setting the same name again is silent, so a caller may repeat it without making the panels
    // refresh. An empty name ends the waiting.
    if (awaitedDevice_ == name) return;
    awaitedDevice_ = name;
    notifySettingChanged();
}

juce::String AudioSetting::getCurrentDeviceTypeName() const {
    auto* device = getCurrentDevice();
    return device != nullptr ? device->getTypeName() : juce::String();
}

juce::String AudioSetting::getCurrentDeviceName() const {
    auto* device = getCurrentDevice();
    return device != nullptr ? device->getName() : juce::String();
}

juce::Array<int32_t> AudioSetting::getAvailableSampleRates() const {
    juce::Array<int32_t> rates;
    // These are the driver's rates unfiltered, whereas fillSampleRateList() keeps only the allowed
    // ones.
    if (auto* device = getCurrentDevice())
        for (double r : device->getAvailableSampleRates()) rates.add(static_cast<int32_t>(r));
    return rates;
}

// The names come from the last rebuildDeviceLists(), already filtered. An unknown type gives an
// empty list, which callers treat like a type without devices.
juce::StringArray AudioSetting::getDeviceNamesOfType(const juce::String& typeName) const {
    for (const auto& s : deviceStructs_)
        if (s.type != nullptr && s.type->getTypeName() == typeName) return s.deviceNames;
    return {};
}

bool AudioSetting::hasDeviceType(const juce::String& typeName) const {
    return std::any_of(deviceStructs_.begin(), deviceStructs_.end(),
                       [&](const AudioDeviceStruct& s) { return s.type != nullptr && s.type->getTypeName() == typeName; });
}

juce::String AudioSetting::getCurrentSampleRateText() const {
    auto* device = getCurrentDevice();
    // A rate that is not allowed is shown like a missing device.
    if (device == nullptr || !isAllowedRate(device->getCurrentSampleRate())) return kNoDevice;
    return formatSampleRate(static_cast<int32_t>(device->getCurrentSampleRate()), true);
}

// With a device open the mask grows to its channel count; otherwise it covers 16 channels.
juce::BigInteger AudioSetting::getInputChannelMask() const { return channelMask(getCurrentDevice(), true); }
juce::BigInteger AudioSetting::getOutputChannelMask() const { return channelMask(getCurrentDevice(), false); }

// ---------------------------------------------------------------- device control

bool AudioSetting::openDevice(juce::String name, int bufferSize, const juce::BigInteger& inputChannels,
                              const juce::BigInteger& outputChannels, double sampleRate) {
    if (devices_ == nullptr) return false;
    // Nothing is done when the device already runs as asked. The requested masks are not compared,
    // but at least one input must be active, so a device opened without inputs is set up again.
    if (auto* device = getCurrentDevice(); device != nullptr && device->getName() == name &&
                                           device->getCurrentBufferSizeSamples() == bufferSize &&
                                           device->getCurrentSampleRate() == sampleRate &&
                                           !device->getActiveInputChannels().isZero())
        return true;
    // The two special names are no drivers and so pass the filter. A refused name leaves the
    // current device running.
    if (name != kNoDevice && name != kOffDevice && !isAcceptedName(name)) return false;
    // A non-zero fixed rate overrides whatever the caller asked for, and is also the rate kept in
    // a remembered refusal.
    if (fixedSampleRate != 0) sampleRate = fixedSampleRate;

    // The "no device" name has two meanings here: it closes the open device or, when there is
    // none, picks the default device of the first listed type.
    if (name == kNoDevice) {
        if (getCurrentDevice() != nullptr) {
            name = kOffDevice;
        } else if (!deviceStructs_.empty() && deviceStructs_.front().type != nullptr) {
            auto* type = deviceStructs_.front().type;
            const auto names = type->getDeviceNames(false);
            const int index = type->getDefaultDeviceIndex(false);
            // If the default index is out of range the name stays as it was, and the loop below
            // ends without touching the manager.
            if (juce::isPositiveAndBelow(index, names.size())) name = names[index];
        }
    }

    // Taken after the substitution above, so that a close is judged as a close and a default
    // device by its real name. The loop later changes the name itself.
    const juce::String asked = name;
    deviceProblem_.clear();
    bool firstPass = true;
    // Runs once or twice. If a device asked for 2822400 comes up at 44100, the first pass notes
    // the rate problem, the second closes the device, and the loop ends with none open.
    for (;;) {
        if (name != kNoDevice) {
            auto setup = devices_->getAudioDeviceSetup();
            // One driver serves both directions, so input and output always get the same name.
            setup.outputDeviceName = setup.inputDeviceName = name;
            setup.sampleRate = sampleRate;
            setup.bufferSize = bufferSize;
            setup.inputChannels = inputChannels;
            setup.outputChannels = outputChannels;
            // Without this the manager would put its own default channels in place of the masks.
            setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
            juce::String error;
            // With no device yet, the manager is initialised with the setup as a preference; an
            // existing device is switched as an explicit choice. The difference matters to
            // restoreSnapshot(), which needs the manager's saved state.
            if (getCurrentDevice() == nullptr) {
                error = devices_->initialise(8, 8, nullptr, false, {}, &setup);
            } else if ((error = devices_->setAudioDeviceSetup(setup, true)).isNotEmpty()) {
                error = devices_->setAudioDeviceSetup(setup, true);  // drivers may refuse once while switching format
            }
            // Known before the listeners refresh their panels; a pass that
            // closes a device at a rate not allowed keeps what the first said.
            if (firstPass) deviceProblem_ = describeDeviceProblem(asked, error, getCurrentDevice());
            // Only kept when no device came up at all. A device that opened at a wrong rate leaves
            // it empty, so it is not remembered as refused below.
            if (firstPass) lastOpenError_ = getCurrentDevice() == nullptr ? error.trim() : juce::String();
            notifySettingChanged();
        }
        firstPass = false;
        auto* device = getCurrentDevice();
        if (device == nullptr || isAllowedRate(device->getCurrentSampleRate())) break;
        name = kOffDevice;  // a device at any other rate is closed by the next pass
    }

    // A refusal is remembered as asked: what the driver refused (DSD while
    // processing is on) may change without the studio's doing.
    if (getCurrentDevice() == nullptr && asked != kNoDevice && asked != kOffDevice && lastOpenError_.isNotEmpty())
        refused_ = {asked, bufferSize, sampleRate};
    else
        refused_ = {};
    // Told apart from the setting change, and also held back during a quiet retry.
    if (getCurrentDevice() == nullptr && !quiet_)
        for (auto* l : std::vector<Listener*>(listeners_)) l->audioDeviceClosed();
    return getCurrentDevice() != nullptr;
}

// Tries the remembered refusal once more. It does nothing when there is none or when some device
// is already open, so it cannot take a device away from the user.
bool AudioSetting::retryRefusedDevice() {
    if (refused_.name.isEmpty() || getCurrentDevice() != nullptr) return false;
    // Copies are needed because openDevice() rewrites both the refusal and the problem text while
    // it runs.
    const RefusedDevice asked = refused_;
    const juce::String problemBefore = deviceProblem_;
    quiet_ = true;
    const bool opened = openDevice(asked.name, asked.bufferSize, getInputChannelMask(), getOutputChannelMask(),
                                   asked.rate);
    quiet_ = false;
    // Listeners hear only of a success or a new reason, so repeating the call while the driver
    // refuses in the same words leaves the panels alone.
    if (opened || deviceProblem_ != problemBefore) notifySettingChanged();
    return opened;
}

bool AudioSetting::openDeviceWithRate(const juce::String& name, int bufferSize, int32_t sampleRate) {
    // The masks follow the device open now, not the one to be opened; with none open they cover 16
    // channels.
    return openDevice(name, bufferSize, getInputChannelMask(), getOutputChannelMask(), sampleRate);
}

bool AudioSetting::reopenCurrentDevice() {
    auto* device = getCurrentDevice();
    if (device == nullptr) return false;
    return openDevice(device->getName(), device->getCurrentBufferSizeSamples(), getInputChannelMask(),
                      getOutputChannelMask(), device->getCurrentSampleRate());
}

bool AudioSetting::selectDeviceType(const juce::String& typeName) {
    if (devices_ == nullptr || !hasDeviceType(typeName)) return false;
    // Switching the type makes the manager open a device of it, so it is skipped when the type is
    // already current.
    if (devices_->getCurrentAudioDeviceType() != typeName) devices_->setCurrentAudioDeviceType(typeName, true);
    typeApplied = true;
    return true;
}

bool AudioSetting::closeDevice() {
    // The special name does the closing; size and rate only complete the call. Going through
    // openDevice() also clears the old problem and refusal and tells the listeners.
    openDevice(kOffDevice, 8192, getInputChannelMask(), getOutputChannelMask(), 2822400);
    return getCurrentDevice() != nullptr;
}

// Having no device is valid. A device of an unlisted type or at a rate not allowed is closed
// directly at the manager, so no listener is called from here.
bool AudioSetting::validateCurrentDevice() {
    auto* device = getCurrentDevice();
    if (device == nullptr) return true;
    if (hasDeviceType(device->getTypeName()) && isAllowedRate(device->getCurrentSampleRate())) return true;
    devices_->closeAudioDevice();
    return false;
}

// ---------------------------------------------------------------- snapshot and persistence

bool AudioSetting::DeviceSnapshot::differsFrom(juce::AudioIODevice* device) const {
    // No device matches only a snapshot that was taken without one.
    if (device == nullptr) return typeName.isNotEmpty() || deviceName.isNotEmpty() || bufferSize != 0 || sampleRate != 0;
    return typeName != device->getTypeName() || deviceName != device->getName() ||
           bufferSize != device->getCurrentBufferSizeSamples() || sampleRate != device->getCurrentSampleRate();
}

void AudioSetting::takeSnapshot() {
    savedState_ = devices_ != nullptr ? devices_->createStateXml() : nullptr;
    // Cleared first, so that with no device open the empty name later tells restoreSnapshot() to
    // close.
    snapshot_ = {};
    if (auto* device = getCurrentDevice()) {
        snapshot_.typeName = device->getTypeName();
        snapshot_.deviceName = device->getName();
        snapshot_.bufferSize = device->getCurrentBufferSizeSamples();
        snapshot_.sampleRate = device->getCurrentSampleRate();
    }
}

bool AudioSetting::restoreSnapshot() {
    if (devices_ == nullptr) return true;
    // An unchanged device is left running, which avoids an audible or visible interruption for a
    // cancelled dialog.
    if (snapshot_.differsFrom(getCurrentDevice())) {
        // The manager keeps a state only for a device chosen through a
        // setup: the device restored at start-up leaves none (or an older
        // one), and initialising from that would open the default device
        // instead. No device in the snapshot means none is to be open.
        if (snapshot_.deviceName.isEmpty())
            closeDevice();
        else if (savedState_ != nullptr && savedState_->getStringAttribute("audioOutputDeviceName") == snapshot_.deviceName)
            devices_->initialise(8, 8, savedState_.get(), true, {}, nullptr);
        else
            openDevice(snapshot_.deviceName, snapshot_.bufferSize, firstChannels(16), firstChannels(16),
                       snapshot_.sampleRate);
    }
    return validateCurrentDevice();
}

void AudioSetting::loadSettings() {
    if (preferences_ != nullptr && devices_ != nullptr) {
        juce::String typeName = preferences_->getString(Preference::kAudioDriverTypeName, {});
        // A type that was never stored, or whose driver is no longer listed, falls back to the
        // first allowed type.
        if (typeName.isEmpty() || !hasDeviceType(typeName)) typeName = getDefaultDeviceTypeName();
        devices_->setCurrentAudioDeviceType(typeName, false);
        typeApplied = true;
        // No device name ever holds a line break: it tells "never stored" apart.
        const juce::String neverStored = "\n";
        juce::String name = preferences_->getString(Preference::kAudioDevice, neverStored);
        // An empty stored name is a real setting and does not count as a first start; only the
        // line break does, and only if the option is on.
        const bool firstStart = name == neverStored && openDeviceAtFirstStart;
        if (firstStart) name = firstStartDeviceName(getDeviceNamesOfType(typeName));
        // A stored device that is gone or no longer accepted is treated as no device, instead of
        // letting another one open in its place.
        if (name.isEmpty() || !getDeviceNamesOfType(typeName).contains(name)) name = kNoDevice;
        // Selecting a type makes the device manager open that type's default
        // device; only the stored device is to be open.
        if (name == kNoDevice) devices_->closeAudioDevice();
        const int bufferSize = preferences_->getInt(Preference::kAudioBufferSize, 0);
        // The rate is stored as text, see saveSettings(). When nothing is stored it becomes 0, and
        // a first start replaces it by the first allowed rate, 2822400.
        double rate = preferences_->getString(Preference::kAudioSampleRate, {}).getDoubleValue();
        if (firstStart && !allowedSampleRates.isEmpty()) rate = allowedSampleRates[0];
        if (name != kNoDevice) openDevice(name, bufferSize, firstChannels(16), firstChannels(16), rate);
    }
    // Also covers the case without preferences, where the manager may already hold a device.
    validateCurrentDevice();
}

// Prefers the first name with the Ex prefix wherever it stands in the list, then the first name of
// all. An empty list gives an empty name, which loadSettings() turns into no device.
juce::String AudioSetting::firstStartDeviceName(const juce::StringArray& accepted) {
    for (const auto& n : accepted)
        if (isExDriverName(n)) return n;
    return accepted.isEmpty() ? juce::String() : accepted[0];
}

void AudioSetting::saveSettings() {
    auto* device = getCurrentDevice();
    // With no device open the stored choice stays, so a device that is merely unplugged at the end
    // of a session is found again at the next start.
    if (preferences_ == nullptr || device == nullptr) return;
    preferences_->setString(Preference::kAudioDriverTypeName, device->getTypeName());
    preferences_->setString(Preference::kAudioDevice, device->getName());
    // Eight significant digits hold the largest allowed rate, 11289600, in full without an
    // exponent.
    preferences_->setString(Preference::kAudioSampleRate, juce::String::formatted("%.8g", device->getCurrentSampleRate()));
    preferences_->setInt(Preference::kAudioBufferSize, device->getCurrentBufferSizeSamples());
    preferences_->flush();
}

// ---------------------------------------------------------------- panel lists

void AudioSetting::selectItemByText(juce::ComboBox& box, const juce::String& text) {
    // Set first because the text may not be in the list: a lost device is then still shown by
    // name, though no entry is selected.
    box.setText(text, juce::dontSendNotification);
    for (int i = 0; i < box.getNumItems(); ++i) {
        if (box.getItemText(i) == text) {
            box.setSelectedId(box.getItemId(i), juce::dontSendNotification);
            return;
        }
    }
}

void AudioSetting::fillDeviceTypeList(juce::ComboBox& box) const {
    box.clear(juce::dontSendNotification);
    // Ids start at 1 because a combo box uses 0 for "nothing selected".
    int id = 1;
    for (const auto& s : deviceStructs_)
        if (s.type != nullptr && allowedDeviceTypes.contains(s.type->getTypeName()))
            box.addItem(s.type->getTypeName(), id++);
    if (deviceStructs_.empty()) box.addItem(kNoDevice, 1);
}

void AudioSetting::fillDeviceList(juce::ComboBox& box, const juce::String& typeName) const {
    box.clear(juce::dontSendNotification);
    box.addItem(kNoDevice, 1);
    const auto names = getDeviceNamesOfType(typeName);
    // Id 1 belongs to the "no device" entry, so the first device gets 2.
    for (int i = 0; i < names.size(); ++i) box.addItem(names[i], i + 2);
}

void AudioSetting::fillSampleRateList(juce::ComboBox& box) const {
    box.clear(juce::dontSendNotification);
    // A stopped device is handled like none, since its driver may no longer give useful answers.
    auto* device = hasOpenDevice() ? getCurrentDevice() : nullptr;
    if (device == nullptr) {
        box.addItem(kNoDevice, 1);
        return;
    }
    const auto rates = device->getAvailableSampleRates();
    // The id is the place in the driver's own list plus one, so filtering leaves gaps: with 44100,
    // 2822400 and 5644800 the two entries shown have ids 2 and 3.
    for (int i = 0; i < rates.size(); ++i)
        if (isAllowedRate(rates[i])) box.addItem(formatSampleRate(static_cast<int32_t>(rates[i]), true), i + 1);
}

void AudioSetting::fillBufferSizeList(juce::ComboBox& box) const {
    box.clear(juce::dontSendNotification);
    auto* device = hasOpenDevice() ? getCurrentDevice() : nullptr;
    if (device == nullptr) {
        box.addItem(kNoDevice, 1);
        return;
    }
    const int current = device->getCurrentBufferSizeSamples();
    juce::Array<int> sizes;
    for (int size : device->getAvailableBufferSizes())
        if (isPowerOfTwo(size)) sizes.add(size);
    // The running size stands on top even if it is no power of two, and may appear again below the
    // line. At 1024 with 512, 1000 and 1024 on offer, the list reads 1024, line, 512, 1024.
    box.addItem(formatSampleCount(current), 1);
    // A driver that offers only the size it runs at lists it once.
    if (sizes.size() == 1 && sizes[0] == current) return;
    box.addSeparator();
    int id = 2;
    for (int size : sizes) box.addItem(formatSampleCount(size), id++);
}

void AudioSetting::fillTrackCountList(juce::ComboBox& box) const {
    box.clear(juce::dontSendNotification);
    auto* device = hasOpenDevice() ? getCurrentDevice() : nullptr;
    if (device == nullptr) return;
    // Tracks are offered in pairs, so an odd last input is left out: 5 inputs give 2 pairs, with
    // entries for 2 and 4 tracks.
    const int pairs = device->getInputChannelNames().size() / 2;
    for (int i = 1; i <= pairs; ++i) box.addItem(formatTrackCount(2 * i), i);
    // The notice is sent asynchronously, so the box's listeners are called after the caller has
    // finished, including any selection it makes itself.
    if (pairs > 0) box.setSelectedId(1, juce::sendNotificationAsync);
}

void AudioSetting::refreshPanel(AudioSettingSlaveComponent& panel) {
    panel.showDeviceProblem(describeCurrentProblem());
    auto& typeBox = panel.getDeviceTypeBox();
    auto& deviceBox = panel.getDeviceBox();
    auto& rateBox = panel.getSampleRateBox();
    auto& bufferBox = panel.getBufferSizeBox();
    auto& tracksBox = panel.getTrackCountBox();
    fillDeviceTypeList(typeBox);
    auto* device = getCurrentDevice();
    // A device that stopped by itself offers nothing until it runs again:
    // its lists would be those of a driver that lost its hardware.
    if (device == nullptr || !device->isOpen() || !allowedDeviceTypes.contains(device->getTypeName()) ||
        !isAcceptedName(device->getName())) {
        selectItemByText(typeBox, getDefaultDeviceTypeName());
        fillDeviceList(deviceBox, getDefaultDeviceTypeName());
        deviceBox.setSelectedItemIndex(0, juce::dontSendNotification);
        // The one lost (or stopped) is named, with the reason under the list.
        const juce::String waitingFor = awaitedDevice_.isNotEmpty() ? awaitedDevice_
                                        : device != nullptr          ? device->getName()
                                                                     : juce::String();
        // The list no longer holds a device that is gone, so its name is put in as free text over
        // the entry selected above.
        if (waitingFor.isNotEmpty()) selectItemByText(deviceBox, waitingFor);
        fillSampleRateList(rateBox);
        rateBox.setSelectedItemIndex(0, juce::dontSendNotification);
        fillBufferSizeList(bufferBox);
        bufferBox.setSelectedItemIndex(0, juce::dontSendNotification);
        fillTrackCountList(tracksBox);
        tracksBox.setSelectedId(1, juce::dontSendNotification);
        panel.getControlPanelButton().setEnabled(offersControlPanel());
        return;
    }
    selectItemByText(typeBox, device->getTypeName());
    fillDeviceList(deviceBox, device->getTypeName());
    selectItemByText(deviceBox, device->getName());
    fillSampleRateList(rateBox);
    selectItemByText(rateBox, getCurrentSampleRateText());
    fillBufferSizeList(bufferBox);
    selectItemByText(bufferBox, formatSampleCount(device->getCurrentBufferSizeSamples()));
    // Read before the list is refilled, since clearing the box loses the selection. If the new
    // device has fewer pairs, or nothing was selected (-1), the first entry is taken.
    const int noted = tracksBox.getSelectedItemIndex();
    fillTrackCountList(tracksBox);
    tracksBox.setSelectedItemIndex(juce::isPositiveAndBelow(noted, tracksBox.getNumItems()) ? noted : 0,
                                   juce::dontSendNotification);
    panel.getControlPanelButton().setEnabled(offersControlPanel());
}

bool AudioSetting::offersControlPanel() const {
    auto* device = getCurrentDevice();
    // For a running device of the known drivers the button is offered even if the driver reports
    // no control panel, because showControlPanel() can then explain what is missing.
    if (device != nullptr && device->isOpen())
        return device->hasControlPanel() || isTwoChannelDevice(*device) || isExDriverName(device->getName());
    // Refused by its driver: the reason may be a setting of its control panel.
    const juce::String& name = refused_.name;
    // An awaited device is left out: it is absent, not refused. A stopped device gives false too,
    // as its object still exists.
    return device == nullptr && awaitedDevice_.isEmpty() && (isExDriverName(name) || name == kTwoChannelDriver);
}

void AudioSetting::deviceTypeSelectionChanged(AudioSettingSlaveComponent& panel) {
    ++userChoices_;
    // The type is not switched yet, because that would already open a device;
    // deviceSelectionChanged() does it once a device is picked.
    typeApplied = false;
    fillDeviceList(panel.getDeviceBox(), panel.getDeviceTypeBox().getText());
    // Id 1 is the "no device" entry. Rates and sizes are emptied as they belonged to the former
    // type.
    panel.getDeviceBox().setSelectedId(1, juce::dontSendNotification);
    panel.getSampleRateBox().clear(juce::dontSendNotification);
    panel.getBufferSizeBox().clear(juce::dontSendNotification);
}

void AudioSetting::deviceSelectionChanged(AudioSettingSlaveComponent& panel) {
    ++userChoices_;
    const juce::String typeName = panel.getDeviceTypeBox().getText();
    if (!typeApplied) {
        devices_->setCurrentAudioDeviceType(typeName, true);
        typeApplied = true;
    }
    auto* device = getCurrentDevice();
    if (device == nullptr || typeName != device->getTypeName()) devices_->setCurrentAudioDeviceType(typeName, true);
    // Asked for again, since the switch may have replaced the device object and left the old
    // pointer dangling.
    device = getCurrentDevice();
    // The type switch may already have opened the very device that was picked; then only the lists
    // need filling.
    if (device != nullptr && device->isOpen() && panel.getDeviceBox().getText() == device->getName()) {
        fillSampleRateList(panel.getSampleRateBox());
        fillBufferSizeList(panel.getBufferSizeBox());
        fillTrackCountList(panel.getTrackCountBox());
        return;
    }
    // Buffer size 0 leaves the choice to the device's default, and the rate starts at the first
    // allowed one.
    openDevice(panel.getDeviceBox().getText(), 0, getInputChannelMask(), getOutputChannelMask(),
               allowedSampleRates.isEmpty() ? 0 : allowedSampleRates[0]);
    refreshPanel(panel);
}

void AudioSetting::applyPanelSelection(AudioSettingSlaveComponent& panel) {
    const juce::String name = panel.getDeviceBox().getText();
    // The values are read back from the shown texts, so "2822400 Hz" gives 2822400. The texts of
    // the rate and size lists must therefore hold the full number in digits.
    const double rate = keepOnly(panel.getSampleRateBox().getText(), "0123456789.").getDoubleValue();
    const int bufferSize = keepOnly(panel.getBufferSizeBox().getText(), "0123456789").getIntValue();
    auto* device = getCurrentDevice();
    const bool changed = device == nullptr || name != device->getName() || rate != device->getCurrentSampleRate() ||
                         bufferSize != device->getCurrentBufferSizeSamples();
    // Only a real difference counts as a user choice and reopens the device.
    if (!changed) return;
    ++userChoices_;
    openDevice(name, bufferSize, getInputChannelMask(), getOutputChannelMask(), rate);
    refreshPanel(panel);
}

// Returns an empty text when something was started or there is nothing to offer, otherwise a
// message for the user.
juce::String AudioSetting::showControlPanel() {
    if (!offersControlPanel()) return {};
    auto* device = getCurrentDevice();
    // The drivers start the program their setup key names and say nothing
    // when there is none; the studio reads the same key to say why. A
    // refused device has no driver open to ask: its program is started as
    // its driver would start it.
    const juce::String name = device != nullptr ? device->getName() : refused_.name;
    const bool twoChannel = name == kTwoChannelDriver;
    const char* setupKey = isExDriverName(name) ? varn::common::kExDeviceSetupKey
                           : twoChannel         ? varn::common::kTwoChannelSetupKey
                                                : nullptr;
    std::string program;
    // A driver without a known setup key counts as found, so the messages that use the key are
    // never reached with a null one.
    const auto named = setupKey != nullptr ? varn::common::findControlPanel(setupKey, &program)
                                           : varn::common::ControlPanelProgram::found;
    // An open device shows its own panel. Only a refused one has its program started from here,
    // and offersControlPanel() has made sure that it belongs to a driver with a setup key.
    if (device != nullptr && device->hasControlPanel()) device->showControlPanel();
    else if (device == nullptr && named == varn::common::ControlPanelProgram::found)
        varn::common::LaunchControlPanel(setupKey);
    if (twoChannel) {
        // The DAC's own setting tool stands in when its driver names no program.
        const bool toolStarted = launcher_ != nullptr && launcher_->launch();
        // One of the two programs is enough; the message appears only when the tool did not start
        // and the driver's program was not found either.
        if (toolStarted || named == varn::common::ControlPanelProgram::found) return {};
        return fillIn("Message_SettingToolMissing",
                      "The setting tool of %1 is not installed. Install it with Setup (Install TD-DAC-3R Setting Tool).",
                      name);
    }
    switch (named) {
    case varn::common::ControlPanelProgram::found:
        return {};
    case varn::common::ControlPanelProgram::missing:
        // The path comes from the driver's setup and is shown, so the user can see which program
        // was expected.
        return fillIn("Message_ControlPanelMissing",
                      "The control panel of %1 cannot be opened: %2 is not a program that can be started.", name,
                      juce::String::fromUTF8(program.c_str()));
    case varn::common::ControlPanelProgram::notNamed:
        break;
    }
    return fillIn("Message_ControlPanelNotNamed",
                  "The control panel of %1 cannot be opened: its driver's setup names no control panel program "
                  "(\"ControlPanel\" under HKEY_LOCAL_MACHINE\\%2). Register the driver again once its control "
                  "panel is installed.",
                  name, setupKey);
}

// ---------------------------------------------------------------- the setting tool

namespace {

// Walks through the subkeys of an uninstall list and returns the install folder of the first whose
// display name matches exactly. A list that cannot be opened, or one without a match, gives an
// empty text.
juce::String findUninstallLocation(const char* keyPath, const juce::String& displayName) {
    using namespace platform;
    RegKey key;
    if (reg::openKey(RegKey::localMachine(), keyPath, key) != ERROR_SUCCESS) return {};
    for (uint32_t index = 0;; ++index) {
        std::string subName;
        const auto status = reg::enumKey(key, index, subName);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) continue;
        RegKey sub;
        // An entry that cannot be opened or has no display name is passed over, so one bad entry
        // does not end the search.
        if (reg::openKey(key, subName, sub) != ERROR_SUCCESS) continue;
        std::string shown;
        if (reg::getStringUtf8(sub, "DisplayName", shown) != ERROR_SUCCESS) continue;
        if (juce::String::fromUTF8(shown.c_str()) != displayName) continue;
        std::string location;
        reg::getStringUtf8(sub, "InstallLocation", location);
        return juce::String::fromUTF8(location.c_str());
    }
    return {};
}

}  // namespace

juce::String AudioSetting::findInstalledProgram(const juce::String& displayName, const juce::String& executableName) {
    // The 32-bit branch of the registry is searched first, the common one only if that yields no
    // location.
    juce::String location =
        findUninstallLocation("Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", displayName);
    if (location.isEmpty())
        location = findUninstallLocation("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", displayName);
    // The installer's location ends with a separator.
    return location.isEmpty() ? juce::String() : location + executableName;
}

AudioSetting::DAC3RSettingLauncherImpl::~DAC3RSettingLauncherImpl() = default;

bool AudioSetting::DAC3RSettingLauncherImpl::launch() {
    // A tool that is still running counts as launched, so a second click does not start another
    // copy.
    if (process_ != nullptr && process_->isRunning()) return true;
    process_.reset();
    const juce::String program = findInstalledProgram(kSettingToolDisplayName, kSettingToolExecutable);
    if (program.isEmpty()) return false;
    // Only an absolute path to an executable file: nothing is looked up on
    // the search path, and the program gets an argument vector, no shell.
    struct stat info {};
    const std::string path = program.toStdString();
    // The program text is not empty here, so front() is allowed. The file must be a regular one,
    // which rules out folders, and this user must be able to execute it.
    if (path.front() != '/' || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(path.c_str(), X_OK) != 0)
        return false;
    auto process = std::make_unique<juce::ChildProcess>();
    // The flags 0 mean that no output is captured, so the tool cannot block on a pipe nobody
    // reads.
    if (!process->start(juce::StringArray(program), 0)) return false;
    // Kept only after a successful start, so that the next call can ask whether the tool still
    // runs.
    process_ = std::move(process);
    return true;
}

}  // namespace Nerix
