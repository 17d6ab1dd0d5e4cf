#include "export_fixture.h"

#include <studio/app/export/ExportManager.h>

#include <cmath>
#include <cstring>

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
    // Songs that run on into each other pass the converter's delay along
    // without a flush: together they keep the project's length, plus the one
    // byte by which the delay, counted in whole bytes, is flushed.
    EXPECT_EQ(in[0].size() + outro[0].size(), 2 * ref[0].size() + 1);
    EXPECT_LT(ref[0].size() - in[0].size(), ms);
    const double full = rms(ref[0], 150 * ms, 50 * ms);
    EXPECT_GT(full, 0.1);
    // Gain 0.5 halves the level once the fade-in is over.
    EXPECT_NEAR(rms(in[0], 150 * ms, 50 * ms) / full, 0.5, 0.05);
    EXPECT_LT(rms(in[0], 2 * ms, 10 * ms), 0.1 * full) << "the first song starts faded in";
    EXPECT_NEAR(rms(outro[0], 20 * ms, 50 * ms) / full, 0.5, 0.05) << "the second song starts at full gain";
    EXPECT_LT(rms(outro[0], outro[0].size() - 12 * ms, 10 * ms), 0.1 * full) << "the last song ends faded out";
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
