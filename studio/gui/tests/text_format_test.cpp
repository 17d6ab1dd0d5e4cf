#include <gtest/gtest.h>
#include <studio/gui/TextFormat.h>

#include <juce_gui_basics/juce_gui_basics.h>

using namespace Nerix;

TEST(TextFormat, Thousands) {
    struct Case { int32_t n; const char* text; } cases[] = {
        {5644800, "5,644,800"}, {999, "999"}, {1000, "1,000"}, {1000000, "1,000,000"}, {0, "0"},
        {-1234567, "-1234567"}, {2147483647, "2,147,483,647"}, {1005, "1,005"}};
    for (auto c : cases) EXPECT_EQ(formatThousands(c.n), c.text) << c.n;
    EXPECT_EQ(formatSampleRate(2822400, true), "2,822,400 Hz");
    EXPECT_EQ(formatSampleRate(44100, false), "44,100");
}

TEST(TextFormat, TimeCodes) {
    struct Case { double seconds, resolution; const char* text; } cases[] = {
        {3725.5, 0.01, "01:02:05.50"},   {3725.5, 1.0, "01:02:05"},      {3725.5, 0.001, "01:02:05.500"},
        {3725.5, 0.0001, "01:02:05.5000"}, {3725.5, 0.00001, "01:02:05.50000"}, {0.0, 0.5, "00:00:00.00"},
        {360000.0, 1.0, "100:00:00"},    {59.999, 0.01, "00:00:59.99"}};
    for (auto c : cases) EXPECT_EQ(formatTimeCode(c.seconds, c.resolution), c.text) << c.seconds << " " << c.resolution;
    EXPECT_EQ(formatHms(3599.99), "00:59:59");
}

TEST(TextFormat, AbbreviateMiddle) {
    // Ten pixels a character, two for a dot.
    auto measure = [](const juce::String& t) {
        int w = 0;
        for (auto c : t) w += c == '.' ? 2 : 10;
        return w;
    };
    struct Case { const char* text; int width; const char* result; } cases[] = {
        {"abcdefghij", 100, "abcdefghij"},      // fits
        {"abcd", 10, "abcd"},                   // four characters are never shortened
        {"abcde", 49, "a...e"},                 // first and last around the dots
        {"abcde", 25, "..."},                   // still too wide: the dots alone
        {"abcdef", 35, "a..."},                 // the right side runs empty first
        {"/home/user/projects/song/song.lxprj", 150, "/home/u...g.lxprj"},
    };
    for (auto c : cases) EXPECT_EQ(abbreviateMiddle(measure, c.text, c.width), c.result) << c.text << " " << c.width;

    // With a real font the result fits whenever the dots themselves fit. The
    // initialiser owns the typeface cache the font fills.
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::Font font(15.0f);
    const juce::String path = "/very/long/folder/name/that/does/not/fit/project.lxprj";
    const auto shortened = abbreviateMiddle(font, path, 120);
    EXPECT_LE(std::ceil(font.getStringWidthFloat(shortened)), 120.0f);
    EXPECT_TRUE(shortened.contains("..."));
    EXPECT_TRUE(shortened.startsWith("/very"));
}
