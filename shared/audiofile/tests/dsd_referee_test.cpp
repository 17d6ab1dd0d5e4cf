// ffprobe and ffmpeg as referees of the DSD files we write: every layout is
// probed for rate, channels and duration; one per rate is decoded to PCM.
#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CWsdFile.h>
#include <shared/audiofile/DsdCopy.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <sys/resource.h>

#include "dsd_test_util.h"

using namespace testfiles;
using namespace dsdtest;

namespace {
// Two tests share this table entry: `ext` ends the file's name and `codec` is the name ffprobe
// must report for it. `make` returns a new writer that the caller owns, so both tests put it into
// a unique_ptr at once.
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
                // At 2822400 Hz this is 2822400 / 8 / 10 = 35280 bytes per channel, 282240 samples
                // of one bit.
                Channels data = RandomChannels(channels, rate / 8 / 10, 7);  // 0.1 s
                auto p = Pointers(data);
                // WriteDsd counts samples per channel, not bytes, hence the factor 8 on both
                // sides.
                ASSERT_EQ(w->WriteDsd(p.data(), static_cast<uint32_t>(data[0].size() * 8)), data[0].size() * 8);
                w->GetMetadata()->SetField(MetadataTag::kTitle, u"Probe", false);
                ASSERT_EQ(w->Close(), 0);
                const Probe pr = FfProbe(path);
                EXPECT_EQ(pr.codec, f.codec);
                EXPECT_EQ(pr.sampleRate, static_cast<long>(rate / 8)) << "ffmpeg counts bytes per second";
                EXPECT_EQ(pr.channels, channels);
                // The 5 ms leave room for a DSF file's filled-up last block: 35280 bytes grow to 9
                // blocks of 4096, 36864 bytes or 0.1045 s, at the lowest rate.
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

// Each round lets a writer be killed after a number of pieces, without a Close, then opens what
// lies on disk with our reader and with ffprobe. How much survives is left open; what survives
// must be the beginning of the data.
TEST(DsdReferees, RecordingsKilledAtAnyMomentOpenInFfprobeAndOurReaders) {
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    struct Case {
        const char* ext; const char* codec; uint16_t channels;
        std::function<CDsdFileWriteBase*()> write; std::function<CDsdFileReadBase*()> read;
    };
    const std::vector<Case> cases = {
        {"dff", "dsd_msbf", 2, [] { return new CDsdiffFileWrite(); }, [] { return new CDsdiffFileRead(); }},
        {"dff", "dsd_msbf", 1, [] { return new CDsdiffFileWrite(0); }, [] { return new CDsdiffFileRead(0); }},
        {"dff", "dsd_msbf", 3, [] { return new CDsdiffFileWrite(); }, [] { return new CDsdiffFileRead(); }},
        {"dsf", "dsd_lsbf_planar", 2, [] { return new CDsfFileWrite(); }, [] { return new CDsfFileRead(); }},
        {"wsd", "dsd_msbf", 2, [] { return new CWsdFileWrite(); }, [] { return new CWsdFileRead(); }},
    };
    const uint32_t rate = 2822400;
    // 8191 is also one byte short of two DSF blocks of 4096, so a kill can find a block group
    // partly filled.
    const uint32_t piece = 8191;  // odd: frames of odd channel counts end at odd sizes
    // That is 352800 * 23 / 10 = 811440 bytes per channel. The largest count drawn below is 81
    // pieces, 663471 bytes, so the data does not run out before the kill. Multiplying before
    // dividing keeps the integer arithmetic exact.
    const size_t perChannel = rate / 8 * 23 / 10;  // 2.3 s: beyond the writers' 2 s header refresh
    // A fixed seed makes the drawn kill points the same on every run, so a failure can be
    // repeated.
    std::mt19937 rng(2024);
    for (const Case& c : cases) {
        const Channels data = RandomChannels(c.channels, perChannel, c.channels * 100 + c.ext[1]);
        // Early kills, before the first header refresh, and kills anywhere.
        for (int pieces : {1, int(rng() % 80) + 2, int(rng() % 80) + 2}) {
            SCOPED_TRACE(testing::Message() << c.ext << ", " << c.channels << " ch, killed after " << pieces);
            const std::string path = TempPath(std::string("killed.") + c.ext);
            std::unique_ptr<CDsdFileWriteBase> w(c.write());
            ASSERT_TRUE(KilledAfterPieces(*w, path, rate, data, piece, pieces));
            std::unique_ptr<CDsdFileReadBase> r(c.read());
            ASSERT_EQ(r->Open(path.c_str()), 0);
            // An empty recording would pass the byte comparison below, since std::equal is true
            // for an empty range, so the length is checked first.
            ASSERT_GT(r->GetLength(), 0);
            Channels back = ReadAll(*r, 100000);
            // std::equal walks the length of `back`, which makes this a prefix test: a shorter
            // recording passes, but a wrong byte or filler read back as sound fails. It relies on
            // `back` being no longer than `data`.
            for (uint16_t ch = 0; ch < c.channels; ++ch)
                EXPECT_TRUE(std::equal(back[ch].begin(), back[ch].end(), data[ch].begin()));
            const Probe pr = FfProbe(path);
            EXPECT_EQ(pr.codec, c.codec);
            EXPECT_EQ(pr.channels, c.channels);
            EXPECT_GT(pr.duration, 0.0);
        }
    }
}

TEST(DsdReferees, CopiesKilledAtAnyMomentOpenInFfprobeAndOurReaders) {
    // A copy between two files of one layout moves the sound data from file
    // to file, one between DSF and the others rearranges whole block groups
    // on the way; killed at any moment, what it leaves must open as a killed
    // recording does.
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    // `write` and `read` make the target's writer and reader. A case that leaves out `fromExt`
    // gets nullptr and copies between two files of its own format.
    struct Case {
        const char* ext; const char* codec; uint16_t channels;
        std::function<CDsdFileWriteBase*()> write; std::function<CDsdFileReadBase*()> read;
        const char* fromExt = nullptr;  // the source's format when it is another one
    };
    // The return type is spelled out because the branches return pointers to different classes,
    // which a lambda cannot deduce to one type. An extension other than dsf and wsd gives a DSDIFF
    // writer, and the caller owns the result.
    const auto writerOf = [](const std::string& ext) -> CDsdFileWriteBase* {
        if (ext == "dsf") return new CDsfFileWrite();
        if (ext == "wsd") return new CWsdFileWrite();
        return new CDsdiffFileWrite();
    };
    const auto readerOf = [](const std::string& ext) -> CDsdFileReadBase* {
        if (ext == "dsf") return new CDsfFileRead();
        if (ext == "wsd") return new CWsdFileRead();
        return new CDsdiffFileRead();
    };
    const std::vector<Case> cases = {
        {"dff", "dsd_msbf", 2, [] { return new CDsdiffFileWrite(); }, [] { return new CDsdiffFileRead(); }},
        {"dff", "dsd_msbf", 3, [] { return new CDsdiffFileWrite(); }, [] { return new CDsdiffFileRead(); }},
        {"dsf", "dsd_lsbf_planar", 2, [] { return new CDsfFileWrite(); }, [] { return new CDsfFileRead(); }},
        {"wsd", "dsd_msbf", 2, [] { return new CWsdFileWrite(); }, [] { return new CWsdFileRead(); }},
        {"dff", "dsd_msbf", 2, [] { return new CDsdiffFileWrite(); }, [] { return new CDsdiffFileRead(); }, "dsf"},
        {"dsf", "dsd_lsbf_planar", 3, [] { return new CDsfFileWrite(); }, [] { return new CDsfFileRead(); }, "wsd"},
    };
    const uint32_t rate = 2822400;
    // 20000 is 4 blocks of 4096 and 3616 bytes more, so the size asked for is not a whole number
    // of DSF block groups.
    const uint32_t piece = 20000;  // bytes per channel and call
    // The 811440 bytes per channel are 198 blocks of 4096 and 432 bytes more, so a DSF source ends
    // in a partly filled group.
    const size_t perChannel = rate / 8 * 23 / 10;  // 2.3 s: beyond the writers' 2 s header refresh
    std::mt19937 rng(77);
    for (const Case& c : cases) {
        // Not const, because WriteInPieces needs channel data it can take by plain reference.
        Channels data = RandomChannels(c.channels, perChannel, c.channels * 10 + c.ext[2]);
        const std::string fromExt = c.fromExt != nullptr ? c.fromExt : c.ext;
        const std::string source = TempPath("copy-source." + fromExt);
        {
            // The source is written once per case and closed before a copy opens it; the kills
            // below hit the target's writer, so all three rounds can read the same source.
            std::unique_ptr<CDsdFileWriteBase> w(writerOf(fromExt));
            ASSERT_EQ(w->Create(source.c_str(), rate, 1, c.channels, 0), 0);
            WriteInPieces(*w, data, 65536);
            ASSERT_EQ(w->Close(), 0);
        }
        for (int pieces : {1, int(rng() % 40) + 2, int(rng() % 40) + 2}) {
            SCOPED_TRACE(testing::Message() << fromExt << " to " << c.ext << ", " << c.channels << " ch, killed after "
                                            << pieces);
            const std::string path = TempPath(std::string("killed-copy.") + c.ext);
            // The lambda runs in a process of its own, which is why it leaves by _exit: a status
            // of 2 or 3 tells a failed setup or copy from a kill, and the test program's exit
            // handlers do not run a second time.
            ASSERT_TRUE(KilledAfterReports(pieces, [&](auto written) {
                std::unique_ptr<CDsdFileReadBase> r(readerOf(fromExt));
                std::unique_ptr<CDsdFileWriteBase> w(c.write());
                if (r->Open(source.c_str()) != 0 || w->Create(path.c_str(), rate, 1, c.channels, 0) != 0) _exit(2);
                // The converter's copy, reporting each piece as it asks to go on.
                audiofile::DsdCopyBuffers buffers(c.channels);
                audiofile::DsdCopyOptions options;
                options.bytesPerChannel = piece;
                // The first question is taken to come before any data has moved, so it is not
                // reported. std::exchange returns the old flag: call 1 sees true and stays silent,
                // call 2 sees false and reports the first piece. `mutable` is needed because the
                // flag lives in the lambda.
                options.keepGoing = [&, first = true]() mutable {
                    if (!std::exchange(first, false)) written();
                    return true;
                };
                if (audiofile::CopyDsd(*r, *w, buffers, options).end != audiofile::DsdCopyResult::End::Done) _exit(3);
            }));
            std::unique_ptr<CDsdFileReadBase> r(c.read());
            ASSERT_EQ(r->Open(path.c_str()), 0);
            // As with recordings, a file that opens but holds no sound would pass the prefix
            // comparison unnoticed.
            ASSERT_GT(r->GetLength(), 0);
            Channels back = ReadAll(*r, 100000);
            for (uint16_t ch = 0; ch < c.channels; ++ch)
                EXPECT_TRUE(std::equal(back[ch].begin(), back[ch].end(), data[ch].begin()));
            const Probe pr = FfProbe(path);
            EXPECT_EQ(pr.codec, c.codec);
            EXPECT_EQ(pr.channels, c.channels);
            EXPECT_GT(pr.duration, 0.0);
        }
    }
}

// Odd channel counts times an odd number of bytes give sound chunks of odd size, 30003 and 50005
// bytes, which need a pad byte. The two title lengths are there to vary the size of the tag's
// chunk in the same way.
TEST(DsdReferees, DsdiffOfOddChannelCountsAndOddFramesDecodes) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    // Gathered over all four files. The check at the end fails if no tag came out odd, as the
    // padding after a tag would then have gone untested.
    bool oddTag = false;
    for (uint16_t channels : {uint16_t{3}, uint16_t{5}}) {
        for (const char16_t* title : {u"A", u"AB"}) {
            SCOPED_TRACE(testing::Message() << channels << " ch, title length " << std::u16string(title).size());
            const std::string path = TempPath("odd.dff");
            Channels data = RandomChannels(channels, 10001, channels);
            CDsdiffFileWrite w;
            ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, channels, 0), 0);
            WriteInPieces(w, data, 4000);
            w.GetMetadata()->SetField(MetadataTag::kTitle, title, false);
            w.GetMetadata()->SetField(MetadataTag::kSoftware, u"REC", false);
            ASSERT_EQ(w.Close(), 0);
            // The chunks are walked in the raw bytes, so a mistake shared by our writer and our
            // reader cannot hide here.
            const DsdiffChunks walk = WalkDsdiffChunks(ReadFile(path));
            EXPECT_TRUE(walk.wellFormed) << "every chunk padded, the form size exact";
            for (const auto& chunk : walk.chunks) {
                // With 3 channels the size must read 30003 although 30004 bytes are taken up; a
                // counted pad byte would pass for sound.
                if (chunk.id == "DSD ") {
                    EXPECT_EQ(chunk.size, 10001u * channels) << "no counted pad byte";
                }
                if (chunk.id == "ID3 ") oddTag |= chunk.size % 2 == 1;
            }
            CDsdiffFileRead r;
            ASSERT_EQ(r.Open(path.c_str()), 0);
            // GetLength counts samples per channel: 10001 bytes are 80008 samples, with no
            // rounding up to a whole block or an even size.
            EXPECT_EQ(r.GetLength(), 10001 * 8);
            EXPECT_EQ(ReadAll(r), data);
            EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTitle), title);
            EXPECT_TRUE(FfmpegDecodes(path));
        }
    }
    EXPECT_TRUE(oddTag) << "one of the tags has an odd size, so its pad byte was checked";
}

// One file is written without a limit to learn where its chunks lie. Then it is written again for
// each chunk behind the sound data, with the file size capped in the middle of that chunk. This
// needs the writer to lay out the same input the same way each time.
TEST(DsdReferees, DsdiffFullDiskInTrailingChunksKeepsWholeChunks) {
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    const Channels data = RandomChannels(2, 30000, 51);
    const std::string picture = TempPath("trail.jpg");
    WriteFile(picture, FakeJpeg(3000));
    // Returns Close's result; `limit` > 0 caps the file size (a full disk).
    auto write = [&](const std::string& path, rlim_t limit) {
        // The child takes the limit, because a lowered hard limit cannot be raised again by an
        // ordinary process and would bind the rest of the tests.
        const pid_t child = fork();
        if (child < 0) return -2;
        if (child == 0) {
            // By default this signal ends the process when a write passes the limit. Ignored, the
            // write fails with an error instead, as it does on a full disk, and the writer gets to
            // handle it.
            signal(SIGXFSZ, SIG_IGN);
            if (limit) {
                const rlimit l{limit, limit};
                setrlimit(RLIMIT_FSIZE, &l);
            }
            CDsdiffFileWrite w;
            if (w.Create(path.c_str(), 2822400, 1, 2, 0) != 0) _exit(2);
            Channels copy = data;
            auto p = Pointers(copy);
            // The cap lies behind the sound data in every call, so this write has to succeed in
            // full: 30000 bytes are 240000 samples per channel.
            if (w.WriteDsd(p.data(), 30000 * 8) != 30000 * 8) _exit(3);
            MetadataTag* t = w.GetMetadata();
            t->SetField(MetadataTag::kTitle, u"Trailing", false);
            t->SetField(MetadataTag::kSoftware, u"REC", false);
            t->SetFieldMultiByte(MetadataTag::kPictureSource, picture, false);
            w.SetMarkers({1000, 2000});
            // Status 1 stands for a failed Close alone; setup and sound data leave with 2 and 3.
            // The caller can therefore tell that the failure came in the trailing chunks.
            _exit(w.Close() == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child ended by a signal gives -1 and a failed fork -2, neither of which matches the 0
        // or 1 expected below.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string full = TempPath("trail-full.dff");
    ASSERT_EQ(write(full, 0), 0);
    const DsdiffChunks whole = WalkDsdiffChunks(ReadFile(full));
    ASSERT_TRUE(whole.wellFormed);
    int trailing = 0;
    for (const auto& chunk : whole.chunks) {
        if (chunk.at < 130 + 60000) continue;  // only the chunks after the sound data
        ++trailing;
        SCOPED_TRACE(chunk.id);
        const std::string path = TempPath("trail-cut.dff");
        // The cap is the chunk's start plus half its size, so the chunks before it fit whole and
        // this one cannot be finished.
        EXPECT_EQ(write(path, chunk.at + chunk.size / 2), 1) << "the failed write is reported";
        const Bytes f = ReadFile(path);
        EXPECT_EQ(f.size(), chunk.at) << "cut back to the end of the last whole chunk";
        // The walk also checks the form size, so cutting the file is not enough: the size in the
        // header has to match the shorter file.
        EXPECT_TRUE(WalkDsdiffChunks(f).wellFormed);
        CDsdiffFileRead r;
        ASSERT_EQ(r.Open(path.c_str()), 0);
        EXPECT_FALSE(r.WasRecovered());
        EXPECT_EQ(ReadAll(r), data);
        const Probe pr = FfProbe(path);
        EXPECT_EQ(pr.codec, "dsd_msbf");
        EXPECT_EQ(pr.channels, 2);
    }
    EXPECT_EQ(trailing, 3) << "COMT, DIIN and ID3";
}

// Each channel carries a tone of its own, so the decoded PCM shows whether channel order and bit
// order are right, which a decode without errors would not.
TEST(DsdReferees, FfmpegDecodesEachChannelsToneWhereWeWroteIt) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const uint32_t rate = 2822400, pcmRate = rate / 8;  // ffmpeg decodes DSD64 to 352.8 kHz
    const double amplitude = 0.5;
    // Channels 0 to 5 get 500 to 4000 Hz, 50 to 400 cycles in the window of 0.1 s. Whole cycles
    // make different tones cancel out when one is correlated with another; a frequency that is not
    // a multiple of 10 Hz would leak into the other channels' levels.
    auto hz = [](int channel) { return 500.0 + 700.0 * channel; };  // whole cycles in 0.1 s
    const std::vector<Format> formats = {
        {"dff", "dsd_msbf", [] { return new CDsdiffFileWrite(4096); }},
        {"dsf", "dsd_lsbf_planar", [] { return new CDsfFileWrite(); }},
    };
    for (const Format& f : formats) {
        for (uint16_t channels : {uint16_t{2}, uint16_t{6}}) {
            SCOPED_TRACE(testing::Message() << f.ext << ", " << channels << " ch");
            Channels data;
            for (int c = 0; c < channels; ++c) data.push_back(Tone(rate / 8 / 5, rate, hz(c), amplitude));  // 0.2 s
            const std::string path = TempPath(std::string("tones.") + f.ext);
            std::unique_ptr<CDsdFileWriteBase> w(f.make());
            ASSERT_EQ(w->Create(path.c_str(), rate, 1, channels, 0), 0);
            WriteInPieces(*w, data, 10000);
            ASSERT_EQ(w->Close(), 0);
            const std::string raw = RunCapture("ffmpeg -v error -nostdin -i '" + path + "' -f f32le -c:a pcm_f32le -");
            // The division drops an incomplete last frame, so the copy below never reads beyond
            // `raw`.
            const size_t frames = raw.size() / sizeof(float) / channels;
            // 52920 frames, 0.15 s, is exactly where the measuring window ends: it starts at 17640
            // and is 35280 long. With fewer frames the loops below would read past the vectors.
            ASSERT_GE(frames, size_t{pcmRate} * 3 / 20);
            std::vector<float> pcm(frames * channels);
            std::memcpy(pcm.data(), raw.data(), pcm.size() * sizeof(float));
            // Each channel through three 16-sample moving averages (a low-pass
            // to about 20 kHz), then over 0.1 s past the decoder's settling: the
            // level of every tone, and what is left besides the channel's own
            // tone. The wrong bit order folds the modulator's noise from around
            // 352.8 kHz into that band; a swapped channel moves the tone.
            const size_t from = pcmRate / 20, n = pcmRate / 10, taps = 16;
            // What the three averages leave of a tone at `f`: about 0.997 at 500 Hz and 0.85 at
            // 4000 Hz. A frequency of 0 would divide zero by zero.
            auto gain = [&](double f) {
                const double x = M_PI * f / pcmRate;
                return std::pow(std::sin(x * taps) / (taps * std::sin(x)), 3);
            };
            for (int c = 0; c < channels; ++c) {
                std::vector<double> x(frames);
                // PCM frames are interleaved: with 2 channels, frame 10 of channel 1 is at index
                // 21.
                for (size_t i = 0; i < frames; ++i) x[i] = pcm[i * channels + c];
                for (int pass = 0; pass < 3; ++pass) {
                    std::vector<double> y(frames, 0.0);
                    double sum = 0;
                    for (size_t i = 0; i < frames; ++i) {
                        // A running sum takes in the new sample and drops the one 16 back, and
                        // samples before the start count as zero. The three passes need 45 samples
                        // to fill up, long past when the window begins at 17640.
                        sum += x[i] - (i >= taps ? x[i - taps] : 0.0);
                        y[i] = sum / taps;
                    }
                    x.swap(y);
                }
                double ownRe = 0, ownIm = 0;
                for (int t = 0; t < channels; ++t) {
                    double re = 0, im = 0;
                    for (size_t i = 0; i < n; ++i) {
                        // The phase counts from the start of the file, not of the window. The
                        // subtraction of the own tone further down must use the same origin, or it
                        // would not cancel.
                        const double phase = 2 * M_PI * hz(t) * static_cast<double>(from + i) / pcmRate;
                        re += x[from + i] * std::cos(phase);
                        im += x[from + i] * std::sin(phase);
                    }
                    // Over whole cycles a tone of amplitude A sums to A * n / 2 against its own
                    // cosine or sine, so 2 / n gives back A.
                    re *= 2.0 / static_cast<double>(n);
                    im *= 2.0 / static_cast<double>(n);
                    // hypot drops the phase, so a delay in the decoder does not matter, and the
                    // division undoes the filter's loss: a 4000 Hz tone of 0.5 comes out of the
                    // averages at about 0.425.
                    const double level = std::hypot(re, im) / gain(hz(t));
                    // The own tone must lie between 0.425 and 0.575, any other stay below 0.005.
                    // `ownRe` and `ownIm` are kept without the gain correction, because they are
                    // subtracted from the filtered signal.
                    if (t == c) {
                        ownRe = re;
                        ownIm = im;
                        EXPECT_NEAR(level, amplitude, amplitude * 0.15) << "channel " << c << "'s own tone";
                    } else {
                        EXPECT_LT(level, amplitude * 0.01) << "tone " << t << " heard in channel " << c;
                    }
                }
                double rest = 0;
                for (size_t i = 0; i < n; ++i) {
                    const double phase = 2 * M_PI * hz(c) * static_cast<double>(from + i) / pcmRate;
                    const double e = x[from + i] - ownRe * std::cos(phase) - ownIm * std::sin(phase);
                    rest += e * e;
                }
                rest = std::sqrt(rest / static_cast<double>(n));
                // The RMS of what is left must stay below 0.0005, 60 dB under the tone's
                // amplitude.
                EXPECT_LT(rest, amplitude * 0.001) << "noise beside the tone in channel " << c;
            }
        }
    }
}
