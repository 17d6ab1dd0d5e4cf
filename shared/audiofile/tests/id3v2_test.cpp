/*
 * Tests reading and writing of ID3v2 tags. The helpers build frames and whole tags byte by byte,
 * write them to a temporary file and open that file through the probe, so a reader test passes
 * from raw bytes to a getter's UTF-16 text. The writer tests go the other way and compare the
 * bytes the builder produced, and the round trip feeds the builder's bytes back to the reader.
 * Where mutagen or ffmpeg is installed, outside programs judge the same files. The frame helper
 * and the major version given to the tag must agree, since nothing in the helpers checks that.
 */
#include <shared/audiofile/CID3v2Read.h>
#include <shared/audiofile/CID3v2_3Create.h>
#include <shared/audiofile/MetadataTag.h>

#include <gtest/gtest.h>

#include <memory>

#include "test_files.h"

using namespace testfiles;

namespace {
// A version 2.2 frame header has six bytes: a three-letter id and a three-byte big-endian size,
// with no flags.
Bytes Frame22(const std::string& id, const Bytes& body) {
    Bytes b;
    Append(b, id);
    AppendBE(b, body.size(), 3);
    Append(b, body);
    return b;
}
// The size here is a plain big-endian number that leaves out the ten header bytes. `formatFlags`
// becomes the second flag byte, where 0x80 marks a compressed frame.
Bytes Frame23(const std::string& id, const Bytes& body, uint8_t formatFlags = 0) {
    Bytes b;
    Append(b, id);
    AppendBE(b, body.size(), 4);
    b.push_back(0);
    b.push_back(formatFlags);
    Append(b, body);
    return b;
}
// Differs from the 2.3 frame in its size, which is syncsafe: seven bits per byte, so 200 is stored
// as 00 00 01 48.
Bytes Frame24(const std::string& id, const Bytes& body) {
    Bytes b;
    Append(b, id);
    Append(b, Syncsafe(static_cast<uint32_t>(body.size())));
    b.push_back(0);
    b.push_back(0);
    Append(b, body);
    return b;
}
// Body of a text frame: encoding byte 0, the characters, an end mark. It is two bytes longer than
// the text, so "Song" gives 6.
Bytes Latin1(const std::string& text) {
    Bytes b = {0};
    Append(b, text);
    b.push_back(0);
    return b;
}
// The size in the header counts frames and padding but not the ten header bytes. `flags` is
// written as given; a caller that sets the bit for an extended header or a footer must supply
// those bytes itself.
Bytes Tag(uint8_t major, uint8_t flags, const Bytes& frames, size_t padding = 0) {
    Bytes b;
    Append(b, "ID3");
    b.push_back(major);
    b.push_back(0);
    b.push_back(flags);
    Append(b, Syncsafe(static_cast<uint32_t>(frames.size() + padding)));
    Append(b, frames);
    b.resize(b.size() + padding, 0);
    return b;
}
// Writes `prefix` bytes of audio ahead of the tag and opens it through the probe.
std::unique_ptr<CID3v2Read> OpenTag(const Bytes& tag, size_t prefix = 0, const std::string& name = "tag.bin") {
    Bytes file(prefix, 0x55);
    Append(file, tag);
    const std::string path = TempPath(name);
    WriteFile(path, file);
    return std::unique_ptr<CID3v2Read>(CimaroFileUtil::CreateID3v2ReadObject(path.c_str(), prefix));
}
// The returned count leaves out the end mark, so it serves directly as the string's length.
std::u16string Text(CID3v2Read& r, const char* id) {
    char16_t buf[600];
    const uint32_t n = r.GetText(buf, 600, id);
    return std::u16string(buf, n);
}
using Getter = uint32_t (CID3v2Read::*)(char16_t*, uint32_t);
// `size` is the capacity reported to the getter, which lets a test ask for a cut text. It must not
// exceed the 600 units of the buffer.
std::u16string Get(CID3v2Read& r, Getter g, uint32_t size = 600) {
    char16_t buf[600];
    const uint32_t n = (r.*g)(buf, size);
    return std::u16string(buf, n);
}
}  // namespace

TEST(ID3v2Read, ProbeChoosesTheClassByVersion) {
    const Bytes frames23 = Frame23("TIT2", Latin1("Song"));
    // With 100 bytes of 0x55 ahead of the tag, the reader has to work from the offset it was given
    // and not from the start of the file.
    auto v3 = OpenTag(Tag(3, 0, frames23), 100);
    ASSERT_TRUE(v3);
    EXPECT_EQ(v3->MajorVersion(), 3);
    EXPECT_EQ(Get(*v3, &CID3v2Read::GetTitle), u"Song");
    auto v4 = OpenTag(Tag(4, 0, Frame24("TIT2", Latin1("Four"))));
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->MajorVersion(), 4);
    EXPECT_EQ(Get(*v4, &CID3v2Read::GetTitle), u"Four");
    auto v2 = OpenTag(Tag(2, 0, Frame22("TT2", Latin1("Two"))));
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->MajorVersion(), 2);
    EXPECT_EQ(Get(*v2, &CID3v2Read::GetTitle), u"Two");
    char16_t buf[8];
    EXPECT_EQ(v2->GetPublisher(buf, 8), 0u);
    // The probe answers null for a wrong mark, for a file it can't open and for an offset where no
    // tag begins.
    EXPECT_FALSE(OpenTag({'I', 'D', '4', 3, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(CimaroFileUtil::CreateID3v2ReadObject(TempPath("none").c_str(), 0));
    // The tag lies at offset 0 of this file, so it opens here, while the same file probed at
    // offset 5 is refused.
    ASSERT_TRUE(OpenTag(Tag(3, 0, frames23), 0, "offset.bin"));
    EXPECT_FALSE(CimaroFileUtil::CreateID3v2ReadObject(TempPath("offset.bin").c_str(), 5));
}

TEST(ID3v2Read, TextEncodings) {
    // The first byte of each body selects the encoding: 0 is Latin-1, 1 is UTF-16 with a byte
    // order mark, 2 is big-endian UTF-16 without one, 3 is UTF-8. Some bodies lack the end mark,
    // so the text must also stop at the end of the frame.
    Bytes utf16le = {1, 0xFF, 0xFE, 'H', 0, 0xE9, 0, 0, 0};
    Bytes utf16be = {1, 0xFE, 0xFF, 0, 'H', 0, 0xE9, 0, 0};
    Bytes utf16nomark = {2, 0, 'H', 0, 0xE9};
    Bytes utf8 = {3, 'H', 0xC3, 0xA9, 0};
    Bytes latin1 = {0, 'H', 0x01, 0xE9, 0x85, 0};
    Bytes unknown = {7, 'H'};
    Bytes frames = Frame23("TIT2", utf16le);
    Append(frames, Frame23("TPE1", utf16be));
    Append(frames, Frame23("TALB", utf16nomark));
    Append(frames, Frame23("TCOM", utf8));
    Append(frames, Frame23("TPE2", latin1));
    Append(frames, Frame23("TBPM", unknown));
    Append(frames, Frame23("TIT1", Latin1("zipped"), 0x80));  // compressed: not read
    // Twenty zero bytes follow the frames. The search for the absent "TXYZ" has to end there
    // without taking padding for a frame.
    auto r = OpenTag(Tag(3, 0, frames, 20));
    ASSERT_TRUE(r);
    EXPECT_EQ(Text(*r, "TIT2"), u"H\u00e9");
    EXPECT_EQ(Text(*r, "TPE1"), u"H\u00e9");
    EXPECT_EQ(Text(*r, "TALB"), u"H\u00e9");
    EXPECT_EQ(Text(*r, "TCOM"), u"H\u00e9");
    EXPECT_EQ(Text(*r, "TPE2"), u"H_\u00e9_");
    EXPECT_EQ(Text(*r, "TBPM"), u"");
    EXPECT_EQ(Text(*r, "TIT1"), u"");
    EXPECT_EQ(Text(*r, "TXYZ"), u"");
    // Three units hold two characters and the end mark, so the four-character text returns 2.
    char16_t small[3];
    EXPECT_EQ(r->GetText(small, 3, "TPE2"), 2u) << "cut to the buffer, terminated";
    EXPECT_EQ(small[2], 0);
}

TEST(ID3v2Read, GenreResolution) {
    struct Case { const char* text; std::u16string genre; };
    // A number in parentheses is looked up, and text after it is dropped. A doubled parenthesis, a
    // number outside the list, a bare number and unknown letters come back unchanged. The names
    // must match the reader's list letter for letter.
    const std::vector<Case> cases = {
        {"(17)", u"Rock"}, {"(17)Hard", u"Rock"}, {"(RX)", u"Remix"}, {"(CR)", u"Cover"},
        {"((17)", u"((17)"}, {"Rock", u"Rock"}, {"(200)", u"(200)"}, {"(0)", u"Blues"},
        {"(125)", u"Dance Hall"}, {"(67)", u"Psychadelic"}, {"17", u"17"}, {"(x)", u"(x)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = OpenTag(Tag(3, 0, Frame23("TCON", Latin1(c.text))));
        ASSERT_TRUE(r);
        EXPECT_EQ(Get(*r, &CID3v2Read::GetGenre), c.genre);
    }
}

TEST(ID3v2Read, DatesAndTimesPerVersion) {
    struct Case { const char* name; uint8_t major; Bytes frames; std::u16string date, time; };
    const auto v23 = [](std::initializer_list<std::pair<const char*, const char*>> fs) {
        Bytes b;
        for (auto& f : fs) Append(b, Frame23(f.first, Latin1(f.second)));
        return b;
    };
    // In 2.3 the date is put together from a year frame and a day-month frame, so "2019" and
    // "0705" give 2019-05-07. "TIME" has no seconds, and they read as 00. Version 2.4 keeps
    // everything in one timestamp that may break off early. Parts that are absent become spaces,
    // which keeps the fixed width of the result.
    const std::vector<Case> cases = {
        {"2.3 full", 3, v23({{"TYER", "2019"}, {"TDAT", "0705"}, {"TIME", "1345"}}), u"2019-05-07", u"13:45:00"},
        {"2.3 year only", 3, v23({{"TYER", "2019"}}), u"2019-  -  ", u"  :  :  "},
        {"2.3 nothing", 3, v23({{"TIT2", "x"}}), u"    -  -  ", u"  :  :  "},
        {"2.4 full", 4, Frame24("TDRC", Latin1("2019-05-07T13:45:09")), u"2019-05-07", u"13:45:09"},
        {"2.4 year", 4, Frame24("TDRC", Latin1("2019")), u"2019-  -  ", u"  :  :  "},
        {"2.4 minutes", 4, Frame24("TDRC", Latin1("2019-05-07T13:45")), u"2019-05-07", u"13:45:  "},
        {"2.2", 2, [] { Bytes b = Frame22("TYE", Latin1("1999")); Append(b, Frame22("TDA", Latin1("3112"))); return b; }(),
         u"1999-12-31", u"  :  :  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = OpenTag(Tag(c.major, 0, c.frames));
        ASSERT_TRUE(r);
        EXPECT_EQ(Get(*r, &CID3v2Read::GetDate), c.date);
        EXPECT_EQ(Get(*r, &CID3v2Read::GetTime), c.time);
    }
}

TEST(ID3v2Read, FlagsAndSizesOfTheTagHeader) {
    // Unsynchronised tags yield nothing.
    auto unsync = OpenTag(Tag(3, 0x80, Frame23("TIT2", Latin1("Hidden"))));
    // The probe still returns a reader when flag 0x80 is set; it is the fields that stay empty.
    ASSERT_TRUE(unsync);
    EXPECT_EQ(Get(*unsync, &CID3v2Read::GetTitle), u"");
    // Version 2.4 frame sizes are syncsafe: 00 00 01 48 is 200 bytes, not 328.
    Bytes body = Latin1(std::string(198, 'a'));
    ASSERT_EQ(body.size(), 200u);
    Bytes frames = Frame24("TIT2", body);
    // The second frame shows that the step over the first was right: a size taken as 328 would
    // carry the search beyond the end of this 227-byte body.
    Append(frames, Frame24("TPE1", Latin1("After")));
    auto v4 = OpenTag(Tag(4, 0, frames));
    ASSERT_TRUE(v4);
    EXPECT_EQ(Get(*v4, &CID3v2Read::GetArtist), u"After");
    // Extended headers: 2.3 counts the bytes after its size field, 2.4 the whole header.
    Bytes ext23 = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
    Append(ext23, Frame23("TIT2", Latin1("Ext3")));
    auto e3 = OpenTag(Tag(3, 0x40, ext23));
    ASSERT_TRUE(e3);
    EXPECT_EQ(Get(*e3, &CID3v2Read::GetTitle), u"Ext3");
    // A footer follows the size, which counts neither header nor footer: the
    // last frame ends where the size does.
    Bytes ext24 = {0, 0, 0, 6, 1, 0};
    Append(ext24, Frame24("TIT2", Latin1("Ext4")));
    Append(ext24, Frame24("TPE1", Latin1("Last")));
    // 0x50 joins 0x40, the extended header, and 0x10, the footer.
    Bytes tag24 = Tag(4, 0x50, ext24);
    Append(tag24, Bytes{'3', 'D', 'I', 4, 0, 0x50});
    // The footer repeats the four size bytes of the header. They are copied into a temporary
    // first, because appending may move the buffer the iterators point into.
    Append(tag24, Bytes(tag24.begin() + 6, tag24.begin() + 10));
    auto e4 = OpenTag(tag24);
    ASSERT_TRUE(e4);
    EXPECT_EQ(Get(*e4, &CID3v2Read::GetTitle), u"Ext4");
    EXPECT_EQ(Get(*e4, &CID3v2Read::GetArtist), u"Last");
}

// mutagen as the referee of a version 2.4 tag with an extended header and a
// footer: both readers see every frame, the last one included.
TEST(ID3v2Read, FooterTagReadsAsMutagenReadsIt) {
    // The exit status of a bare import tells whether the referee is there; without it the whole
    // test is skipped.
    if (std::system("/usr/bin/python3 -c 'import mutagen' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3-mutagen";
    Bytes frames = {0, 0, 0, 6, 1, 0};
    Append(frames, Frame24("TIT2", Latin1("First")));
    Append(frames, Frame24("TALB", Latin1("Middle")));
    Append(frames, Frame24("TPE1", Latin1("Last")));
    Bytes tag = Tag(4, 0x50, frames);
    Append(tag, Bytes{'3', 'D', 'I', 4, 0, 0x50});
    Append(tag, Bytes(tag.begin() + 6, tag.begin() + 10));
    auto r = OpenTag(tag, 0, "footer.id3");
    ASSERT_TRUE(r);
    // Sorting by frame id makes the output independent of mutagen's own order. Errors go to the
    // same stream, so a failing script shows up in the comparison.
    const std::string listed = RunCapture(
        "/usr/bin/python3 -c 'import sys, mutagen.id3\n"
        "for f in sorted(mutagen.id3.ID3(sys.argv[1]).values(), key=lambda f: f.FrameID): print(f.FrameID, f.text[0])' '" +
        TempPath("footer.id3") + "' 2>&1");
    EXPECT_EQ(listed, "TALB Middle\nTIT2 First\nTPE1 Last\n");
    EXPECT_EQ(Get(*r, &CID3v2Read::GetTitle), u"First");
    EXPECT_EQ(Get(*r, &CID3v2Read::GetAlbum), u"Middle");
    EXPECT_EQ(Get(*r, &CID3v2Read::GetArtist), u"Last");
}

// A last frame whose size runs past the tag's end (damaged, or 0xFFFFFFFF)
// still holds its text up to that end: mutagen reads the artist, and so do
// we; both name the genre (10) "New Age".
TEST(ID3v2Read, AFrameRunningPastTheTagKeepsItsText) {
    // Without mutagen only the comparison with it is left out; the checks of our own reader still
    // run.
    const bool referee = std::system("/usr/bin/python3 -c 'import mutagen' >/dev/null 2>&1") == 0;
    // The true body has 8 bytes. The second value also covers overflow: added to an offset in 32
    // bits it would wrap round to a small number and look as if it fitted.
    for (const uint32_t size : {200u, 0xFFFFFFFFu}) {
        // With padding, the zeros up to the tag's end fall into the oversized frame, so the text
        // has to stop at its first 0.
        for (const size_t padding : {size_t{0}, size_t{20}}) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", padding " << padding);
            Bytes artist = Frame23("TPE1", Latin1("Artist"));
            // Replaces the big-endian size at bytes 4 to 7 of the frame, highest byte first: 200
            // becomes 00 00 00 C8.
            for (int i = 0; i < 4; ++i) artist[4 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
            Bytes frames = Frame23("TCON", Latin1("(10)"));
            Append(frames, Frame23("TIT2", Latin1("Title")));
            Append(frames, artist);
            auto r = OpenTag(Tag(3, 0, frames, padding), 0, "oversized.id3");
            ASSERT_TRUE(r);
            EXPECT_EQ(Get(*r, &CID3v2Read::GetGenre), u"New Age");
            EXPECT_EQ(Get(*r, &CID3v2Read::GetTitle), u"Title");
            EXPECT_EQ(Get(*r, &CID3v2Read::GetArtist), u"Artist");
            MetadataTag m;
            m.ReadFromID3(*r);
            EXPECT_EQ(m.GetField(MetadataTag::kArtist), u"Artist");
            if (!referee) continue;
            const std::string listed = RunCapture(
                "/usr/bin/python3 -c 'import sys, mutagen.id3\n"
                "for f in sorted(mutagen.id3.ID3(sys.argv[1]).values(), key=lambda f: f.FrameID): print(f.FrameID, f.text[0])' '" +
                TempPath("oversized.id3") + "' 2>&1");
            EXPECT_EQ(listed, "TCON New Age\nTIT2 Title\nTPE1 Artist\n");
        }
    }
}

TEST(ID3v2Read, UserTextsUrlsAndLyrics) {
    // A user text is found by its description: encoding byte, description, 0, value. The value
    // here has no end mark and runs to the end of the frame.
    Bytes frames = Frame23("TXXX", [] { Bytes b = {0}; Append(b, "REPLAYGAIN_TRACK_PEAK"); b.push_back(0); Append(b, "0.98"); return b; }());
    Append(frames, Frame23("TXXX", [] { Bytes b = {0}; Append(b, "REPLAYGAIN_ALBUM_GAIN"); b.push_back(0); Append(b, "-1 dB"); return b; }()));
    // The same description in UTF-16: not understood, never matches.
    Append(frames, Frame23("TXXX", Bytes{1, 0xFF, 0xFE, 'R', 0, 0, 0, 0xFF, 0xFE, '1', 0, 0, 0}));
    // A URL frame has no encoding byte; the address begins with the first byte of the body.
    Append(frames, Frame23("WPUB", [] { Bytes b; Append(b, "http://example.org/"); return b; }()));
    // The lyrics stand behind the encoding byte, a three-letter language and a description closed
    // by 0. All of these must be skipped to reach the text.
    Append(frames, Frame23("USLT", [] { Bytes b = {0}; Append(b, "eng"); Append(b, "desc"); b.push_back(0); Append(b, "line 1\nline 2"); return b; }()));
    auto r = OpenTag(Tag(3, 0, frames));
    ASSERT_TRUE(r);
    EXPECT_EQ(Get(*r, &CID3v2Read::GetTrackPeak), u"0.98");
    EXPECT_EQ(Get(*r, &CID3v2Read::GetAlbumGain), u"-1 dB");
    EXPECT_EQ(Get(*r, &CID3v2Read::GetTrackGain), u"");
    EXPECT_EQ(Get(*r, &CID3v2Read::GetPublisherUrl), u"http://example.org/");
    // A null buffer asks for the length alone: 6 + 1 + 6 = 13 characters.
    EXPECT_EQ(r->ReadLyricsFrame(nullptr, 0), 13u);
    EXPECT_EQ(Get(*r, &CID3v2Read::GetLyrics), u"line 1\nline 2");

    Bytes utf16Gain = Frame23("TXXX", Bytes{1, 0xFF, 0xFE, 'R', 0, 0, 0, '1', 0, 0, 0});
    auto u = OpenTag(Tag(3, 0, utf16Gain));
    EXPECT_EQ(Get(*u, &CID3v2Read::GetTrackGain), u"");
}

TEST(ID3v2Read, GettersNotImportedIntoTheTagsAnswerFromTheirFrames) {
    const auto user = [](const char* description, const char* text) {
        Bytes b = {0};
        Append(b, description);
        b.push_back(0);
        Append(b, text);
        return b;
    };
    Bytes v23 = Frame23("TBPM", Latin1("120"));
    Append(v23, Frame23("TIT1", Latin1("Strings")));
    Append(v23, Frame23("TDAT", Latin1("0705")));
    Append(v23, Frame23("TIME", Latin1("1345")));
    Append(v23, Frame23("TXXX", user("guitarist", "Ann")));
    Append(v23, Frame23("TXXX", user("sort guitarist", "Ann B")));
    Append(v23, Frame23("WOAF", [] { Bytes b; Append(b, "http://example.org/f"); return b; }()));
    Append(v23, Frame23("WOAR", [] { Bytes b; Append(b, "http://example.org/a"); return b; }()));
    // The 2.2 tag holds no frames for the sort name and the two URLs, which is why those rows
    // expect an empty text.
    Bytes v22 = Frame22("TBP", Latin1("96"));
    Append(v22, Frame22("TT1", Latin1("Winds")));
    Append(v22, Frame22("TDA", Latin1("3112")));
    Append(v22, Frame22("TIM", Latin1("0001")));
    Append(v22, Frame22("TXX", user("guitarist", "Bo")));
    struct Case {
        Getter getter;
        std::u16string v23, v22;
    };
    // One getter serves both versions and has to look for the id of the version at hand, such as
    // "TBPM" in 2.3 and "TBP" in 2.2.
    const Case cases[] = {{&CID3v2Read::GetBpm, u"120", u"96"},
                          {&CID3v2Read::GetContentGroup, u"Strings", u"Winds"},
                          {&CID3v2Read::GetDayMonth, u"0705", u"3112"},
                          {&CID3v2Read::GetTimeOfDay, u"1345", u"0001"},
                          {&CID3v2Read::GetGuitarist, u"Ann", u"Bo"},
                          {&CID3v2Read::GetGuitaristSort, u"Ann B", u""},
                          {&CID3v2Read::GetFileUrl, u"http://example.org/f", u""},
                          {&CID3v2Read::GetArtistUrl, u"http://example.org/a", u""}};
    auto r23 = OpenTag(Tag(3, 0, v23));
    // A separate file name, so that this write doesn't replace the file `r23` was opened on.
    auto r22 = OpenTag(Tag(2, 0, v22), 0, "tag22.bin");
    ASSERT_TRUE(r23);
    ASSERT_TRUE(r22);
    for (const Case& c : cases) {
        EXPECT_EQ(Get(*r23, c.getter), c.v23);
        EXPECT_EQ(Get(*r22, c.getter), c.v22);
    }
    EXPECT_EQ(Get(*r23, &CID3v2Read::GetBpm, 3), u"12") << "cut to the buffer, terminated";
}

TEST(ID3v2Read, PicturesByType) {
    const Bytes jpeg = FakeJpeg(300);
    // Order of the picture body: encoding, MIME type with its 0, one byte for the picture type,
    // description with its 0, then the image up to the end of the frame.
    Bytes apic = {0};
    Append(apic, "image/jpeg");
    apic.push_back(0);
    apic.push_back(0);  // type 0 (other)
    Append(apic, "cover");
    apic.push_back(0);
    Append(apic, jpeg);
    auto r = OpenTag(Tag(3, 0, Frame23("APIC", apic)));
    ASSERT_TRUE(r);
    // Type -1 accepts any picture, and a null buffer asks for the size. Asking for type 3 below
    // finds nothing, since the only picture has type 0.
    EXPECT_EQ(r->GetPicture(nullptr, 0, -1), 300u);
    Bytes got(300);
    EXPECT_EQ(r->GetPicture(got.data(), 300, -1), 300u);
    EXPECT_EQ(got, jpeg);
    EXPECT_EQ(r->GetPicture(got.data(), 300, 3), 0u);
    // One byte too few yields no partial image, only a return of 0.
    EXPECT_EQ(r->GetPicture(got.data(), 299, -1), 0u) << "a small buffer is zeroed";
    EXPECT_EQ(got[0], 0);

    // The 2.2 picture frame has a fixed three-letter format in place of the MIME type, with no 0
    // after it. The image follows the sixth byte.
    Bytes pic = {0, 'P', 'N', 'G', 3, 0};
    Append(pic, Bytes{0x89, 'P', 'N', 'G', 1, 2});
    Bytes gif = {0, 'G', 'I', 'F', 3, 0, 1, 2, 3};
    // The GIF comes first and has the requested type as well, so the reader must go on to the next
    // frame. The sizes tell them apart: 3 bytes for the GIF, 6 for the PNG.
    Bytes frames22 = Frame22("PIC", gif);
    Append(frames22, Frame22("PIC", pic));
    auto v2 = OpenTag(Tag(2, 0, frames22));
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->GetPicture(nullptr, 0, 3), 6u) << "GIF frames are passed over";
}

TEST(ID3v2Read, DamagedTagsGiveEmptyFieldsNotCrashes) {
    struct Case { const char* name; Bytes tag; };
    Bytes oversizedFrame = Frame23("TIT2", Latin1("x"));
    // Byte 4 is the highest byte of the size, so the 3-byte body now claims 0x7F000003 bytes.
    oversizedFrame[4] = 0x7F;  // frame size far past the tag's end
    Bytes hugeApic = {'A', 'P', 'I', 'C', 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    Append(hugeApic, "image/jpeg");
    // The search for the end of the MIME type has to stop at the end of the body, as no 0 follows.
    Bytes unterminated = {0};
    Append(unterminated, std::string(40, 'm'));  // MIME type without its 0
    const std::vector<Case> cases = {
        {"frame size past the tag", Tag(3, 0, oversizedFrame)},
        {"tag size 0xFFFFFFFF", [] { Bytes b = {'I', 'D', '3', 3, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}; Append(b, Frame23("TIT2", Latin1("t"))); return b; }()},
        {"picture frame claiming gigabytes", Tag(3, 0, hugeApic)},
        {"unterminated MIME type", Tag(3, 0, Frame23("APIC", unterminated))},
        {"header only", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 50}},
        {"lone encoding byte", Tag(3, 0, Frame23("TIT2", {1}))},
        {"odd UTF-16", Tag(3, 0, Frame23("TIT2", {1, 0xFF, 0xFE, 'a'}))},
        {"frame header cut", Tag(3, 0, Bytes{'T', 'I', 'T', '2', 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = OpenTag(c.tag);
        // Damage behind the tag's mark doesn't make the probe refuse; each of these cases must
        // still give a reader.
        ASSERT_TRUE(r);
        char16_t buf[64];
        // The results are left unchecked because they may differ by case; a damaged frame can
        // still hold readable text. What counts is that the calls return.
        r->GetTitle(buf, 64);
        r->GetDate(buf, 64);
        r->GetLyrics(buf, 64);
        EXPECT_EQ(r->GetPicture(nullptr, 0, -1), 0u);
        MetadataTag m;
        m.ReadFromID3(*r);
    }
}

TEST(ID3v2Create, LayoutOfFramesAndHeader) {
    CID3v2_3Create b;
    // A new builder already holds the ten-byte header with size 0, so every offset below starts
    // from 10.
    EXPECT_EQ(b.GetBytes(), (Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(b.GetTagBytes(), 0u) << "an empty tag is not written";
    EXPECT_EQ(b.AddTextFrame(u"", "TIT2"), 0u);
    // The return value is the length of the whole frame: 10 for its header, 1 for the encoding, 4
    // characters and the end mark.
    EXPECT_EQ(b.AddTextFrame(u"Rock", "TCON"), 16u);
    EXPECT_EQ(Bytes(b.GetBytes().begin() + 6, b.GetBytes().end()),
              (Bytes{0, 0, 0, 0x10, 'T', 'C', 'O', 'N', 0, 0, 0, 6, 0, 0, 0, 'R', 'o', 'c', 'k', 0}));
    // Starts over with a bare header; without it the next frame would land behind the previous one
    // and the offsets would be wrong.
    b.BeginTag();
    // These letters would fit Latin-1, yet the frame is written as UTF-16: 1 encoding byte, 2 for
    // the mark, 6 for the text and 2 for the end make 11.
    b.AddTextFrame(u"\u00e9t\u00e9", "TIT2");
    EXPECT_EQ(Bytes(b.GetBytes().begin() + 10, b.GetBytes().end()),
              (Bytes{'T', 'I', 'T', '2', 0, 0, 0, 11, 0, 0, 1, 0xFF, 0xFE, 0xE9, 0, 't', 0, 0xE9, 0, 0, 0}));
    b.BeginTag();
    b.AddTextFrame(std::u16string(188, u'a').c_str(), "TIT2");  // frame 10 + 190 = 200 bytes
    // The tag size is syncsafe: 200 = 1 * 128 + 72, stored as 01 48.
    EXPECT_EQ(Bytes(b.GetBytes().begin() + 6, b.GetBytes().begin() + 10), (Bytes{0, 0, 1, 0x48}));
    b.BeginTag();
    b.AddTrackGain(u"-3.2 dB");
    // Bytes 18 and 19 are the two flag bytes of the first frame, behind the tag header, the id and
    // the size. In 2.3 the bit 0x40 says that the frame should be discarded when the file is
    // altered, as a gain holds only for the audio it was measured on.
    EXPECT_EQ(b.GetBytes()[18], 0x40);
    EXPECT_EQ(b.GetBytes()[19], 0x00);
    b.BeginTag();
    // An address with a character outside ASCII is refused and adds nothing.
    EXPECT_EQ(b.AddUrlFrame(u"http://caf\u00e9"), 0u);
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3, 4, 5};
    EXPECT_EQ(b.AddPicture(gif.data(), 11), 0u);
    const Bytes png = {0x89, 'P', 'N', 'G', 1};
    // Frame header 10, encoding 1, "image/png" with its 0 10, type 1, empty description 1, data 5.
    // The MIME type is not passed in, so it has to come from the first bytes of the image.
    EXPECT_EQ(b.AddPicture(png.data(), 5), 10u + 1 + 10 + 1 + 1 + 5);
    EXPECT_EQ(std::string(b.GetBytes().begin() + 21, b.GetBytes().begin() + 31), std::string("image/png\0", 10));
}

// Each named adder writes its field's frame: the frame id, and for the
// ReplayGain values the user text's description ahead of the value.
TEST(ID3v2Create, NamedAddersWriteTheirFrames) {
    using Adder = uint32_t (CID3v2_3Create::*)(const char16_t*);
    // An empty `description` marks a frame without one; the check of the body below uses this to
    // choose the layout.
    const struct { Adder add; const char* id; const char* description; } cases[] = {
        {&CID3v2_3Create::AddAlbum, "TALB", ""},           {&CID3v2_3Create::AddArtist, "TPE1", ""},
        {&CID3v2_3Create::AddAlbumArtist, "TPE2", ""},     {&CID3v2_3Create::AddTitle, "TIT2", ""},
        {&CID3v2_3Create::AddGenre, "TCON", ""},           {&CID3v2_3Create::AddEncoder, "TSSE", ""},
        {&CID3v2_3Create::AddTrack, "TRCK", ""},           {&CID3v2_3Create::AddDisc, "TPOS", ""},
        {&CID3v2_3Create::AddAlbumSort, "TSOA", ""},       {&CID3v2_3Create::AddTitleSort, "TSOT", ""},
        {&CID3v2_3Create::AddAlbumArtistSort, "TSO2", ""}, {&CID3v2_3Create::AddArtistSort, "TSOP", ""},
        {&CID3v2_3Create::AddIsrc, "TSRC", ""},            {&CID3v2_3Create::AddPublisher, "TPUB", ""},
        {&CID3v2_3Create::AddTrackGain, "TXXX", "REPLAYGAIN_TRACK_GAIN"},
        {&CID3v2_3Create::AddTrackPeak, "TXXX", "REPLAYGAIN_TRACK_PEAK"},
        {&CID3v2_3Create::AddAlbumGain, "TXXX", "REPLAYGAIN_ALBUM_GAIN"},
        {&CID3v2_3Create::AddAlbumPeak, "TXXX", "REPLAYGAIN_ALBUM_PEAK"},
        {&CID3v2_3Create::AddPublisherUrl, "WPUB", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        CID3v2_3Create b;
        EXPECT_EQ((b.*c.add)(u""), 0u) << "an empty value adds nothing";
        EXPECT_EQ(b.GetTagBytes(), 0u);
        const uint32_t added = (b.*c.add)(u"x1");
        const Bytes& t = b.GetBytes();
        // The returned count includes the frame's header, so tag header plus count is the whole
        // tag.
        ASSERT_EQ(t.size(), 10u + added);
        EXPECT_EQ(std::string(t.begin() + 10, t.begin() + 14), c.id);
        const std::string body(t.begin() + 20, t.end());
        // Three layouts: the URL without an encoding byte, the user text with its description and
        // a 0 before the value, and the plain text. The lengths are spelled out because the
        // literals contain zeros, where a string would otherwise end. In "\0x1\0" the escape ends
        // before the x, which makes 4 bytes.
        const std::string expected = std::string(c.id) == "WPUB" ? std::string("x1\0", 3)
                                     : *c.description        ? std::string("\0", 1) + c.description +
                                                               std::string("\0x1\0", 4)
                                                             : std::string("\0x1\0", 4);
        EXPECT_EQ(body, expected);
    }
}

TEST(ID3v2Create, DatesAndTimes) {
    struct Case { std::u16string date, time; std::vector<std::string> frames; };
    const std::vector<Case> cases = {
        {u"2019-05-07", u"13:45:09", {"TYER2019", "TDAT0705", "TIME1345"}},
        {u"2019-  -  ", u"  :  :  ", {"TYER2019"}},
        {u"    -  -  ", u"  :  :  ", {}},
    };
    for (const auto& c : cases) {
        CID3v2_3Create b;
        // The date "2019-05-07" splits into a year frame and a day-month frame, and the seconds of
        // the time are lost. Blank parts write no frame, so a wholly blank date and time leave the
        // tag empty.
        b.AddDate(c.date.c_str());
        b.AddTime(c.time.c_str());
        std::vector<std::string> got;
        const Bytes& t = b.GetBytes();
        for (size_t p = 10; p + 10 <= t.size();) {
            // Reads only the lowest byte of the size, which is enough as these frames stay far
            // below 256 bytes.
            const size_t size = t[p + 7];
            // Joins the id and the text, leaving out the encoding byte in front and the end mark
            // behind. For "TYER" the size is 6 and the text takes bytes 11 to 14 of the frame.
            got.push_back(std::string(t.begin() + static_cast<long>(p), t.begin() + static_cast<long>(p) + 4) +
                          std::string(t.begin() + static_cast<long>(p) + 11, t.begin() + static_cast<long>(p) + 10 + static_cast<long>(size) - 1));
            p += 10 + size;
        }
        EXPECT_EQ(got, c.frames);
    }
}

TEST(ID3v2RoundTrip, EveryWrittenFieldReadsBack) {
    MetadataTag in;
    // The values mix plain text with accented and Japanese letters, and the album artist below
    // holds a character that needs two UTF-16 units, so both encodings of the builder are used.
    const std::u16string values[] = {u"Title \u00e9", u"Artist", u"Album \u65e5\u672c", u"Jazz"};
    in.SetField(MetadataTag::kTitle, values[0], false);
    in.SetField(MetadataTag::kArtist, values[1], false);
    in.SetField(MetadataTag::kAlbum, values[2], false);
    in.SetField(MetadataTag::kGenre, values[3], false);
    in.SetField(MetadataTag::kDate, u"2016-04-01", false);
    in.SetField(MetadataTag::kTime, u"08:30:00", false);
    in.SetField(MetadataTag::kSoftware, u"Lumivex", false);
    in.SetField(MetadataTag::kAlbumArtist, u"Band \U0001F3B5", false);
    in.SetField(MetadataTag::kTrackNumber, u"3/12", false);
    in.SetField(MetadataTag::kDiscNumber, u"1/2", false);
    in.SetField(MetadataTag::kAlbumSort, u"Album", false);
    in.SetField(MetadataTag::kTitleSort, u"Title", false);
    in.SetField(MetadataTag::kAlbumArtistSort, u"Band", false);
    in.SetField(MetadataTag::kArtistSort, u"Artist, The", false);
    in.SetField(MetadataTag::kTrackGain, u"-6.5 dB", false);
    in.SetField(MetadataTag::kTrackPeak, u"0.99", false);
    in.SetField(MetadataTag::kAlbumGain, u"-7 dB", false);
    in.SetField(MetadataTag::kAlbumPeak, u"1.0", false);
    in.SetField(MetadataTag::kIsrc, u"JPXX01900001", false);
    in.SetField(MetadataTag::kPublisher, u"Label", false);
    in.SetField(MetadataTag::kPublisherUrl, u"https://label.example/", false);
    CID3v2_3Create b;
    in.WriteToID3(b);
    in.WritePublisherUrl(b);
    const Bytes jpeg = FakeJpeg(500);
    b.AddPicture(jpeg.data(), 500);
    auto r = OpenTag(b.GetBytes(), 0, "roundtrip.bin");
    ASSERT_TRUE(r);
    MetadataTag out;
    out.ReadFromID3(*r);
    // Compares by field index. The year is checked apart, because `in` was given only a date and
    // the year must come back out of it.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25, 26}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out.GetField(i), in.GetField(i));
    }
    EXPECT_EQ(out.GetField(MetadataTag::kYear), u"2016");
    Bytes pic(500);
    // The builder's picture is found under type 0.
    EXPECT_EQ(r->GetPicture(pic.data(), 500, 0), 500u);
    EXPECT_EQ(pic, jpeg);
}

TEST(ID3v2RoundTrip, OutsideReaderSeesTitleArtistAlbumAndPicture) {
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    // A short MP3 without a tag of its own, then our tag in front of it.
    const std::string raw = TempPath("raw.mp3");
    // Both write options are off so that the file holds bare audio frames, and the tag put in
    // front is the only one a reader can find.
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.2 -c:a libmp3lame "
                            "-write_id3v2 0 -write_xing 0 " + raw + " 2>&1";
    // At this log level ffmpeg prints nothing on success, so any output counts as a missing
    // encoder.
    if (!RunCapture(cmd).empty() || ReadFile(raw).empty()) GTEST_SKIP() << "no MP3 encoder in ffmpeg";
    MetadataTag in;
    in.SetField(MetadataTag::kTitle, u"T\u00eftle", false);
    in.SetField(MetadataTag::kArtist, u"Some Artist", false);
    in.SetField(MetadataTag::kAlbum, u"\u30a2\u30eb\u30d0\u30e0", false);
    CID3v2_3Create b;
    in.WriteToID3(b);
    const Bytes jpeg = FakeJpeg(200);
    b.AddPicture(jpeg.data(), 200);
    // The tag must come first: ffprobe reads its size from the header and finds the audio right
    // behind it.
    Bytes file = b.GetBytes();
    Append(file, ReadFile(raw));
    const std::string tagged = TempPath("tagged.mp3");
    WriteFile(tagged, file);
    const std::string out = RunCapture("ffprobe -v error -show_entries format_tags:stream=codec_type,codec_name:"
                                       "stream_disposition=attached_pic -of default=nw=1 " + tagged);
    EXPECT_NE(out.find("TAG:title=T\xC3\xAFtle"), std::string::npos) << out;
    EXPECT_NE(out.find("TAG:artist=Some Artist"), std::string::npos) << out;
    EXPECT_NE(out.find("TAG:album=\xE3\x82\xA2\xE3\x83\xAB\xE3\x83\x90\xE3\x83\xA0"), std::string::npos) << out;
    // ffprobe shows an embedded cover as a video stream with this mark set, which proves that the
    // picture frame was understood.
    EXPECT_NE(out.find("attached_pic=1"), std::string::npos) << out;
}
