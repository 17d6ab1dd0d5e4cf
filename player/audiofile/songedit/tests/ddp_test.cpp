// The DSD disc image playlist: its lines, bytes and the names of its entries.
#include <player/audiofile/songedit/CDsdDiscPlaylistWrite.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>

#include <gtest/gtest.h>

using namespace audiotest;
using namespace Lumivex;

namespace {

TEST(DsdDiscPlaylist, LinesAreTheBaseFolderAndTheTrackNameEndedByCrLf) {
    const std::string album = MakeDsdDiscAlbumName(1, "Live at Home");
    const std::string path = TempPath(album + ".ddp");
    {
        CDsdDiscPlaylistWrite ddp;
        ASSERT_EQ(ddp.Create(path), 0);
        ddp.SetBaseFolder("./" + album + "/");
        EXPECT_TRUE(ddp.WriteEntry(MakeDsdDiscTrackFileName(1, "Intro")));
        EXPECT_TRUE(ddp.WriteEntry(MakeDsdDiscTrackFileName(2, "")));
        ddp.SetBaseFolder("./");
        EXPECT_TRUE(ddp.WriteEntry(MakeDsdDiscTrackFileName(10, "Caf\xC3\xA9")));
    }
    const auto bytes = ReadBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text, "./Live at Home/01 Intro.dsf\r\n./Live at Home/02.dsf\r\n./10 Caf\xC3\xA9.dsf\r\n");
    CDsdDiscPlaylistWrite ddp;
    EXPECT_EQ(ddp.Create(TempPath("no/such/folder/x.ddp")), 2);
    EXPECT_FALSE(ddp.WriteEntry("01.dsf"));
}

TEST(DsdDiscPlaylist, NamesAreMadeUsable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"A/B: C", "AB C"},
        {"  Trailing   ", "  Trailing"},
        {"What? #1 *live*, @home; <a>|b^c\\d\"", "What 1 live home abcd"},
        {"Ends with colon :", "Ends with colon"},
        {"\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96", ""},  // Japanese
        {"tab\there", ""},
        {"???", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MakeDsdDiscName(c.in), c.out) << c.in;
    EXPECT_EQ(MakeDsdDiscName(std::string(130, 'x')), std::string(120, 'x'));
    // The album's playlist keeps its title in any script; "Album NN" only
    // when nothing of it can be a name.
    EXPECT_EQ(MakeDsdDiscAlbumName(1, "\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96"), "\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96");
    EXPECT_EQ(MakeDsdDiscAlbumName(3, "A/B: C"), "AB C");
    EXPECT_EQ(MakeDsdDiscAlbumName(2, "/:?\t"), "Album 02");
    const std::string longJapanese = [] {
        std::string s;
        for (int i = 0; i < 150; ++i) s += "\xE6\x97\xA5";
        return s;
    }();
    EXPECT_EQ(MakeDsdDiscAlbumName(1, longJapanese), longJapanese.substr(0, 83 * 3));  // 255 bytes with ".ddp"
    EXPECT_EQ(MakeDsdDiscTrackFileName(7, "/:"), "07.dsf");
}

// Track names keep every script, cut whole characters at a time to what the
// disc stores whole: 103 UTF-16 units and 255 bytes, "NN " and ".dsf" included.
TEST(DsdDiscPlaylist, TrackNamesKeepTheirScriptAndFitTheDisc) {
    const std::string ja = "\xE6\x97\xA5";   // one character, 3 bytes
    const std::string emoji = "\xF0\x9F\x8E\xB5";  // 4 bytes, 2 UTF-16 units
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        std::string title, name;
    } cases[] = {
        {ja + "/" + ja + "\t", "04 " + ja + ja + ".dsf"},
        {repeat(ja, 80), "04 " + repeat(ja, 80) + ".dsf"},       // 247 bytes
        {repeat(ja, 90), "04 " + repeat(ja, 82) + ".dsf"},       // the byte limit: 253 bytes
        {repeat("a", 300), "04 " + repeat("a", 96) + ".dsf"},    // the unit limit: 103 units
        {repeat(emoji, 60), "04 " + repeat(emoji, 48) + ".dsf"}, // 96 units
        {"Side A" + repeat(" ", 200) + "x", "04 Side A.dsf"},
    };
    for (const auto& c : cases) EXPECT_EQ(MakeDsdDiscTrackFileName(4, c.title), c.name) << c.title;
}

}  // namespace
