/*
 * Tests the window's layers without a real player: a test builds a recording Host, puts one layer
 * or a MainComponent over it, then feeds it synthetic mouse events, key presses or direct calls.
 * The host's public fields are what a layer reads back (status, rates, song, modes), and its log
 * of calls is what the layer asked for. A test therefore sets host fields first and then calls the
 * notification that makes the layer read them again. Some tests also render a layer or a meter
 * into an image and save it under SCREENSHOT_DIR.
 */
#include <player/ui/CLXMainWindow.h>
#include <player/ui/Layers.h>
#include <player/ui/TextHelpers.h>

#include <gtest/gtest.h>
#include <suite_test_paths.h>

namespace Lumivex {
namespace {

// Builds a single left click on c. The mouse-down position equals the current position and the
// event is marked as not dragged, so a drag exists only as the sequence of positions passed to
// successive mouseDown, mouseDrag and mouseUp calls.
juce::MouseEvent mouseAt(juce::Component& c, int x, int y) {
    const auto at = juce::Point<float>(static_cast<float>(x), static_cast<float>(y));
    const auto now = juce::Time::getCurrentTime();
    return {juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f,
            0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1, false};
}

// Records what the layers ask of the host.
struct Host final : LayerHost {
    bool isExporting() const override { return exporting; }
    int getPlayerStatus() const override { return status; }
    int getPlayerSpeedStatus() const override { return speed; }
    // Setters that have a matching getter store the value as well as logging it, so a layer that
    // reads the state back sees its own earlier change.
    void setPlayerSpeedStatus(int s) override { speed = s; calls.push_back("speed " + std::to_string(s)); }
    void setPlayerStatus(int s) override { status = s; calls.push_back("status " + std::to_string(s)); }
    void setFromToPlayStatus(int m) override { calls.push_back("fromto " + std::to_string(m)); }
    void stop() override { calls.push_back("stop"); }
    void rewindClick() override { calls.push_back("rewind click"); }
    // The answer is configurable: with the default false, a layer has to find something else to do
    // when there is no further mark.
    bool goToNextMark() override { calls.push_back("next mark"); return hasNextMark; }
    void changeSong(bool forward) override { calls.push_back(forward ? "next song" : "previous song"); }
    // Fractions are logged with one decimal, so the expected strings are exact: -5 steps reads
    // "seek -5.0".
    void seekRelative(double steps) override { calls.push_back("seek " + juce::String(steps, 1).toStdString()); }
    void setJogOffset(double o) override { calls.push_back("jog " + juce::String(o, 1).toStdString()); }
    void setTimeBarMode(int m) override { calls.push_back("bar " + std::to_string(m)); }
    void endWinding() override { calls.push_back("end winding"); }
    void invokeCommand(int id) override { calls.push_back("command " + std::to_string(id)); }
    std::optional<LayerSongInfo> getCurrentSongInfo() const override { return song; }
    std::optional<double> getDeviceSampleRate() const override { return deviceRate; }
    std::optional<double> getSessionSampleRate() const override { return sessionRate; }
    juce::String getTimeDisplayText() const override { return "00:01:02.345"; }
    // A fixed quarter; the info layer's slider is expected to stand at 0.25 because of it.
    double getProgress() const override { return 0.25; }
    bool isFromToPlayActive() const override { return fromTo; }
    void setDragValue(double f) override { calls.push_back("drag " + juce::String(f, 1).toStdString()); }
    void seekToFraction(double f) override { calls.push_back("seek to " + juce::String(f, 1).toStdString()); }
    bool getRepeat() const override { return repeat; }
    void setRepeat(bool on) override { repeat = on; calls.push_back(on ? "repeat on" : "repeat off"); }
    int getPlayMode() const override { return playMode; }
    void setPlayMode(int m) override { playMode = m; calls.push_back("play mode " + std::to_string(m)); }
    void shufflePlayOrder() override { calls.push_back("shuffle"); }
    void applyRepeatModeToPlayers() override { calls.push_back("apply"); }
    bool isCombinePossible() const override { return combine; }
    bool isChannelLinkPossible() const override { return channelLink; }
    // Hands over the log and leaves an empty one behind, so each comparison covers only the calls
    // made since the previous take().
    std::vector<std::string> take() { return std::exchange(calls, {}); }
    std::vector<std::string> calls;
    bool exporting = false, hasNextMark = false, fromTo = false, repeat = false, combine = false, channelLink = false;
    // Status 1 is the paused state the tests start from, so a test that needs another one must set
    // it before acting.
    int status = 1, speed = 0, playMode = 0;
    std::optional<LayerSongInfo> song;
    // An empty rate means that no device, or no export session, is there; the info layer must cope
    // with either one missing.
    std::optional<double> deviceRate, sessionRate;
};
using Calls = std::vector<std::string>;

TEST(TransportLayer, ExportsDisableTheControls) {
    // All four controls start out disabled. The layer waits for its first exportingChanged call
    // before it offers anything.
    Host host;
    CLXLayerTransport layer(host);
    for (juce::Component* c : std::initializer_list<juce::Component*>{&layer.divideButton, &layer.jogWheel,
                                                                        &layer.transportButton, &layer.fromToPlayButton})
        EXPECT_FALSE(c->isEnabled());
    layer.exportingChanged(false);
    EXPECT_TRUE(layer.jogWheel.isEnabled());
    EXPECT_TRUE(layer.transportButton.isEnabled());
    // The end of an export gives back only the jog wheel and the transport button. These two stay
    // off, since the host offers neither a song nor from/to play.
    EXPECT_FALSE(layer.divideButton.isEnabled());
    EXPECT_FALSE(layer.fromToPlayButton.isEnabled());
    // host.exporting is still false here, so the two controls must follow the argument and not the
    // host's flag.
    layer.exportingChanged(true);
    EXPECT_FALSE(layer.jogWheel.isEnabled());
    EXPECT_FALSE(layer.transportButton.isEnabled());
}

TEST(TransportLayer, JogDragSeeksOnRelease) {
    Host host;
    // A status other than 1 makes the final "status 1" in the log a real change.
    host.status = 2;
    CLXLayerTransport layer(host);
    layer.exportingChanged(false);
    layer.jogWheel.setSize(100, 100);
    layer.jogWheel.frameCount = 36;
    layer.jogWheel.mouseDown(mouseAt(layer.jogWheel, 50, 50));
    layer.jogWheel.mouseDrag(mouseAt(layer.jogWheel, 50, 60));
    layer.jogWheel.mouseUp(mouseAt(layer.jogWheel, 50, 60));
    // The order matters. The press zeroes the offset and switches the time bar to mode 1. Dragging
    // 10 pixels down gives an offset of -5.0, and nothing seeks yet. The release seeks by that
    // last offset, and only then clears the offset, restores bar mode 0 and sets status 1.
    EXPECT_EQ(host.take(), (Calls{"jog 0.0", "bar 1", "jog -5.0", "seek -5.0", "jog 0.0", "bar 0", "status 1"}));
}

TEST(TransportLayer, AShortPressClicksAndAHeldPressWinds) {
    Host host;
    host.status = 0;
    CLXLayerTransport layer(host);
    layer.exportingChanged(false);
    auto& button = layer.transportButton;
    // The frame takes the dimensions of the transport map before the first click, so that the x
    // positions 30, 80, 120 and 150 at y 40 fall on four different controls.
    button.frameWidth = kTransportMapWidth;
    button.frameHeight = kTransportMapHeight;
    // Presses and releases at the same spot without holdElapsed in between, which makes it a short
    // press, and returns just the calls of that click.
    const auto click = [&](int x) {
        button.mouseDown(mouseAt(button, x, 40));
        button.mouseUp(mouseAt(button, x, 40));
        return host.take();
    };
    EXPECT_EQ(click(30), Calls{"rewind click"});
    EXPECT_EQ(click(80), Calls{"stop"});
    EXPECT_EQ(click(120), Calls{"command 35"});
    // goToNextMark is asked first. It answers false here, so the layer falls back to
    // changeSong(true); with a true answer the song change would not be needed.
    EXPECT_EQ(click(150), (Calls{"next mark", "next song"}));
    host.status = 2;
    // The same spot depends on the player's status: at 0 it is a rewind click, at 2 it goes
    // straight to the previous song.
    EXPECT_EQ(click(30), Calls{"previous song"});

    // Held past the hold time: the player winds, and the release ends it instead of clicking.
    button.mouseDown(mouseAt(button, 150, 40));
    // Calling the hold callback directly replaces waiting for real time to pass, so the test
    // neither sleeps nor depends on a message loop.
    layer.holdElapsed();
    EXPECT_TRUE(layer.winding);
    button.mouseUp(mouseAt(button, 150, 40));
    EXPECT_FALSE(layer.winding);
    // Winding sets speed 1, and the release ends the winding before it puts the speed back to 0.
    // Neither "next mark" nor "next song" appears, which shows that the release was not also taken
    // as a click.
    EXPECT_EQ(host.take(), (Calls{"speed 1", "end winding", "speed 0"}));
}

TEST(TransportLayer, FromToPlayOnlyWhilePaused) {
    Host host;
    CLXLayerTransport layer(host);
    // The host is at status 1, so this value reaches it as "fromto 2". The second call, at status
    // 0, must leave no trace, which is why the log holds a single entry.
    layer.valueChanged(&layer.fromToPlayButton, 2);
    host.status = 0;
    layer.valueChanged(&layer.fromToPlayButton, 1);
    EXPECT_EQ(host.take(), Calls{"fromto 2"});
}

TEST(MeterLayer, SessionsAnimateTheirButtons) {
    Host host;
    CLXLayerRight layer(host);
    // These two kinds of session belong to neither button, so both must stay still after them.
    for (int kind : {CLXLayerRight::discErase, CLXLayerRight::normalise}) layer.sessionStarting(kind);
    EXPECT_FALSE(layer.exportButton.isAnimating());
    EXPECT_FALSE(layer.burnButton.isAnimating());
    layer.sessionStarting(CLXLayerRight::discBurn);
    EXPECT_TRUE(layer.burnButton.isAnimating());
    EXPECT_EQ(layer.burnButton.animation, ExportButton::fadeIn);
    EXPECT_FALSE(layer.exportButton.isAnimating());
    // Finishing does not stop the animation at once: the button goes to fadeOut and returns to
    // idle only through a later tick.
    layer.sessionFinished(CLXLayerRight::discBurn);
    EXPECT_EQ(layer.burnButton.animation, ExportButton::fadeOut);
    layer.burnButton.tick();  // glow already 0: back to idle at the next tick
    EXPECT_EQ(layer.burnButton.animation, ExportButton::idle);

    // The start state is set explicitly, so the step from 0 to 1 does not depend on how the button
    // was constructed.
    layer.peakHoldButton.setState(0);
    layer.buttonClicked(&layer.peakHoldButton);
    EXPECT_EQ(layer.peakHoldButton.state, 1);
}

juce::String text(const juce::Label& label) { return label.getText(); }

TEST(InfoLayer, WithoutASongOrDeviceEverythingReadsEmpty) {
    Host host;
    CLXLayerInfo layer(host);
    EXPECT_EQ(text(*layer.labels[0]), "No Device");
    EXPECT_FALSE(layer.playerIcon.isVisible());
    EXPECT_FALSE(layer.converterIcon.isVisible());
    // These labels carry the format, channels, sample rate and bit depth or bit rate of a song,
    // and stay blank without one, whereas the length in label 4 and the time field show a dashed
    // placeholder.
    for (int label : {5, 6, 7, 8}) EXPECT_EQ(text(*layer.labels[static_cast<size_t>(label)]), "") << label;
    EXPECT_EQ(text(*layer.labels[4]), "--:--:--.---");
    EXPECT_EQ(text(*layer.fields[CLXLayerInfo::kTimeField]), "--:--:--.---");
    for (size_t i = 0; i < layer.fields.size(); ++i) {
        if (i != CLXLayerInfo::kTimeField) {
            EXPECT_EQ(text(*layer.fields[i]), "") << i;
        }
        // Checked for the time field too: without a song there is nothing an edit could apply to.
        EXPECT_FALSE(layer.fields[i]->isEditableOnDoubleClick()) << i;
    }
    EXPECT_FALSE(layer.formatButtons[0]->isEnabled());
    EXPECT_FALSE(layer.timeSlider.isEnabled());
    EXPECT_FALSE(layer.timeShownActive);
    // Captions, colours, bounds and allowed characters are already in place without a song, so
    // they come from the layer's construction and not from song data.
    EXPECT_EQ(text(*layer.labels[1]), "TITLE");
    EXPECT_EQ(layer.labels[1]->findColour(juce::Label::textColourId), juce::Colour(0xFFFF0000));
    EXPECT_EQ(layer.labels[1]->getBounds(), juce::Rectangle<int>(87, 108, 50, 12));
    EXPECT_EQ(layer.fields[15]->getAllowedCharacters(), "0123456789");

    // Pages: only the chosen one shows, and its button is on.
    EXPECT_TRUE(layer.pages[0].isVisible());
    layer.buttonClicked(layer.pageButtons[2].get());
    EXPECT_EQ(layer.currentPage, 2);
    // Goes over all three pages, so that a page left visible or a button left on from the previous
    // choice would be noticed as well.
    for (int page = 0; page < 3; ++page) {
        EXPECT_EQ(layer.pages[static_cast<size_t>(page)].isVisible(), page == 2) << page;
        EXPECT_EQ(layer.pageButtons[static_cast<size_t>(page)]->getToggleState(), page == 2) << page;
    }
    // The picture sits two levels below page 2, inside a holder component, so it can only be seen
    // while that page is shown.
    EXPECT_EQ(layer.picture.getParentComponent()->getParentComponent(), &layer.pages[2]);
}

TEST(InfoLayer, FormatTextsFollowTheSong) {
    // Whether the depth or the bit rate is shown depends on the format, not on which number is
    // present: WAV has both and shows "24 bit", while FLAC has 16 bits and still shows its rate.
    // Rates are rounded to whole kbps, so 255499 gives 255 and 899500 gives 900. Channel counts 1
    // and 2 have names of their own, 6 reads "MULTI" and 0 leaves the label blank.
    struct Case { const char* format; int channels, bits, bitRate; const char* channelText; const char* depthText; };
    const Case cases[] = {
        {"WAV", 1, 24, 2304000, "MONO", "24 bit"},     {"DSF", 6, 1, 0, "MULTI", "1 bit"},
        {"MP3", 2, 0, 320000, "STEREO", "320 kbps"},   {"AAC", 2, 0, 255499, "STEREO", "255 kbps"},
        {"FLAC", 2, 16, 899500, "STEREO", "900 kbps"}, {"AIFF", 0, 16, 0, "", "16 bit"},
    };
    Host host;
    // Differs from the songs' 44100 on purpose, so that label 0, the device's rate, cannot be
    // mistaken for label 7, the song's.
    host.deviceRate = 176400.0;
    CLXLayerInfo layer(host);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        LayerSongInfo song;
        song.fileFormat = c.format;
        song.channels = c.channels;
        song.bitsPerSample = c.bits;
        song.bitRate = c.bitRate;
        song.sampleRateHz = 44100.0;
        song.lengthText = "00:03:00.000";
        song.fields[0] = "Song";
        song.fields[5] = "Hall";
        host.song = song;
        // Makes the layer read the song again; without this call the labels would still show the
        // previous case.
        layer.selectLine(0);
        EXPECT_EQ(text(*layer.labels[5]), c.format);
        EXPECT_EQ(text(*layer.labels[6]), c.channelText);
        EXPECT_EQ(text(*layer.labels[7]), "44.1kHz");
        EXPECT_EQ(text(*layer.labels[8]), c.depthText);
        EXPECT_EQ(text(*layer.labels[4]), "00:03:00.000");
    }
    EXPECT_EQ(text(*layer.labels[0]), "176.4kHz");
    EXPECT_TRUE(layer.playerIcon.isVisible());
    EXPECT_EQ(layer.playerIcon.state, 0) << "paused";
    // Changing the host's status alone does not reach the icon. The layer looks at it again when
    // playerStatusChanged is called.
    host.status = 0;
    layer.playerStatusChanged();
    EXPECT_EQ(layer.playerIcon.state, 1);
    // One song property can appear in several fields, spread over the pages: property 0 fills
    // fields 0, 4 and 16, while property 5 lands in field 9. An index into song.fields is
    // therefore not an index into layer.fields.
    for (size_t field : {0u, 4u, 16u}) EXPECT_EQ(text(*layer.fields[field]), "Song") << field;
    EXPECT_EQ(text(*layer.fields[9]), "Hall");
    EXPECT_TRUE(layer.fields[1]->isEditableOnDoubleClick());
    EXPECT_TRUE(layer.formatButtons[3]->isEnabled());
    EXPECT_TRUE(layer.timeShownActive);
    EXPECT_EQ(text(*layer.fields[CLXLayerInfo::kTimeField]), "00:01:02.345");
    EXPECT_FLOAT_EQ(layer.timeSlider.position, 0.25f);

    // The current song's track information tells the layer which property changed.
    Lumivex::TrackInfo current;
    current.addListener(&layer);
    // The host's song gets the new title before the property change is announced, so a listener
    // that reads the song back already finds it.
    host.song->fields[1] = "New title";
    current.setPropertyValue(Lumivex::TrackInfo::kTitle, "New title", true);
    EXPECT_EQ(text(*layer.fields[1]), "New title");
    // Property 1 is shown twice, in fields 1 and 5, and one notification has to refresh both.
    EXPECT_EQ(text(*layer.fields[5]), "New title");
    // Ends the link while both objects still exist; current is destroyed before layer.
    current.removeListener(&layer);

    // Nobody sees the layer; drawn at a size, its texts stand where the table puts them.
    layer.setSize(285, 297);
    EXPECT_EQ(layer.pages[0].getBounds(), layer.getLocalBounds());
    juce::Image image(juce::Image::RGB, layer.getWidth(), layer.getHeight(), true);
    {
        // The graphics context has its own scope, so drawing is finished before the image is
        // encoded below.
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xFF302E32));  // the window's background: the white texts show
        g.drawImageAt(layer.createComponentSnapshot(layer.getLocalBounds(), true, 1.0f), 0, 0);
    }
    juce::File shot = juce::File(SCREENSHOT_DIR).getChildFile("info_layer.png");
    // A juce::FileOutputStream continues at the end of an existing file, so the picture of an
    // earlier run has to go first or the new one would be appended to it.
    shot.deleteFile();
    juce::FileOutputStream out(shot);
    EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}

TEST(InfoLayer, AnExportShowsTheSessionRateAndBlinksTheConverter) {
    Host host;
    host.deviceRate = 44100.0;
    // A song with nothing filled in is still a song: it is enough to make fields editable once no
    // export runs.
    host.song = LayerSongInfo{};
    CLXLayerInfo layer(host);
    host.exporting = true;
    // The flag is set in the host before the notification. The session's rate then replaces the
    // device's rate in label 0, and since no session exists yet, the label is blank even though
    // the device still has a rate.
    layer.exportingChanged(true);
    EXPECT_EQ(text(*layer.labels[0]), "") << "no session yet";
    EXPECT_FALSE(layer.converterIcon.isVisible());
    host.sessionRate = 2822400.0;
    // The session rate appeared after the export had begun, so the layer needs this second
    // notification to pick it up.
    layer.audioDeviceChanged();
    // From a million hertz up the unit changes: 2822400 is 2.8224 MHz and is cut to one decimal,
    // while 44100 reads "44.1kHz".
    EXPECT_EQ(text(*layer.labels[0]), "2.8MHz");
    EXPECT_FALSE(layer.playerIcon.isVisible());
    EXPECT_TRUE(layer.converterIcon.isVisible());
    EXPECT_TRUE(layer.convertingBlinks);
    // During an export, editing is locked in every field checked here, the time field included,
    // even though a song is present.
    EXPECT_FALSE(layer.fields[1]->isEditableOnDoubleClick());
    EXPECT_FALSE(layer.fields[CLXLayerInfo::kTimeField]->isEditableOnDoubleClick());
    host.exporting = false;
    layer.exportingChanged(false);
    EXPECT_EQ(text(*layer.labels[0]), "44.1kHz");
    EXPECT_FALSE(layer.convertingBlinks);
    EXPECT_TRUE(layer.fields[CLXLayerInfo::kTimeField]->isEditableOnDoubleClick());
}

TEST(InfoLayer, TheTimeSliderSeeksOnReleaseAndTheRateOpensPreferences) {
    Host host;
    host.status = 2;
    host.song = LayerSongInfo{};
    CLXLayerInfo layer(host);
    auto& slider = layer.timeSlider;
    slider.setSize(223, 20);  // value = (x - 14) / 200
    slider.mouseDown(mouseAt(slider, 14, 5));
    slider.mouseDrag(mouseAt(slider, 114, 5));
    slider.mouseUp(mouseAt(slider, 114, 5));
    // At x 114 the value is (114 - 14) / 200 = 0.5. Moving only reports drag values; the one seek
    // comes on release, with the last value, followed by bar mode 0 and status 1.
    EXPECT_EQ(host.take(), (Calls{"bar 2", "drag 0.0", "drag 0.0", "drag 0.5", "drag 0.5", "seek to 0.5", "bar 0",
                                  "status 1"}));
    host.fromTo = true;  // while from/to play runs the slider only shows where it would go
    slider.mouseDown(mouseAt(slider, 214, 5));
    slider.mouseUp(mouseAt(slider, 214, 5));
    // x 214 gives (214 - 14) / 200 = 1.0. The drag values still arrive, but there is no bar mode
    // change, no seek and no status change.
    EXPECT_EQ(host.take(), (Calls{"drag 1.0", "drag 1.0"}));

    layer.labels[0]->mouseDoubleClick(mouseAt(*layer.labels[0], 5, 5));
    EXPECT_EQ(host.take(), Calls{"command 24"});
}

TEST(ListLayer, ExportsDisableTheCommandsUntilTheyEnd) {
    Host host;
    host.combine = true;
    host.repeat = true;
    host.playMode = 1;
    CLXLayerList layer(host);
    // One digit for each command button, in order, so a single string comparison covers them all:
    // "1010" means that the first and the third are enabled.
    const auto enabled = [&] {
        std::string out;
        for (auto& button : layer.commandButtons) out += button->isEnabled() ? "1" : "0";
        return out;
    };
    EXPECT_EQ(enabled(), "1010") << "nothing selected, combining possible";
    // The columns come from the host's repeat and play mode, which were set before the layer was
    // constructed.
    EXPECT_EQ(layer.repeatButton.column, 1);
    EXPECT_EQ(layer.playModeButton.column, 1);
    EXPECT_FALSE(layer.fadeButtons[0]->isEnabled());
    host.exporting = true;
    layer.exportingChanged(true);
    EXPECT_EQ(enabled(), "0000");
    EXPECT_FALSE(layer.repeatButton.isEnabled());
    // Both start as true, so a false afterwards can only have been written by the call.
    bool clicksOnField = true, clicksOnChildren = true;
    layer.valueFields[0]->getInterceptsMouseClicks(clicksOnField, clicksOnChildren);
    EXPECT_FALSE(clicksOnField);
    host.exporting = false;
    host.combine = false;
    host.channelLink = true;
    layer.exportingChanged(false);
    // The third button follows isCombinePossible and the fourth isChannelLinkPossible. Swapping
    // the two flags turns "1010" into "1001", which also shows that the end of an export asks the
    // host again instead of restoring the earlier state.
    EXPECT_EQ(enabled(), "1001");
    EXPECT_TRUE(layer.playModeButton.isEnabled());
}

TEST(ListLayer, DragsNearAnEdgeScrollTheList) {
    Host host;
    CLXLayerList layer(host);
    auto& list = layer.listBox;
    // The y positions below only make sense for this height: 2 is near the top, 151 and 154 are
    // near the bottom edge at 155, and 80 is in the middle. A different height stops the test
    // here.
    ASSERT_EQ(list.getHeight(), 155);
    EXPECT_FALSE(list.isInterestedInFileDrag({"/tmp/a.wav"})) << "no rows to drop between";
    // Calls the handler directly, so the scrolling can be tested although the empty list has just
    // declined the drag.
    list.fileDragEnter({"/tmp/a.wav"}, 10, 2);
    EXPECT_TRUE(list.fileDragActive);
    EXPECT_TRUE(list.isAutoScrolling());
    EXPECT_TRUE(list.scrollUp);
    list.fileDragMove({"/tmp/a.wav"}, 10, 151);
    EXPECT_TRUE(list.isAutoScrolling());
    EXPECT_FALSE(list.scrollUp);
    list.fileDragMove({"/tmp/a.wav"}, 10, 80);
    EXPECT_FALSE(list.isAutoScrolling());
    // Goes back to the bottom edge first, so that leaving the list has a running scroll to stop.
    list.fileDragMove({"/tmp/a.wav"}, 10, 154);
    list.fileDragExit({"/tmp/a.wav"});
    EXPECT_FALSE(list.isAutoScrolling());
    EXPECT_FALSE(list.fileDragActive);
    // -1 means that no row is marked as the drop target.
    EXPECT_EQ(list.dropRow, -1);
}

// Keyboard focus moves through the list box's song-name editors, of which it
// makes none: the default order, through the box's own traverser.
TEST(ListLayer, FocusMovesThroughTheSongNameTraverser) {
    Host host;
    CLXLayerList layer(host);
    // Only the type of the traverser matters; the temporary pointer lives until the end of this
    // statement.
    EXPECT_NE(dynamic_cast<SongNameFocusTraverser*>(layer.listBox.createKeyboardFocusTraverser().get()), nullptr);
}

TEST(ListLayer, RepeatAndPlayModeButtonsStepThroughTheirStates) {
    Host host;
    CLXLayerList layer(host);
    layer.buttonClicked(&layer.playModeButton);
    layer.buttonClicked(&layer.playModeButton);
    EXPECT_EQ(layer.playModeButton.column, 2);
    // The order is shuffled on entering mode 2, before that mode is set, and each change ends with
    // the mode being applied to the players. The third click wraps from 2 to 0 without a shuffle.
    EXPECT_EQ(host.take(), (Calls{"play mode 1", "apply", "shuffle", "play mode 2", "apply"}));
    layer.buttonClicked(&layer.playModeButton);
    EXPECT_EQ(layer.playModeButton.column, 0);
    layer.buttonClicked(&layer.repeatButton);
    layer.buttonClicked(&layer.repeatButton);
    EXPECT_EQ(host.take(), (Calls{"play mode 0", "apply", "repeat on", "apply", "repeat off", "apply"}));
}

TEST(ListLayer, DraggingAValueFieldHoldsTheHostBack) {
    Host host;
    CLXLayerList layer(host);
    auto& balance = *layer.valueFields[CLXLayerList::balance];
    EXPECT_EQ(balance.getAllowedCharacters(), "lLcCrR+-0123456789");
    EXPECT_EQ(balance.getMaxTextLength(), 4);
    // Sets the text without telling any listener, so the edit value checked next must come from
    // the press itself reading "L25" as -0.25.
    balance.setText("L25", juce::dontSendNotification);
    balance.mouseDown(mouseAt(balance, 5, 5));
    EXPECT_FLOAT_EQ(layer.editValues[CLXLayerList::balance], -0.25f);
    EXPECT_TRUE(layer.mayProceed());
    balance.mouseDrag(mouseAt(balance, 9, 5));
    // Only an actual drag holds the host back. The press alone leaves mayProceed true, and the
    // release makes it true again.
    EXPECT_FALSE(layer.mayProceed());
    balance.mouseUp(mouseAt(balance, 9, 5));
    EXPECT_TRUE(layer.mayProceed());

    // Balance is a side letter and a percentage: R30 gives 0.3, l100 gives -1.0 in either case of
    // the letter, and C is the centre. Gain and fade times are read as plain signed numbers.
    const std::tuple<int, const char*, float> cases[] = {
        {CLXLayerList::gain, "+1.5", 1.5f},     {CLXLayerList::gain, "-60", -60.0f},
        {CLXLayerList::balance, "R30", 0.3f},   {CLXLayerList::balance, "l100", -1.0f},
        {CLXLayerList::balance, "C", 0.0f},     {CLXLayerList::fadeInTime, "2.5", 2.5f},
    };
    for (const auto& [field, input, value] : cases) EXPECT_FLOAT_EQ(CLXLayerList::valueOfText(field, input), value) << input;
}

// Keys the key mappings leave to the main component: editing the typed song
// number, and the song list's cursor keys.
TEST(MainComponentKeys, TheSongNumberIsEditedByBackspaceAndEscape) {
    Host host;
    MainComponent main(&host);
    EXPECT_EQ(main.getListLayer()->getPosition(), juce::Point<int>(43, 297));
    // The list takes what is left below y 297, less a 12-pixel strip at the bottom of the window.
    EXPECT_EQ(main.getListLayer()->getHeight(), MainComponent::kHeight - 297 - 12);
    EXPECT_EQ(main.getInfoLayer()->getPosition(), juce::Point<int>(301, 0));
    const auto press = [&](const juce::KeyPress& key) { return main.keyPressed(key); };
    const juce::KeyPress backspace(juce::KeyPress::backspaceKey), escape(juce::KeyPress::escapeKey),
        enter(juce::KeyPress::returnKey);
    // keyPressed returns whether the key was used. With no number typed there is nothing to edit,
    // so Backspace and Escape are passed on.
    EXPECT_FALSE(press(backspace));
    EXPECT_FALSE(press(escape));
    EXPECT_FALSE(press(juce::KeyPress('5', {}, '5'))) << "digits belong to the key mappings";
    main.songIndexLabel.setText("123", juce::sendNotification);
    main.updateSongIndexLabels();
    EXPECT_FALSE(press(juce::KeyPress('+', {}, '+')));
    EXPECT_TRUE(press(backspace));
    EXPECT_EQ(main.songIndexLabel.getText(), "12");
    // Delete works like Backspace here, taking the last digit: 123 becomes 12 and then 1.
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_EQ(main.songIndexLabel.getText(), "1");
    EXPECT_FALSE(press(enter)) << "a typed number is not the list's";
    host.exporting = true;
    // During an export Escape is passed on and the typed number stays, so the next Escape still
    // has a "1" to clear.
    EXPECT_FALSE(press(escape));
    host.exporting = false;
    EXPECT_TRUE(press(escape));
    EXPECT_EQ(main.songIndexLabel.getText(), "");
    main.updateSongIndexLabels();
    EXPECT_FALSE(main.songIndexLabel.isVisible());
    EXPECT_FALSE(main.songNameLabel.isVisible());
    // Asks the label directly instead of going through updateSongIndexLabels; it must refuse to
    // show as long as the number is empty.
    main.songNameLabel.setVisible(true);
    EXPECT_FALSE(main.songNameLabel.isVisible()) << "no number, no label";

    // The main component can be built without a host, and then leaves even a cursor key unused.
    MainComponent bare(nullptr);
    EXPECT_FALSE(bare.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
}

// The hold-time menu opens on a right click on the peak-hold button or a
// meter, and inside the meters' area; another click there resets the hold.
TEST(MeterLayer, RightClickOpensTheHoldTimeMenuAndAClickResetsTheHold) {
    Host host;
    CLXLayerRight layer(host);
    layer.setBounds(0, 0, 100, 300);
    layer.leftMeter.setSize(20, 200);
    layer.rightMeter.setSize(20, 200);
    int menus = 0;
    std::vector<juce::String> entries;
    // Takes the place of opening a real menu: counts the menu and records its entries, marking
    // those that have a sub-menu with " >".
    layer.showMenu = [&](juce::PopupMenu menu) {
        ++menus;
        entries.clear();
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            entries.push_back(it.getItem().text + (it.getItem().subMenu ? " >" : ""));
    };
    // Only builds the event, despite its name; the caller passes it to mouseUpHook or mouseUp.
    // Unlike mouseAt it can carry the right button.
    const auto click = [&](juce::Component& target, bool right, juce::Point<int> at) {
        const auto mods = right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier;
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(), juce::ModifierKeys(mods),
                                 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, juce::Time::getCurrentTime(),
                                 at.toFloat(), juce::Time::getCurrentTime(), 1, false);
        return e;
    };
    // The hook returns true when it has dealt with the click by opening the menu. The left click
    // on a meter further down resets the hold and still returns false.
    EXPECT_TRUE(layer.mouseUpHook(&layer.peakHoldButton, click(layer.peakHoldButton, true, {1, 1})));
    EXPECT_TRUE(layer.mouseUpHook(&layer.rightMeter, click(layer.rightMeter, true, {1, 1})));
    EXPECT_EQ(menus, 2);
    // Stops the test if the count is wrong, because the next lines index into the entries.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries[0].endsWith(" >"));
    EXPECT_TRUE(entries[1].endsWith(" >"));

    layer.peakHoldButton.setState(0);
    // A position other than 0, so that the reset to 0 can be seen.
    layer.peakHoldPosition = 5;
    EXPECT_FALSE(layer.mouseUpHook(&layer.leftMeter, click(layer.leftMeter, false, {1, 1})));
    EXPECT_EQ(layer.peakHoldButton.state, 1);
    EXPECT_EQ(layer.peakHoldPosition, 0);
    EXPECT_EQ(menus, 2);

    // The layer's own area of the meters.
    layer.mouseUp(click(layer, true, {15, 100}));
    EXPECT_EQ(menus, 3);
    layer.peakHoldButton.setState(0);
    layer.mouseUp(click(layer, false, {15, 100}));
    EXPECT_EQ(layer.peakHoldButton.state, 1);
    layer.mouseUp(click(layer, true, {95, 290}));  // outside the meters
    EXPECT_EQ(menus, 3);
}

// A reset of the peak hold brings each meter's held peak down to its current
// level: drawn, the lit peak segment above the level is gone from both meters.
TEST(MeterLayer, APeakResetBringsEveryMetersHeldPeakDownToItsLevel) {
    Host host;
    CLXLayerRight layer(host);
    juce::Image unlit(juce::Image::RGB, 20, 100, true), lit(juce::Image::RGB, 20, 100, true);
    unlit.clear(unlit.getBounds(), juce::Colours::black);
    lit.clear(lit.getBounds(), juce::Colours::lime);
    // Counts the lit rows along the column at x 10. The unlit picture is black and the lit one
    // lime, so a green value above 0x80 tells them apart.
    const auto litRows = [](const juce::Image& image) {
        int rows = 0;
        for (int y = 0; y < image.getHeight(); ++y) rows += image.getPixelAt(10, y).getGreen() > 0x80;
        return rows;
    };
    const auto draw = [](CLXCtrlLevelMeter& meter) { return meter.createComponentSnapshot(meter.getLocalBounds(), true, 1.0f); };
    // The meters get different levels, 20 and 30, so that a reset using one meter's level for both
    // would fail.
    int level = 20;
    for (auto* meter : {&layer.leftMeter, &layer.rightMeter}) {
        meter->setSize(20, 100);
        meter->picture = unlit;
        meter->litPicture = lit;
        meter->pictureWidth = 20;
        meter->pictureHeight = 100;
        meter->levelHeight = level;
        // The held peak is a segment from 86 to 90, four rows well above the level, so the meters
        // draw 20 + 4 = 24 and 30 + 4 = 34 lit rows.
        meter->peakTop = 90;
        meter->peakBottom = 86;
        EXPECT_EQ(litRows(draw(*meter)), level + 4) << "the level and the held peak's segment";
        level += 10;
    }
    // A single click on the button has to reset both meters.
    layer.buttonClicked(&layer.peakHoldButton);
    level = 20;
    for (auto* meter : {&layer.leftMeter, &layer.rightMeter}) {
        // With top and bottom both at the level, the peak's segment has no rows left to draw.
        EXPECT_EQ(meter->peakTop, level);
        EXPECT_EQ(meter->peakBottom, level);
        const auto image = draw(*meter);
        EXPECT_EQ(litRows(image), level) << "only the level is lit";
        // The level is part of the name, so the two meters' pictures do not overwrite each other.
        const auto file = juce::File(SCREENSHOT_DIR).getChildFile("meter_after_peak_reset_" + juce::String(level) + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
        level += 10;
    }
}

}  // namespace
}  // namespace Lumivex
