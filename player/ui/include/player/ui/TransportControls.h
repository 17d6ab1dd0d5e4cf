#pragma once
// The picture-strip controls of the transport and meter layers: jog wheel,
// time slider, transport button block (rewind, stop, play/pause, fast
// forward), from/to play button, level meter and status icon.
//
// The transport and from/to play buttons find the part under the pointer in a
// hit map of one byte per pixel, looked up within the frame size; outside it
// (and always while no strip gives a frame size) the lookup gives -1.

#include <player/ui/UixControls.h>

#include <cstdint>
#include <span>

namespace Lumivex {

// The part maps: 199 x 105 bytes (transport: 219 rewind, 216 stop, 217 play,
// 218 fast forward) and 197 x 47 bytes (from/to play: 2 from, 3 to).
std::span<const uint8_t> transportButtonHitMap();
std::span<const uint8_t> fromToPlayButtonHitMap();
inline constexpr int kTransportMapWidth = 199, kTransportMapHeight = 105;
inline constexpr int kFromToMapWidth = 197, kFromToMapHeight = 47;
// The part at (x, y): 0 none, 1..4; -1 outside width x height.
int transportPartAt(int x, int y, int width, int height) noexcept;
int fromToPartAt(int x, int y, int width, int height) noexcept;

class CLXCtrlJogWheel : public juce::Component, public CUixComponent {
public:
    explicit CLXCtrlJogWheel(const juce::String& name);
    juce::Image picture, disabledPicture;
    int32_t frameWidth = 0, frameHeight = 0, frameCount = 0, frame = 0;
    int32_t hitLeft = 0, hitTop = 0, hitRight = 0, hitBottom = 0;
    int32_t lastMouseX = 0, lastMouseY = 0;
    bool customHitRectangle = false, dragging = false;
    double wheelFactor = 1.0;

    void mouseMove(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void enablementChanged() override { repaint(); }
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    bool inside(int x, int y) const noexcept { return x >= hitLeft && x < hitRight && y >= hitTop && y < hitBottom; }
    void turn(double by);
};

class CLXCtrlTimeSlider : public juce::Component, public CUixComponent {
public:
    explicit CLXCtrlTimeSlider(const juce::String& name);
    juce::Image trackPicture, knobPicture;
    int32_t trackWidth = 0, trackHeight = 0;
    int32_t hitLeft = 0, hitTop = 0, hitRight = 0, hitBottom = 0;
    bool customHitRectangle = false, dragging = false;
    float position = 0.0f;
    int32_t knobWidth = 0, knobHeight = 0, knobX = 0;

    // The slider value of a pointer x: (x - 14) / (width - 23), within 0..1.
    float valueOfX(int x) const noexcept;
    // Moves the knob; the slider never moves it itself.
    void setPosition(float p);

    void mouseMove(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void enablementChanged() override { repaint(); }
    void paint(juce::Graphics&) override;
    void resized() override;
};

class CLXCtrlTransportButton : public juce::Component, public CUixComponent {
public:
    explicit CLXCtrlTransportButton(const juce::String& name);
    juce::Image picture;
    int32_t frameWidth = 0, frameHeight = 0, frameCount = 0;
    int32_t state = 2, clickOnPress = 0, pressedPart = 0, currentPart = 0;
    bool offPressedPart = false, pressed = false, repaintOnPress = false, primaryFrameSet = true;

    // The frame painting would draw (not limited to the strip).
    int frameIndex() const noexcept;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void enablementChanged() override;
    void paint(juce::Graphics&) override;

private:
    int partAt(const juce::MouseEvent& e) const noexcept { return transportPartAt(e.x, e.y, frameWidth, frameHeight); }
};

class CLXCtrlFromToPlayButton : public juce::Component, public CUixComponent {
public:
    explicit CLXCtrlFromToPlayButton(const juce::String& name);
    juce::Image picture;
    int32_t pressedPart = 0, frameWidth = 0, frameHeight = 0, frameCount = 0, state = 0, clickOnPress = 0;
    bool pressed = false, repaintOnPress = false;

    int frameIndex() const noexcept { return clampIndex(pressed ? pressedPart : state, frameCount); }

    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void enablementChanged() override;
    void paint(juce::Graphics&) override;

private:
    int partAt(const juce::MouseEvent& e) const noexcept { return fromToPartAt(e.x, e.y, frameWidth, frameHeight); }
};

class CLXCtrlLevelMeter : public juce::Component, public CUixComponent {
public:
    explicit CLXCtrlLevelMeter(const juce::String& name);
    juce::Image picture, litPicture;
    int32_t pictureWidth = 0, pictureHeight = 0, peakTop = 0, peakBottom = 0, levelHeight = 0;

    void mouseMove(const juce::MouseEvent& e) override { if (listener) listener->mouseMoveHook(this, e); }
    void mouseEnter(const juce::MouseEvent& e) override { if (listener) listener->mouseEnterHook(this, e); }
    void mouseExit(const juce::MouseEvent& e) override { if (listener) listener->mouseExitHook(this, e); }
    void mouseDown(const juce::MouseEvent& e) override { if (listener) listener->mouseDownHook(this, e); }
    void mouseDrag(const juce::MouseEvent& e) override { if (listener) listener->mouseDragHook(this, e); }
    void mouseUp(const juce::MouseEvent& e) override { if (listener) listener->mouseUpHook(this, e); }
    void enablementChanged() override;
    void paint(juce::Graphics&) override;

    // The held peak comes down to the current level: the peak segment then
    // starts and ends at the level's top, so only the level is lit.
    void resetHeldPeak();
};

class CLXCtrlIcon : public juce::Component, public CUixComponent {
public:
    explicit CLXCtrlIcon(const juce::String& name);
    juce::Image picture;
    int32_t stateIndex = 0, frameCount = 0, frameWidth = 0, frameHeight = 0;
    bool indexedMode = false, lit = false;
    int repaintRequests = 0;

    void showLit();
    int frameIndex() const noexcept { return clampIndex(indexedMode ? stateIndex : (lit ? 1 : 0), frameCount); }
    void paint(juce::Graphics&) override;
};

}  // namespace Lumivex
