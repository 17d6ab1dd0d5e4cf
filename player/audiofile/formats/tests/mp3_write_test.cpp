// MP3 written by us is judged by ffprobe and ffmpeg: the tag comes first as
// ID3v2.3, the bit rate is the one asked for (0 meaning 128000).
#include <player/audiofile/formats/CMp3FileWriteAcm.h>
#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>

#include <gtest/gtest.h>

#include <memory>

using namespace audiotest;
using Lumivex::CMp3FileWriteAcm;

namespace {
// Writes `frames` of the test signal in odd-sized pieces; Finish is called
// after `finishAfter` frames (never when negative).
std::unique_ptr<CMp3FileWriteAcm> WriteMp3(const std::string& path, uint16_t channels, uint32_t bits, uint32_t bitRate,
                                        uint32_t frames, const MetadataTag* tag, int64_t finishAfter) {
    std::unique_ptr<CAudioFileWriteBase> base(
        Lumivex::CreateExtendedAudioFileWriteObject(path.c_str(), "MP3", 44100, bits, channels, bitRate));
    // w ends up null both when the factory gave nothing and when it gave a writer of another
    // class, since dynamic_cast of null is null.
    std::unique_ptr<CMp3FileWriteAcm> w(dynamic_cast<CMp3FileWriteAcm*>(base.release()));
    EXPECT_NE(w, nullptr);
    // ASSERT_NE cannot be used in a function that returns a value, so the failure is only recorded
    // above and the null goes back to the caller, which asserts on it.
    if (!w) return w;
    if (tag) *w->GetMetadata() = *tag;
    const std::vector<int16_t> signal = TestSignal16(frames, channels, 5);
    std::vector<std::vector<int32_t>> data(channels, std::vector<int32_t>(frames));
    // Splits the interleaved signal into one buffer per channel and scales it by 2^15: 16384
    // becomes 536870912, and -32768 becomes -1073741824, which still fits an int32_t.
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c) data[c][i] = int32_t{signal[size_t{i} * channels + c]} * 32768;
    uint32_t done = 0;
    while (done < frames) {
        // The check runs only between blocks, so Finish comes at the first multiple of 1000 not
        // below finishAfter: 0 means before any audio, 2000 means after two blocks. Setting
        // finishAfter to -1 keeps it to one call.
        if (finishAfter >= 0 && done >= finishAfter) {
            w->Finish();
            finishAfter = -1;
        }
        // 1000 is no multiple of the 1152 samples in an MPEG-1 Layer III frame, so blocks and
        // encoder frames do not line up. 44100 frames make 44 full blocks and a last one of 100.
        const uint32_t n = std::min(frames - done, 1000u);
        std::vector<int32_t*> ptrs;
        for (auto& d : data) ptrs.push_back(d.data() + done);
        EXPECT_EQ(w->WriteInt(ptrs.data(), n), n);
        done += n;
    }
    // The length counts the frames handed in, without the encoder's delay and padding. The writer
    // is returned still open, so that the caller can check the result of Close.
    EXPECT_EQ(w->GetWrittenLength(), frames);
    return w;
}

std::string Probe(const std::string& path, const std::string& entries) {
    // nw=1 drops the section lines, which leaves plain key=value lines to search. The path stands
    // in single quotes, so it must not contain one itself.
    return RunCapture("ffprobe -v error -show_entries " + entries + " -of default=nw=1 '" + path + "'");
}
}  // namespace

TEST(Mp3Write, TagFirstAsId3v23AndReadBackByFfprobe) {
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    const std::string png = TempPath("mp3cover.png");
    ASSERT_TRUE(RunQuietly("ffmpeg -v error -y -f lavfi -i color=c=green:s=16x8 -frames:v 1 '" + png + "'"));
    MetadataTag tag;
    tag.SetField(MetadataTag::kTitle, u"Caf\u00e9 Song", false);
    tag.SetField(MetadataTag::kArtist, u"Artist", false);
    tag.SetField(MetadataTag::kAlbum, u"Album", false);
    tag.SetField(MetadataTag::kTrackNumber, u"2/9", false);
    tag.SetField(MetadataTag::kPublisherUrl, u"http://example.com/", false);
    tag.SetFieldMultiByte(MetadataTag::kPictureSource, png, false);
    const std::string path = TempPath("tagged.mp3");
    // Bit rate 0 asks for the default, and finishAfter 0 calls Finish ahead of the first WriteInt,
    // so the tag can go in front of the audio.
    auto w = WriteMp3(path, 2, 16, 0, 44100, &tag, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Close(), 0);
    EXPECT_EQ(w->GetPictureResult(), CAudioFileWriteBase::PictureResult::Embedded);

    const std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_GT(bytes.size(), 10u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
    EXPECT_EQ(bytes[3], 3) << "version 2.3";
    const std::string info = Probe(path, "format_tags=title,artist,album,track:format=format_name:stream=codec_name,bit_rate,sample_rate,channels");
    EXPECT_NE(info.find("TAG:title=Caf\xc3\xa9 Song"), std::string::npos) << info;
    EXPECT_NE(info.find("TAG:artist=Artist"), std::string::npos) << info;
    EXPECT_NE(info.find("TAG:album=Album"), std::string::npos) << info;
    EXPECT_NE(info.find("TAG:track=2/9"), std::string::npos) << info;
    EXPECT_NE(info.find("codec_name=mp3"), std::string::npos) << info;
    EXPECT_NE(info.find("codec_name=png"), std::string::npos) << "the picture: " << info;
    EXPECT_NE(info.find("bit_rate=128000"), std::string::npos) << "0 means 128000: " << info;
    EXPECT_NE(info.find("sample_rate=44100"), std::string::npos) << info;

    // Our own reader finds the tag, the publisher URL and the picture.
    std::unique_ptr<CAudioFileReadBase> r(Lumivex::CreateExtendedTaggedAudioFileReadObject(path.c_str()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetMetadata()->GetField(MetadataTag::kTitle), u"Caf\u00e9 Song");
    EXPECT_EQ(r->GetMetadata()->GetField(MetadataTag::kPublisherUrl), u"http://example.com/");
    EXPECT_EQ(r->GetAttachedPictureSize(), ReadBytes(png).size());
    // The whole second is there (the encoder adds its delay and padding).
    EXPECT_GE(r->GetLength(), 44100);
}

TEST(Mp3Write, BitRateDepthAndWhenTheTagIsLeftOut) {
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    MetadataTag titled;
    titled.SetField(MetadataTag::kTitle, u"Late", false);
    struct Case {
        const char* name;
        uint16_t channels;
        uint32_t bitRate;
        const MetadataTag* tag;
        int64_t finishAfter;
        const char* probedRate;
    };
    const MetadataTag empty;
    // Finish after the first block was encoded writes nothing; an empty tag
    // (too short to hold a frame) writes nothing either.
    const Case cases[] = {
        {"late.mp3", 2, 192000, &titled, 2000, "bit_rate=192000"},
        {"empty.mp3", 1, 64000, &empty, 0, "bit_rate=64000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath(c.name);
        auto w = WriteMp3(path, c.channels, 24, c.bitRate, 10000, c.tag, c.finishAfter);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->GetBitsPerSample(), 16) << "the encoder's own depth, not the one asked for";
        EXPECT_EQ(w->Close(), 0);
        const std::vector<uint8_t> bytes = ReadBytes(path);
        ASSERT_GT(bytes.size(), 4u);
        // 0xFF holds the first eight of the eleven set sync bits of an MPEG frame header; an ID3v2
        // tag would put the letter I, 0x49, here.
        EXPECT_EQ(bytes[0], 0xFF) << "no tag: the file starts with a frame";
        const std::string info = Probe(path, "format_tags=title:stream=bit_rate,channels");
        EXPECT_NE(info.find(c.probedRate), std::string::npos) << info;
        EXPECT_NE(info.find("channels=" + std::to_string(c.channels)), std::string::npos) << info;
        // This also covers a title stored at the end of the file as ID3v1, which the look at the
        // first byte would miss.
        EXPECT_EQ(info.find("TAG:title"), std::string::npos) << info;
    }
    // Formats the encoder does not take give no writer.
    EXPECT_EQ(Lumivex::CreateExtendedAudioFileWriteObject(TempPath("x.mp3").c_str(), "mp3", 96000, 16, 2, 0), nullptr);
    // 44100 is a rate the writer takes, so the bit rate alone is refused: Layer III has a fixed
    // table, in which 123456 falls between 112000 and 128000.
    EXPECT_EQ(Lumivex::CreateExtendedAudioFileWriteObject(TempPath("y.mp3").c_str(), "mp3", 44100, 16, 2, 123456),
              nullptr);
}
