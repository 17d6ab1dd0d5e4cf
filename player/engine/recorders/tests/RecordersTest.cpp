// Recorders and input monitors: a DSD recording from the simulated ASIO
// driver's loopback, pass-through, meters, the drain at stop, drops of a full
// ring and callbacks larger than the chains' work buffers.
#include <player/engine/recorders/Recorders.h>

#include <player/audiofile/songedit/CSongWrite.h>
#include <platform/asio/AsioDriverList.h>
#include <platform/asio/AsioDsd.h>
#include <platform/asio_sim/SimAsioControl.h>
#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CWavFile.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <suite_test_paths.h>
#include <suite_wait.h>

using namespace Lumivex;
using namespace platform;
using namespace platform::asio;
using namespace platform::asio_sim;

namespace {

// Polls `done` until it holds or five seconds pass.
template <typename Done>
bool WaitFor(Done done) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto end = std::chrono::steady_clock::now() + suite_test::kEventBound;
    while (!done()) {
        // The condition is tested before the time, so one that already holds succeeds without
        // waiting.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// Keeps what it is given; a closed gate holds the writer thread in its write.
class MemoryWriter : public CAudioRecorderOutput {
public:
    explicit MemoryWriter(uint32_t rate) : rate_(rate) {}
    void Discard() override {}
    uint32_t GetSampleRate() override { return rate_; }
    uint16_t GetChannels() override { return 2; }
    // Rates from 2822400 up count as DSD and report 1-bit samples, lower ones 32-bit floats.
    uint16_t GetBitsPerSample() override { return rate_ >= 2822400 ? 1 : 32; }
    uint32_t WriteFloat(float** in, uint32_t n) override {
        // Waits at the gate before storing, so a block held there is not yet visible in the
        // vectors.
        Pass();
        for (int c = 0; c < 2; ++c) pcm[c].insert(pcm[c].end(), in[c], in[c] + n);
        return n;
    }
    uint32_t WriteDsd(uint8_t** in, uint32_t bits) override {
        Pass();
        for (int c = 0; c < 2; ++c) dsd[c].insert(dsd[c].end(), in[c], in[c] + bits / 8);
        return bits;
    }
    // Closes the gate, not a file: from here on the write calls block until Open.
    void Close() {
        std::lock_guard l(m_);
        closed_ = true;
    }
    void Open() {
        {
            std::lock_guard l(m_);
            closed_ = false;
        }
        // Notified after the lock is released, so the woken thread can take the mutex at once.
        cv_.notify_all();
    }
    // Number of write calls inside Pass; with the gate closed, a value above 0 shows that the
    // worker is stuck in a write.
    std::atomic<int> waiting{0};
    // Filled without a lock by whichever thread writes, so tests read these only after the
    // recorder's Stop has returned.
    std::vector<float> pcm[2];
    std::vector<uint8_t> dsd[2];

private:
    void Pass() {
        std::unique_lock l(m_);
        // Raised before the wait, so that a test can see the blocked call.
        ++waiting;
        cv_.wait(l, [this] { return !closed_; });
        --waiting;
    }
    uint32_t rate_;
    std::mutex m_;
    std::condition_variable cv_;
    bool closed_ = false;
};

// ---- a DSD recording from the simulated device ----

constexpr int kPeriod = 32768;
// One bit per sample: 32768 samples are 4096 bytes per channel.
constexpr int kBytes = kPeriod / 8;

// State shared between the tests and the driver callbacks, which have no parameter for a context
// and so need a global. Entries 0 to 3 of infos are the device's inputs, 4 to 7 its outputs.
struct Device {
    CAudioFileTransport* transport = nullptr;
    ASIOBufferInfo infos[8] = {{ASIOTrue, 0, {}},  {ASIOTrue, 1, {}},  {ASIOTrue, 2, {}},  {ASIOTrue, 3, {}},
                               {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}, {ASIOFalse, 2, {}}, {ASIOFalse, 3, {}}};
    // The fixed seed makes each run use the same data.
    std::mt19937 rng{7};
    std::vector<uint8_t> delivered[2];  // what the device's inputs 2 and 3 gave the transport
    std::vector<int32_t> deliveredPcm[2];
    // Goes false at the first difference and is not set back by the callbacks, so one check at the
    // end covers the whole run.
    bool passedThrough = true;
    bool pcm = false;
} g_device;

// Smaller than a recorder block of 1024 frames, so the worker has to gather several callbacks for
// one block.
constexpr int kPcmPeriod = 512;

// PCM: 32-bit integers on the device, floats for the transport; the source
// keeps 24 bits so every value survives the float and a 24-bit file.
void onPcmSwitch(int32_t index) {
    auto buf = [&](int i) { return static_cast<int32_t*>(g_device.infos[i].buffers[index]); };
    // Entries 6 and 7 are outputs 2 and 3, the source side of the loopback. The mask clears the
    // low 8 bits of each value.
    for (int i : {6, 7})
        for (int k = 0; k < kPcmPeriod; ++k) buf(i)[k] = static_cast<int32_t>(g_device.rng() & 0xFFFFFF00u);
    static float in[2][kPcmPeriod], out[2][kPcmPeriod];
    for (int c = 0; c < 2; ++c) {
        const int32_t* from = buf(2 + c);
        g_device.deliveredPcm[c].insert(g_device.deliveredPcm[c].end(), from, from + kPcmPeriod);
        // Scales by a power of two, which is exact for 24 significant bits: 0x40000000 becomes 0.5
        // and the most negative value -1.0.
        for (int k = 0; k < kPcmPeriod; ++k) in[c][k] = float(from[k]) * 0x1p-31f;
    }
    const float* ins[2] = {in[0], in[1]};
    float* outs[2] = {out[0], out[1]};
    g_device.transport->Process(ins, outs, kPcmPeriod);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kPcmPeriod; ++k) {
            // The way back multiplies in double, so 0.5 gives 0x40000000 again without rounding.
            buf(4 + c)[k] = static_cast<int32_t>(double(out[c][k]) * 0x1p31);
            if (out[c][k] != in[c][k]) g_device.passedThrough = false;
        }
}

// Inputs 2 and 3 carry, one period late, the random bytes this callback
// writes to outputs 2 and 3; the transport takes inputs 2, 3 and writes 0, 1.
void onSwitch(int32_t index, ASIOBool) {
    // One callback table serves both tests; the flag picks the sample format.
    if (g_device.pcm) return onPcmSwitch(index);
    auto buf = [&](int i) { return static_cast<uint8_t*>(g_device.infos[i].buffers[index]); };
    for (int i : {6, 7})
        for (int k = 0; k < kBytes; ++k) buf(i)[k] = static_cast<uint8_t>(g_device.rng());
    // The transport's interface is typed for floats, so the DSD bytes travel behind float
    // pointers.
    const float* in[2] = {reinterpret_cast<const float*>(buf(2)), reinterpret_cast<const float*>(buf(3))};
    float* out[2] = {reinterpret_cast<float*>(buf(4)), reinterpret_cast<float*>(buf(5))};
    // Kept before Process runs, as the reference the file is compared with later.
    for (int c = 0; c < 2; ++c) g_device.delivered[c].insert(g_device.delivered[c].end(), buf(2 + c), buf(2 + c) + kBytes);
    g_device.transport->Process(in, out, kPeriod);
    for (int c = 0; c < 2; ++c)
        if (std::memcmp(buf(2 + c), buf(4 + c), kBytes) != 0) g_device.passedThrough = false;
}
// Both forms of the buffer switch do the same work, whichever the driver calls.
ASIOTime* onSwitchTimeInfo(ASIOTime*, int32_t index, ASIOBool direct) {
    onSwitch(index, direct);
    return nullptr;
}
// Answering 0 tells an ASIO driver that the requested feature is not supported.
int32_t onMessage(int32_t, int32_t, void*, double*) { return 0; }
void onRate(ASIOSampleRate) {}
ASIOCallbacks g_callbacks{&onSwitch, &onRate, &onMessage, &onSwitchTimeInfo};

// Records the loopback through a neutral chain into a DSDIFF file and compares it with the bytes
// the inputs delivered. The random source makes a lost, repeated or shifted byte show up.
TEST(RecorderOnSimulatedAsio, ANeutralDsdRecordingIsWhatTheDeviceDelivered) {
    std::shared_ptr<com::InprocModule> module;
    ASSERT_EQ(com::InprocModule::load(SIM_DRIVER_PATH, module), com::S_OK);
    auto* control = reinterpret_cast<SimAsioGetControlFn>(module->symbol(kSimAsioGetControl))();
    SimAsioConfig config;
    config.inputs = config.outputs = 4;
    // Buffer switches then come from control->step, so the test decides how many periods fall
    // before and after Play.
    config.stepped = true;
    control->configure(config);
    com::ComObject<IASIO> driver;
    ASSERT_EQ(createAsioDriver({"Lumivex Loopback", CLSID_SimAsioDriver, SIM_DRIVER_PATH}, driver), com::S_OK);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    // The driver is switched to DSD before the DSD rate is requested and the buffers are created.
    ASSERT_EQ(requestIoFormat(*driver, kASIODSDFormat), ASE_SUCCESS);
    ASSERT_EQ(driver->setSampleRate(2822400), ASE_OK);

    const std::string base = (std::filesystem::temp_directory_path() / "recorder_test_").string() + std::to_string(::getpid());
    CSongWrite writer("dff", 2822400, 1, 2, 2, 0);
    ASSERT_TRUE(writer.Open(base, ".dff"));
    CAudioFileRecorderDsdDynamicControl recorder;
    // Set before the driver starts, because the callback uses the pointer without testing it.
    g_device.transport = &recorder;
    ASSERT_EQ(driver->createBuffers(g_device.infos, 8, kPeriod, &g_callbacks), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);

    recorder.Open(&writer, 10.0);
    EXPECT_EQ(recorder.GetState(), kTransportRecordPause);
    ASSERT_TRUE(control->step(4));
    EXPECT_EQ(recorder.GetPosition(), 0.0);  // record-pause: nothing counts
    // Input per channel that arrived before Play and need not be in the file.
    const size_t pausedBytes = g_device.delivered[0].size();
    recorder.Play();
    ASSERT_TRUE(control->step(20));
    // 20 periods of 32768 samples are 655360, or about 0.232 s at 2822400 Hz. Counting happens in
    // the callback, so no wait for the worker is needed.
    EXPECT_DOUBLE_EQ(recorder.GetPosition(), 20.0 * kPeriod / 2822400);
    // Returns once the queued rest is written, which has to happen before the writer is closed
    // below.
    recorder.Stop();
    ASSERT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    ASSERT_TRUE(writer.Close(false));
    // The recorder is a local object, so the global must not keep pointing to it.
    g_device.transport = nullptr;
    EXPECT_TRUE(g_device.passedThrough);
    EXPECT_EQ(recorder.GetDroppedSamples(), 0u);

    // The file is one unbroken stretch of the input, holding all of it from Play to Stop.
    CDsdiffFileRead file;
    ASSERT_EQ(file.Open((base + ".dff").c_str()), audiofile::kFileOk);
    const auto bits = static_cast<uint32_t>(file.GetLength());
    // At least the 20 recorded periods, 655360 samples per channel.
    ASSERT_GE(bits, 20u * kPeriod);
    std::vector<uint8_t> got[2] = {std::vector<uint8_t>(bits / 8), std::vector<uint8_t>(bits / 8)};
    uint8_t* p[2] = {got[0].data(), got[1].data()};
    ASSERT_EQ(file.ReadDsd(p, bits, 0), bits);
    for (int c = 0; c < 2; ++c) {
        const auto& d = g_device.delivered[c];
        // Guards the comparison below, which steps back from the end of the delivered data by the
        // size of the file.
        ASSERT_LE(got[c].size(), d.size());
        EXPECT_GE(got[c].size(), d.size() - pausedBytes);  // everything from Play on
        // Compared from the end, because nothing was delivered after the last recorded period; the
        // paused bytes lie at the front.
        EXPECT_TRUE(std::equal(got[c].begin(), got[c].end(), d.end() - got[c].size())) << "channel " << c;
    }
    std::remove((base + ".dff").c_str());
}

// The same loopback for PCM: 32-bit device samples go through floats into a 24-bit WAV file and
// must come back unchanged.
TEST(RecorderOnSimulatedAsio, APcmRecordingToWavIsWhatTheDeviceDelivered) {
    std::shared_ptr<com::InprocModule> module;
    ASSERT_EQ(com::InprocModule::load(SIM_DRIVER_PATH, module), com::S_OK);
    auto* control = reinterpret_cast<SimAsioGetControlFn>(module->symbol(kSimAsioGetControl))();
    SimAsioConfig config;
    config.inputs = config.outputs = 4;
    config.stepped = true;
    control->configure(config);
    com::ComObject<IASIO> driver;
    ASSERT_EQ(createAsioDriver({"Lumivex Loopback", CLSID_SimAsioDriver, SIM_DRIVER_PATH}, driver), com::S_OK);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_EQ(driver->setSampleRate(48000), ASE_OK);

    const std::string base = (std::filesystem::temp_directory_path() / "recorder_pcm_test_").string() + std::to_string(::getpid());
    CSongWrite writer("wav", 48000, 24, 2, 2, 0);
    ASSERT_TRUE(writer.Open(base, ".wav"));
    CAudioFileRecorderPcmDynamicControl recorder;
    // Drops the data, buffers and flags of an earlier test; the seed starts over as well.
    g_device = {};
    g_device.pcm = true;
    g_device.transport = &recorder;
    ASSERT_EQ(driver->createBuffers(g_device.infos, 8, kPcmPeriod, &g_callbacks), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    recorder.Open(&writer, 10.0);
    // Three periods in record-pause, which must not disturb the recording that follows.
    ASSERT_TRUE(control->step(3));
    recorder.Play();
    ASSERT_TRUE(control->step(40));
    recorder.Stop();
    ASSERT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    ASSERT_TRUE(writer.Close(false));
    g_device.transport = nullptr;
    EXPECT_TRUE(g_device.passedThrough);

    CWavFileRead file;
    ASSERT_EQ(file.Open((base + ".wav").c_str()), audiofile::kFileOk);
    const auto frames = static_cast<uint32_t>(file.GetLength());
    // 40 periods of 512 frames, 20480 in all.
    ASSERT_GE(frames, 40u * kPcmPeriod);
    std::vector<int32_t> got[2] = {std::vector<int32_t>(frames), std::vector<int32_t>(frames)};
    int32_t* p[2] = {got[0].data(), got[1].data()};
    // Compared directly with the device's 32-bit values, so the 24 bits are expected in the upper
    // part of each integer.
    ASSERT_EQ(file.ReadInt(p, frames, 0), frames);
    for (int c = 0; c < 2; ++c) {
        const auto& d = g_device.deliveredPcm[c];
        ASSERT_LE(got[c].size(), d.size());
        EXPECT_TRUE(std::equal(got[c].begin(), got[c].end(), d.end() - got[c].size())) << "channel " << c;
    }
    // Puts the shared callback back to DSD for any test that runs later.
    g_device.pcm = false;
    std::remove((base + ".wav").c_str());
}

// ---- recorders without a device ----

std::vector<float> Ramp(uint32_t n, float from = 0.0f) {
    std::vector<float> v(n);
    // Steps of one millionth stay distinct in a float even near 0.5, so lost or reordered frames
    // change the comparison.
    for (uint32_t i = 0; i < n; ++i) v[i] = from + float(i) * 1e-6f;
    return v;
}

// Sends the same 3000 frames once paused and once recording; only the second pass may count, and
// Stop must write all of it although 3000 is no multiple of the block.
TEST(Recorder, StopWritesEveryQueuedFrameAndPauseWritesNothing) {
    CAudioFileRecorderPcm recorder(2);
    MemoryWriter writer(48000);
    recorder.Open(&writer, 1.0);
    auto l = Ramp(3000), r = Ramp(3000, 0.5f);
    std::vector<float> ol(3000), or_(3000);
    const float* in[] = {l.data(), r.data()};
    float* out[] = {ol.data(), or_.data()};
    EXPECT_EQ(recorder.Process(in, out, 3000), 0u);  // record-pause: passed through, not recorded
    EXPECT_EQ(ol, l);
    // Turns the percentage back into frames. Paused input is not queued, so the ring is empty and
    // the wait ends at once.
    ASSERT_TRUE(WaitFor([&] { return recorder.GetBufferFill() * CAudioFileRecorderPcm::kRingFrames / 100.0 < 1025; }));
    recorder.Play();
    EXPECT_EQ(recorder.Process(in, out, 3000), 3000u);
    EXPECT_DOUBLE_EQ(recorder.GetPosition(), 3000.0 / 48000);
    // 3000 frames are 0.0625 s, which is 6.25 percent of the one second announced to Open.
    EXPECT_NEAR(recorder.GetPositionPercent(), 3000.0 / 48000 * 100.0, 1e-9);
    recorder.Stop();
    EXPECT_EQ(recorder.GetState(), kTransportStopped);
    // The paused frames never reach the file; the recorded ones all do, the
    // last partial block included (the pause left fewer than a block queued).
    ASSERT_GE(writer.pcm[0].size(), 3000u);
    // Matched against the end of the written data, where the recorded frames must be.
    EXPECT_TRUE(std::equal(l.begin(), l.end(), writer.pcm[0].end() - 3000));
    EXPECT_TRUE(std::equal(r.begin(), r.end(), writer.pcm[1].end() - 3000));
    EXPECT_LE(writer.pcm[0].size(), 3000u + 1024u);
}

TEST(Recorder, AFullRingIsCountedAsADrop) {
    CAudioFileRecorderDsd recorder(2);
    MemoryWriter writer(2822400);
    // Closed before the worker starts, so its first write already blocks.
    writer.Close();  // the disk stalls
    recorder.Open(&writer, 10.0);
    recorder.Play();
    std::vector<uint8_t> a(1 << 20, 0x69), b(1 << 20, 0x96), oa(a.size()), ob(b.size());
    const float* in[] = {reinterpret_cast<float*>(a.data()), reinterpret_cast<float*>(b.data())};
    float* out[] = {reinterpret_cast<float*>(oa.data()), reinterpret_cast<float*>(ob.data())};
    uint64_t taken = 0;
    // Offers 10 MiB per channel to a ring of 8 MiB. The worker can take out only one block of 4096
    // bytes before it hangs, so nearly 2 MiB have to be dropped.
    for (int i = 0; i < 10; ++i) taken += recorder.Process(in, out, uint32_t(a.size()) * 8);
    ASSERT_TRUE(WaitFor([&] { return writer.waiting > 0; }));
    EXPECT_GT(recorder.GetDroppedSamples(), 0u);
    // Each sample is either taken or counted as dropped, none twice.
    EXPECT_EQ(taken + recorder.GetDroppedSamples(), uint64_t{10} * a.size() * 8);
    EXPECT_EQ(recorder.GetRecordedSamples(), taken);  // the drop is not counted as recorded
    // The gate must open before Stop, which waits for the worker that is held in its write.
    writer.Open();
    recorder.Stop();
    // Everything the ring accepted reaches the writer, and nothing more.
    EXPECT_EQ(writer.dsd[0].size() * 8, taken);
}

// ---- callbacks larger than the chains' work buffers ----

TEST(ChainFront, LargeCallbacksAreProcessedInPieces) {
    {
        CAudioFileInputMonitorPcmDynamicControl monitor;
        // -6.0206 dB is a factor of 0.5, so 0.5 must come out as 0.25. The gain also keeps the
        // chain from being neutral, which would skip the pieces.
        monitor.GetDynamicControl()->SetGainDb(-6.0206f);
        monitor.Open(44100);
        // Runs as pieces of 16384, 16384 and 7232 frames.
        const uint32_t n = 40000;  // more than two work buffers
        std::vector<float> l(n, 0.5f), r(n, -0.5f), ol(n), or_(n);
        const float* in[] = {l.data(), r.data()};
        float* out[] = {ol.data(), or_.data()};
        EXPECT_EQ(monitor.Process(in, out, n), n);
        // The stride of 997 samples all three pieces without checking each frame.
        for (uint32_t i = 0; i < n; i += 997) {
            EXPECT_NEAR(ol[i], 0.25f, 1e-4f) << i;
            EXPECT_NEAR(or_[i], -0.25f, 1e-4f) << i;
        }
        monitor.Stop();
    }
    {
        CAudioFileRecorderDsdDynamicControl recorder;
        MemoryWriter writer(2822400);
        // Any gain other than 0 dB sends the bits through expansion, chain and modulator.
        recorder.GetDynamicControl()->SetGainDb(-3.0f);
        recorder.Open(&writer, 1.0);
        recorder.Play();
        // Splits into 524288 and 75712 bits, so the second piece starts at output byte 65536 of
        // 75000.
        const uint32_t bits = 600000;  // more than the 524288-sample work buffer
        std::vector<uint8_t> a(bits / 8, 0x69), b(bits / 8, 0x69), oa(bits / 8), ob(bits / 8);
        const float* in[] = {reinterpret_cast<float*>(a.data()), reinterpret_cast<float*>(b.data())};
        float* out[] = {reinterpret_cast<float*>(oa.data()), reinterpret_cast<float*>(ob.data())};
        EXPECT_EQ(recorder.Process(in, out, bits), bits);
        EXPECT_NE(oa, a);  // re-modulated
        EXPECT_EQ(a, std::vector<uint8_t>(bits / 8, 0x69));  // the caller's input is left alone
        // The vectors of the writer are complete only after this.
        recorder.Stop();
        EXPECT_EQ(writer.dsd[0].size() * 8, bits);
        EXPECT_TRUE(std::equal(oa.begin(), oa.end(), writer.dsd[0].begin()));  // the file gets what is heard
    }
}

// ---- input monitors ----

TEST(InputMonitor, NeutralChainsPassInputThroughBitForBit) {
    CAudioFileInputMonitorPcmDynamicControl pcm;
    CAudioFileInputMonitorDsdDynamicControl dsd;
    pcm.Open(96000);
    dsd.Open(2822400);
    // Only the PCM monitor is played; the DSD one stays stopped and has to pass its input all the
    // same.
    pcm.Play();
    EXPECT_TRUE(pcm.IsRunning());
    std::mt19937 rng(3);
    std::vector<uint8_t> a(8192), b(8192), oa(8192), ob(8192);
    for (auto& x : a) x = uint8_t(rng());
    for (auto& x : b) x = uint8_t(rng());
    const float* in[] = {reinterpret_cast<float*>(a.data()), reinterpret_cast<float*>(b.data())};
    float* out[] = {reinterpret_cast<float*>(oa.data()), reinterpret_cast<float*>(ob.data())};
    // 8192 bytes per channel are 65536 samples, far below the ring's size, so all of them are
    // queued.
    EXPECT_EQ(dsd.Process(in, out, 8192 * 8), 8192u * 8);
    EXPECT_EQ(oa, a);
    EXPECT_EQ(ob, b);
    // The same bytes as floats (any bit pattern that is a number) through the PCM monitor.
    std::vector<float> l(2048), r(2048), ol(2048), or_(2048);
    for (size_t i = 0; i < l.size(); ++i) {
        // Ordinary values between -1 and 1, with the right channel negated so that swapped
        // channels would be noticed.
        l[i] = std::uniform_real_distribution<float>(-1, 1)(rng);
        r[i] = -l[i];
    }
    const float* pin[] = {l.data(), r.data()};
    float* pout[] = {ol.data(), or_.data()};
    EXPECT_EQ(pcm.Process(pin, pout, 2048), 2048u);
    EXPECT_EQ(ol, l);
    EXPECT_EQ(or_, r);
    pcm.Stop();
    dsd.Stop();
    EXPECT_FALSE(pcm.IsRunning());  // state stopped
}

TEST(InputMonitor, SilenceMetersAtTheBottomOfTheTableAndReadingResets) {
    CAudioFileInputMonitorPcm monitor(2);
    float levels[2];
    monitor.GetPeakLevels(levels);
    // Nothing has been measured yet, so the starting value is read.
    EXPECT_EQ(levels[0], -200.0f);
    monitor.Open(44100);
    // Two blocks, of which the worker measures one: the 1024 frames left are not more than a
    // block. No second level can therefore arrive and upset the last check.
    std::vector<float> zero(2048), o1(2048), o2(2048);
    const float* in[] = {zero.data(), zero.data()};
    float* out[] = {o1.data(), o2.data()};
    monitor.Process(in, out, 2048);
    // Each channel reads -60 dB once its first block is measured (a read
    // before that gives -200 and leaves the coming value alone).
    bool seen[2] = {false, false};
    // The worker stores the channels one after the other, so a read may catch only one of them;
    // seen collects them over several reads.
    ASSERT_TRUE(WaitFor([&] {
        monitor.GetPeakLevels(levels);
        for (int c = 0; c < 2; ++c) {
            EXPECT_TRUE(levels[c] == -200.0f || levels[c] == -60.0f) << levels[c];
            seen[c] = seen[c] || levels[c] == -60.0f;
        }
        return seen[0] && seen[1];
    }));
    monitor.GetPeakLevels(levels);
    // The read that saw -60 dB has already reset the level.
    EXPECT_EQ(levels[0], -200.0f);
    monitor.Stop();
}

TEST(InputMonitor, AStoppedMonitorStillPassesInputAndReportsTheFullRing) {
    // Open is not called, so no worker empties the ring.
    CAudioFileInputMonitorDsd monitor(2);
    std::vector<uint8_t> a(1 << 20, 0x55), b(1 << 20, 0xAA), oa(a.size()), ob(b.size());
    const float* in[] = {reinterpret_cast<float*>(a.data()), reinterpret_cast<float*>(b.data())};
    float* out[] = {reinterpret_cast<float*>(oa.data()), reinterpret_cast<float*>(ob.data())};
    uint64_t taken = 0;
    // 9 MiB per channel against a ring of 8 MiB: the last calls are taken only in part or not at
    // all.
    for (int i = 0; i < 9; ++i) taken += monitor.Process(in, out, uint32_t(a.size()) * 8);
    // The output is complete although the ring could not take everything.
    EXPECT_EQ(oa, a);
    EXPECT_LT(taken, uint64_t{9} * a.size() * 8);
    EXPECT_EQ(monitor.Process(in, out, uint32_t(a.size()) * 8), 0u);  // full: no bits reach the meters
    // Ten calls were made in total, nine in the loop and one above, and what was not taken must
    // all be counted.
    EXPECT_EQ(monitor.GetDroppedSamples(), uint64_t{10} * a.size() * 8 - taken);
    // A full ring holds two bytes fewer than its size, 8388606 of 8388608, so the fill stays just
    // under 100 percent.
    EXPECT_DOUBLE_EQ(monitor.GetBufferFill(), 100.0 * (CAudioFileRecorderDsd::kRingBytes - 2) / CAudioFileRecorderDsd::kRingBytes);
}

}  // namespace
