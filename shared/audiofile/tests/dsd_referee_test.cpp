// ffprobe and ffmpeg as referees of the DSD files we write: every layout is
// probed for rate, channels and duration; one per rate is decoded to PCM.
#include <audiofile/CDsdiffFile.h>
#include <audiofile/CDsfFile.h>
#include <audiofile/CWsdFile.h>

#include <gtest/gtest.h>

#include <memory>

#include "dsd_test_util.h"

using namespace testfiles;
using namespace dsdtest;

namespace {
struct Format { const char* ext; const char* codec; std::function<CDsdFileWriteBase*()> make; };
}  // namespace

TEST(DsdReferees, FfprobeAndFfmpegReadWhatWeWrite) {
    if (!HaveTool("ffprobe") || !HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const std::vector<Format> formats = {
        {"dff", "dsd_msbf", [] { return new CDsdiffFileWrite(4096); }},
        {"dsf", "dsd_lsbf_planar", [] { return new CDsfFileWrite(); }},
        {"wsd", "dsd_msbf", [] { return new CWsdFileWrite(); }},
    };
    for (const Format& f : formats) {
        for (uint32_t rate : {2822400u, 5644800u, 11289600u}) {
            for (uint16_t channels : {uint16_t{1}, uint16_t{2}, uint16_t{6}}) {
                SCOPED_TRACE(testing::Message() << f.ext << ", " << rate << " Hz, " << channels << " ch");
                const std::string path = TempPath(std::string("probe.") + f.ext);
                std::unique_ptr<CDsdFileWriteBase> w(f.make());
                ASSERT_EQ(w->Create(path.c_str(), rate, 1, channels, 0), 0);
                Channels data = RandomChannels(channels, rate / 8 / 10, 7);  // 0.1 s
                auto p = Pointers(data);
                ASSERT_EQ(w->WriteDsd(p.data(), static_cast<uint32_t>(data[0].size() * 8)), data[0].size() * 8);
                w->GetMetadata()->SetField(MetadataTag::kTitle, u"Probe", false);
                ASSERT_EQ(w->Close(), 0);
                const Probe pr = FfProbe(path);
                EXPECT_EQ(pr.codec, f.codec);
                EXPECT_EQ(pr.sampleRate, static_cast<long>(rate / 8)) << "ffmpeg counts bytes per second";
                EXPECT_EQ(pr.channels, channels);
                EXPECT_NEAR(pr.duration, 0.1, 0.005);
                // Decoding is slow: one full decode per rate, and the 6-channel layout once
                // (ffmpeg probes 6-channel WSD files but its decoder refuses their packets).
                const bool sixOnce = channels == 6 && rate == 2822400 && std::string(f.ext) != "wsd";
                if (channels == 2 || sixOnce) {
                    EXPECT_TRUE(FfmpegDecodes(path));
                }
            }
        }
    }
}
