/*
 * Checks the player's controls, labels, look and feel and waveform parameters without opening a
 * window. Mouse tests call a control's handlers directly with events made by mouse(), and a
 * Recorder set as listener notes the calls so that their order can be compared. The Controls
 * fixture installs a lookup that returns each key in angle brackets, so an expected text shows
 * which key was asked for. ArtworkView adds a temporary folder for real picture files, which load
 * while the test serves the message loop.
 */
#include <player/ui/CLXLookAndFeel.h>
#include <player/ui/CLXResourceManager.h>
#include <player/ui/ImageButtons.h>
#include <player/ui/InlineLabels.h>
#include <player/ui/TextHelpers.h>
#include <player/ui/TransportControls.h>
#include <player/ui/UixControls.h>
#include <player/ui/WaveformParameters.h>

#include <player/app/params/LXParameterManager.h>
#include <player/parameters/names/ParameterTable.h>

#include <shared/support/CZRTResource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <suite_wait_juce.h>

namespace Lumivex {
namespace {

// Makes a single-click event with the given component as both target and origin, so x and y are in
// that component's own coordinates. Both times and positions are equal and the event is marked as
// not dragged.
juce::MouseEvent mouse(juce::Component& c, int x, int y, bool right = false) {
    const auto at = juce::Point<float>(static_cast<float>(x), static_cast<float>(y));
    const auto now = juce::Time::getCurrentTime();
    return {juce::Desktop::getInstance().getMainMouseSource(), at,
            right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier,
            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1, false};
}

// Every event a control sends, in order.
struct Recorder final : CUixComponentListener {
    // Values are written with two decimals, so the comparisons do not depend on float noise such
    // as 12.8002.
    void valueChanged(CUixComponent*, double v) override { events.push_back("value " + juce::String(v, 2).toStdString()); }
    void valueDragged(CUixComponent*, double v) override { events.push_back("dragged " + juce::String(v, 2).toStdString()); }
    void buttonClicked(CUixComponent*) override { events.push_back("clicked"); }
    void buttonPressed(CUixComponent*) override { events.push_back("pressed"); }
    void buttonReleased(CUixComponent*) override { events.push_back("released"); }
    bool mouseDownHook(CUixComponent*, const juce::MouseEvent&) override {
        events.push_back("down-hook");
        // Lets a test play a listener that swallows the press.
        return consumeDown;
    }
    bool mouseWheelHook(CUixComponent*, const juce::MouseEvent&, float w) override {
        events.push_back("wheel " + juce::String(w, 2).toStdString());
        // False lets the jog wheel go on and turn, so one wheel event is recorded twice: raw, and
        // then as the amount turned.
        return false;
    }
    // Hands over the events and leaves the list empty, so the next check sees only what came
    // after.
    std::vector<std::string> take() { return std::exchange(events, {}); }
    std::vector<std::string> events;
    bool consumeDown = false;
};
using Events = std::vector<std::string>;

class Controls : public ::testing::Test {
protected:
    void SetUp() override { setUiTextLookup([](const juce::String& key) { return "<" + key + ">"; }); }
    // The lookup is global and would otherwise stay in place for the tests that follow.
    void TearDown() override { setUiTextLookup({}); }
    Recorder recorder;
};

TEST_F(Controls, ButtonStatesFramesAndHitRectangle) {
    CUixCtrlButton button("Button");
    button.setSize(40, 20);
    // The hit rectangle follows from setSize() through resized().
    EXPECT_EQ(std::make_tuple(button.hitRight, button.hitBottom), std::make_tuple(40, 20));
    button.stateCount = 3;
    button.setState(-5);
    EXPECT_EQ(button.state, 0);
    // Three states have the indices 0 to 2, so 3 ends at 2.
    button.setState(3);
    EXPECT_EQ(button.state, 2);
    const int repaints = button.repaintRequests;
    // Setting the current state again must not ask for a repaint.
    button.setState(2);
    EXPECT_EQ(button.repaintRequests, repaints);

    button.frameCount = 6;
    button.pressFrames = true;
    button.pressed = button.mouseInside = true;
    // State 2 with press frames is 2 * 2, plus 1 for being pressed with the pointer inside.
    EXPECT_EQ(button.frameIndex(), 5);
    button.frameCount = 4;
    EXPECT_EQ(button.frameIndex(), 3);  // beyond the strip: its last frame
    button.pressFrames = false;
    // Without press frames the state is the frame number, pressed or not.
    EXPECT_EQ(button.frameIndex(), 2);

    button.hitLeft = 10;
    button.hitRight = 30;
    button.customHitRectangle = true;
    // The left edge belongs to the rectangle and the right edge does not.
    EXPECT_TRUE(button.containsPoint(10, 5));
    EXPECT_FALSE(button.containsPoint(30, 5));
    // The flag keeps resized() from putting the full width back.
    button.setSize(80, 40);
    EXPECT_EQ(std::make_tuple(button.hitLeft, button.hitRight), std::make_tuple(10, 30));
}

TEST_F(Controls, ButtonPressesAndClicksWithoutAPicture) {
    CUixCtrlButton button("Button");
    button.setSize(40, 20);
    button.listener = &recorder;
    // Click on release inside.
    button.mouseDown(mouse(button, 5, 5));
    // The press set mouseInside, and with no drag in between it still holds at the release.
    button.mouseUp(mouse(button, 5, 5));
    EXPECT_EQ(recorder.take(), (Events{"down-hook", "pressed", "released", "clicked"}));
    // Dragged out before the release: no click; the release place itself is not looked at.
    button.mouseDown(mouse(button, 5, 5));
    // The button is 40 wide, so x 50 lies outside and clears mouseInside.
    button.mouseDrag(mouse(button, 50, 5));
    button.mouseUp(mouse(button, 5, 5));
    EXPECT_EQ(recorder.take(), (Events{"down-hook", "pressed", "released"}));
    // The right button sends no button notifications; the hooks still see it.
    button.mouseDown(mouse(button, 5, 5, true));
    // Returns before buttonReleased; the Recorder does not override the release hook, so nothing
    // is recorded for it.
    button.mouseUp(mouse(button, 5, 5, true));
    EXPECT_EQ(recorder.take(), (Events{"down-hook"}));
    // Click on press.
    button.clickOnPress = 1;
    button.mouseDown(mouse(button, 5, 5));
    // The click is already sent here, after "pressed" and before any release.
    EXPECT_EQ(recorder.take(), (Events{"down-hook", "pressed", "clicked"}));
    button.mouseUp(mouse(button, 5, 5));
    // Drops the events of this release so that the next check starts empty.
    recorder.take();
    // A consumed press does not press; the release still reports.
    recorder.consumeDown = true;
    button.mouseDown(mouse(button, 5, 5));
    EXPECT_FALSE(button.pressed);
    button.mouseUp(mouse(button, 5, 5));
    EXPECT_EQ(recorder.take(), (Events{"down-hook", "released"}));
}

TEST_F(Controls, TimeSliderValues) {
    CLXCtrlTimeSlider slider("TimeSlider");
    // The width of 223 leaves a travel of 200 pixels, which keeps the expected values round.
    slider.setSize(223, 12);
    slider.listener = &recorder;
    EXPECT_FLOAT_EQ(slider.valueOfX(14), 0.0f);
    EXPECT_FLOAT_EQ(slider.valueOfX(114), 0.5f);
    // Positions beyond either end of the travel are held at 1 and 0.
    EXPECT_FLOAT_EQ(slider.valueOfX(300), 1.0f);
    EXPECT_FLOAT_EQ(slider.valueOfX(0), 0.0f);
    slider.setPosition(0.5f);
    // 0.5 of the 200 pixels of travel.
    EXPECT_EQ(slider.knobX, 100);
    slider.mouseDown(mouse(slider, 114, 5));
    slider.mouseDrag(mouse(slider, 214, 5));
    slider.mouseUp(mouse(slider, 14, 5));
    // The release at x 14 reports its own value, 0.00, before "released".
    EXPECT_EQ(recorder.take(), (Events{"down-hook", "pressed", "value 0.50", "value 1.00", "value 0.00", "released"}));
    EXPECT_EQ(slider.knobX, 100);  // the owner moves the knob, not the slider
}

TEST_F(Controls, JogWheelTurnsByDragAndWheel) {
    CLXCtrlJogWheel jog("JogWheel");
    jog.setSize(100, 100);
    jog.frameCount = 36;
    jog.listener = &recorder;
    jog.mouseDown(mouse(jog, 50, 50));
    // Three pixels up are -3, and with 36 frames that leads from frame 0 to 33. The release at the
    // same place adds no further turn.
    jog.mouseDrag(mouse(jog, 50, 47));
    jog.mouseUp(mouse(jog, 50, 47));
    EXPECT_EQ(jog.frame, 33);
    EXPECT_EQ(recorder.take(), (Events{"down-hook", "pressed", "dragged -3.00", "released"}));

    jog.frame = 0;
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.5f;
    jog.mouseWheelMove(mouse(jog, 50, 50), wheel);
    // The raw 0.50 comes first and then the opposite of the turn: 0.5 / -0.039062 is about -12.8.
    EXPECT_EQ(recorder.take(), (Events{"wheel 0.50", "wheel 12.80"}));
    // 0 - 12.8 is cut to -12, and one round of 36 brings it to 24.
    EXPECT_EQ(jog.frame, 24);  // back by 12 frames
}

TEST_F(Controls, HitMaps) {
    struct Case {
        // Row 40 is the reference row and has no shift, so those cases test the plain edges: 56 is
        // the last column of part 1, 57 a gap, 58 the first of part 2. On row 7 the shift is 5,
        // which takes part 1 as far as 61. Rows 6 and 103 lie just outside the filled rows 7 to
        // 102. The -1 cases are outside the frame altogether.
        int x, y, transportPart;
    } transport[] = {
        {20, 40, 1}, {56, 40, 1}, {57, 40, 0}, {58, 40, 2}, {97, 40, 2}, {99, 40, 3}, {135, 40, 3}, {137, 40, 4},
        {175, 40, 4}, {176, 40, 0}, {61, 7, 1}, {30, 6, 0}, {30, 103, 0}, {178, 7, 4}, {-1, 40, -1}, {199, 40, -1},
        {30, 105, -1},
    };
    for (const auto& c : transport)
        EXPECT_EQ(transportPartAt(c.x, c.y, kTransportMapWidth, kTransportMapHeight), c.transportPart) << c.x << "," << c.y;
    EXPECT_EQ(transportPartAt(30, 40, 0, 0), -1);  // no strip: no frame size

    struct FromTo {
        // Row 24 is unshifted here, with column 99 as the gap between the two parts. Rows 1 and 43
        // are the first ones beyond the filled rows 2 to 42, and x 197 is past the right edge. The
        // left area is part 2 and the right one part 1.
        int x, y, part;
    } fromTo[] = {{22, 24, 2}, {98, 24, 2}, {99, 24, 0}, {100, 24, 1}, {176, 24, 1}, {177, 24, 0}, {50, 1, 0},
                  {50, 43, 0}, {197, 24, -1}};
    for (const auto& c : fromTo)
        EXPECT_EQ(fromToPartAt(c.x, c.y, kFromToMapWidth, kFromToMapHeight), c.part) << c.x << "," << c.y;
    // Every byte of the maps is a part or nothing.
    for (uint8_t b : transportButtonHitMap()) EXPECT_TRUE(b == 0 || (b >= 216 && b <= 219));
    for (uint8_t b : fromToPlayButtonHitMap()) EXPECT_TRUE(b == 0 || b == 2 || b == 3);
}

TEST_F(Controls, TransportButtonParts) {
    CLXCtrlTransportButton button("TransportButton");
    button.setSize(199, 105);
    button.listener = &recorder;
    // Without a strip every lookup gives -1, which counts as a part.
    button.mouseDown(mouse(button, 30, 40));
    button.mouseUp(mouse(button, 30, 40));
    // Press and release both give -1, so they match and count as a click. The press itself is not
    // recorded, because only parts 1 and 4 report it.
    EXPECT_EQ(recorder.take(), (Events{"value -1.00"}));

    button.frameWidth = 199;
    button.frameHeight = 105;
    // With a frame size set, x 30 on row 40 falls in part 1.
    button.mouseDown(mouse(button, 30, 40));
    EXPECT_EQ(button.frameIndex(), 1);
    // x 70 is in part 2, so the pointer has left the pressed part.
    button.mouseDrag(mouse(button, 70, 40));
    EXPECT_TRUE(button.offPressedPart);
    // Part 1 plus 2 for being off it.
    EXPECT_EQ(button.frameIndex(), 3);
    button.primaryFrameSet = false;
    // The second set adds 5 to the same sum: 1 + 5 + 2.
    EXPECT_EQ(button.frameIndex(), 8);
    button.mouseUp(mouse(button, 70, 40));
    EXPECT_EQ(recorder.take(), (Events{"down-hook"}));  // part 1 notifies its press; nothing on release elsewhere
    button.state = 6;
    // State 6 is one of those that share frame 0 once the button is up; state 5 below has a frame
    // of its own.
    EXPECT_EQ(button.frameIndex(), 0);
    button.state = 5;
    EXPECT_EQ(button.frameIndex(), 5);

    CLXCtrlFromToPlayButton fromTo("FromToPlayButton");
    fromTo.frameWidth = 197;
    fromTo.frameHeight = 47;
    fromTo.listener = &recorder;
    // x 150 is in part 1 and x 50 in part 2. The value is the part of the release, where the
    // transport button would have sent nothing.
    fromTo.mouseDown(mouse(fromTo, 150, 24));
    fromTo.mouseUp(mouse(fromTo, 50, 24));
    EXPECT_EQ(recorder.take(), (Events{"pressed", "released", "value 2.00"}));
}

TEST_F(Controls, IconFrames) {
    CLXCtrlIcon icon("ConverterIcon");
    icon.frameCount = 2;
    icon.lit = true;
    EXPECT_EQ(icon.frameIndex(), 1);
    icon.indexedMode = true;
    icon.stateIndex = 7;
    // Indexed mode ignores lit and uses stateIndex, with 7 held at the last of the two frames.
    EXPECT_EQ(icon.frameIndex(), 1);
    icon.showLit();
    EXPECT_FALSE(icon.indexedMode);
    // Leaving indexed mode asks for exactly one repaint.
    EXPECT_EQ(icon.repaintRequests, 1);
}

TEST_F(Controls, ImageButtonGeometry) {
    // The picture is 40 high and holds 4 frames, so a frame is 10 high and the button takes that
    // height.
    SimpleImageButton simple("PageButton", juce::Image(juce::Image::ARGB, 12, 40, true), 4, 1, 3, 2, 0.5f);
    EXPECT_EQ(simple.frameHeight, 10);
    EXPECT_EQ(simple.downY, 20);
    EXPECT_EQ(simple.getHeight(), 10);
    EXPECT_EQ(simple.sourceY(true, false), 10);
    simple.setToggleState(true, juce::dontSendNotification);
    // Toggled on, the button uses the frame at downY, and the check below shows that it keeps it
    // while disabled.
    EXPECT_EQ(simple.sourceY(true, false), 20);
    simple.setEnabled(false);
    EXPECT_EQ(simple.sourceY(false, false), 20);

    MatrixImageButton matrix("PlayModeButton", juce::Image(juce::Image::ARGB, 30, 30, true), 3);
    // A 30 by 30 picture with 3 columns gives cells of 10 by 10; the disabled cells start at y 20,
    // the third row.
    EXPECT_EQ(std::make_tuple(matrix.frameWidth, matrix.frameHeight, matrix.disabledY), std::make_tuple(10, 10, 20));
    matrix.setColumn(7);
    // Setting a column out of range stops at the last or first one, while nextColumn() goes round
    // from the last to the first.
    EXPECT_EQ(matrix.column, 2);
    matrix.nextColumn();
    EXPECT_EQ(matrix.column, 0);
    matrix.setColumn(-1);
    EXPECT_EQ(matrix.column, 0);
}

TEST_F(Controls, ExportButtonAnimation) {
    ExportButton button(juce::Image(juce::Image::ARGB, 20, 10, true));
    // The stripe wraps by the height of this picture: at 10 high its offsets run from 19 down to
    // 0.
    button.backgroundPicture = juce::Image(juce::Image::ARGB, 20, 10, true);
    EXPECT_EQ(button.animation, ExportButton::idle);
    button.beginFadeIn();
    EXPECT_TRUE(button.isAnimating());
    button.tick();
    // One tick raises the glow by 0.1, so ten ticks reach full glow.
    EXPECT_FLOAT_EQ(button.glow, 0.1f);
    EXPECT_EQ(button.stripeOffset, 19);  // wraps to twice the background height less one
    // These make 13 ticks in all. The glow stops at 1.0 after the tenth, while the offset goes on
    // from 19 down by 12 to 7.
    for (int i = 0; i < 12; ++i) button.tick();
    EXPECT_FLOAT_EQ(button.glow, 1.0f);
    EXPECT_EQ(button.stripeOffset, 7);
    EXPECT_TRUE(button.isAnimating());  // steady glow, the stripe still scrolls

    // Less than one fade step is left, so a single tick ends the fade, stops the animation and
    // puts the stripe back to 0.
    button.glow = 0.05f;
    button.beginFadeOut();
    button.tick();
    EXPECT_EQ(button.animation, ExportButton::idle);
    EXPECT_FALSE(button.isAnimating());
    EXPECT_EQ(button.stripeOffset, 0);
}

class ArtworkView : public Controls {
protected:
    void SetUp() override {
        // The base fixture comes first, as it installs the text lookup; TearDown() goes the other
        // way round.
        Controls::SetUp();
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        Controls::TearDown();
    }
    juce::String picture(const char* name, int w, int h) {
        // Writes a blank PNG of the given size and returns its path. JUCE's FileOutputStream
        // appends to an existing file, so a name should be used once per test. The stream is
        // closed when this function returns, before the caller can open the file.
        const juce::File file(juce::String((folder / name).string()));
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(juce::Image(juce::Image::RGB, w, h, true), out);
        return file.getFullPathName();
    }
    // Serves the message loop until the view has finished loading.
    static bool settle(FileImageComponent& view) {
        // A loaded picture hides the message; a failed load replaces it.
        return suite_test::pumpUntil(
            [&] { return view.isPictureShown() || view.getMessageText() != "<Other_LoadingPicture>"; });
    }
    // The process id keeps test runs going on at the same time out of each other's folder.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("lumivex-view-" + std::to_string(::getpid()));
};

struct ChangeCounter final : FileImageComponentListener {
    // Counts the notifications only, so a test can tell a silent change from a reported one.
    void pictureChanged(FileImageComponent*) override { ++changes; }
    int changes = 0;
};

TEST_F(ArtworkView, NoneLoadingInvalidAndShown) {
    // JUCE delivers messages on the message thread, so this thread must take that role before
    // settle() can serve the loop.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    FileImageComponent view;
    ChangeCounter counter;
    view.listeners.add(&counter);
    view.setSize(100, 100);
    EXPECT_EQ(view.getMessageText(), "<Other_NoPicture>");
    view.setPicturePath({}, true);  // empty again: shown again and notified
    EXPECT_EQ(counter.changes, 1);

    const auto wide = picture("wide.png", 400, 200);
    view.setPicturePath(wide, true);
    // Still loading: the picture cannot be shown until settle() lets messages through.
    EXPECT_EQ(view.getMessageText(), "<Other_LoadingPicture>");
    ASSERT_TRUE(settle(view));
    EXPECT_TRUE(view.isPictureShown());
    // 400 by 200 fitted into 100 by 100 becomes 100 by 50, centred from y 25 down, and the remove
    // button sits at that picture's top right corner.
    EXPECT_EQ(view.getRemoveButtonBounds().getTopRight(), juce::Point<int>(100, 25));
    view.setPicturePath(wide, true);  // the same path: nothing at all
    // One notification for the empty path and one for the wide picture; setting the same path
    // again adds none.
    EXPECT_EQ(counter.changes, 2);

    const juce::File notAPicture(juce::String((folder / "fake.png").string()));
    // The name ends in .png but the content is text, so the failure comes from loading and not
    // from the file name.
    notAPicture.replaceWithText("no picture here");
    view.setPicturePath(notAPicture.getFullPathName(), false);
    ASSERT_TRUE(settle(view));
    EXPECT_EQ(view.getMessageText(), "<Other_InvalidPicture>");
    EXPECT_FALSE(view.isPictureShown());
    EXPECT_FALSE(view.isRemoveButtonShown());
    // This path was set with false as the second argument, and the count stays at 2.
    EXPECT_EQ(counter.changes, 2);
    // The counter is declared after the view and so destroyed before it; the view must not keep a
    // pointer to it.
    view.listeners.remove(&counter);
}

TEST_F(ArtworkView, OnlyOneExistingPictureFileMayBeDropped) {
    FileImageComponent view;
    const auto png = picture("cover.png", 4, 4);
    const juce::File text(juce::String((folder / "notes.txt").string()));
    text.replaceWithText("x");
    EXPECT_TRUE(view.isInterestedInFileDrag({png}));
    // Each file would do by itself, but two at once are refused.
    EXPECT_FALSE(view.isInterestedInFileDrag({png, png}));
    // The extension fits but the file does not exist, so the name alone is not enough.
    EXPECT_FALSE(view.isInterestedInFileDrag({png + ".missing.png"}));
    EXPECT_FALSE(view.isInterestedInFileDrag({text.getFullPathName()}));
    // A disabled view refuses even the file it accepted above.
    view.setEnabled(false);
    EXPECT_FALSE(view.isInterestedInFileDrag({png}));
}

TEST_F(Controls, LabelsTakeTheirInputRestrictions) {
    LabelWithInlineEditor label("EditText", "");
    EXPECT_EQ(label.getImeMode(), 2);
    label.setInputRestrictions(5, "0123456789");
    // Setting restrictions switches the mode from 2 to 0.
    EXPECT_EQ(label.getImeMode(), 0);
    label.setSize(80, 20);
    label.showEditor();
    auto* editor = label.getOpenEditor();
    ASSERT_NE(editor, nullptr);
    // The letter is filtered out first and the rest is cut to five characters, which leaves
    // "12345" and not "1234".
    editor->insertTextAtCaret("12a3456789");
    EXPECT_EQ(editor->getText(), "12345");
    // Read while the editor is still open; the label takes the text over when the editor closes
    // below.
    EXPECT_EQ(label.getTextIncludingEditor(), "12345");
    // False keeps what was typed.
    label.hideEditor(false);
    EXPECT_EQ(label.getText(), "12345");

    // A double click opens an editable label's editor only while it is enabled.
    label.setEditable(false, true);
    // The label allows editing by double click at this point, so only the disabled state can hold
    // the editor back.
    label.setEnabled(false);
    label.mouseDoubleClick(mouse(label, 5, 5));
    EXPECT_FALSE(label.isBeingEdited());
    label.setEnabled(true);
    label.mouseDoubleClick(mouse(label, 5, 5));
    EXPECT_TRUE(label.isBeingEdited());
    // Closes the editor and discards its contents.
    label.hideEditor(true);
}

// A label's focus steps take the order of its parent's traverser, from the
// label when its editor has the focus, and land in an open editor of the
// label they reach.
TEST_F(Controls, ALabelsFocusStepsFollowItsParentsTraverser) {
    // Kept in the parent and not in the traverser, because each call to
    // createKeyboardFocusTraverser() makes a new one.
    struct Steps {
        juce::Component* asked = nullptr;
        juce::Component* answer = nullptr;
    };
    struct Fixed final : juce::ComponentTraverser {
        explicit Fixed(Steps& s) : steps(s) {}
        juce::Component* getDefaultComponent(juce::Component*) override { return nullptr; }
        // Notes the component it was asked about and returns the prepared answer, so the test
        // controls both sides of the step.
        juce::Component* getNextComponent(juce::Component* c) override { return steps.asked = c, steps.answer; }
        juce::Component* getPreviousComponent(juce::Component* c) override { return steps.asked = c, steps.answer; }
        std::vector<juce::Component*> getAllComponents(juce::Component*) override { return {}; }
        Steps& steps;
    };
    struct Parent final : juce::Component {
        std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override {
            return std::make_unique<Fixed>(steps);
        }
        Steps steps;
    } parent;
    // Declared after the parent, so the labels are destroyed while it still exists.
    LabelWithInlineEditor first("First", ""), second("Second", "");
    for (auto* label : {&first, &second}) {
        parent.addAndMakeVisible(label);
        label->setSize(80, 20);
        label->showEditor();
        ASSERT_NE(label->getOpenEditor(), nullptr);
    }
    parent.steps.answer = &second;
    const auto traverser = first.createKeyboardFocusTraverser();
    // The parent's traverser answers with the second label, and the step goes on into that label's
    // open editor.
    EXPECT_EQ(traverser->getNextComponent(first.getOpenEditor()), second.getOpenEditor());
    // The focus was in the first label's editor, but the parent is asked about the label, which is
    // the child it knows.
    EXPECT_EQ(parent.steps.asked, &first);
    parent.steps.answer = &parent;
    // An answer that is not a label with an open editor is returned unchanged.
    EXPECT_EQ(traverser->getPreviousComponent(&first), &parent);
    for (auto* label : {&first, &second}) label->hideEditor(true);
}

TEST(ResourceManager, HoldsOneReferenceToTheStringsWhileItLives) {
    // Compared with the count at the start, so references held elsewhere in the process do not
    // disturb the test.
    const int before = CZRTSingleton<CZRTResource>::getReferenceCount();
    {
        // The inner block ends the holder's life before the last check.
        CLXResourceManager holder;
        ASSERT_NE(holder.getStrings(), nullptr);
        EXPECT_EQ(CZRTSingleton<CZRTResource>::getReferenceCount(), before + 1);
    }
    EXPECT_EQ(CZRTSingleton<CZRTResource>::getReferenceCount(), before);
}

TEST_F(Controls, LookAndFeelTranslatesJuceTexts) {
    {
        CLXLookAndFeel look("MS Shell Dlg");
        EXPECT_FALSE(look.isJapanese());  // "<Common_Language>" is not "ja"
        EXPECT_EQ(look.getSystemFaceName(), "MS Shell Dlg");
        EXPECT_EQ(look.getFont(2, 10.0f, 0).getTypefaceName(), "Arial");
        // The text starts with a language line, a countries line and an empty line; the
        // translation pairs begin at index 3.
        const auto lines = juce::StringArray::fromLines(look.getTranslationText());
        EXPECT_EQ(lines[0], "language: <Common_LanguageName>");
        EXPECT_EQ(lines[1], "countries: <Common_Language>");
        EXPECT_EQ(lines[2], "");
        // The whole line is compared as it stands, including the spelling of the key.
        EXPECT_EQ(lines[3], "\"(no recently seleced files)\" = \"<Juce_NoRecentlySelectedFiles>\"");
        EXPECT_EQ(lines[15], "\"redo\" = \"<Menu_Item_Redo>\"");
        EXPECT_TRUE(lines[16].startsWith("\"Home folder\" = \""));
        // Goes through JUCE's global mappings, which shows that constructing the look and feel has
        // installed the translations.
        EXPECT_EQ(juce::translate("Cancel"), "<Juce_Cancel>");
        EXPECT_EQ(juce::translate("select all"), "<Menu_Item_SelectAllOnMacDialog>");
        EXPECT_FLOAT_EQ(look.getFont(4, 10.0f, 0).getExtraKerningFactor(), 0.15f);
    }
    // The comparison with "ja" is case-sensitive, so "JA" must get the non-Japanese fonts.
    for (const char* language : {"ja", "JA"}) {
        // Captures the language by value and must be installed before the look and feel is built,
        // which reads it through uiText().
        setUiTextLookup([language](const juce::String& key) { return key == "Common_Language" ? juce::String(language) : key; });
        CLXLookAndFeel look("MS Shell Dlg");
        const bool japanese = juce::String(language) == "ja";
        EXPECT_EQ(look.isJapanese(), japanese);
        EXPECT_EQ(look.getSystemFaceName(), japanese ? "MS UI Gothic" : "MS Shell Dlg");
        EXPECT_EQ(look.getFont(2, 10.0f, 0).getTypefaceName(), japanese ? "MS UI Gothic" : "Arial");
    }
    // The mappings are global too; without this reset, later tests would see the translations made
    // here.
    juce::LocalisedStrings::setCurrentMappings(nullptr);
}

TEST(WaveformParameters, OneEmptyPathUntilASongIsCurrent) {
    auto& registry = LXParameterManager::getInstance();
    registerFixedParameters(registry);
    // Runs after the fixed parameters are registered, so the path list may already exist; the
    // result has to be the same either way.
    createWaveFormParameters(registry);
    std::vector<std::string> items;
    auto* paths = registry.getParameter("WaveForm/WaveFormFilePath");
    paths->getListItems(items);
    EXPECT_EQ(items, std::vector<std::string>{""});
    EXPECT_EQ(paths->getValue().asInt(), 0);
    // Value and maximum are both 0, since the single entry has index 0.
    EXPECT_EQ(paths->getMaximum().asInt(), 0);
    EXPECT_EQ(registry.getParameter("WaveForm/WaveFormChanged")->getKind(), ParameterKind::Event);
    // Deletes the shared registry so that a later test starts with a new one; the pointers taken
    // from it must not be used afterwards.
    LXParameterManager::deleteInstance();
}

}  // namespace
}  // namespace Lumivex
