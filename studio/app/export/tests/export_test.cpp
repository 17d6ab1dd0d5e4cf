#include "export_fixture.h"

#include <studio/app/export/CAudioFileConverterDsdOutput.h>
#include <studio/app/export/ExportManager.h>
#include <studio/engine/filesets/MultipleMonoDsdiffFileRead.h>

#include <shared/audiofile/CDsfFile.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <sys/mount.h>

#include <juce_graphics/juce_graphics.h>

#include <studio/engine/testsupport/JuceShutdown.h>

using namespace exporttest;

namespace {
const auto* const g_juceShutdown = ::testing::AddGlobalTestEnvironment(new enginetest::JuceShutdown);
}
using Nerix::ExportManager;

namespace {

constexpr uint32_t kRate = 2822400;

struct ExportFixture : ::testing::Test {
    TempDir tmp;
    juce::String out = tmp.path("out");
    std::vector<juce::String> trackPaths;
    Channels tracks;
    juce::StringArray messages;

    void SetUp() override { juce::File(out).createDirectory(); }

    void makeTracks(Channels data) {
        tracks = std::move(data);
        for (size_t i = 0; i < tracks.size(); ++i) {
            trackPaths.push_back(tmp.path("Take_" + juce::String(int(i)) + ".dff"));
            writeDsdFile(trackPaths.back(), "dff", kRate, {tracks[i]});
        }
    }

    // A manager over the given project tracks, run to its end.
    std::unique_ptr<ExportManager> makeManager(const std::vector<unsigned>& selected, int format, int layout,
                                               int outRate = int(kRate), double gain = 1.0) {
        auto m = std::make_unique<ExportManager>();
        auto* songs = ExportManager::InputSong::create();
        for (unsigned t : selected) songs->addTrack(t, t < trackPaths.size() ? trackPaths[t] : tmp.path("none.dff"));
        m->setParameters(songs, int(kRate), out, format, layout, outRate, 1, gain);
        m->setVolumeProbe(roomyVolume());
        m->setMessageSink([this](const juce::String& t, const juce::String& msg) { messages.add(t + ": " + msg); });
        return m;
    }
    static ExportManager::InputSongImpl& list(ExportManager& m) {
        return *dynamic_cast<ExportManager::InputSongImpl*>(m.inputSong.get());
    }
    static void run(ExportManager& m) { ASSERT_TRUE(Nerix::waitForJob(m, [&] { m.startThread(); }, 60000)); }

    std::vector<uint8_t> slice(size_t track, int64_t start, int64_t end) const {
        return {tracks[track].begin() + start / 8, tracks[track].begin() + end / 8};
    }
    static juce::StringArray namesIn(const juce::String& dir) {
        juce::StringArray names;
        for (const auto& f : juce::File(dir).findChildFiles(juce::File::findFilesAndDirectories, false))
            names.add(f.getFileName());
        names.sort(false);
        return names;
    }
};

TEST_F(ExportFixture, FileNamesFollowLayoutAndTracks) {
    struct Case {
        std::vector<unsigned> tracks;
        int format, layout;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{0}, 0, 0, {"03 Intro.dff"}},
        {{0, 2, 5}, 1, 0, {"03 Intro.ch1.dsf", "03 Intro.ch3.dsf", "03 Intro.ch6.dsf"}},
        {{0, 1}, 1, 1, {"03 Intro.dsf"}},
        {{0, 1, 2, 3}, 1, 1, {"03 Intro.ch1-2.dsf", "03 Intro.ch3-4.dsf"}},
        {{1, 2, 4, 7}, 2, 1, {"03 Intro.ch2-3.wsd", "03 Intro.ch5-8.wsd"}},
        {{1, 2, 4, 7}, 0, 2, {"03 Intro.dff"}},
        {{0, 1, 2}, 1, 1, {}},  // an odd count cannot make pairs
    };
    for (const auto& c : cases) {
        auto m = makeManager(c.tracks, c.format, c.layout);
        m->inputSong->addSong(3, "Intro", "", "", "", "", "", 0, 8000, 0);
        std::vector<std::string> names;
        for (const auto& f : m->outputFilesOf(list(*m).songs[0])) {
            EXPECT_EQ(juce::File(f.path).getParentDirectory(), juce::File(out));
            names.push_back(juce::File(f.path).getFileName().toStdString());
        }
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(ExportFixture, TitlesBecomeOneSafeComponent) {
    auto m = makeManager({0}, 1, 0);
    const std::pair<const char*, const char*> cases[] = {
        {"../../etc/passwd", "01 ....etcpasswd.dsf"},
        {"a\\b/c", "01 abc.dsf"},
        {"..", "01 Song 1.dsf"},
        {"  \t ", "01 Song 1.dsf"},
    };
    for (const auto& [title, name] : cases) {
        ExportManager::InputSongImpl::SongEntry song;
        song.number = 1;
        song.title = title;
        EXPECT_EQ(m->makeOutputFileName(song, {}), name) << title;
    }
}

TEST_F(ExportFixture, SizeEstimateAndLimits) {
    // 28,224,000 samples as one stereo file at the project rate: 7,058,048 bytes.
    struct Case {
        int outRate;
        bool fat;
        int64_t freeBytes;
        bool enough, within;
    };
    const int64_t need = 7058048 + 0xA00000;
    const int64_t twice = (7058048 - 2048) * 2 + 2048 + 0xA00000;
    const Case cases[] = {
        {int(kRate), false, need + 1, true, true},
        {int(kRate), false, need, false, true},
        {5644800, false, twice + 1, true, true},
        {5644800, false, twice, false, true},
    };
    for (const auto& c : cases) {
        auto m = makeManager({0, 1}, 1, 1, c.outRate);
        m->inputSong->addSong(1, "Long", "", "", "", "", "", 0, 28224000, 0);
        Nerix::VolumeProbe v = roomyVolume();
        v.isFat = [&](const juce::String&) { return c.fat; };
        v.bytesFree = [&](const juce::String&) { return c.freeBytes; };
        m->setVolumeProbe(v);
        bool enough = false, within = false;
        EXPECT_EQ(m->checkOutputSizes(enough, within), c.enough && c.within);
        EXPECT_EQ(enough, c.enough) << c.freeBytes;
        EXPECT_EQ(within, c.within);
    }
    // On FAT a file of 4,293,918,720 bytes is over the limit; at rate 0 the
    // estimate still comes out, without a division by zero.
    for (int inRate : {int(kRate), 0}) {
        auto m = makeManager({0}, 1, 0);
        m->inputSampleRate = inRate;
        m->inputSong->addSong(1, "Huge", "", "", "", "", "", 0, (int64_t(0xFFF00000) - 2048) * 8, 0);
        Nerix::VolumeProbe v = roomyVolume();
        v.isFat = [](const juce::String&) { return true; };
        m->setVolumeProbe(v);
        bool enough = false, within = true;
        EXPECT_FALSE(m->checkOutputSizes(enough, within));
        EXPECT_FALSE(within);
    }
}

TEST_F(ExportFixture, FolderClashAndOverwriteQuestion) {
    auto m = makeManager({0}, 1, 0);
    m->inputSong->addSong(1, "Intro", "", "", "", "", "", 0, 8000, 0);
    m->inputSong->addSong(2, "Outro", "", "", "", "", "", 8000, 16000, 0);
    juce::StringArray asked;
    bool answer = false;
    m->setOverwriteQuestion([&](const juce::String& dir, const juce::StringArray& names) {
        EXPECT_EQ(dir, out);
        asked = names;
        return answer;
    });
    EXPECT_TRUE(m->confirmOutputFiles());
    EXPECT_TRUE(asked.isEmpty());

    juce::File(out).getChildFile("02 Outro.dsf").replaceWithText("old");
    EXPECT_FALSE(m->confirmOutputFiles());
    EXPECT_EQ(asked, juce::StringArray("02 Outro.dsf"));
    answer = true;
    EXPECT_TRUE(m->confirmOutputFiles());

    juce::File(out).getChildFile("01 Intro.dsf").createDirectory();
    asked.clear();
    EXPECT_FALSE(m->confirmOutputFiles());
    EXPECT_TRUE(asked.isEmpty()) << "a folder in the way stops before the question";
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("01 Intro.dsf"));
}

TEST_F(ExportFixture, SongsWithoutGainOrFadesAreBitExact) {
    makeTracks(randomChannels(4, 24000, 11));
    const int64_t split = 10000 * 8, end = 24000 * 8;
    {
        // Two stereo DSDIFF songs, one after the other.
        auto m = makeManager({0, 1}, 0, 1);
        m->inputSong->addSong(1, "Intro", "", "", "", "", "", 0, split, 1);
        m->inputSong->addSong(2, "Outro", "", "", "", "", "", split, end, 0);
        run(*m);
        EXPECT_EQ(m->getFailedSongCount(), 0);
        const auto a = deinterleave(ffmpegRawData(out + "/01 Intro.dff"), 2);
        const auto b = deinterleave(ffmpegRawData(out + "/02 Outro.dff"), 2);
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(a[0], slice(0, 0, split));
        EXPECT_EQ(a[1], slice(1, 0, split));
        EXPECT_EQ(b[0], slice(0, split, end));
        EXPECT_EQ(b[1], slice(1, split, end));
    }
    {
        // Tracks 1, 2 and 3, 0 as stereo DSF pairs: each file holds its own tracks.
        auto m = makeManager({1, 2, 3, 0}, 1, 1);
        m->inputSong->addSong(1, "All", "", "", "", "", "", 0, end, 0);
        run(*m);
        const auto p = dsfBlocksToChannels(ffmpegRawData(out + "/01 All.ch2-3.dsf"), 2, 24000);
        const auto q = dsfBlocksToChannels(ffmpegRawData(out + "/01 All.ch4-1.dsf"), 2, 24000);
        EXPECT_EQ(p, (Channels{tracks[1], tracks[2]}));
        EXPECT_EQ(q, (Channels{tracks[3], tracks[0]}));
    }
    {
        // Mono WSD files, each take's sound data copied from file to file.
        auto m = makeManager({2, 0}, 2, 0);
        m->inputSong->addSong(1, "Mono", "", "", "", "", "", split, end, 0);
        run(*m);
        EXPECT_EQ(m->getFailedSongCount(), 0);
        EXPECT_EQ(deinterleave(ffmpegRawData(out + "/01 Mono.ch3.wsd"), 1), (Channels{slice(2, split, end)}));
        EXPECT_EQ(deinterleave(ffmpegRawData(out + "/01 Mono.ch1.wsd"), 1), (Channels{slice(0, split, end)}));
    }
}

TEST_F(ExportFixture, EveryLayoutOpensInFfprobeWithItsRateAndChannels) {
    if (!haveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
    makeTracks(randomChannels(4, 16000, 3));
    struct Case {
        int format, layout, outRate;
        const char* file;
        const char* expect;  // codec,rate,channels as ffprobe prints them
    };
    const Case cases[] = {
        {0, 2, int(kRate), "01 Song.dff", "dsd_msbf,352800,4"},
        {1, 0, int(kRate), "01 Song.ch3.dsf", "dsd_lsbf_planar,352800,1"},
        {2, 1, int(kRate), "01 Song.ch1-2.wsd", "dsd_msbf,352800,2"},
        {1, 1, 5644800, "01 Song.ch3-4.dsf", "dsd_lsbf_planar,705600,2"},
        {0, 1, 11289600, "01 Song.ch1-2.dff", "dsd_msbf,1411200,2"},
    };
    for (const auto& c : cases) {
        juce::File(out).deleteRecursively();
        juce::File(out).createDirectory();
        auto m = makeManager({0, 1, 2, 3}, c.format, c.layout, c.outRate);
        m->inputSong->addSong(1, "Song", "", "", "", "", "", 0, 16000 * 8, 0);
        run(*m);
        EXPECT_EQ(m->getFailedSongCount(), 0) << c.file;
        std::string probe = shell("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
                                  "-of csv=p=0 " + quoted(out + "/" + c.file));
        while (!probe.empty() && (probe.back() == '\n' || probe.back() == ',')) probe.pop_back();
        EXPECT_EQ(probe, c.expect) << c.file;
    }
}

}  // namespace

namespace {

// ffmpeg's PCM decode of a DSD file: one vector of floats per channel at an eighth of the DSD rate.
std::vector<std::vector<float>> ffmpegDecode(const juce::String& path, size_t channels) {
    const std::string raw = shell("ffmpeg -v error -i " + quoted(path) + " -map 0:a:0 -f f32le -c:a pcm_f32le -");
    std::vector<std::vector<float>> c(channels);
    const size_t frames = raw.size() / 4 / channels;
    for (size_t i = 0; i < frames; ++i)
        for (size_t ch = 0; ch < channels; ++ch) {
            float v;
            std::memcpy(&v, raw.data() + (i * channels + ch) * 4, 4);
            c[ch].push_back(v);
        }
    return c;
}

double rms(const std::vector<float>& v, size_t from, size_t count) {
    double sum = 0.0;
    for (size_t i = from; i < from + count && i < v.size(); ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(std::max<size_t>(count, 1)));
}

TEST_F(ExportFixture, GainAndFadesShapeTheLevel) {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const size_t bytes = kRate / 8 / 2;  // half a second
    makeTracks({toneBytes(bytes, kRate, 1000.0, 0.5), toneBytes(bytes, kRate, 1000.0, 0.5)});
    const int64_t half = int64_t(bytes) * 4;
    auto plain = makeManager({0, 1}, 1, 1);
    plain->inputSong->addSong(1, "Plain", "", "", "", "", "", 0, half, 0);
    run(*plain);
    auto shaped = makeManager({0, 1}, 1, 1, int(kRate), 0.5);
    // First song fades in, last song fades out; they run on into each other.
    shaped->inputSong->addSong(1, "In", "", "", "", "", "", 0, half, 0.1, 0.0, 1);
    shaped->inputSong->addSong(2, "Out", "", "", "", "", "", half, int64_t(bytes) * 8, 0.0, 0.1, 0);
    run(*shaped);
    EXPECT_EQ(shaped->getFailedSongCount(), 0);

    const auto ref = ffmpegDecode(out + "/01 Plain.dsf", 2);
    const auto in = ffmpegDecode(out + "/01 In.dsf", 2);
    const auto outro = ffmpegDecode(out + "/02 Out.dsf", 2);
    ASSERT_FALSE(ref[0].empty());
    const size_t pcmRate = kRate / 8, ms = pcmRate / 1000;
    // Converted songs that run on into each other keep their own lengths
    // (the converter's delay goes neither into the next song nor past the end).
    EXPECT_EQ(in[0].size(), ref[0].size());
    EXPECT_EQ(outro[0].size(), ref[0].size());
    const double full = rms(ref[0], 150 * ms, 50 * ms);
    EXPECT_GT(full, 0.1);
    // Gain 0.5 halves the level once the fade-in is over.
    EXPECT_NEAR(rms(in[0], 150 * ms, 50 * ms) / full, 0.5, 0.05);
    EXPECT_LT(rms(in[0], 2 * ms, 10 * ms), 0.1 * full) << "the first song starts faded in";
    EXPECT_NEAR(rms(outro[0], 20 * ms, 50 * ms) / full, 0.5, 0.05) << "the second song starts at full gain";
    EXPECT_LT(rms(outro[0], outro[0].size() - 12 * ms, 10 * ms), 0.1 * full) << "the last song ends faded out";
}

// The sample count per channel that a DSF file's header holds, read by
// Python from the file's bytes (little-endian, at offset 64).
int64_t dsfHeaderSamples(const juce::String& path) {
    const std::string text = shell("python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(72); "
                                   "print(struct.unpack('<Q', d[64:72])[0] if d[:4]==b'DSD ' and d[28:32]==b'fmt ' "
                                   "else -1)\" " + quoted(path));
    return text.empty() ? -1 : std::stoll(text);
}

// The bytes per channel that ffprobe's DSF packets hold: the header's sample
// count trims the last packet, leaving out a last byte it fills only in part.
int64_t ffprobeDsfBytes(const juce::String& path) {
    const juce::StringArray lines = juce::StringArray::fromLines(juce::String(
        shell("ffprobe -v error -select_streams a:0 -show_entries packet=duration -of csv=p=0 " + quoted(path))));
    int64_t sum = 0;
    for (const auto& line : lines) sum += line.trim().getLargeIntValue();
    return sum;
}

// The length our own DSF reader gives the file (it delivers whole bytes).
int64_t dsfReaderLength(const juce::String& path) {
    CDsfFileRead r;
    r.SetSkipTags(true);
    return r.Open(path.toRawUTF8()) == 0 ? r.GetLength() : -1;
}

// Bits [from, from + count) of a channel, packed from the first byte's top bit.
std::vector<uint8_t> bitSlice(const std::vector<uint8_t>& bytes, int64_t from, int64_t count) {
    std::vector<uint8_t> out(size_t((count + 7) / 8), 0);
    for (int64_t i = 0; i < count; ++i)
        if (bytes[size_t((from + i) / 8)] & (0x80 >> ((from + i) % 8))) out[size_t(i / 8)] |= uint8_t(0x80 >> (i % 8));
    return out;
}

// A channel's DSF bytes as ffmpeg hands them out (it leaves out a last byte
// that the sample count fills only in part), completed with that byte read
// from the file itself: 4096-byte blocks per channel from offset 92, the
// earliest sample in the least significant bit.
std::vector<uint8_t> dsfChannelBits(const juce::String& path, size_t channels, size_t channel, int64_t samples) {
    const size_t bytes = size_t((samples + 7) / 8);
    auto got = dsfBlocksToChannels(ffmpegRawData(path), channels, bytes)[channel];
    if (got.size() + 1 == bytes && samples % 8 != 0) {
        juce::FileInputStream in{juce::File(path)};
        const size_t k = bytes - 1;
        in.setPosition(int64_t(92 + (k / 4096) * channels * 4096 + channel * 4096 + k % 4096));
        uint8_t b = 0, r = 0;
        in.read(&b, 1);
        for (int i = 0; i < 8; ++i) r |= static_cast<uint8_t>(((b >> i) & 1) << (7 - i));
        got.push_back(r);
    }
    return got;
}

// The first `count` bits of `bytes` (the rest of the last byte cleared).
std::vector<uint8_t> firstBits(std::vector<uint8_t> bytes, int64_t count) {
    bytes.resize(size_t((count + 7) / 8));
    if (count % 8) bytes.back() &= uint8_t(0xFF00 >> (count % 8));
    return bytes;
}

// Marks off the byte grid, songs running on into each other: DSF files hold
// exactly the marks' samples, bit for bit, and their writer counts them (read
// back by Python, by ffprobe, which leaves out a last byte the count fills
// only in part, and by our reader, which delivers whole bytes); DSDIFF and
// WSD files start and end on the nearest byte, and the songs still add up to
// the project.
TEST_F(ExportFixture, SongFilesStartAndEndOnTheirMarks) {
    if (!haveTool("ffmpeg") || !haveTool("ffprobe") || !haveTool("python3"))
        GTEST_SKIP() << "ffmpeg, ffprobe or python3 not installed";
    makeTracks(randomChannels(2, 24000, 23));
    const int64_t total = 24000 * 8;
    const std::vector<int64_t> marks{0, 50003, 123461, 150002, total};
    const auto nearest8 = [](int64_t x) { return (x + 4) / 8 * 8; };
    for (const int format : {1, 0, 2}) {
        SCOPED_TRACE(format);
        juce::File(out).deleteRecursively();
        juce::File(out).createDirectory();
        auto m = makeManager({0, 1}, format, 1);
        for (size_t i = 0; i + 1 < marks.size(); ++i)
            m->inputSong->addSong(int(i + 1), "S", "", "", "", "", "", marks[i], marks[i + 1], i + 2 < marks.size());
        run(*m);
        ASSERT_EQ(m->getFailedSongCount(), 0);
        const char* ext = format == 1 ? "dsf" : format == 0 ? "dff" : "wsd";
        int64_t sum = 0;
        for (size_t i = 0; i + 1 < marks.size(); ++i) {
            const juce::String file = out + juce::String::formatted("/%02d S.", int(i + 1)) + ext;
            const std::string raw = ffmpegRawData(file);
            if (format == 1) {
                const int64_t n = marks[i + 1] - marks[i];
                EXPECT_EQ(dsfHeaderSamples(file), n) << file;
                EXPECT_EQ(ffprobeDsfBytes(file), n / 8) << file;
                EXPECT_EQ(dsfReaderLength(file), n / 8 * 8) << file;
                for (size_t ch = 0; ch < 2; ++ch)
                    EXPECT_EQ(firstBits(dsfChannelBits(file, 2, ch, n), n), bitSlice(tracks[ch], marks[i], n))
                        << file << " channel " << ch;
                sum += n;
            } else {
                const int64_t from = nearest8(marks[i]), to = i + 2 < marks.size() ? nearest8(marks[i + 1]) : total;
                auto got = deinterleave(raw, 2);
                // WSD keeps an even number of frames: an odd count gets one idle frame.
                if (format == 2 && got[0].size() == size_t((to - from) / 8) + 1) {
                    EXPECT_EQ(got[0].back(), 0x96);
                    for (auto& c : got) c.pop_back();
                }
                EXPECT_EQ(got[0], slice(0, from, to)) << file;
                EXPECT_EQ(got[1], slice(1, from, to)) << file;
                sum += to - from;
            }
        }
        EXPECT_EQ(sum, total);
    }
}

// A song's lag against the project, in samples: the two DSD streams smoothed
// (two 32-sample boxes) and correlated over lags around 0.
double lagOf(const std::vector<uint8_t>& song, const std::vector<uint8_t>& project, int64_t start, int64_t count) {
    auto smooth = [](const std::vector<uint8_t>& bytes, int64_t from, int64_t n) {
        std::vector<double> x(static_cast<size_t>(n), 0.0);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t at = from + i;
            x[size_t(i)] = at >= 0 && at / 8 < int64_t(bytes.size()) ? ((bytes[size_t(at / 8)] >> (7 - at % 8)) & 1 ? 1.0 : -1.0) : 0.0;
        }
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<double> y(x.size(), 0.0);
            double acc = 0.0;
            for (size_t i = 0; i < x.size(); ++i) {
                acc += x[i] - (i >= 32 ? x[i - 32] : 0.0);
                y[i] = acc / 32.0;
            }
            x.swap(y);
        }
        return x;
    };
    constexpr int kReach = 80;
    const auto a = smooth(song, 0, count);
    const auto b = smooth(project, start - kReach, count + 2 * kReach);
    std::vector<double> score;
    for (int lag = -kReach; lag <= kReach; ++lag) {
        double s = 0.0;
        for (int64_t i = 200; i < count - 200; ++i) s += a[size_t(i)] * b[size_t(i + kReach - lag)];
        score.push_back(s);
    }
    const size_t best = size_t(std::max_element(score.begin() + 1, score.end() - 1) - score.begin());
    const double l = score[best - 1], c = score[best], r = score[best + 1];
    const double denom = l - 2 * c + r;
    return double(int(best) - kReach) + (denom != 0.0 ? 0.5 * (l - r) / denom : 0.0);
}

// A sound with edges a correlation can place: several tones up to 30 kHz.
std::vector<uint8_t> multiToneBytes(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> out(bytes, 0);
    const double hz[] = {3100.0 + seed, 7300.0, 13100.0, 19700.0, 29300.0};
    double integ = 0.0, y = 0.0;
    for (size_t i = 0; i < bytes * 8; ++i) {
        double x = 0.0;
        for (double f : hz) x += 0.12 * std::sin(2.0 * 3.14159265358979 * f * double(i) / kRate + f);
        integ += x - y;
        const bool bit = integ >= 0.0;
        y = bit ? 1.0 : -1.0;
        if (bit) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return out;
}

// Converted songs (a gain) that run on into each other: each file starts on
// its mark, neither the converter's delay nor the previous song's end comes
// before it, and each holds its marks' length.
TEST_F(ExportFixture, ConvertedSongsStartOnTheirMarks) {
    if (!haveTool("python3")) GTEST_SKIP() << "python3 not installed";
    makeTracks({multiToneBytes(30000, 1), multiToneBytes(30000, 2)});
    const int64_t total = 30000 * 8;
    const std::vector<int64_t> marks{0, 80005, 160011, total};
    auto m = makeManager({0, 1}, 1, 1, int(kRate), 0.9);
    for (size_t i = 0; i + 1 < marks.size(); ++i)
        m->inputSong->addSong(int(i + 1), "C", "", "", "", "", "", marks[i], marks[i + 1], i + 2 < marks.size());
    run(*m);
    ASSERT_EQ(m->getFailedSongCount(), 0);
    for (size_t i = 0; i + 1 < marks.size(); ++i) {
        const juce::String file = out + juce::String::formatted("/%02d C.dsf", int(i + 1));
        const int64_t n = marks[i + 1] - marks[i];
        EXPECT_EQ(dsfHeaderSamples(file), n) << file;
        for (size_t ch = 0; ch < 2; ++ch) {
            const auto got = dsfChannelBits(file, 2, ch, n);
            ASSERT_EQ(got.size(), size_t((n + 7) / 8)) << file;
            EXPECT_NEAR(lagOf(got, tracks[ch], marks[i], n), 0.0, 1.0) << file << " channel " << ch;
        }
    }
    // A song whose file cannot be made breaks the run: the song after it
    // starts afresh on its own mark, not on what the stream held for the other.
    juce::File(out).deleteRecursively();
    juce::File(out).createDirectory();
    juce::File(out).getChildFile("02 C.dsf").createDirectory();
    auto gap = makeManager({0, 1}, 1, 1, int(kRate), 0.9);
    for (size_t i = 0; i + 1 < marks.size(); ++i)
        gap->inputSong->addSong(int(i + 1), "C", "", "", "", "", "", marks[i], marks[i + 1], i + 2 < marks.size());
    run(*gap);
    EXPECT_EQ(gap->getFailedSongCount(), 1);
    const juce::String last = out + "/03 C.dsf";
    EXPECT_EQ(dsfHeaderSamples(last), total - marks[2]);
    EXPECT_NEAR(lagOf(dsfChannelBits(last, 2, 0, total - marks[2]), tracks[0], marks[2], total - marks[2]), 0.0, 1.0);

    // At twice the rate: DSF holds twice each song's samples; DSDIFF moves the
    // marks to the nearest 4 project samples (a byte of the output), and the
    // songs still add up to twice the project.
    for (const int format : {1, 0}) {
        SCOPED_TRACE(format);
        juce::File(out).deleteRecursively();
        juce::File(out).createDirectory();
        auto up = makeManager({0, 1}, format, 1, int(2 * kRate), 0.9);
        for (size_t i = 0; i + 1 < marks.size(); ++i)
            up->inputSong->addSong(int(i + 1), "U", "", "", "", "", "", marks[i], marks[i + 1], i + 2 < marks.size());
        run(*up);
        ASSERT_EQ(up->getFailedSongCount(), 0);
        int64_t sum = 0;
        for (size_t i = 0; i + 1 < marks.size(); ++i) {
            const juce::String file = out + juce::String::formatted("/%02d U.", int(i + 1)) + (format ? "dsf" : "dff");
            if (format == 1) {
                EXPECT_EQ(dsfHeaderSamples(file), 2 * (marks[i + 1] - marks[i])) << file;
                sum += dsfHeaderSamples(file);
            } else {
                const auto near4 = [&](int64_t x) { return x == total ? x : (x + 2) / 4 * 4; };
                const int64_t bytes = int64_t(deinterleave(ffmpegRawData(file), 2)[0].size());
                EXPECT_EQ(bytes * 8, 2 * (near4(marks[i + 1]) - near4(marks[i]))) << file;
                sum += bytes * 8;
            }
        }
        EXPECT_EQ(sum, 2 * total);
    }
}

// Eight tracks of tones, each its own pitch and level, in one song of 1.8 s
// that fades in and out over 0.4 s (the fades leave a second untouched).
// The levels every channel must have come from the tracks' own files,
// measured the same way, and what the chain does to them: its gain, the mean
// square of its linear ramps over the window, and its equaliser's response
// at the track's pitch. ffmpeg decodes and resamples to 44.1 kHz, which
// leaves the modulators' noise above the audio band out.
struct EightTrackLevels {
    static constexpr int kTracks = 8;
    static constexpr double kSeconds = 1.8, kFade = 0.4, kPcmRate = 44100;
    static constexpr double kToneHz[kTracks] = {100, 250, 440, 1000, 2000, 3000, 6000, 12000};
    struct Window {
        double from, to;
        double fadeDb;  // the ramps' effect on a steady tone
    };
    static double rampDb(double a, double b) {
        return 10.0 * std::log10((b * b * b - a * a * a) / (3.0 * kFade * kFade * (b - a)));
    }
    // Fade-in, the middle and fade-out, each a whole number of the 100 Hz
    // tone's periods; the fade-out window lies as far from the end as the
    // fade-in one from the start.
    const std::vector<Window> windows{{0.1, 0.3, rampDb(0.1, 0.3)}, {0.8, 1.0, 0.0}, {1.5, 1.7, rampDb(0.1, 0.3)}};

    static Channels tones() {
        Channels c;
        for (int t = 0; t < kTracks; ++t)
            c.push_back(toneBytes(size_t(kRate * kSeconds) / 8, kRate, kToneHz[t], 0.5 - 0.03 * t));
        return c;
    }
    // Per channel of the files, in order, and per window: the level in dB.
    // One ffmpeg run merges the files' channels.
    std::vector<std::vector<double>> measure(const std::vector<juce::String>& files, size_t channels) const {
        std::string command = "ffmpeg -v error";
        for (const auto& f : files) command += " -i " + quoted(f);
        command += " -filter_complex '" +
                   (files.size() > 1 ? "amerge=inputs=" + std::to_string(files.size()) + "," : std::string()) +
                   "aresample=44100' -f f32le -c:a pcm_f32le -";
        const std::string raw = shell(command);
        std::vector<std::vector<double>> levels(channels);
        const size_t frames = raw.size() / 4 / channels;
        for (size_t ch = 0; ch < channels; ++ch)
            for (const auto& w : windows) {
                const auto from = size_t(w.from * kPcmRate), count = size_t((w.to - w.from) * kPcmRate);
                double sum = 0.0;
                for (size_t i = from; i < from + count && i < frames; ++i) {
                    float v;
                    std::memcpy(&v, raw.data() + (i * channels + ch) * 4, 4);
                    sum += double(v) * v;
                }
                levels[ch].push_back(frames >= from + count ? 10.0 * std::log10(sum / double(count)) : -999.0);
            }
        return levels;
    }
    // source[track][window]: the level of the track's own file.
    std::vector<std::vector<double>> source;
    void measureSources(const std::vector<juce::String>& paths) { source = measure(paths, paths.size()); }
    // Checks every channel of `files` against its track with `chainDb[track]`
    // (gain and equaliser) on top; the files hold the tracks in order.
    void expectTracks(const std::vector<juce::String>& files, const std::vector<double>& chainDb) const {
        const auto levels = measure(files, source.size());
        for (size_t t = 0; t < source.size(); ++t)
            for (size_t w = 0; w < windows.size(); ++w)
                EXPECT_NEAR(levels[t][w], source[t][w] + chainDb[t] + windows[w].fadeDb, 0.3)
                    << "track " << t + 1 << " in " << files[t * files.size() / source.size()].toStdString() << ", "
                    << windows[w].from << "-" << windows[w].to << " s";
    }
};

// At unity gain a song that fades is converted, not copied bit for bit: the
// fade-in still reaches the file.
TEST_F(ExportFixture, AFadeAtUnityGainIsNotCopiedAway) {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const size_t bytes = size_t(kRate * 1.3) / 8;  // the fade stage keeps a second unfaded
    makeTracks({toneBytes(bytes, kRate, 1000.0, 0.5), toneBytes(bytes, kRate, 1000.0, 0.5)});
    auto m = makeManager({0, 1}, 1, 1);
    m->inputSong->addSong(1, "Song", "", "", "", "", "", 0, int64_t(bytes) * 8, 0.2, 0.0, 0);
    run(*m);
    const auto pcm = ffmpegDecode(out + "/01 Song.dsf", 2);
    const size_t ms = kRate / 8 / 1000;
    for (const auto& channel : pcm) {
        ASSERT_GT(channel.size(), 1000 * ms);
        EXPECT_LT(rms(channel, 0, 20 * ms), 0.1 * rms(channel, 500 * ms, 100 * ms));
    }
}

// The eight tracks in the project's folder, their levels measured.
struct EightTrackExport : ExportFixture {
    EightTrackLevels levels;
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "seconds of eight-channel DSP with no threading of its own: minutes under ThreadSanitizer";
#endif
        if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
        ExportFixture::SetUp();
        makeTracks(EightTrackLevels::tones());
        levels.measureSources(trackPaths);
    }
};

// Every track of an eight-track project gets the project's gain and the
// song's fades, in stereo pairs and in mono files alike: the chain has no
// channel limit (tracks 5 to 8 once left the export at full level).
TEST_F(EightTrackExport, EveryTrackOfAnEightTrackProjectGetsGainAndFades) {
    const int64_t end = int64_t(tracks[0].size()) * 8;
    constexpr double kGain = 0.1;
    const std::vector<unsigned> all{0, 1, 2, 3, 4, 5, 6, 7};
    struct Layout {
        int layout, format;
        const char* extension;
    };
    for (const Layout c : {Layout{1, 0, ".dff"}, Layout{0, 1, ".dsf"}}) {
        auto m = makeManager(all, c.format, c.layout, int(kRate), kGain);
        m->inputSong->addSong(1, "Song", "", "", "", "", "", 0, end, EightTrackLevels::kFade,
                              EightTrackLevels::kFade, 0);
        run(*m);
        EXPECT_EQ(m->getFailedSongCount(), 0);
        std::vector<juce::String> files;
        for (int t = 0; t < EightTrackLevels::kTracks; t += c.layout == 1 ? 2 : 1)
            files.push_back(out +
                            (c.layout == 1 ? juce::String::formatted("/01 Song.ch%d-%d", t + 1, t + 2)
                                           : juce::String::formatted("/01 Song.ch%d", t + 1)) +
                            c.extension);
        levels.expectTracks(files, std::vector<double>(EightTrackLevels::kTracks, 20.0 * std::log10(kGain)));
    }
}

// The equaliser shapes every channel of the studio's converter by the
// response of its bands at the channel's pitch, on top of gain and fades,
// also through a rate conversion: one eight-channel file at twice the rate.
TEST_F(EightTrackExport, StudioConverterEqualisesEveryChannel) {

    Nerix::MultipleMonoDsdiffFileRead reader;
    for (const auto& path : trackPaths) ASSERT_TRUE(reader.addFile(path.toRawUTF8(), 0.0f));
    reader.setReadRange(0, int64_t(tracks[0].size()) * 8);
    const juce::String file = out + "/eq.dff";
    std::unique_ptr<CAudioFileWriteBase> writer(
        CimaroFileUtil::CreateAudioFileWriteObject(file.toRawUTF8(), "dff", 2 * kRate, 1, 8, 0));
    ASSERT_NE(writer, nullptr);
    Nerix::CAudioFileConverterDsdOutput converter(8);
    ASSERT_TRUE(converter.Open(&reader, writer.get()));
    auto& chain = converter.GetControl();
    chain.SetGainDb(-4.0f);
    chain.SetFade(1, float(EightTrackLevels::kFade), 1, float(EightTrackLevels::kFade));
    // Five bands: a boost and a cut among the peaking bands, both shelves.
    const std::vector<std::pair<uint32_t, float>> bands{{0, 3.0f}, {3, -6.0f}, {5, 6.0f}, {7, -4.0f}, {9, 5.0f}};
    for (auto [band, db] : bands) chain.SetEqBandGain(db, band);
    ASSERT_TRUE(converter.Run());
    converter.Detach();
    ASSERT_EQ(writer->Close(), 0);
    reader.closeAll();

    // The designed response of the ten bands in cascade at a frequency
    // (the designer's feedback terms add).
    auto responseDb = [&](double hz) {
        const auto& eq = chain.Equalizer().Equalizer(0);
        const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / double(kRate));
        std::complex<double> h = 1.0;
        for (int band = 0; band < 10; ++band) {
            double c[5];
            eq.Designer(band)->GetCoefficients(c);
            h *= (c[0] + c[1] * z1 + c[2] * z1 * z1) / (1.0 - c[3] * z1 - c[4] * z1 * z1);
        }
        return 20.0 * std::log10(std::abs(h));
    };
    std::vector<double> chainDb;
    for (double hz : EightTrackLevels::kToneHz) chainDb.push_back(-4.0 + responseDb(hz));
    levels.expectTracks({file}, chainDb);
}

}  // namespace

namespace {

juce::String writePng(const juce::String& path) {
    juce::Image image(juce::Image::RGB, 8, 8, true);
    image.clear(image.getBounds(), juce::Colours::orange);
    juce::File(path).deleteFile();
    juce::FileOutputStream stream{juce::File(path)};
    juce::PNGImageFormat().writeImageToStream(image, stream);
    return path;
}

TEST_F(ExportFixture, TagsAndArtworkReachTheFiles) {
    if (!haveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
    makeTracks(randomChannels(2, 8192, 5));
    const juce::String png = writePng(tmp.path("cover.png"));
    const juce::String notPicture = tmp.path("cover.txt");
    juce::File(notPicture).replaceWithText("PNG? no");
    auto m = makeManager({0, 1}, 1, 1);
    m->inputSong->addSong(1, "Intro  ", "The Band", "First Album", "Various", "1/2", png, 0, 8192 * 4, 0);
    m->inputSong->addSong(2, "Coda", "The Band", "First Album", "Various", "", notPicture, 8192 * 4, 8192 * 8, 0);
    run(*m);
    EXPECT_EQ(m->getFailedSongCount(), 0);

    const juce::String first = out + "/01 Intro.dsf", second = out + "/02 Coda.dsf";
    const std::string tags = shell("ffprobe -v error -show_entries format_tags=title,artist,album,album_artist,track "
                                   "-of default=nw=1 " + quoted(first));
    EXPECT_NE(tags.find("TAG:title=Intro\n"), std::string::npos) << tags;  // trailing blanks trimmed
    EXPECT_NE(tags.find("TAG:artist=The Band"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:album=First Album"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:album_artist=Various"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:track=1/2"), std::string::npos) << tags;
    const std::string pic = shell("ffprobe -v error -select_streams v -show_entries stream=codec_name:stream_disposition="
                                  "attached_pic -of csv=p=0 " + quoted(first));
    EXPECT_EQ(pic, "png,1\n");
    EXPECT_EQ(shell("ffprobe -v error -select_streams v -show_entries stream=codec_name -of csv=p=0 " +
                    quoted(second)), "")
        << "a file that is not a JPEG or PNG picture is not embedded";

    if (shell("/usr/bin/python3 -c 'import mutagen' 2>&1").empty()) {
        const std::string script =
            "import sys, mutagen.dsf\n"
            "t = mutagen.dsf.DSF(sys.argv[1]).tags\n"
            "print(t['TIT2'], t['TPE1'], t['TALB'], t['TPE2'], t['TRCK'], len(t.getall('APIC')), "
            "str(t['TSSE']).startswith('Lumivex Studio v1.0.1 ('), sep='|')\n";
        juce::File(tmp.path("tags.py")).replaceWithText(script);
        EXPECT_EQ(shell("/usr/bin/python3 " + quoted(tmp.path("tags.py")) + " " + quoted(first)),
                  "Intro|The Band|First Album|Various|1/2|1|True\n");
    }
}

// The DSDIFF comment naming the software carries the day the file was made.
TEST_F(ExportFixture, DsdiffCommentIsDatedWhenTheFileIsMade) {
    makeTracks(randomChannels(2, 8192, 6));
    auto m = makeManager({0, 1}, 0, 1);
    m->inputSong->addSong(1, "Dated", "", "", "", "", "", 0, 8192 * 4, 0);
    const juce::Time before = juce::Time::getCurrentTime();
    run(*m);
    const juce::Time after = juce::Time::getCurrentTime();
    ASSERT_EQ(m->getFailedSongCount(), 0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(juce::File(out + "/01 Dated.dff").loadFileAsData(bytes));
    const auto* b = static_cast<const uint8_t*>(bytes.getData());
    size_t comt = 0;
    for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp(b + i, "COMT", 4) == 0) comt = i;
    ASSERT_GT(comt, 0u);
    const int year = b[comt + 14] << 8 | b[comt + 15], month = b[comt + 16], day = b[comt + 17];
    auto same = [&](const juce::Time& t) {
        return year == t.getYear() && month == t.getMonth() + 1 && day == t.getDayOfMonth();
    };
    EXPECT_TRUE(same(before) || same(after)) << year << "-" << month << "-" << day;
    EXPECT_EQ(b[comt + 20] << 8 | b[comt + 21], 3) << "file history";
}

// A DSF file carries the day and time it was made in its ID3 tag, as a
// DSDIFF file does in its comment: an outside reader finds the date.
TEST_F(ExportFixture, DsfTagIsDatedWhenTheFileIsMade) {
    if (!haveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
    makeTracks(randomChannels(2, 8192, 7));
    auto m = makeManager({0, 1}, 1, 1);
    m->inputSong->addSong(1, "Dated", "", "", "", "", "", 0, 8192 * 4, 0);
    const juce::Time before = juce::Time::getCurrentTime();
    run(*m);
    const juce::Time after = juce::Time::getCurrentTime();
    ASSERT_EQ(m->getFailedSongCount(), 0);
    const std::string date =
        shell("ffprobe -v error -show_entries format_tags=date -of csv=p=0 " + quoted(out + "/01 Dated.dsf"));
    // The year, day and time frames as the reader merges them: "YYYY-MM-DD HH:MM".
    auto made = [&](const juce::Time& t) { return date.rfind(t.formatted("%Y-%m-%d %H:%M").toStdString(), 0) == 0; };
    EXPECT_TRUE(made(before) || made(after)) << date;
}

// A new user's Documents does not exist yet: the folder is made (with its
// parents) and the song written there; a file in the folder's place, or a
// relative path, stops with a message naming it.
TEST_F(ExportFixture, AMissingOutputFolderIsMadeOrNamed) {
    makeTracks(randomChannels(2, 8192, 21));
    out = tmp.path("home/Documents");
    auto m = makeManager({0, 1}, 0, 1);
    m->inputSong->addSong(1, "Intro", "", "", "", "", "", 0, 8192 * 8, 0);
    EXPECT_TRUE(m->makeOutputDirectory());
    EXPECT_TRUE(juce::File(out).isDirectory());
    juce::File(out).deleteRecursively();
    run(*m);  // the job itself makes it too
    EXPECT_EQ(m->getFailedSongCount(), 0);
    EXPECT_EQ(namesIn(out), juce::StringArray("01 Intro.dff"));
    EXPECT_TRUE(messages.isEmpty()) << messages.joinIntoString("\n");

    for (const juce::String& bad : {tmp.path("plain-file/sub"), juce::String("relative/folder")}) {
        SCOPED_TRACE(bad);
        juce::File(tmp.path("plain-file")).replaceWithText("x");
        messages.clear();
        out = bad;
        auto refused = makeManager({0, 1}, 0, 1);
        refused->inputSong->addSong(1, "Intro", "", "", "", "", "", 0, 8192 * 8, 0);
        EXPECT_FALSE(refused->makeOutputDirectory());
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].endsWith("\n" + bad)) << messages[0];
        run(*refused);
        EXPECT_EQ(refused->getFailedSongCount(), 1);
    }
}

TEST_F(ExportFixture, MissingTrackFileStopsWithAMessage) {
    makeTracks(randomChannels(2, 8192, 9));
    auto m = makeManager({0, 1, 2, 3}, 1, 0);  // tracks 2 and 3 have no file
    m->inputSong->addSong(1, "Intro", "", "", "", "", "", 0, 8192 * 8, 0);
    run(*m);
    EXPECT_EQ(m->getFailedSongCount(), 1);
    EXPECT_EQ(messages.size(), 1);
    EXPECT_TRUE(namesIn(out).isEmpty());
}

TEST_F(ExportFixture, WriterThatCannotBeCreatedStopsItsSongOnly) {
    // A folder takes the place of the second song's second file after the
    // checks: that song stops with a message and never puts track 2 into
    // the file of track 1; the other songs are exported.
    makeTracks(randomChannels(2, 8192, 13));
    auto m = makeManager({0, 1}, 0, 0);
    m->inputSong->addSong(1, "A", "", "", "", "", "", 0, 8192 * 4, 0);
    m->inputSong->addSong(2, "B", "", "", "", "", "", 8192 * 4, 8192 * 8, 0);
    juce::File(out).getChildFile("02 B.ch2.dff").createDirectory();
    run(*m);
    EXPECT_EQ(m->getFailedSongCount(), 1);
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(namesIn(out), juce::StringArray({"01 A.ch1.dff", "01 A.ch2.dff", "02 B.ch2.dff"}));
    EXPECT_EQ(readMonoDsdiff(out + "/01 A.ch2.dff"), slice(1, 0, 8192 * 4));
}

// A volume that fills while a song's file is completed (a short song's data,
// its tag and its final header go out as the file closes): that song is not
// made and says so, whether it ends on a byte or inside one; the song before
// it, which fits, keeps its exact count.
TEST_F(ExportFixture, AFileThatCannotBeCompletedOnAFullVolumeFailsItsSong) {
    if (::mount("tmpfs", out.toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{out.toStdString()};
    makeTracks(randomChannels(2, 40000, 29));
    for (const int64_t end : {int64_t{40000 * 8}, int64_t{40000 * 8 - 3}}) {
        SCOPED_TRACE(end);
        for (const auto& f : juce::File(out).findChildFiles(juce::File::findFiles, false)) f.deleteFile();
        messages.clear();
        auto m = makeManager({0, 1}, 1, 1);
        m->inputSong->addSong(1, "A", "", "", "", "", "", 0, 50003, 0);
        m->inputSong->addSong(2, "B", "", "", "", "", "", 50003, end, 0);  // 9 groups of 8 KiB: more than the room
        run(*m);
        EXPECT_EQ(m->getFailedSongCount(), 1);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains("02 B.dsf")) << messages[0];
        EXPECT_EQ(dsfHeaderSamples(out + "/01 A.dsf"), 50003);
    }
}

TEST_F(ExportFixture, CancelStopsTheExport) {
    makeTracks(randomChannels(2, 8192, 17));
    auto m = makeManager({0, 1}, 1, 1);
    m->inputSong->addSong(1, "A", "", "", "", "", "", 0, 8192 * 8, 0);
    m->cancel();
    run(*m);
    EXPECT_TRUE(m->wasCancelled());
    EXPECT_TRUE(namesIn(out).isEmpty());
    EXPECT_EQ(m->inputSong, nullptr) << "the song list is released at the end of the run";
}

TEST_F(ExportFixture, NothingToExportFinishesAtOnce) {
    auto m = makeManager({0, 1, 2}, 1, 1);  // odd count in stereo files
    m->inputSong->addSong(1, "A", "", "", "", "", "", 0, 8000, 0);
    bool enough = false, within = false;
    EXPECT_TRUE(m->checkOutputSizes(enough, within));
    EXPECT_TRUE(m->confirmOutputFiles());
    run(*m);
    EXPECT_TRUE(namesIn(out).isEmpty());
}

}  // namespace
