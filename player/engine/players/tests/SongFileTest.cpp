// Songs read from real files through the song read stream, as the host plays
// them: a CD-rate WAV through the PCM-output player at 48 kHz, and a DSF
// through the DSD-output player, whose output must be the file's own bits.
#include <player/audiofile/songedit/CSongRead.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>
#include <player/engine/players/CAudioFilePlayerDsdOutputX.h>
#include <player/engine/players/CAudioFilePlayerPcmOutputX.h>

#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CWavFile.h>

#include "PlayUntilRendering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>
#include <suite_wait.h>

using namespace Lumivex;

namespace {

// One audio callback after another until the player renders (its pre-buffer
// is full), then `count` more; every output frame is kept.
template <typename Sample>
struct OfflineDevice {
    OfflineDevice(uint32_t framesPerCallback, size_t samplesPerCallback)
        : frames(framesPerCallback), a(samplesPerCallback), b(samplesPerCallback) {}
    bool Play(CAudioFileTransport& player, int count) { return playerstest::PlayUntilRendering(*this, player, count); }
    uint32_t Callback(CAudioFileTransport& player) {
        float* outs[2] = {reinterpret_cast<float*>(a.data()), reinterpret_cast<float*>(b.data())};
        const uint32_t n = player.Process(nullptr, outs, frames);
        if (n > 0) {
            out[0].insert(out[0].end(), a.begin(), a.end());
            out[1].insert(out[1].end(), b.begin(), b.end());
        }
        return n;
    }
    uint32_t frames;
    std::vector<Sample> a, b, out[2];
};

// Opens the song of one section of one track of the whole file.
bool OpenFile(CSongRead& reader, const std::string& path) {
    CPlaylistSong song;
    song.AddSection()->AddTrack()->AddFile()->Set(path, 0, -1, 0);
    return reader.OpenSong(song);
}

}  // namespace

TEST(SongFromFile, CdRateWavPlaysAt48kHzThroughThePcmPlayer) {
    constexpr uint32_t kRate = 44100, kFrames = 2 * kRate;
    std::vector<int32_t> left(kFrames), right(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        const double w = 2.0 * M_PI * static_cast<double>(i) / kRate;
        left[i] = static_cast<int32_t>(std::lround(16384.0 * std::sin(1000.0 * w))) * 65536;  // -6 dBFS
        right[i] = static_cast<int32_t>(std::lround(8192.0 * std::sin(500.0 * w))) * 65536;   // -12 dBFS
    }
    const std::string path = audiotest::TempPath("cd_tone.wav");
    {
        CWavFileWrite w;
        ASSERT_EQ(w.Create(path.c_str(), kRate, 16, 2, 0), audiofile::kFileOk);
        int32_t* channels[2] = {left.data(), right.data()};
        ASSERT_EQ(w.WriteInt(channels, kFrames), kFrames);
        ASSERT_EQ(w.Close(), 0);
    }
    CSongRead song;
    ASSERT_TRUE(OpenFile(song, path));
    CAudioFilePlayerPcmOutputX player;
    ASSERT_EQ(player.SetOutputSampleRate(48000), 48000.0);
    ASSERT_TRUE(player.Open(&song));
    OfflineDevice<float> device(4800, 4800);
    player.Play();
    ASSERT_TRUE(device.Play(player, 8));
    player.Stop();
    player.Close();

    // Each channel is its own tone at its own level, at the device's rate.
    const struct {
        int channel;
        double hz, level;
    } expected[] = {{0, 1000.0, 0.5}, {1, 500.0, 0.25}};
    for (const auto& e : expected) {
        const auto& out = device.out[e.channel];
        const size_t n = 9600, start = out.size() - n;
        double s = 0.0, c = 0.0, energy = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double w = 2.0 * M_PI * e.hz * static_cast<double>(i) / 48000.0;
            s += out[start + i] * std::sin(w);
            c += out[start + i] * std::cos(w);
            energy += double(out[start + i]) * out[start + i];
        }
        const double amplitude = 2.0 * std::sqrt(s * s + c * c) / n;
        EXPECT_NEAR(amplitude, e.level, 0.01) << e.channel;
        // Nothing else: what is left after the tone is far below it.
        const double residual = energy / n - amplitude * amplitude / 2.0;
        EXPECT_LT(residual, 1e-5 * e.level * e.level) << e.channel;
    }
}

TEST(SongFromFile, Dsd64FileReachesTheDeviceBitExactThroughTheDsdPlayer) {
    constexpr uint32_t kRate = 2822400, kBits = kRate;  // one second
    std::mt19937 rng(34);
    std::vector<std::vector<uint8_t>> bits(2, std::vector<uint8_t>(kBits / 8));
    for (auto& ch : bits)
        for (auto& b : ch) b = static_cast<uint8_t>(rng());
    const std::string path = audiotest::TempPath("random.dsf");
    {
        CDsfFileWrite w(DsdFileBuild::Lumivex);
        ASSERT_EQ(w.Create(path.c_str(), kRate, 1, 2, 0), audiofile::kFileOk);
        uint8_t* channels[2] = {bits[0].data(), bits[1].data()};
        ASSERT_EQ(w.WriteDsd(channels, kBits), kBits);
        ASSERT_EQ(w.Close(), 0);
    }
    CSongRead song;
    ASSERT_TRUE(OpenFile(song, path));
    ASSERT_EQ(song.GetSampleRate(), kRate);
    CAudioFilePlayerDsdOutputX player;
    ASSERT_TRUE(player.Open(&song));
    constexpr uint32_t kFrames = 16384;
    OfflineDevice<uint8_t> device(kFrames, kFrames / 8);
    player.Play();
    ASSERT_TRUE(device.Play(player, 0));
    for (int i = 0; i < 100 && player.GetLastChannelMode() != kDsdModeDirect; ++i) device.Callback(player);
    ASSERT_EQ(player.GetLastChannelMode(), kDsdModeDirect);
    // The output engine hands over from the modulator once the two streams
    // agree: about 93 ms more.
    for (uint32_t i = 0; i < 262144 / kFrames; ++i) device.Callback(player);
    const size_t before = device.out[0].size();
    for (int i = 0; i < 16; ++i) device.Callback(player);
    EXPECT_EQ(player.GetLastChannelMode(), kDsdModeDirect);
    player.Stop();
    player.Close();

    for (int c = 0; c < 2; ++c) {
        const std::vector<uint8_t> tail(device.out[c].begin() + before, device.out[c].end());
        ASSERT_EQ(tail.size(), 16u * kFrames / 8);
        // The whole stretch is the file's bits, in order, at one offset.
        const auto at = std::search(bits[c].begin(), bits[c].end(), tail.begin(), tail.end());
        EXPECT_NE(at, bits[c].end()) << c;
    }
}

// A WAV cut short (its header promises more than it holds) plays what it
// holds and ends as a song ends: the end of its data is no read failure.
TEST(SongFromFile, ATruncatedWavPlaysToItsEndAndFinishes) {
    struct Counter final : CAudioFileTransportListener {
        void transportFinished(CAudioFileTransport&) override { finished.fetch_add(1); }
        void transportFailed(CAudioFileTransport&) override { failed.fetch_add(1); }
        std::atomic<int> finished{0}, failed{0};
    };
    const std::string path = audiotest::TempPath("cut.wav");
    {
        std::vector<int32_t> left(88200, 1 << 28), right(88200, -(1 << 28));
        CWavFileWrite w;
        ASSERT_EQ(w.Create(path.c_str(), 44100, 16, 2, 0), audiofile::kFileOk);
        int32_t* channels[2] = {left.data(), right.data()};
        ASSERT_EQ(w.WriteInt(channels, 88200), 88200u);
        ASSERT_EQ(w.Close(), 0);
    }
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 3);
    CSongRead song;
    ASSERT_TRUE(OpenFile(song, path));
    ASSERT_GT(song.GetLength(), 0);
    CAudioFilePlayerPcmOutputX player;
    Counter counter;
    player.AddListener(&counter);
    ASSERT_TRUE(player.Open(&song));
    player.Play();
    std::vector<float> a(4410), b(4410);
    float* outs[2] = {a.data(), b.data()};
    const auto deadline = std::chrono::steady_clock::now() + suite_test::kEventBound;
    while (counter.finished.load() + counter.failed.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        player.Process(nullptr, outs, 4410);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(counter.finished.load(), 1);
    EXPECT_EQ(counter.failed.load(), 0);
    player.Stop();
    player.Close();
    player.RemoveListener(&counter);
}

// A song whose reading fails midway is reported as failed; the next song
// opened in the same player gets a worker of its own and plays to its end,
// through either player.
namespace {
struct ReportCounter final : CAudioFileTransportListener {
    void transportFinished(CAudioFileTransport&) override { finished.fetch_add(1); }
    void transportFailed(CAudioFileTransport&) override { failed.fetch_add(1); }
    std::atomic<int> finished{0}, failed{0};
};

// Silence in memory, 0.1 s of CD-rate PCM or of DSD64; a failing one stops
// delivering halfway and says so.
struct HalfFailingSource final : CAudioPlayerInput {
    HalfFailingSource(bool dsd, bool fails) : dsd_(dsd), fails_(fails) {}
    uint32_t GetSampleRate() override { return dsd_ ? 2822400 : 44100; }
    uint16_t GetBitsPerSample() override { return dsd_ ? 1 : 16; }
    uint16_t GetChannels() override { return 2; }
    int64_t GetLength() override { return GetSampleRate() / 10; }
    int64_t GetPosition() override { return position_; }
    int64_t SetPosition(int64_t p) override { return position_ = std::clamp<int64_t>(p, 0, GetLength()) & ~int64_t{dsd_ ? 7 : 0}; }
    bool IsEndOfData() override { return failed_; }
    uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t offset) override {
        const uint32_t n = Take(frames);
        for (int c = 0; c < 2; ++c)
            if (channels[c]) std::fill(channels[c] + offset, channels[c] + offset + frames, 0.0f);
        return n;
    }
    uint32_t ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset) override {
        const uint32_t n = Take(bits / 8 * 8);
        for (int c = 0; c < 2; ++c)
            if (channels[c]) std::fill(channels[c] + bitOffset / 8, channels[c] + (bitOffset + bits) / 8, uint8_t{0x69});
        return n;
    }

private:
    uint32_t Take(uint32_t wanted) {
        const int64_t end = fails_ ? GetLength() / 2 : GetLength();
        const auto n = static_cast<uint32_t>(std::clamp<int64_t>(end - position_, 0, wanted));
        position_ += n;
        if (fails_ && position_ >= end) failed_ = true;
        return n;
    }
    bool dsd_, fails_, failed_ = false;
    int64_t position_ = 0;
};

template <typename Player>
void ExpectTheNextSongToPlayAfterAFailure(bool dsd) {
    Player player;
    ReportCounter counter;
    player.AddListener(&counter);
    // 4096 frames a callback: floats for PCM, DSD bytes behind the same pointers.
    std::vector<float> a(4096), b(4096);
    float* outs[2] = {a.data(), b.data()};
    const auto playUntilReported = [&](int reports) {
        const auto deadline = std::chrono::steady_clock::now() + suite_test::kEventBound;
        while (counter.finished.load() + counter.failed.load() < reports && std::chrono::steady_clock::now() < deadline) {
            player.Process(nullptr, outs, 4096);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // Each song gets its sound settings as the host gives them: for the DSD
    // player that includes the short fade-out with which a song ends.
    const auto open = [&](CAudioPlayerInput& song) {
        if (!player.Open(&song)) return false;
        player.GetDynamicControl()->SetFade(0, 0.0f, 0, 0.0f);
        return true;
    };
    HalfFailingSource failing(dsd, true), fine(dsd, false);
    ASSERT_TRUE(open(failing));
    player.Play();
    playUntilReported(1);
    EXPECT_EQ(counter.failed.load(), 1);
    player.Stop();
    player.Close();
    ASSERT_TRUE(open(fine));
    player.Play();
    playUntilReported(2);
    EXPECT_EQ(counter.finished.load(), 1);
    player.Stop();
    player.Close();
    player.RemoveListener(&counter);
}
}  // namespace

TEST(SongFromFile, AfterASongFailsTheNextOnePlays) {
    {
        SCOPED_TRACE("PCM player");
        ExpectTheNextSongToPlayAfterAFailure<CAudioFilePlayerPcmOutputX>(false);
    }
    {
        SCOPED_TRACE("DSD player");
        ExpectTheNextSongToPlayAfterAFailure<CAudioFilePlayerDsdOutputX>(true);
    }
}
