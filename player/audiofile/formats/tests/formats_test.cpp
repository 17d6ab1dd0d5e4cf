// Export capability lists, the 23-field tag with its ID3v2 mapping, and ID3v1.
#include <player/audiofile/formats/CID3v1FileRead.h>
#include <player/audiofile/formats/ExportFormats.h>
#include <player/audiofile/formats/MetadataTag.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>

#include <shared/audiofile/CID3v2Read.h>
#include <shared/audiofile/CID3v2_3Create.h>

#include <gtest/gtest.h>

#include <memory>

using namespace audiotest;
using Tag = Lumivex::MetadataTag;

// Runs each format name through the same set of queries and compares whole vectors, so the order
// of the entries counts as well as their values. The checks after the loop cover lists that change
// with channel count or sample rate.
TEST(ExportFormats, CapabilityListsByFormatName) {
    using U16 = std::vector<uint16_t>;
    using U32 = std::vector<uint32_t>;
    const U32 pcmRates = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    const U32 dsdRates = {2822400, 5644800, 11289600};
    struct Row {
        const char* name;
        const char* extension;
        bool taggable;
        U16 channels;
        U32 rates;       // for 2 channels
        U16 bits;        // at 44100 Hz (at 2822400 Hz for DSD)
    };
    // Aliases such as "aiff" and "aif" have rows of their own and must give equal answers, and
    // "WAV" and "Wave" show that letter case in the name does not matter. "aac" and "alac" have an
    // extension but empty lists, while "ogg" stands for an unsupported name: it yields an empty
    // extension, false and empty lists instead of an error.
    const Row rows[] = {
        {"bwf", ".wav", false, {1, 2}, pcmRates, {16, 24, 32}},
        {"WAV", ".wav", false, {1, 2}, pcmRates, {16, 24, 32}},
        {"Wave", ".wav", false, {1, 2}, pcmRates, {16, 24, 32}},
        {"aiff", ".aif", true, {1, 2}, pcmRates, {16, 24}},
        {"aif", ".aif", true, {1, 2}, pcmRates, {16, 24}},
        {"dsdiff", ".dff", false, {1, 2}, dsdRates, {1}},
        {"dff", ".dff", false, {1, 2}, dsdRates, {1}},
        {"dsf", ".dsf", true, {1, 2}, dsdRates, {1}},
        {"wsd", ".wsd", false, {1, 2}, dsdRates, {1}},
        {"flac", ".flac", true, {1, 2}, pcmRates, {16, 24}},
        {"wma", ".wma", true, {1, 2}, {44100, 48000}, {16}},
        // Not writable here: no channel count hides them from the choices.
        {"wma-l", ".wma", true, {}, {44100, 48000, 88200, 96000}, {16, 24}},
        {"wma-p", ".wma", true, {}, {44100, 48000, 88200, 96000}, {16, 24}},
        {"mp3", ".mp3", false, {1, 2}, {44100, 48000}, {24}},
        {"aac", ".m4a", false, {}, {}, {}},
        {"alac", ".m4a", false, {}, {}, {}},
        {"ogg", "", false, {}, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A row whose only depth is 1 bit is a DSD format. Its depths are then asked for at
        // 2822400 Hz, since 44100 is not among its rates; all other rows, including those with no
        // depths, use 44100.
        const bool dsd = r.bits == U16{1};
        EXPECT_EQ(Lumivex::GetExportFileExtension(r.name), r.extension);
        EXPECT_EQ(Lumivex::IsTaggableExportFormat(r.name), r.taggable);
        EXPECT_EQ(Lumivex::GetExportChannelCounts(r.name), r.channels);
        EXPECT_EQ(Lumivex::GetExportSampleRates(r.name, 2), r.rates);
        EXPECT_EQ(Lumivex::GetExportBitDepths(r.name, dsd ? 2822400 : 44100), r.bits);
        // The string_view makes this a comparison of text, where two const char pointers would
        // compare addresses. The three names left out are those with bit rate lists, checked after
        // the loop; "wma-l" is not left out, so it must report none.
        if (r.name != std::string_view("wma") && r.name != std::string_view("wma-p") && r.name != std::string_view("mp3")) {
            EXPECT_TRUE(Lumivex::GetExportBitRates(r.name, 2, 44100, 16).empty());
        }
    }
    // The cases where a list depends on the other arguments.
    EXPECT_EQ(Lumivex::GetExportSampleRates("wma", 1), U32{44100});
    EXPECT_TRUE(Lumivex::GetExportSampleRates("wma", 6).empty());
    // 176400 Hz is above the highest rate listed for "wma-l", so no depth is offered. At 96000 Hz
    // only 24 bits remain, although the table row shows both 16 and 24 at 44100 Hz.
    EXPECT_TRUE(Lumivex::GetExportBitDepths("wma-l", 176400).empty());
    EXPECT_EQ(Lumivex::GetExportBitDepths("wma-l", 96000), U16{24});
    EXPECT_EQ(Lumivex::GetExportBitDepths("wma-p", 48000), (U16{16, 24}));
    EXPECT_EQ(Lumivex::GetExportBitDepths("wma-p", 88200), U16{24});
    // Rates are in bits per second and are compared exactly, so 20008 must not be rounded to
    // 20000.
    EXPECT_EQ(Lumivex::GetExportBitRates("wma", 1, 44100, 16), (U32{20008, 32024, 48024}));
    EXPECT_EQ(Lumivex::GetExportBitRates("wma", 2, 48000, 16), (U32{64008, 96000, 128016, 160008, 192000}));
    EXPECT_EQ(Lumivex::GetExportBitRates("wma-p", 2, 88200, 24), (U32{128016, 192016, 256016, 384008, 440016}));
    // Only the first entry is checked here, which fixes 48000 as the start of the list.
    EXPECT_EQ(Lumivex::GetExportBitRates("wma-p", 2, 48000, 16).front(), 48000u);
    EXPECT_EQ(Lumivex::GetExportBitRates("mp3", 1, 44100, 24), (U32{48000, 56000, 64000, 80000, 96000, 112000, 128000}));
    EXPECT_EQ(Lumivex::GetExportBitRates("MP3", 2, 48000, 24).size(), 7u);
    EXPECT_TRUE(Lumivex::GetExportBitRates("mp3", 6, 44100, 24).empty());
}

// The third argument is the number of tracks and the fourth a zero-based index, so index 3 of 4
// becomes "trk4". With a single track the suffix is left out entirely.
TEST(LumivexExportFormats, TrackFilesAreNumberedFromOneOnlyWhenASongHasSeveral) {
    EXPECT_EQ(Lumivex::MakeTrackFileName("Out/Song", ".wav", 1, 0), "Out/Song.wav");
    EXPECT_EQ(Lumivex::MakeTrackFileName("Out/Song", ".wav", 4, 0), "Out/Song.trk1.wav");
    EXPECT_EQ(Lumivex::MakeTrackFileName("Out/Song", ".wav", 4, 3), "Out/Song.trk4.wav");
    // A dot already in the base name is kept: "Live.1" is not cut at ".1" before the suffix and
    // extension are added.
    EXPECT_EQ(Lumivex::MakeTrackFileName("Live.1", ".dsf", 2, 1), "Live.1.trk2.dsf");
}

TEST(LumivexTag, NumbersItsFieldsAndKeepsTheUnknownDateForm) {
    Tag t;
    // Field numbers are plain indexes from 0 to 22, so the last one, kPublisherUrl, is the count
    // minus one. Loops over all the fields rely on this.
    EXPECT_EQ(Tag::kFieldCount, 23);
    EXPECT_EQ(Tag::kTrackGain, 16);
    EXPECT_EQ(Tag::kPublisherUrl, 22);
    EXPECT_EQ(t.GetField(Tag::kDate), u"    -  -  ");
    EXPECT_EQ(t.GetField(Tag::kTime), u"  :  :  ");
    // The unknown-date form counts as a date for the readers (no file time)
    // but is no date to write.
    EXPECT_TRUE(t.hasRecDate());
    EXPECT_FALSE(t.hasKnownRecDate());
    t.setField(Tag::kDate, u"2001-02-03");
    EXPECT_TRUE(t.hasRecDate());
    EXPECT_TRUE(t.hasKnownRecDate());
    // An empty date differs from the unknown form: it fails both checks, whereas the unknown form
    // fails only hasKnownRecDate.
    t.setField(Tag::kDate, u"");
    EXPECT_FALSE(t.hasRecDate());
    EXPECT_FALSE(t.hasKnownRecDate());
    // The two trailing spaces are dropped and the accented letter becomes one UTF-16 unit, leaving
    // four characters.
    t.SetFieldMultiByte(Tag::kTitle, "Caf\u00e9  ");
    EXPECT_EQ(t.GetField(Tag::kTitle), u"Caf\u00e9");
    // An index outside 0 to 22 is tolerated on both sides: the write has no effect and the read
    // returns an empty string.
    t.setField(99, u"ignored");
    EXPECT_TRUE(t.GetField(99).empty());
    // Every field survives the trip through the library's record.
    Tag all;
    // Each field gets its own value, from "va" for field 0 to "vw" for field 22, so two fields
    // swapped in either conversion would show up as a mismatch.
    for (int i = 0; i < Tag::kFieldCount; ++i) all.setField(i, u"v" + std::u16string(1, char16_t(u'a' + i)));
    const Tag back = Tag::FromLibrary(all.ToLibrary());
    for (int i = 0; i < Tag::kFieldCount; ++i) EXPECT_EQ(back.GetField(i), all.GetField(i)) << i;
}

// Writes one tag holding all the rows to a file, checks the raw frames with the library's reader,
// then loads them into a fresh tag and compares that with the original values.
TEST(LumivexTag, Id3v2MappingBothWays) {
    // Field, value, the frame it is written as and the frame text read back.
    struct Row { int field; const char16_t* value; const char* frame; const char* description; const char16_t* frameText; };
    // Frame text equals the field value except for date and time. "2019-05-07" leaves only "2019"
    // in TYER, with day and month in TDAT, and "12:34:00" becomes "1234". TIME holds no seconds,
    // so the time survives the round trip here because its seconds are zero.
    const Row rows[] = {
        {Tag::kTitle, u"Title", "TIT2", nullptr, u"Title"},
        {Tag::kArtist, u"Artist", "TPE1", nullptr, u"Artist"},
        {Tag::kAlbum, u"Album", "TALB", nullptr, u"Album"},
        {Tag::kGenre, u"Jazz", "TCON", nullptr, u"Jazz"},
        {Tag::kDate, u"2019-05-07", "TYER", nullptr, u"2019"},
        {Tag::kTime, u"12:34:00", "TIME", nullptr, u"1234"},
        {Tag::kEquipment, u"Recorder 2", "TSSE", nullptr, u"Recorder 2"},
        {Tag::kAlbumArtist, u"Band", "TPE2", nullptr, u"Band"},
        {Tag::kAlbumSort, u"Album, The", "TSOA", nullptr, u"Album, The"},
        {Tag::kTitleSort, u"Title, A", "TSOT", nullptr, u"Title, A"},
        {Tag::kAlbumArtistSort, u"Band, The", "TSO2", nullptr, u"Band, The"},
        {Tag::kArtistSort, u"Artist, An", "TSOP", nullptr, u"Artist, An"},
        {Tag::kTrackNumber, u"3/12", "TRCK", nullptr, u"3/12"},
        {Tag::kDiscNumber, u"1/2", "TPOS", nullptr, u"1/2"},
        {Tag::kTrackGain, u"-6.1 dB", "TXXX", "REPLAYGAIN_TRACK_GAIN", u"-6.1 dB"},
        {Tag::kTrackPeak, u"0.98", "TXXX", "REPLAYGAIN_TRACK_PEAK", u"0.98"},
        {Tag::kAlbumGain, u"-5.0 dB", "TXXX", "REPLAYGAIN_ALBUM_GAIN", u"-5.0 dB"},
        {Tag::kAlbumPeak, u"0.99", "TXXX", "REPLAYGAIN_ALBUM_PEAK", u"0.99"},
        {Tag::kIsrc, u"JPXX01900001", "TSRC", nullptr, u"JPXX01900001"},
        {Tag::kPublisher, u"Label", "TPUB", nullptr, u"Label"},
    };
    Tag written;
    for (const Row& r : rows) written.setField(r.field, r.value);
    written.setField(Tag::kPublisherUrl, u"http://label.example/");  // read only, never written
    CID3v2_3Create builder;
    written.writeID3v2Frames(builder);
    const std::string path = TempPath("mapping.id3");
    WriteBytes(path, builder.GetBytes());
    std::unique_ptr<CID3v2Read> reader(CimaroFileUtil::CreateID3v2ReadObject(path.c_str(), 0));
    ASSERT_NE(reader, nullptr);
    char16_t text[256];
    for (const Row& r : rows) {
        SCOPED_TRACE(r.frame);
        // The four gain and peak rows share the frame id TXXX, so only the description tells them
        // apart. The other rows have a null description and are looked up by id alone.
        const uint32_t n = r.description ? reader->GetUserText(text, 256, r.frame, r.description)
                                         : reader->GetText(text, 256, r.frame);
        // The count is the text length without a terminator, as the string built from it must
        // equal the expected text. Zero means nothing was found, and the assertion then ends the
        // whole test.
        ASSERT_GT(n, 0u);
        EXPECT_EQ(std::u16string(text, n), r.frameText);
    }
    EXPECT_TRUE(reader->FindFrame("TDAT", true)) << "day and month of a full date";
    EXPECT_FALSE(reader->FindFrame("WPUB", true));

    Tag read;
    read.readFromID3v2(*reader);
    read.readID3v2_3Extra(*reader);
    // Compares with the field value, not the frame text, so the date must be put together again
    // from its two frames.
    for (const Row& r : rows) EXPECT_EQ(read.GetField(r.field), r.value) << r.frame;
    EXPECT_TRUE(read.GetField(Tag::kPublisherUrl).empty());
}

// The publisher URL is the step after the frames: the frames leave a URL
// alone, and the next step takes the tag's (trailing spaces removed).
TEST(LumivexTag, ThePublisherUrlIsReadAfterTheFrames) {
    CID3v2_3Create builder;
    builder.AddTextFrame(u"Title", "TIT2");
    builder.AddUrlFrame(u"http://label.example/  ");
    const std::string path = TempPath("url.id3");
    WriteBytes(path, builder.GetBytes());
    std::unique_ptr<CID3v2Read> reader(CimaroFileUtil::CreateID3v2ReadObject(path.c_str(), 0));
    ASSERT_NE(reader, nullptr);

    Tag read;
    // A value set beforehand shows that the frame step leaves the field alone; with an empty
    // field, untouched and cleared would look the same. It also shows that the next step replaces
    // a URL already present.
    read.setField(Tag::kPublisherUrl, u"http://before.example/");
    read.readFromID3v2(*reader);
    EXPECT_EQ(read.GetField(Tag::kTitle), u"Title");
    EXPECT_EQ(read.GetField(Tag::kPublisherUrl), u"http://before.example/");
    read.readID3v2_3Extra(*reader);
    EXPECT_EQ(read.GetField(Tag::kPublisherUrl), u"http://label.example/");
}

TEST(LumivexTag, AnUndatedTagWritesNoDateOrTimeFrames) {
    Tag undated;  // date and time in their unknown forms
    undated.setField(Tag::kTitle, u"Only a title");
    CID3v2_3Create builder;
    undated.writeID3v2Frames(builder);
    const std::string path = TempPath("undated.id3");
    WriteBytes(path, builder.GetBytes());
    std::unique_ptr<CID3v2Read> reader(CimaroFileUtil::CreateID3v2ReadObject(path.c_str(), 0));
    ASSERT_NE(reader, nullptr);
    for (const char* frame : {"TYER", "TDAT", "TIME"}) EXPECT_FALSE(reader->FindFrame(frame, true)) << frame;
    // Proves that a tag was really written, so the missing date and time frames are not just the
    // result of an empty file.
    EXPECT_TRUE(reader->FindFrame("TIT2", true));
}

TEST(Id3v1, ReadsTheTagFfmpegWroteIntoAnMp3) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const std::string mp3 = TempPath("tagged.mp3");
    // ffmpeg's MP3 output has no ID3v1 tag by default, so -write_id3v1 1 is needed. The path is in
    // single quotes because the command goes through a shell.
    ASSERT_TRUE(RunQuietly("ffmpeg -v error -y -f lavfi -i sine=d=0.2 -c:a libmp3lame -write_id3v1 1 "
                           "-metadata title='Song Title' -metadata artist=Someone -metadata album='An Album' "
                           "-metadata date=1999 -metadata track=7 -metadata genre=Rock '" + mp3 + "'"));
    Lumivex::CID3v1FileRead file;
    ASSERT_EQ(file.Open(mp3.c_str()), 0);
    const Lumivex::CID3v1& v1 = file.GetTag();
    EXPECT_EQ(v1.GetTitle(), "Song Title");
    EXPECT_EQ(v1.GetArtist(), "Someone");
    EXPECT_EQ(v1.GetAlbum(), "An Album");
    EXPECT_EQ(v1.GetYear(), "1999");
    // ID3v1 stores only a year, so month and day stay blank in the same layout as the tag's
    // unknown date.
    EXPECT_EQ(v1.GetRecDate(), "1999-  -  ");
    EXPECT_EQ(v1.GetTrackNumber(), "7");
    EXPECT_EQ(v1.GetGenre(), "Rock");

    // Completing a tag fills only what is still empty.
    Tag tag;
    tag.setField(Tag::kTitle, u"Kept");
    // A new tag's date holds the unknown form rather than an empty string, so it is cleared here
    // to count as still empty. The title set above is the opposite case and must not be replaced
    // by "Song Title".
    tag.setField(Tag::kDate, u"");
    ASSERT_TRUE(Lumivex::CompleteFromID3v1(tag, mp3.c_str()));
    EXPECT_EQ(tag.GetField(Tag::kTitle), u"Kept");
    EXPECT_EQ(tag.GetField(Tag::kArtist), u"Someone");
    EXPECT_EQ(tag.GetField(Tag::kDate), u"1999-  -  ");
    EXPECT_EQ(tag.GetField(Tag::kTrackNumber), u"7");
    EXPECT_EQ(tag.GetField(Tag::kGenre), u"Rock");
}

TEST(Id3v1, TagLayoutEdgesAndFilesWithoutATag) {
    struct Case { uint8_t track, genre; const char* year; const char* date; const char* trackText; const char* genreText; };
    // Track 0 means no track number, while 255 is still a valid one. Genre 125 is the last value
    // with a name here; 126 and 255 give empty text. The year "99  " is not four digits, so the
    // date falls back to the unknown form.
    const Case cases[] = {
        {0, 40, "    ", "    -  -  ", "", "AlternRock"},
        {12, 125, "2001", "2001-  -  ", "12", "Dance Hall"},
        {1, 126, "99  ", "    -  -  ", "1", ""},
        {255, 255, "1999", "1999-  -  ", "255", ""},
    };
    for (const Case& c : cases) {
        // The 300 filler bytes put the tag at offset 300 of a 428-byte file, so it is found only
        // by looking at the last 128 bytes.
        std::vector<uint8_t> bytes(300, 0xAA);
        std::vector<uint8_t> tag(128, ' ');
        std::memcpy(tag.data(), "TAG", 3);
        // The year starts at 93, after the 3-byte marker and three 30-byte text fields.
        std::memcpy(tag.data() + 93, c.year, 4);
        // A zero in byte 125 marks byte 126 as a track number; otherwise both would belong to the
        // comment text.
        tag[125] = 0;
        tag[126] = c.track;
        tag[127] = c.genre;
        bytes.insert(bytes.end(), tag.begin(), tag.end());
        const std::string path = TempPath("v1.bin");
        WriteBytes(path, bytes);
        Lumivex::CID3v1FileRead file;
        ASSERT_EQ(file.Open(path.c_str()), 0);
        // The title field is filled with spaces, which must read back as empty.
        EXPECT_EQ(file.GetTag().GetTitle(), "");
        EXPECT_EQ(file.GetTag().GetRecDate(), c.date);
        EXPECT_EQ(file.GetTag().GetTrackNumber(), c.trackText);
        EXPECT_EQ(file.GetTag().GetGenre(), c.genreText);
        EXPECT_TRUE(file.IsOpen());
        file.close();
        EXPECT_FALSE(file.IsOpen());
    }
    Lumivex::CID3v1FileRead file;
    const std::string shortFile = TempPath("short.bin"), noTag = TempPath("notag.bin");
    // The marker alone is not enough: a file shorter than 128 bytes gives the same result, 4, as
    // one that is long enough but has no marker. A file that cannot be found gives 2.
    WriteBytes(shortFile, {'T', 'A', 'G'});
    WriteBytes(noTag, std::vector<uint8_t>(200, 'x'));
    EXPECT_EQ(file.Open(shortFile.c_str()), 4);
    EXPECT_EQ(file.Open(noTag.c_str()), 4);
    // A failed Open leaves the object closed, and the same object can be used for the next
    // attempt.
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Open(TempPath("missing.bin").c_str()), 2);
    Tag untouched;
    EXPECT_FALSE(Lumivex::CompleteFromID3v1(untouched, noTag.c_str()));
    EXPECT_TRUE(untouched.GetField(Tag::kTitle).empty());
}
