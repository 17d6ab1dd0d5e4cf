/*
 * Draws the player's mouse controls from pictures and turns mouse events into listener calls. The
 * jog wheel and the time slider offer a press, drag or release to a listener hook first, which
 * consumes it by returning true, and then follow a drag that began inside their hit rectangle. The
 * two multi-part buttons find the part under the pointer in byte maps built once from slanted
 * regions. The level meter and the icon only display state set on them.
 */
#include <player/ui/TransportControls.h>

#include <array>
#include <cmath>

namespace Lumivex {

namespace {

// A slanted region of a hit map: its extent on the reference row, shifted
// right by `slope` pixels per row above it (left below it), kept within its
// overall extent.
struct SlantedRegion {
    uint8_t byte;
    int minX, maxX, leftAtReference, rightAtReference;
};

// Fills a W by H map row by row; bytes outside the given rows or regions stay 0, meaning no part.
// Both ends of a region are inclusive. With reference row 40 and slope 5/33, row 7 is shifted by
// 33 * 5/33 = 5, so a region of 20 to 56 limited to 20 to 61 covers 25 to 61 there.
template <int W, int H>
std::array<uint8_t, W * H> buildMap(std::initializer_list<SlantedRegion> regions, int firstRow, int lastRow,
                                    int referenceRow, double slope) {
    std::array<uint8_t, W * H> map{};
    for (int y = firstRow; y <= lastRow; ++y) {
        const int shift = static_cast<int>(std::lround((referenceRow - y) * slope));
        for (const auto& r : regions) {
            // Clamping cuts the slanted ends off straight at the region's limits, which keeps a
            // shifted region out of its neighbour and inside the row.
            const int left = std::clamp(r.leftAtReference + shift, r.minX, r.maxX);
            const int right = std::clamp(r.rightAtReference + shift, r.minX, r.maxX);
            for (int x = left; x <= right; ++x) map[static_cast<size_t>(y * W + x)] = r.byte;
        }
    }
    return map;
}

// Returns -1 outside the given size and 0 inside it where there is no part. The point is not
// scaled, so map pixels and control pixels must be the same size.
int lookup(std::span<const uint8_t> map, int mapWidth, int mapHeight, int x, int y, int width, int height,
           int (*partOf)(uint8_t)) noexcept {
    if (x < 0 || y < 0 || x >= width || y >= height) return -1;
    // A control larger than its map has no parts in the extra area; this also keeps the index
    // below within the map.
    if (x >= mapWidth || y >= mapHeight) return 0;
    return partOf(map[static_cast<size_t>(y * mapWidth + x)]);
}

void drawFrame(juce::Graphics& g, const juce::Component& c, const juce::Image& strip, int frame, int frameWidth,
               int frameHeight) {
    // Frames are stacked from top to bottom, so frame 3 of a strip with 105-pixel frames starts at
    // y 315. The frame is stretched to the component.
    g.drawImage(strip, 0, 0, c.getWidth(), c.getHeight(), 0, frame * frameHeight, frameWidth, frameHeight);
}

}  // namespace

std::span<const uint8_t> transportButtonHitMap() {
    // Built on the first call and kept for the life of the program, so the returned span stays
    // valid.
    static const auto map = buildMap<kTransportMapWidth, kTransportMapHeight>(
        {{219, 20, 61, 20, 56}, {216, 58, 101, 58, 97}, {217, 99, 139, 99, 135}, {218, 137, 178, 137, 175}}, 7, 102,
        40, 5.0 / 33.0);
    return map;
}

std::span<const uint8_t> fromToPlayButtonHitMap() {
    // Part 2 (byte 3) on the left, part 1 (byte 2) on the right.
    static const auto map =
        buildMap<kFromToMapWidth, kFromToMapHeight>({{3, 21, 101, 22, 98}, {2, 99, 178, 100, 176}}, 2, 42, 24, 3.0 / 22.0);
    return map;
}

int transportPartAt(int x, int y, int width, int height) noexcept {
    // The bytes are not in part order: from left to right the map holds 219, 216, 217 and 218 for
    // parts 1 to 4.
    return lookup(transportButtonHitMap(), kTransportMapWidth, kTransportMapHeight, x, y, width, height,
                  [](uint8_t b) { return b == 219 ? 1 : b == 216 ? 2 : b == 217 ? 3 : b == 218 ? 4 : 0; });
}

int fromToPartAt(int x, int y, int width, int height) noexcept {
    return lookup(fromToPlayButtonHitMap(), kFromToMapWidth, kFromToMapHeight, x, y, width, height,
                  [](uint8_t b) { return b == 2 ? 1 : b == 3 ? 2 : 0; });
}

// ---- jog wheel ----

CLXCtrlJogWheel::CLXCtrlJogWheel(const juce::String& name) : juce::Component(name) { setOpaque(true); }

void CLXCtrlJogWheel::paint(juce::Graphics& g) {
    if (picture.isNull() || frameCount <= 0 || frameWidth <= 0 || frameHeight <= 0) return;
    if (isEnabled()) drawFrame(g, *this, picture, frame, frameWidth, frameHeight);
    else if (disabledPicture.isValid()) drawFrame(g, *this, disabledPicture, 0, frameWidth, frameHeight);
}

void CLXCtrlJogWheel::mouseMove(const juce::MouseEvent& e) { if (listener) listener->mouseMoveHook(this, e); }
void CLXCtrlJogWheel::mouseEnter(const juce::MouseEvent& e) { if (listener) listener->mouseEnterHook(this, e); }
void CLXCtrlJogWheel::mouseExit(const juce::MouseEvent& e) { if (listener) listener->mouseExitHook(this, e); }

void CLXCtrlJogWheel::mouseDown(const juce::MouseEvent& e) {
    // A consumed press leaves dragging as it was and sends no buttonPressed.
    if (listener && listener->mouseDownHook(this, e)) return;
    if (e.mods.isRightButtonDown() || !isEnabled()) return;
    // A press outside the hit rectangle clears the flag, so the drags and the release that follow
    // are ignored.
    dragging = inside(e.x, e.y);
    if (dragging && listener) {
        lastMouseX = e.x;
        lastMouseY = e.y;
        listener->buttonPressed(this);
    }
}

void CLXCtrlJogWheel::turn(double by) {
    if (frameCount <= 0) return;
    // The cast drops the fraction and % keeps the sign, so a negative result is lifted by one
    // round below. With 36 frames, -3 from frame 0 gives -3 and then 33.
    frame = static_cast<int>(by + frame) % frameCount;
    if (frame < 0) frame += frameCount;
    repaint();
}

void CLXCtrlJogWheel::mouseDrag(const juce::MouseEvent& e) {
    if (listener && listener->mouseDragHook(this, e)) return;
    if (!dragging) return;
    // Measured from the previous event and not from the press, so each drag adds only its own
    // step; upward movement is negative.
    const int dy = e.y - lastMouseY;
    if (listener) listener->valueDragged(this, dy);
    turn(dy);
    lastMouseX = e.x;
    lastMouseY = e.y;
}

void CLXCtrlJogWheel::mouseUp(const juce::MouseEvent& e) {
    if (listener && listener->mouseUpHook(this, e)) return;
    if (!dragging) return;
    dragging = false;
    if (listener) listener->buttonReleased(this);
}

void CLXCtrlJogWheel::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
    // The hook sees the raw wheel movement first and may stop the rest by returning true.
    if (listener && listener->mouseWheelHook(this, e, wheel.deltaY)) return;
    if (!isEnabled()) return;
    // A deltaY of 0.5 with a factor of 1 gives about -12.8, which turns the picture back by 12
    // frames.
    const double d = wheel.deltaY / -0.039062 * wheelFactor;
    // The listener gets the opposite of the way the picture turns.
    if (listener) listener->mouseWheelHook(this, e, static_cast<float>(-d));
    turn(d);
}

void CLXCtrlJogWheel::resized() {
    // A hit rectangle set by the owner survives a change of size.
    if (customHitRectangle) return;
    hitLeft = hitTop = 0;
    hitRight = getWidth();
    hitBottom = getHeight();
}

// ---- time slider ----

CLXCtrlTimeSlider::CLXCtrlTimeSlider(const juce::String& name) : juce::Component(name) {}

// Maps x to 0..1 over a travel of the width less 23, starting at x 14. At width 223 the travel is
// 200, so x 114 gives 100 / 200 = 0.5. A slider too narrow to have any travel gives 0.
float CLXCtrlTimeSlider::valueOfX(int x) const noexcept {
    const int span = getWidth() - 23;
    if (span <= 0) return 0.0f;
    return std::clamp(static_cast<float>(x - 14) / static_cast<float>(span), 0.0f, 1.0f);
}

// Keeps the exact position but repaints only when the knob moves by a whole pixel. At width 223,
// 0.5 and 0.502 both put the knob at 100, so going from one to the other draws nothing new.
void CLXCtrlTimeSlider::setPosition(float p) {
    if (p == position) return;
    position = p;
    const int x = std::max(static_cast<int>(p * static_cast<float>(getWidth() - 23)), 0);
    if (x == knobX) return;
    knobX = x;
    repaint();
}

void CLXCtrlTimeSlider::paint(juce::Graphics& g) {
    if (trackPicture.isNull() || knobPicture.isNull() || trackWidth <= 0 || trackHeight <= 0) return;
    g.setOpacity(isEnabled() ? 1.0f : 0.5f);
    const int played = knobX + knobWidth / 2;
    // The track picture is drawn only up to the middle of the knob, with equal source and target
    // widths so that it is cut off there and not squeezed.
    g.drawImage(trackPicture, 0, 1, played, getHeight(), 0, 0, played, trackHeight);
    // Takes the lower half of the knob picture.
    g.drawImage(knobPicture, knobX + 1, 0, knobWidth, knobHeight / 2, 0, knobHeight / 2, knobWidth, knobHeight / 2);
}

void CLXCtrlTimeSlider::mouseMove(const juce::MouseEvent& e) { if (listener) listener->mouseMoveHook(this, e); }
void CLXCtrlTimeSlider::mouseEnter(const juce::MouseEvent& e) { if (listener) listener->mouseEnterHook(this, e); }
void CLXCtrlTimeSlider::mouseExit(const juce::MouseEvent& e) { if (listener) listener->mouseExitHook(this, e); }

void CLXCtrlTimeSlider::mouseDown(const juce::MouseEvent& e) {
    if (listener && listener->mouseDownHook(this, e)) return;
    if (e.mods.isRightButtonDown() || !isEnabled()) return;
    dragging = e.x >= hitLeft && e.x < hitRight && e.y >= hitTop && e.y < hitBottom;
    if (dragging && listener) {
        // buttonPressed comes before the first value, and mouseUp() sends the last value before
        // buttonReleased, so a listener can treat the values between the two as one gesture. The
        // knob does not move by itself; that takes a call to setPosition().
        listener->buttonPressed(this);
        listener->valueChanged(this, valueOfX(e.x));
    }
}

void CLXCtrlTimeSlider::mouseDrag(const juce::MouseEvent& e) {
    if (listener && listener->mouseDragHook(this, e)) return;
    if (dragging && listener) listener->valueChanged(this, valueOfX(e.x));
}

void CLXCtrlTimeSlider::mouseUp(const juce::MouseEvent& e) {
    if (listener && listener->mouseUpHook(this, e)) return;
    if (!dragging) return;
    dragging = false;
    if (listener) {
        listener->valueChanged(this, valueOfX(e.x));
        listener->buttonReleased(this);
    }
}

void CLXCtrlTimeSlider::resized() {
    if (customHitRectangle) return;
    hitLeft = hitTop = 0;
    hitRight = getWidth();
    hitBottom = getHeight();
}

// ---- transport button ----

CLXCtrlTransportButton::CLXCtrlTransportButton(const juce::String& name) : juce::Component(name) { setOpaque(true); }

// Unpressed, the listed states share frame 0 and any other state is its own frame number. Pressed,
// the frame is the part number, or that plus 5 in the second set.
int CLXCtrlTransportButton::frameIndex() const noexcept {
    if (!pressed) return (state == 1 || state == 2 || state == 4 || state == 6 || state == 7 || state == 9) ? 0 : state;
    int frame = primaryFrameSet ? pressedPart : pressedPart + 5;
    // Off the pressed part, parts 1 to 4 meet at one frame: 1 + 2, 2 + 1, 3 + 0 and 4 - 1 are 3,
    // or 8 in the second set.
    if (offPressedPart) frame += pressedPart == 1 ? 2 : pressedPart == 2 ? 1 : pressedPart == 4 ? -1 : 0;
    return frame;
}

void CLXCtrlTransportButton::paint(juce::Graphics& g) {
    if (picture.isNull() || frameCount <= 0 || frameWidth <= 0 || frameHeight <= 0) return;
    g.setOpacity(isEnabled() ? 1.0f : 0.5f);
    drawFrame(g, *this, picture, frameIndex(), frameWidth, frameHeight);  // a frame past the strip draws nothing
}

void CLXCtrlTransportButton::mouseDown(const juce::MouseEvent& e) {
    if (!isEnabled() || e.mods.isRightButtonDown()) return;
    pressed = true;
    const int part = partAt(e);
    // A result of -1, outside the frame, passes this test as well and is stored like a part.
    if (part != 0 && listener) {
        pressedPart = currentPart = part;
        offPressedPart = false;
        // Parts 1 and 4 report the press itself; parts 2 and 3 stay silent until the release. The
        // hook's answer is not used here.
        if (part == 1 || part == 4) listener->mouseDownHook(this, e);
    }
    if (repaintOnPress) repaint();
}

void CLXCtrlTransportButton::mouseDrag(const juce::MouseEvent& e) {
    if (!isEnabled() || e.mods.isRightButtonDown() || !listener) return;
    const int part = partAt(e);
    // Gaps between parts are passed over, so the last real part stays current while the pointer
    // crosses one.
    if (part == 0 || part == currentPart) return;
    // The listener hears only about leaving and coming back. With part 1 pressed, a move to 2
    // reports leaving, a move on to 3 just updates currentPart, and a return to 1 reports coming
    // back.
    if (currentPart == pressedPart) {  // the pointer leaves the pressed part
        offPressedPart = true;
        listener->mouseDragHook(this, e);
        repaint();
    }
    currentPart = part;
    // Has to follow the assignment above: the test before it looks at the old part, this one at
    // the new.
    if (part == pressedPart) {  // and comes back
        offPressedPart = false;
        listener->mouseDragHook(this, e);
        repaint();
    }
}

void CLXCtrlTransportButton::mouseUp(const juce::MouseEvent& e) {
    if (!isEnabled() || e.mods.isRightButtonDown()) return;
    pressed = false;
    offPressedPart = false;
    const int part = partAt(e);
    if (part == 0 || !listener) return;
    // A click needs the press and the release on the same part, unlike the from/to button below.
    if (clickOnPress == 0 && part == pressedPart) listener->valueChanged(this, part);
    if (repaintOnPress) repaint();
    pressedPart = 0;
}

void CLXCtrlTransportButton::enablementChanged() {
    // A disabled button is painted at half opacity, so it must give up being opaque for the parent
    // to be painted behind it.
    setOpaque(isEnabled());
    repaint();
}

// ---- from/to play button ----

CLXCtrlFromToPlayButton::CLXCtrlFromToPlayButton(const juce::String& name) : juce::Component(name) { setOpaque(true); }

void CLXCtrlFromToPlayButton::paint(juce::Graphics& g) {
    if (picture.isNull() || frameCount <= 0 || frameWidth <= 0 || frameHeight <= 0) return;
    g.setOpacity(isEnabled() ? 1.0f : 0.5f);
    drawFrame(g, *this, picture, frameIndex(), frameWidth, frameHeight);
}

void CLXCtrlFromToPlayButton::mouseDown(const juce::MouseEvent& e) {
    if (!isEnabled() || e.mods.isRightButtonDown()) return;
    pressed = true;
    const int part = partAt(e);
    if (part == 0) return;
    if (listener) {
        listener->buttonPressed(this);
        // The value follows buttonPressed, and in this mode mouseUp() sends none, so a click is
        // reported once.
        if (clickOnPress == 1) listener->valueChanged(this, part);
    }
    if (repaintOnPress) repaint();
    // Still in time for the repaint above, which only queues a paint for later.
    pressedPart = part;
}

void CLXCtrlFromToPlayButton::mouseUp(const juce::MouseEvent& e) {
    if (!isEnabled() || e.mods.isRightButtonDown()) return;
    pressed = false;
    // Between parts or outside the frame, the release sends nothing to the listener.
    const int part = partAt(e);
    if (part == 0) return;
    if (listener) {
        listener->buttonReleased(this);
        // The part released on counts, whichever was pressed.
        if (clickOnPress == 0) listener->valueChanged(this, part);
    }
    if (repaintOnPress) repaint();
}

void CLXCtrlFromToPlayButton::enablementChanged() {
    setOpaque(isEnabled());
    repaint();
}

// ---- level meter and icon ----

CLXCtrlLevelMeter::CLXCtrlLevelMeter(const juce::String& name) : juce::Component(name) { setOpaque(true); }

void CLXCtrlLevelMeter::enablementChanged() {
    setOpaque(isEnabled());
    repaint();
}

// Heights count in pixels from the bottom, and only the width is stretched. With a picture height
// of 100, a level of 30 and a peak from 55 to 60, the lit picture fills rows 70 to 99, the unlit
// one rows 0 to 69, and the lit peak covers rows 40 to 44. The peak is drawn last, or the unlit
// picture would hide it.
void CLXCtrlLevelMeter::paint(juce::Graphics& g) {
    if (picture.isNull() || litPicture.isNull() || pictureWidth <= 0 || pictureHeight <= 0) return;
    g.setOpacity(isEnabled() ? 1.0f : 0.5f);
    const int w = getWidth();
    g.drawImage(litPicture, 0, pictureHeight - levelHeight, w, levelHeight, 0, pictureHeight - levelHeight,
                pictureWidth, levelHeight);
    g.drawImage(picture, 0, 0, w, pictureHeight - levelHeight, 0, 0, pictureWidth, pictureHeight - levelHeight);
    g.drawImage(litPicture, 0, pictureHeight - peakTop, w, peakTop - peakBottom, 0, pictureHeight - peakTop,
                pictureWidth, peakTop - peakBottom);
}

void CLXCtrlLevelMeter::resetHeldPeak() {
    // With top and bottom equal the peak strip has no height and disappears into the level.
    peakTop = peakBottom = levelHeight;
    repaint();
}

CLXCtrlIcon::CLXCtrlIcon(const juce::String& name) : juce::Component(name) {}

// Sets lit in either mode, but counts and requests a repaint only when this call ends indexed
// mode.
void CLXCtrlIcon::showLit() {
    lit = true;
    if (!indexedMode) return;
    indexedMode = false;
    ++repaintRequests;
    repaint();
}

void CLXCtrlIcon::paint(juce::Graphics& g) {
    if (picture.isNull() || frameCount <= 0 || frameWidth <= 0 || frameHeight <= 0) return;
    drawFrame(g, *this, picture, frameIndex(), frameWidth, frameHeight);
}

}  // namespace Lumivex
