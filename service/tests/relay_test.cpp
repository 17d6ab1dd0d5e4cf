// The service relaying a host's PCM through the remastering library on the
// simulated machine: the monitor opens the device's adapters, the host
// switches processing on and streams a 1 kHz sine over "\asio", and what the
// device plays is DSD that FFmpeg decodes back to the tone.
#include <service/DeviceMonitor.h>

#include <platform/devsim/Machine.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>
#include <shared/audiofile/CDsfFile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

using namespace platform::win32;
using namespace platform::devsim;
using namespace varn_service;

namespace {

const std::u16string kDevice = u"USB\\VID_0E1B&PID_0400\\RELAY";

// The machine behind a window that counts the writes on "\oaproc": the
// service's DSD buffers, one per processed block.
struct CountingNamespace final : DeviceNamespace {
    std::shared_ptr<Machine> machine;
    std::mutex mutex;
    std::condition_variable changed;
    size_t serviceWrites = 0;
    size_t reports = 0;  // commands the playback adapter reported

    struct File final : DeviceFile {
        std::shared_ptr<DeviceFile> inner;
        CountingNamespace* owner;
        bool processor;
        DWORD control(DWORD code, std::span<const std::byte> in, std::span<std::byte> out, DWORD& returned) override {
            const DWORD error = inner->control(code, in, out, returned);
            if (processor && error == ERROR_SUCCESS &&
                (code == IOCTL_PROC_COMMAND_DONE || code == IOCTL_PROC_COMMAND_FAILED)) {
                std::lock_guard lock(owner->mutex);
                ++owner->reports;
                owner->changed.notify_all();
            }
            return error;
        }
        DWORD submit(std::shared_ptr<IoRequest> request) override {
            const bool write = processor && !request->isRead();
            const DWORD error = inner->submit(std::move(request));
            if (write && error == ERROR_SUCCESS) {
                std::lock_guard lock(owner->mutex);
                ++owner->serviceWrites;
                owner->changed.notify_all();
            }
            return error;
        }
        DWORD powerState(bool& on) override { return inner->powerState(on); }
        void closed() override { inner->closed(); }
    };

    DWORD open(const std::u16string& path, DWORD access, std::shared_ptr<DeviceFile>& file) override {
        std::shared_ptr<DeviceFile> inner;
        const DWORD error = machine->open(path, access, inner);
        if (error != ERROR_SUCCESS) return error;
        auto f = std::make_shared<File>();
        f->inner = std::move(inner);
        f->owner = this;
        f->processor = path.ends_with(u"\\oaproc");
        file = std::move(f);
        return ERROR_SUCCESS;
    }
    std::vector<DeviceInterfaceInfo> interfaces(const std::u16string& c) override { return machine->interfaces(c); }

    size_t reported() {
        std::lock_guard lock(mutex);
        return reports;
    }
    bool waitForReports(size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return reports >= n; });
    }
    bool waitForWrites(size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return serviceWrites >= n; });
    }
};

struct Host {
    HANDLE h = INVALID_HANDLE_VALUE;
    CountingNamespace* ns = nullptr;
    Host(const std::u16string& path, CountingNamespace* counting) : ns(counting) {
        h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                        nullptr);
    }
    ~Host() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    bool control(DWORD code, const void* in = nullptr, DWORD inSize = 0, void* out = nullptr, DWORD outSize = 0) {
        DWORD got = 0;
        return DeviceIoControl(h, code, in, inSize, out, outSize, &got, nullptr) != FALSE;
    }
    // The driver keeps one record to set, so each set is waited for.
    bool setParameter(uint32_t id, int32_t value) {
        MASTRIX_PARAMETER p{id, {}};
        std::memcpy(p.value, &value, 4);
        const size_t before = ns->reported();
        return control(IOCTL_ASIO_SET_OUTPUT_PARAMETER, &p, sizeof p) && ns->waitForReports(before + 1);
    }
    // Selects an answer and reads it: the service answers on its command thread.
    bool getParameter(uint32_t selector, int32_t& value) {
        MASTRIX_PARAMETER p{};
        if (!setParameter(selector, 0) || !control(IOCTL_ASIO_GET_OUTPUT_PARAMETER, nullptr, 0, &p, sizeof p))
            return false;
        std::memcpy(&value, p.value, 4);
        return true;
    }
};

// Amplitude of the 1 kHz component over whole periods of x at rate.
double toneAmplitude(const std::vector<float>& x, size_t skip, double rate) {
    double s = 0, c = 0;
    const size_t period = static_cast<size_t>(rate / 100);  // ten periods
    const size_t n = (x.size() - skip) / period * period;
    for (size_t j = 0; j < n; ++j) {
        const double ph = 2.0 * M_PI * 1000.0 * static_cast<double>(j) / rate;
        s += x[skip + j] * std::sin(ph);
        c += x[skip + j] * std::cos(ph);
    }
    return 2.0 * std::sqrt(s * s + c * c) / static_cast<double>(n);
}

TEST(ServiceRelay, HostSineBecomesDeviceDsdAtTheExpectedLevelAndParametersAnswerWhileStreaming) {
    auto machine = std::make_shared<Machine>();
    ASSERT_TRUE(machine->addDevice(multiChannelDevice(kDevice, u"Relay", 2)));
    auto ns = std::make_shared<CountingNamespace>();
    ns->machine = machine;
    setDeviceNamespace(ns);

    CDeviceMonitor monitor;
    ASSERT_TRUE(monitor.Start());
    ASSERT_EQ(monitor.pairs().size(), 1u);

    Host host(machine->interfacePath(kDevice, u"\\asio"), ns.get());
    ASSERT_NE(host.h, INVALID_HANDLE_VALUE);
    // Bypass keeps the level exact (halved before the modulator); a rate
    // shift of 2 gives 352800 words per second.
    int32_t bypass = -1;
    ASSERT_TRUE(host.setParameter(MASTRIX_PARAM_BYPASS, 1));
    ASSERT_TRUE(host.getParameter(MASTRIX_PARAM_GET_BYPASS, bypass));
    EXPECT_EQ(bypass, 1);
    ASSERT_TRUE(host.setParameter(MASTRIX_PARAM_DSD_RATE_SHIFT, 2));
    int32_t shift = -1;
    ASSERT_TRUE(host.getParameter(MASTRIX_PARAM_GET_DSD_RATE_SHIFT, shift));
    EXPECT_EQ(shift, 2);

    constexpr uint32_t kFrames = 4096;
    ASSERT_TRUE(host.control(IOCTL_ASIO_PROCESSING_ON));
    ASSERT_TRUE(host.control(IOCTL_ASIO_ACQUIRE));
    const StreamOpenRecord open{kFrames, 0, 1, 0, kSampleFormatPcm};
    ASSERT_TRUE(host.control(IOCTL_ASIO_OPEN_STREAM, &open, sizeof open));
    ASSERT_TRUE(host.getParameter(MASTRIX_PARAM_GET_BYPASS, bypass));  // answered after 0, 1 and 2
    auto log = machine->commandLog(kDevice, false);
    ASSERT_GE(log.size(), 5u);
    log.erase(log.begin(), log.end() - 5);
    const std::vector<std::pair<uint32_t, bool>> expected = {
        {kNegotiateFormat, true}, {kConfigure, true}, {kStart, true}, {kSetParameter, true}, {kGetParameter, true}};
    ASSERT_EQ(log, expected);

    ASSERT_TRUE(host.control(IOCTL_ASIO_START_STREAM));
    constexpr int kBlocks = 8;
    constexpr uint32_t kWords = kFrames * 8;  // 352800 / 44100 words per frame
    const size_t played = size_t{kWords} * 2 * 4;
    ASSERT_TRUE(machine->captureOutput(kDevice, played * kBlocks));
    const double amplitude = 0.5;
    std::vector<int32_t> pcm(size_t{kFrames} * 2);
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (int b = 0; b < kBlocks; ++b) {
        for (uint32_t j = 0; j < kFrames; ++j) {
            const double v = amplitude * std::sin(2.0 * M_PI * 1000.0 * (b * kFrames + j) / 44100.0);
            pcm[2 * j] = pcm[2 * j + 1] = static_cast<int32_t>(std::lrint(v * 2147483647.0));
        }
        ResetEvent(ov.hEvent);
        const BOOL ok = WriteFile(host.h, pcm.data(), static_cast<DWORD>(pcm.size() * 4), nullptr, &ov);
        ASSERT_TRUE(ok || GetLastError() == ERROR_IO_PENDING);
        DWORD got = 0;
        ASSERT_EQ(WaitForSingleObject(ov.hEvent, 30000), WAIT_OBJECT_0) << "the service took block " << b;
        ASSERT_TRUE(GetOverlappedResult(host.h, &ov, &got, TRUE));
        ASSERT_TRUE(ns->waitForWrites(static_cast<size_t>(b) + 1)) << "block " << b << " processed";
        ASSERT_EQ(machine->step(), 1u);
        if (b == kBlocks / 2) {
            // A preset and its answer while streaming.
            ASSERT_TRUE(host.setParameter(MASTRIX_PARAM_PRESET, 47));
            int32_t preset = -1;
            ASSERT_TRUE(host.getParameter(MASTRIX_PARAM_GET_PRESET, preset));
            EXPECT_EQ(preset, 47);
        }
    }
    CloseHandle(ov.hEvent);
    const std::vector<std::byte> dsd = machine->capturedOutput(kDevice);
    ASSERT_EQ(dsd.size(), played * kBlocks) << "every period played a processed block, none the idle fill";
    ASSERT_TRUE(host.control(IOCTL_ASIO_CLOSE_STREAM));
    monitor.Stop();
    setDeviceNamespace(nullptr);

    // The device's words, channel by channel, into a DSF file of ours.
    std::vector<uint8_t> left, right;
    for (size_t i = 0; i < dsd.size(); i += 8) {
        for (int k = 0; k < 4; ++k) left.push_back(static_cast<uint8_t>(dsd[i + k]));
        for (int k = 0; k < 4; ++k) right.push_back(static_cast<uint8_t>(dsd[i + 4 + k]));
    }
    const std::string folder = ::testing::TempDir() + "service-relay";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/relay.dsf";
    {
        CDsfFileWrite writer;
        ASSERT_EQ(writer.Create(path.c_str(), 352800 * 32, 1, 2, 0), 0);
        uint8_t* channels[2] = {left.data(), right.data()};
        ASSERT_EQ(writer.WriteDsd(channels, static_cast<uint32_t>(left.size() * 8)), left.size() * 8);
        ASSERT_EQ(writer.Close(), 0);
    }
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    const std::string raw = folder + "/relay.f32";
    const std::string command =
        "ffmpeg -v error -y -i '" + path + "' -af 'pan=mono|c0=c0' -ar 44100 -f f32le '" + raw + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "FFmpeg reads our DSF file";
    std::vector<float> decoded(std::filesystem::file_size(raw) / 4);
    FILE* f = std::fopen(raw.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(decoded.data(), 4, decoded.size(), f), decoded.size());
    std::fclose(f);
    ASSERT_GT(decoded.size(), size_t{kFrames} * 6);
    // Past the filters' start-up; the modulator gets half the host's level.
    const double level = toneAmplitude(decoded, kFrames * 2, 44100.0);
    const double db = 20.0 * std::log10(level / (amplitude / 2));
    std::printf("1 kHz in the device's DSD: %.4f (%.2f dB against half the host level)\n", level, db);
    EXPECT_NEAR(db, 0.0, 0.5);
}

}  // namespace
