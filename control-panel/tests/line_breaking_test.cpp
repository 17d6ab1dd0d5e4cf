// Line breaking of the panel's messages: Japanese breaks between its
// characters but never before closing signs or small kana, nor after opening
// brackets; Latin words stay whole, and a Latin name keeps the Japanese that
// follows it; no line is wider than asked unless a piece without a break is.
#include <controlpanel/LineBreaking.h>

#include <gtest/gtest.h>

using namespace QoI;

namespace {

juce::String u8(const char* text) { return juce::String::fromUTF8(text); }

// What each line may not start or end with.
const juce::String kNoStart = u8("\xe3\x80\x82\xe3\x80\x81\xe3\x80\x8d\xe3\x80\x8f\xef\xbc\x89\xe3\x83\xbc"  // 。、」』）ー
                                 "\xe3\x81\xa3\xe3\x82\x83\xe3\x82\x85\xe3\x82\x87\xe3\x83\x83\xe3\x83\xa3"  // っゃゅょッャ
                                 "\xe3\x83\xa5\xe3\x83\xa7\xe3\x81\x81\xe3\x82\xa1)].,");                    // ュョぁァ
const juce::String kNoEnd = u8("\xe3\x80\x8c\xe3\x80\x8e\xef\xbc\x88(");                                     // 「『（(

}  // namespace

TEST(PanelLineBreaking, JapaneseAndLatinTextsBreakByTheirRulesAtEveryWidth) {
    const juce::Font font(15.0f);
    const juce::String texts[] = {
        // The quit refusal, the daemon notice, a text with brackets and small kana.
        u8("V.E.L.U.M. \xe3\x82\x92\xe3\x82\xaa\xe3\x83\x95\xe3\x81\xab\xe3\x81\x97\xe3\x81\xa6\xe3\x81\x8f\xe3\x81\xa0"
           "\xe3\x81\x95\xe3\x81\x84\xe3\x80\x82V.E.L.U.M. \xe3\x82\x92\xe3\x82\xaa\xe3\x83\x95\xe3\x81\xab\xe3\x81\x99"
           "\xe3\x82\x8b\xe3\x81\x9f\xe3\x82\x81\xe3\x81\xab\xe3\x81\xaf\xe3\x80\x81Qo\xc2\xa0I\xe3\x82\x92\xe4\xbd\xbf"
           "\xe7\x94\xa8\xe3\x81\x97\xe3\x81\xa6\xe3\x81\x84\xe3\x82\x8b\xe5\x85\xa8\xe3\x81\xa6\xe3\x81\xae\xe3\x82\xa2"
           "\xe3\x83\x97\xe3\x83\xaa\xe3\x82\xb1\xe3\x83\xbc\xe3\x82\xb7\xe3\x83\xa7\xe3\x83\xb3\xe3\x82\x92\xe7\xb5\x82"
           "\xe4\xba\x86\xe3\x81\x97\xe3\x81\xa6\xe3\x81\x8f\xe3\x81\xa0\xe3\x81\x95\xe3\x81\x84\xe3\x80\x82"),
        u8("\xe3\x83\x87\xe3\x83\x90\xe3\x82\xa4\xe3\x82\xb9\xe3\x83\x87\xe3\x83\xbc\xe3\x83\xa2\xe3\x83\xb3\xef\xbc\x88"
           "lumivex-devsimd\xef\xbc\x89\xe3\x81\x8c\xe8\xb5\xb7\xe5\x8b\x95\xe3\x81\x97\xe3\x81\xa6\xe3\x81\x84\xe3\x81"
           "\xaa\xe3\x81\x84\xe3\x81\x9f\xe3\x82\x81\xe3\x80\x81\xe3\x80\x8c\xe3\x83\x87\xe3\x83\x90\xe3\x82\xa4\xe3\x82"
           "\xb9\xe3\x80\x8d\xe3\x81\xab\xe6\x8e\xa5\xe7\xb6\x9a\xe3\x81\xa7\xe3\x81\x8d\xe3\x81\x9a\xe3\x80\x81\xe3\x83"
           "\x81\xe3\x83\xa3\xe3\x83\xb3\xe3\x83\x8d\xe3\x83\xab\xe3\x81\x8c\xe3\x81\xa3\xe3\x81\xa6\xe3\x80\x82"),
        "Please turn off V.E.L.U.M. To turn off V.E.L.U.M., please quit all applications using Qo\xc2\xa0I.",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        for (float width = 60.0f; width <= 480.0f; width += 7.0f) {
            const juce::StringArray lines = juce::StringArray::fromLines(breakLines(text, font, width));
            juce::String joined;
            for (int i = 0; i < lines.size(); ++i) {
                const juce::String& line = lines[i];
                ASSERT_TRUE(line.isNotEmpty()) << "at " << width;
                if (i > 0) {
                    EXPECT_FALSE(kNoStart.containsChar(line[0])) << "at " << width << ": " << line;
                }
                if (i + 1 < lines.size()) {
                    EXPECT_FALSE(kNoEnd.containsChar(line.getLastCharacter())) << "at " << width << ": " << line;
                }
                // A Latin word is never cut, and keeps the particle after it.
                EXPECT_FALSE(line.endsWith("V.E.L") || line.endsWith("Qo") || line.endsWith("devsim"))
                    << "at " << width << ": " << line;
                if (i > 0 && lines[i - 1].getLastCharacter() < 0x80) {
                    EXPECT_FALSE(line.startsWith(u8("\xe3\x82\x92"))) << "at " << width << ": " << line;  // を
                }
                // Wider than asked only when the line has nowhere to break.
                if (font.getStringWidthFloat(line) > width) {
                    EXPECT_EQ(breakLines(line, font, width), line) << "at " << width;
                }
                joined << line;
            }
            // Nothing lost but the spaces where a line broke between two words.
            EXPECT_EQ(joined.removeCharacters(" "), text.removeCharacters(" ")) << "at " << width;
        }
    }
}

TEST(PanelLineBreaking, ShortTextsAndTheirOwnLineFeedsStay) {
    const juce::Font font(15.0f);
    EXPECT_EQ(breakLines("", font, 100.0f), "");
    EXPECT_EQ(breakLines("OK", font, 100.0f), "OK");
    EXPECT_EQ(breakLines("one\ntwo", font, 400.0f), "one\ntwo");
    EXPECT_EQ(breakLines("aaaa bbbb", font, 1.0f), "aaaa\nbbbb") << "a word wider than the line stays whole";
}

// Messages that name long paths (the damaged setlist file and where it was
// kept): the paths break after their separators, so every line but the last
// is filled (no word left alone before a path) and none runs wider than asked.
TEST(PanelLineBreaking, PathsBreakAfterTheirSeparatorsAndLeaveNoWordAlone) {
    const juce::Font font(15.0f);
    const juce::String file = "/home/kenji/.config/Varn/Qo I Control Panel/Qo I Control Panel Setlist.json";
    const juce::String kept = "/home/kenji/.config/Varn/Qo I Control Panel/Qo I Control Panel Setlist (damaged).json";
    const juce::String texts[] = {
        "The setlist file " + file + " could not be read (not valid JSON); it was kept as " + kept +
            " and the setlists start empty.",
        u8("\xe3\x82\xbb\xe3\x83\x83\xe3\x83\x88\xe3\x83\xaa\xe3\x82\xb9\xe3\x83\x88\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4"
           "\xe3\x83\xab ") + file +
            u8(" \xe3\x82\x92\xe8\xaa\xad\xe3\x81\xbf\xe8\xbe\xbc\xe3\x82\x81\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93\xe3\x81"
               "\xa7\xe3\x81\x97\xe3\x81\x9f\xe3\x80\x82\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab\xe3\x81\xaf ") +
            kept + u8(" \xe3\x81\xa8\xe3\x81\x97\xe3\x81\xa6\xe6\xae\x8b\xe3\x81\x97\xe3\x81\xbe\xe3\x81\x97\xe3\x81\x9f\xe3\x80\x82"),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        for (float width = 300.0f; width <= 440.0f; width += 20.0f) {
            const juce::StringArray lines = juce::StringArray::fromLines(breakLines(text, font, width));
            ASSERT_GT(lines.size(), 2) << "at " << width;
            for (int i = 0; i < lines.size(); ++i) {
                const float w = font.getStringWidthFloat(lines[i]);
                EXPECT_LE(w, width) << "at " << width << ": " << lines[i];
                if (i + 1 < lines.size()) {
                    EXPECT_GT(w, width * 0.6f) << "at " << width << ", a short line: " << lines[i];
                }
            }
        }
    }
}
