// WMA written by us is judged by ffprobe and ffmpeg; the attributes carry
// their Windows Media names.
#include <player/audiofile/formats/CDecodedFileRead.h>
#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace audiotest;

namespace {
bool HasUtf16(const std::vector<uint8_t>& bytes, const std::string& ascii) {
    std::vector<uint8_t> needle;
    for (char c : ascii) {
        needle.push_back(static_cast<uint8_t>(c));
        needle.push_back(0);
    }
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

void WriteWma(const std::string& path, const MetadataTag& tag, uint32_t frames) {
    std::unique_ptr<CAudioFileWriteBase> w(
        Lumivex::CreateExtendedAudioFileWriteObject(path.c_str(), "WMA", 44100, 16, 2, 128016));
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->GetFormatName(), "WMA");
    *w->GetMetadata() = tag;  // tags arrive after create, as the song writer sets them
    const std::vector<int16_t> signal = TestSignal16(frames, 2, 9);
    std::vector<int32_t> l(frames), r(frames);
    for (uint32_t i = 0; i < frames; ++i) {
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
    for (const char* name : {"WM/AlbumTitle", "Title", "WM/AlbumArtist", "Author", "WM/Genre", "WM/TrackNumber",
                             "WM/Year", "WM/EncodingSettings", "WM/Picture"})
        EXPECT_TRUE(HasUtf16(bytes, name)) << name;

    // ffmpeg decodes the whole song; our reader finds tags and picture.
    const std::string pcm = RunCapture("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le - 2>/dev/null");
    EXPECT_GE(pcm.size(), 30000u * 4);
    Lumivex::CWindowsMediaFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), audiofile::kFileOk);
    EXPECT_STREQ(r.GetFormatName(), "WMA");
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTitle), u"Caf\u00e9 Song");
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kSoftware), u"Console A");
    const std::vector<uint8_t> pngBytes = ReadBytes(png);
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
    EXPECT_TRUE(HasUtf16(bytes, "Title"));
    EXPECT_FALSE(HasUtf16(bytes, "WM/Year"));
    EXPECT_TRUE(RunQuietly("ffprobe -v error '" + path + "'"));
    for (const char* name : {"wma-l", "WMA-P"})
        EXPECT_EQ(Lumivex::CreateExtendedAudioFileWriteObject(TempPath("x.wma").c_str(), name, 44100, 16, 2, 128016),
                  nullptr)
            << name;
    // No bit rate, or a rate the format does not have.
    EXPECT_EQ(Lumivex::CreateExtendedAudioFileWriteObject(TempPath("y.wma").c_str(), "wma", 44100, 16, 2, 0), nullptr);
    EXPECT_EQ(Lumivex::CreateExtendedAudioFileWriteObject(TempPath("z.wma").c_str(), "wma", 96000, 16, 2, 128016),
              nullptr);
}
