// FLAC written by us is judged by flac, metaflac and ffmpeg; FLAC written by
// ffmpeg and sox is read against ffmpeg's own decoding.
#include <player/audiofile/formats/CFlacFile.h>
#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>
#include <player/audiofile/testsupport/FileSizeLimit.h>
#include <shared/audiofile/AudioHelpers.h>

#include "../src/FlacFrameReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

using namespace audiotest;
using Lumivex::CFlacFileRead;

namespace {
// Tests in this file assert on this instead of skipping, so a missing tool is a failure.
bool HaveFlacReferees() { return HaveTool("ffmpeg") && HaveTool("flac") && HaveTool("metaflac") && HaveTool("sox"); }

// A small real PNG (16 x 8 pixels) made by ffmpeg.
std::string MakeFlacPng() {
    // Width and height differ, so a header that swaps them is caught when metaflac lists 16 and 8.
    const std::string path = TempPath("cover.png");
    RunQuietly("ffmpeg -v error -y -f lavfi -i color=c=red:s=16x8 -frames:v 1 '" + path + "'");
    return path;
}

// Writes `frames` of the test signal through the factory's FLAC writer.
std::vector<int32_t> WriteFlac(const std::string& path, uint16_t channels, uint32_t bits, uint32_t frames,
                               const MetadataTag* tag) {
    // The factory has already created the file when it returns. The tag is then copied into the
    // writer before the first WriteInt, the order that the tests of tags rely on.
    std::unique_ptr<CAudioFileWriteBase> w(
        Lumivex::CreateExtendedAudioFileWriteObject(path.c_str(), "FLAC", 48000, bits, channels, 0));
    EXPECT_NE(w, nullptr);
    // EXPECT_NE does not leave the function, so this return keeps a null writer from being used
    // below.
    if (!w) return {};
    EXPECT_STREQ(w->GetFormatName(), "FLAC");
    if (tag) *w->GetMetadata() = *tag;
    const std::vector<int16_t> signal = TestSignal16(frames, channels, bits);
    std::vector<std::vector<int32_t>> data(channels, std::vector<int32_t>(frames));
    std::vector<int32_t> expected;
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c) {
            // 24-bit files get a low byte as well; the writer must keep every bit.
            int32_t v = int32_t{signal[size_t{i} * channels + c]} << 16;
            // Samples sit at the top of the 32 bits. The 16-bit signal fills bits 16 to 31 and
            // this byte bits 8 to 15, so frame 1 of channel 0 gets 37 << 8 = 0x2500. The lowest
            // eight bits stay zero, as a 24-bit file cannot hold them.
            if (bits == 24) v |= static_cast<int32_t>((i * 37 + c) & 0xFF) << 8;
            data[c][i] = v;
            expected.push_back(v);
        }
    std::vector<int32_t*> ptrs;
    for (auto& d : data) ptrs.push_back(d.data());
    // In two writes, the second one odd-sized.
    EXPECT_EQ(w->WriteInt(ptrs.data(), 1000), 1000u);
    for (auto& p : ptrs) p += 1000;
    EXPECT_EQ(w->WriteInt(ptrs.data(), frames - 1000), frames - 1000);
    // Counts frames, not samples: a stereo file of 6000 frames reports 6000.
    EXPECT_EQ(w->GetWrittenLength(), frames);
    // Closed before returning, since callers hand the path straight to other programs.
    EXPECT_EQ(w->Close(), 0);
    return expected;
}

// The chunk is the caller's choice so that reads can be made to straddle FLAC frames; the result
// must not depend on it.
std::vector<int32_t> ReadAllFlac(CAudioPlayerInput& r, uint32_t chunk) {
    const uint16_t channels = r.GetChannels();
    std::vector<std::vector<int32_t>> data(channels, std::vector<int32_t>(chunk));
    std::vector<int32_t*> ptrs;
    for (auto& d : data) ptrs.push_back(d.data());
    std::vector<int32_t> out;
    while (uint32_t got = r.ReadInt(ptrs.data(), chunk, 0))
        for (uint32_t i = 0; i < got; ++i)
            for (uint16_t c = 0; c < channels; ++c) out.push_back(data[c][i]);
    return out;
}
}  // namespace

TEST(Flac, OurFilesPassFlacTestAndDecodeBitExactInFfmpeg) {
    ASSERT_TRUE(HaveFlacReferees()) << "flac, metaflac, sox or ffmpeg is missing: tools/setup.sh installs them";
    struct Case { const char* name; uint16_t channels; uint32_t bits; };
    for (const Case c : {Case{"s16.flac", 2, 16}, Case{"m24.flac", 1, 24}}) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath(c.name);
        const std::vector<int32_t> expected = WriteFlac(path, c.channels, c.bits, 6000, nullptr);
        // flac -t decodes the whole file and compares it with the MD5 sum in the stream header, so
        // it judges the header as well as the frames.
        EXPECT_TRUE(RunQuietly("flac -t -s '" + path + "'"));
        EXPECT_EQ(DecodeWithFfmpeg(path), expected);
        // And ours reads it back the same.
        CFlacFileRead r;
        ASSERT_EQ(r.Open(path.c_str()), audiofile::kFileOk);
        EXPECT_EQ(r.GetBitsPerSample(), c.bits);
        EXPECT_EQ(r.GetLength(), 6000);
        // 777 does not divide 6000: seven full reads give 5439 frames, the eighth the last 561,
        // and the ninth returns 0.
        EXPECT_EQ(ReadAllFlac(r, 777), expected);
    }
}

TEST(Flac, TagsAndFrontCoverReachMetaflac) {
    ASSERT_TRUE(HaveFlacReferees()) << "flac, metaflac, sox or ffmpeg is missing: tools/setup.sh installs them";
    const std::string png = MakeFlacPng();
    MetadataTag tag;
    tag.SetField(MetadataTag::kTitle, u"Caf\u00e9 Song", false);
    tag.SetField(MetadataTag::kArtist, u"Artist", false);
    tag.SetField(MetadataTag::kAlbum, u"Album", false);
    tag.SetField(MetadataTag::kAlbumArtist, u"Band", false);
    tag.SetField(MetadataTag::kTrackNumber, u"3", false);
    tag.SetField(MetadataTag::kTrackGain, u"-6.5 dB", false);
    // Only the year goes into the file: the comments below say DATE=2019, and our reader gives it
    // back with blanks for month and day.
    tag.SetField(MetadataTag::kDate, u"2019-05-07", false);
    tag.SetFieldMultiByte(MetadataTag::kPictureSource, png, false);
    const std::string path = TempPath("tagged.flac");
    WriteFlac(path, 2, 16, 4000, &tag);
    EXPECT_TRUE(RunQuietly("flac -t -s '" + path + "'"));

    const std::string comments = RunCapture("metaflac --export-tags-to=- '" + path + "'");
    // The whole text is compared, so the order of the comments is fixed too, and a stray one, such
    // as the picture's source path, would fail.
    EXPECT_EQ(comments,
              "TITLE=Caf\u00e9 Song\nARTIST=Artist\nALBUM=Album\nALBUMARTIST=Band\nTRACKNUMBER=3\n"
              "REPLAYGAIN_TRACK_GAIN=-6.5 dB\nDATE=2019\n");
    const std::string list = RunCapture("metaflac --list --block-type=PICTURE '" + path + "'");
    EXPECT_NE(list.find("type: 3 (Cover (front))"), std::string::npos) << list;
    EXPECT_NE(list.find("MIME type: image/png"), std::string::npos) << list;
    EXPECT_NE(list.find("width: 16"), std::string::npos) << list;
    EXPECT_NE(list.find("height: 8"), std::string::npos) << list;

    // Our reader finds the same tag and picture.
    CFlacFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), audiofile::kFileOk);
    const MetadataTag* got = r.GetMetadata();
    EXPECT_EQ(got->GetField(MetadataTag::kTitle), u"Caf\u00e9 Song");
    EXPECT_EQ(got->GetField(MetadataTag::kAlbumArtist), u"Band");
    EXPECT_EQ(got->GetField(MetadataTag::kTrackGain), u"-6.5 dB");
    EXPECT_EQ(got->GetField(MetadataTag::kDate), u"2019-  -  ");
    // After reading, the source is the FLAC file itself and no longer the PNG. The second half of
    // this test depends on that: such a path can be handed to a writer as a picture source.
    EXPECT_EQ(got->GetFieldMultiByte(MetadataTag::kPictureSource), path);
    const std::vector<uint8_t> pngBytes = ReadBytes(png);
    ASSERT_EQ(r.GetAttachedPictureSize(), pngBytes.size());
    std::vector<uint8_t> picture(pngBytes.size());
    // A short buffer gets 0 and not the first part of the picture, so callers ask for the size
    // first.
    EXPECT_EQ(r.ReadAttachedPicture(picture.data(), 4), 0u) << "a buffer smaller than the picture";
    EXPECT_EQ(r.ReadAttachedPicture(picture.data(), static_cast<uint32_t>(picture.size())), pngBytes.size());
    EXPECT_EQ(picture, pngBytes);

    // A picture source that is itself a tagged audio file gives its embedded picture.
    MetadataTag copied;
    // Nothing but the source is set. It names a FLAC file, and what must arrive in the new file is
    // the PNG inside it, byte for byte.
    copied.SetFieldMultiByte(MetadataTag::kPictureSource, path, false);
    const std::string second = TempPath("second.flac");
    WriteFlac(second, 1, 16, 1000, &copied);
    CFlacFileRead r2;
    ASSERT_EQ(r2.Open(second.c_str()), audiofile::kFileOk);
    std::vector<uint8_t> again(r2.GetAttachedPictureSize());
    ASSERT_EQ(r2.ReadAttachedPicture(again.data(), static_cast<uint32_t>(again.size())), pngBytes.size());
    EXPECT_EQ(again, pngBytes);
}

TEST(Flac, AnUndatedSongGetsNoDateAndAnEmptyTagLeavesTheFileAlone) {
    ASSERT_TRUE(HaveFlacReferees()) << "flac, metaflac, sox or ffmpeg is missing: tools/setup.sh installs them";
    MetadataTag undated;  // cleared: the date field holds the unknown-date form
    undated.SetField(MetadataTag::kTitle, u"No date", false);
    const std::string path = TempPath("undated.flac");
    WriteFlac(path, 1, 16, 2000, &undated);
    // An exact match, so an unknown date must leave out the DATE comment altogether and not write
    // a blank one.
    EXPECT_EQ(RunCapture("metaflac --export-tags-to=- '" + path + "'"), "TITLE=No date\n");

    MetadataTag empty;
    const std::string plain = TempPath("plain.flac");
    WriteFlac(plain, 1, 16, 2000, &empty);
    // A tag with nothing in it adds neither comments nor a picture block, and reading the file
    // back leaves the picture source empty.
    EXPECT_EQ(RunCapture("metaflac --export-tags-to=- '" + plain + "'"), "");
    EXPECT_EQ(RunCapture("metaflac --list --block-type=PICTURE '" + plain + "'"), "");
    CFlacFileRead r;
    ASSERT_EQ(r.Open(plain.c_str()), audiofile::kFileOk);
    EXPECT_EQ(r.GetAttachedPictureSize(), 0u);
    EXPECT_TRUE(r.GetMetadata()->GetField(MetadataTag::kPictureSource).empty());
}

TEST(Flac, ReadsCommentsFfmpegWroteAndSeeksExactly) {
    ASSERT_TRUE(HaveFlacReferees()) << "flac, metaflac, sox or ffmpeg is missing: tools/setup.sh installs them";
    const std::string path = TempPath("ffmpeg.flac");
    const std::vector<int16_t> signal = TestSignal16(50000, 2, 9);
    // The comment name is in mixed case and the title ends in two spaces. The reader has to match
    // names in any case, trim the title and keep only the year of the date.
    ASSERT_TRUE(MakeWithFfmpeg(path, signal, 44100, 2,
                               "-c:a flac -metadata Date=1999-05-01 -metadata title='Title  '"));
    const std::vector<int32_t> reference = DecodeWithFfmpeg(path);
    ASSERT_EQ(reference.size(), signal.size());

    CFlacFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), audiofile::kFileOk);
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kDate), u"1999-  -  ");
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTitle), u"Title");
    EXPECT_TRUE(r.IsCompressed());
    EXPECT_EQ(ReadAllFlac(r, 4096), reference);

    // Seeks backwards, forwards and inside the current frame, and a play range.
    std::vector<int32_t> l(300), rr(300);
    int32_t* ptrs[2] = {l.data(), rr.data()};
    // Each read moves on by 300 frames, so after 40000 the seek to 7 goes far back, while 4096 and
    // 4100 fall inside what was read just before. 49900 leaves only 100 frames to the end.
    for (const int64_t at : {int64_t{40000}, int64_t{7}, int64_t{4095}, int64_t{4096}, int64_t{4100}, int64_t{49900}}) {
        EXPECT_EQ(r.SetPosition(at), at);
        const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(300, 50000 - at));
        ASSERT_EQ(r.ReadInt(ptrs, 300, 0), want) << at;
        for (uint32_t i = 0; i < want; ++i) {
            ASSERT_EQ(l[i], reference[size_t(at + i) * 2]) << at << "+" << i;
            ASSERT_EQ(rr[i], reference[size_t(at + i) * 2 + 1]) << at << "+" << i;
        }
        // ReadInt clears the part of the buffer it could not fill. At 49900 it returns 100, and
        // entries 100 to 299 must be zero in place of samples left from the read before.
        for (uint32_t i = want; i < 300; ++i) ASSERT_EQ(l[i], 0) << "the rest is silence";
    }
    // The end is exclusive, so 1000 to 1200 is 200 frames. The first sample then comes from frame
    // 1000, index 2000 in the interleaved reference, and reading stops at the range's end although
    // the file goes on.
    r.SetRange(1000, 1200);
    EXPECT_EQ(r.GetLength(), 200);
    EXPECT_EQ(r.GetRangeStart(), 1000);
    EXPECT_EQ(r.ReadInt(ptrs, 300, 0), 200u);
    EXPECT_EQ(l[0], reference[2000]);
    EXPECT_EQ(r.ReadInt(ptrs, 300, 0), 0u);
}

TEST(Flac, RefusesLayoutsOtherThanOneOrTwoChannelsOf16Or24Bits) {
    ASSERT_TRUE(HaveFlacReferees()) << "flac, metaflac, sox or ffmpeg is missing: tools/setup.sh installs them";
    struct Case { const char* name; const char* sox; audiofile::FileResult expected; };
    // The accepted mono 24-bit file is the control: it shows that the others are refused for their
    // layout and not for being made by sox.
    const Case cases[] = {
        {"8bit.flac", "-b 8 -c 2", audiofile::kFileBadFormat},
        {"6ch.flac", "-b 16 -c 6", audiofile::kFileBadFormat},

        {"mono24.flac", "-b 24 -c 1", audiofile::kFileOk},
    };
    for (const Case& c : cases) {
        const std::string path = TempPath(c.name);
        ASSERT_TRUE(RunQuietly(std::string("sox -n -r 44100 ") + c.sox + " '" + path + "' synth 0.05 sine 440"));
        CFlacFileRead r;
        EXPECT_EQ(r.Open(path.c_str()), c.expected) << c.name;
    }
    // sox cannot write 32-bit FLAC; the flac tool can.
    const std::string wav32 = TempPath("32bit.wav"), flac32 = TempPath("32bit.flac");
    // Joined with && so that a failure of either tool fails the assertion; -f lets flac replace a
    // file from an earlier run.
    ASSERT_TRUE(RunQuietly("sox -n -r 44100 -b 32 -c 2 '" + wav32 + "' synth 0.05 sine 440 && flac -s -f '" + wav32 +
                           "' -o '" + flac32 + "'"));
    CFlacFileRead r;
    EXPECT_EQ(r.Open(flac32.c_str()), audiofile::kFileBadFormat);
    // A path that leads nowhere has its own result, apart from a file that is there but cannot be
    // used.
    EXPECT_EQ(r.Open(TempPath("missing.flac").c_str()), audiofile::kFileMissing);
    const std::string wav = TempPath("not.flac");
    // sox picks the container by extension, so the WAV is written under a .wav name and then
    // renamed. The reader must go by the contents and refuse it.
    ASSERT_TRUE(RunQuietly("sox -n -r 44100 -b 16 '" + wav + "'.wav synth 0.01 sine 440 && mv '" + wav + ".wav' '" + wav + "'"));
    EXPECT_EQ(r.Open(wav.c_str()), audiofile::kFileBadFormat);
}

namespace {
// Offset of the body of the first metadata block of `type`, 0 when there is none.
size_t FindBlock(const std::vector<uint8_t>& b, uint8_t type) {
    // The first four bytes are the "fLaC" marker. Each block then has a four-byte header: a
    // last-block flag and a seven-bit type in one byte, then a 24-bit big-endian length. A body
    // can start no earlier than offset 8, which is why 0 can stand for not found.
    size_t at = 4;
    while (at + 4 <= b.size()) {
        const size_t length = size_t{b[at + 1]} << 16 | size_t{b[at + 2]} << 8 | b[at + 3];
        // Tested before the last-block flag, so the last block can be found too. The flag then
        // stops the walk before audio bytes are taken for block headers.
        if ((b[at] & 0x7F) == type) return at + 4;
        if (b[at] & 0x80) break;
        at += 4 + length;
    }
    return 0;
}
// Overwrites four bytes in place, most significant first; all four must already lie inside the
// vector.
void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
}  // namespace

TEST(Flac, SizesInTheHeaderAreCheckedAgainstTheFile) {
    ASSERT_TRUE(HaveFlacReferees()) << "flac, metaflac, sox or ffmpeg is missing: tools/setup.sh installs them";
    MetadataTag tag;
    tag.SetField(MetadataTag::kTitle, u"Title", false);
    const std::string png = MakeFlacPng();
    const auto pngBytes = static_cast<uint32_t>(ReadBytes(png).size());
    tag.SetFieldMultiByte(MetadataTag::kPictureSource, png, false);
    const std::string good = TempPath("good.flac");
    WriteFlac(good, 2, 16, 3000, &tag);
    const std::vector<uint8_t> bytes = ReadBytes(good);
    const size_t comments = FindBlock(bytes, 4), picture = FindBlock(bytes, 6);
    ASSERT_NE(comments, 0u);
    ASSERT_NE(picture, 0u);
    // The lengths inside the comment block are little-endian, unlike the rest of FLAC, so this one
    // is put together by hand.
    const uint32_t vendor = bytes[comments] | bytes[comments + 1] << 8 | bytes[comments + 2] << 16 | bytes[comments + 3] << 24;
    // The number of comments follows the vendor text and its four-byte length. The first comment's
    // own length comes right after it, at count + 4 to count + 7.
    const size_t count = comments + 4 + vendor;
    // The picture's data length sits after type, MIME type, description and four sizes.
    const uint32_t mimeBytes = static_cast<uint32_t>(audiofile::BytesToUIntBE(bytes.data() + picture + 4, 4));
    const size_t description = picture + 8 + mimeBytes;
    const uint32_t descriptionBytes = static_cast<uint32_t>(audiofile::BytesToUIntBE(bytes.data() + description, 4));
    // With "image/png" (9 bytes) and an empty description, the description length is at picture +
    // 17 and the data length at picture + 37.
    const size_t dataLength = description + 4 + descriptionBytes + 16;

    // title and pictureBytes say what must survive the damage. They are not looked at when the
    // expected result is a refusal.
    struct Case { const char* what; std::function<void(std::vector<uint8_t>&)> damage; audiofile::FileResult result;
                  bool title; uint32_t pictureBytes; };
    // Damage to the block structure refuses the file: byte comments - 3 is the top of the block's
    // length, and 0xFF there claims over 16 million bytes. Damage inside a block costs only what
    // that block holds, since the next one is found by the block header. Four billion comments
    // still give the title, because reading ends with the block. The MIME length 0xFFFFFFF0 is
    // close to 2^32, so a 32-bit sum would wrap: adding 32 gives 16.
    const Case cases[] = {
        {"cut inside the stream header", [](auto& b) { b.resize(20); }, audiofile::kFileBadFormat, false, 0},
        {"a block longer than the file", [&](auto& b) { b[comments - 3] = 0xFF; }, audiofile::kFileBadFormat, false, 0},
        {"four billion comments", [&](auto& b) { b[count] = b[count + 1] = b[count + 2] = b[count + 3] = 0xFF; },
         audiofile::kFileOk, true, pngBytes},
        {"a comment longer than its block", [&](auto& b) { b[count + 7] = 0x7F; }, audiofile::kFileOk, false, pngBytes},
        {"a vendor text longer than its block", [&](auto& b) { b[comments + 3] = 0x7F; }, audiofile::kFileOk, false,
         pngBytes},
        {"picture data longer than its block", [&](auto& b) { PutBE32(b, dataLength, 0x7FFFFFFF); },
         audiofile::kFileOk, true, 0},
        {"a MIME type longer than its block", [&](auto& b) { PutBE32(b, picture + 4, 0xFFFFFFF0); },
         audiofile::kFileOk, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so damages do not add up.
        std::vector<uint8_t> damaged = bytes;
        c.damage(damaged);
        const std::string path = TempPath("damaged.flac");
        WriteBytes(path, damaged);
        CFlacFileRead r;
        ASSERT_EQ(r.Open(path.c_str()), c.result);
        if (c.result != audiofile::kFileOk) continue;
        EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTitle).empty(), !c.title);
        EXPECT_EQ(r.GetAttachedPictureSize(), c.pictureBytes);
        // 3000 stereo frames make 6000 samples; a broken tag must not cost any of them.
        EXPECT_EQ(ReadAllFlac(r, 1000).size(), 6000u) << "the audio still plays";
    }
}

// The totals of their own comments, in either spelling and any case, join
// their number; a number that already holds a total keeps it.
TEST(Flac, TrackAndDiscTotalsJoinTheirNumbers) {
    ASSERT_TRUE(HaveFlacReferees()) << "flac, metaflac, sox or ffmpeg is missing: tools/setup.sh installs them";
    struct Case {
        const char* comments;
        const char16_t *track, *disc;
    };
    // A total without a number leaves the field empty, so "/12" never appears. In the third row
    // the 12 within the number wins over the separate 99.
    const Case cases[] = {
        {"--set-tag=TRACKNUMBER=3 --set-tag=TRACKTOTAL=12 --set-tag=DISCNUMBER=1 --set-tag=DISCTOTAL=2", u"3/12", u"1/2"},
        {"--set-tag=tracknumber=3 --set-tag=TotalTracks=12 --set-tag=DISCNUMBER=1 --set-tag=TOTALDISCS=2", u"3/12",
         u"1/2"},
        {"--set-tag=TRACKNUMBER=3/12 --set-tag=TRACKTOTAL=99", u"3/12", u""},
        {"--set-tag=TRACKNUMBER=3", u"3", u""},
        {"--set-tag=TRACKTOTAL=12", u"", u""},
    };
    const std::vector<int16_t> signal = TestSignal16(4096, 2, 9);
    for (const Case& c : cases) {
        const std::string path = TempPath("totals.flac");
        // Made anew for each case, because metaflac --set-tag adds to the comments already in the
        // file.
        ASSERT_TRUE(MakeWithFfmpeg(path, signal, 44100, 2, "-c:a flac"));
        ASSERT_TRUE(RunQuietly("metaflac " + std::string(c.comments) + " '" + path + "'")) << c.comments;
        CFlacFileRead r;
        ASSERT_EQ(r.Open(path.c_str()), audiofile::kFileOk) << c.comments;
        EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTrackNumber), c.track) << c.comments;
        EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kDiscNumber), c.disc) << c.comments;
    }
}

// Missing folders on the way to a new file are made; on a disk that fills
// up, what did not reach the file is not counted and Close says so.
TEST(Flac, MissingFoldersAreMadeAndAFullDiskIsReported) {
    ASSERT_TRUE(HaveFlacReferees()) << "flac, metaflac, sox or ffmpeg is missing: tools/setup.sh installs them";
    const std::string deep = TempPath("made/on/the/way/empty.flac");
    {
        Lumivex::CFlacFileWrite w;
        // Closed without a single write: the result must still be a valid FLAC stream of no
        // frames, as flac -t confirms below.
        ASSERT_EQ(w.Create(deep.c_str(), 48000, 16, 2, 0), audiofile::kFileOk);
        EXPECT_EQ(w.Close(), 0);
    }
    EXPECT_TRUE(RunQuietly("flac -t -s '" + deep + "'"));
    // A folder by the file's name, even an empty one, stays.
    const std::string folder = TempPath("made/on");
    // The path is a folder that holds other things. Create must fail without clearing it away to
    // make room for the file.
    EXPECT_EQ(Lumivex::CFlacFileWrite().Create(folder.c_str(), 48000, 16, 2, 0), audiofile::kFileCannotOpen);
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/the/way"));
    const std::string empty = TempPath("made/on/the/way/empty");
    std::filesystem::create_directory(empty);
    // The empty folder is the sharper case: a plain remove before writing would fail on a full
    // folder but succeed on this one.
    EXPECT_EQ(Lumivex::CFlacFileWrite().Create(empty.c_str(), 48000, 16, 2, 0), audiofile::kFileCannotOpen);
    EXPECT_TRUE(std::filesystem::is_directory(empty));

    // Noise, which FLAC cannot pack below its 24 bits.
    constexpr uint32_t kFrames = 48000;
    std::vector<std::vector<int32_t>> noise(2, std::vector<int32_t>(kFrames));
    uint32_t state = 12345;
    // The mask clears the low eight bits, which a 24-bit file cannot keep. The state runs on from
    // the first channel into the second, so the two differ and the encoder gains nothing from
    // comparing them.
    for (auto& channel : noise)
        for (int32_t& v : channel) v = static_cast<int32_t>((state = state * 1664525u + 1013904223u) & 0xFFFFFF00u);
    int32_t* ptrs[2] = {noise[0].data(), noise[1].data()};
    const std::string path = TempPath("full.flac");
    Lumivex::CFlacFileWrite w;
    ASSERT_EQ(w.Create(path.c_str(), 48000, 24, 2, 0), audiofile::kFileOk);
    // Set only after Create, so that opening succeeds and the failure comes in the middle of the
    // audio.
    audiotest::FileSizeLimit full(64 * 1024);
    ASSERT_TRUE(full.active());
    const uint32_t written = w.WriteInt(ptrs, kFrames);
    EXPECT_LT(written, kFrames);
    // The count returned and the running length must agree, so a caller can tell how much of the
    // song was written.
    EXPECT_EQ(w.GetWrittenLength(), written);
    EXPECT_EQ(w.Close(), -1);
}

// Play ranges clamp to the file; float reads are the integers scaled by
// 2^-31; a reader asked not to read the tag leaves it and the picture alone.
TEST(Flac, RangesClampFloatsScaleAndTagsAreReadOnRequest) {
    ASSERT_TRUE(HaveFlacReferees()) << "flac, metaflac, sox or ffmpeg is missing: tools/setup.sh installs them";
    MetadataTag tag;
    tag.SetField(MetadataTag::kTitle, u"Title", false);
    tag.SetFieldMultiByte(MetadataTag::kPictureSource, MakeFlacPng(), false);
    const std::string path = TempPath("ranges.flac");
    const std::vector<int32_t> expected = WriteFlac(path, 2, 24, 3000, &tag);

    CFlacFileRead r;
    // With false the tag is skipped, so the title and the picture size stay empty although the
    // file has both.
    ASSERT_EQ(r.Open(path.c_str(), false), audiofile::kFileOk);
    EXPECT_TRUE(r.GetMetadata()->GetField(MetadataTag::kTitle).empty());
    EXPECT_EQ(r.GetAttachedPictureSize(), 0u);
    struct Case { int64_t start, end, rangeStart, length; };
    // A start before the file moves to 0, and an end past it to 3000, so 2990 to 5000 leaves 10
    // frames. A start past the end gives an empty range at 3000. An end at or before the start
    // means up to the end of the file: from 500 that is 2500 frames.
    for (const Case c : {Case{-5, 100, 0, 100}, Case{2990, 5000, 2990, 10}, Case{4000, 4100, 3000, 0},
                         Case{500, 500, 500, 2500}, Case{500, 200, 500, 2500}}) {
        // Moved away from 0 first, so that the position check below shows that SetRange rewinds.
        r.SetPosition(7);
        r.SetRange(c.start, c.end);
        EXPECT_EQ(r.GetRangeStart(), c.rangeStart) << c.start << ".." << c.end;
        EXPECT_EQ(r.GetLength(), c.length) << c.start << ".." << c.end;
        EXPECT_EQ(r.GetPosition(), 0) << c.start << ".." << c.end;
    }
    r.SetRange(100, 200);
    // Positions count from the start of the range: 100 to 200 is 100 frames long, so 150 stops at
    // 100.
    EXPECT_EQ(r.SetPosition(150), 100) << "a position past the range stops at its end";
    // Position 10 in a range that starts at 100 is frame 110 of the file, hence the 110 in the
    // comparison below.
    r.SetPosition(10);
    std::vector<float> l(50), rr(50);
    float* ptrs[2] = {l.data(), rr.data()};
    ASSERT_EQ(r.ReadFloat(ptrs, 50, 0), 50u);
    for (size_t i = 0; i < 50; ++i) {
        // An exact comparison works because a 24-bit sample fits a float's 24-bit mantissa without
        // rounding.
        ASSERT_EQ(l[i], static_cast<float>(expected[(110 + i) * 2] / 2147483648.0)) << i;
        ASSERT_EQ(rr[i], static_cast<float>(expected[(110 + i) * 2 + 1] / 2147483648.0)) << i;
    }

    ASSERT_EQ(r.Open(path.c_str(), true), audiofile::kFileOk);
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTitle), u"Title");
    EXPECT_NE(r.GetAttachedPictureSize(), 0u);
    EXPECT_EQ(r.GetLength(), 3000) << "a new open forgets the last range";

    EXPECT_FALSE(r.HasDamage());
    // The stream header counts frames in 36 bits: a count above 2^32 over
    // 3000 frames is the header's mistake, and the song is its frames, whole.
    std::vector<uint8_t> bytes = ReadBytes(path);
    // Block type 0 is the stream header. It must come first for its body to start at byte 8, on
    // which the next line depends.
    ASSERT_EQ(bytes[4] & 0x7F, 0);
    // Byte 13 of the body shares its upper half with the sample size, so only the lower half is
    // replaced. A 1 there adds 2^32, and the header now claims 4294970296 frames.
    bytes[8 + 13] = static_cast<uint8_t>((bytes[8 + 13] & 0xF0) | 0x1);  // the count's top four bits
    const std::string longer = TempPath("longer.flac");
    WriteBytes(longer, bytes);
    ASSERT_EQ(r.Open(longer.c_str()), audiofile::kFileOk);
    EXPECT_EQ(r.GetLength(), 3000);
    EXPECT_FALSE(r.HasDamage());
    int32_t* ints[2] = {reinterpret_cast<int32_t*>(l.data()), reinterpret_cast<int32_t*>(rr.data())};
    ASSERT_EQ(r.ReadInt(ints, 50, 0), 50u);
    EXPECT_EQ(ints[0][0], expected[0]);
    EXPECT_EQ(r.SetPosition(2990), 2990);
    // Ten frames remain after 2990. The end comes from the frames themselves, not from the count
    // in the header.
    EXPECT_EQ(r.ReadInt(ints, 50, 0), 10u);
    EXPECT_EQ(ints[1][9], expected[2999 * 2 + 1]);
}

// ---------------------------------------------------------------- damaged and lying files

namespace {

// A FLAC file of 2 s (88200 stereo frames, 22 frames of 4096 but the last)
// made by the flac tool, with the offsets of its frames.
struct FlacFixture {
    std::vector<uint8_t> bytes;
    // The entry at k is where frame k begins. Frames 0 to 20 hold 4096 stereo frames each, 86016
    // in all, and the last one the remaining 2184.
    std::vector<size_t> frames;  // byte offsets
    std::vector<int32_t> decoded;  // ffmpeg's decoding, interleaved
};

// Built at the first call and shared by the tests after that, so they copy the bytes before
// damaging them.
const FlacFixture& CleanFlac() {
    static const FlacFixture fixture = [] {
        FlacFixture f;
        const std::string wav = TempPath("damage_source.wav"), flac = TempPath("damage_clean.flac");
        // Without dither, so that every run damages the same bytes.
        EXPECT_TRUE(RunQuietly("sox -D -n -r 44100 -c 2 -b 16 '" + wav + "' synth 2 sine 440 sine 660 vol 0.5"));
        EXPECT_TRUE(RunQuietly("flac -s -f -b 4096 --no-padding -o '" + flac + "' '" + wav + "'"));
        f.bytes = ReadBytes(flac);
        // 42 is the marker (4), the first block header (4) and the stream header (34), so no frame
        // can start earlier. Any byte may look like a frame header by chance, so a hit counts only
        // if its number is the next one expected: 0 first, then 1 and so on.
        for (size_t i = 42; i + 16 < f.bytes.size(); ++i) {
            Lumivex::FlacFrameHeader h;
            if (Lumivex::ParseFlacFrameHeader(f.bytes.data() + i, 16, h) && h.codedNumber == f.frames.size())
                f.frames.push_back(i);
        }
        f.decoded = DecodeWithFfmpeg(flac);
        return f;
    }();
    return fixture;
}

std::vector<int32_t> ReadFlacFile(const std::string& path, bool* damaged = nullptr, uint16_t* channels = nullptr) {
    CFlacFileRead r;
    EXPECT_EQ(r.Open(path.c_str()), audiofile::kFileOk) << path;
    std::vector<int32_t> out = ReadAllFlac(r, 1000);
    // Asked only after the whole file has been read, so damage met along the way counts as well.
    if (damaged) *damaged = r.HasDamage();
    if (channels) *channels = r.GetChannels();
    return out;
}

// Frame k (4096 stereo frames) of interleaved samples.
std::vector<int32_t> FrameOf(const std::vector<int32_t>& samples, size_t k) {
    // Both ends are clamped to the samples there are. Frame 21 of the clean song runs from 172032
    // to 176400, 2184 stereo frames, and a k past the end gives an empty vector.
    const size_t from = std::min(samples.size(), k * 4096 * 2), to = std::min(samples.size(), (k + 1) * 4096 * 2);
    return std::vector<int32_t>(samples.begin() + static_cast<std::ptrdiff_t>(from),
                                samples.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

// A stream header that lies about the length, the channels or the block
// size: the song is what its frames hold, as ffmpeg decodes it, and no audio
// is lost, so the file is not damaged. Where audio is lost it is: a file cut
// inside its last frame, or cut between frames short of the length the
// header gives (one that claims more and ends at a frame is only wrong).
TEST(Flac, AStreamHeaderThatLiesGivesWayToTheFrames) {
    ASSERT_TRUE(HaveFlacReferees()) << "flac, metaflac, sox or ffmpeg is missing: tools/setup.sh installs them";
    const FlacFixture& clean = CleanFlac();
    // The cases below rest on these sizes, so a fixture of another shape stops the test here.
    ASSERT_EQ(clean.frames.size(), 22u);
    ASSERT_EQ(clean.decoded.size(), 88200u * 2);
    // The total is the low 36 bits of the five bytes at 21; the four bits above them belong to the
    // sample size and are kept. The vector is taken by value, so the clean bytes stay as they are.
    const auto withTotal = [](std::vector<uint8_t> b, uint64_t total) {
        const uint64_t kept = audiofile::BytesToUIntBE(b.data() + 21, 5) & ~((uint64_t{1} << 36) - 1);
        audiofile::UIntToBytesBE(kept | total, b.data() + 21, 5);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool damaged;
    };
    std::vector<Case> cases = {
        {"clean", clean.bytes, false},
        {"2^36 - 1 frames", withTotal(clean.bytes, (uint64_t{1} << 36) - 1), false},
        {"2^32 + 1 frames", withTotal(clean.bytes, (uint64_t{1} << 32) + 1), false},
        {"half the frames", withTotal(clean.bytes, 44100), false},
        {"an unknown length", withTotal(clean.bytes, 0), false},
    };
    cases.push_back({"one channel over stereo frames", clean.bytes, false});
    // 0xF1 clears the three bits that hold the channel count less one, turning 2 channels into 1.
    // The bits around them belong to the sample rate and the sample size.
    cases.back().bytes[20] = static_cast<uint8_t>(cases.back().bytes[20] & 0xF1);
    cases.push_back({"a block size of 65535 over frames of 4096", clean.bytes, false});
    // The smallest and the largest block size, two bytes each, open the stream header's body at
    // byte 8.
    for (size_t at : {8, 10}) audiofile::UIntToBytesBE(65535, cases.back().bytes.data() + at, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = TempPath("lying.flac");
        WriteBytes(path, c.bytes);
        bool damaged = false;
        uint16_t channels = 0;
        EXPECT_EQ(ReadFlacFile(path, &damaged, &channels), clean.decoded);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(damaged, c.damaged);
        // A seek lands where ffmpeg's decoding has the sample.
        CFlacFileRead r;
        ASSERT_EQ(r.Open(path.c_str()), audiofile::kFileOk);
        // Asked before anything is read, so Open itself must have put the length right.
        EXPECT_EQ(r.GetLength(), 88200);
        std::vector<int32_t> left(10), right(10);
        int32_t* ptrs[2] = {left.data(), right.data()};
        // 70001 lies in frame 17, which starts at 69632, so the seek has to decode that frame and
        // drop its first 369 samples per channel.
        EXPECT_EQ(r.SetPosition(70001), 70001);
        ASSERT_EQ(r.ReadInt(ptrs, 10, 0), 10u);
        EXPECT_EQ(left[3], clean.decoded[70004 * 2]);
        EXPECT_EQ(right[9], clean.decoded[70010 * 2 + 1]);
        EXPECT_EQ(r.HasDamage(), c.damaged) << "known from the open on";
    }

    // Cut files: what their frames hold is read, and the loss is known from the open on.
    const auto cutAt = [&](size_t bytes) {
        return std::vector<uint8_t>(clean.bytes.begin(), clean.bytes.begin() + static_cast<std::ptrdiff_t>(bytes));
    };
    const size_t last = clean.frames.back();
    struct Cut {
        const char* what;
        std::vector<uint8_t> bytes;
        bool damaged;
    };
    // All four end with 21 whole frames. What tells damage from a wrong header is bytes left over
    // after the last whole frame: even one of them, as in the last row, means lost audio. A file
    // that ends exactly at a frame is taken as complete, whatever total its header gives.
    const std::vector<Cut> cuts = {
        {"inside the last frame", cutAt(last + 20), true},
        {"inside the last frame, the header's length unknown", withTotal(cutAt(last + 20), 0), true},
        {"at a frame's end, the header counting more (no different from a header that lies)", cutAt(last), false},
        {"between frames with bytes after the last whole one", cutAt(last + 1), true},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        const std::string path = TempPath("cut.flac");
        WriteBytes(path, c.bytes);
        CFlacFileRead r;
        ASSERT_EQ(r.Open(path.c_str()), audiofile::kFileOk);
        // 86016 frames: the length counts whole frames only, so neither the header's 88200 nor the
        // broken last frame adds to it.
        EXPECT_EQ(r.GetLength(), 21 * 4096);
        EXPECT_EQ(r.HasDamage(), c.damaged);
    }
}

// A damaged frame (a flipped bit, a broken header, a frame cut out) is
// silence of its own length at its own place, the frames after it where
// ffmpeg decodes them; so is every frame of a file damaged in twenty places
// that does not decode. An ID3v2 tag before the stream is no damage.
TEST(Flac, ADamagedFrameIsSilenceInItsPlaceAndTheRestKeepsItsPositions) {
    ASSERT_TRUE(HaveFlacReferees()) << "flac, metaflac, sox or ffmpeg is missing: tools/setup.sh installs them";
    const FlacFixture& clean = CleanFlac();
    ASSERT_EQ(clean.frames.size(), 22u);
    const std::vector<int32_t> silentFrame(4096 * 2, 0);
    const size_t k = 5;
    // Halfway between two frame starts lies well inside the audio data, so this flip leaves the
    // header of frame 5 readable.
    const size_t middle = (clean.frames[k] + clean.frames[k + 1]) / 2;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {{"a flipped bit", clean.bytes}, {"a broken header", clean.bytes},
                               {"a broken sync code", clean.bytes}};
    cases[0].bytes[middle] ^= 0x10;
    // The third byte of a frame header holds the codes for block size and sample rate. The flip
    // changes the rate code, and the header no longer matches its own checksum.
    cases[1].bytes[clean.frames[k] + 2] ^= 0x01;
    cases[2].bytes[clean.frames[k]] = 0;
    cases.push_back({"a frame cut out", {}});
    // Joins the bytes before frame 5 to those from frame 6 on. The later frames keep the numbers
    // they were coded with, so the jump from 4 to 6 tells where the gap is and how long the
    // silence must be.
    cases.back().bytes.assign(clean.bytes.begin(), clean.bytes.begin() + static_cast<std::ptrdiff_t>(clean.frames[k]));
    cases.back().bytes.insert(cases.back().bytes.end(), clean.bytes.begin() + static_cast<std::ptrdiff_t>(clean.frames[k + 1]),
                              clean.bytes.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = TempPath("damaged.flac");
        WriteBytes(path, c.bytes);
        bool damaged = false;
        const std::vector<int32_t> ours = ReadFlacFile(path, &damaged);
        ASSERT_EQ(ours.size(), clean.decoded.size());
        EXPECT_TRUE(damaged);
        // Compared frame by frame, so a failure names the frame; one comparison of the whole song
        // would not say whether the damage spread or the rest moved.
        for (size_t f = 0; f < clean.frames.size(); ++f)
            EXPECT_EQ(FrameOf(ours, f), f == k ? silentFrame : FrameOf(clean.decoded, f)) << "frame " << f;
        // Where ffmpeg keeps the frames after the damage in place, ours are its samples.
        if (std::string(c.what) == "a flipped bit") {
            // ffmpeg is run on the damaged file itself here, and only the samples after frame 5
            // are compared, as what it makes of the damaged frame is its own affair.
            const std::string raw = RunCapture("ffmpeg -nostdin -threads 1 -v error -i '" + path + "' -f s32le -c:a pcm_s32le -");
            std::vector<int32_t> theirs(raw.size() / 4);
            std::memcpy(theirs.data(), raw.data(), theirs.size() * 4);
            ASSERT_EQ(theirs.size(), ours.size());
            EXPECT_TRUE(std::equal(ours.begin() + (k + 1) * 4096 * 2, ours.end(), theirs.begin() + (k + 1) * 4096 * 2));
        }
        // A seek into the damage and one past it.
        CFlacFileRead r;
        ASSERT_EQ(r.Open(path.c_str()), audiofile::kFileOk);
        std::vector<int32_t> left(8), right(8);
        int32_t* ptrs[2] = {left.data(), right.data()};
        // Frame 20580 of the song, 100 into the damaged one. The read must return its full count,
        // so a player carries on through the gap and does not take it for the end.
        r.SetPosition(k * 4096 + 100);
        ASSERT_EQ(r.ReadInt(ptrs, 8, 0), 8u);
        EXPECT_EQ(left, std::vector<int32_t>(8, 0));
        r.SetPosition((k + 1) * 4096 + 5);
        ASSERT_EQ(r.ReadInt(ptrs, 8, 0), 8u);
        EXPECT_EQ(right[0], clean.decoded[((k + 1) * 4096 + 5) * 2 + 1]);
    }

    // Twenty damages of 1 to 64 bytes: each frame is either ffmpeg's
    // decoding of the clean file or silence, and the song keeps its length.
    std::vector<uint8_t> bytes = clean.bytes;
    // A fixed start value, so every run damages the same places.
    uint32_t x = 7;
    const auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    for (int i = 0; i < 20; ++i) {
        // The furthest offset is 65 bytes before the last frame, and at most 64 are added to it.
        // The damage therefore ends before the last frame, and the first byte of the first frame
        // is spared as well.
        const size_t at = clean.frames[0] + next() % (clean.frames.back() - clean.frames[0] - 64);
        // The top eight bits are used because the low bits of such a generator repeat after a few
        // steps.
        for (uint32_t n = 1 + next() % 64; n > 0; --n) bytes[at + n] = static_cast<uint8_t>(next() >> 24);
    }
    const std::string path = TempPath("damaged20.flac");
    WriteBytes(path, bytes);
    bool damaged = false;
    const std::vector<int32_t> ours = ReadFlacFile(path, &damaged);
    EXPECT_TRUE(damaged);
    ASSERT_EQ(ours.size(), clean.decoded.size());
    size_t kept = 0;
    for (size_t f = 0; f < clean.frames.size(); ++f) {
        const std::vector<int32_t> frame = FrameOf(ours, f);
        if (frame == FrameOf(clean.decoded, f)) ++kept;
        else EXPECT_EQ(frame, std::vector<int32_t>(frame.size(), 0)) << "frame " << f;
    }
    // Without these two bounds the loop would also pass if every frame were silent or if the
    // damage had changed nothing.
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, clean.frames.size());

    // A file cut inside its last frame ends with the last whole one.
    const std::string cut = TempPath("cut.flac");
    WriteBytes(cut, std::vector<uint8_t>(clean.bytes.begin(), clean.bytes.begin() + static_cast<std::ptrdiff_t>(clean.frames.back() + 20)));
    const std::vector<int32_t> shorter = ReadFlacFile(cut);
    // The same cut as in the test before, now by its samples: 21 * 4096 * 2 = 172032 of them, with
    // no silence added for the broken frame.
    EXPECT_EQ(shorter, std::vector<int32_t>(clean.decoded.begin(), clean.decoded.begin() + 21 * 4096 * 2));

    // An ID3v2 tag before the stream: read as ffmpeg reads it, its title
    // given way to the stream's own.
    std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 30, 'T', 'I', 'T', '2', 0, 0, 0, 11, 0, 0, 0};
    const std::string title = "ID3 Title!";
    tagged.insert(tagged.end(), title.begin(), title.end());
    tagged.resize(40, 0);
    tagged.insert(tagged.end(), clean.bytes.begin(), clean.bytes.end());
    const std::string id3 = TempPath("id3.flac");
    WriteBytes(id3, tagged);
    // ffprobe has to find the title first, which shows that the handmade tag is well formed before
    // our reader is judged by it.
    EXPECT_EQ(RunCapture("ffprobe -v error -show_entries format_tags=title -of csv=p=0 '" + id3 + "'"), title + "\n");
    CFlacFileRead r;
    ASSERT_EQ(r.Open(id3.c_str()), audiofile::kFileOk);
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTitle), u"ID3 Title!");
    // Everything in the stream now lies 40 bytes further on, and the samples must come out the
    // same.
    EXPECT_EQ(ReadAllFlac(r, 1000), clean.decoded);
    EXPECT_FALSE(r.HasDamage());
    // The stream gets a title of its own while the ID3 tag stays in front, so now both are there
    // and the stream's must win.
    ASSERT_TRUE(RunQuietly("metaflac --set-tag=TITLE=Own '" + id3 + "'"));
    ASSERT_EQ(r.Open(id3.c_str()), audiofile::kFileOk);
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTitle), u"Own");
}
