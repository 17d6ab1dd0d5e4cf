// The host's takes and input monitoring with its real recorders and monitors:
// what a device delivers reaches the file (and, monitored, the outputs) bit
// for bit; a take never replaces a file; a write that fails ends the take.
#include <player/app/host/CLXHost.h>
#include <player/app/host/DeviceVolume.h>
#include <player/app/host/HostParameters.h>
#include <player/app/host/StandInLibrary.h>

#include <player/engine/recorders/Recorders.h>
#include <player/engine/standin/StandInPlayer.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>

#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CWavFile.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <suite_wait.h>
#include <cmath>

using namespace Lumivex;
namespace fs = std::filesystem;

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// A two-in, two-out device the test clocks by hand: each callback hands the
// host the next stretch of the input the test prepared.
class InputDevice final : public HostDevice {
public:
    double rate = 96000;
    int bitDepth = 24;
    Processor* processor = nullptr;
    bool isRunning() const override { return true; }
    double getCurrentSampleRate() const override { return rate; }
    int getCurrentBitDepth() const override { return bitDepth; }
    std::vector<double> getSampleRates() const override { return {rate}; }
    std::string getOutputDeviceName() const override { return "Input Device"; }
    bool canKeepSampleRate(double r) const override { return r == rate; }
    std::string setSampleRate(double) override { return {}; }
    void setProcessor(Processor* p) override { processor = p; }
    void addListener(Listener*) override {}
    void removeListener(Listener*) override {}

    // Runs callbacks of `bytesPerCall` bytes per channel over the input; the outputs are kept.
    void deliver(const std::array<std::vector<uint8_t>, 2>& input, size_t bytesPerCall) {
        outputs[0].assign(input[0].size(), 0);
        outputs[1].assign(input[1].size(), 0);
        const size_t frameBytes = bitDepth == 1 ? 1 : sizeof(float);
        for (size_t at = 0; at < input[0].size(); at += bytesPerCall) {
            const size_t n = std::min(bytesPerCall, input[0].size() - at);
            const float* ins[2] = {reinterpret_cast<const float*>(input[0].data() + at),
                                   reinterpret_cast<const float*>(input[1].data() + at)};
            float* outs[2] = {reinterpret_cast<float*>(outputs[0].data() + at),
                              reinterpret_cast<float*>(outputs[1].data() + at)};
            const int frames = static_cast<int>(bitDepth == 1 ? n * 8 : n / frameBytes);
            processor->processAudio(ins, 2, outs, 2, frames);
            // The recorder's ring is drained by its worker; the test gives it time, as a device's clock does.
            if ((at / bytesPerCall) % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::array<std::vector<uint8_t>, 2> outputs;
};

struct TakeCase {
    const char* name;
    double rate;
    int bits;  // 1: DSD
    const char* format;
    const char* extension;
    const char* ffprobe;
};

const TakeCase kTakes[] = {
    {"Dsd64ToDsdiff", 2822400, 1, "DSDIFF", ".dff", "codec_name=dsd_msbf\nsample_rate=352800\nchannels=2\n"},
    {"Pcm96k24ToWav", 96000, 24, "WAV", ".wav", "codec_name=pcm_s24le\nsample_rate=96000\nchannels=2\n"},
    // The recording settings' "32 bit (float)".
    {"Pcm48k32FloatToBwf", 48000, 32, "BWF", ".wav", "codec_name=pcm_f32le\nsample_rate=48000\nchannels=2\n"},
};

class HostTake : public ::testing::TestWithParam<TakeCase> {
protected:
    void SetUp() override {
        registerFixedParameters(registry);
        folder = fs::temp_directory_path() / ("host_take_" + std::to_string(::getpid()) + "_" + GetParam().name);
        fs::create_directories(folder);
        device.rate = GetParam().rate;
        device.bitDepth = GetParam().bits == 1 ? 1 : 24;
        CLXHost::Transports t;
        t.pcmPlayer = std::make_unique<StandInPlayer>(false);
        t.dsdPlayer = std::make_unique<StandInPlayer>(true);
        t.pcmRecorder = std::make_unique<CAudioFileRecorderPcmDynamicControl>();
        t.dsdRecorder = std::make_unique<CAudioFileRecorderDsdDynamicControl>();
        t.pcmMonitor = std::make_unique<CAudioFileInputMonitorPcmDynamicControl>();
        t.dsdMonitor = std::make_unique<CAudioFileInputMonitorDsdDynamicControl>();
        host = std::make_unique<CLXHost>(device, library, registry, std::move(t),
                                         [this](std::function<void()> job) { jobs.push_back(std::move(job)); });
    }
    void TearDown() override {
        host.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // `seconds` of input: random DSD bytes, or random 24-bit values as floats.
    std::array<std::vector<uint8_t>, 2> makeInput(double seconds) {
        std::mt19937 random(7);
        std::array<std::vector<uint8_t>, 2> input;
        const size_t frames = static_cast<size_t>(GetParam().rate * seconds);
        for (auto& channel : input) {
            if (GetParam().bits == 1) {
                channel.resize(frames / 8);
                for (auto& b : channel) b = static_cast<uint8_t>(random());
            } else {
                channel.resize(frames * sizeof(float));
                for (size_t i = 0; i < frames; ++i) {
                    const float v = static_cast<float>(static_cast<int32_t>(random() % 0x1000000) - 0x800000) / 8388608.0f;
                    std::memcpy(channel.data() + i * sizeof(float), &v, sizeof v);
                }
            }
        }
        return input;
    }
    size_t bytesPerCall() const { return GetParam().bits == 1 ? 4096 : 512 * sizeof(float); }

    LXParameterManager registry;
    StandInLibrary library{registry};
    InputDevice device;
    std::deque<std::function<void()>> jobs;
    std::unique_ptr<CLXHost> host;
    fs::path folder;
};

}  // namespace

// Ten seconds recorded, with a record-pause in the middle: the file holds
// exactly what the device delivered while recording, and ffprobe agrees on
// its format and length.
TEST_P(HostTake, TheFileIsWhatTheDeviceDelivered) {
    const TakeCase& c = GetParam();
    const std::string path = (folder / (std::string("take") + c.extension)).string();
    ASSERT_TRUE(host->startRecording(path, c.format, c.rate, c.bits, 60.0));
    host->setRecorderStatus(2);
    const auto first = makeInput(6.0);
    device.deliver(first, bytesPerCall());
    EXPECT_EQ(device.outputs, first);  // the user hears what is recorded
    host->setRecorderStatus(1);
    const auto paused = makeInput(0.5);
    device.deliver(paused, bytesPerCall());
    // The ring drains while paused; then recording goes on in the same file.
    suite_test::waitUntil([&] { return std::fabs(host->getCurrentPosition() - 6.0) < 0.01; });
    const double positionInPause = host->getCurrentPosition();
    host->setRecorderStatus(2);
    auto second = makeInput(4.0);
    for (auto& channel : second) std::reverse(channel.begin(), channel.end());
    if (c.bits != 1)  // whole floats again
        for (auto& channel : second)
            for (size_t i = 0; i < channel.size(); i += 4) std::reverse(channel.begin() + i, channel.begin() + i + 4);
    device.deliver(second, bytesPerCall());
    EXPECT_NEAR(positionInPause, 6.0, 0.01);
    EXPECT_NEAR(host->getCurrentPosition(), 10.0, 0.01);
    host->setRecorderStatus(0);
    EXPECT_FALSE(host->hasRecordingFile());
    EXPECT_EQ(host->getTakeFault(), CLXHost::kNoFault);

    EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of default=nw=1 '" + path +
                  "'"),
              c.ffprobe);
    const double seconds =
        std::stod(run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + path + "'"));
    EXPECT_NEAR(seconds, 10.0, 0.01);

    std::unique_ptr<CAudioFileReadBase> reader;
    if (c.bits == 1) reader = std::make_unique<CDsdiffFileRead>();
    else reader = std::make_unique<CWavFileRead>();
    ASSERT_EQ(reader->Open(path.c_str()), audiofile::kFileOk);
    ASSERT_EQ(reader->GetLength(), static_cast<int64_t>(c.rate * 10.0));
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<uint8_t> expected = first[ch];
        expected.insert(expected.end(), second[ch].begin(), second[ch].end());
        if (c.bits == 1) {
            std::vector<uint8_t> got[2] = {std::vector<uint8_t>(expected.size()), std::vector<uint8_t>(expected.size())};
            reader->SetPosition(0);
            for (size_t at = 0; at < expected.size(); at += 4096) {
                uint8_t* p[2] = {got[0].data() + at, got[1].data() + at};
                const auto bits = static_cast<uint32_t>(std::min<size_t>(4096, expected.size() - at) * 8);
                ASSERT_EQ(reader->ReadDsd(p, bits, 0), bits) << at;
            }
            EXPECT_TRUE(got[ch] == expected) << "channel " << ch;
        } else {
            const size_t frames = expected.size() / sizeof(float);
            std::vector<int32_t> got[2] = {std::vector<int32_t>(frames), std::vector<int32_t>(frames)};
            reader->SetPosition(0);
            for (size_t at = 0; at < frames; at += 4096) {
                int32_t* p[2] = {got[0].data() + at, got[1].data() + at};
                const auto n = static_cast<uint32_t>(std::min<size_t>(4096, frames - at));
                ASSERT_EQ(reader->ReadInt(p, n, 0), n) << at;
            }
            size_t differing = 0;
            for (size_t i = 0; i < frames; ++i) {
                float v;
                std::memcpy(&v, expected.data() + i * sizeof(float), sizeof v);
                // 24-bit values read back left-aligned in 32 bits.
                differing += got[ch][i] != static_cast<int32_t>(std::lround(v * 8388608.0f)) * 256;
            }
            EXPECT_EQ(differing, 0u) << "channel " << ch;
        }
    }
}

// Monitoring passes the input to the outputs untouched through a neutral
// chain; the phono equaliser of the recording settings is in that chain.
TEST_P(HostTake, TheInputMonitorPassesTheInputThrough) {
    host->setRecorderStatus(3);
    ASSERT_TRUE(host->isInputMonitoring());
    const auto input = makeInput(0.5);
    device.deliver(input, bytesPerCall());
    EXPECT_EQ(device.outputs, input);
    host->setPhonoEqType(1);
    device.deliver(input, bytesPerCall());
    EXPECT_NE(device.outputs, input);
    host->setPhonoEqType(0);
    device.deliver(input, bytesPerCall());
    EXPECT_EQ(device.outputs, input);
    EXPECT_FALSE(fs::exists(folder) && !fs::is_empty(folder));
    host->setRecorderStatus(0);
    EXPECT_FALSE(host->isInputMonitoring());
}

INSTANTIATE_TEST_SUITE_P(Formats, HostTake, ::testing::ValuesIn(kTakes),
                         [](const auto& info) { return std::string(info.param.name); });

// A take never replaces a file, and a take that recorded nothing leaves none.
TEST(HostTakeFiles, NeverReplacesAFileAndLeavesNoneWhenNothingWasRecorded) {
    LXParameterManager registry;
    registerFixedParameters(registry);
    StandInLibrary library{registry};
    InputDevice device;
    CLXHost::Transports t;
    t.pcmPlayer = std::make_unique<StandInPlayer>(false);
    t.dsdPlayer = std::make_unique<StandInPlayer>(true);
    t.pcmRecorder = std::make_unique<CAudioFileRecorderPcmDynamicControl>();
    t.dsdRecorder = std::make_unique<CAudioFileRecorderDsdDynamicControl>();
    CLXHost host(device, library, registry, std::move(t), [](std::function<void()>) {});
    const fs::path folder = fs::temp_directory_path() / ("host_take_files_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string existing = (folder / "kept.wav").string();
    std::ofstream(existing) << "someone else's file";
    EXPECT_FALSE(host.startRecording(existing, "WAV", 96000, 24, 10));
    EXPECT_FALSE(host.hasRecordingFile());
    std::ifstream in(existing);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "someone else's file");

    const std::string empty = (folder / "empty.wav").string();
    ASSERT_TRUE(host.startRecording(empty, "WAV", 96000, 24, 10));
    EXPECT_TRUE(fs::exists(empty));
    host.setRecorderStatus(0);
    EXPECT_FALSE(fs::exists(empty));
    fs::remove_all(folder);
}

// A device lost during a take ends it: the fault is reported and the file
// keeps what was recorded.
TEST_P(HostTake, ALostDeviceEndsTheTakeAndKeepsItsFile) {
    const TakeCase& c = GetParam();
    const std::string path = (folder / (std::string("lost") + c.extension)).string();
    ASSERT_TRUE(host->startRecording(path, c.format, c.rate, c.bits, 60.0));
    host->setRecorderStatus(2);
    device.deliver(makeInput(1.0), bytesPerCall());
    host->audioDeviceFailed();
    EXPECT_EQ(host->getTakeFault(), CLXHost::kDeviceLost);
    EXPECT_FALSE(host->hasRecordingFile());
    EXPECT_EQ(registry.getParameter(ParameterName::RecoderInformation::RecorderStatus)->getValue().asInt(), 0);
    const double seconds =
        std::stod(run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + path + "'"));
    EXPECT_NEAR(seconds, 1.0, 0.01);
}

// The master volume in the 2-channel DAC's own mode: steps and texts of the
// slider, one slider position per mode, and a reported volume that moves the
// slider without going back to the DAC.
TEST(DeviceVolumeMode, TheSliderDrivesTheDacWhileItRecords) {
    struct Step {
        double position;
        int step;
        const char* text;
    };
    for (const Step& s : {Step{0.0, 71, "Mute"}, Step{1.0, 254, "31.5dB"}, Step{0.5, 209, "9.0dB"}}) {
        EXPECT_EQ(DeviceVolume::stepOf(s.position), s.step) << s.position;
        EXPECT_EQ(DeviceVolume::deviceText(s.position), s.text) << s.position;
    }
    EXPECT_EQ(DeviceVolume::stepOf(DeviceVolume::positionOf(209)), 209);

    LXParameterManager registry;
    registerFixedParameters(registry);
    StandInLibrary library{registry};
    InputDevice device;
    CLXHost::Transports t;
    t.pcmPlayer = std::make_unique<StandInPlayer>(false);
    t.dsdPlayer = std::make_unique<StandInPlayer>(true);
    t.pcmRecorder = std::make_unique<CAudioFileRecorderPcmDynamicControl>();
    t.dsdRecorder = std::make_unique<CAudioFileRecorderDsdDynamicControl>();
    CLXHost host(device, library, registry, std::move(t), [](std::function<void()>) {});
    bool dacIsOutput = false;
    std::vector<int> sent;
    // The host's own slider listener, whose work runs later on the message thread.
    std::deque<std::function<void()>> jobs;
    HostParameters bridge(host, registry, [&](std::function<void()> job) { jobs.push_back(std::move(job)); },
                          [](int) { return int64_t{0}; });
    const auto runJobs = [&] {
        for (; !jobs.empty(); jobs.pop_front()) jobs.front()();
    };
    DeviceVolume volume(registry, host, {[&] { return dacIsOutput; }, [&](int step) { sent.push_back(step); }});
    auto* slider = registry.getParameter(ParameterName::MasterVolume::Volume);
    const auto position = [&] { return slider->getValue().asFloat(); };
    const auto text = [&] { return registry.getParameter(ParameterName::MasterVolume::VolumeText)->getValue().asString(); };

    // Another output device: the mode stays software.
    slider->setValue(ParameterValue::fromFloat(0.8f));
    runJobs();
    EXPECT_EQ(text(), HostParameters::masterVolumeText(0.8));
    volume.setVolumeMode(false);
    EXPECT_TRUE(volume.isSoftwareMode());
    EXPECT_TRUE(host.isSoftwareVolumeMode());
    EXPECT_TRUE(sent.empty());

    // The DAC: the slider moves to the DAC's position and sends its steps.
    dacIsOutput = true;
    volume.setVolumeMode(false);
    EXPECT_FALSE(volume.isSoftwareMode());
    EXPECT_FALSE(host.isSoftwareVolumeMode());
    EXPECT_FLOAT_EQ(position(), 1.0f);
    EXPECT_EQ(registry.getParameter(ParameterName::MasterVolume::Input_Visible)->getValue().asInt(), 1);
    slider->setValue(ParameterValue::fromFloat(0.5f));
    runJobs();
    EXPECT_EQ(sent, (std::vector<int>{254, 209}));
    EXPECT_EQ(text(), "9.0dB") << "the device's level, not the software gain's";

    // A report while a take records moves the slider; it is not sent back.
    const fs::path folder = fs::temp_directory_path() / ("device_volume_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ASSERT_TRUE(host.startRecording((folder / "t.wav").string(), "WAV", 96000, 24, 10));
    volume.applyDeviceVolume(100);  // the first report after the start is ignored
    EXPECT_FLOAT_EQ(position(), 0.5f);
    volume.applyDeviceVolume(240);
    EXPECT_EQ(DeviceVolume::stepOf(position()), 240);
    EXPECT_EQ(sent.size(), 2u);
    host.setRecorderStatus(0);
    fs::remove_all(folder);

    // Back to software: the slider returns to its software position.
    volume.setVolumeMode(true);
    runJobs();
    EXPECT_TRUE(host.isSoftwareVolumeMode());
    EXPECT_FLOAT_EQ(position(), 0.8f);
    EXPECT_EQ(text(), HostParameters::masterVolumeText(0.8));
    EXPECT_EQ(registry.getParameter(ParameterName::MasterVolume::Input_Visible)->getValue().asInt(), 0);
}
