// MP3, WMA, AAC and ALAC made by ffmpeg are read against ffmpeg's own
// decoding, with their tags and cover pictures.
#include <player/audiofile/formats/CDecodedFileRead.h>
#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace audiotest;

namespace {
const std::string kTags =
    " -metadata title='Song One' -metadata artist=Someone -metadata album='An Album' -metadata genre=Jazz"
    " -metadata track=3/12 -metadata album_artist=Band";

std::string MakePng() {
    const std::string path = TempPath("cover.png");
    RunQuietly("ffmpeg -v error -y -f lavfi -i color=c=blue:s=16x8 -frames:v 1 '" + path + "'");
    return path;
}

std::vector<int32_t> ReadAll(CAudioPlayerInput& r, uint32_t chunk) {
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

// ffmpeg's 16-bit decoding, each sample in the top half of an int32.
std::vector<int32_t> DecodeWithFfmpeg16(const std::string& path) {
    const std::string raw = RunCapture("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le -c:a pcm_s16le - 2>/dev/null");
    std::vector<int32_t> samples(raw.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        int16_t v;
        std::memcpy(&v, raw.data() + 2 * i, 2);
        samples[i] = int32_t{v} * 65536;
    }
    return samples;
}

std::vector<int32_t> DecodeWithFfmpeg32(const std::string& path) {
    const std::string raw = RunCapture("ffmpeg -v error -i '" + path + "' -map 0:a -f s32le -c:a pcm_s32le - 2>/dev/null");
    std::vector<int32_t> samples(raw.size() / 4);
    std::memcpy(samples.data(), raw.data(), samples.size() * 4);
    return samples;
}

std::string Field(CAudioPlayerInput& r, int field) { return r.GetMetadata()->GetFieldMultiByte(field); }
}  // namespace

TEST(DecodedRead, SamplesTagsAndPicturesMatchFfmpeg) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const std::string png = MakePng();
    const std::vector<uint8_t> pngBytes = ReadBytes(png);
    const std::string cover = " -i '" + png + "' -map 0 -map 1 -c:v copy -disposition:v attached_pic";
    struct Case {
        const char* name;
        uint16_t channels;
        std::string extra;
        const char* format;
        uint16_t bits;
        bool wide;      // 32-bit samples (the QuickTime reader) rather than 16-bit
        bool picture;
    };
    const Case cases[] = {
        {"a.mp3", 2, cover + " -c:a libmp3lame -b:a 128k -id3v2_version 3" + kTags, "MP3", 16, false, true},
        {"a.wma", 2, " -c:a wmav2 -b:a 128k" + kTags, "WMA", 16, false, false},
        {"a.m4a", 2, cover + " -c:a aac -b:a 128k" + kTags, "AAC", 32, true, true},
        {"l.m4a", 2, cover + " -c:a alac" + kTags, "ALAC", 16, true, true},
        {"l24.m4a", 1, " -c:a alac -sample_fmt s32p" + kTags, "ALAC", 24, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath(c.name);
        ASSERT_TRUE(MakeWithFfmpeg(path, TestSignal16(20000, c.channels, 7), 44100, c.channels, c.extra));
        std::unique_ptr<CAudioFileReadBase> r(Lumivex::CreateExtendedAudioFileReadObject(path.c_str()));
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->GetFormatName(), c.format);
        EXPECT_EQ(r->GetChannels(), c.channels);
        EXPECT_EQ(r->GetSampleRate(), 44100u);
        EXPECT_EQ(r->GetBitsPerSample(), c.bits);
        EXPECT_TRUE(r->IsCompressed());
        EXPECT_EQ(r->IsLossless(), std::string(c.format) == "ALAC");
        const int64_t reported = r->GetLength();
        std::vector<int32_t> expected = c.wide ? DecodeWithFfmpeg32(path) : DecodeWithFfmpeg16(path);
        ASSERT_FALSE(expected.empty());
        std::vector<int32_t> got = ReadAll(*r, 1000);
        // AAC's last block is padded: the container's duration ends the song
        // where ffmpeg's decoding goes on to the end of that block.
        EXPECT_EQ(r->GetLength(), static_cast<int64_t>(got.size() / c.channels));
        // The length known before reading is the number of frames delivered.
        EXPECT_EQ(reported, static_cast<int64_t>(got.size() / c.channels));
        if (std::string(c.format) == "AAC") {
            ASSERT_LE(got.size(), expected.size());
            expected.resize(got.size());
        }
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);

        // Back to a frame in the middle: the same samples again.
        EXPECT_EQ(r->SetPosition(8000), 8000);
        std::vector<int32_t> again = ReadAll(*r, 777);
        ASSERT_EQ(again.size(), expected.size() - 8000u * c.channels);
        EXPECT_TRUE(std::equal(again.begin(), again.end(), expected.begin() + 8000 * c.channels));

        EXPECT_EQ(Field(*r, MetadataTag::kTitle), "Song One");
        EXPECT_EQ(Field(*r, MetadataTag::kArtist), "Someone");
        EXPECT_EQ(Field(*r, MetadataTag::kAlbum), "An Album");
        EXPECT_EQ(Field(*r, MetadataTag::kGenre), "Jazz");
        if (!c.wide) {
            EXPECT_EQ(Field(*r, MetadataTag::kTrackNumber), "3/12");
            EXPECT_EQ(Field(*r, MetadataTag::kAlbumArtist), "Band");
        }
        if (c.picture) {
            EXPECT_EQ(Field(*r, MetadataTag::kPictureSource), path);
            ASSERT_EQ(r->GetAttachedPictureSize(), pngBytes.size());
            std::vector<uint8_t> pic(pngBytes.size());
            EXPECT_EQ(r->ReadAttachedPicture(pic.data(), static_cast<uint32_t>(pic.size())), pngBytes.size());
            EXPECT_EQ(pic, pngBytes);
            EXPECT_EQ(r->ReadAttachedPicture(pic.data(), static_cast<uint32_t>(pic.size() - 1)), 0u);
        } else {
            EXPECT_EQ(r->GetAttachedPictureSize(), 0u);
        }
    }
}

// Two MP3s joined end to end (as `cat` joins them) change the channel
// layout between frames: the whole file decodes, in the first part's layout.
TEST(DecodedRead, JoinedMp3sChangingLayoutAndRateDecodeWhole) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    struct Part {
        uint16_t channels;
        uint32_t rate;
    };
    const std::pair<Part, Part> joins[] = {{{2, 44100}, {1, 44100}}, {{1, 44100}, {2, 44100}}, {{1, 48000}, {2, 48000}}};
    for (const auto& [first, second] : joins) {
        SCOPED_TRACE(std::to_string(first.channels) + "ch then " + std::to_string(second.channels) + "ch " +
                     std::to_string(second.rate));
        const std::string a = TempPath("first.mp3"), b = TempPath("second.mp3"), joined = TempPath("joined.mp3");
        ASSERT_TRUE(MakeWithFfmpeg(a, TestSignal16(44100, first.channels, 1), first.rate, first.channels,
                                   " -c:a libmp3lame -b:a 64k"));
        ASSERT_TRUE(MakeWithFfmpeg(b, TestSignal16(second.rate, second.channels, 2), second.rate, second.channels,
                                   " -c:a libmp3lame -b:a 64k"));
        {
            std::ofstream out(joined, std::ios::binary | std::ios::trunc);
            for (const std::string& part : {a, b}) {
                const std::vector<uint8_t> bytes = ReadBytes(part);
                out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            }
        }
        for (const bool quickTime : {false, true}) {
            std::unique_ptr<CAudioFileReadBase> r;
            if (quickTime) r = std::make_unique<Lumivex::CQuickTimeFileRead>();
            else r = std::make_unique<Lumivex::CWindowsMediaFileRead>();
            ASSERT_EQ(r->Open(joined.c_str()), audiofile::kFileOk);
            EXPECT_EQ(r->GetChannels(), first.channels);
            const int64_t reported = r->GetLength();
            const std::vector<int32_t> got = ReadAll(*r, 1000);
            const auto frames = static_cast<int64_t>(got.size() / first.channels);
            // The decoder passes over the frame or two at the join whose bit
            // reservoir lies in the other part: the length known before
            // reading may be that much longer, never shorter, and the end
            // of the reading corrects it.
            EXPECT_GE(reported, frames);
            EXPECT_LE(reported, frames + 2 * 1152);
            EXPECT_EQ(r->GetLength(), frames);
            // About two seconds in all (each part one second, give or take the codec's frames).
            EXPECT_GT(frames, 2 * int64_t{first.rate} - 4000);
            EXPECT_LT(frames, 2 * int64_t{first.rate} + 4000);
        }
    }
}

TEST(DecodedRead, RangesReadsPastTheEndAndRefusals) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const std::string path = TempPath("r.m4a");
    ASSERT_TRUE(MakeWithFfmpeg(path, TestSignal16(20000, 2, 3), 44100, 2, " -c:a alac"));
    Lumivex::CQuickTimeFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), audiofile::kFileOk);
    const std::vector<int32_t> all = DecodeWithFfmpeg32(path);
    ASSERT_EQ(r.GetLength(), 20000);
    // A stop not after the start reads to the end.
    r.SetRange(1000, 500);
    EXPECT_EQ(r.GetRangeStart(), 1000);
    EXPECT_EQ(r.GetLength(), 19000);
    r.SetPosition(18990);
    std::vector<int32_t> left(1000, 7), right(1000, 7);
    int32_t* ptrs[2] = {left.data(), right.data()};
    EXPECT_EQ(r.ReadInt(ptrs, 990, 10), 10u);
    EXPECT_EQ(left[10], all[2 * 19990]);
    EXPECT_EQ(right[19], all[2 * 19999 + 1]);
    EXPECT_EQ(left[9], 7) << "nothing before the offset is touched";
    EXPECT_TRUE(std::all_of(left.begin() + 20, left.end(), [](int32_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(right.begin() + 20, right.end(), [](int32_t v) { return v == 0; }));

    // Six channels are not taken; a file with a second track is not one song;
    // neither reader takes what is not its container.
    const std::string six = TempPath("six.m4a"), video = TempPath("v.mp4"), wav = TempPath("x.wav");
    ASSERT_TRUE(MakeWithFfmpeg(six, TestSignal16(4410, 6, 1), 44100, 6, " -c:a aac"));
    ASSERT_TRUE(RunQuietly("ffmpeg -v error -y -f lavfi -i sine=d=0.2 -f lavfi -i color=s=16x16:d=0.2 -c:a aac '" +
                           video + "'"));
    ASSERT_TRUE(MakeWithFfmpeg(wav, TestSignal16(4410, 2, 1), 44100, 2, ""));
    EXPECT_EQ(Lumivex::CQuickTimeFileRead().Open(six.c_str()), audiofile::kFileBadFormat);
    EXPECT_EQ(Lumivex::CQuickTimeFileRead().Open(video.c_str()), audiofile::kFileCannotOpen);
    EXPECT_EQ(Lumivex::CQuickTimeFileRead().Open(wav.c_str()), audiofile::kFileCannotOpen);
    EXPECT_EQ(Lumivex::CWindowsMediaFileRead().Open(path.c_str()), audiofile::kFileCannotOpen);
    // The tagged factory reads these kinds by extension.
    std::unique_ptr<CAudioFileReadBase> tagged(Lumivex::CreateExtendedTaggedAudioFileReadObject(path.c_str()));
    ASSERT_NE(tagged, nullptr);
    EXPECT_STREQ(tagged->GetFormatName(), "ALAC");
}

TEST(DecodedRead, ItunesDateOnlyFillsAnEmptiedDateField) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    // The date stays unknown in the tag read from the container (the file's
    // own time fills it), whatever the container's date says.
    const std::string path = TempPath("d.m4a");
    ASSERT_TRUE(MakeWithFfmpeg(path, TestSignal16(4410, 2, 3), 44100, 2,
                               " -c:a aac -metadata date=2008-07-08T07:00:00Z"));
    Lumivex::CQuickTimeFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), audiofile::kFileOk);
    EXPECT_NE(Field(r, MetadataTag::kDate), "2008-07-08");
}

// Whether a compressed stream's bit rate varies (the normaliser then reads it
// through once instead of seeking in it): an MP3 says so in its first frame
// (LAME's Info header for a constant rate, Xing for a variable one), and
// AAC, ALAC and FLAC vary; an uncompressed file does not.
TEST(DecodedRead, AVariableBitRateIsWhatTheFileSays) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    struct Case {
        const char* name;
        const char* options;
        bool variable;
    };
    const Case cases[] = {
        {"cbr.mp3", " -c:a libmp3lame -b:a 128k", false}, {"vbr.mp3", " -c:a libmp3lame -q:a 2", true},
        {"cbr.wma", " -c:a wmav2 -b:a 128k", false},       {"aac.m4a", " -c:a aac -b:a 128k", true},
        {"alac.m4a", " -c:a alac", true},                  {"song.flac", " -c:a flac", true},
        {"song.wav", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath(c.name);
        ASSERT_TRUE(MakeWithFfmpeg(path, TestSignal16(44100, 2, 5), 44100, 2, c.options));
        std::unique_ptr<CAudioFileReadBase> reader(Lumivex::CreateExtendedAudioFileReadObject(path.c_str()));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->IsVariableBitRate(), c.variable);
    }
    EXPECT_TRUE(Lumivex::CQuickTimeFileRead::IsAvailable());
}
