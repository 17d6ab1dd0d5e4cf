// WMA written by us is judged by ffprobe and ffmpeg; the attributes carry
// their Windows Media names.
#include <player/audiofile/formats/CDecodedFileRead.h>
#include <player/audiofile/formats/CWmaFileWrite.h>
#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

using namespace audiotest;

namespace {
// Builds the UTF-16LE form by putting a zero byte after each character, so "Title" is searched as
// 54 00 69 00 74 00 6C 00 65 00. This holds for ASCII input only, and a name also matches inside a
// longer one, as no terminator is searched for.
bool HasUtf16(const std::vector<uint8_t>& bytes, const std::string& ascii) {
    std::vector<uint8_t> needle;
    for (char c : ascii) {
        needle.push_back(static_cast<uint8_t>(c));
        needle.push_back(0);
    }
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// A failed ASSERT in here returns from this helper only; the calling test runs on.
void WriteWma(const std::string& path, const MetadataTag& tag, uint32_t frames) {
    std::unique_ptr<CAudioFileWriteBase> w(
        Lumivex::CreateExtendedAudioFileWriteObject(path.c_str(), "WMA", 44100, 16, 2, 128016));
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->GetFormatName(), "WMA");
    *w->GetMetadata() = tag;  // tags arrive after create, as the song writer sets them
    const std::vector<int16_t> signal = TestSignal16(frames, 2, 9);
    std::vector<int32_t> l(frames), r(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        // Left samples sit at the even places of the signal and right ones at the odd places. The
        // factor 2^14 takes -32768 to -536870912, well within int32_t.
        l[i] = int32_t{signal[2 * i]} * 16384;
        r[i] = int32_t{signal[2 * i + 1]} * 16384;
    }
    int32_t* ptrs[2] = {l.data(), r.data()};
    EXPECT_EQ(w->WriteInt(ptrs, frames), frames);
    EXPECT_EQ(w->GetWrittenLength(), frames);
    EXPECT_EQ(w->Close(), 0);
}
}  // namespace

TEST(WmaWrite, AttributesPictureAndAudioReadBackByFfprobe) {
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    const std::string png = TempPath("wmacover.png");
    ASSERT_TRUE(RunQuietly("ffmpeg -v error -y -f lavfi -i color=c=yellow:s=16x8 -frames:v 1 '" + png + "'"));
    MetadataTag tag;
    tag.SetField(MetadataTag::kTitle, u"Caf\u00e9 Song", false);
    tag.SetField(MetadataTag::kArtist, u"Artist", false);
    tag.SetField(MetadataTag::kAlbum, u"Album", false);
    tag.SetField(MetadataTag::kAlbumArtist, u"Band", false);
    tag.SetField(MetadataTag::kGenre, u"Jazz", false);
    tag.SetField(MetadataTag::kTrackNumber, u"4", false);
    // Only the year of this date is expected in the file. The newline in the expected "=2019\n"
    // below makes sure that the value ends there; a full date would not match.
    tag.SetField(MetadataTag::kDate, u"2019-05-04", false);
    tag.SetField(MetadataTag::kSoftware, u"Console A", false);
    tag.SetFieldMultiByte(MetadataTag::kPictureSource, png, false);
    const std::string path = TempPath("tagged.wma");
    WriteWma(path, tag, 30000);

    const std::string info = RunCapture("ffprobe -v error -show_entries format_tags:stream=codec_name,sample_rate,channels "
                                        "-of default=nw=1 '" + path + "'");
    for (const char* expected : {"codec_name=wmav2", "sample_rate=44100", "channels=2", "=Caf\xc3\xa9 Song",
                                 "TAG:artist=Artist", "TAG:album=Album", "TAG:album_artist=Band", "TAG:genre=Jazz",
                                 "TAG:track=4", "=2019\n", "=Console A", "codec_name=png"})
        EXPECT_NE(info.find(expected), std::string::npos) << expected << " in\n" << info;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // ffprobe prints its own key names, such as album for WM/AlbumTitle, so the names stored in
    // the file are looked up in the raw bytes.
    for (const char* name : {"WM/AlbumTitle", "Title", "WM/AlbumArtist", "Author", "WM/Genre", "WM/TrackNumber",
                             "WM/Year", "WM/EncodingSettings", "WM/Picture"})
        EXPECT_TRUE(HasUtf16(bytes, name)) << name;

    // ffmpeg decodes the whole song; our reader finds tags and picture.
    const std::string pcm = RunCapture("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le - 2>/dev/null");
    // Two channels of two bytes make 4 bytes a frame, so at least 120000 bytes are due. More is
    // accepted, as the codec works in whole blocks.
    EXPECT_GE(pcm.size(), 30000u * 4);
    Lumivex::CWindowsMediaFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), audiofile::kFileOk);
    EXPECT_STREQ(r.GetFormatName(), "WMA");
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTitle), u"Caf\u00e9 Song");
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kSoftware), u"Console A");
    const std::vector<uint8_t> pngBytes = ReadBytes(png);
    // The sizes must agree before the read, because the buffer is sized from the PNG file and not
    // from the reader's answer.
    ASSERT_EQ(r.GetAttachedPictureSize(), pngBytes.size());
    std::vector<uint8_t> pic(pngBytes.size());
    EXPECT_EQ(r.ReadAttachedPicture(pic.data(), static_cast<uint32_t>(pic.size())), pic.size());
    EXPECT_EQ(pic, pngBytes);
}

TEST(WmaWrite, UndatedSongsGetNoYearAndTheOtherVariantsAreNotWritten) {
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    MetadataTag tag;  // the date and time in their unknown forms
    tag.SetField(MetadataTag::kTitle, u"Undated", false);
    const std::string path = TempPath("undated.wma");
    WriteWma(path, tag, 5000);
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // Finding the title first shows that attributes were written, so the missing WM/Year was left
    // out by itself and not lost with the rest.
    EXPECT_TRUE(HasUtf16(bytes, "Title"));
    EXPECT_FALSE(HasUtf16(bytes, "WM/Year"));
    EXPECT_TRUE(RunQuietly("ffprobe -v error '" + path + "'"));
    for (const char* name : {"wma-l", "WMA-P"})
        EXPECT_EQ(Lumivex::CreateExtendedAudioFileWriteObject(TempPath("x.wma").c_str(), name, 44100, 16, 2, 128016),
                  nullptr)
            << name;
    // No bit rate, or a rate the format does not have.
    EXPECT_EQ(Lumivex::CreateExtendedAudioFileWriteObject(TempPath("y.wma").c_str(), "wma", 44100, 16, 2, 0), nullptr);
    // Apart from the sample rate these are the values WriteWma succeeds with, so 96000 alone is
    // the reason for the null.
    EXPECT_EQ(Lumivex::CreateExtendedAudioFileWriteObject(TempPath("z.wma").c_str(), "wma", 96000, 16, 2, 128016),
              nullptr);
}

// Each writer describes its stream as a profile text; only the WMA 9.2
// profile has an encoder here, so the other two writers create nothing.
TEST(WmaWrite, EachWriterBuildsItsProfileAndOnlyWma92IsTaken) {
    Lumivex::CWma9_2FileWrite wma;
    // SetProfile builds the text, and its result tells whether the stream is taken. The two are
    // checked apart because a refused profile can still leave a text.
    EXPECT_TRUE(wma.SetProfile(44100, 16, 2, 128016));
    // The whole text is compared, so the two blanks before bfixedsizesamples and the blank at the
    // end count. nAvgBytesPerSec is the bit rate over 8, 128016 / 8 = 16002, and wFormatTag 353 is
    // 0x161, the first field of the subtype GUID.
    EXPECT_EQ(wma.GetProfileText(),
              "<profile version=\"589824\" storageformat=\"1\" name=\"\" description=\"Streams: 1 audio\" > "
              "<streamconfig majortype=\"{73647561-0000-0010-8000-00AA00389B71}\" streamnumber=\"1\" "
              "streamname=\"Audio1\" inputname=\"\" bitrate=\"128016\" bufferwindow=\"3000\" reliabletransport=\"0\" "
              "decodercomplexity=\"\" rfc1766langid=\"en\" > "
              "<wmmediatype subtype=\"{00000161-0000-0010-8000-00AA00389B71}\"  bfixedsizesamples=\"1\" "
              "btemporalcompression=\"0\" lsamplesize=\"0\" > "
              "<waveformatex wFormatTag=\"353\" nChannels=\"2\" nSamplesPerSec=\"44100\" nAvgBytesPerSec=\"16002\" "
              "nBlockAlign=\"5945\" wBitsPerSample=\"16\" codecdata=\"008800000F0000000000\" /> "
              "</wmmediatype></streamconfig></profile> ");
    // The same writer is set a second time, and its text must then be that of the new profile,
    // with a codecdata other than the one above.
    EXPECT_TRUE(wma.SetProfile(48000, 24, 1, 20008));
    EXPECT_NE(wma.GetProfileText().find("codecdata=\"008800001F0000000000\""), std::string::npos);
    EXPECT_FALSE(wma.SetProfile(96000, 16, 2, 128016));  // no WMA 9.2 stream at that rate

    struct Case {
        std::unique_ptr<Lumivex::CWindowsMediaFileWriteBase> writer;
        uint32_t rate, bits, bitRate;
        std::vector<std::string> parts;  // in the profile text
    };
    // The lossless writer asked for 32000 is expected to describe a 44100 stream, so the text can
    // hold another rate than the one requested. Likewise its bit rate is passed as 0, yet the
    // first case expects 128016 in the text.
    Case cases[] = {
        {std::make_unique<Lumivex::CWma9_2LosslessFileWrite>(), 88200, 24, 0,
         {"bitrate=\"128016\"", "vbrenabled=\"1\" bitratemax=\"0\" bufferwindowmax=\"0\" >",
          "{00000163-0000-0010-8000-00AA00389B71}", "wFormatTag=\"355\"", "nSamplesPerSec=\"88200\"",
          "nAvgBytesPerSec=\"2147483492\"", "nBlockAlign=\"13375\"", "codecdata=\"1800030000000000000000000000A1010000\"",
          "</profile>"}},
        {std::make_unique<Lumivex::CWma9_2LosslessFileWrite>(), 32000, 16, 0,
         {"nSamplesPerSec=\"44100\"", "nBlockAlign=\"13375\"", "wBitsPerSample=\"16\""}},
        {std::make_unique<Lumivex::CWma10ProFileWrite>(), 96000, 16, 128016,
         {"{00000162-0000-0010-8000-00AA00389B71}", "wFormatTag=\"354\"", "nBlockAlign=\"5462\"",
          "codecdata=\"1000030000000000000000000000E0000000\"", "</profile> "}},
        {std::make_unique<Lumivex::CWma10ProFileWrite>(), 48000, 16, 96000,
         {"nBlockAlign=\"4096\"", "codecdata=\"1000030000000000000000000000E00042C0\""}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.writer->GetFormatName());
        // False is expected here although the text is complete. The call has to come first, since
        // it fills the text that is read next.
        EXPECT_FALSE(c.writer->SetProfile(c.rate, c.bits, 2, c.bitRate));
        const std::string& text = c.writer->GetProfileText();
        for (const std::string& part : c.parts) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    EXPECT_EQ(cases[0].writer->GetProfileText().back(), '>');  // the lossless text ends without a blank
    Lumivex::CWma10ProFileWrite pro;
    // Unlike the refused cases above, a depth of 20 bits must leave no text at all. A fresh writer
    // is used, so no earlier profile can show through.
    pro.SetProfile(44100, 20, 2, 128016);
    EXPECT_TRUE(pro.GetProfileText().empty());

    // Through the factory: refused, and no file is left.
    for (const char* name : {"wma-l", "wma-p"}) {
        const std::string path = TempPath(std::string("refused.") + name);
        // Only the format name differs from the call that succeeds in WriteWma. The check after it
        // also fails if a file was created before the refusal and not removed.
        EXPECT_EQ(Lumivex::CreateExtendedAudioFileWriteObject(path.c_str(), name, 44100, 16, 2, 128016), nullptr);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}
