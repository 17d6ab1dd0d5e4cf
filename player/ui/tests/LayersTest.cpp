#include <player/ui/Layers.h>

#include <gtest/gtest.h>

namespace Lumivex {
namespace {

juce::MouseEvent mouse(juce::Component& c, int x, int y) {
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
    void setPlayerSpeedStatus(int s) override { speed = s; calls.push_back("speed " + std::to_string(s)); }
    void setPlayerStatus(int s) override { status = s; calls.push_back("status " + std::to_string(s)); }
    void setFromToPlayStatus(int m) override { calls.push_back("fromto " + std::to_string(m)); }
    void stop() override { calls.push_back("stop"); }
    void rewindClick() override { calls.push_back("rewind click"); }
    bool goToNextMark() override { calls.push_back("next mark"); return hasNextMark; }
    void changeSong(bool forward) override { calls.push_back(forward ? "next song" : "previous song"); }
    void seekRelative(double steps) override { calls.push_back("seek " + juce::String(steps, 1).toStdString()); }
    void setJogOffset(double o) override { calls.push_back("jog " + juce::String(o, 1).toStdString()); }
    void setTimeBarMode(int m) override { calls.push_back("bar " + std::to_string(m)); }
    void endWinding() override { calls.push_back("end winding"); }
    void invokeCommand(int id) override { calls.push_back("command " + std::to_string(id)); }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
    std::vector<std::string> calls;
    bool exporting = false, hasNextMark = false;
    int status = 1, speed = 0;
};
using Calls = std::vector<std::string>;

TEST(TransportLayer, ExportsDisableTheControls) {
    Host host;
    CLXLayerTransport layer(host);
    for (juce::Component* c : std::initializer_list<juce::Component*>{&layer.divideButton, &layer.jogWheel,
                                                                        &layer.transportButton, &layer.fromToPlayButton})
        EXPECT_FALSE(c->isEnabled());
    layer.exportingChanged(false);
    EXPECT_TRUE(layer.jogWheel.isEnabled());
    EXPECT_TRUE(layer.transportButton.isEnabled());
    EXPECT_FALSE(layer.divideButton.isEnabled());
    EXPECT_FALSE(layer.fromToPlayButton.isEnabled());
    layer.exportingChanged(true);
    EXPECT_FALSE(layer.jogWheel.isEnabled());
    EXPECT_FALSE(layer.transportButton.isEnabled());
}

TEST(TransportLayer, JogDragSeeksOnRelease) {
    Host host;
    host.status = 2;
    CLXLayerTransport layer(host);
    layer.exportingChanged(false);
    layer.jogWheel.setSize(100, 100);
    layer.jogWheel.frameCount = 36;
    layer.jogWheel.mouseDown(mouse(layer.jogWheel, 50, 50));
    layer.jogWheel.mouseDrag(mouse(layer.jogWheel, 50, 60));
    layer.jogWheel.mouseUp(mouse(layer.jogWheel, 50, 60));
    EXPECT_EQ(host.take(), (Calls{"jog 0.0", "bar 1", "jog -5.0", "seek -5.0", "jog 0.0", "bar 0", "status 1"}));
}

TEST(TransportLayer, AShortPressClicksAndAHeldPressWinds) {
    Host host;
    host.status = 0;
    CLXLayerTransport layer(host);
    layer.exportingChanged(false);
    auto& button = layer.transportButton;
    button.frameWidth = kTransportMapWidth;
    button.frameHeight = kTransportMapHeight;
    const auto click = [&](int x) {
        button.mouseDown(mouse(button, x, 40));
        button.mouseUp(mouse(button, x, 40));
        return host.take();
    };
    EXPECT_EQ(click(30), Calls{"rewind click"});
    EXPECT_EQ(click(80), Calls{"stop"});
    EXPECT_EQ(click(120), Calls{"command 35"});
    EXPECT_EQ(click(150), (Calls{"next mark", "next song"}));
    host.status = 2;
    EXPECT_EQ(click(30), Calls{"previous song"});

    // Held past the hold time: the player winds, and the release ends it instead of clicking.
    button.mouseDown(mouse(button, 150, 40));
    layer.holdElapsed();
    EXPECT_TRUE(layer.winding);
    button.mouseUp(mouse(button, 150, 40));
    EXPECT_FALSE(layer.winding);
    EXPECT_EQ(host.take(), (Calls{"speed 1", "end winding", "speed 0"}));
}

TEST(TransportLayer, FromToPlayOnlyWhilePaused) {
    Host host;
    CLXLayerTransport layer(host);
    layer.valueChanged(&layer.fromToPlayButton, 2);
    host.status = 0;
    layer.valueChanged(&layer.fromToPlayButton, 1);
    EXPECT_EQ(host.take(), Calls{"fromto 2"});
}

TEST(MeterLayer, SessionsAnimateTheirButtons) {
    Host host;
    CLXLayerRight layer(host);
    for (int kind : {CLXLayerRight::discErase, CLXLayerRight::normalise}) layer.sessionStarting(kind);
    EXPECT_FALSE(layer.exportButton.isAnimating());
    EXPECT_FALSE(layer.burnButton.isAnimating());
    layer.sessionStarting(CLXLayerRight::discBurn);
    EXPECT_TRUE(layer.burnButton.isAnimating());
    EXPECT_EQ(layer.burnButton.animation, ExportButton::fadeIn);
    EXPECT_FALSE(layer.exportButton.isAnimating());
    layer.sessionFinished(CLXLayerRight::discBurn);
    EXPECT_EQ(layer.burnButton.animation, ExportButton::fadeOut);
    layer.burnButton.tick();  // glow already 0: back to idle at the next tick
    EXPECT_EQ(layer.burnButton.animation, ExportButton::idle);

    layer.peakHoldButton.setState(0);
    layer.buttonClicked(&layer.peakHoldButton);
    EXPECT_EQ(layer.peakHoldButton.state, 1);
}

}  // namespace
}  // namespace Lumivex
