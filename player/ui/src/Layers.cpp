/*
 * Builds and runs four panels of the player window: transport controls, song information, meters
 * with export buttons, and the song list with its value fields. The panels keep a reference to a
 * LayerHost, read player, song and export state from it, and send commands and settings back.
 * Controls report through listener pointers set in the constructors, and the handlers tell them
 * apart by address. Turning the jog wheel or dragging the time slider is a sequence of press, drag
 * and release: the press changes the time bar mode, the release seeks and sets mode 0 again. Texts
 * and positions come from constant tables whose row order is the control's index.
 */
#include <player/ui/Layers.h>

#include <player/ui/TextHelpers.h>

namespace Lumivex {

namespace {

using Placement = std::pair<juce::Component*, juce::Point<int>>;

// Puts each child at its place in the parent and shows it.
void place(juce::Component& parent, std::initializer_list<Placement> places) {
    // Sets the position alone; the size is whatever the child already has.
    for (auto [child, at] : places) {
        child->setTopLeftPosition(at);
        parent.addAndMakeVisible(child);
    }
}

// Stores the bare pointer in the controls, so the listener has to live as long as they do. Here it
// is the layer that owns them.
void listenTo(CUixComponentListener* listener, std::initializer_list<CUixComponent*> controls) {
    for (CUixComponent* c : controls) c->listener = listener;
}

// A hit rectangle of its own (right and bottom exclusive).
void setHitRectangle(CUixCtrlButton& button, int left, int top, int right, int bottom) {
    button.hitLeft = left;
    button.hitTop = top;
    button.hitRight = right;
    button.hitBottom = bottom;
    button.customHitRectangle = true;
}

// The button is handed over without a listener or a position; the layers set both after the call.
std::unique_ptr<CUixCtrlButton> makeButton(const char* name, int id, int tag, int clickOnPress) {
    auto button = std::make_unique<CUixCtrlButton>(name);
    button->id = id;
    button->tag = tag;
    button->clickOnPress = clickOnPress;
    return button;
}

// A picture-strip button with no picture: the window is never seen.
std::unique_ptr<SimpleImageButton> makeImageButton(const char* name, int frameCount) {
    return std::make_unique<SimpleImageButton>(name, juce::Image(), frameCount, 1, 3, 4, 1.0f);
}

}  // namespace

// ---- transport layer ----

CLXLayerTransport::CLXLayerTransport(LayerHost& host) : host_(host) {
    divideButton.id = 0;
    divideButton.clickOnPress = 0;
    // With right and bottom exclusive this is an area 134 wide (143 - 9) and 23 high (34 - 11).
    setHitRectangle(divideButton, 9, 11, 143, 34);
    jogWheel.id = 1;
    transportButton.id = 2;
    transportButton.clickOnPress = 0;
    fromToPlayButton.id = 3;
    place(*this, {{&divideButton, {80, 249}}, {&jogWheel, {250, 47}}, {&transportButton, {53, 82}},
                  {&fromToPlayButton, {53, 187}}});
    // Walks the children added so far, so it has to come after place().
    for (juce::Component* c : getChildren()) c->setEnabled(false);  // until the first exporting notification
    listenTo(this, {&divideButton, &jogWheel, &transportButton, &fromToPlayButton});
    setWantsKeyboardFocus(true);
    setOpaque(true);
}

// Ends a hold count that is still running before the layer goes away.
CLXLayerTransport::~CLXLayerTransport() { stopTimer(); }

// Only the jog wheel and the transport button follow the export state; the divide and from-to
// buttons are switched off whichever way it changes.
void CLXLayerTransport::exportingChanged(bool exporting) {
    divideButton.setEnabled(false);
    fromToPlayButton.setEnabled(false);
    jogWheel.setEnabled(!exporting);
    transportButton.setEnabled(!exporting);
}

// Makes no test of its own: both callers look at winding first. Speed status 0 is normal speed, 1
// is forward winding and 2 is rewinding.
void CLXLayerTransport::endWindingIfAny() {
    host_.endWinding();
    winding = false;
    host_.setPlayerSpeedStatus(0);
}

void CLXLayerTransport::buttonClicked(CUixComponent* c) {
    if (c == &divideButton) host_.invokeCommand(kDivideCommand);
}

// The value carries the number of the clicked part as a double. The from-to button passes on parts
// 1 and 2, and only while the player status is 1; other values are dropped.
void CLXLayerTransport::valueChanged(CUixComponent* c, double value) {
    const int part = static_cast<int>(value);
    if (c == &fromToPlayButton) {
        if ((part == 1 || part == 2) && host_.getPlayerStatus() == 1) host_.setFromToPlayStatus(part);
        return;
    }
    if (c != &transportButton) return;
    switch (part) {
        case 1:  // rewind
            // Without this a short click would leave the hold count running, and winding would
            // start after the button was let go.
            stopTimer();
            // A click that ends a hold just stops the winding. Otherwise the order of the tests
            // decides: status 2 goes to the previous song, normal speed is a plain rewind click,
            // speed 2 falls back to 0, and speed 1 is left as it is.
            if (winding) endWindingIfAny();
            else if (host_.getPlayerStatus() == 2) host_.changeSong(false);
            else if (host_.getPlayerSpeedStatus() == 0) host_.rewindClick();
            else if (host_.getPlayerSpeedStatus() == 2) host_.setPlayerSpeedStatus(0);
            break;
        case 2: host_.stop(); break;
        case 3: host_.invokeCommand(kPlayPauseCommand); break;
        case 4:  // fast forward
            stopTimer();
            // Outside winding the next mark has priority; the song changes only when
            // goToNextMark() reports that it went nowhere.
            if (winding) endWindingIfAny();
            else if (!host_.goToNextMark()) host_.changeSong(true);
            break;
        default: break;
    }
}

// A press of whichever part starts the hold count. valueChanged() stops it for parts 1 and 4; if
// it runs out first, holdElapsed() turns the press into winding.
bool CLXLayerTransport::mouseDownHook(CUixComponent* c, const juce::MouseEvent&) {
    if (c == &transportButton) startTimer(kHoldMs);
    return false;
}

// While winding, sliding off the pressed part sets the speed to 0 and sliding back restores 2 for
// part 1 or 1 for part 4. The winding flag stays set meanwhile, which is what lets the speed come
// back.
bool CLXLayerTransport::mouseDragHook(CUixComponent* c, const juce::MouseEvent&) {
    if (c != &transportButton || !winding) return false;
    const int part = transportButton.pressedPart;
    if (part == 1 || part == 4)
        host_.setPlayerSpeedStatus(transportButton.offPressedPart ? 0 : (part == 1 ? 2 : 1));
    return false;
}

void CLXLayerTransport::holdElapsed() {
    // A JUCE timer repeats until it is stopped, and the hold must be counted once per press.
    stopTimer();
    winding = true;
    if (transportButton.currentPart == 1) host_.setPlayerSpeedStatus(2);
    else if (transportButton.currentPart == 4) host_.setPlayerSpeedStatus(1);
}

// Starts a jog from zero, so that an earlier turn can't leak into this one. Until the release the
// turn is only shown as an offset; nothing is sought yet.
void CLXLayerTransport::buttonPressed(CUixComponent* c) {
    if (c != &jogWheel) return;
    jogAmount = 0.0;
    host_.setJogOffset(0.0);
    host_.setTimeBarMode(1);
}

void CLXLayerTransport::valueDragged(CUixComponent* c, double delta) {
    if (c != &jogWheel) return;
    // The sign is reversed and the amount halved. From 0, a delta of 10 gives -5, and a following
    // delta of -4 brings it to -3.
    jogAmount -= delta * 0.5;
    host_.setJogOffset(jogAmount);
}

// Seeks once by the sum of the turn, so jogAmount must be used before it is cleared. Afterwards
// the shown offset goes back to 0, as the position itself has moved.
void CLXLayerTransport::buttonReleased(CUixComponent* c) {
    if (c != &jogWheel) return;
    host_.seekRelative(jogAmount);
    jogAmount = 0.0;
    host_.setJogOffset(0.0);
    host_.setTimeBarMode(0);
    // A seek out of status 2 leaves the player in status 1. The mouse wheel and the time slider do
    // the same after their seeks.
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

// ---- song information layer ----

namespace {

// The values 0 to 2 are indexes into the page panels. layerPage stands for the layer itself, so
// its controls stay in view whichever page is chosen.
enum Page { layerPage = -1, playPage = 0, infoPage = 1, picturePage = 2 };
enum class Caption { none, red, format };

// One row describes one label, and the row number is the label's index. deviceRefresh() writes to
// label 0 and formatRefresh() to labels 4 to 8, so moving rows means changing those numbers too.
struct LabelRow {
    int page;
    juce::Rectangle<int> bounds;
    float fontHeight;
    bool bold;
    juce::Justification justification;
    const char* text;
    Caption style;
};

// Kept ahead of the tables that copy them, because objects at namespace scope in one source file
// are initialised in the order of their definitions.
const juce::Justification kLeft = juce::Justification::centredLeft, kRight = juce::Justification::centredRight,
                          kCentred = juce::Justification::centred;

// The twenty labels in order: captions in red, format texts in blue, the rest white.
const LabelRow kInfoLabels[CLXLayerInfo::kLabelCount] = {
    {layerPage, {190, 48, 60, 13}, 13, true, kRight, "176.4kHz", Caption::none},
    {playPage, {87, 108, 50, 12}, 12, false, kLeft, "TITLE", Caption::red},
    {playPage, {87, 150, 50, 12}, 12, false, kLeft, "ARTIST", Caption::red},
    {playPage, {87, 195, 50, 12}, 12, false, kLeft, "TIME", Caption::red},
    {playPage, {123, 193, 88, 14}, 14, false, kLeft, "/ 00:00:00.000", Caption::none},
    {playPage, {18, 108, 63, 14}, 13, true, kCentred, "", Caption::format},
    {playPage, {18, 127, 63, 14}, 13, true, kCentred, "", Caption::format},
    {playPage, {18, 146, 63, 14}, 13, true, kCentred, "", Caption::format},
    {playPage, {18, 165, 63, 14}, 13, true, kCentred, "", Caption::format},
    {infoPage, {26, 108, 60, 14}, 12, false, kRight, "TITLE", Caption::red},
    {infoPage, {26, 128, 60, 14}, 12, false, kRight, "ARTIST", Caption::red},
    {infoPage, {26, 148, 60, 14}, 12, false, kRight, "ALBUM", Caption::red},
    {infoPage, {26, 168, 60, 14}, 12, false, kRight, "GENRE", Caption::red},
    {infoPage, {26, 188, 60, 14}, 12, false, kRight, "LOCATION", Caption::red},
    {infoPage, {26, 208, 60, 14}, 12, false, kRight, "REC DATE", Caption::red},
    {infoPage, {122, 208, 16, 14}, 14, false, kCentred, "-", Caption::none},
    {infoPage, {158, 208, 16, 14}, 14, false, kCentred, "-", Caption::none},
    {infoPage, {26, 228, 60, 14}, 12, false, kRight, "REC TIME", Caption::red},
    {infoPage, {122, 228, 16, 14}, 14, false, kCentred, ":", Caption::none},
    {infoPage, {158, 228, 16, 14}, 14, false, kCentred, ":", Caption::none},
};

// Several fields may share a key, since a text can appear on more than one page. Key 0 belongs to
// fields 0, 4 and 16, and key 1 to fields 1 and 5, so an update has to go through the whole table.
struct FieldRow {
    int page;
    juce::Rectangle<int> bounds;
    float fontHeight;
    int key;  // -1: the play time
    juce::Justification justification;
    const char* allowed;  // null: any text
};

constexpr const char* kDigits = "0123456789";

const FieldRow kInfoFields[CLXLayerInfo::kFieldCount] = {
    {playPage, {23, 71, 230, 26}, 20, 0, kCentred, nullptr},
    {playPage, {87, 119, 169, 20}, 14, 1, kLeft, nullptr},
    {playPage, {87, 161, 169, 20}, 14, 2, kLeft, nullptr},
    {playPage, {87, 207, 140, 30}, 24, -1, kLeft, "0123456789:."},
    {infoPage, {23, 71, 230, 26}, 20, 0, kCentred, nullptr},
    {infoPage, {86, 104, 169, 20}, 14, 1, kLeft, nullptr},
    {infoPage, {86, 124, 169, 20}, 14, 2, kLeft, nullptr},
    {infoPage, {86, 144, 169, 20}, 14, 3, kLeft, nullptr},
    {infoPage, {86, 164, 169, 20}, 14, 4, kLeft, nullptr},
    {infoPage, {86, 184, 169, 20}, 14, 5, kLeft, nullptr},
    {infoPage, {86, 204, 40, 20}, 14, 6, kRight, kDigits},
    {infoPage, {134, 204, 28, 20}, 14, 7, kCentred, kDigits},
    {infoPage, {170, 204, 28, 20}, 14, 8, kCentred, kDigits},
    {infoPage, {98, 224, 28, 20}, 14, 9, kRight, kDigits},
    {infoPage, {134, 224, 28, 20}, 14, 10, kCentred, kDigits},
    {infoPage, {170, 224, 28, 20}, 14, 11, kCentred, kDigits},
    {picturePage, {23, 71, 230, 26}, 20, 0, kCentred, nullptr},
};

// Formats whose samples are stored as they are: they show a bit depth, the
// others a bit rate.
bool isUncompressedFormat(const juce::String& format) {
    // The comparison is exact and respects case: "WAV" matches, while "wav" would be taken for a
    // format with a bit rate.
    for (const char* name : {"WAV", "BWF", "AIFF", "DSDIFF", "DSF", "WSD", "CD"})
        if (format == name) return true;
    return false;
}

juce::String rateText(double hz) { return formatSampleRateText(hz, false); }

}  // namespace

// Blinks the converter icon while an export runs.
class CLXLayerInfo::Blinker final : public juce::Timer {
public:
    explicit Blinker(CLXCtrlIcon& icon) : icon_(icon) {}
    void timerCallback() override {
        // One tick flips the icon, so a full on and off cycle takes two ticks, twice kBlinkMs.
        icon_.lit = !icon_.lit;
        icon_.repaint();
    }

private:
    // Refers to the layer's own icon, which must therefore exist for as long as this timer can
    // tick.
    CLXCtrlIcon& icon_;
};

// The index isn't checked and has to be from 0 to kFieldCount - 1. The result is -1 for the play
// time, so test it before using it as an index into the song's fields.
int CLXLayerInfo::fieldKey(int field) noexcept { return kInfoFields[field].key; }

CLXLayerInfo::CLXLayerInfo(LayerHost& host) : host_(host), blinker_(std::make_unique<Blinker>(converterIcon)) {
    // Each page panel holds an inner panel that passes clicks to its children.
    for (size_t page = 0; page < 3; ++page) {
        pageInners[page].setInterceptsMouseClicks(false, true);
        pages[page].addAndMakeVisible(pageInners[page]);
        // Added without being shown; selectPage() later makes one of the three visible.
        addChildComponent(pages[page]);
    }
    // Turns a table's page number into the parent component; -1 gives the layer itself.
    const auto pageInner = [this](int page) -> juce::Component& {
        return page < 0 ? *this : pageInners[static_cast<size_t>(page)];
    };
    const std::array<const char*, 3> pageNames{"PageButtonPlay", "PageButtonInfo", "PageButtonPicture"};
    const std::array<juce::Point<int>, 3> pageAt{{{32, 48}, {74, 48}, {113, 48}}};
    for (size_t i = 0; i < 3; ++i) {
        pageButtons[i] = makeImageButton(pageNames[i], 5);
        pageButtons[i]->addListener(this);
        place(*this, {{pageButtons[i].get(), pageAt[i]}});
    }
    place(*this, {{&converterIcon, {182, 49}}, {&playerIcon, {174, 47}}});
    // place() has just made both icons visible. From here on deviceRefresh() decides which of them
    // shows.
    converterIcon.setVisible(false);
    playerIcon.stateCount = 2;
    playerIcon.state = 1;
    picture.setBounds(20, 102, 236, 144);
    pageInner(picturePage).addAndMakeVisible(picture);
    for (size_t i = 0; i < formatButtons.size(); ++i) {
        formatButtons[i] = makeButton("Button", 0, static_cast<int>(i), 1);
        formatButtons[i]->listener = this;
        // The buttons sit 19 pixels apart: index 0 at y 107, index 1 at 126, each one pixel above
        // its format label (108, 127). They are added before the labels, so the labels are drawn
        // over them.
        place(pageInner(playPage), {{formatButtons[i].get(), {18, 107 + 19 * static_cast<int>(i)}}});
    }
    for (size_t i = 0; i < labels.size(); ++i) {
        const auto& row = kInfoLabels[i];
        auto label = std::make_unique<CUixCtrlLabel>("Label", row.text);
        label->setBounds(row.bounds);
        label->setFont(juce::Font(row.fontHeight, row.bold ? juce::Font::bold : juce::Font::plain));
        label->setJustificationType(row.justification);
        // Red is for captions and blue for the format texts; rows without a style come out white.
        label->setColour(juce::Label::textColourId, row.style == Caption::red      ? juce::Colour(0xFFFF0000)
                                                    : row.style == Caption::format ? juce::Colour(0xFF3A31C0)
                                                                                   : juce::Colours::white);
        label->listener = this;
        pageInner(row.page).addAndMakeVisible(*label);
        labels[i] = std::move(label);
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& row = kInfoFields[i];
        // The play time starts with its placeholder, the other fields start empty until
        // formatRefresh() fills them.
        auto field = std::make_unique<LabelWithInlineEditor>("EditText", row.key < 0 ? kNoTime : "");
        field->setBounds(row.bounds);
        field->setFont(juce::Font(row.fontHeight));
        field->setJustificationType(row.justification);
        field->setColour(juce::Label::textColourId, juce::Colours::white);
        if (row.allowed) field->setInputRestrictions(0, row.allowed);
        field->listener = this;
        pageInner(row.page).addAndMakeVisible(*field);
        fields[i] = std::move(field);
    }
    timeSlider.id = 3;
    timeSlider.listener = this;
    place(pageInner(playPage), {{&timeSlider, {-6, 244}}});
    // These two calls come last because they reach through the pointers in pageButtons,
    // formatButtons, labels and fields, which the loops above have to fill first.
    selectPage(playPage);
    fullRefresh();
}

// Two timers may be running: the layer's own one for the device line and the blinker's. Both are
// stopped before the icons go.
CLXLayerInfo::~CLXLayerInfo() {
    stopTimer();
    blinker_->stopTimer();
}

// Panels and inner panels cover the whole layer from its origin, so the bounds in the tables are
// layer coordinates whichever page a control is on.
void CLXLayerInfo::resized() {
    for (size_t page = 0; page < pages.size(); ++page) {
        pages[page].setBounds(getLocalBounds());
        pageInners[page].setBounds(getLocalBounds());
    }
}

// A page out of range is moved to the nearest one: -1 becomes 0 and 5 becomes 2. The toggle states
// are set without notification, so the change doesn't come back through buttonClicked().
void CLXLayerInfo::selectPage(int page) {
    currentPage = std::clamp(page, 0, 2);
    for (int i = 0; i < 3; ++i) {
        pages[static_cast<size_t>(i)].setVisible(i == currentPage);
        pageButtons[static_cast<size_t>(i)]->setToggleState(i == currentPage, juce::dontSendNotification);
    }
}

void CLXLayerInfo::buttonClicked(juce::Button* button) {
    for (int i = 0; i < 3; ++i)
        if (button == pageButtons[static_cast<size_t>(i)].get()) selectPage(i);
}

// The line number isn't needed, as the refresh asks the host for the current song.
void CLXLayerInfo::selectLine(int) { fullRefresh(); }

// The refresh picks the icon and its visibility from the host's export state; the blinker only
// flips the lit flag. At the end that flag is cleared, because the last tick may have left it on.
void CLXLayerInfo::exportingChanged(bool exporting) {
    fullRefresh();
    convertingBlinks = exporting;
    if (exporting) {
        blinker_->startTimer(kBlinkMs);
    } else {
        blinker_->stopTimer();
        converterIcon.lit = false;
    }
}

// The texts are taken from the host's current song and not from the track passed in, so a change
// to another track rewrites what is already there. Fields with the same key are updated together,
// on whichever page they are.
void CLXLayerInfo::propertyChanged(TrackInfo&, int key) {
    const auto song = host_.getCurrentSongInfo();
    // The lower limit keeps the play time's -1 from being used as an index, the upper one keeps
    // the key inside the song's field array.
    for (size_t i = 0; i < fields.size(); ++i)
        if (fieldKey(static_cast<int>(i)) == key && key >= 0 && key < LayerSongInfo::kFieldCount)
            fields[i]->setText(song ? song->fields[static_cast<size_t>(key)] : juce::String(), juce::dontSendNotification);
    trackInfoChanged();
}

// Brings the whole layer in line with the host. The other refresh methods cover one part each and
// can be called alone.
void CLXLayerInfo::fullRefresh() {
    const auto song = host_.getCurrentSongInfo();
    timeSlider.setEnabled(song && song->available);
    const bool editable = song && !host_.isExporting();
    // Text fields open on a double click, and only with a song and no export. The time field is
    // left out because timeRefresh() sets it by a different condition.
    for (size_t i = 0; i < fields.size(); ++i)
        if (static_cast<int>(i) != kTimeField) fields[i]->setEditable(false, editable);
    timeRefresh();
    deviceRefresh();
    formatRefresh();
    pictureRefresh();
}

// Label 0 shows the session's rate with the converter icon during an export, and the device's rate
// with the player icon otherwise. A missing rate hides the icon; the text is then blank for a
// session and "No Device" for a device.
void CLXLayerInfo::deviceRefresh() {
    auto& rate = *labels[0];
    if (host_.isExporting()) {
        const auto sessionRate = host_.getSessionSampleRate();
        rate.setText(sessionRate ? rateText(*sessionRate) : juce::String(), juce::dontSendNotification);
        playerIcon.setVisible(false);
        converterIcon.setVisible(sessionRate.has_value());
        return;
    }
    const auto deviceRate = host_.getDeviceSampleRate();
    rate.setText(deviceRate ? rateText(*deviceRate) : juce::String("No Device"), juce::dontSendNotification);
    playerIcon.setVisible(deviceRate.has_value());
    // The icon's numbering is the reverse of what one might expect: player status 0 gives state 1,
    // the others give state 0.
    playerIcon.setState(host_.getPlayerStatus() == 0 ? 1 : 0);
    converterIcon.setVisible(false);
}

// A time is shown during an export, or when there is both a current song and a device rate.
// Without that the slider returns to 0 and the placeholder appears. The time can be edited in the
// second case only, not while exporting.
void CLXLayerInfo::timeRefresh() {
    const bool exporting = host_.isExporting();
    timeShownActive = exporting || (host_.getCurrentSongInfo() && host_.getDeviceSampleRate());
    auto& time = *fields[kTimeField];
    time.setEditable(false, timeShownActive && !exporting);
    if (!timeShownActive) {
        timeSlider.setPosition(0.0f);
        time.setText(kNoTime, juce::dontSendNotification);
        return;
    }
    // Leaves the text alone while the user is typing; the slider still moves on.
    if (!time.isBeingEdited()) time.setText(host_.getTimeDisplayText(), juce::dontSendNotification);
    timeSlider.setPosition(static_cast<float>(host_.getProgress()));
}

void CLXLayerInfo::formatRefresh() {
    const auto song = host_.getCurrentSongInfo();
    const auto set = [this](int label, const juce::String& text) {
        labels[static_cast<size_t>(label)]->setText(text, juce::dontSendNotification);
    };
    // Without a song this is a default LayerSongInfo, which lets the loop at the end run the same
    // way in both cases.
    const LayerSongInfo info = song.value_or(LayerSongInfo{});
    // From top to bottom, labels 5 to 8 show format, channels, sample rate, and bit depth or bit
    // rate. Adding 500 before the division rounds to the nearest kbps: 127600 gives 128100 / 1000
    // = 128. A channel count below 1 gives an empty text.
    if (song) {
        set(7, rateText(info.sampleRateHz));
        set(8, isUncompressedFormat(info.fileFormat) ? juce::String(info.bitsPerSample) + " bit"
                                                     : juce::String((info.bitRate + 500) / 1000) + " kbps");
        set(6, info.channels == 1 ? "MONO" : info.channels == 2 ? "STEREO" : info.channels > 2 ? "MULTI" : "");
        set(5, info.fileFormat);
        set(4, info.lengthText);
    } else {
        for (int label : {5, 6, 7, 8}) set(label, {});
        set(4, kNoTime);
    }
    for (auto& button : formatButtons) button->setEnabled(song.has_value());
    for (size_t i = 0; i < fields.size(); ++i) {
        const int key = fieldKey(static_cast<int>(i));
        // Passes over the play time, whose key is -1 and whose text belongs to timeRefresh().
        if (key >= 0) fields[i]->setText(info.fields[static_cast<size_t>(key)], juce::dontSendNotification);
    }
}

void CLXLayerInfo::pictureRefresh() {
    const auto song = host_.getCurrentSongInfo();
    picture.setEnabled(song && !host_.isExporting());
    picture.setPicturePath(song ? song->picturePath : juce::String(), false);
}

// Works as a one-shot: the device line is refreshed once and the timer ends.
void CLXLayerInfo::timerCallback() {
    deviceRefresh();
    stopTimer();
}

// Begins a slider drag with time bar mode 2. It is refused during an export or from-to play, and
// buttonReleased() makes the same tests, so a refused press doesn't end in a seek.
void CLXLayerInfo::buttonPressed(CUixComponent* c) {
    if (c != &timeSlider || host_.isExporting() || host_.isFromToPlayActive()) return;
    dragPosition = 0.0;
    host_.setTimeBarMode(2);
    host_.setDragValue(0.0);
}

// The drag value goes to the host right away, while the seek waits for the release. The last
// position is kept for it.
void CLXLayerInfo::valueChanged(CUixComponent* c, double position) {
    if (c != &timeSlider || host_.isExporting()) return;
    host_.setDragValue(position);
    dragPosition = position;
}

// Seeks to the last dragged position, a fraction of the song, and then returns the time bar to
// mode 0.
void CLXLayerInfo::buttonReleased(CUixComponent* c) {
    if (c != &timeSlider || host_.isExporting() || host_.isFromToPlayActive()) return;
    host_.seekToFraction(dragPosition);
    host_.setTimeBarMode(0);
    if (host_.getPlayerStatus() == 2) host_.setPlayerStatus(1);
}

// A double click on the sample rate opens the preferences. The other labels share this listener
// and get false.
bool CLXLayerInfo::mouseDoubleClickHook(CUixComponent* c, const juce::MouseEvent&) {
    if (c != labels[0].get()) return false;
    host_.invokeCommand(kPreferencesCommand);
    return true;
}

// ---- right-hand layer ----

CLXLayerRight::CLXLayerRight(LayerHost& host) : host_(host) {
    peakHoldButton.id = 0;
    peakHoldButton.clickOnPress = 1;
    setHitRectangle(peakHoldButton, 16, 5, 59, 31);
    peakHoldButton.stateCount = 2;
    peakHoldButton.state = 1;
    peakHoldButton.setOpaque(true);
    // Both meters have the same id; the tag marks the right one.
    leftMeter.id = rightMeter.id = 1;
    rightMeter.tag = 1;
    listenTo(this, {&peakHoldButton, &leftMeter, &rightMeter});
    place(*this, {{&peakHoldButton, {5, 30}}, {&leftMeter, {10, 67}}, {&rightMeter, {47, 67}},
                  {&exportButton, {12, 440}}, {&burnButton, {12, 472}}});
    // Commands 6 and 7 are the ones the File menu lists, so button and menu lead to the same
    // action.
    exportButton.onClick = [this] { host_.invokeCommand(6); };
    burnButton.onClick = [this] { host_.invokeCommand(7); };
}

// Gives null for a kind that has no button here. The two session methods test for that and then do
// nothing.
ExportButton* CLXLayerRight::buttonOf(int kind) {
    return kind == fileExport ? &exportButton : kind == discBurn ? &burnButton : nullptr;
}

void CLXLayerRight::sessionStarting(int kind) {
    if (auto* button = buttonOf(kind)) button->beginFadeIn();
}

void CLXLayerRight::sessionFinished(int kind) {
    if (auto* button = buttonOf(kind)) button->beginFadeOut();
}

// Shared by the button, a click on a meter and a click on the area around them, so that all three
// have the same effect.
void CLXLayerRight::resetPeakHold() {
    peakHoldPosition = 0;
    peakHoldButton.setState(1);
    for (auto* meter : {&leftMeter, &rightMeter}) meter->resetHeldPeak();
}

void CLXLayerRight::buttonClicked(CUixComponent* c) {
    if (c == &peakHoldButton) resetPeakHold();
}

namespace {
// The command ids of the hold times (the first of eight each).
constexpr int kFirstPeakHoldCommand = 512, kFirstClipHoldCommand = 768;
}  // namespace

juce::PopupMenu CLXLayerRight::makeHoldTimeMenu() const {
    juce::PopupMenu peak, clip, menu;
    // Without a command manager the two submenus are still added, but empty. With one they hold
    // ids 512 to 519 and 768 to 775.
    if (commands != nullptr)
        for (int i = 0; i < 8; ++i) {
            peak.addCommandItem(commands, kFirstPeakHoldCommand + i);
            clip.addCommandItem(commands, kFirstClipHoldCommand + i);
        }
    menu.addSubMenu(uiText("Menu_Item_PeakHold"), peak);
    menu.addSubMenu(uiText("Menu_Item_ClipHold"), clip);
    menu.addSeparator();
    // Cancel is a plain item with result id 1 and not a command, so choosing it runs nothing
    // through the command manager.
    menu.addItem(1, uiText("Button_Cancel"));
    return menu;
}

// A right click on the button or a meter opens the menu and is reported as handled. A left click
// on a meter resets here; on the button it is left to buttonClicked(), which would otherwise make
// it a second reset.
bool CLXLayerRight::mouseUpHook(CUixComponent* c, const juce::MouseEvent& e) {
    const bool onButton = c == &peakHoldButton, onMeter = c == &leftMeter || c == &rightMeter;
    if (e.mods.isRightButtonDown() && (onButton || onMeter)) {
        if (showMenu) showMenu(makeHoldTimeMenu());
        return true;
    }
    if (onMeter) resetPeakHold();
    return false;
}

void CLXLayerRight::mouseUp(const juce::MouseEvent& e) {
    // Spans from the left edge of the left meter to the right edge of the right one, and from the
    // top of the button (y 30) to the bottom of the meters. This catches clicks in the gaps, which
    // reach the layer because no child lies there.
    const juce::Rectangle<int> meters(leftMeter.getX(), peakHoldButton.getY(),
                                      rightMeter.getRight() - leftMeter.getX(),
                                      leftMeter.getBottom() - peakHoldButton.getY());
    if (!meters.contains(e.getPosition())) return;
    if (e.mods.isRightButtonDown()) {
        if (showMenu) showMenu(makeHoldTimeMenu());
    } else {
        resetPeakHold();
    }
}

// ---- song list layer ----

CLXListBox::CLXListBox(LayerHost& host) : CUixCtrlListBox("ListBox"), host_(host) {
    setRowHeight(kRowHeight);
    setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    setFocusContainerType(juce::Component::FocusContainerType::focusContainer);
    setWantsKeyboardFocus(false);
}

// Notes where a drop would go and scrolls while the pointer is in a band at the top or bottom
// edge. In a list so low that the bands overlap, the top one wins.
void CLXListBox::dragMovedTo(int x, int y) {
    lastDragX = x;
    lastDragY = y;
    dropRow = getInsertionIndexForPosition(x, y);
    const bool nearTop = y < kScrollBandPixels, nearBottom = y >= getHeight() - kScrollBandPixels;
    if (!nearTop && !nearBottom) {
        stopTimer();
        return;
    }
    scrollUp = nearTop;
    // Restarting on each move would begin the interval anew, and a pointer kept in motion would
    // hold up the scrolling.
    if (!isTimerRunning()) startTimer(kScrollMs);
}

// A dropRow of -1 means there is no place to drop; the repaint removes a mark drawn for the old
// one.
void CLXListBox::dragLeft() {
    stopTimer();
    dropRow = -1;
    repaint();
}

void CLXListBox::timerCallback() { getVerticalScrollBar().moveScrollbarInSteps(scrollUp ? -1 : 1); }

// Files are turned away during an export and while the list has no rows.
bool CLXListBox::isInterestedInFileDrag(const juce::StringArray&) {
    return !host_.isExporting() && getNumRows() > 0;
}

void CLXListBox::fileDragEnter(const juce::StringArray&, int x, int y) {
    fileDragActive = true;
    dragMovedTo(x, y);
}

void CLXListBox::fileDragExit(const juce::StringArray&) {
    fileDragActive = false;
    dragLeft();
}

// A drop ends the drag as well, so it clears the same state as leaving the list does.
void CLXListBox::filesDropped(const juce::StringArray&, int, int) {
    fileDragActive = false;
    dragLeft();
}

namespace {

struct ValueFieldRow {
    juce::Rectangle<int> bounds;
    juce::Justification justification;
    const char* allowed;
    int maxLength;
};

// Row order is the field's index and tag: a level in dB, the balance, then two times in seconds.
// The lengths fit the widest entries, such as "-12.5" with five characters or "L100" with four.
const ValueFieldRow kValueFields[4] = {
    {{467, 51, 44, 15}, kRight, "+-0123456789.", 5},
    {{467, 76, 62, 15}, kCentred, "lLcCrR+-0123456789", 4},
    {{487, 102, 36, 15}, kRight, "0123456789.", 4},
    {{487, 127, 36, 15}, kRight, "0123456789.", 4},
};

// Posted when a row is to be selected after an export.
struct SelectLineMessage final : juce::Message {
    explicit SelectLineMessage(int l) : line(l) {}
    int line;
};

}  // namespace

CLXLayerList::CLXLayerList(LayerHost& host) : listBox(host), host_(host) {
    const std::array<juce::Point<int>, 4> commandAt{{{18, 11}, {70, 11}, {126, 11}, {178, 11}}};
    for (size_t i = 0; i < commandButtons.size(); ++i) {
        commandButtons[i] = makeImageButton("ListLayerButton", 5);
        commandButtons[i]->setEnabled(i == 0);
        // The index is captured by value, since the lambda runs long after the loop has ended.
        // Button i sends kCommands[i].
        commandButtons[i]->onClick = [this, i] { host_.invokeCommand(kCommands[i]); };
        place(*this, {{commandButtons[i].get(), commandAt[i]}});
    }
    const std::array<juce::Point<int>, 3> fadeAt{{{468, 100}, {468, 125}, {475, 148}}};
    for (size_t i = 0; i < fadeButtons.size(); ++i) {
        fadeButtons[i] = makeButton("Button", 0, static_cast<int>(i), 1);
        fadeButtons[i]->setEnabled(false);
        fadeButtons[i]->listener = this;
        place(*this, {{fadeButtons[i].get(), fadeAt[i]}});
    }
    // The columns are taken from the host before the listeners are attached, so setting them up
    // can't write a setting back.
    repeatButton.setColumn(host_.getRepeat() ? 1 : 0);
    playModeButton.setColumn(host_.getPlayMode());
    place(*this, {{&repeatButton, {427, 11}}, {&playModeButton, {479, 11}}});
    repeatButton.addListener(this);
    playModeButton.addListener(this);

    // The panel starts at the layer's origin, so the field bounds are layer coordinates too. Its
    // height of 142 ends exactly at the last field (127 + 15).
    valuePanel.setBounds(0, 0, 531, 142);
    addAndMakeVisible(valuePanel);
    for (size_t i = 0; i < valueFields.size(); ++i) {
        const auto& row = kValueFields[i];
        auto field = std::make_unique<LabelWithInlineEditor>("EditText", juce::String());
        field->id = 2;
        field->tag = static_cast<int>(i);
        field->listener = this;
        field->setBounds(row.bounds);
        field->setFont(juce::Font(static_cast<float>(row.bounds.getHeight())));
        field->setJustificationType(row.justification);
        field->setInputRestrictions(row.maxLength, row.allowed);
        field->setColour(juce::Label::textColourId, juce::Colours::black);
        field->setColour(juce::Label::textWhenEditingColourId, juce::Colours::black);
        field->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        field->setColour(juce::TextEditor::highlightColourId, juce::Colour(0x400111EE));
        // A single click opens these fields, unlike the song texts, which need a double click.
        field->setEditable(true, false);
        valuePanel.addAndMakeVisible(*field);
        valueFields[i] = std::move(field);
    }
    // Three units for four fields: the balance has none.
    const std::pair<const char*, juce::Rectangle<int>> units[] = {
        {"dB", {505, 51, 28, 15}}, {"s", {515, 102, 16, 15}}, {"s", {515, 127, 16, 15}}};
    for (size_t i = 0; i < unitLabels.size(); ++i) {
        unitLabels[i] = std::make_unique<juce::Label>(juce::String(), units[i].first);
        unitLabels[i]->setBounds(units[i].second);
        unitLabels[i]->setJustificationType(kLeft);
        // Clicks on a unit pass through to what lies below it.
        unitLabels[i]->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*unitLabels[i]);
    }
    listBox.setBounds(11, 57, 386, 155);
    listBox.listener = this;
    addAndMakeVisible(listBox);
    // Asks the list box for its selection, so it comes after the list and the buttons are set up.
    updateCommandButtons();
}

// An export turns the four buttons off together. Otherwise the first is available, the second
// needs a selected row, and the host decides on the other two.
void CLXLayerList::updateCommandButtons() {
    const bool exporting = host_.isExporting();
    const std::array<bool, 4> enabled{true, listBox.getNumSelectedRows() > 0, host_.isCombinePossible(),
                                      host_.isChannelLinkPossible()};
    for (size_t i = 0; i < commandButtons.size(); ++i) commandButtons[i]->setEnabled(!exporting && enabled[i]);
}

// The fade buttons and value fields stop taking the mouse but aren't disabled. For the list only
// the viewed component with the rows is blocked, so the scroll bar, which lies outside it, can
// still be used.
void CLXLayerList::exportingChanged(bool exporting) {
    for (auto& button : fadeButtons) button->setInterceptsMouseClicks(!exporting, !exporting);
    for (auto& field : valueFields) field->setInterceptsMouseClicks(!exporting, !exporting);
    if (auto* rows = listBox.getViewport()->getViewedComponent()) rows->setInterceptsMouseClicks(!exporting, !exporting);
    updateCommandButtons();
    repeatButton.setEnabled(!exporting);
    playModeButton.setEnabled(!exporting);
}

// False as long as a value field is being dragged.
bool CLXLayerList::mayProceed() const {
    return std::none_of(dragging.begin(), dragging.end(), [](bool d) { return d; });
}

// During an export the selection goes through the message queue and handleMessage() makes it on
// delivery. JUCE takes ownership of the posted message, so it must not be deleted here.
void CLXLayerList::selectLine(int line) {
    if (host_.isExporting()) postMessage(new SelectLineMessage(line));
    else listBox.selectRow(line);
}

void CLXLayerList::handleMessage(const juce::Message& message) {
    if (auto* select = dynamic_cast<const SelectLineMessage*>(&message)) listBox.selectRow(select->line);
}

// The button moves to its next column first, and the new column is the setting: repeat is on in
// column 1. A setting is written only if it differs, but the players are brought up to date on
// each click.
void CLXLayerList::buttonClicked(juce::Button* button) {
    if (button == &repeatButton) {
        repeatButton.nextColumn();
        const bool repeat = repeatButton.column == 1;
        if (repeat != host_.getRepeat()) host_.setRepeat(repeat);
        host_.applyRepeatModeToPlayers();
    } else if (button == &playModeButton) {
        playModeButton.nextColumn();
        const int mode = playModeButton.column;
        // Mode 2 plays in shuffled order. The order is made before the mode is set, so the mode
        // starts with a new one on each selection.
        if (mode == 2) host_.shufflePlayOrder();
        if (mode != host_.getPlayMode()) host_.setPlayMode(mode);
        host_.applyRepeatModeToPlayers();
    }
}

// The balance is turned into a signed fraction: "L50" becomes "-50" and gives -0.5, "R25" gives
// 0.25, and "C" leaves an empty text, which reads as 0. The other fields are read as plain
// numbers.
float CLXLayerList::valueOfText(int field, const juce::String& text) {
    if (field != balance) return text.getFloatValue();
    const juce::String signedText = text.replaceCharacters("lL", "--").removeCharacters("rRcC");
    return signedText.getFloatValue() / 100.0f;
}

// Gives -1 for a control that isn't a value field, as the fade buttons and the list report to this
// listener too.
int CLXLayerList::valueFieldOf(CUixComponent* c) const {
    for (size_t i = 0; i < valueFields.size(); ++i)
        if (c == valueFields[i].get()) return static_cast<int>(i);
    return -1;
}

// Keeps the value at the moment of the press. The press alone doesn't count as a drag;
// mouseDragHook() sets that flag on the first move.
bool CLXLayerList::mouseDownHook(CUixComponent* c, const juce::MouseEvent& e) {
    const int field = valueFieldOf(c);
    if (field < 0 || !e.mods.isLeftButtonDown()) return false;
    const auto index = static_cast<size_t>(field);
    editValues[index] = valueOfText(field, valueFields[index]->getText());
    dragging[index] = false;
    return false;
}

bool CLXLayerList::mouseDragHook(CUixComponent* c, const juce::MouseEvent& e) {
    const int field = valueFieldOf(c);
    if (field < 0 || !e.mods.isLeftButtonDown()) return false;
    const auto index = static_cast<size_t>(field);
    if (valueFields[index]->isEnabled() && valuePanel.isEnabled()) dragging[index] = true;
    return false;
}

// Clears the flag whichever button was released, so that mayProceed() isn't held up after the
// drag.
bool CLXLayerList::mouseUpHook(CUixComponent* c, const juce::MouseEvent&) {
    const int field = valueFieldOf(c);
    if (field >= 0) dragging[static_cast<size_t>(field)] = false;
    return false;
}

}  // namespace Lumivex
