// The panel with the rest of the system instead of a recorder in front of
// the device: the device service (its monitor and processing adapters) and
// the multi-channel ASIO driver over the simulated machine.
//
// V.E.L.U.M.: all in this process on a stepped machine; a host thread streams
// a 1 kHz tone through the device's "\asio" stream, as the driver does, while
// the tab's meter reads the processed level back from the service.
//
// ASIO/WDM: a host in another process (control_panel_test_host) holds the
// driver's buffers over the machine's daemon; the tab's changes reach it as
// reset requests, which it reports on its standard output.
#include "PanelTestSupport.h"

#include <controlpanel/AsioWdmView.h>
#include <controlpanel/VelumView.h>

#include <asio/ex/Settings.h>
#include <platform/devsim/Daemon.h>
#include <platform/devsim/Machine.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>
#include <service/DeviceMonitor.h>
#include <shared/support/QCPreference.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <suite_test_paths.h>
#include <suite_wait.h>

extern char** environ;

namespace {

// How long a wait for an event that is expected to come may take.
using suite_test::kEventBoundMs;

using namespace QoI;
using paneltest::pump;
using paneltest::pumpUntil;
using paneltest::shownAlert;
namespace win32 = platform::win32;
namespace devsim = platform::devsim;
namespace ex = varn_asio::ex;

// ---- V.E.L.U.M. with the service and a streaming host ----

const std::u16string kToneDevice = u"USB\\VID_0E1B&PID_0400\\TONE";
constexpr uint32_t kToneFrames = 4096;  // the service processes blocks of this size
constexpr uint64_t kAhead = 4;  // periods the host may run ahead of the service
constexpr double kToneRate = 44100.0;
constexpr double kToneAmplitude = 0.5;

// The machine behind a window that counts the service's writes on
// "\\oaproc", one processed block each, so the host can keep pace with it:
// a host running ahead would have the device drop the oldest of its blocks,
// and the tone's breaks would show on the meter.
struct ServicePace final : win32::DeviceNamespace {
    std::shared_ptr<devsim::Machine> machine;
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t serviceWrites = 0;

    struct File final : win32::DeviceFile {
        std::shared_ptr<win32::DeviceFile> inner;
        ServicePace* owner = nullptr;
        bool processor = false;
        win32::DWORD control(win32::DWORD code, std::span<const std::byte> in, std::span<std::byte> out,
                             win32::DWORD& returned) override {
            return inner->control(code, in, out, returned);
        }
        win32::DWORD submit(std::shared_ptr<win32::IoRequest> request) override {
            const bool write = processor && !request->isRead();
            const win32::DWORD error = inner->submit(std::move(request));
            if (write && error == 0) {
                std::lock_guard lock(owner->mutex);
                ++owner->serviceWrites;
                owner->changed.notify_all();
            }
            return error;
        }
        win32::DWORD powerState(bool& on) override { return inner->powerState(on); }
        void closed() override { inner->closed(); }
    };
    win32::DWORD open(const std::u16string& path, win32::DWORD access,
                      std::shared_ptr<win32::DeviceFile>& file) override {
        std::shared_ptr<win32::DeviceFile> inner;
        const win32::DWORD error = machine->open(path, access, inner);
        if (error != 0) return error;
        auto f = std::make_shared<File>();
        f->inner = std::move(inner);
        f->owner = this;
        f->processor = path.ends_with(u"\\oaproc");
        file = std::move(f);
        return 0;
    }
    std::vector<win32::DeviceInterfaceInfo> interfaces(const std::u16string& c) override {
        return machine->interfaces(c);
    }
    bool waitForWrites(uint64_t n, const std::atomic<bool>& stopping) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, suite_test::kEventBound, [&] { return stopping || serviceWrites >= n; });
    }
};

class VelumWithService : public paneltest::PanelSuite {
protected:
    void SetUp() override {
        // A playback-only device: the host streams to it, nothing comes back.
        auto spec = devsim::multiChannelDevice(kToneDevice, u"Qo I", 2);
        for (auto& r : spec.rates) r.inputChannels = 0;
        machine->addDevice(spec);
        pace->machine = machine;
        win32::setDeviceNamespace(pace);
    }
    void TearDown() override {
        stopHost();
        monitor.Stop();
        win32::setDeviceNamespace(nullptr);
        pump(5);
        CUixSingleton<QCPreference>::release();
    }

    // The host, on a thread of its own: it takes the device's stream as the
    // ASIO driver does and plays a 1 kHz tone on both channels, one buffer
    // per period of the device, each written before the period that takes
    // it and none before the service has processed the one before, so the
    // service hears the tone whole.
    //
    // (The driver object itself cannot share this process with the service:
    // both register the window class "VARN_EX_AUDIO_DEVICE", and window
    // classes are per process here. The ASIO/WDM case below runs the driver
    // in a host process of its own.)
    bool startHost() {
        host = win32::CreateFileW(machine->interfacePath(kToneDevice, u"\\asio").c_str(),
                                  win32::GENERIC_READ | win32::GENERIC_WRITE, 0, nullptr, win32::OPEN_EXISTING,
                                  win32::FILE_FLAG_OVERLAPPED, nullptr);
        const devsim::StreamOpenRecord open{kToneFrames, 0, 1, 0, devsim::kSampleFormatPcm};
        win32::DWORD got = 0;
        if (host == INVALID_HANDLE_VALUE ||
            !win32::DeviceIoControl(host, devsim::IOCTL_ASIO_ACQUIRE, nullptr, 0, nullptr, 0, &got, nullptr) ||
            !win32::DeviceIoControl(host, devsim::IOCTL_ASIO_OPEN_STREAM, &open, sizeof open, nullptr, 0, &got,
                                    nullptr) ||
            !win32::DeviceIoControl(host, devsim::IOCTL_ASIO_START_STREAM, nullptr, 0, nullptr, 0, &got, nullptr))
            return false;
        hostThread = std::thread([this] {
            std::vector<int32_t> pcm(size_t{kToneFrames} * 2);
            win32::OVERLAPPED ov{};
            ov.hEvent = win32::CreateEventW(nullptr, win32::TRUE, win32::FALSE, nullptr);
            for (int64_t position = 0; !stopping; position += kToneFrames) {
                for (uint32_t j = 0; j < kToneFrames; ++j)
                    pcm[2 * j] = pcm[2 * j + 1] = int32_t(std::lrint(
                        kToneAmplitude * 2147483647.0 *
                        std::sin(2.0 * M_PI * 1000.0 * double(position + j) / kToneRate)));
                win32::ResetEvent(ov.hEvent);
                const bool queued = win32::WriteFile(host, pcm.data(), win32::DWORD(pcm.size() * 4), nullptr, &ov) ||
                                    win32::GetLastError() == win32::ERROR_IO_PENDING;
                if (!queued) break;
                machine->step();
                win32::DWORD written = 0;
                if (win32::WaitForSingleObject(ov.hEvent, kEventBoundMs) != win32::WAIT_OBJECT_0 ||
                    !win32::GetOverlappedResult(host, &ov, &written, win32::TRUE))
                    break;
                periods = periods + 1;
                if (!pace->waitForWrites(periods > kAhead ? periods - kAhead : 0, stopping)) break;
            }
            win32::CloseHandle(ov.hEvent);
        });
        return true;
    }
    void stopHost() {
        stopping = true;
        pace->changed.notify_all();
        if (hostThread.joinable()) hostThread.join();
        if (host != INVALID_HANDLE_VALUE) {
            win32::DWORD got = 0;
            win32::DeviceIoControl(host, devsim::IOCTL_ASIO_CLOSE_STREAM, nullptr, 0, nullptr, 0, &got, nullptr);
            win32::CloseHandle(host);
        }
        host = INVALID_HANDLE_VALUE;
    }

    std::shared_ptr<devsim::Machine> machine = std::make_shared<devsim::Machine>(devsim::Clocking::Stepped);
    std::shared_ptr<ServicePace> pace = std::make_shared<ServicePace>();
    varn_service::CDeviceMonitor monitor;
    win32::HANDLE host = INVALID_HANDLE_VALUE;
    std::thread hostThread;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> periods{0};
};

TEST_F(VelumWithService, ServiceTakesThePanelsSettingsAndTheMeterFollowsAStreamedTone) {
    ASSERT_TRUE(monitor.Start());
    ASSERT_EQ(monitor.pairs().size(), 1u);
    auto control = std::make_shared<VelumControl>();
    VelumViewComponent view(control);
    ASSERT_TRUE(view.isEnabled());

    // Processing on, then "101. Flat A" (no limiter): the service answers
    // with the preset, its volume and the EQ gains the panel sent.
    view.enableSwitch.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return view.processingShownOn(); }));
    ASSERT_TRUE(machine->processingOn(kToneDevice));
    view.presetCombo.setSelectedItemIndex(1, juce::sendNotificationSync);
    view.presetCombo.setSelectedItemIndex(0, juce::sendNotificationSync);
    ParameterRecord record{};
    record.id = MASTRIX_PARAM_GET_PRESET;
    ASSERT_TRUE(control->getParameter(record));
    int32_t preset = -1;
    std::memcpy(&preset, record.value, 4);
    EXPECT_EQ(preset, 0);
    EXPECT_EQ(view.inputLevelSlider.getValue(), 0.0);
    // The knobs went to 0 and sent the presets' own EQ gains; one at +1 sends 1 dB more.
    const auto answered = [&](uint32_t id) {
        ParameterRecord r{};
        r.id = id;
        float v = -1000.0f;
        if (control->getParameter(r)) std::memcpy(&v, r.value, 4);
        return v;
    };
    EXPECT_NEAR(answered(MASTRIX_PARAM_GET_USER_EQ_LOW), 2.35f, 1e-4f);
    EXPECT_NEAR(answered(MASTRIX_PARAM_GET_USER_EQ_MID), -4.93f, 1e-4f);
    EXPECT_NEAR(answered(MASTRIX_PARAM_GET_USER_EQ_HIGH), 2.27f, 1e-4f);
    view.eqTone1Knob.setValue(1.0, juce::sendNotificationSync);
    EXPECT_NEAR(answered(MASTRIX_PARAM_GET_USER_EQ_MID), -3.93f, 1e-4f);
    view.eqTone1Knob.setValue(0.0, juce::sendNotificationSync);

    // The host streams the tone.
    ASSERT_TRUE(startHost());

    // The meter lights and settles on the tone's level (within 0.1 dB for
    // half a second, five of its readings).
    float level = -200.0f;
    auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil(
        [&] {
            const float now = float(view.stereoPeakMeter.bars[0]->level);
            if (std::fabs(now - level) >= 0.1f) {
                level = now;
                since = std::chrono::steady_clock::now();
            }
            return level > -30.0f && std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(500);
        }))
        << "the meter shows " << view.stereoPeakMeter.bars[0]->level;
    std::printf("the meter shows %.2f dB for a tone at %.2f dBFS\n", level, 20.0 * std::log10(kToneAmplitude));
    EXPECT_GT(float(view.stereoPeakMeter.bars[1]->level), -30.0f);

    // Switching off while the host streams is refused.
    view.enableSwitch.triggerClick();
    ASSERT_TRUE(pumpUntil([] { return shownAlert() != nullptr; }));
    EXPECT_EQ(shownAlert()->getName(), "Cannot change V.E.L.U.M. state");
    shownAlert()->exitModalState(0);
    ASSERT_TRUE(pumpUntil([] { return shownAlert() == nullptr; }));
    EXPECT_TRUE(machine->processingOn(kToneDevice));

    // The input level 20 dB down: the meter follows about 20 dB down.
    view.inputLevelSlider.setValue(-20.0, juce::sendNotificationSync);
    EXPECT_NEAR(control->getVolume(), -20.0f, 1e-4f);
    ASSERT_TRUE(pumpUntil([&] { return std::fabs(view.stereoPeakMeter.bars[0]->level - (level - 20.0)) < 0.5; }))
        << "the meter shows " << view.stereoPeakMeter.bars[0]->level << " after " << level;

    EXPECT_GT(periods.load(), 0u);
}

// ---- ASIO/WDM with a host running the driver in another process ----

// A program of this build as a child: its standard output and error read
// back as text, its standard input held open until close().
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string text;

    bool start(const std::vector<std::string>& argv) {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 2);
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        if (spawned != 0) pid = -1;
        return spawned == 0;
    }
    // Reads until a line holding the text has arrived from position from on
    // (or the child closes its output); that line, or empty.
    std::string lineWith(const std::string& wanted, size_t from = 0, int seconds = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            if (const size_t at = text.find(wanted, from); at != std::string::npos) {
                const size_t end = text.find('\n', at);
                if (end != std::string::npos) {
                    const size_t begin = text.rfind('\n', at);
                    return text.substr(begin == std::string::npos ? 0 : begin + 1,
                                       end - (begin == std::string::npos ? 0 : begin + 1));
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n <= 0) return {};
            text.append(buffer, size_t(n));
        }
    }
    // Closes its input and waits (20 s at most, then it is killed) for its
    // end, keeping what it still writes; its exit code.
    int close() {
        if (in >= 0) ::close(in);
        in = -1;
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + suite_test::kEventBound;
        while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            pollfd p{out, POLLIN, 0};
            char buffer[512];
            if (out >= 0 && ::poll(&p, 1, 100) > 0) {
                const ssize_t n = ::read(out, buffer, sizeof buffer);
                if (n > 0) text.append(buffer, size_t(n));
            }
        }
        pid = -1;
        if (out >= 0) ::close(out);
        out = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Child() {
        if (pid > 0) ::kill(pid, SIGKILL);
        close();
    }
};

class AsioWdmWithHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init = paneltest::openDisplay(); }
    static void TearDownTestSuite() { init.reset(); }
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;

    void TearDown() override {
        host.close();
        if (connected) devsim::disconnectFromDaemon();
        std::string answer;
        if (daemon.pid > 0 && !devsim::sendDaemonCommand("quit", answer)) ::kill(daemon.pid, SIGTERM);
        daemon.close();
    }

    Child daemon, host;
    bool connected = false;
};

// ---- a device daemon that starts after the panel, and restarts ----

class PanelAndDaemon : public paneltest::PanelSuite {
protected:
    void SetUp() override {
        win32::setDeviceNamespace(nullptr);  // the panel starts without a machine
        devices = ::testing::TempDir() + "panel-restart-devices-" + std::to_string(::getpid()) + ".txt";
        std::ofstream(devices) << "USB\\VID_0E1B&PID_0400\\LATE|Qo I Late|2|3\n";
    }
    void TearDown() override {
        stopDaemon();
        devsim::disconnectFromDaemon();
        std::remove(devices.c_str());
    }
    void startDaemon() {
        ASSERT_TRUE(daemon.start({DEVSIM_DAEMON, "--exit-with-parent", "--devices", devices, "--ready-fd", "1"}));
        ASSERT_FALSE(daemon.lineWith("ready").empty()) << daemon.text;
    }
    void stopDaemon() {
        if (daemon.pid > 0) ::kill(daemon.pid, SIGTERM);
        daemon.close();
        daemon.text.clear();
    }
    Child daemon;
    std::string devices;
};

TEST_F(PanelAndDaemon, ATabStartedBeforeTheDaemonFindsTheDeviceAndFindsItAgainAfterARestart) {
    auto control = std::make_shared<VelumControl>();
    VelumViewComponent tab(control);
    pump(600);
    EXPECT_FALSE(tab.isEnabled()) << "no device yet";
    // The tab says why it is grey.
    EXPECT_TRUE(tab.machineNotice().contains("lumivex-devsimd")) << tab.machineNotice();
    for (const char* round : {"late start", "restart"}) {
        SCOPED_TRACE(round);
        // Timed from before the start: the device may appear, and its second
        // begin, while the daemon's ready line is still on its way here.
        const auto started = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(startDaemon());
        // No device service runs here: the device is taken a second later and
        // the tab says that the service is missing instead of enabling itself.
        ASSERT_TRUE(pumpUntil([&] { return tab.serviceNotice().isNotEmpty(); }));
        EXPECT_TRUE(tab.machineNotice().isEmpty());
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000))
            << "a device that appears is taken a second later";
        EXPECT_FALSE(tab.isEnabled());
        EXPECT_EQ(control->devices().count(), 1u);
        stopDaemon();
        ASSERT_TRUE(pumpUntil([&] { return tab.serviceNotice().isEmpty(); })) << "the device went with the daemon";
        EXPECT_FALSE(tab.isEnabled());
        EXPECT_TRUE(pumpUntil([&] { return tab.machineNotice().isNotEmpty(); })) << "and the tab says so";
    }
}

// The device service starts after the panel (once the tab says it is
// missing), and later starts again: each time the tab comes alive by itself
// once the service answers, and says by itself that the service is gone when
// it stops, without a request of the user's.
TEST_F(PanelAndDaemon, TheTabComesAliveWhenTheServiceStartsLateAndAgainAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    auto control = std::make_shared<VelumControl>();
    VelumViewComponent tab(control);
    ASSERT_TRUE(pumpUntil([&] { return tab.serviceNotice().isNotEmpty(); }));
    EXPECT_FALSE(tab.isEnabled());
    for (const char* round : {"late start", "restart"}) {
        SCOPED_TRACE(round);
        Child service;
        ASSERT_TRUE(service.start({SERVICE_PROGRAM}));
        EXPECT_TRUE(pumpUntil([&] { return tab.isEnabled() && tab.serviceNotice().isEmpty(); }))
            << service.lineWith("Service started", 0, 1);
        ::kill(service.pid, SIGTERM);
        EXPECT_EQ(service.close(), 0) << service.text;
        ASSERT_TRUE(pumpUntil([&] { return tab.serviceNotice().isNotEmpty(); })) << "the tab's own check found it gone";
        EXPECT_FALSE(tab.isEnabled());
    }
}

uint32_t deviceRate(VelumControl& control, size_t i) {
    uint32_t rate = 0;
    control.devices()[i].readExact(devsim::IOCTL_ASIO_GET_SAMPLE_RATE, &rate, 4);
    return rate;
}

TEST_F(AsioWdmWithHost, SliderAndRateChoiceReachAHostInAnotherProcessAsResetRequests) {
    // The machine's daemon with two devices of one group, shared by this
    // process (the panel) and the host's.
    const std::string devices = ::testing::TempDir() + "panel-host-devices-" + std::to_string(::getpid()) + ".txt";
    std::ofstream(devices) << "USB\\VID_0E1B&PID_0400\\HOSTA|Qo I A|2|3\n"
                           << "USB\\VID_0E1B&PID_0400\\HOSTB|Qo I B|2|3\n";
    ASSERT_TRUE(daemon.start({DEVSIM_DAEMON, "--exit-with-parent", "--devices", devices, "--ready-fd", "1"}));
    ASSERT_FALSE(daemon.lineWith("ready").empty()) << daemon.text;
    std::string message;
    ASSERT_TRUE(devsim::connectToDaemon(message)) << message;
    connected = true;

    CCplRegUtil store;
    store.readDword(ex::kIdSamplingRate);  // the driver's key, made with its defaults as the driver makes it
    store.writeDword(ex::kIdBufferSizeIndex, 7);
    store.writeDword(ex::kIdSamplingRate, 44100);
    ASSERT_TRUE(host.start({PANEL_TEST_HOST, EX_DRIVER_PATH}));
    ASSERT_EQ(host.lineWith("ready"), "ready preferred=512 rate=44100") << host.text;

    auto control = std::make_shared<VelumControl>();
    ASSERT_EQ(control->devices().count(), 2u);
    AsioWdmViewComponent tab(control);
    tab.broughtToFront();
    ASSERT_TRUE(tab.isEnabled());
    ASSERT_EQ(tab.currentRate(), 44100u);

    // A slider move: the index is stored and the host is asked to reset
    // without losing its buffers.
    size_t seen = host.text.size();
    tab.bufferSlider.setValue(1024.0, juce::sendNotificationSync);
    EXPECT_EQ(store.readDword(ex::kIdBufferSizeIndex), 15u);
    EXPECT_EQ(host.lineWith("reset", seen), "reset kept-buffers preferred=1024 rate=44100") << host.text;

    // A rate choice: stored, set on both devices, and a reset request that
    // demands new buffers.
    seen = host.text.size();
    tab.rateCombo.setSelectedId(2, juce::sendNotificationSync);  // 48000 Hz
    EXPECT_EQ(store.readDword(ex::kIdSamplingRate), 48000u);
    EXPECT_EQ(deviceRate(*control, 0), 48000u);
    EXPECT_EQ(deviceRate(*control, 1), 48000u);
    EXPECT_EQ(host.lineWith("reset", seen), "reset new-buffers preferred=1024 rate=48000") << host.text;

    EXPECT_EQ(host.close(), 0) << host.text;
    std::remove(devices.c_str());
}

}  // namespace
