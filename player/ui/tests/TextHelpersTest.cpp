/*
 * Pins down the exact output of the text helpers for key names, sample rates, byte sizes, composed
 * Unicode and the software name, mostly through tables of input and expected text. The last test
 * loads artwork and reads the result back from the file store. Tests that need localised words use
 * a fixture that installs a text lookup and removes it afterwards, because the lookup is shared by
 * the whole program.
 */
#include <player/ui/TextHelpers.h>

#include <player/app/server/FileRequestHandler.h>

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace Lumivex {
namespace {

// Localised texts the helpers use, as a table would give them.
class LocalisedTexts : public ::testing::Test {
protected:
    void SetUp() override {
        setUiTextLookup([](const juce::String& key) -> juce::String {
            if (key == "Symbol_Up") return juce::CharPointer_UTF8("\xe2\x86\x91");  // arrow up
            if (key == "Symbol_Down") return "down-arrow";  // localised text is rewritten too
            if (key == "Key_Symbol_Space") return "SPC";
            if (key == "Key_Symbol_Enter") return "ENT";
            if (key == "Unit_Byte") return "byte";
            if (key == "Unit_Bytes") return "bytes";
            // An unknown key comes back as itself, so "Symbol_Left" in an expected text means that
            // the key was looked up but had no entry.
            return key;
        });
    }
    void TearDown() override { setUiTextLookup({}); }
};

TEST_F(LocalisedTexts, KeyPressTexts) {
    const juce::String up = juce::CharPointer_UTF8("\xe2\x86\x91");
    const juce::KeyPress ctrlShiftUp(juce::KeyPress::upKey,
                                     juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0);
    // JUCE describes this key as "ctrl + shift + cursor up". The modifiers gain capitals and the
    // cursor name becomes the symbol.
    EXPECT_EQ(getKeyPressText(ctrlShiftUp.getTextDescription()), "Ctrl + Shift + " + up);
    // The "up" of page up is not a cursor key: it gets a capital but no arrow.
    EXPECT_EQ(getKeyPressText(juce::KeyPress(juce::KeyPress::pageUpKey).getTextDescription()), "page Up");
    struct Case {
        const char* description;
        // Extra text is put in parentheses after the key name; an empty one adds nothing.
        const char* extra;
        const char* expected;
    } cases[] = {
        {"spacebar", "", "SPC"},
        {"ctrl + return", "", "Ctrl + ENT"},
        {"shortcut: 'a'", "", " a"},
        {"delete, backspace", "", "Del"},
        {"cursor down", "", "Down-arrow"},  // step "down" works on the localised text
        {"alt + cursor left", "", "Alt + Symbol_Left"},
        {"enter", "Num", "Enter (Num)"},
        {"CTRL", "", "CTRL"},  // case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(getKeyPressText(c.description, c.extra), juce::String(c.expected)) << c.description;
}

// Digits after the first decimal are cut, not rounded: 11289600 Hz is 11.2896 MHz and gives 11.2,
// where rounding would give 11.3. The unit changes at exactly 1000, so 999.99 stays in Hz as
// 999.9.
TEST(TextHelpers, SampleRateTextsTruncateToOneDecimal) {
    struct Case {
        double hz;
        bool space;
        const char* expected;
    } cases[] = {
        {44100, false, "44.1kHz"},   {44100, true, "44.1 kHz"},  {2822400, false, "2.8MHz"},
        {11289600, false, "11.2MHz"}, {192000, false, "192.0kHz"}, {500, false, "500.0Hz"},
        {999.99, false, "999.9Hz"},  {1000, false, "1.0kHz"},    {5644800, true, "5.6 MHz"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatSampleRateText(c.hz, c.space), juce::String(c.expected)) << c.hz;
}

TEST_F(LocalisedTexts, ByteSizeTexts) {
    struct Case {
        int64_t bytes;
        // Chooses steps of 1000 instead of 1024 under the same unit names: 1000 bytes are "1.00
        // KB" when set, while 1023 bytes are still plain bytes when not.
        bool decimal;
        const char* expected;
    } cases[] = {
        {1, false, "1 byte"},           {0, false, "0 bytes"},          {-5, false, "-5 bytes"},
        {1023, false, "1023 bytes"},    {1024, false, "1.00 KB"},       {1536, false, "1.50 KB"},
        {10485760, false, "10.00 MB"},  {999, true, "999 bytes"},       {1000, true, "1.00 KB"},
        {4'700'000'000, true, "4.70 GB"}, {1'073'741'824, false, "1.00 GB"},
        {1006, true, "1.01 KB"},
    };
    // Sizes are rounded, unlike sample rates: 1006 / 1000 = 1.006 gives 1.01. The singular is for
    // exactly 1; zero and negative counts take the plural and stay in bytes.
    for (const auto& c : cases) EXPECT_EQ(formatByteSize(c.bytes, c.decimal), juce::String(c.expected)) << c.bytes;
}

// Both helpers must agree, one on UTF-8 bytes and one on JUCE strings. The three bytes of e and
// its accent become the two bytes of one character, and text already composed comes back
// unchanged.
TEST(TextHelpers, NormalFormC) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"e\xcc\x81", "\xc3\xa9"},                        // e + combining acute
        {"\xc3\xa9", "\xc3\xa9"},                          // already composed
        {"\xe3\x81\x8b\xe3\x82\x99", "\xe3\x81\x8c"},      // ka + combining voiced mark
        {"\xe1\x84\x80\xe1\x85\xa1", "\xea\xb0\x80"},      // Hangul jamo
        {"A\xcc\x8a" "ngstr\xc3\xb6m", "\xc3\x85ngstr\xc3\xb6m"},
        {"plain ascii", "plain ascii"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toNFCUtf8(c.in), c.out) << c.in;
        EXPECT_EQ(toNFC(juce::String::fromUTF8(c.in)), juce::String::fromUTF8(c.out)) << c.in;
    }
}

TEST(TextHelpers, SoftwareNameNamesTheOperatingSystem) {
    // The system name is read at run time, so the test fits any platform. The version is written
    // out and has to change along with the helper's.
    EXPECT_EQ(getSoftwareNameText(),
              "VARN Lumivex ver.4.5.2 (" + juce::SystemStats::getOperatingSystemName() + ")");
}

TEST(TextHelpers, ArtworkIsPublishedOnlyWhenItIsAPicture) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("lumivex-artwork-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const juce::File png(juce::String((folder / "cover.png").string()));
    {
        juce::Image image(juce::Image::RGB, 4, 4, true);
        // The stream closes at the end of this block, so the picture is completely written before
        // it is loaded below.
        juce::FileOutputStream out(png);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }
    // Named like a picture but holding text, so the content and not the extension has to decide.
    const juce::File text(juce::String((folder / "notes.png").string()));
    text.replaceWithText("not a picture");

    auto& store = WebExFileProc::getInstance();
    std::vector<char> bytes;
    loadArtworkImage("/artwork/test.png", png.getFullPathName().toStdString());
    EXPECT_EQ(store.getFile("/artwork/test.png", bytes), WebExFileProc::Lookup::Found);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), png.getSize());

    // An empty path, and a file no reader takes, both leave the entry empty.
    for (const std::string& path : {std::string(), text.getFullPathName().toStdString()}) {
        // Publishes a good picture first, so the empty result below must come from the second load
        // clearing the entry, not from an entry that never had data.
        loadArtworkImage("/artwork/test.png", png.getFullPathName().toStdString());
        loadArtworkImage("/artwork/test.png", path);
        bytes.clear();
        EXPECT_EQ(store.getFile("/artwork/test.png", bytes), WebExFileProc::Lookup::Empty) << path;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace Lumivex
