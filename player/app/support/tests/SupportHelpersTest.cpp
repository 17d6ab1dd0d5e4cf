/*
 * Pins down how the support helpers behave at their edges: text that just fits or just does not,
 * broken surrogates and escapes, parts out of range, and sample counts beyond 32 bits. Most checks
 * are plain calls compared with fixed results. The multibyte test depends on the process locale,
 * and the disk test works on a real folder, where the order of its steps matters.
 */
#include <player/app/support/DiskHelpers.h>
#include <player/app/support/RecDateTime.h>
#include <player/app/support/WideText.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Lumivex;

TEST(WideText, Utf8ConversionBoundsAndSurrogates) {
    char buf[8];
    EXPECT_EQ(wideToUtf8(u"\u00e9", buf, 2), 0u) << "two bytes do not fit before the terminator";
    EXPECT_EQ(wideToUtf8(u"\u00e9", buf, 3), 2u);
    EXPECT_EQ(std::string(buf), "\xc3\xa9");
    // The first two characters take 3 bytes; the third needs 3 more, and only 1 is left before the
    // terminator.
    EXPECT_EQ(wideToUtf8(u"a\u00e9\u3042", buf, 5), 3u) << "a character that does not fit ends the text";
    EXPECT_EQ(std::string(buf), "a\xc3\xa9");
    // The surrogate pair must come out as one 4-byte character, not as two of 3 bytes.
    EXPECT_EQ(wideToUtf8(u"\U0001F3B5", buf, 8), 4u);
    EXPECT_EQ(std::string(buf), "\xf0\x9f\x8e\xb5");

    // A high surrogate with nothing after it: src has to stop on it, so that a caller can continue
    // once the other half arrives.
    const char16_t lone[] = {u'a', 0xD83C};
    const char16_t* src = lone;
    // Zero-filled because the converter writes no terminator, and the result is read as a C string
    // below.
    char out[8] = {};
    char* dst = out;
    EXPECT_EQ(convertUtf16ToUtf8(src, lone + 2, dst, out + 8), Utf16ToUtf8Result::SourceEndsInSurrogatePair);
    EXPECT_EQ(src, lone + 1);
    EXPECT_EQ(std::string(out), "a");

    const char16_t lowFirst[] = {0xDC00, u'b'};
    EXPECT_EQ(wideToUtf8Counted(lowFirst, 2, buf, sizeof buf), Utf16ToUtf8Result::Done);
    // The literal is split because "b" would otherwise be read as one more digit of the hex
    // escape.
    EXPECT_EQ(std::string(buf), "\xed\xb0\x80" "b") << "a lone low surrogate is encoded by itself";

    // The end is set two bytes in, and both get used: this call holds nothing back for a
    // terminator.
    src = u"xyz";
    dst = out;
    EXPECT_EQ(convertUtf16ToUtf8(src, src + 3, dst, out + 2), Utf16ToUtf8Result::TargetFull);
    EXPECT_EQ(dst - out, 2);
}

TEST(WideText, MultiByteFollowsTheLocale) {
    // The conversion follows the process locale, so a UTF-8 one has to be set first; without it
    // the results below would mean nothing, hence the ASSERT.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    char buf[4];
    EXPECT_EQ(wideToMultiByte(u"\u00e9\u00e9", buf, sizeof buf), 2u) << "the second character does not fit";
    EXPECT_EQ(std::string(buf), "\xc3\xa9");
}

TEST(WideText, BoundedCopies) {
    char16_t buf[5];
    EXPECT_EQ(copyWideTruncated(buf, 5, u"abcdefg"), 4u);
    EXPECT_EQ(std::u16string(buf), u"abcd");
    // The buffer cuts the text to "abc " and trimming then removes the space; k = 10 is longer
    // than the text and has no effect. In the next call it is k that cuts.
    EXPECT_EQ(copyWideTrimRight(10, buf, 5, u"abc   "), 3u);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(copyWideTrimRight(2, buf, 5, u"abc"), 2u);
    EXPECT_EQ(std::u16string(buf), u"ab");
}

TEST(WideText, HalfWidthFolding) {
    char16_t out[32];
    struct Case { const char16_t* in; bool keep; const char16_t* expected; };
    // The two rows with a full-width slash differ only in keep: with it the slash stays as it is,
    // without it a real "/" appears.
    const Case cases[] = {
        {u"\uFF21\uFF42\uFF13\u3000\u301C\u2019", false, u"Ab3 ~'"},
        {u"\uFF21\u6F22", false, u"\uFF21\u6F22"},  // a kanji: unchanged
        {u"\uFF0F\uFF21", true, u"\uFF0FA"},
        {u"\uFF0F\uFF21", false, u"/A"},
        {u"", false, u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toHalfWidthAscii(c.in, out, c.keep), std::u16string(c.expected).size());
        EXPECT_EQ(std::u16string(out), c.expected);
    }
    EXPECT_FALSE(containsNonLatin1Printable(u""));
    // The accented letter is E9 hex, inside 160 to 255, so it passes; the tab below is a control
    // character and does not.
    EXPECT_FALSE(containsNonLatin1Printable(u"Caf\u00e9 ~"));
    EXPECT_TRUE(containsNonLatin1Printable(u"tab\there"));
    EXPECT_TRUE(containsNonLatin1Printable(u"\u3042"));
}

TEST(RecDateTime, FormatAndParse) {
    using std::nullopt;
    // The blank form of the seconds ends in a colon too, unlike a complete time.
    EXPECT_EQ(formatRecTime(nullopt, nullopt, nullopt), u"  :  :  :");
    EXPECT_EQ(formatRecTime(9, 5, 7), u"09:05:07");
    // Only the part out of range is blanked; the others keep their columns.
    EXPECT_EQ(formatRecTime(24, 0, 0), u"  :00:00");
    EXPECT_EQ(formatRecTime(1, 2, 60), u"01:02:  :");
    // Each part is checked against its own range alone, so 30 February passes here and in the
    // parser.
    EXPECT_EQ(formatRecDate(2013, 2, 30), u"2013-02-30");
    EXPECT_EQ(formatRecDate(2013, 13, 1), u"2013-  -01");
    EXPECT_EQ(formatRecDate(nullopt, 1, 32), u"    -01-  -");
    EXPECT_EQ(formatRecDate(7, 1, 1), u"0007-01-01");

    using P = std::array<NullableInt, 3>;
    EXPECT_EQ(parseRecDate(u"0000-00-00"), (P{nullopt, nullopt, nullopt}));
    EXPECT_EQ(parseRecDate(u"2013-02-30"), (P{2013, 2, 30}));
    EXPECT_EQ(parseRecDate(u"    -  -  "), (P{nullopt, nullopt, nullopt}));
    EXPECT_EQ(parseRecDate(u"2013"), (P{2013, nullopt, nullopt}));
    EXPECT_EQ(parseRecTime(u"00:00:00"), (P{0, 0, 0}));
    EXPECT_EQ(parseRecTime(u"  :05:xx"), (P{nullopt, 5, nullopt}));
    // Unreadable text becomes 0 in this parser, not null, and a last part of one digit is still
    // read.
    EXPECT_EQ(parseTimeText(u"ab:12:3"), (std::array<int32_t, 3>{0, 12, 3}));
}

TEST(RecDateTime, SamplesAndSeconds) {
    EXPECT_EQ(secondsToSamples(44100, 1.5), 66150);
    EXPECT_EQ(secondsToSamples(2822400, 36000.0), 101606400000LL) << "ten hours of DSD64 need 64 bits";
    EXPECT_EQ(secondsToSamples(44100, std::nan("")), 0);
    // The product is far beyond 64 bits and has to be held at the upper limit, not turn negative.
    EXPECT_GT(secondsToSamples(44100, 1e300), 0);
    EXPECT_DOUBLE_EQ(samplesToSeconds(48000, 24000), 0.5);
    EXPECT_EQ(samplesToSeconds(0, 24000), 0.0);
}

TEST(FileUrl, LibraryLocationsBecomePaths) {
    EXPECT_EQ(fileUrlToPath("file://localhost/home/me/My%20Song.m4a"), "/home/me/My Song.m4a");
    // The bare plus becomes a space while the escaped one stays a plus, and the prefix matches in
    // capitals.
    EXPECT_EQ(fileUrlToPath("FILE://LOCALHOST/music/A+B%2B.mp3"), "/music/A B+.mp3");
    EXPECT_EQ(fileUrlToPath("file://localhost/music/folder/"), "/music/folder");
    EXPECT_EQ(fileUrlToPath("file:///Users/me/Music/a%20b.m4a"), "/Users/me/Music/a b.m4a");
    EXPECT_EQ(fileUrlToPath("file://localhost/%E3%81%82.flac"), "/\xe3\x81\x82.flac");
    // "%zz" has no hex digits and "%4" only one, so both stay as they are.
    EXPECT_EQ(fileUrlToPath("/bad%zzescape%4"), "/bad%zzescape%4");
}

TEST(DiskHelpers, FoldersAndFiles) {
    const std::string dir = ::testing::TempDir() + "lumivex-disk-helpers";
    // A folder left by an interrupted run would make createDirectory fail.
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(createDirectory(dir));
    EXPECT_FALSE(createDirectory(dir + "/a/b")) << "one level only";
    // The file makes the folder non-empty for the refusals below; once it is deleted, the same
    // removeDirectory call succeeds.
    std::ofstream(dir + "/f.txt") << "x";
    EXPECT_FALSE(removeDirectory(dir)) << "only an empty folder";
    EXPECT_NE(deleteFile(dir), 0) << "never a folder";
    EXPECT_EQ(deleteFile(dir + "/f.txt"), 0);
    EXPECT_GT(getDiskFreeBytes(dir), 0u);
    EXPECT_TRUE(removeDirectory(dir));
    // The folder is gone by now, and a path that does not exist has to report 0.
    EXPECT_EQ(getDiskFreeBytes(dir), 0u);
}

#include <player/app/support/TimeParts.h>

TEST(TimeParts, SamplesToHourMinuteSecond) {
    struct Case { uint64_t count; uint32_t rate; int h, m; float s; };
    // In the second row 61 s and 22050 / 44100 = 0.5 s make 1 min 1.5 s; in the third, 3723 s make
    // 1 h 2 min 3 s. The last row has a rate of zero, which gives zeros for its count.
    const Case cases[] = {
        {0, 44100, 0, 0, 0.0f},
        {44100 * 61 + 22050, 44100, 0, 1, 1.5f},
        {uint64_t{2822400} * 3723, 2822400, 1, 2, 3.0f},
        {uint64_t{11289600} * 36000 * 10, 11289600, 100, 0, 0.0f},  // beyond 32 bits of samples
        {12345, 0, 0, 0, 0.0f},
    };
    for (const auto& c : cases) {
        // Starting at -1 makes an output that was not written show up as a failure.
        int h = -1, m = -1;
        float s = -1;
        Lumivex::samplesToHourMinuteSecond(c.count, c.rate, h, m, s);
        EXPECT_EQ(h, c.h) << c.count;
        EXPECT_EQ(m, c.m) << c.count;
        EXPECT_FLOAT_EQ(s, c.s) << c.count;
    }
}

TEST(RecDateTimeParts, PartsComposeTheFieldText) {
    Lumivex::RecDateTimeParts date(Lumivex::RecDateTimeParts::Kind::Date);
    date.setPart(0, 2024);
    date.setPart(1, 13);
    EXPECT_EQ(date.parts()[1], 13);  // kept as given; the format decides what it shows
    // The day was not set and the month is out of range, so both appear as blanks.
    EXPECT_EQ(date.text(), Lumivex::formatRecDate(2024, 13, std::nullopt));
    const std::u16string before = date.text();
    // Index 3 is one past the last part, so the call must leave the text alone.
    date.setPart(3, 1);
    EXPECT_EQ(date.text(), before);
    Lumivex::RecDateTimeParts time(Lumivex::RecDateTimeParts::Kind::Time);
    time.setPart(0, 7);
    time.setPart(1, 5);
    time.setPart(2, 9);
    EXPECT_EQ(time.text(), u"07:05:09");
}
