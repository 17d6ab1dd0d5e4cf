// Outside tools as referees: sox and ffprobe must read what we write, and we
// must read what sox and ffmpeg write, sample for sample.
#include <shared/audiofile/CAiffFile.h>
#include <shared/audiofile/CWavFile.h>
#include <shared/audiofile/CimaroFileUtil.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "test_files.h"

using namespace testfiles;

namespace {
// The cases need all three tools together: sox and ffprobe judge the files written here, while sox
// and ffmpeg make the files to be read and ffmpeg decodes them. If one is missing, the callers
// skip instead of failing.
bool HaveReferees() { return HaveTool("sox") && HaveTool("ffprobe") && HaveTool("ffmpeg"); }

// Cuts newlines and spaces off the end only, so that a tool's one-line answer can be compared with
// std::to_string. Text in front of the number stays and makes the comparison fail.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// One file to write: `format` is the name handed to the factory and need not match the extension,
// as e.wav is written as "bwf". `option` 0 asks for integer samples; d.wav and c.wav differ in
// nothing else that matters here.
struct Layout { const char* name; const char* format; uint32_t rate; int bits; uint16_t channels; uint32_t option; };
}  // namespace

TEST(PcmReferees, SoxAndFfprobeReadOurFiles) {
    if (!HaveReferees()) GTEST_SKIP() << "sox or ffmpeg not installed";
    const std::vector<Layout> layouts = {
        {"a.wav", "wav", 44100, 16, 2, 0}, {"b.wav", "wav", 96000, 24, 1, 0}, {"c.wav", "wav", 48000, 32, 2, 0},
        {"d.wav", "wav", 48000, 32, 2, CWavFileWrite::kFloatOption}, {"e.wav", "bwf", 48000, 24, 2, 0},
        {"f.aiff", "aiff", 44100, 16, 2, 0}, {"g.aiff", "aiff", 352800, 24, 1, 0},
    };
    // The count is fixed in frames, not in time: 4410 frames last 0.1 s at 44100 Hz but 0.0125 s
    // at 352800 Hz. The tools are therefore asked for frame counts, not seconds.
    const uint32_t frames = 4410;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string path = TempPath(l.name);
        std::unique_ptr<CAudioFileWriteBase> w(
            CimaroFileUtil::CreateAudioFileWriteObject(path.c_str(), l.format, l.rate, static_cast<uint32_t>(l.bits), l.channels, l.option));
        ASSERT_NE(w, nullptr);
        std::vector<std::vector<float>> data(l.channels, std::vector<float>(frames));
        for (uint16_t c = 0; c < l.channels; ++c)
            for (uint32_t i = 0; i < frames; ++i) data[c][i] = 0.5f * std::sin(0.01f * static_cast<float>(i * (c + 1)));
        // WriteFloat takes one pointer per channel. They point into `data`, so its vectors must
        // not be resized before the write is done.
        std::vector<float*> ptrs;
        for (auto& d : data) ptrs.push_back(d.data());
        ASSERT_EQ(w->WriteFloat(ptrs.data(), frames), frames);
        // The title is set after the sound and before Close, so the tools meet a file that carries
        // a tag too. Tag bytes taken for sound would raise the frame count checked below.
        w->GetMetadata()->SetField(MetadataTag::kTitle, u"Referee", false);
        // The tools open the path by themselves, so the file must be finished before the first
        // command runs.
        ASSERT_EQ(w->Close(), 0);

        // 2>&1 puts sox's complaints into the captured text, so a mere warning about the header
        // breaks the equality as well.
        EXPECT_EQ(Trim(RunCapture("sox --i -r '" + path + "' 2>&1")), std::to_string(l.rate));
        EXPECT_EQ(Trim(RunCapture("sox --i -c '" + path + "' 2>&1")), std::to_string(l.channels));
        EXPECT_EQ(Trim(RunCapture("sox --i -s '" + path + "' 2>&1")), std::to_string(frames));
        if (l.option != CWavFileWrite::kFloatOption) {
            EXPECT_EQ(Trim(RunCapture("sox --i -b '" + path + "' 2>&1")), std::to_string(l.bits));
        }
        // For these PCM files ffprobe counts duration_ts in units of one sample period, so it must
        // equal the number of frames, 4410, whatever the rate is.
        const std::string probe = RunCapture("ffprobe -v error -show_entries stream=sample_rate,channels,duration_ts "
                                             "-of default=nw=1 '" + path + "' 2>&1");
        EXPECT_NE(probe.find("sample_rate=" + std::to_string(l.rate)), std::string::npos) << probe;
        EXPECT_NE(probe.find("channels=" + std::to_string(l.channels)), std::string::npos) << probe;
        EXPECT_NE(probe.find("duration_ts=" + std::to_string(frames)), std::string::npos) << probe;
    }
}

TEST(PcmReferees, WeReadFilesOfSoxAndFfmpegSampleExact) {
    if (!HaveReferees()) GTEST_SKIP() << "sox or ffmpeg not installed";
    // `command` holds the placeholder OUT where the quoted path goes. `isFloat` picks both the
    // reference decoding and the read method, so it has to agree with the encoding the command
    // asks for.
    struct Source { const char* name; std::string command; bool isFloat; };
    // Two sines give each stereo channel its own pitch, 300 and 450 Hz, so swapped channels show
    // up as mismatches.
    const std::string synth = "synth 0.05 sine 300 sine 450";
    const std::vector<Source> sources = {
        {"sox16.wav", "sox -n -r 44100 -c 2 -b 16 -e signed-integer OUT " + synth, false},
        {"sox24.wav", "sox -n -r 48000 -c 2 -b 24 OUT " + synth, false},
        {"soxfloat.wav", "sox -n -r 48000 -c 2 -b 32 -e floating-point OUT " + synth, true},
        {"sox24.aiff", "sox -n -r 44100 -c 2 -b 24 OUT " + synth, false},
        {"sox16.aif", "sox -n -r 22050 -c 1 -b 16 OUT synth 0.05 sine 300", false},
        {"ff_ext.wav", "ffmpeg -v error -f lavfi -i sine=frequency=500:duration=0.05 -filter_complex "
                       "\"[0][0][0]amerge=inputs=3\" -c:a pcm_s24le -y OUT", false},
        {"ff_float.wav", "ffmpeg -v error -f lavfi -i sine=frequency=500:duration=0.05 -c:a pcm_f32le -y OUT", true},
        {"ff_s32.wav", "ffmpeg -v error -f lavfi -i sine=frequency=500:duration=0.05 -c:a pcm_s32le -y OUT", false},
        // Written to a pipe, the sizes stay 0xFFFFFFFF: the data runs to the end of the file.
        {"ff_pipe.wav", "ffmpeg -v error -f lavfi -i sine=frequency=500:duration=0.05 -c:a pcm_s16le -f wav - | tee OUT",
         false},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        const std::string path = TempPath(s.name);
        std::string cmd = s.command;
        // Replaces the first OUT only. Each command must contain one, since replace throws when
        // find returns npos.
        cmd.replace(cmd.find("OUT"), 3, "'" + path + "'");
        // The redirection belongs to the last command of a pipeline: for ff_pipe.wav it swallows
        // the copy of the WAV data that tee prints.
        ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
        // ffmpeg's decoding is the reference: 32-bit words for integer data, floats for float data.
        const std::string raw = path + ".raw";
        // s32le puts narrower samples at the top of the word: the 16-bit value 0x1234 becomes
        // 0x12340000. ReadInt has to scale in the same way to match. With "-v error" a good decode
        // prints nothing, which is why the output must be empty.
        const std::string decode = "ffmpeg -v error -i '" + path + "' -f " + (s.isFloat ? "f32le" : "s32le") + " -y '" + raw + "' 2>&1";
        ASSERT_EQ(RunCapture(decode), "");
        const Bytes expect = ReadFile(raw);

        std::unique_ptr<CAudioFileReadBase> r(CimaroFileUtil::CreateAudioFileReadObject(path.c_str()));
        ASSERT_NE(r, nullptr);
        const uint16_t n = r->GetChannels();
        const auto frames = static_cast<uint32_t>(r->GetLength());
        // The reference is interleaved with 4 bytes per sample: 0.05 s of stereo at 48000 Hz is
        // 2400 * 2 * 4 = 19200 bytes. This must hold before the loop below, which takes its
        // offsets from `frames` and `n`.
        ASSERT_EQ(expect.size(), size_t{frames} * n * 4);
        std::vector<std::vector<int32_t>> got(n, std::vector<int32_t>(frames));
        std::vector<int32_t*> ptrs;
        for (auto& g : got) ptrs.push_back(g.data());
        if (s.isFloat) {
            EXPECT_TRUE(r->IsFloat());
            // The floats land in the int32_t buffers as they are, so one loop can compare the bit
            // patterns of both kinds; even 0.0 and -0.0 would differ.
            ASSERT_EQ(r->ReadFloat(reinterpret_cast<float**>(ptrs.data()), frames, 0), frames);
        } else {
            ASSERT_EQ(r->ReadInt(ptrs.data(), frames, 0), frames);
        }
        // Counted here and judged once after the loop, so a misread file gives one failure rather
        // than one per sample.
        size_t mismatches = 0;
        for (uint32_t i = 0; i < frames; ++i)
            for (uint16_t c = 0; c < n; ++c) {
                int32_t want;
                // Frame 5, channel 1 of a stereo file is at (5 * 2 + 1) * 4 = byte 44. memcpy
                // avoids reading an int32_t through a pointer into a byte buffer.
                std::memcpy(&want, expect.data() + (size_t{i} * n + c) * 4, 4);
                if (got[c][i] != want) ++mismatches;
            }
        EXPECT_EQ(mismatches, 0u);
    }
}

// A WAV file's track and disc numbers and its ReplayGain reach ffprobe: INFO
// has no item for ReplayGain, and readers take an ID3 chunk only from a file
// without INFO, so such a song's tags go into an "id3 " chunk alone; a song
// without them keeps INFO, with its track number. Our reader reads both back.
TEST(PcmReferees, FfprobeReadsTheTrackNumberAndReplayGainOfAWavFile) {
    if (!HaveReferees()) GTEST_SKIP() << "sox or ffmpeg not installed";
    // `probed` lists pieces of text that ffprobe's output must contain, in whatever order it
    // prints them.
    struct Case {
        const char* name;
        bool replayGain;
        std::vector<std::string> probed;
    };
    const Case cases[] = {
        {"gain.wav", true,
         {"TAG:title=Tagged", "TAG:artist=Somebody", "TAG:track=3/12", "TAG:disc=1/2",
          "TAG:REPLAYGAIN_TRACK_GAIN=-6.52 dB", "TAG:REPLAYGAIN_TRACK_PEAK=0.988212",
          "TAG:REPLAYGAIN_ALBUM_GAIN=-7.10 dB", "TAG:REPLAYGAIN_ALBUM_PEAK=1.000000"}},
        {"plain.wav", false, {"TAG:title=Tagged", "TAG:artist=Somebody", "TAG:track=3/12"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath(c.name);
        {
            CWavFileWrite w;
            ASSERT_EQ(w.Create(path.c_str(), 44100, 16, 2, 0), 0);
            MetadataTag& tags = *w.GetMetadata();
            tags.SetField(MetadataTag::kTitle, u"Tagged", false);
            tags.SetField(MetadataTag::kArtist, u"Somebody", false);
            tags.SetField(MetadataTag::kTrackNumber, u"3/12", false);
            // The disc number goes only with the gain case, and plain.wav's list accordingly asks
            // for no disc.
            if (c.replayGain) {
                tags.SetField(MetadataTag::kDiscNumber, u"1/2", false);
                tags.SetField(MetadataTag::kTrackGain, u"-6.52 dB", false);
                tags.SetField(MetadataTag::kTrackPeak, u"0.988212", false);
                tags.SetField(MetadataTag::kAlbumGain, u"-7.10 dB", false);
                tags.SetField(MetadataTag::kAlbumPeak, u"1.000000", false);
            }
            // On a 32-bit full scale 1 << 20 is 16 in a 16-bit sample. The sound is constant
            // because only its length is checked.
            std::vector<int32_t> l(4410, 1 << 20), r(4410, -(1 << 20));
            int32_t* ch[2] = {l.data(), r.data()};
            ASSERT_EQ(w.WriteInt(ch, 4410), 4410u);
            ASSERT_EQ(w.Close(), 0);
        }
        const std::string out = RunCapture("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + path + "' 2>&1");
        for (const std::string& tag : c.probed) EXPECT_NE(out.find(tag), std::string::npos) << tag << " in\n" << out;
        // The tag chunk must not be counted as sound, by sox here or by our reader below.
        EXPECT_EQ(Trim(RunCapture("sox --i -s '" + path + "' 2>&1")), "4410");
        CWavFileRead back;
        ASSERT_EQ(back.Open(path.c_str()), 0);
        EXPECT_EQ(back.GetLength(), 4410);
        EXPECT_EQ(back.GetMetadata()->GetField(MetadataTag::kTitle), u"Tagged");
        EXPECT_EQ(back.GetMetadata()->GetField(MetadataTag::kTrackNumber), u"3/12");
        // A field that was never set reads back as an empty string, so plain.wav must not gain a
        // value on the way.
        EXPECT_EQ(back.GetMetadata()->GetField(MetadataTag::kTrackGain), c.replayGain ? u"-6.52 dB" : u"");
    }
}
