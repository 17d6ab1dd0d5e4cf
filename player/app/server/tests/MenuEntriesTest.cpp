/*
 * Pins down the text form of menu entries: a 1 or 0 flag, a label, a path and a letter, joined by
 * one separator character. Label and flag come either from literal arguments or from a JUCE
 * command manager that asks a small target for them. Two table-driven tests then cover separators
 * in entry lists and the parsing of key texts into JUCE key presses.
 */
#include <player/app/server/MenuEntries.h>

#include <gtest/gtest.h>

using namespace Lumivex;

namespace {
// A std::string rather than a char, so that "1" + RS concatenates instead of moving a pointer
// along the literal.
const std::string RS(1, kMenuFieldSeparator);

// Offers 35 as an active command and 36 as an inactive one, so both flag values can be tested. The
// null next target ends the lookup here.
class Commands final : public juce::ApplicationCommandTarget {
public:
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override { commands.addArray({35, 36}); }
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override {
        // setInfo overwrites all flags, so setActive has to follow it.
        info.setInfo(id == 35 ? "Play/Pause" : "Stop", "", "Control", 0);
        info.setActive(id == 35);
    }
    bool perform(const InvocationInfo&) override { return true; }
};
}  // namespace

TEST(MenuEntries, EntriesAndCommandEntries) {
    EXPECT_EQ(makeMenuEntry(true, "Background", "BackgroundImage/Image", 'l'),
              "1" + RS + "Background" + RS + "BackgroundImage/Image" + RS + "l");
    // The command manager's key mappings need the GUI side of JUCE.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::ApplicationCommandManager manager;
    Commands target;
    manager.registerAllCommandsForTarget(&target);
    manager.setFirstCommandTarget(&target);
    EXPECT_EQ(makeCommandMenuEntry(manager, 35, "ControlMenu/PlayPause", 'e', false),
              "1" + RS + "Play/Pause" + RS + "ControlMenu/PlayPause" + RS + "e");
    // The last argument forces the flag to 0 although command 35 is active.
    EXPECT_EQ(makeCommandMenuEntry(manager, 35, "ControlMenu/PlayPause", 'e', true)[0], '0');
    EXPECT_EQ(makeCommandMenuEntry(manager, 36, "ControlMenu/Stop", 'e', false)[0], '0');  // disabled command
    EXPECT_EQ(makeCommandMenuEntryWithLabel(manager, 35, "Play", "ControlMenu/PlayPause", 'e', false),
              "1" + RS + "Play" + RS + "ControlMenu/PlayPause" + RS + "e");
    EXPECT_EQ(makeCommandMenuEntry(manager, 99, "X/Y", 'e', false), "");  // no target
    // The manager keeps a raw pointer, and target is destroyed before it.
    manager.setFirstCommandTarget(nullptr);
}

TEST(MenuEntries, SeparatorsAndTrimming) {
    const std::string entry = makeMenuEntry(true, "A", "G/A", 'e');
    struct Case { std::vector<std::string> before, appended, trimmed; };
    // A separator is added only after a real entry, not to an empty list or after "#" or "".
    // Trimming strips any trailing mix of both, so {entry, "#", "", "#"} shrinks to {entry}.
    const Case cases[] = {
        {{}, {}, {}},
        {{entry}, {entry, "#"}, {entry}},
        {{entry, "#"}, {entry, "#"}, {entry}},
        {{entry, "#", ""}, {entry, "#", ""}, {entry}},
        {{entry, "#", "", "#"}, {entry, "#", "", "#"}, {entry}},
        {{"", ""}, {"", ""}, {}},
    };
    for (const auto& c : cases) {
        auto appended = c.before, trimmed = c.before;
        appendMenuSeparator(appended);
        trimMenuEntries(trimmed);
        EXPECT_EQ(appended, c.appended) << c.before.size();
        EXPECT_EQ(trimmed, c.trimmed) << c.before.size();
    }
}

TEST(MenuEntries, KeyTexts) {
    KeyCommandUtil keys;
    struct Case { std::string text; int code, flags; };
    // Codes are translated, for example 65 to 97 (lower-case a). An unmapped 300 or a missing code
    // gives 0, yet ctrlKey still sets its flag 2; with shiftKey's 1 that makes 3.
    const Case cases[] = {
        {"65" + RS + "ctrlKey shiftKey", 97, 3},
        {"49", juce::KeyPress::numberPad1, 0},
        {"300" + RS + "ctrlKey", 0, 2},
        {"65" + RS + "altKey,altGraphKey", 97, 8},
        {"112" + RS, juce::KeyPress::F1Key, 0},
        {"188" + RS + "shiftKey", 0x2C, 1},
        {RS + "ctrlKey", 0, 2},
        {"x", 0, 0},
    };
    for (const auto& c : cases) {
        const juce::KeyPress key = parseKeyCommandEntry(keys, c.text);
        EXPECT_EQ(key.getKeyCode(), c.code) << c.text;
        EXPECT_EQ(key.getModifiers().getRawFlags(), c.flags) << c.text;
        EXPECT_EQ(key.getTextCharacter(), 0) << c.text;
    }
}
