/*
 * Checks how a tag record stores text, judges dates and takes over the fields of an ID3 tag.
 * Fields are UTF-16 strings reached by index, with UTF-8 variants beside them, and a flag on each
 * setter chooses whether trailing spaces are cut. Date and time are never blank in a new or
 * cleared record but hold a spaced pattern, so an empty string does not mean "unknown" there.
 */
#include <shared/audiofile/CID3v2Read.h>
#include <shared/audiofile/MetadataTag.h>

#include <gtest/gtest.h>

#include "test_files.h"

TEST(MetadataTag, NewRecordHoldsOnlyThePlaceholders) {
    MetadataTag t;
    for (int i = 0; i < MetadataTag::kFieldCount; ++i) {
        SCOPED_TRACE(i);
        if (i == MetadataTag::kDate) {
            EXPECT_EQ(t.GetField(i), u"    -  -  ");
        } else if (i == MetadataTag::kTime) {
            EXPECT_EQ(t.GetField(i), u"  :  :  ");
        } else {
            EXPECT_EQ(t.GetField(i), u"");
        }
    }
    EXPECT_EQ(t.GetField(27), u"");
    t.SetField(-1, u"ignored", false);
    t.SetField(MetadataTag::kTitle, u"word   ", true);
    EXPECT_EQ(t.GetField(MetadataTag::kTitle), u"word");
    t.SetField(MetadataTag::kTitle, u"   ", true);
    EXPECT_EQ(t.GetField(MetadataTag::kTitle), u"");
    t.SetField(MetadataTag::kTitle, u"word   ", false);
    EXPECT_EQ(t.GetField(MetadataTag::kTitle), u"word   ");
    // The bytes C3 B6 are the UTF-8 form of U+00F6, so the field holds five UTF-16 units after the
    // trailing space is cut, and converting back restores both bytes.
    t.SetFieldMultiByte(MetadataTag::kArtist, "Bj\xC3\xB6rk ", true);
    EXPECT_EQ(t.GetField(MetadataTag::kArtist), u"Bj\u00f6rk");
    EXPECT_EQ(t.GetFieldMultiByte(MetadataTag::kArtist), "Bj\xC3\xB6rk");
    EXPECT_FALSE(t.IsFieldPrintable(MetadataTag::kArtist));
    EXPECT_TRUE(t.IsFieldPrintable(MetadataTag::kTitle));
    t.Clear();
    EXPECT_EQ(t.GetField(MetadataTag::kTitle), u"");
    EXPECT_EQ(t.GetField(MetadataTag::kTime), u"  :  :  ");
}

TEST(MetadataTag, HasDateTable) {
    // has: readers keep the field (no file time); known: writers store it.
    struct Case { std::u16string date; bool has, known; };
    const std::vector<Case> cases = {
        {u"2016-04-01", true, true}, {u"1999", true, true}, {u"99", false, false}, {u"-5-01-01", false, false},
        // The unknown-date form reads as 0: a date for the readers, nothing to write.
        {u"    -  -  ", true, false}, {u"    -  -", true, false}, {u"", false, false},
        {u"2019-  -  ", true, true}, {u"-0000", true, true},
    };
    for (const auto& c : cases) {
        MetadataTag t;
        // Trimming stays off because trailing spaces are part of the cases: the unknown-date
        // pattern is tried with and without them.
        t.SetField(MetadataTag::kDate, c.date, false);
        EXPECT_EQ(t.HasDate(), c.has) << std::string(c.date.begin(), c.date.end());
        EXPECT_EQ(t.HasKnownDate(), c.known) << std::string(c.date.begin(), c.date.end());
    }
}

TEST(MetadataTag, ReadFromID3KeepsFieldsTheTagLacks) {
    using namespace testfiles;
    Bytes tag;
    Append(tag, "ID3");
    Append(tag, Bytes{3, 0, 0});
    Bytes frame;
    Append(frame, "TIT2");
    // The frame size is 7: one encoding byte and the six characters of "Title ". The three zeros
    // below are two flag bytes and that encoding byte.
    AppendBE(frame, 7, 4);
    Append(frame, Bytes{0, 0, 0});
    Append(frame, "Title ");
    // The tag header carries the length of what follows it, here 17 bytes, so the frame has to be
    // built first.
    Append(tag, Syncsafe(static_cast<uint32_t>(frame.size())));
    Append(tag, frame);
    WriteFile(TempPath("title_only.bin"), tag);
    std::unique_ptr<CID3v2Read> r(CimaroFileUtil::CreateID3v2ReadObject(TempPath("title_only.bin").c_str(), 0));
    ASSERT_TRUE(r);
    MetadataTag t;
    t.SetField(MetadataTag::kAlbum, u"Kept", false);
    t.ReadFromID3(*r);
    EXPECT_EQ(t.GetField(MetadataTag::kTitle), u"Title") << "trimmed";
    EXPECT_EQ(t.GetField(MetadataTag::kAlbum), u"Kept");
    EXPECT_EQ(t.GetField(MetadataTag::kDate), u"    -  -") << "a tag without date frames gives the placeholder, trimmed";
    EXPECT_FALSE(t.HasKnownDate());
}
