// The processing adapter against a scripted driver: the commands, the
// records on the wire, the two request processors and the processing thread.
#include <service/ProcessorAdapter.h>

#include <platform/win32/Clock.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>
#include <platform/win32/Trace.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <suite_wait.h>

using namespace platform::win32;
using namespace platform::devsim;
using namespace varn_service;

namespace {

// One lock covers the scripted driver's fields and gLog, so a predicate can look at both in one
// consistent moment. It isn't recursive: code that holds it must not call run(), waitFor() or
// anything that ends up in control(), submit() or a logged library call on the same thread.
std::mutex gMutex;
std::condition_variable gChanged;

// Waits until pred holds under gMutex.
template <typename Pred>
bool waitFor(Pred pred) {
    // pred runs with gMutex held, so it must read the state directly and not lock again. When the
    // bound runs out it is checked a last time, and that result is returned, so false means the
    // condition still doesn't hold.
    std::unique_lock lock(gMutex);
    return gChanged.wait_for(lock, suite_test::kEventBound, pred);
}

// Callback for completeWrite: context is the byte vector that gathers the data of the write.
void append(void* context, std::span<const std::byte> data) {
    static_cast<std::vector<std::byte>*>(context)->insert(static_cast<std::vector<std::byte>*>(context)->end(),
                                                          data.begin(), data.end());
}

// The driver's side of one processor interface, scripted by the test.
struct ScriptedDriver final : DeviceNamespace {
    // Set while the adapter has its event registered and null otherwise, which is why users check
    // it before they signal.
    std::shared_ptr<SignalTarget> event;
    // The front is the command being worked on. It stays there while it is handed out and goes
    // when its result is reported.
    std::deque<uint32_t> commands;
    bool shortCommand = false;  // the next GET_COMMAND answers 2 bytes
    // Command and outcome in the order they were reported, true for done and false for failed.
    // Entries stay for the life of the driver, so run() remembers where its own begin.
    std::vector<std::pair<uint32_t, bool>> reports;
    // Counts requests by control code, refused ones included.
    std::map<DWORD, int> calls;
    // The defaults fit a rate shift of 2: 44100 Hz gives 88200 words/s unshifted, and 88200 << 2
    // is the 352800 of the device format.
    StreamFormat host{32, 2, 44100, kSampleFormatPcm};
    StreamFormat device{32, 2, 352800, kSampleFormatDsd};
    // Empty until the adapter sends a device format. It isn't copied into device, so a later
    // Configure still reads what the test put there.
    std::optional<StreamFormat> deviceSet;
    uint32_t inputFrames = 0;
    std::optional<std::vector<std::byte>> preferences;
    std::vector<std::byte> parameterToSet;
    uint32_t requestSize = 12;
    std::vector<std::byte> answer;  // the whole record sent, length field included
    // Requests stay pending until the test completes them, oldest at the front. Taking one out of
    // the queue doesn't complete it.
    std::deque<std::shared_ptr<IoRequest>> reads, writes;

    struct File final : DeviceFile {
        ScriptedDriver* d;
        explicit File(ScriptedDriver* driver) : d(driver) {}
        DWORD control(DWORD code, std::span<const std::byte> in, std::span<std::byte> out, DWORD& returned) override {
            std::lock_guard lock(gMutex);
            // Notifying before the work is enough: waiters need gMutex to look, and it is held
            // until control() has returned.
            gChanged.notify_all();
            return d->control(code, in, out, returned);
        }
        // Success here means accepted, not finished. The data moves later, when the test calls
        // completeRead or completeWrite on the queued request.
        DWORD submit(std::shared_ptr<IoRequest> request) override {
            std::lock_guard lock(gMutex);
            (request->isRead() ? d->reads : d->writes).push_back(std::move(request));
            gChanged.notify_all();
            return ERROR_SUCCESS;
        }
    };

    DWORD open(const std::u16string& path, DWORD, std::shared_ptr<DeviceFile>& file) override {
        if (path != u"\\\\?\\scripted\\oaproc") return ERROR_FILE_NOT_FOUND;
        // The file keeps a plain pointer to this driver, so the driver has to outlive it. The
        // fixture's shared_ptr sees to that.
        file = std::make_shared<File>(this);
        return ERROR_SUCCESS;
    }
    std::vector<DeviceInterfaceInfo> interfaces(const std::u16string&) override { return {}; }

    template <typename T>
    static DWORD put(std::span<std::byte> out, const T& value, DWORD& returned) {
        if (out.size() < sizeof value) return ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(out.data(), &value, sizeof value);
        returned = sizeof value;
        return ERROR_SUCCESS;
    }
    // Answers a record as a 4-byte length followed by the payload. A caller with room for the
    // length alone learns it from ERROR_MORE_DATA and can come back with enough: a 12-byte
    // parameter first yields n = 12, then needs 16 bytes. An empty payload succeeds with 4 bytes.
    static DWORD putPrefixed(std::span<std::byte> out, const std::vector<std::byte>& payload, DWORD& returned) {
        const uint32_t n = static_cast<uint32_t>(payload.size());
        if (out.size() < 4) return ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(out.data(), &n, 4);
        returned = 4;
        if (out.size() < n + 4u) return ERROR_MORE_DATA;
        std::memcpy(out.data() + 4, payload.data(), n);
        returned = n + 4;
        return ERROR_SUCCESS;
    }

    DWORD control(DWORD code, std::span<const std::byte> in, std::span<std::byte> out, DWORD& returned) {
        // Counted before the switch, so tests can tell a request that was refused from one that
        // was not made.
        ++calls[code];
        switch (code) {
        case IOCTL_PROC_REGISTER_EVENT: {
            uint64_t value = 0;
            // The handle travels as an 8-byte number. Turning it into a referenced target lets the
            // driver signal the event itself, and a number that names no event is refused.
            std::memcpy(&value, in.data(), 8);
            event = referenceEventHandle(value);
            return event ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
        }
        case IOCTL_PROC_UNREGISTER_EVENT: event.reset(); return ERROR_SUCCESS;
        case IOCTL_PROC_GET_COMMAND: {
            if (commands.empty()) return ERROR_NO_MORE_ITEMS;
            const uint32_t c = commands.front();
            // A cut-off command is removed here because no report will follow to remove it. Left
            // at the front, it would be handed out again whole, as the flag works once.
            if (shortCommand) {
                shortCommand = false;
                commands.pop_front();
                std::memcpy(out.data(), &c, 2);
                returned = 2;
                return ERROR_SUCCESS;
            }
            // Copied, not popped: the DONE or FAILED report takes it off the queue.
            return put(out, c, returned);
        }
        case IOCTL_PROC_COMMAND_DONE:
        case IOCTL_PROC_COMMAND_FAILED: {
            uint32_t c = 0;
            std::memcpy(&c, in.data(), 4);
            // Records the number the adapter sent back, not the queue's front, so a report for the
            // wrong command shows up in the comparison.
            reports.emplace_back(c, code == IOCTL_PROC_COMMAND_DONE);
            if (!commands.empty()) commands.pop_front();
            // Signals again while commands remain. run() sets the event once for its whole list,
            // so with {kConfigure, kStart} the signal for kStart comes from here, after kConfigure
            // was reported.
            if (!commands.empty() && event) event->set();
            return ERROR_SUCCESS;
        }
        case IOCTL_PROC_ALIVE: return ERROR_SUCCESS;
        case IOCTL_PROC_GET_PREFERENCES:
            if (!preferences) return ERROR_FILE_NOT_FOUND;
            return putPrefixed(out, *preferences, returned);
        case IOCTL_PROC_SET_PREFERENCES: {
            uint32_t n = 0;
            std::memcpy(&n, in.data(), 4);
            // The input has the same layout as the answers, a 4-byte count and then that many
            // bytes. Just the bytes are kept, so putPrefixed can add the count again on a reload.
            preferences.emplace(in.begin() + 4, in.begin() + 4 + n);
            return ERROR_SUCCESS;
        }
        case IOCTL_PROC_GET_HOST_FORMAT: return put(out, host, returned);
        case IOCTL_PROC_SET_DEVICE_FORMAT: {
            StreamFormat f{};
            std::memcpy(&f, in.data(), sizeof f);
            deviceSet = f;
            return ERROR_SUCCESS;
        }
        case IOCTL_PROC_GET_DEVICE_FORMAT: return put(out, device, returned);
        case IOCTL_PROC_SET_INPUT_FRAMES: std::memcpy(&inputFrames, in.data(), 4); return ERROR_SUCCESS;
        case IOCTL_PROC_GET_PARAMETER_TO_SET: return putPrefixed(out, parameterToSet, returned);
        case IOCTL_PROC_GET_REQUEST_SIZE: return put(out, requestSize, returned);
        // Kept with its length field so that a test can check the whole layout on the wire.
        case IOCTL_PROC_PUT_PARAMETER_ANSWER: answer.assign(in.begin(), in.end()); return ERROR_SUCCESS;
        default: return ERROR_INVALID_FUNCTION;
        }
    }
};

// A library stand-in that records what it is handed and can hold a call.
struct ProcessLog {
    // Raised at the end of a process call, so a test that waits for a count finds the input and
    // frame numbers of that call already stored.
    uint32_t calls = 0;
    uint32_t inFrames = 0, outFrames = 0, outputFramesSet = 0;
    std::vector<uint32_t> input;
    bool hold = false;    // the next call waits until released
    // True while a call is waiting inside loggedProcess, which tells a test that the processing
    // thread is in the library at that moment.
    bool holding = false;
    bool exited = false;
    std::function<void()> onSetup;  // runs inside the library's set-up
} gLog;

uint32_t loggedSetup(MASTRIX_HANDLE h) {
    std::function<void()> hook;
    {
        std::lock_guard lock(gMutex);
        // The hook is copied under the lock but run without it, because a hook may take gMutex
        // itself, as the one in the restart test does.
        hook = gLog.onSetup;
    }
    if (hook) hook();
    return MASTRIX_Setup(h);
}

uint32_t loggedSetOutput(MASTRIX_HANDLE h, uint32_t frames) {
    {
        std::lock_guard lock(gMutex);
        // Noted before the library judges the value. A 0 left here therefore means that the call
        // was not made since the last clearing, not that it failed.
        gLog.outputFramesSet = frames;
    }
    return MASTRIX_SetOutputBufferFrameCount(h, frames);
}

// Copies its input (as words) and writes word i = 0x01020304 + i.
uint32_t loggedProcess(MASTRIX_HANDLE, uint32_t* out, uint32_t outFrames, const uint32_t* in, uint32_t inFrames) {
    std::unique_lock lock(gMutex);
    gLog.holding = gLog.hold;
    gChanged.notify_all();
    // The wait gives up gMutex, so the test can go on, and has no time limit: whoever clears hold
    // must also notify gChanged.
    gChanged.wait(lock, [] { return !gLog.hold; });
    gLog.holding = false;
    gLog.inFrames = inFrames;
    gLog.outFrames = outFrames;
    // The input is read and the output written after the hold ends, so both buffers must still
    // exist then, even if the adapter has given up on this thread. Two words per frame are
    // assumed, so this works for stereo alone.
    gLog.input.assign(in, in + size_t{inFrames} * 2);
    for (uint32_t i = 0; i < outFrames * 2; ++i) out[i] = 0x01020304u + i;
    ++gLog.calls;
    gChanged.notify_all();
    return outFrames;
}

void loggedExit(MASTRIX_HANDLE h) {
    MASTRIX_Exit(h);
    std::lock_guard lock(gMutex);
    // Set after MASTRIX_Exit has returned, so true means that the context has really been
    // released.
    gLog.exited = true;
    gChanged.notify_all();
}

// Starts from the library's own table and replaces four entries. Preferences and parameters
// therefore go through the library, while processing gives output a test can predict.
MastrixApi loggedLibrary() {
    MastrixApi api = mastrixLibrary();
    api.setOutputBufferFrameCount = loggedSetOutput;
    api.process = loggedProcess;
    api.exit = loggedExit;
    api.setup = loggedSetup;
    return api;
}

std::vector<std::byte> preferencesWithShift(uint32_t shift) {
    MASTRIX_PREFERENCES p{};
    // The other fields stay zero. A shift of 2 turns 88200 words/s into 352800, the rate of the
    // driver's default device format.
    p.dsdRateShift = shift;
    std::vector<std::byte> bytes(sizeof p);
    std::memcpy(bytes.data(), &p, sizeof p);
    return bytes;
}

// Lays out the 12-byte record: the id in the first 4 bytes, the value in the next 4, zeros after
// that.
std::vector<std::byte> parameter(uint32_t id, int32_t value) {
    MASTRIX_PARAMETER p{id, {}};
    std::memcpy(p.value, &value, 4);
    std::vector<std::byte> bytes(sizeof p);
    std::memcpy(bytes.data(), &p, sizeof p);
    return bytes;
}

class AdapterTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    MastrixApi api = loggedLibrary();
    std::unique_ptr<CAudioProcessorAdapter> adapter;

    void SetUp() override {
        setDeviceNamespace(driver);
        // gLog is global, so what an earlier test left in it, a hook or a hold included, has to go
        // before an adapter can run.
        std::lock_guard lock(gMutex);
        gLog = ProcessLog{};
    }
    void TearDown() override {
        // The adapter goes first, while the namespace and time source it was working with are
        // still installed.
        adapter.reset();
        setDeviceNamespace(nullptr);
        setTimeSource(nullptr);
    }
    bool open(uint32_t mode = MASTRIX_MODE_REMASTER) {
        // Also replaces an adapter from an earlier call. The new one is built first, then the old
        // one is destroyed by the assignment, and Open follows after that.
        adapter = std::make_unique<CAudioProcessorAdapter>(mode, api);
        return adapter->Open(u"\\\\?\\scripted\\oaproc");
    }
    // Posts commands and waits until each has been reported.
    std::vector<std::pair<uint32_t, bool>> run(std::initializer_list<uint32_t> list) {
        size_t before = 0;
        {
            std::lock_guard lock(gMutex);
            // Marks where this call's reports begin, so earlier ones aren't returned again.
            before = driver->reports.size();
            for (uint32_t c : list) driver->commands.push_back(c);
            if (driver->event) driver->event->set();
        }
        // Waits outside the block above because waitFor takes gMutex itself. If the wait runs out,
        // the list returned is shorter than expected and the caller's comparison fails as well.
        EXPECT_TRUE(waitFor([&] { return driver->reports.size() >= before + list.size(); }));
        std::lock_guard lock(gMutex);
        return {driver->reports.begin() + static_cast<std::ptrdiff_t>(before), driver->reports.end()};
    }
    using Reports = std::vector<std::pair<uint32_t, bool>>;
};

TEST_F(AdapterTest, UnknownAndTruncatedCommandsRunNothing) {
    ASSERT_TRUE(open());
    EXPECT_EQ(run({8}), (Reports{{8, false}})) << "command 8 is reported as failed";
    {
        std::lock_guard lock(gMutex);
        driver->shortCommand = true;
        driver->commands.push_back(kStart);
        driver->event->set();
    }
    // Two fetches are expected in total, one for command 8 and one for the cut-off kStart. The
    // empty queue shows that the second was answered and dropped.
    ASSERT_TRUE(waitFor([&] { return driver->calls[IOCTL_PROC_GET_COMMAND] == 2 && driver->commands.empty(); }));
    // The 2-byte answer ran no handler and was never reported; the next command is.
    EXPECT_EQ(run({kSavePreferences}), (Reports{{kSavePreferences, true}}));
    std::lock_guard lock(gMutex);
    EXPECT_EQ(driver->calls[IOCTL_PROC_GET_HOST_FORMAT], 0);
    EXPECT_EQ(driver->reads.size(), 0u) << "no stream was started";
}

TEST_F(AdapterTest, PreferencesMissingOrRefusedStillOpenAndStopSavesThenReloads) {
    ASSERT_TRUE(open()) << "a driver without preferences (ERROR_FILE_NOT_FOUND)";
    EXPECT_EQ(run({kStop}), (Reports{{kStop, true}})) << "Stop on an adapter that never started";
    {
        std::lock_guard lock(gMutex);
        ASSERT_TRUE(driver->preferences.has_value());
        EXPECT_EQ(driver->preferences->size(), sizeof(MASTRIX_PREFERENCES));
        // The three calls are one at open, answered with ERROR_FILE_NOT_FOUND, and two at the
        // reload, which fits asking for the length first and then for the record.
        EXPECT_EQ(driver->calls[IOCTL_PROC_GET_PREFERENCES], 2 * 2 - 1) << "loaded at open (none) and reloaded";
        driver->preferences = std::vector<std::byte>(5, std::byte{1});  // a record the library refuses
    }
    adapter->Close();
    EXPECT_TRUE(open());
}

TEST_F(AdapterTest, GetParameterAnswersTheSelectedValueAsSixteenBytes) {
    {
        std::lock_guard lock(gMutex);
        driver->preferences = preferencesWithShift(2);
        // Setting a GET parameter selects what the next kGetParameter answers. The 0 sent along is
        // not the answer; the 2 expected below comes from the preferences.
        driver->parameterToSet = parameter(MASTRIX_PARAM_GET_DSD_RATE_SHIFT, 0);
    }
    ASSERT_TRUE(open());
    EXPECT_EQ(run({kSetParameter, kGetParameter}), (Reports{{kSetParameter, true}, {kGetParameter, true}}));
    {
        std::lock_guard lock(gMutex);
        ASSERT_EQ(driver->answer.size(), 16u);
        uint32_t n = 0;
        int32_t value = 0;
        std::memcpy(&n, driver->answer.data(), 4);
        // Offset 8 skips the 4-byte length and the 4-byte id. The length of 12 counts the record
        // without itself, which makes 16 bytes in all.
        std::memcpy(&value, driver->answer.data() + 8, 4);
        EXPECT_EQ(n, 12u);
        EXPECT_EQ(value, 2);
        // Cleared so that the check at the end can tell a refused request from an answer left over
        // from the first one.
        driver->answer.clear();
        driver->requestSize = 0x7FFFFFF0;  // a size no parameter has
    }
    EXPECT_EQ(run({kGetParameter}), (Reports{{kGetParameter, false}}));
    std::lock_guard lock(gMutex);
    EXPECT_TRUE(driver->answer.empty());
}

TEST_F(AdapterTest, ATargetChainOutOfRangeIsRefusedAndAnswersStayAnswers) {
    ASSERT_TRUE(open());
    {
        std::lock_guard lock(gMutex);
        driver->parameterToSet = parameter(MASTRIX_PARAM_TARGET_CHAIN, 1000);
    }
    EXPECT_EQ(run({kSetParameter}), (Reports{{kSetParameter, false}}));
    {
        std::lock_guard lock(gMutex);
        driver->parameterToSet = parameter(MASTRIX_PARAM_GET_VOLUME, 0);
    }
    EXPECT_EQ(run({kSetParameter, kGetParameter}), (Reports{{kSetParameter, true}, {kGetParameter, true}}));
    std::lock_guard lock(gMutex);
    EXPECT_EQ(driver->answer.size(), 16u);
}

TEST_F(AdapterTest, NegotiateNeedsThirtyTwoBitsWhileConfigureWidens) {
    {
        std::lock_guard lock(gMutex);
        driver->preferences = preferencesWithShift(2);
        driver->host = {24, 2, 44100, kSampleFormatPcm};
    }
    ASSERT_TRUE(open());
    EXPECT_EQ(run({kNegotiateFormat, kConfigure}), (Reports{{kNegotiateFormat, false}, {kConfigure, true}}));
    {
        std::lock_guard lock(gMutex);
        // The refused negotiation sent no format to the driver, although Configure accepted the
        // same 24-bit host format right after it.
        EXPECT_FALSE(driver->deviceSet.has_value());
        EXPECT_EQ(driver->inputFrames, 4096u);
        // 4096 input frames * 352800 / 44100 = 32768 output frames.
        EXPECT_EQ(gLog.outputFramesSet, 32768u) << "44100 Hz in, 352800 words/s out";
        driver->host.bitsPerSample = 32;
    }
    EXPECT_EQ(run({kNegotiateFormat}), (Reports{{kNegotiateFormat, true}}));
    std::lock_guard lock(gMutex);
    ASSERT_TRUE(driver->deviceSet.has_value());
    EXPECT_EQ(driver->deviceSet->sampleRate, 352800u) << "88200 words/s shifted twice";
    EXPECT_EQ(driver->deviceSet->sampleType, kSampleFormatDsd);
    EXPECT_EQ(driver->deviceSet->bitsPerSample, 32u) << "whole DSD words, though the library still says 16";
}

TEST_F(AdapterTest, ConfigureComputesOutputFramesAndRefusesFormatsThatDoNotFit) {
    struct Case {
        uint32_t mode;
        StreamFormat host, device;
        bool ok;
        uint32_t frames;
    };
    // Remastering runs from host to device: 4096 * 384000 / 48000 = 32768. The DSD to PCM mode
    // runs the other way, from the device rate to the host rate: 4096 * 44100 / 88200 = 2048. A
    // refused format expects 0 because the frame count must not reach the library.
    const Case cases[] = {
        {MASTRIX_MODE_REMASTER, {32, 2, 48000, 0}, {32, 2, 384000, 2}, true, 32768},
        {MASTRIX_MODE_DSD_TO_PCM, {32, 2, 44100, 0}, {32, 2, 88200, 2}, true, 2048},
        {MASTRIX_MODE_REMASTER, {32, 4, 44100, 0}, {32, 2, 352800, 2}, false, 0},  // channel counts differ
        {MASTRIX_MODE_REMASTER, {32, 2, 44100, 0}, {16, 2, 352800, 2}, false, 0},  // device container not 32 bits
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(gMutex);
            driver->host = c.host;
            driver->device = c.device;
            // gLog isn't reset between cases, so the count of the case before would otherwise hide
            // a missing call.
            gLog.outputFramesSet = 0;
        }
        ASSERT_TRUE(open(c.mode));
        EXPECT_EQ(run({kConfigure}), (Reports{{kConfigure, c.ok}})) << "mode " << c.mode << " ch " << c.host.channels;
        std::lock_guard lock(gMutex);
        EXPECT_EQ(gLog.outputFramesSet, c.frames);
    }
}

// Starts a mode-0 adapter: 16-bit stereo 44.1 kHz in, 32-bit stereo DSD at
// 352800 words/s out.
class StreamingTest : public AdapterTest {
protected:
    void start() {
        {
            std::lock_guard lock(gMutex);
            // Has to be in place before open(), which loads the preferences. Configure then has to
            // come before Start in the list below.
            driver->preferences = preferencesWithShift(2);
            driver->host = {16, 2, 44100, kSampleFormatPcm};
        }
        ASSERT_TRUE(open());
        ASSERT_EQ(run({kConfigure, kStart}), (Reports{{kConfigure, true}, {kStart, true}}));
        ASSERT_TRUE(waitFor([&] { return driver->reads.size() == 2; })) << "both reads in flight at once";
    }
    // Completes the oldest read with these bytes.
    void completeRead(const std::vector<std::byte>& bytes) {
        // Needs a read in the queue, so callers wait for one first. It is taken out under the lock
        // but completed without it, since the adapter's next submit() needs gMutex.
        std::shared_ptr<IoRequest> r;
        {
            std::lock_guard lock(gMutex);
            r = driver->reads.front();
            driver->reads.pop_front();
        }
        // 4096 frames * 2 channels * 2 bytes = 16384.
        EXPECT_EQ(r->size(), 16384u) << "4096 frames of 16-bit stereo";
        r->completeRead(bytes);
    }
};

TEST_F(StreamingTest, ABlockIsWidenedProcessedAndWrittenWhole) {
    start();
    std::vector<std::byte> pcm(16384);
    // Neighbouring bytes differ, so swapped or shifted bytes show. The first two are 0x01 and
    // 0x08, and sample 0 must become 0x08010000.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = std::byte(i * 7 + 1);
    completeRead(pcm);
    ASSERT_TRUE(waitFor([&] { return driver->writes.size() == 1; }));
    std::shared_ptr<IoRequest> w;
    {
        std::lock_guard lock(gMutex);
        EXPECT_EQ(gLog.inFrames, 4096u);
        EXPECT_EQ(gLog.outFrames, 32768u);
        ASSERT_EQ(gLog.input.size(), 8192u);
        for (size_t i : {size_t{0}, size_t{1}, size_t{8191}}) {
            const uint32_t expected = (uint32_t(pcm[2 * i + 1]) << 24) | (uint32_t(pcm[2 * i]) << 16);
            EXPECT_EQ(gLog.input[i], expected) << "sample " << i << " in the upper half, lower half zero";
        }
        w = driver->writes.front();
    }
    // 32768 frames * 2 channels * 4 bytes = 262144.
    EXPECT_EQ(w->size(), 262144u) << "32768 frames of 32-bit stereo, straight from the library";
    std::vector<std::byte> written;
    w->completeWrite(append, &written);
    uint32_t last = 0;
    std::memcpy(&last, written.data() + written.size() - 4, 4);
    // 32768 stereo frames are 65536 words, so the last one has index 65535. Finding its value at
    // the very end shows that the block was written to its full length.
    EXPECT_EQ(last, 0x01020304u + 65535);
    EXPECT_TRUE(waitFor([&] { return driver->reads.size() == 2; })) << "the read buffer went back into circulation";
}

TEST_F(StreamingTest, AShortReadHandsOverWholeFramesAndSilenceNeverAStaleTail) {
    start();
    completeRead(std::vector<std::byte>(16384, std::byte{0x11}));
    ASSERT_TRUE(waitFor([&] { return gLog.calls == 1; }));
    completeRead(std::vector<std::byte>(16384, std::byte{0x22}));
    // Waits for both blocks to be processed and for the reads to be queued again, so that the next
    // completeRead meets the buffer that held the 0x11 bytes.
    ASSERT_TRUE(waitFor([&] { return gLog.calls == 2 && driver->reads.size() == 2 && driver->writes.size() == 2; }));
    // Slot 0 again, which held 0x11 bytes: 100 frames and half a frame arrive.
    completeRead(std::vector<std::byte>(402, std::byte{0x33}));
    // Both output buffers are with the driver until a write completes.
    std::shared_ptr<IoRequest> w;
    {
        std::lock_guard lock(gMutex);
        ASSERT_EQ(driver->writes.size(), 2u);
        w = driver->writes.front();
        driver->writes.pop_front();
    }
    std::vector<std::byte> sink;
    // Completing the oldest write gives an output buffer back, which the third block needs before
    // it can be processed.
    w->completeWrite(append, &sink);
    ASSERT_TRUE(waitFor([&] { return gLog.calls == 3; }));
    std::lock_guard lock(gMutex);
    EXPECT_EQ(gLog.inFrames, 4096u) << "the chain is always given its whole block";
    // A 16-bit stereo frame has 4 bytes, so 402 bytes are 100 frames and 2 bytes over. The 100
    // frames fill words 0 to 199, and the remaining 7992 of 8192 words must be zero.
    EXPECT_EQ(gLog.input[199], 0x33330000u);
    EXPECT_EQ(gLog.input[200], 0u) << "the half frame is not handed over";
    EXPECT_EQ(std::count(gLog.input.begin() + 200, gLog.input.end(), 0u), 8192 - 200) << "no stale 0x11 tail";
}

// A Start or Reset the driver sends out of order fails before it touches
// what the running stream (or the lack of one) holds.
TEST_F(StreamingTest, AStartWhileStreamingOrAResetBeforeAnyStartFailsAndTheNextStartStreams) {
    start();
    {
        // A driver that answers a read while the library is set up again:
        // the buffer it writes into must still be the read's.
        std::lock_guard lock(gMutex);
        // Comes into play if a Start gets as far as the library's set-up. It then completes a
        // pending read with a full block, which would land in a buffer that such a Start had
        // already replaced or freed.
        gLog.onSetup = [this] {
            std::shared_ptr<IoRequest> r;
            {
                std::lock_guard inner(gMutex);
                if (driver->reads.empty()) return;
                // Left in the queue on purpose of the later clear(): the hook just borrows the
                // request, and its lock ends before completeRead is called.
                r = driver->reads.front();
            }
            r->completeRead(std::vector<std::byte>(16384, std::byte{0x55}));
        };
    }
    EXPECT_EQ(run({kStart}), (Reports{{kStart, false}})) << "a second Start while streaming";
    EXPECT_EQ(run({kReset}), (Reports{{kReset, false}})) << "the failed Start stopped the stream and freed its buffers";
    {
        std::lock_guard lock(gMutex);
        gLog.onSetup = nullptr;
        // The queue still holds the requests of the stopped stream. Without clearing them, the
        // wait for two reads below could be met by old ones.
        driver->reads.clear();  // cancelled with the stream
    }
    EXPECT_EQ(run({kStart}), (Reports{{kStart, true}}));
    ASSERT_TRUE(waitFor([&] { return driver->reads.size() == 2; }));
    completeRead(std::vector<std::byte>(16384, std::byte{0x66}));
    ASSERT_TRUE(waitFor([&] { return driver->writes.size() == 1; }));
    std::lock_guard lock(gMutex);
    // The 16-bit sample 0x6666 in the upper half. A 0x55 here would be data from the stream that
    // was stopped.
    EXPECT_EQ(gLog.input[0], 0x66660000u);
}

TEST(SampleConversion, WidensAndNarrowsEveryContainerSize) {
    const std::byte in[3] = {std::byte{0xAB}, std::byte{0xCD}, std::byte{0xEF}};
    uint32_t word = 0;
    widenSamples(in, 1, 3, &word);
    // Bytes are little-endian and moved to the top of the word: AB CD EF is the sample 0xEFCDAB,
    // which becomes 0xEFCDAB00. The single byte below becomes 0xAB000000 the same way.
    EXPECT_EQ(word, 0xEFCDAB00u);
    widenSamples(in, 1, 1, &word);
    EXPECT_EQ(word, 0xAB000000u);
    const uint32_t words[2] = {0x12345678u, 0x9ABCDEF0u};
    std::byte out[4] = {};
    // Keeps the upper 2 bytes of each word, low byte first, and cuts off the rest without
    // rounding: 0x9ABCDEF0 gives 0x9ABC, not 0x9ABD.
    narrowWords(words, 2, 2, out);
    EXPECT_EQ(out[0], std::byte{0x34});
    EXPECT_EQ(out[1], std::byte{0x12});
    EXPECT_EQ(out[2], std::byte{0xBC});
    EXPECT_EQ(out[3], std::byte{0x9A});
    // The arguments are frames, input rate and output rate: 4096 * 44100 / 88200 = 2048. The last
    // case is 1 * 2 / 3, which is rounded up to 1 so that a partial frame still has room.
    EXPECT_EQ(outputFrameCount(4096, 88200, 44100), 2048u);
    EXPECT_EQ(outputFrameCount(4096, 44100, 352800), 32768u);
    EXPECT_EQ(outputFrameCount(1, 3, 2), 1u) << "rounded up";
}

TEST_F(AdapterTest, AThreadThatIgnoresItsStopIsAbandonedAndKeepsItsMemory) {
    {
        std::lock_guard lock(gMutex);
        driver->preferences = preferencesWithShift(2);
        driver->host = {16, 2, 44100, kSampleFormatPcm};
        // Set before the adapter opens, so the first block already stops inside loggedProcess.
        gLog.hold = true;
    }
    auto clock = std::make_shared<SteppedTimeSource>();
    // Installed before open(), so the adapter's timed waits run on this clock from the beginning.
    setTimeSource(clock);
    std::vector<std::string> lines;
    const_cast<TraceProvider&>(serviceTrace()).setLevel(2);
    setTraceSink([&](const std::string& line) {
        // The sink may be called from the adapter's threads, so it takes gMutex. Nothing that
        // traces may therefore be called with that lock held.
        std::lock_guard lock(gMutex);
        lines.push_back(line);
    });
    ASSERT_TRUE(open());
    ASSERT_EQ(run({kConfigure, kStart}), (Reports{{kConfigure, true}, {kStart, true}}));
    std::shared_ptr<IoRequest> r;
    ASSERT_TRUE(waitFor([&] { return driver->reads.size() == 2; }));
    {
        std::lock_guard lock(gMutex);
        r = driver->reads.front();
        driver->reads.pop_front();
    }
    r->completeRead(std::vector<std::byte>(16384, std::byte{0x44}));
    ASSERT_TRUE(waitFor([] { return gLog.holding; })) << "the processing thread is inside the library";

    {
        std::lock_guard lock(gMutex);
        // Queued by hand instead of through run(), which would block until the report while this
        // thread still has to move the clock forward.
        driver->commands.push_back(kStop);
        driver->event->set();
    }
    // The stops wait on the layer's clock. The I/O threads end at once; the
    // processing thread is given up once 10000 ms have passed. Time moves in
    // small steps so only a wait that really lasts runs out.
    for (const auto end = std::chrono::steady_clock::now() + suite_test::kEventBound;
         std::chrono::steady_clock::now() < end;) {
        {
            std::unique_lock lock(gMutex);
            // The third report is the one for kStop, after kConfigure and kStart. The short real
            // wait lets the loop return to the clock quickly.
            if (gChanged.wait_for(lock, std::chrono::milliseconds(1), [&] { return driver->reports.size() == 3; }))
                break;
        }
        // Moves on just when awaitTimedWaits says so, so time doesn't run ahead of a wait that
        // hasn't begun. At 50 ms a step, 10000 ms take 200 steps.
        if (clock->awaitTimedWaits(1, 1000)) clock->advanceMs(50);
    }
    ASSERT_TRUE(waitFor([&] { return driver->reports.size() == 3; }));
    EXPECT_EQ(driver->reports.back(), std::make_pair(uint32_t{kStop}, true)) << "Stop cannot fail";
    adapter->Close();
    // Read directly after Close, before another call can replace the thread's last error.
    EXPECT_EQ(GetLastError(), kAbandonedThreadExitCode);
    {
        std::lock_guard lock(gMutex);
        EXPECT_FALSE(gLog.exited) << "the library context outlives the thread inside it";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("1298") != std::string::npos; }));
        gLog.hold = false;  // it now writes its whole output buffer
        // loggedProcess waits on gChanged without a time limit, so clearing hold alone might not
        // wake it. It then reads its input and fills 65536 output words, which needs both buffers
        // to be there still.
        gChanged.notify_all();
    }
    EXPECT_TRUE(waitFor([] { return gLog.exited; })) << "released once the thread has ended";
    EXPECT_EQ(gLog.calls, 1u);
    // The sink refers to the local vector lines, so it has to be removed before this function
    // returns.
    setTraceSink(nullptr);
    const_cast<TraceProvider&>(serviceTrace()).setLevel(0, 0);
}

}  // namespace
