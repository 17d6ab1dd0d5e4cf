#include <player/ui/Layers.h>

namespace Lumivex {

// ---- transport layer ----

CLXLayerTransport::CLXLayerTransport(LayerHost& host) : host_(host) {
    divideButton.id = 0;
    divideButton.clickOnPress = 0;
    divideButton.hitLeft = 9;
    divideButton.hitTop = 11;
    divideButton.hitRight = 143;
    divideButton.hitBottom = 34;
    divideButton.customHitRectangle = true;
    jogWheel.id = 1;
    transportButton.id = 2;
    transportButton.clickOnPress = 0;
    fromToPlayButton.id = 3;
    const std::pair<juce::Component*, juce::Point<int>> places[] = {
        {&divideButton, {80, 249}}, {&jogWheel, {250, 47}}, {&transportButton, {53, 82}}, {&fromToPlayButton, {53, 187}}};
    for (auto [control, at] : places) {
        control->setTopLeftPosition(at);
        control->setEnabled(false);  // until the first exporting notification
        addAndMakeVisible(control);
    }
    for (CUixComponent* c : std::initializer_list<CUixComponent*>{&divideButton, &jogWheel, &transportButton, &fromToPlayButton})
        c->listener = this;
    setWantsKeyboardFocus(true);
    setOpaque(true);
}

CLXLayerTransport::~CLXLayerTransport() { stopTimer(); }

void CLXLayerTransport::exportingChanged(bool exporting) {
    divideButton.setEnabled(false);
    fromToPlayButton.setEnabled(false);
    jogWheel.setEnabled(!exporting);
    transportButton.setEnabled(!exporting);
}

void CLXLayerTransport::endWindingIfAny() {
    host_.endWinding();
    winding = false;
    host_.setPlayerSpeedStatus(0);
}

void CLXLayerTransport::buttonClicked(CUixComponent* c) {
    if (c == &divideButton) host_.invokeCommand(kDivideCommand);
}

void CLXLayerTransport::valueChanged(CUixComponent* c, double value) {
    const int part = static_cast<int>(value);
    if (c == &fromToPlayButton) {
        if ((part == 1 || part == 2) && host_.getPlayerStatus() == 1) host_.setFromToPlayStatus(part);
        return;
    }
    if (c != &transportButton) return;
    switch (part) {
        case 1:  // rewind
            stopTimer();
            if (winding) endWindingIfAny();
            else if (host_.getPlayerStatus() == 2) host_.changeSong(false);
            else if (host_.getPlayerSpeedStatus() == 0) host_.rewindClick();
            else if (host_.getPlayerSpeedStatus() == 2) host_.setPlayerSpeedStatus(0);
            break;
        case 2: host_.stop(); break;
        case 3: host_.invokeCommand(kPlayPauseCommand); break;
        case 4:  // fast forward
            stopTimer();
            if (winding) endWindingIfAny();
            else if (!host_.goToNextMark()) host_.changeSong(true);
            break;
        default: break;
    }
}

bool CLXLayerTransport::mouseDownHook(CUixComponent* c, const juce::MouseEvent&) {
    if (c == &transportButton) startTimer(kHoldMs);
    return false;
}

bool CLXLayerTransport::mouseDragHook(CUixComponent* c, const juce::MouseEvent&) {
    if (c != &transportButton || !winding) return false;
    const int part = transportButton.pressedPart;
    if (part == 1 || part == 4)
        host_.setPlayerSpeedStatus(transportButton.offPressedPart ? 0 : (part == 1 ? 2 : 1));
    return false;
}

void CLXLayerTransport::holdElapsed() {
    stopTimer();
    winding = true;
    if (transportButton.currentPart == 1) host_.setPlayerSpeedStatus(2);
    else if (transportButton.currentPart == 4) host_.setPlayerSpeedStatus(1);
}

void CLXLayerTransport::buttonPressed(CUixComponent* c) {
    if (c != &jogWheel) return;
    jogAmount = 0.0;
    host_.setJogOffset(0.0);
    host_.setTimeBarMode(1);
}

void CLXLayerTransport::valueDragged(CUixComponent* c, double delta) {
    if (c != &jogWheel) return;
    jogAmount -= delta * 0.5;
    host_.setJogOffset(jogAmount);
}

void CLXLayerTransport::buttonReleased(CUixComponent* c) {
    if (c != &jogWheel) return;
    host_.seekRelative(jogAmount);
    jogAmount = 0.0;
    host_.setJogOffset(0.0);
    host_.setTimeBarMode(0);
    if (host_.getPlayerStatus() == 2) host_.setPlayerStatus(1);
}

bool CLXLayerTransport::mouseWheelHook(CUixComponent* c, const juce::MouseEvent&, float increment) {
    // Called for the wheel's own increment and again with the turn the wheel
    // makes of it; each call seeks by what it carries.
    if (c != &jogWheel || !jogWheel.isEnabled()) return false;
    host_.seekRelative(increment);
    if (host_.getPlayerStatus() == 2) host_.setPlayerStatus(1);
    return false;
}

// ---- right-hand layer ----

CLXLayerRight::CLXLayerRight(LayerHost& host) : host_(host) {
    peakHoldButton.id = 0;
    peakHoldButton.clickOnPress = 1;
    peakHoldButton.hitLeft = 16;
    peakHoldButton.hitTop = 5;
    peakHoldButton.hitRight = 59;
    peakHoldButton.hitBottom = 31;
    peakHoldButton.customHitRectangle = true;
    peakHoldButton.stateCount = 2;
    peakHoldButton.state = 1;
    peakHoldButton.setOpaque(true);
    leftMeter.id = rightMeter.id = 1;
    rightMeter.tag = 1;
    for (CUixComponent* c : std::initializer_list<CUixComponent*>{&peakHoldButton, &leftMeter, &rightMeter}) c->listener = this;
    const std::pair<juce::Component*, juce::Point<int>> places[] = {{&peakHoldButton, {5, 30}}, {&leftMeter, {10, 67}},
                                                                    {&rightMeter, {47, 67}},    {&exportButton, {12, 440}},
                                                                    {&burnButton, {12, 472}}};
    for (auto [control, at] : places) {
        control->setTopLeftPosition(at);
        addAndMakeVisible(control);
    }
    exportButton.onClick = [this] { host_.invokeCommand(6); };
    burnButton.onClick = [this] { host_.invokeCommand(7); };
}

ExportButton* CLXLayerRight::buttonOf(int kind) {
    return kind == fileExport ? &exportButton : kind == discBurn ? &burnButton : nullptr;
}

void CLXLayerRight::sessionStarting(int kind) {
    if (auto* button = buttonOf(kind)) button->beginFadeIn();
}

void CLXLayerRight::sessionFinished(int kind) {
    if (auto* button = buttonOf(kind)) button->beginFadeOut();
}

void CLXLayerRight::resetPeakHold() {
    peakHoldPosition = 0;
    peakHoldButton.setState(1);
    leftMeter.repaint();
    rightMeter.repaint();
}

void CLXLayerRight::buttonClicked(CUixComponent* c) {
    if (c == &peakHoldButton) resetPeakHold();
}

}  // namespace Lumivex
