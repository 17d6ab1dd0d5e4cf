// The track view in the main window: what each reported flag does, a take
// recorded on the simulated ASIO driver with the view following it, data
// drops that become song boundaries, and screenshots of the view (saved in
// the build folder).
#include "display_session.h"

#include <suite_wait_juce.h>

#include <gtest/gtest.h>
#include <studio/gui/AudioSetting.h>
#include <studio/gui/CommandIds.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/NerixWindow.h>
#include <studio/gui/Strings.h>
#include <studio/app/testsupport/recorded_project.h>
#include <studio/engine/asio/ASIOAudioIODevice.h>
#include <studio/engine/manager/TransportManager.h>

#include <platform/asio_sim/SimAsioControl.h>
#include <platform/com/InprocServer.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <suite_test_paths.h>

using namespace Nerix;
using studio_test::TempFolder;
namespace com = platform::com;

namespace {

class TrackViewWindowTest : public studio_gui_test::DisplaySuite {};

void saveShot(const juce::Image& image, const juce::String& name) {
    studio_gui_test::saveShot(image, name, juce::File(SCREENSHOT_DIR));
}

using suite_test::pumpFor;
using suite_test::pumpUntil;

void endStartup(NerixComponent& main) {
    suite_test::pumpUntil([&] { return !main.isStartingUp(); });
    // Its launcher request is met now, while the component has no device settings.
    main.handlePendingRequests();
}


// A recorded project of n tracks with one song over `seconds`.
juce::String makeProject(const juce::File& parent, const juce::String& name, int tracks, double seconds) {
    NerixDocument doc;
    doc.create(parent.getFullPathName(), name, "DSD", tracks, "", 0, 2822400);
    doc.setRecorded();
    doc.resetSongs(int64_t(seconds * 2822400));
    doc.save();
    for (int i = 0; i < tracks; ++i) {
        studio_test::writeSilentTrack(doc.getTrackAudioFilePath(i), int64_t(seconds * 2822400));
        juce::File(doc.getTrackWaveformFilePath(i)).create();
    }
    return doc.getFilePath();
}

// Every dialog the component opens, answered with its OK button or close box.
struct DialogWatcher {
    std::vector<juce::String> titles, messages, dropLists;
    DialogWatcher() {
        setModalDialogScript([this](juce::DocumentWindow& window, juce::Component& content) {
            if (auto* box = dynamic_cast<OKCancelComponent*>(&content)) {
                titles.push_back(box->titleLabel.getText());
                messages.push_back(box->messageLabel.getText());
            }
            if (auto* list = dynamic_cast<DropDataListComponent*>(&content)) {
                dropLists.push_back(list->positionsEditor.getText());
                list->okButton.triggerClick();
                return;
            }
            window.closeButtonPressed();
        });
    }
    ~DialogWatcher() { setModalDialogScript(nullptr); }
};

std::vector<int64_t> songStarts(NerixComponent& main) {
    std::vector<int64_t> starts;
    for (const auto& s : main.getTrackView().getSongListBar().getSongs()) starts.push_back(s->getStart());
    return starts;
}

}  // namespace

TEST_F(TrackViewWindowTest, EachReportedFlagShowsItsMessageOrActs) {
    TempFolder tmp;
    NerixComponent main(nullptr, nullptr, nullptr);
    endStartup(main);
    ASSERT_TRUE(main.openProject(makeProject(tmp.dir, "flags", 2, 10.0)));
    const int64_t second = 2822400;

    struct MessageRow {
        void (NerixComponent::*report)();
        const char* message;
    };
    for (const MessageRow& row : {MessageRow{&NerixComponent::reportInsufficientDiskSpace, "[ErrMsg_InsufficientDiskSpage]"},
                                  MessageRow{&NerixComponent::reportFileSizeLimit, "[ErrMsg_FileSizeExceededRec]"},
                                  MessageRow{&NerixComponent::reportWriteTooSlow, "[ErrMsg_CannotWriteInTime]"}}) {
        DialogWatcher user;
        (main.*row.report)();
        main.handlePendingRequests();
        ASSERT_EQ(user.messages.size(), 1u) << row.message;
        EXPECT_EQ(user.titles[0], "[ErrMsgTitle_RecTerminated]");
        EXPECT_EQ(user.messages[0], row.message);
    }
    {
        // Record refused before anything was recorded: nothing was stopped.
        DialogWatcher user;
        main.postTransportRequest(ComponentRequest::kRecordRefusedDiskSpace);
        main.handlePendingRequests();
        ASSERT_EQ(user.messages.size(), 1u);
        EXPECT_EQ(user.titles[0], "[ErrMsgTitle_RecNotStarted]");
        EXPECT_EQ(user.messages[0], "[ErrMsg_InsufficientDiskSpage]");
    }
    {
        // Stopped and finished transports, and a device that left the DSD rates: no message.
        DialogWatcher user;
        main.reportTransportStopped();
        main.reportTransportFinished();
        main.reportDeviceNotDsd();
        main.handlePendingRequests();
        EXPECT_TRUE(user.messages.empty());
    }

    // A drop from another thread becomes a song boundary, written to the project.
    DialogWatcher user;
    std::thread engine([&] { main.addRecDropPosition(3 * second); });
    engine.join();
    main.handlePendingRequests();
    EXPECT_EQ(songStarts(main), (std::vector<int64_t>{0, 3 * second, 10 * second}));
    ASSERT_EQ(main.getDocument()->getSongs().size(), 3u);
    EXPECT_EQ(main.getDocument()->getSongs()[1]->start, 3 * second);
    EXPECT_TRUE(user.dropLists.empty());

    // The end of a recording splits at what is pending and lists every drop.
    main.addRecDropPosition(6 * second + second / 2);
    main.postTransportRequest(NerixComponent::kRecordingEnded);
    main.handlePendingRequests();
    EXPECT_EQ(songStarts(main), (std::vector<int64_t>{0, 3 * second, 6 * second + second / 2, 10 * second}));
    ASSERT_EQ(user.dropLists.size(), 1u);
    EXPECT_EQ(user.dropLists[0], "00:00:03.000\n00:00:06.500\n");

    // A take carried on after the device was gone: a song starts where it
    // went on, and the list says how long the device was gone there and what
    // the take lacks beyond that.
    std::thread device([&] { main.addRecDeviceGap(8 * second, 0.62); });
    device.join();
    main.handlePendingRequests();
    EXPECT_EQ(songStarts(main),
              (std::vector<int64_t>{0, 3 * second, 6 * second + second / 2, 8 * second, 10 * second}));
    main.recordingShortfall(0.25);
    main.postTransportRequest(NerixComponent::kRecordingEnded);
    main.handlePendingRequests();
    ASSERT_EQ(user.dropLists.size(), 2u);
    EXPECT_EQ(user.dropLists[1], "00:00:03.000\n00:00:06.500\n00:00:08.000  [Message_DropDeviceGone]\n"
                                 "[Message_DropShortfall]\n");

    // The position editor takes digits, colons and the point only.
    LocationLabel& label = main.getLocationLabel();
    label.showEditor();
    auto* editor = label.getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    editor->setText({}, false);
    editor->insertTextAtCaret("x0:0a1.5");
    EXPECT_EQ(editor->getText(), "0:01.5");
    label.hideEditor(true);
}

// Record on the simulated driver with the record command, watch the view
// follow the growing take, stop, and play it back.
TEST_F(TrackViewWindowTest, ATakeOnTheSimulatedDriverGrowsTheViewAndPlaysBack) {
    TempFolder tmp;
    const char* oldConfig = std::getenv("LUMIVEX_CONFIG_DIR");
    const std::string savedConfig = oldConfig != nullptr ? oldConfig : "";
    ::setenv("LUMIVEX_CONFIG_DIR", tmp.dir.getChildFile("config").getFullPathName().toRawUTF8(), 1);
    std::shared_ptr<com::InprocModule> module;
    ASSERT_EQ(com::InprocModule::load(SIM_DRIVER_PATH, module), com::S_OK);
    auto* control = reinterpret_cast<platform::asio_sim::SimAsioGetControlFn>(
        module->symbol(platform::asio_sim::kSimAsioGetControl))();
    ASSERT_NE(control, nullptr);
    // The program's device rules: the simulated driver goes by the name of
    // an allowed driver.
    AudioSetting::initialiseDeviceLists(false);
    platform::asio_sim::SimAsioConfig config;
    std::snprintf(config.driverName, sizeof config.driverName, "%s", "VARN 2ch 1zar Audio Device");
    control->configure(config);
    ASSERT_EQ(module->registerServer(), com::S_OK);

    {
        juce::AudioDeviceManager devices;
        auto asio = std::make_unique<ASIOAudioIODeviceType>();
        asio->scanForDevices();
        devices.addAudioDeviceType(std::move(asio));
        devices.setCurrentAudioDeviceType("ASIO", false);

        juce::ApplicationCommandManager commands;
        NerixWindow window("Lumivex Studio", &commands, nullptr, nullptr);
        auto& main = *window.getMainComponent();
        // The start-up phase ends before the device arrives: with a device
        // and no project, its end would open the quick launcher.
        endStartup(main);
        main.setAudioDeviceManager(&devices);
        auto doc = std::make_unique<NerixDocument>();
        ASSERT_TRUE(doc->create(tmp.dir.getFullPathName(), "Take", "DSD", 2, "VARN 2ch 1zar Audio Device", 32768, 2822400));
        ASSERT_TRUE(doc->save());
        const juce::String trackPath = doc->getTrackAudioFilePath(0);
        main.setDocument(std::move(doc), true);
        ASSERT_NE(devices.getCurrentAudioDevice(), nullptr);
        TrackViewPanel& view = main.getTrackView();
        TimeScaleBar& scale = view.getTimeScale();

        // The transport button records in record mode and ends the take;
        // its picture shows what the next click does.
        juce::Button* transportButton = nullptr;
        for (auto* child : main.getChildren())
            if (child->getName() == "ToolButton" + juce::String(int(NerixComponent::transportButton)))
                transportButton = dynamic_cast<juce::Button*>(child);
        ASSERT_NE(transportButton, nullptr);
        auto picture = [&] { return int(transportButton->getProperties().getWithDefault("picture", -1)); };
        ASSERT_TRUE(pumpUntil([&] { return picture() == Images::record; })) << picture();
        transportButton->triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return view.isRecordingMode(); }));
        EXPECT_TRUE(pumpUntil([&] { return picture() == Images::stopRecording; })) << picture();
        // The view holds 180 s at first; narrowing it makes a short take outgrow it.
        ASSERT_TRUE(pumpUntil([&] { return view.getLength() > 2822400 / 2; }));
        view.setBounds(view.getX(), view.getY(), 110, view.getHeight());
        // Zoomed in as far as a recording goes: four overview points a pixel.
        for (int i = 0; i < 20 && view.canExpandWaveScale(true); ++i) view.expandWaveScale(true);
        EXPECT_EQ(scale.getSamplesPerPixel(), 4 * TimeScaleBar::kDefaultSamplesPerPoint);
        const int64_t visible = int64_t(scale.getWidth()) * scale.getSamplesPerPixel();
        ASSERT_TRUE(pumpUntil([&] { return view.getLength() > visible + 2822400 / 2; }))
            << view.getLength() << " of " << visible;
        // The view moves on with the take at the display timer's next tick,
        // which a slow build may not have reached when the length passed.
        EXPECT_TRUE(pumpUntil([&] { return scale.viewStart > 0; })) << scale.viewStart;
        EXPECT_EQ(int64_t(view.getHorizontalScrollBar().getMaximumRangeLimit()), view.getLength() + visible);
        main.resized();
        pumpFor(std::chrono::milliseconds(300));
        saveShot(window.createComponentSnapshot(window.getLocalBounds()), "studio_track_view_recording");

        // Stop: the take becomes a playback project of one song over it.
        transportButton->triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return !main.isFinishingRecording() && main.getDocument()->isRecorded() &&
                                           !view.isRecordingMode(); }));
        EXPECT_TRUE(pumpUntil([&] { return picture() == Images::play; })) << picture();
        const int64_t length = main.getTransportManager().getLength().samples();
        EXPECT_GT(length, visible);
        EXPECT_EQ(view.getLength(), length);
        EXPECT_EQ(view.getSongListBar().getEndOfLastSong(), length);
        // The whole take fits the view again.
        EXPECT_LE(int64_t(scale.getWidth()) * scale.getSamplesPerPixel(), length + scale.getSamplesPerPixel());
        // Each track file holds the whole take, one byte per 8 samples, and
        // an outside reader takes it as 1-bit audio at 2.8224 MHz.
        EXPECT_GE(juce::File(trackPath).getSize(), length / 8);
        if (juce::File("/usr/bin/ffprobe").existsAsFile()) {
            juce::ChildProcess probe;
            ASSERT_TRUE(probe.start(juce::StringArray{"ffprobe", "-v", "error", "-show_entries",
                                                      "stream=codec_name,sample_rate", "-of", "csv=p=0", trackPath}));
            const juce::String out = probe.readAllProcessOutput();
            EXPECT_TRUE(out.contains("dsd_msbf")) << out;
            EXPECT_TRUE(out.contains("352800")) << out;
        }

        // Locate by clicking the time scale, and by typing a time.
        const int x = 400;
        scale.notifyPositionClicked(scale.pixelToPosition(x));
        EXPECT_EQ(main.getTransportManager().getPosition().samples(),
                  std::min(scale.pixelToPosition(x), length));
        main.getLocationLabel().setText("00:00:01.000", juce::sendNotificationSync);
        EXPECT_EQ(main.getTransportManager().getPosition().samples(), 2822400);

        ASSERT_TRUE(main.performCommand(CommandIds::startStop));
        EXPECT_TRUE(pumpUntil([&] { return main.getTransportManager().getPosition().samples() > 2822400 * 5 / 4; }));
        pumpFor(std::chrono::milliseconds(200));
        saveShot(window.createComponentSnapshot(window.getLocalBounds()), "studio_track_view_playing");
        main.performCommand(CommandIds::stop);
        // The stop ends with a fade on the audio thread, and on a slow run
        // the take may have played to its end meanwhile: the player reports
        // either before it stops, and the report is handled here, before the
        // wind below, not in the middle of it (the end's jump to the top
        // would undo the wind's locate).
        ASSERT_TRUE(pumpUntil([&] { return !main.getTransportManager().isPlaying(); }));
        main.handlePendingRequests();

        // The end of a wind run locates where it got to; a finished player goes to the top.
        FFRewProcessor& wind = main.getFFRewProcessor();
        wind.startFastForward(length, 0, 2822400 / 2);
        wind.stepForward();
        main.postFfRewFinished();
        main.handlePendingRequests();
        EXPECT_FALSE(wind.isActive());
        EXPECT_EQ(main.getTransportManager().getPosition().samples(), 2822400 / 2);
        main.reportTransportFinished();
        main.handlePendingRequests();
        EXPECT_EQ(main.getTransportManager().getPosition().samples(), 0);

        // "Play from" previews the two seconds after the position and returns
        // there; it is not moved meanwhile.
        ASSERT_TRUE(main.performCommand(CommandIds::playFrom));
        EXPECT_TRUE(main.getTransportManager().isFastForwarding());
        main.locate(2822400 * 3);
        EXPECT_LT(main.getTransportManager().getPosition().samples(), 2822400 * 2 + 2822400 / 10);
        ASSERT_TRUE(pumpUntil([&] { return !main.getTransportManager().isFastForwarding(); }));
        EXPECT_TRUE(pumpUntil([&] { return main.getTransportManager().getPosition().samples() == 0; }))
            << main.getTransportManager().getPosition().samples();
        main.handlePendingRequests();

        // Keys as the X server delivers them: zoom in, divide, to the top, next song.
        if (juce::File("/usr/bin/xdotool").existsAsFile()) {
            commands.setFirstCommandTarget(&window);
            const juce::String id(juce::String(reinterpret_cast<juce::pointer_sized_int>(window.getWindowHandle())));
            auto press = [&](const char* key, const std::function<bool()>& done) {
                for (int attempt = 0; attempt < 3 && !done(); ++attempt) {
                    juce::ChildProcess p;
                    p.start(juce::StringArray{"sh", "-c",
                                              "xdotool windowraise \"$0\"; xdotool windowfocus --sync \"$0\" && "
                                              "xdotool key \"$1\"",
                                              id, key});
                    // The key may be lost when the window is not focused yet:
                    // it is pressed again if nothing happened.
                    pumpUntil([&] { return !p.isRunning(); });
                    pumpUntil([&] { return done(); }, std::chrono::seconds(20));
                }
                return done();
            };
            main.getLocationLabel().setText("00:00:01.000", juce::sendNotificationSync);
            const int before = scale.getSamplesPerPixel();
            EXPECT_TRUE(press("t", [&] { return scale.getSamplesPerPixel() < before; }));
            EXPECT_TRUE(press("b", [&] { return view.getSongListBar().getSongs().size() == 3; }));
            EXPECT_TRUE(press("Return", [&] { return main.getTransportManager().getPosition().samples() == 0; }));
            EXPECT_TRUE(press("apostrophe",
                              [&] { return main.getTransportManager().getPosition().samples() == 2822400; }));
            EXPECT_TRUE(main.getDocument()->canUndo());  // the division is one undo step
        }
        main.closeDocument();
    }
    module->unregisterServer();
    if (oldConfig != nullptr) ::setenv("LUMIVEX_CONFIG_DIR", savedConfig.c_str(), 1);
    else ::unsetenv("LUMIVEX_CONFIG_DIR");
}

// The window with 2 and with 8 tracks, the project divided into songs.
TEST_F(TrackViewWindowTest, ScreenshotsOfTwoAndEightTracksWithSongs) {
    for (int tracks : {2, 8}) {
        TempFolder tmp;
        NerixComponent main(nullptr, nullptr, nullptr);
        main.setSize(1280, 800);
        endStartup(main);
        ASSERT_TRUE(main.openProject(makeProject(tmp.dir, "shots", tracks, 240.0)));
        TrackViewPanel& view = main.getTrackView();
        // The track files are empty: the view takes the songs' length.
        view.setLength(int64_t(240) * 2822400, false, false);
        view.displayWholeWave(false);
        for (int at : {40, 95, 170}) view.splitSongAt(int64_t(at) * 2822400);
        view.getSongListBar().getSongs()[1]->setSelected(true);
        view.setPlayPosition(int64_t(120) * 2822400);
        EXPECT_EQ(view.getSongListBar().getSongs().size(), 5u);
        EXPECT_EQ(view.getTrackCount(), tracks);
        pumpFor(std::chrono::milliseconds(100));
        saveShot(main.createComponentSnapshot(main.getLocalBounds()),
                 "studio_track_view_" + juce::String(tracks) + "_tracks");
    }
}
