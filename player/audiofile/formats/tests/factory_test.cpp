// Every format the application plays opens through the factory, by
// extension and without one; PCM files made by ffmpeg and sox read sample
// for sample as ffmpeg decodes them.
#include <player/audiofile/formats/CAifcSowtFileRead.h>
#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>

#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CWsdFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

using namespace audiotest;

namespace {
// Tests that need outside tools call this and skip without them; the DSD and writer tests run
// everywhere.
bool HaveReferees() { return HaveTool("ffmpeg") && HaveTool("sox"); }

// Reads from the current position until ReadInt returns 0, and interleaves the channel buffers
// into ffmpeg's sample order. A file of 3000 frames takes three full reads and a fourth that ends
// the loop.
std::vector<int32_t> ReadAllInt(CAudioPlayerInput& r) {
    const uint16_t channels = r.GetChannels();
    std::vector<std::vector<int32_t>> data(channels, std::vector<int32_t>(1000));
    std::vector<int32_t*> ptrs;
    for (auto& d : data) ptrs.push_back(d.data());
    std::vector<int32_t> out;
    while (uint32_t got = r.ReadInt(ptrs.data(), 1000, 0))
        for (uint32_t i = 0; i < got; ++i)
            for (uint16_t c = 0; c < channels; ++c) out.push_back(data[c][i]);
    return out;
}

// The same file under a name without extension.
std::string WithoutExtension(const std::string& path) {
    // Cuts at the last dot, so "ff.wav" becomes "ff_bare". In one folder "ff.flac" gives that name
    // too, hence the overwriting copy.
    const std::string bare = path.substr(0, path.rfind('.')) + "_bare";
    std::filesystem::copy_file(path, bare, std::filesystem::copy_options::overwrite_existing);
    return bare;
}

// DSD bytes of a mono or stereo file written by our own writer (ffmpeg writes no DSD).
std::vector<uint8_t> WriteDsd(CAudioFileWriteBase& w, const std::string& path, uint16_t channels, uint32_t bytes) {
    // The checks here are EXPECT because gtest's ASSERT macros return without a value, which a
    // function returning a vector cannot do.
    EXPECT_EQ(w.Create(path.c_str(), 2822400, 1, channels, 0), audiofile::kFileOk);
    std::vector<std::vector<uint8_t>> data(channels, std::vector<uint8_t>(bytes));
    std::vector<uint8_t> interleaved;
    for (uint32_t i = 0; i < bytes; ++i)
        for (uint16_t c = 0; c < channels; ++c) {
            // The channel term keeps the channels apart, and i >> 8 breaks the 256-byte cycle of i
            // * 13: channel 0 holds 0 at byte 0 but 3329 mod 256 = 1 at byte 256. A swapped
            // channel or a misplaced block therefore shows.
            data[c][i] = static_cast<uint8_t>(i * 13 + c * 101 + (i >> 8));
            interleaved.push_back(data[c][i]);
        }
    std::vector<uint8_t*> ptrs;
    for (auto& d : data) ptrs.push_back(d.data());
    // Lengths are in bits per channel: 12288 bytes are passed as 98304.
    EXPECT_EQ(w.WriteDsd(ptrs.data(), bytes * 8), bytes * 8);
    EXPECT_EQ(w.Close(), 0);
    return interleaved;
}

// The DSD twin of ReadAllInt. ReadDsd counts bits per channel, so 4096 fills the 512-byte buffers
// exactly; both numbers must change together.
std::vector<uint8_t> ReadAllDsd(CAudioPlayerInput& r) {
    const uint16_t channels = r.GetChannels();
    std::vector<std::vector<uint8_t>> data(channels, std::vector<uint8_t>(512));
    std::vector<uint8_t*> ptrs;
    for (auto& d : data) ptrs.push_back(d.data());
    std::vector<uint8_t> out;
    while (uint32_t bits = r.ReadDsd(ptrs.data(), 4096, 0))
        for (uint32_t i = 0; i < bits / 8; ++i)
            for (uint16_t c = 0; c < channels; ++c) out.push_back(data[c][i]);
    return out;
}
}  // namespace

// The name serves three times: as the file name whose extension picks the container, as the
// factory's hint and as the gtest case name.
struct PcmCase {
    const char* name;
    const char* format;
    uint16_t channels;
    const char* ffmpeg;  // codec options for ffmpeg; null: sox makes the file
};
// gtest finds this by argument lookup, so it has to stay in the namespace of PcmCase; without it a
// failure prints the struct's raw bytes.
void PrintTo(const PcmCase& c, std::ostream* os) { *os << c.name; }
class ReadFactoryPcm : public ::testing::TestWithParam<PcmCase> {};

TEST_P(ReadFactoryPcm, OpensByExtensionAndWithoutAndReadsAsFfmpegDecodes) {
    if (!HaveReferees()) GTEST_SKIP() << "ffmpeg or sox not installed";
    const PcmCase& c = GetParam();
    const std::string path = TempPath(c.name);
    // The sox command is fixed at two channels, so a row with a null ffmpeg field must say 2.
    // "3000s" means 3000 samples, which keeps both branches at the same length.
    if (c.ffmpeg)
        ASSERT_TRUE(MakeWithFfmpeg(path, TestSignal16(3000, c.channels, 5), 48000, c.channels, c.ffmpeg));
    else
        ASSERT_TRUE(RunQuietly("sox -n -r 48000 -b 24 -c 2 '" + path + "' synth 3000s sine 440 sine 660"));
    const std::vector<int32_t> reference = DecodeWithFfmpeg(path);
    // Stops here if ffmpeg decoded nothing, since an empty reference would match a reader that
    // delivers nothing. Two channels give 6000 samples.
    ASSERT_EQ(reference.size(), 3000u * c.channels);
    // The second name has no extension to go by, so there the format has to be found from the
    // contents.
    for (const std::string& p : {path, WithoutExtension(path)}) {
        std::unique_ptr<CAudioFileReadBase> r(Lumivex::CreateExtendedAudioFileReadObject(p.c_str(), 1));
        ASSERT_NE(r, nullptr) << p;
        EXPECT_STREQ(r->GetFormatName(), c.format);
        EXPECT_EQ(r->GetSampleRate(), 48000u);
        EXPECT_EQ(ReadAllInt(*r), reference);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FfmpegAndSoxFiles, ReadFactoryPcm,
    ::testing::Values(PcmCase{"ff.wav", "WAV", 2, "-c:a pcm_s16le"}, PcmCase{"ff24.wav", "WAV", 1, "-c:a pcm_s24le"},
                      PcmCase{"ffbext.wav", "BWF", 2, "-c:a pcm_s16le -write_bext 1"},
                      PcmCase{"ff.aiff", "AIFF", 2, "-c:a pcm_s16be"}, PcmCase{"ff24.aif", "AIFF", 1, "-c:a pcm_s24be"},
                      // ffmpeg writes little-endian PCM as AIFC "sowt"
                      PcmCase{"ffsowt.aif", "AIFF", 2, "-c:a pcm_s16le"}, PcmCase{"ff.flac", "FLAC", 2, "-c:a flac"},
                      PcmCase{"ff24.flac", "FLAC", 1, "-c:a flac -sample_fmt s32"},
                      PcmCase{"sox.wav", "WAV", 2, nullptr}, PcmCase{"sox.aiff", "AIFF", 2, nullptr},
                      PcmCase{"sox.flac", "FLAC", 2, nullptr}),
    [](const ::testing::TestParamInfo<PcmCase>& info) {
        // gtest allows only letters, digits and underscores in these names. Keeping the extension,
        // as in "ff_wav" and "ff_flac", keeps them unique.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

TEST(ReadFactory, OpensOurDsdFilesByExtensionAndWithoutAndRefusesMoreThanTwoChannels) {
    // The unique_ptr makes a Case impossible to copy, so the loop below takes it by reference.
    struct Case { const char* name; const char* format; std::unique_ptr<CAudioFileWriteBase> writer; };
    Case cases[] = {
        {"a.dsf", "DSF", std::make_unique<CDsfFileWrite>(DsdFileBuild::Lumivex)},
        {"a.wsd", "WSD", std::make_unique<CWsdFileWrite>(DsdFileBuild::Lumivex)},
        {"a.dff", "DSDIFF", std::make_unique<CDsdiffFileWrite>(4096, DsdFileBuild::Lumivex)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath(c.name);
        // DSF stores each channel in blocks of 4096 bytes. Three whole blocks leave no padding
        // that could come back as extra samples.
        const std::vector<uint8_t> written = WriteDsd(*c.writer, path, 2, 3 * 4096);
        for (const std::string& p : {path, WithoutExtension(path)}) {
            std::unique_ptr<CAudioFileReadBase> r(Lumivex::CreateExtendedAudioFileReadObject(p.c_str(), 1));
            ASSERT_NE(r, nullptr) << p;
            EXPECT_STREQ(r->GetFormatName(), c.format);
            EXPECT_EQ(r->GetBitsPerSample(), 1);
            EXPECT_EQ(ReadAllDsd(*r), written);
        }
    }
    // The studio writes many channels; this application does not open such a file.
    CDsdiffFileWrite studio(4096, DsdFileBuild::Studio);
    const std::string six = TempPath("six.dff");
    // WriteDsd checks its own writing, so the null below is the factory's refusal of six channels
    // and not a failed write.
    WriteDsd(studio, six, 6, 4096);
    EXPECT_EQ(Lumivex::CreateExtendedAudioFileReadObject(six.c_str(), 1), nullptr);
}

TEST(ReadFactory, RecognisesTheExtensionOfTheFileNameOnly) {
    if (!HaveReferees()) GTEST_SKIP() << "ffmpeg or sox not installed";
    // The dot is in the folder's name: a search for the last dot of the whole path would take
    // "b/Song" for the extension.
    const std::string folder = TempPath("a.b");
    std::filesystem::create_directories(folder);
    const std::string wav = folder + "/Song";
    // With no extension in the name, sox has to be told the container by -t wav.
    ASSERT_TRUE(RunQuietly("sox -n -r 44100 -b 16 -t wav '" + wav + "' synth 0.01 sine 440"));
    std::unique_ptr<CAudioFileReadBase> r(Lumivex::CreateExtendedAudioFileReadObject(wav.c_str(), 1));
    ASSERT_NE(r, nullptr) << "tried as a file without extension";
    EXPECT_STREQ(r->GetFormatName(), "WAV");
    // Upper-case extensions are lower-cased; a wrong extension finds no reader.
    const std::string upper = TempPath("SONG.WAV"), wrong = TempPath("song.dsf");
    std::filesystem::copy_file(wav, upper, kReplace);
    std::filesystem::copy_file(wav, wrong, kReplace);
    EXPECT_NE(std::unique_ptr<CAudioFileReadBase>(Lumivex::CreateExtendedAudioFileReadObject(upper.c_str(), 1)), nullptr);
    // The contents are a good WAV, but a known extension decides alone: the factory does not go on
    // to try the other readers.
    EXPECT_EQ(Lumivex::CreateExtendedAudioFileReadObject(wrong.c_str(), 1), nullptr);
    EXPECT_EQ(Lumivex::CreateExtendedAudioFileReadObject("", 1), nullptr);
    EXPECT_EQ(Lumivex::CreateExtendedAudioFileReadObject(TempPath("missing.wav").c_str(), 1), nullptr);
}

TEST(TaggedReadFactory, ReadsAiffBothByteOrdersDsfDsdiffAndFlacButNotWav) {
    if (!HaveReferees()) GTEST_SKIP() << "ffmpeg or sox not installed";
    const auto signal = TestSignal16(2000, 2, 3);
    const std::string aiff = TempPath("t.aiff"), sowt = TempPath("t.aif"), wav = TempPath("t.wav"),
                      flac = TempPath("t.flac");
    ASSERT_TRUE(MakeWithFfmpeg(aiff, signal, 44100, 2, "-c:a pcm_s16be -metadata title=Big"));
    ASSERT_TRUE(MakeWithFfmpeg(sowt, signal, 44100, 2, "-c:a pcm_s16le"));
    ASSERT_TRUE(MakeWithFfmpeg(wav, signal, 44100, 2, "-c:a pcm_s16le"));
    ASSERT_TRUE(MakeWithFfmpeg(flac, signal, 44100, 2, "-c:a flac -metadata title=Lossless"));

    // The plain factory opens WAV files; this one returns null for them, so callers must expect
    // null for a playable file.
    EXPECT_EQ(Lumivex::CreateExtendedTaggedAudioFileReadObject(wav.c_str()), nullptr);
    std::unique_ptr<CAudioFileReadBase> f(Lumivex::CreateExtendedTaggedAudioFileReadObject(flac.c_str()));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetMetadata()->GetField(MetadataTag::kTitle), u"Lossless");
    std::unique_ptr<CAudioFileReadBase> little(Lumivex::CreateExtendedTaggedAudioFileReadObject(sowt.c_str()));
    ASSERT_NE(little, nullptr);
    // The class has to be asked for, because the format name is "AIFF" for both byte orders.
    EXPECT_NE(dynamic_cast<Lumivex::CAifcSowtFileRead*>(little.get()), nullptr);
    std::unique_ptr<CAudioFileReadBase> big(Lumivex::CreateExtendedTaggedAudioFileReadObject(aiff.c_str()));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(dynamic_cast<Lumivex::CAifcSowtFileRead*>(big.get()), nullptr);
    // Both byte orders deliver the same samples.
    EXPECT_EQ(ReadAllInt(*little), ReadAllInt(*big));
}

TEST(AifcSowt, RefusesOtherCompressionsAndPlainAiff) {
    if (!HaveReferees()) GTEST_SKIP() << "ffmpeg or sox not installed";
    const auto signal = TestSignal16(500, 1, 4);
    const std::string twos = TempPath("twos.aifc"), plain = TempPath("plain.aiff");
    // An AIFC whose samples are big-endian ("twos" in the COMM chunk).
    ASSERT_TRUE(RunQuietly("sox -n -r 44100 -b 16 -c 1 -t aifc '" + twos + "' synth 0.01 sine 440"));
    ASSERT_TRUE(MakeWithFfmpeg(plain, signal, 44100, 1, "-c:a pcm_s16be"));
    // One reader serves both calls, so a refused Open must leave it ready for the next. The two
    // results differ: an AIFC of another compression is a bad format, while a plain AIFF is simply
    // not this reader's kind.
    Lumivex::CAifcSowtFileRead r;
    EXPECT_EQ(r.Open(twos.c_str()), audiofile::kFileBadFormat);
    EXPECT_EQ(r.Open(plain.c_str()), audiofile::kFileNotThisFormat);
    CAiffFileRead aiff;
    EXPECT_EQ(aiff.Open(twos.c_str()), audiofile::kFileNotThisFormat);
}

TEST(WriteFactory, CreatesTheWriterOfEachFormatName) {
    // A null format marks a name for which the factory must return null.
    struct Case { const char* name; uint32_t rate; uint32_t bits; const char* format; };
    const Case cases[] = {
        {"WAV", 44100, 16, "WAV"},     {"wave", 48000, 24, "WAV"},   {"bwf", 48000, 24, "BWF"},
        {"AIFF", 44100, 16, "AIFF"},   {"aif", 96000, 24, "AIFF"},   {"dsdiff", 2822400, 1, "DSDIFF"},
        {"dff", 5644800, 1, "DSDIFF"}, {"DSF", 2822400, 1, "DSF"},   {"wsd", 2822400, 1, "WSD"},
        {"Flac", 96000, 24, "FLAC"},   {"aac", 44100, 16, nullptr},  {"alac", 44100, 16, nullptr},
        {"wma", 44100, 16, nullptr},   {"mp3", 44100, 24, "MP3"},  {"ogg", 44100, 16, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The path carries no extension, so the writer can only be chosen by the format name,
        // which is matched in any case: "WAV", "wave" and "Flac" all work.
        const std::string path = TempPath(std::string("w_") + c.name);
        std::unique_ptr<CAudioFileWriteBase> w(
            Lumivex::CreateExtendedAudioFileWriteObject(path.c_str(), c.name, c.rate, c.bits, 2, 0));
        if (c.format == nullptr) {
            EXPECT_EQ(w, nullptr);
            continue;
        }
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->GetFormatName(), c.format);
        EXPECT_FALSE(w->IsFloat());
        // Checked while the writer is still open and nothing has been written, so the file must
        // appear at creation.
        EXPECT_TRUE(std::filesystem::exists(path)) << "created with its header";
    }
    // A format the writer refuses gives no writer.
    EXPECT_EQ(Lumivex::CreateExtendedAudioFileWriteObject(TempPath("x.flac").c_str(), "flac", 44100, 8, 2, 0), nullptr);
    EXPECT_EQ(Lumivex::CreateExtendedAudioFileWriteObject(TempPath("x.dsf").c_str(), "dsf", 2822400, 1, 6, 0), nullptr);
}
