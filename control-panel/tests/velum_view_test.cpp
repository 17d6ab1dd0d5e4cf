// The V.E.L.U.M. tab, its setlists and the settings dialog against the
// simulated device's "\asio" interface (answered as the kernel driver and
// the service would), under Xvfb. Setlist files are checked with jq.
#include "DeviceFixture.h"
#include "PanelTestSupport.h"

#include <controlpanel/AsioWdmView.h>
#include <controlpanel/ImageResourceManager.h>
#include <controlpanel/LookAndFeel.h>
#include <controlpanel/SettingsDialog.h>
#include <controlpanel/VelumView.h>

#include <shared/support/CZRTResource.h>
#include <shared/support/QCPreference.h>

#include <gtest/gtest.h>
#include <suite_test_paths.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {

using namespace QoI;
using paneltest::pump;
using paneltest::pumpUntil;
using paneltest::shownAlert;

// A tab on the desktop by itself, as the panel's window would show it.
void showOnScreen(juce::Component& view) {
    // Being on the desktop gives the view a window of its own, so it counts as showing. The caller
    // keeps ownership, and destroying the view takes it off the desktop again.
    view.setVisible(true);
    view.addToDesktop(juce::ComponentPeer::windowIsTemporary);
}
using Sets = std::vector<std::pair<uint32_t, float>>;

// The same ids in the same order, each value within 1e-4 dB.
::testing::AssertionResult sameSets(const Sets& actual, const Sets& expected) {
    // The sizes are compared first, so the loop can index both lists. It stops at the first pair
    // that differs.
    bool same = actual.size() == expected.size();
    for (size_t i = 0; same && i < actual.size(); ++i)
        same = actual[i].first == expected[i].first && std::fabs(actual[i].second - expected[i].second) < 1e-4f;
    if (same) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "sent:";
    for (const auto& [id, v] : actual) failure << " (" << id << ", " << v << ")";
    return failure;
}
namespace devsim = platform::devsim;
namespace win32 = platform::win32;

// Answers the modal dialogs that appear, one step each, in order.
struct DialogScript : juce::Timer {
    // The view's dialog calls return only after their dialog was answered, so the answers have to
    // come from a timer that fires while such a call is waiting. A script must therefore be alive
    // before the call it serves.
    std::vector<std::function<void(juce::AlertWindow&)>> steps;
    size_t next = 0;
    explicit DialogScript(std::vector<std::function<void(juce::AlertWindow&)>> s) : steps(std::move(s)) {
        startTimer(10);
    }
    ~DialogScript() override { stopTimer(); }
    // One tick answers at most one dialog, and the position moves on before the step runs. When
    // the steps are used up, further dialogs are left open.
    void timerCallback() override {
        // A dialog that was answered may still be on screen while the next one runs.
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i)))
                if (alert->isCurrentlyModal() && next < steps.size()) return steps[next++](*alert);
    }
};

// The name is captured by value because the step runs long after this function has returned.
// Result 1 is what the dialog takes as confirmation.
std::function<void(juce::AlertWindow&)> enter(const juce::String& name) {
    return [name](juce::AlertWindow& a) {
        a.getTextEditor("text")->setText(name);
        a.exitModalState(1);
    };
}
// The title is read before the dialog is closed. The string it is written to belongs to the caller
// and must outlive the script.
std::function<void(juce::AlertWindow&)> press(int result, juce::String* title = nullptr) {
    return [result, title](juce::AlertWindow& a) {
        if (title != nullptr) *title = a.getName();
        a.exitModalState(result);
    };
}

// With -e, jq exits with an error when the last result is false or null, so a filter works as a
// condition. The filter stands in single quotes for the shell and must not contain one itself.
bool jq(const juce::String& filter) {
    const auto command = "jq -e '" + filter + "' '" + SetlistStore::file().getFullPathName() + "' > /dev/null";
    return std::system(command.toRawUTF8()) == 0;
}

// Each test starts with no setlist file, a file version of 0, no current setlist and empty setlist
// settings. Version 0 makes a store read its setlists from the settings; version 3 makes it read
// the file.
class VelumTab : public paneltest::PanelSuite, protected paneltest::SimulatedDevice {
protected:
    void SetUp() override {
        prefs = CUixSingleton<QCPreference>::getInstance();
        SetlistStore::file().getParentDirectory().deleteRecursively();
        prefs->setDword("VelumSetlistVersionIndex", 0);
        prefs->setDword("VelumCurrentSetlistIndex", -1);
        prefs->setString("VelumSetlistJSON", juce::String());
        control = std::make_shared<VelumControl>();
    }
    // Pending messages are delivered while the control still exists. The control goes next, and
    // the settings singleton is released last.
    void TearDown() override {
        pump(5);
        control.reset();
        CUixSingleton<QCPreference>::release();
    }
    // For parameters the device answers as an integer; setValue stores floats. The lock keeps the
    // write apart from the simulated device's own use of the values.
    void setWord(uint32_t id, uint32_t value) {
        std::lock_guard lock(state->mutex);
        std::memcpy(state->values[id].data(), &value, 4);
    }
    // Three setlists in the file, the given one current.
    void storeThree(int current) {
        {
            // The inner scope closes the store before the helper returns, so a view made
            // afterwards finds the setlists and the current index already written.
            SetlistStore store;
            for (const char* name : {"A", "B", "C"}) store.addEntry({name, -6.0f, 1, 2.35f, -4.93f, 2.27f});
            store.setCurrentIndex(current);
        }
    }

    // Owned by the singleton and valid until TearDown releases it.
    QCPreference* prefs = nullptr;
    std::shared_ptr<VelumControl> control;
};

// The device works with absolute EQ gains while the knobs show the distance from the presets' own
// gains 2.35, -4.93 and 2.27. A knob sends its value plus the offset and shows the answer minus
// the offset.
TEST_F(VelumTab, ControlsSendTheirParametersThroughTheOffsets) {
    VelumViewComponent view(control);
    EXPECT_TRUE(view.isEnabled());
    EXPECT_EQ(view.presetCombo.getNumItems(), 102);
    EXPECT_EQ(view.presetCombo.getItemText(0), "101. Flat A");
    // A device answering the presets' own EQ shows the knobs at 0; failed reads would show the offsets.
    EXPECT_NEAR(view.eqTone1Knob.getValue(), 4.93, 1e-6);
    // These answers equal the three offsets, so each knob has to come out at 0.
    setValue(MASTRIX_PARAM_GET_USER_EQ_LOW, 2.35f);
    setValue(MASTRIX_PARAM_GET_USER_EQ_MID, -4.93f);
    setValue(MASTRIX_PARAM_GET_USER_EQ_HIGH, 2.27f);
    view.refreshFromDevice();
    for (auto* knob : {&view.eqLowKnob, &view.eqTone1Knob, &view.eqHighKnob}) EXPECT_NEAR(knob->getValue(), 0.0, 1e-6);

    clearLog();
    // The high knob at -3.0 sends -3.0 + 2.27 = -0.73. The notifications are synchronous, so the
    // requests are in the log when the next line runs.
    view.eqHighKnob.setValue(-3.0, juce::sendNotificationSync);
    view.presetCombo.setSelectedItemIndex(5, juce::sendNotificationSync);
    EXPECT_TRUE(sameSets(sets(), Sets{{10, -0.73f}, {2, 5.0f}, {6, 2.35f}, {8, -4.93f}, {10, 2.27f}}))
        << "a preset sends its index, then the three EQ gains of knobs at 0";
    for (auto* knob : {&view.eqLowKnob, &view.eqTone1Knob, &view.eqHighKnob}) EXPECT_EQ(knob->getValue(), 0.0);

    clearLog();
    // At 1.0 the knobs send 1.0 + 2.35 = 3.35, 1.0 - 4.93 = -3.93 and 1.0 + 2.27 = 3.27.
    for (auto* knob : {&view.eqLowKnob, &view.eqTone1Knob, &view.eqHighKnob})
        knob->setValue(1.0, juce::sendNotificationSync);
    // The lowest slider position is a special case: -60 is sent as -100, while -59.99 goes out
    // unchanged.
    view.inputLevelSlider.setValue(-60.0, juce::sendNotificationSync);
    view.inputLevelSlider.setValue(-59.99, juce::sendNotificationSync);
    EXPECT_TRUE(sameSets(sets(), Sets{{6, 3.35f}, {8, -3.93f}, {10, 3.27f}, {4, -100.0f}, {4, -59.99f}}));

    // Bypassed: any change sends its parameter, then ends the bypass.
    view.bypassSwitch.triggerClick();
    // triggerClick posts the click as a message, so the switch changes only once messages are
    // pumped.
    ASSERT_TRUE(pumpUntil([&] { return view.bypassSwitch.on; }));
    EXPECT_TRUE(view.presetCombo.highlightText);
    clearLog();
    // 0.5 + 2.35 = 2.85 goes out under id 6, followed by id 16 with 0, which ends the bypass. The
    // switch and the highlighted preset text must follow.
    view.eqLowKnob.setValue(0.5, juce::sendNotificationSync);
    EXPECT_TRUE(sameSets(sets(), Sets{{6, 2.85f}, {16, 0.0f}}));
    EXPECT_FALSE(view.bypassSwitch.on);
    EXPECT_FALSE(view.presetCombo.highlightText);
}

TEST_F(VelumTab, SwitchSendsThePanelWhenItTurnsOnAndIsRefusedWhileStreaming) {
    VelumViewComponent view(control);
    clearLog();
    // Calling the handler directly avoids the posted click, so the log can be checked at once.
    // Turning on sends the whole panel in a fixed order: preset, three EQ gains, input level,
    // bypass.
    view.buttonClicked(&view.enableSwitch);
    EXPECT_TRUE(view.enableSwitch.on);
    EXPECT_TRUE(view.processingShownOn());
    EXPECT_TRUE(sameSets(sets(), Sets{{2, 0.0f}, {6, 0.0f}, {8, 0.0f}, {10, 0.0f}, {4, 0.0f}, {16, 0.0f}}))
        << "the knobs show what the device answered (nothing: minus the offsets)";

    // A refusal leaves the processing as it was, so the switch must go on showing what the device
    // does and not what was clicked.
    state->busy = true;
    view.buttonClicked(&view.enableSwitch);
    ASSERT_TRUE(pumpUntil([] { return shownAlert() != nullptr; }));
    EXPECT_EQ(shownAlert()->getName(), "Cannot change V.E.L.U.M. state");
    EXPECT_TRUE(view.enableSwitch.on) << "the switch keeps showing the device's state";
    // The alert has to be gone before the test ends; the dismissal takes effect when messages are
    // pumped.
    shownAlert()->exitModalState(0);
    ASSERT_TRUE(pumpUntil([] { return shownAlert() == nullptr; }));
}

// updateMeter shows the current level and then lowers the held one for the next tick. After a
// single update at -10 the bar stands at -10 while the held level is already -13.
TEST_F(VelumTab, MeterHoldsPeaksAndFallsInStepsOnceTheDeviceAnswersSilence) {
    setProcessing(true);
    VelumViewComponent view(control);
    // With its timer stopped the meter advances only through the calls below, so the steps can be
    // counted exactly.
    view.stopTimer(VelumViewComponent::kMeterTimer);
    setValue(MASTRIX_PARAM_PEAK_LEVELS, -10.0f, -30.0f);
    view.updateMeter();
    EXPECT_EQ(view.stereoPeakMeter.bars[0]->peakLevel, -10.0f);
    // From here the device answers silence and the held level falls faster and faster: by 3 dB,
    // then twice by 6, then twice by 12.
    setValue(MASTRIX_PARAM_PEAK_LEVELS, -200.0f, -200.0f);
    std::vector<float> shown{-10.0f};
    for (int tick = 0; tick < 5; ++tick) {
        shown.push_back(view.heldLevel(0));
        view.updateMeter();
    }
    EXPECT_EQ(shown, (std::vector<float>{-10, -13, -19, -25, -37, -49}));
    // The fall ends once -200 is reached or passed. A last step of 12 dB can overshoot to no less
    // than -212, hence the two bounds.
    for (int tick = 0; tick < 30; ++tick) view.updateMeter();
    EXPECT_GE(view.heldLevel(0), -212.0f);
    EXPECT_LE(view.heldLevel(0), -200.0f);

    // Processing off: the levels drop to silence at once.
    view.setHeldLevels(-3.0f, -3.0f);
    // With processing off there is no gradual fall: a held level of -3 becomes -200 at the next
    // update.
    setProcessing(false);
    view.refreshFromDevice();
    view.updateMeter();
    EXPECT_EQ(view.heldLevel(1), -200.0f);
}

TEST_F(VelumTab, UnpluggingDisablesTheTabAndAReturnedDeviceEnablesItAfterASecond) {
    VelumViewComponent view(control);
    ASSERT_TRUE(view.isEnabled());
    int changes = 0;
    // The callback must come once for the change from enabled to disabled, not at each device
    // check.
    view.commandStatesChanged = [&] { ++changes; };
    machine->unplug(u"QOI-0001");
    // The device check runs every 500 ms (a wall-clock bound on when it
    // came would hold on a quiet machine only).
    EXPECT_EQ(view.getTimerInterval(VelumViewComponent::kDeviceTimer), 500);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([&] { return !view.isEnabled(); }));
    EXPECT_FALSE(view.enableSwitch.on);
    EXPECT_EQ(changes, 1);

    machine->replug(u"QOI-0001");
    start = std::chrono::steady_clock::now();  // before the listing starts the device's second
    // Called directly so that the listing happens right after the clock was read and does not wait
    // for the 500 ms timer.
    view.checkDevices();  // the device is first listed now
    ASSERT_TRUE(pumpUntil([&] { return view.isEnabled(); }));
    // Only the lower bound is checked, with 50 ms of tolerance on the second. A slow machine can
    // make the wait longer but not shorter.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
}

// A device whose service does not run: the tab stays disabled under a notice,
// shows the panel's own values instead of the fallbacks of failed reads, and
// comes alive at the first check that the service answers; a service that
// goes away later brings the notice back.
TEST_F(VelumTab, AMissingServiceIsSaidOverTheDisabledTabUntilItAnswers) {
    // Set before the view is made, so its very first reads already fail.
    state->noService = true;
    VelumViewComponent view(control);
    EXPECT_FALSE(view.isEnabled());
    EXPECT_TRUE(control->serviceMissing());
    EXPECT_TRUE(view.serviceNotice().contains("VarnExAudioDeviceAsio_Service")) << view.serviceNotice();
    EXPECT_EQ(view.presetCombo.getText(), "101. Flat A") << "not an empty preset box";
    for (auto* knob : {&view.eqLowKnob, &view.eqTone1Knob, &view.eqHighKnob}) EXPECT_EQ(knob->getValue(), 0.0);
    {
        const auto image = view.createComponentSnapshot(view.getLocalBounds(), true, 1.0f);
        const auto file = juce::File(SCREENSHOT_DIR).getChildFile("velum_service_missing.png");
        // A FileOutputStream appends to a file that exists, so an older picture has to be removed
        // first.
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
        // The notice is drawn at full strength over the dimmed controls: white text on its dark box.
        int white = 0;
        for (int y = 160; y < 250; ++y)
            for (int x = 80; x < 480; ++x) white += image.getPixelAt(x, y).getBrightness() > 0.9f;
        EXPECT_GT(white, 200);
    }
    // A further check without a service must change nothing.
    view.checkDevices();
    EXPECT_FALSE(view.isEnabled()) << "still no service";

    state->noService = false;
    // The service answers 3.35 when it comes back, which the knob shows as 3.35 - 2.35 = 1.0. Any
    // other position would mean the values were not read again.
    setValue(MASTRIX_PARAM_GET_USER_EQ_LOW, 3.35f);
    int changes = 0;
    view.commandStatesChanged = [&] { ++changes; };
    view.checkDevices();
    EXPECT_TRUE(view.isEnabled());
    EXPECT_TRUE(view.serviceNotice().isEmpty());
    EXPECT_NEAR(view.eqLowKnob.getValue(), 1.0, 1e-4) << "the device's values are read once the service answers";
    EXPECT_EQ(changes, 1);

    state->noService = true;
    // The knob is moved while the control still believes the service is there. The failed send is
    // noticed, and the next check disables the tab, which makes the second change.
    view.eqHighKnob.setValue(2.0, juce::sendNotificationSync);  // the send finds the service gone
    view.checkDevices();
    EXPECT_FALSE(view.isEnabled());
    EXPECT_FALSE(view.serviceNotice().isEmpty());
    EXPECT_EQ(changes, 2);
}

// Nothing else asks the device while processing is off: each check asks the
// service itself, so a service that stops shows its notice without a knob
// being moved, and one that started again between two checks (it answers,
// but has lost the selection it was given) has its own values shown.
TEST_F(VelumTab, AServiceThatStopsOrStartsAgainIsNoticedWithoutARequest) {
    VelumViewComponent view(control);
    ASSERT_TRUE(view.isEnabled());
    // A check with the service running leaves the tab as it is.
    view.checkDevices();
    EXPECT_TRUE(view.isEnabled());

    // No control is touched between this line and the check, so the notice can come only from the
    // check's own question to the service.
    state->noService = true;
    view.checkDevices();
    EXPECT_FALSE(view.isEnabled());
    EXPECT_FALSE(view.serviceNotice().isEmpty());
    state->noService = false;
    view.checkDevices();
    ASSERT_TRUE(view.isEnabled());

    {
        // A cleared selector is how a restarted service looks: it answers, but no longer has the
        // id that the control selected last. That difference is the sign of a restart.
        std::lock_guard lock(state->mutex);
        state->selector = 0;
    }
    // 2.27 + 4.0 has to appear as 4.0 on the high knob. The values differ from those shown before,
    // so the check must have read the device again.
    setValue(MASTRIX_PARAM_GET_USER_EQ_HIGH, 2.27f + 4.0f);
    setValue(MASTRIX_PARAM_GET_VOLUME, -12.0f);
    view.checkDevices();
    EXPECT_TRUE(view.isEnabled());
    EXPECT_TRUE(view.serviceNotice().isEmpty());
    EXPECT_NEAR(view.eqHighKnob.getValue(), 4.0, 1e-4) << "the restarted service's values are shown";
    EXPECT_NEAR(view.inputLevelSlider.getValue(), -12.0, 1e-4);

    // The timer does the same by itself.
    state->noService = true;
    // No check is called by hand here; the view's device timer has to notice both changes.
    ASSERT_TRUE(pumpUntil([&] { return !view.serviceNotice().isEmpty(); }));
    state->noService = false;
    ASSERT_TRUE(pumpUntil([&] { return view.serviceNotice().isEmpty() && view.isEnabled(); }));
}

// The switches draw their faces untransformed at their origin and the
// ASIO/WDM tab draws its buffer frame at (60, 111) behind the two labels:
// a larger face is clipped, a smaller frame leaves "SAMPLES" outside it.
TEST_F(VelumTab, SwitchFacesFitTheirSwitchesAndTheBufferFrameHoldsItsLabels) {
    VelumViewComponent view(control);
    auto* images = ImageResourceManager::getInstance();
    const std::pair<juce::Button*, const char*> faces[] = {
        {&view.enableSwitch, "VELUM_UI_SW_ON"}, {&view.enableSwitch, "VELUM_UI_SW_OFF"},
        {&view.bypassSwitch, "BYPASS_UI_SW_ON"}, {&view.bypassSwitch, "BYPASS_UI_SW_OFF"}};
    // Validity is checked first because a missing image has an empty rectangle, which would fit
    // into every switch.
    for (const auto& [button, name] : faces) {
        const auto face = images->getImage(name);
        ASSERT_TRUE(face.isValid()) << name;
        EXPECT_TRUE(button->getLocalBounds().contains(face.getBounds())) << name << " is " << face.getWidth() << " x "
                                                                       << face.getHeight();
    }
    AsioWdmViewComponent tab(control);
    // The frame image is moved to the place where the tab draws it, so its rectangle and the
    // labels' bounds share the tab's coordinates.
    const auto frame = images->getImage("BUFFER").getBounds().withPosition(60, 111);
    EXPECT_TRUE(frame.contains(tab.bufferValueLabel.getBounds()));
    EXPECT_TRUE(frame.contains(tab.samplesLabel.getBounds()));
}

// ---- setlists ----

TEST_F(VelumTab, FirstCloseWritesAnEmptySetlistFileAndVersionThree) {
    // With the mask at 0 the system removes no permission bits, so the modes found below are those
    // the store asked for. The old mask is put back straight afterwards because it applies to the
    // whole process.
    const mode_t umaskBefore = ::umask(0);  // the widest the process could make them
    { VelumViewComponent view(control); EXPECT_EQ(view.setlists().currentIndex(), -1); }
    ::umask(umaskBefore);
    ASSERT_TRUE(SetlistStore::file().existsAsFile());
    // Closing writes the file even when there is nothing to save. Version 3 then tells the next
    // start to read the file and not the settings.
    EXPECT_TRUE(jq(".Setlists == {}"));
    EXPECT_EQ(prefs->getDword("VelumSetlistVersionIndex", 0), 3);
    // The user's own: the folder 700 and the file 600.
    struct stat folder {}, file {};
    ASSERT_EQ(::stat(SetlistStore::file().getParentDirectory().getFullPathName().toRawUTF8(), &folder), 0);
    ASSERT_EQ(::stat(SetlistStore::file().getFullPathName().toRawUTF8(), &file), 0);
    // The mask 07777 drops the file type bits and keeps the permission and special bits.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
}

TEST_F(VelumTab, RegistrySetlistsMigrateOnceWithTheirDefaults) {
    // The first setlist has no name and a preset type written as 5.0; the second lacks several
    // values. Missing or unsuitable fields take their defaults: "Setlist 1" for the name by
    // position, 0 for the preset.
    prefs->setString("VelumSetlistJSON",
                     R"({"Setlists": {"x": {"Input Level": -60, "Preset Type": 5.0, "EQ Low": 1.5},
                                       "y": {"Setlist Name": "Rock", "Preset Type": 4, "EQ High": 3}}})");
    {
        SetlistStore store;
        ASSERT_EQ(store.count(), 2);
        EXPECT_EQ(store[0].name, "Setlist 1");
        EXPECT_EQ(store[0].inputLevel, -60.0f);
        EXPECT_EQ(store[0].presetType, 0) << "a preset type with a fraction is no integer";
        EXPECT_EQ(store[0].eqLow, 1.5f);
        EXPECT_EQ(store[1].name, "Rock");
        EXPECT_EQ(store[1].presetType, 4);
        EXPECT_EQ(store[1].eqHigh, 3.0f);
    }
    EXPECT_TRUE(jq(R"([.Setlists[]."Setlist Name"] == ["Setlist 1", "Rock"])"));
    // The keys "x" and "y" are not carried over: in the file each setlist has a key of 32
    // hexadecimal digits.
    EXPECT_TRUE(jq(R"([.Setlists | keys[] | test("^[0-9a-f]{32}$")] | all)"));
    EXPECT_TRUE(jq(R"([.Setlists[]."Preset Type"] == [0, 4] and [.Setlists[]."Input Level"] == [-60, 0])"));
    // keys_unsorted keeps the order in the file, where keys would sort the names, so the order of
    // the written fields is checked too.
    EXPECT_TRUE(jq(R"([.Setlists[] | keys_unsorted] | .[0] == ["Setlist Name", "Input Level", "Preset Type", "EQ Low", "EQ Tone1", "EQ High"])"));
    // The settings are emptied after the move to the file. A store that still read them would find
    // no setlists instead of two.
    prefs->setString("VelumSetlistJSON", R"({"Setlists": {}})");
    SetlistStore again;
    EXPECT_EQ(again.count(), 2) << "the registry is read only before the first save";

    EXPECT_TRUE(SetlistStore::readEntries(juce::JSON::parse(R"({"Setlists": {"a": 3, "b": {"Setlist Name": 7}}})"))
                    .size() == 2);
    // An entry that is no object still counts and gets the default name, while a name of the wrong
    // type becomes an empty one. A document that is no object gives no entries.
    const auto odd = SetlistStore::readEntries(juce::JSON::parse(R"({"Setlists": {"a": 3, "b": {"Setlist Name": 7}}})"));
    EXPECT_EQ(odd[0].name, "Setlist 1");
    EXPECT_EQ(odd[1].name, "");
    EXPECT_TRUE(SetlistStore::readEntries(juce::JSON::parse("[1, 2]")).empty());
}

TEST_F(VelumTab, AnUnreadableSetlistFileIsRefusedKeptAsideAndTheSetlistsStartEmpty) {
    // Version 3 makes the store read the file, so each damaged text below is really looked at.
    prefs->setDword("VelumSetlistVersionIndex", 3);
    const auto file = SetlistStore::file();
    const auto folder = file.getParentDirectory();
    struct Case {
        const char* what;
        juce::String text;  // empty: a named pipe in the file's place
        bool keptAside;
    };
    // The long rows of brackets would exhaust the stack of a parser that recurses without a limit.
    // The second case puts a double quote inside a single-quoted string: a depth check that knew
    // only double quotes would take the brackets after it for text and miss them.
    const Case cases[] = {
        {"400 kB of [", juce::String::repeatedString("[", 400 * 1024), true},
        {"deep behind a single-quoted string", "['\"', " + juce::String::repeatedString("[", 100 * 1024), true},
        {"not JSON", R"({"Setlists": {"a": {"Setlist Name": "A")", true},
        {"JSON but no setlist document", "[1, 2, 3]", true},
        {"a named pipe", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so a copy kept by the case before is not counted.
        folder.deleteRecursively();
        ASSERT_TRUE(folder.createDirectory().wasOk());
        if (c.text.isEmpty())
            ASSERT_EQ(::mkfifo(file.getFullPathName().toRawUTF8(), 0600), 0);
        else
            ASSERT_TRUE(file.replaceWithText(c.text, false, false, "\n"));
        {
            SetlistStore store;  // a pipe is not opened, so this returns
            // A refused file gives an empty but usable store: the problem text names the path, and
            // a setlist can still be added and saved.
            EXPECT_EQ(store.count(), 0);
            EXPECT_TRUE(store.problem().contains(file.getFullPathName())) << store.problem();
            store.addEntry({"New", 0.0f, 0, 2.35f, -4.93f, 2.27f});
        }
        EXPECT_TRUE(jq(R"([.Setlists[]."Setlist Name"] == ["New"])")) << "the next save writes a whole file";
        const auto aside = folder.findChildFiles(juce::File::findFiles, false, "*(damaged)*");
        // A damaged regular file is moved aside with its content unchanged. A pipe has no content
        // to keep, so no copy is expected, yet the save must still put a proper file in its place.
        if (c.keptAside) {
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(aside[0].loadFileAsString(), c.text) << "the damaged file is kept as it was";
        } else {
            EXPECT_TRUE(aside.isEmpty());
        }
    }
    // The tab says so on the screen.
    folder.deleteRecursively();
    ASSERT_TRUE(folder.createDirectory().wasOk());
    ASSERT_TRUE(file.replaceWithText("{", false, false, "\n"));
    {
        VelumViewComponent view(control);
        showOnScreen(view);  // the box waits for the tab to be on screen
        ASSERT_TRUE(pumpUntil([] { return shownAlert() != nullptr; }));
        EXPECT_EQ(shownAlert()->getName(), "Setlists");
        shownAlert()->exitModalState(0);
        // The alert is closed while the view still exists, and the folder is removed after the
        // view has done its closing save.
        ASSERT_TRUE(pumpUntil([] { return shownAlert() == nullptr; }));
    }
    folder.deleteRecursively();
    // The version is still 3 here but the folder is gone, so the store looks for the file and
    // finds none.
    SetlistStore fresh;
    EXPECT_TRUE(fresh.problem().isEmpty()) << "no file yet is no problem";
}

// While the settings name no file version the setlists come from the
// settings and the file is not read (settings made afresh beside an earlier
// panel's file). Such a file is never replaced unread: it is kept beside as
// "(damaged)" before the first save, and the tab says so.
TEST_F(VelumTab, ASetlistFileTheSettingsDoNotNameIsKeptBesideBeforeTheFirstSave) {
    // SetUp left the version at 0, which makes the settings the source although a file exists.
    prefs->setString("VelumSetlistJSON", R"({"Setlists": {"x": {"Setlist Name": "From settings"}}})");
    const auto file = SetlistStore::file();
    const auto folder = file.getParentDirectory();
    // Cut off in the middle of a key, so it could not pass through a parser and be written again.
    // Finding the same text in the copy proves that the file itself was kept.
    const juce::String truncated = R"({"Setlists": {"a": {"Setlist Name": "Mine", "Input Le)";
    ASSERT_TRUE(folder.createDirectory().wasOk());
    ASSERT_TRUE(file.replaceWithText(truncated, false, false, "\n"));
    {
        VelumViewComponent view(control);
        showOnScreen(view);
        ASSERT_EQ(view.setlists().count(), 1);
        EXPECT_EQ(view.setlists()[0].name, "From settings") << "the settings are read, not the file";
        ASSERT_TRUE(pumpUntil([] { return shownAlert() != nullptr; }));
        EXPECT_EQ(shownAlert()->getName(), "Setlists");
        // The message must name both the file and the copy, so the user can find the old setlists.
        const auto message = view.setlists().problem();
        EXPECT_TRUE(message.contains(file.getFullPathName()) && message.contains("(damaged).json")) << message;
        shownAlert()->exitModalState(0);
        ASSERT_TRUE(pumpUntil([] { return shownAlert() == nullptr; }));
    }
    const auto aside = folder.findChildFiles(juce::File::findFiles, false, "*(damaged).json");
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(aside[0].loadFileAsString(), truncated) << "kept as it was";
    struct stat kept {};
    ASSERT_EQ(::stat(aside[0].getFullPathName().toRawUTF8(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0600u) << "private, as the file is";
    EXPECT_TRUE(jq(R"([.Setlists[]."Setlist Name"] == ["From settings"])"));
    // The save has also raised the version, so from now on the file is the source.
    EXPECT_EQ(prefs->getDword("VelumSetlistVersionIndex", 0), 3);

    // The next start reads the file; the copy stays.
    SetlistStore again;
    EXPECT_TRUE(again.problem().isEmpty()) << again.problem();
    ASSERT_EQ(again.count(), 1);
    // Still one copy: a file that reads properly is not set aside again.
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*(damaged).json").size(), 1);
}

// The damaged-file message comes from the string table: in Japanese under a
// Japanese locale, with the file's path and where it was kept filled in.
TEST_F(VelumTab, TheDamagedSetlistAlertIsInTheInterfaceLanguage) {
    prefs->setDword("VelumSetlistVersionIndex", 3);
    const auto file = SetlistStore::file();
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(file.replaceWithText("{", false, false, "\n"));
    // The string table is tied to the language in force when it is created. It has to be released
    // before the locale changes and created again afterwards.
    CZRTSingleton<CZRTResource>::release();
    ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
    CZRTSingleton<CZRTResource>::getInstance();
    juce::String title, message;
    {
        VelumViewComponent view(control);
        showOnScreen(view);
        message = view.setlists().problem();  // the alert's text
        // A plain if and not ASSERT_TRUE, which would return at once and leave the Japanese locale
        // and string table to the tests that follow.
        if (pumpUntil([] { return shownAlert() != nullptr; })) {
            title = shownAlert()->getName();
            shownAlert()->exitModalState(0);
            pumpUntil([] { return shownAlert() == nullptr; });
        }
    }
    // The locale is put back before the first check, so a failing expectation cannot leave it
    // changed.
    CZRTSingleton<CZRTResource>::release();
    ::setenv("LC_ALL", "C.UTF-8", 1);
    CZRTSingleton<CZRTResource>::getInstance();
    EXPECT_EQ(title, juce::String::fromUTF8("セットリスト"));
    EXPECT_TRUE(message.contains(juce::String::fromUTF8("を読み込めませんでした"))) << message;
    EXPECT_TRUE(message.contains(file.getFullPathName())) << message;
    EXPECT_TRUE(message.contains("(damaged)")) << "where the file was kept: " << message;
    EXPECT_TRUE(message.contains(juce::String::fromUTF8("JSON として正しくありません"))) << message;
    file.getParentDirectory().deleteRecursively();
}

TEST_F(VelumTab, TheSetlistBoxShowsManualInLightTextOnItsDarkFace) {
    VelumViewComponent view(control);
    ASSERT_EQ(view.setlistCombo.getSelectedId(), 0) << "no setlist chosen";
    auto& box = view.setlistCombo;
    // The text is judged by its pixels: bright and nearly without colour counts as white. The 40
    // columns at the right are left out because the arrow there is light too and would count
    // without any text.
    const auto image = box.createComponentSnapshot(box.getLocalBounds());
    int light = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth() - 40; ++x)  // left of the arrow
            if (const auto c = image.getPixelAt(x, y); c.getBrightness() > 0.8f && c.getSaturation() < 0.2f) ++light;
    EXPECT_GT(light, 30) << "\"Manual\" is drawn in the box's white";
}

TEST_F(VelumTab, CreatingRefusesADuplicateNameAndReopensTheDialog) {
    VelumViewComponent view(control);
    view.eqLowKnob.setValue(1.0, juce::sendNotificationSync);
    juce::String refusal;
    {
        // The first call uses one step. The second uses three: the name "Live" is refused, the
        // message is dismissed, and the dialog that opens again gets "live".
        DialogScript script({enter("Live"), enter("Live"), press(0, &refusal), enter("live")});
        view.createSetlistDialog("Setlist");
        view.createSetlistDialog("Setlist");
        EXPECT_EQ(script.next, 4u);
    }
    EXPECT_EQ(refusal, "Cannot create a setlist with this name");
    auto& store = view.setlists();
    ASSERT_EQ(store.count(), 2);
    EXPECT_EQ(store[1].name, "live") << "letter case makes another name";
    // A setlist stores the gain sent to the device and not the knob position: 1.0 + 2.35 = 3.35.
    EXPECT_FLOAT_EQ(store[0].eqLow, 3.35f);
    EXPECT_EQ(store.currentIndex(), 1);
    EXPECT_EQ(view.setlistCombo.getText(), "live");
    EXPECT_TRUE(jq(R"([.Setlists[]."Setlist Name"] == ["Live", "live"])")) << "saved at once";

    // Closing with 0 cancels, and the count stays at 2.
    DialogScript cancel({press(0)});
    view.createSetlistDialog("Setlist");
    EXPECT_EQ(store.count(), 2);
}

TEST_F(VelumTab, DeletingTheMiddleSetlistMakesTheNextCurrentAndTheLastLeavesNone) {
    storeThree(1);
    VelumViewComponent view(control);
    EXPECT_EQ(view.setlistCombo.getText(), "B");
    {
        // Deleting B at index 1 moves C to that index, so the current index stays 1 and now means
        // C. Deleting C leaves no entry at index 1, so no setlist is current although A remains.
        DialogScript script({press(1), press(1)});
        view.deleteCurrentSetlistDialog();
        EXPECT_EQ(view.setlistCombo.getText(), "C");
        EXPECT_EQ(view.setlists().currentIndex(), 1);
        view.deleteCurrentSetlistDialog();
    }
    EXPECT_EQ(view.setlists().count(), 1);
    EXPECT_EQ(view.setlistCombo.getSelectedId(), 0);
    DialogScript script({press(1)});
    // Deleting everything also asks first, and the current index must end at -1 and not at 0,
    // which would point into an empty list.
    view.deleteAllSetlistsDialog();
    EXPECT_EQ(view.setlists().count(), 0);
    EXPECT_EQ(view.setlists().currentIndex(), -1);
}

TEST_F(VelumTab, ACurrentSetlistIsSentAtStartAndAnIndexOutsideTheListSendsNothing) {
    storeThree(2);
    {
        VelumViewComponent view(control);
        EXPECT_EQ(view.setlistCombo.getText(), "C");
        // The stored gains already contain the offsets, so they are sent unchanged. The order is
        // the one used when the panel is switched on.
        EXPECT_TRUE(sameSets(sets(), Sets{{2, 1.0f}, {6, 2.35f}, {8, -4.93f}, {10, 2.27f}, {4, -6.0f}, {16, 0.0f}}));
        // Picking a setlist sends it; moving a control leaves the setlist.
        clearLog();
        // The ids in the box are the index plus one, since 0 stands for no selection. Id 1 is
        // therefore setlist A.
        view.setlistCombo.setSelectedId(1, juce::sendNotificationSync);
        EXPECT_EQ(sets().size(), 6u);
        // A changed control no longer matches the stored setlist, so the panel goes back to no
        // current setlist.
        view.inputLevelSlider.setValue(-7.0, juce::sendNotificationSync);
        EXPECT_EQ(view.setlists().currentIndex(), -1);
        EXPECT_EQ(view.setlistCombo.getSelectedId(), 0);
        view.setlists().setCurrentIndex(7);
    }
    clearLog();
    VelumViewComponent view(control);
    // An index beyond the three setlists is kept as stored but selects nothing in the box and
    // sends nothing to the device.
    EXPECT_EQ(view.setlists().currentIndex(), 7);
    EXPECT_EQ(view.setlistCombo.getSelectedId(), 0);
    EXPECT_TRUE(sets().empty());
}

TEST_F(VelumTab, ASetlistFileThatCannotBeWrittenKeepsTheSetlistsAndIsTriedAgain) {
    const auto folder = SetlistStore::file().getParentDirectory();
    ASSERT_TRUE(folder.getParentDirectory().createDirectory());
    // A plain file at the folder's path makes creating the folder fail, which works as a write
    // error for a privileged user too.
    ASSERT_TRUE(folder.replaceWithText("in the way"));  // a file where the folder belongs
    {
        SetlistStore store;
        store.addEntry({"Kept", 0.0f, 2, 0.0f, 0.0f, 0.0f});
        EXPECT_FALSE(store.save());
        EXPECT_EQ(store.count(), 1);
        // Raising the version before the file is written would send the next start to a file that
        // does not exist, and the setlists would be lost.
        EXPECT_EQ(prefs->getDword("VelumSetlistVersionIndex", 0), 0) << "the old source stays valid";
        ASSERT_TRUE(folder.deleteFile());
        EXPECT_TRUE(store.save());
    }
    EXPECT_TRUE(jq(R"([.Setlists[]."Setlist Name"] == ["Kept"])"));
    // The temporary file beside the setlist file must be gone after a successful save.
    EXPECT_FALSE(folder.getChildFile("Qo I Control Panel Setlist.json.tmp").exists());
}

// ---- settings dialog ----

TEST_F(VelumTab, SettingsDialogOpensOnTheDeviceShiftAndSwitchesAroundAWrite) {
    setWord(MASTRIX_PARAM_GET_DSD_RATE_SHIFT, 2);
    // Reduces the log to the requests that change something. Each parameter is packed as id * 10
    // plus the first value byte: 131 is id 13 (the rate shift) with value 1, and 150 is id 15 (the
    // chain reset) with value 0.
    const auto codes = [&] {
        std::vector<std::pair<win32::DWORD, uint32_t>> out;
        for (const auto& r : log())
            if (r.code != devsim::IOCTL_ASIO_GET_PROCESSING_STATE && r.code != devsim::IOCTL_ASIO_GET_OUTPUT_PARAMETER &&
                !paneltest::isGetId(r.record.id))
                out.emplace_back(r.code, r.code == devsim::IOCTL_ASIO_PROCESSING_ON ||
                                                 r.code == devsim::IOCTL_ASIO_PROCESSING_OFF
                                             ? 0u
                                             : r.record.id * 10 + uint32_t(r.record.value[0]));
        return out;
    };
    // The fallback "x" is no object, so a setting that was never written counts as a failure and
    // not as empty.
    const auto storedJsonIsEmpty = [&] {
        const auto json = juce::JSON::parse(prefs->getString("SettingParameterJSON", "x"));
        const auto* boxes = json.getProperty("ComboBox", {}).getDynamicObject();
        return boxes != nullptr && const_cast<juce::DynamicObject*>(boxes)->getProperties().isEmpty();
    };
    {
        // Busy with the family unchanged: closes without a message.
        setProcessing(true);
        state->busy = true;
        QCSettingComponent dialog(control);
        // The box ids are the shift plus one, so a shift of 2 opens the dialog on the third entry.
        EXPECT_EQ(dialog.rateBox.getText(), "11.2896MHz/12.2880MHz");
        dialog.buttonClicked(&dialog.okButton);
        EXPECT_TRUE(dialog.closeRequested);
        // An alert would appear only when messages are handled, so some time is given before its
        // absence is checked.
        pump(20);
        EXPECT_EQ(shownAlert(), nullptr);
        EXPECT_TRUE(storedJsonIsEmpty());
        // Busy with another family: the message, and the dialog stays.
        QCSettingComponent second(control);
        // Id 1 means shift 0, which differs from the device's 2. A busy device cannot take that
        // change, so the dialog has to stay open.
        second.rateBox.setSelectedId(1);
        second.buttonClicked(&second.okButton);
        EXPECT_FALSE(second.closeRequested);
        ASSERT_TRUE(pumpUntil([] { return shownAlert() != nullptr; }));
        EXPECT_EQ(shownAlert()->getName(), "Cannot change V.E.L.U.M. Output Sample Rate");
        shownAlert()->exitModalState(0);
        ASSERT_TRUE(pumpUntil([] { return shownAlert() == nullptr; }));
    }
    using devsim::IOCTL_ASIO_PROCESSING_OFF, devsim::IOCTL_ASIO_PROCESSING_ON, devsim::IOCTL_ASIO_SET_OUTPUT_PARAMETER,
        devsim::IOCTL_ASIO_SET_INPUT_PARAMETER;
    state->busy = false;
    {
        // On and not busy: off (with the chains reset), the shift to both processors, on.
        QCSettingComponent dialog(control);
        dialog.rateBox.setSelectedId(2);
        clearLog();
        dialog.buttonClicked(&dialog.okButton);
        EXPECT_TRUE(dialog.closeRequested);
        // Processing is switched off before the shift changes and on again after both processors
        // have it. The same shift must reach the output and the input.
        EXPECT_EQ(codes(), (std::vector<std::pair<win32::DWORD, uint32_t>>{{IOCTL_ASIO_PROCESSING_OFF, 0},
                                                                           {IOCTL_ASIO_SET_OUTPUT_PARAMETER, 150},
                                                                           {IOCTL_ASIO_SET_OUTPUT_PARAMETER, 131},
                                                                           {IOCTL_ASIO_SET_INPUT_PARAMETER, 131},
                                                                           {IOCTL_ASIO_PROCESSING_ON, 0}}));
        EXPECT_TRUE(storedJsonIsEmpty());
    }
    {
        // Off: the shift only, processing stays off; Cancel sends nothing.
        setProcessing(false);
        QCSettingComponent dialog(control);
        // The second entry comes from the device, which now answers the shift of 1 written just
        // before.
        EXPECT_EQ(dialog.rateBox.getSelectedId(), 2);
        dialog.rateBox.setSelectedId(1);
        clearLog();
        dialog.buttonClicked(&dialog.okButton);
        EXPECT_EQ(codes(), (std::vector<std::pair<win32::DWORD, uint32_t>>{{IOCTL_ASIO_SET_OUTPUT_PARAMETER, 130},
                                                                           {IOCTL_ASIO_SET_INPUT_PARAMETER, 130}}));
        QCSettingComponent cancelled(control);
        // A choice other than the device's present shift, so that a Cancel which wrongly applied
        // it would show in the log.
        cancelled.rateBox.setSelectedId(3);
        clearLog();
        cancelled.buttonClicked(&cancelled.cancelButton);
        EXPECT_TRUE(cancelled.closeRequested);
        EXPECT_TRUE(codes().empty());
    }
    machine->unplug(u"QOI-0001");
    control->refreshDevices();
    QCSettingComponent none(control);
    // Without a device there is no shift to read, and the box falls back to its first entry.
    EXPECT_EQ(none.rateBox.getSelectedId(), 1);
}

}  // namespace
