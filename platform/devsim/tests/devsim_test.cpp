/*
 * Drives simulated audio devices through Win32-style calls and compares the bytes, error codes and
 * device state that come back with exact values. A test installs a Machine, opens its interfaces,
 * queues transfers or fills shared halves, and then calls step() to let one audio period pass; the
 * two real-time tests wait for the machine's own clock instead. On the multi-channel device, data
 * travels in overlapped reads and writes, optionally by way of a scripted processing service. The
 * two-channel DAC uses kernel-streaming pins and buffers shared with the host. The installed
 * machine and the time source are global to the process, so a test that replaces one puts it back,
 * and handles are closed before the machine goes.
 */
#include <platform/devsim/Daemon.h>
#include <platform/devsim/InputSignal.h>
#include <platform/devsim/Machine.h>
#include <platform/devsim/TwoChannelCodes.h>
#include <platform/dsd/DsdBitOrder.h>
#include <platform/win32/Clock.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>
#include <platform/win32/Ks.h>
#include <platform/win32/SetupApi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>
#include <suite_wait.h>

using namespace platform::devsim;
using namespace platform::win32;

namespace {

// How long a wait for an event that is expected to come may take.
using suite_test::kEventBoundMs;

// Instance id of the eight-channel device that MachineTest adds. The text commands in later tests
// spell the same id in narrow characters, so a change here has to be made there too.
const std::u16string kDev = u"USB\\VID_0E1B&PID_0400\\A1";

// One handle on a device interface, used the way the drivers use it.
struct Client {
    // INVALID_HANDLE_VALUE, not null, marks a failed open. Tests that expect an interface to be
    // gone compare h with it, and the destructor uses it to skip closing.
    HANDLE h = INVALID_HANDLE_VALUE;
    Client(const std::u16string& path, bool overlapped) {
        // Sharing for both reading and writing lets several clients hold the same interface open
        // at once. Exclusive use is a separate step, taken with IOCTL_ASIO_ACQUIRE.
        h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    }
    // The struct owns its handle, and a copy would close the same handle a second time. It is
    // therefore built in place and passed around by pointer or reference.
    ~Client() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    // The error (0 on success) and the bytes returned.
    std::pair<DWORD, DWORD> ioctl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
        // Starts at zero, so a call that fails without writing a count reports no bytes and not a
        // leftover value.
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(h, code, in, inSize, out, outSize, &got, nullptr);
        // The error is fetched directly after the failing call, before another API call can
        // replace it. The byte count is returned on failure as well, because size queries answer
        // ERROR_MORE_DATA together with the size needed.
        return {ok ? ERROR_SUCCESS : GetLastError(), got};
    }
    DWORD command(DWORD code) { return ioctl(code, nullptr, 0, nullptr, 0).first; }
    template <class T>
    DWORD send(DWORD code, const T& value) {
        // Sends the object's raw bytes, so T has to be trivially copyable and have exactly the
        // size the code expects. This is why callers write uint32_t{48000} and not a plain
        // literal, whose type could differ.
        return ioctl(code, &value, sizeof value, nullptr, 0).first;
    }
};

// An overlapped transfer with its own event.
struct Transfer {
    // The system keeps pointers to ov and to the bytes of data while a transfer is pending. A
    // Transfer must therefore neither move nor be destroyed before it has completed or its stream
    // has been closed.
    OVERLAPPED ov{};
    std::vector<std::byte> data;
    // A manual-reset event, initially unsignalled: it stays set after completion, so waiting on it
    // does not use the signal up.
    Transfer() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Transfer() { CloseHandle(ov.hEvent); }
    bool read(HANDLE h, size_t bytes) {
        // The buffer is filled with 0x55 first, a value that differs from the idle fills and the
        // patterns the tests play, so bytes the device did not write show up in a comparison.
        data.assign(bytes, std::byte{0x55});
        // True only when the read was queued. A refused read returns false, and so would one that
        // finished on the spot, so callers always collect the outcome through result().
        return !ReadFile(h, data.data(), static_cast<DWORD>(bytes), nullptr, &ov) && GetLastError() == ERROR_IO_PENDING;
    }
    bool write(HANDLE h, std::vector<std::byte> bytes) {
        // The bytes are moved into the member because the device may take them long after this
        // call has returned, when the caller's temporary is gone.
        data = std::move(bytes);
        return !WriteFile(h, data.data(), static_cast<DWORD>(data.size()), nullptr, &ov) &&
               GetLastError() == ERROR_IO_PENDING;
    }
    // Does not wait: a transfer still in flight gives ERROR_IO_INCOMPLETE. Tests use that to show
    // that nothing completes before a step. The owner must have been set to the handle the
    // transfer was started on.
    DWORD result(DWORD& got) {
        return GetOverlappedResult(owner, &ov, &got, FALSE) ? ERROR_SUCCESS : GetLastError();
    }
    // The handle is only borrowed. read() and write() do not set it, so the caller assigns it
    // before the first result().
    HANDLE owner = nullptr;
};

// Fixture with one eight-channel device on a machine that moves only when step() is called, so the
// number of periods that have passed is exact in these tests.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The device is added before the machine is installed, and the path is looked up last
        // because it belongs to the device just added.
        machine = std::make_shared<Machine>();
        ASSERT_TRUE(machine->addDevice(multiChannelDevice(kDev, u"Studio 8", 8)));
        install(machine);
        asio = machine->interfacePath(kDev, u"\\asio");
    }
    void TearDown() override {
        // The machine is uninstalled before the last reference here is dropped. The test body's
        // locals are already destroyed when this runs, so a handle still counted is one that a
        // test opened and did not close.
        install(nullptr);
        machine.reset();
        EXPECT_EQ(openHandleCount(), 0u) << "every handle a test opened is closed";
    }
    std::shared_ptr<Machine> machine;
    // Path of the device's control interface, the one a host driver opens. The processor
    // interfaces have their own suffixes and are looked up where they are needed.
    std::u16string asio;
};

// The byte counts matter as much as the values, since a driver built against these codes relies on
// the exact sizes. The output buffer is deliberately larger than the answers, so the count shows
// what the device wrote and not what the caller offered.
TEST_F(MachineTest, AsioQueriesAnswerWithExactSizes) {
    Client c(asio, false);
    ASSERT_NE(c.h, INVALID_HANDLE_VALUE);
    std::byte out[64];
    const struct {
        DWORD code;
        DWORD expected;
    } words[] = {
        {IOCTL_ASIO_GET_RATE_RANGE, 8},      {IOCTL_ASIO_GET_SAMPLE_RATE, 4}, {IOCTL_ASIO_GET_DSD_SUPPORT, 4},
        {IOCTL_ASIO_GET_INFO_WORD, 4},       {IOCTL_ASIO_GET_LATENCY_FACTOR, 4}, {IOCTL_ASIO_GET_FAULT, 4},
        {IOCTL_ASIO_GET_PROCESSING_STATE, 4},
    };
    for (const auto& row : words) {
        SCOPED_TRACE(row.code);
        const auto [error, got] = c.ioctl(row.code, nullptr, 0, out, sizeof out);
        EXPECT_EQ(error, ERROR_SUCCESS);
        EXPECT_EQ(got, row.expected);
    }
    // One record serves as input and output: the rate goes in and the device fills in the rest.
    // The answer is 20 bytes, the size of five 32-bit fields. A rate the device does not know,
    // such as 12345, is refused.
    RateInfo info{48000, 0, 0, 0, 0};
    auto [error, got] = c.ioctl(IOCTL_ASIO_GET_RATE_INFO, &info, sizeof info, &info, sizeof info);
    EXPECT_EQ(error, ERROR_SUCCESS);
    EXPECT_EQ(got, 20u);
    EXPECT_EQ(info.outputChannels, 8u);
    RateInfo unknown{12345, 0, 0, 0, 0};
    EXPECT_NE(c.ioctl(IOCTL_ASIO_GET_RATE_INFO, &unknown, sizeof unknown, &unknown, sizeof unknown).first, 0u);

    // The name probe: 6 bytes give the length and ERROR_MORE_DATA, then length * 2 + 6 bytes the name.
    std::byte probe[6]{};
    std::tie(error, got) = c.ioctl(IOCTL_ASIO_GET_DEVICE_NAME, nullptr, 0, probe, 6);
    EXPECT_EQ(error, ERROR_MORE_DATA);
    // The length counts UTF-16 units, not bytes. "Studio 8" has 8 units, so the full request is 8
    // * 2 + 6 = 22 bytes: four for the length, sixteen for the text and two after it. The text
    // starts at offset 4.
    uint32_t n = 0;
    std::memcpy(&n, probe, 4);
    ASSERT_EQ(n, 8u);
    std::vector<std::byte> name(n * 2 + 6);
    std::tie(error, got) = c.ioctl(IOCTL_ASIO_GET_DEVICE_NAME, nullptr, 0, name.data(), static_cast<DWORD>(name.size()));
    EXPECT_EQ(error, ERROR_SUCCESS);
    EXPECT_EQ(got, name.size());
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name.data() + 4), n), u"Studio 8");

    EXPECT_EQ(c.command(0x222000 + 0x7 * 4), ERROR_INVALID_FUNCTION) << "an unused function";
    // The refused rate comes first and the accepted one second, so the read-back of 88200 shows
    // both that the good value was taken and that the earlier refusal did not block it.
    EXPECT_EQ(c.send(IOCTL_ASIO_SET_SAMPLE_RATE, uint32_t{12345}), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(c.send(IOCTL_ASIO_SET_SAMPLE_RATE, uint32_t{88200}), ERROR_SUCCESS);
    uint32_t rate = 0;
    c.ioctl(IOCTL_ASIO_GET_SAMPLE_RATE, nullptr, 0, &rate, 4);
    EXPECT_EQ(rate, 88200u);
}

// One stream setup of the looped tests. The rate counts frames per second, and in DSD a frame
// holds one 32-bit word for each channel, so 88200 words stand for 2822400 one-bit samples per
// second.
struct RampCase {
    const char* name;
    uint32_t rate;
    uint16_t format;
    uint32_t frames;
};

// A scripted host streams a ramp through the loopback and reads it back.
TEST_F(MachineTest, RampComesBackExactlyThroughLoopback) {
    const RampCase cases[] = {{"pcm 48000", 48000, kSampleFormatPcm, 64}, {"dsd 88200 words/s", 88200, kSampleFormatDsd, 32}};
    for (const auto& rc : cases) {
        SCOPED_TRACE(rc.name);
        // Opened inside the loop so that the handle is closed at the end of a case, before the
        // next case acquires the same device.
        Client c(asio, true);
        ASSERT_EQ(c.command(IOCTL_ASIO_ACQUIRE), ERROR_SUCCESS);
        ASSERT_EQ(c.send(IOCTL_ASIO_SET_SAMPLE_RATE, rc.rate), ERROR_SUCCESS);
        // The second and third fields are both 1 here because the stream is read and written.
        // Tests that only write clear the second, and one that only reads clears the third.
        const StreamOpenRecord open{rc.frames, 1, 1, 0, rc.format};
        ASSERT_EQ(c.send(IOCTL_ASIO_OPEN_STREAM, open), ERROR_SUCCESS);
        ASSERT_EQ(c.command(IOCTL_ASIO_START_STREAM), ERROR_SUCCESS);
        // One buffer holds all eight channels interleaved in 4-byte containers: 64 frames give 64
        // * 8 * 4 = 2048 bytes, and 32 frames give 1024.
        const size_t bytes = size_t{rc.frames} * 8 * 4;

        // A period with no output buffer plays the idle fill.
        Transfer idle;
        // Only a read is queued for this period, so the loopback returns what the device plays
        // when it has nothing from the host: zero bytes in PCM and 0x96 in DSD.
        idle.owner = c.h;
        ASSERT_TRUE(idle.read(c.h, bytes));
        ASSERT_EQ(machine->step(), 1u);
        DWORD got = 0;
        ASSERT_EQ(idle.result(got), ERROR_SUCCESS);
        EXPECT_EQ(idle.data.front(), rc.format == kSampleFormatDsd ? std::byte{0x96} : std::byte{0});

        uint32_t next = 0;
        std::vector<uint32_t> sent, received;
        for (int period = 0; period < 6; ++period) {
            std::vector<uint32_t> words(bytes / 4);
            // The multiplier repeats the counter in all four bytes: 1 becomes 0x01010101 and 255
            // becomes 0xFFFFFFFF. At 256 the product wraps to 0x01010100. The multiplier is odd,
            // so no two words of the ramp are equal, and a lost, repeated or swapped word cannot
            // pass unnoticed.
            for (auto& w : words) w = next++ * 0x01010101u;
            sent.insert(sent.end(), words.begin(), words.end());
            std::vector<std::byte> raw(bytes);
            std::memcpy(raw.data(), words.data(), bytes);
            Transfer w, r;
            w.owner = r.owner = c.h;
            // Both transfers have to be queued before the step. The period then takes the written
            // buffer and hands the same bytes to the read, so sent and received stay level without
            // an offset.
            ASSERT_TRUE(w.write(c.h, raw));
            ASSERT_TRUE(r.read(c.h, bytes));
            ASSERT_EQ(machine->step(), 1u);
            ASSERT_EQ(w.result(got), ERROR_SUCCESS);
            EXPECT_EQ(got, bytes);
            ASSERT_EQ(r.result(got), ERROR_SUCCESS);
            // The count is asserted before the buffer is viewed as words, so the copy below never
            // includes bytes that the device did not deliver.
            ASSERT_EQ(got, bytes);
            const auto* back = reinterpret_cast<const uint32_t*>(r.data.data());
            received.insert(received.end(), back, back + bytes / 4);
        }
        EXPECT_EQ(received, sent);

        // Four bytes short of a full buffer is refused at the call and never queued, so no step is
        // needed and nothing is left pending before the stream closes.
        Transfer wrong;
        wrong.owner = c.h;
        EXPECT_FALSE(wrong.read(c.h, bytes - 4)) << "a transfer is one whole buffer";
        EXPECT_EQ(c.command(IOCTL_ASIO_STOP_STREAM), ERROR_SUCCESS);
        EXPECT_EQ(c.command(IOCTL_ASIO_CLOSE_STREAM), ERROR_SUCCESS);
    }
}

// Takes one stream through three kinds of trouble in turn. The order matters: a restart clears the
// injected fault before power is cut, and power is back on before the unplug, so each error code
// has a single cause.
TEST_F(MachineTest, TransferErrorsFaultsPowerAndUnplug) {
    Client c(asio, true);
    ASSERT_EQ(c.command(IOCTL_ASIO_ACQUIRE), ERROR_SUCCESS);
    // A second open succeeds while the first client holds the device. It is the acquire that is
    // exclusive, and it answers ERROR_BUSY.
    Client other(asio, false);
    EXPECT_EQ(other.command(IOCTL_ASIO_ACQUIRE), ERROR_BUSY) << "one driver holds the device";
    const StreamOpenRecord open{32, 1, 1, 0, kSampleFormatPcm};
    ASSERT_EQ(c.send(IOCTL_ASIO_OPEN_STREAM, open), ERROR_SUCCESS);
    ASSERT_EQ(c.command(IOCTL_ASIO_START_STREAM), ERROR_SUCCESS);
    const size_t bytes = 32 * 8 * 4;
    DWORD got = 0;
    uint32_t fault = 0;

    // An injected transfer error fails the transfers in flight and leaves a fault a restart clears.
    ASSERT_TRUE(machine->injectTransferErrors(kDev, 1));
    Transfer r;
    r.owner = c.h;
    ASSERT_TRUE(r.read(c.h, bytes));
    machine->step();
    EXPECT_EQ(r.result(got), ERROR_GEN_FAILURE);
    c.ioctl(IOCTL_ASIO_GET_FAULT, nullptr, 0, &fault, 4);
    EXPECT_EQ(fault, 1u);
    EXPECT_EQ(machine->step(), 0u) << "the stream stopped";
    ASSERT_EQ(c.command(IOCTL_ASIO_START_STREAM), ERROR_SUCCESS);
    c.ioctl(IOCTL_ASIO_GET_FAULT, nullptr, 0, &fault, 4);
    EXPECT_EQ(fault, 0u);

    // Power off: transfers fail, the device check fails, the power state reads off.
    ASSERT_TRUE(r.read(c.h, bytes));
    // Cutting the power finishes the pending read by itself. No step follows, and the result is
    // already ERROR_NOT_READY.
    ASSERT_TRUE(machine->setPower(kDev, false));
    EXPECT_EQ(r.result(got), ERROR_NOT_READY);
    EXPECT_EQ(c.command(IOCTL_ASIO_CHECK_DEVICE), ERROR_NOT_READY);
    // Starts as TRUE so that the FALSE checked below must have been written by the call.
    BOOL on = TRUE;
    ASSERT_TRUE(GetDevicePowerState(c.h, &on));
    EXPECT_FALSE(on);
    ASSERT_TRUE(machine->setPower(kDev, true));

    // Unplug: everything on the old handle fails; a replugged device opens anew.
    std::vector<DeviceChange> changes;
    // The listener writes to a local vector by reference, so it is removed by its token before the
    // test returns. Otherwise a later change would write to a destroyed vector.
    const int token = machine->addListener([&](const std::u16string&, DeviceChange ch) { changes.push_back(ch); });
    ASSERT_TRUE(machine->unplug(kDev));
    EXPECT_EQ(c.command(IOCTL_ASIO_CHECK_DEVICE), ERROR_DEVICE_NOT_CONNECTED);
    // The temporary lives until the end of the full expression, which is long enough to compare
    // its handle. A device that is unplugged has no interface left to open.
    EXPECT_EQ(Client(asio, false).h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(deviceNamespace()->interfaces(kAudioInterfaceClass).empty());
    ASSERT_TRUE(machine->replug(kDev));
    EXPECT_EQ(c.command(IOCTL_ASIO_CHECK_DEVICE), ERROR_DEVICE_NOT_CONNECTED) << "the old handle stays dead";
    // Only a handle opened after the replug reaches the device. The first one keeps answering
    // ERROR_DEVICE_NOT_CONNECTED for as long as it exists.
    Client fresh(asio, false);
    EXPECT_EQ(fresh.command(IOCTL_ASIO_CHECK_DEVICE), ERROR_SUCCESS);
    EXPECT_EQ(changes, (std::vector<DeviceChange>{DeviceChange::Removal, DeviceChange::Arrival}));
    machine->removeListener(token);
}

// The service's side of a processor interface, scripted.
struct ScriptedService {
    // The members are initialised in this order: the interface is opened first and the event
    // created second, and only then does the constructor body register the event on the open
    // handle.
    Client proc;
    // An auto-reset event: each successful wait takes the signal. next() relies on this, so that
    // one signal leads to one fetch.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    explicit ScriptedService(const std::u16string& path) : proc(path, true) {
        // The handle travels as a 64-bit number whatever the pointer size of the program. The
        // check is an EXPECT because a fatal gtest assertion cannot be used in a constructor.
        const uint64_t value = reinterpret_cast<uintptr_t>(event);
        EXPECT_EQ(proc.send(IOCTL_PROC_REGISTER_EVENT, value), ERROR_SUCCESS);
    }
    // The event is closed here, and the interface handle follows when the proc member is
    // destroyed.
    ~ScriptedService() { CloseHandle(event); }
    // The next posted command, or -1 when none was signalled.
    int64_t next() {
        // A wait of zero milliseconds makes this a poll: without a signal it returns -1 at once. A
        // successful wait has consumed the signal, so the command must be fetched now.
        if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0) return -1;
        uint32_t command = 0;
        const auto [error, got] = proc.ioctl(IOCTL_PROC_GET_COMMAND, nullptr, 0, &command, 4);
        return error == ERROR_SUCCESS && got == 4 ? command : -1;
    }
    // Tells the driver how the current command ended. The next queued command is not handed out
    // before this, so a script that forgets to report sees no further commands.
    void report(uint32_t command, bool ok) {
        EXPECT_EQ(proc.send(ok ? IOCTL_PROC_COMMAND_DONE : IOCTL_PROC_COMMAND_FAILED, command), ERROR_SUCCESS);
    }
    // Reads a length-prefixed record the way the service does: 4 bytes first, then the whole.
    DWORD readPrefixed(DWORD code, std::vector<std::byte>& payload) {
        // The first call offers four bytes, just enough for the length, so ERROR_MORE_DATA is the
        // normal answer when a payload follows. Other errors, such as ERROR_FILE_NOT_FOUND for a
        // record that was never stored, go back to the caller and leave payload as it was.
        uint32_t n = 0;
        auto [error, got] = proc.ioctl(code, nullptr, 0, &n, 4);
        if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) return error;
        std::vector<std::byte> buffer(n + 4);
        std::tie(error, got) = proc.ioctl(code, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (error != ERROR_SUCCESS) return error;
        // The end is taken from the count of the second call, not from the length read first, and
        // the four prefix bytes are dropped. For a 20-byte answer the payload is 16 bytes.
        payload.assign(buffer.begin() + 4, buffer.begin() + got);
        return ERROR_SUCCESS;
    }
    // Counterpart of readPrefixed(). The length counts the payload only, so ten bytes of payload
    // make a 14-byte request, and an empty payload still sends the four length bytes.
    DWORD writePrefixed(DWORD code, const std::vector<std::byte>& payload) {
        std::vector<std::byte> buffer(4 + payload.size());
        const uint32_t n = static_cast<uint32_t>(payload.size());
        std::memcpy(buffer.data(), &n, 4);
        std::copy(payload.begin(), payload.end(), buffer.begin() + 4);
        return proc.ioctl(code, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, 0).first;
    }
};

// Walks through one whole session of a playback processor: negotiate, configure, start, reset,
// stop and save. The command log at the end must show the same sequence, so an additional exchange
// inserted here changes the expected list as well.
TEST_F(MachineTest, ServiceSeesCommandsInOrderAndPreferencesAreKept) {
    Client host(asio, true);
    ASSERT_EQ(host.command(IOCTL_ASIO_PROCESSING_ON), ERROR_NOT_READY) << "no service serves the device";
    // Held by pointer so that the service can be destroyed in the middle of the test and a second
    // instance opened, as after a restart of the service.
    auto service = std::make_unique<ScriptedService>(machine->interfacePath(kDev, u"\\oaproc"));
    std::vector<std::byte> prefs;
    EXPECT_EQ(service->readPrefixed(IOCTL_PROC_GET_PREFERENCES, prefs), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(service->next(), -1);

    // The same command that was refused above succeeds now, because a service has registered its
    // event in between.
    ASSERT_EQ(host.command(IOCTL_ASIO_PROCESSING_ON), ERROR_SUCCESS);
    ASSERT_EQ(host.command(IOCTL_ASIO_ACQUIRE), ERROR_SUCCESS);
    ASSERT_EQ(host.send(IOCTL_ASIO_SET_SAMPLE_RATE, uint32_t{48000}), ERROR_SUCCESS);
    // Opening the stream is what posts the first command. Switching processing off is refused from
    // here until the stream has been closed.
    ASSERT_EQ(host.send(IOCTL_ASIO_OPEN_STREAM, StreamOpenRecord{64, 0, 1, 0, kSampleFormatPcm}), ERROR_SUCCESS);
    EXPECT_EQ(host.command(IOCTL_ASIO_PROCESSING_OFF), ERROR_BUSY) << "not while a stream is set up";

    // 0: the host format has 32-bit containers and the host's channels.
    ASSERT_EQ(service->next(), kNegotiateFormat);
    StreamFormat host32{};
    ASSERT_EQ(service->proc.ioctl(IOCTL_PROC_GET_HOST_FORMAT, nullptr, 0, &host32, sizeof host32),
              std::make_pair(ERROR_SUCCESS, DWORD{14}));
    EXPECT_EQ(host32.bitsPerSample, 32u);
    EXPECT_EQ(host32.channels, 8u);
    EXPECT_EQ(host32.sampleRate, 48000u);
    EXPECT_EQ(service->next(), -1) << "one command at a time";
    // The device format counts 32-bit words: 192000 words of 32 bits are the 6144000 one-bit
    // samples, four words for each frame of the 48000 Hz host.
    const StreamFormat dsd{32, 8, 192000, kSampleFormatDsd};  // 6144000 one-bit samples per second
    EXPECT_EQ(service->proc.send(IOCTL_PROC_SET_DEVICE_FORMAT, dsd), ERROR_SUCCESS);
    // Reporting success moves the driver on: only after it does next() deliver kConfigure, and
    // kStart comes only after kConfigure has been reported.
    service->report(kNegotiateFormat, true);
    ASSERT_EQ(service->next(), kConfigure);
    StreamFormat back{};
    service->proc.ioctl(IOCTL_PROC_GET_DEVICE_FORMAT, nullptr, 0, &back, sizeof back);
    // All bytes of the record are compared, so the device must hand back the format exactly as the
    // processor proposed it. A proposal with other channels or word sizes is adjusted, as a later
    // test shows.
    EXPECT_EQ(std::memcmp(&back, &dsd, sizeof dsd), 0);
    EXPECT_EQ(service->proc.send(IOCTL_PROC_SET_INPUT_FRAMES, uint32_t{64}), ERROR_SUCCESS);
    service->report(kConfigure, true);
    ASSERT_EQ(service->next(), kStart);
    service->report(kStart, true);

    // The device's period takes the host's PCM for the playback processor
    // (silence for a period without a host buffer); the processor's DSD
    // plays once two of its blocks are in, the idle fill until then.
    ASSERT_TRUE(machine->captureOutput(kDev, 1 << 20));
    ASSERT_EQ(host.command(IOCTL_ASIO_START_STREAM), ERROR_SUCCESS);
    Transfer hostWrite, serviceRead, silenceRead, blockA, blockB;
    hostWrite.owner = host.h;
    serviceRead.owner = silenceRead.owner = blockA.owner = blockB.owner = service->proc.h;
    std::vector<std::byte> pcm(64 * 8 * 4, std::byte{0x11});
    // The host's write and the service's read wait for the same period. The step completes both,
    // and the service receives the host's 2048 bytes unchanged.
    ASSERT_TRUE(hostWrite.write(host.h, pcm));
    ASSERT_TRUE(serviceRead.read(service->proc.h, pcm.size()));
    DWORD got = 0;
    EXPECT_EQ(serviceRead.result(got), ERROR_IO_INCOMPLETE) << "nothing before the device's period";
    EXPECT_EQ(hostWrite.result(got), ERROR_IO_INCOMPLETE);
    machine->step();
    ASSERT_EQ(serviceRead.result(got), ERROR_SUCCESS);
    EXPECT_EQ(serviceRead.data, pcm);
    EXPECT_EQ(hostWrite.result(got), ERROR_SUCCESS);
    // 64 host frames at four words a frame make 256 device frames, and with 8 channels of 4 bytes
    // a period is 8192 bytes.
    const size_t period = 256 * 8 * 4;  // 192000 words per second over 48000 frames: 4 words a frame
    // A processor's block is accepted as soon as there is room, unlike a host's write, which
    // completes with a period. The first block alone does not start playback, so the step that
    // follows still plays the idle fill.
    ASSERT_TRUE(blockA.write(service->proc.h, std::vector<std::byte>(period, std::byte{0x69})));
    EXPECT_EQ(blockA.result(got), ERROR_SUCCESS) << "the device takes a block while it has room";
    machine->step();
    ASSERT_TRUE(blockB.write(service->proc.h, std::vector<std::byte>(period, std::byte{0x5A})));
    machine->step();
    // Three steps were made: the first had no block and the second had one, so both played 0x96.
    // The third had two blocks and played the first of them, 0x69. The 0x5A block is still waiting
    // and must not appear.
    std::vector<std::byte> playedBytes(2 * period, std::byte{0x96});
    playedBytes.insert(playedBytes.end(), period, std::byte{0x69});
    EXPECT_EQ(machine->capturedOutput(kDev), playedBytes);
    // The second and third steps came without a host buffer, so two periods of silence are already
    // stored for the processor. One read of twice the size, 4096 bytes, takes both without another
    // step.
    ASSERT_TRUE(silenceRead.read(service->proc.h, 2 * pcm.size()));
    ASSERT_EQ(silenceRead.result(got), ERROR_SUCCESS) << "two periods are already in the device";
    EXPECT_EQ(silenceRead.data, std::vector<std::byte>(2 * pcm.size(), std::byte{0}));

    // Stop and restart: 3; close: 6 (the service stores its preferences with it).
    ASSERT_EQ(host.command(IOCTL_ASIO_STOP_STREAM), ERROR_SUCCESS);
    ASSERT_EQ(host.command(IOCTL_ASIO_START_STREAM), ERROR_SUCCESS);
    ASSERT_EQ(service->next(), kReset);
    service->report(kReset, true);
    ASSERT_EQ(host.command(IOCTL_ASIO_CLOSE_STREAM), ERROR_SUCCESS);
    ASSERT_EQ(service->next(), kStop);
    std::vector<std::byte> stored(kPreferencesRecordBytes);
    // The conversion to a byte keeps the low eight bits, so the pattern wraps: index 36 gives 252
    // and index 37 gives 3. A record shifted by one byte would not compare equal.
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = std::byte(i * 7);
    // The record is written while kStop is still being served, before its report, and can be read
    // back at once.
    EXPECT_EQ(service->writePrefixed(IOCTL_PROC_SET_PREFERENCES, stored), ERROR_SUCCESS);
    ASSERT_EQ(service->readPrefixed(IOCTL_PROC_GET_PREFERENCES, prefs), ERROR_SUCCESS);
    EXPECT_EQ(prefs, stored);
    service->report(kStop, true);
    // Allowed now that the stream is closed. Switching processing off is itself a reason for the
    // driver to ask for the preferences, so one more command follows.
    ASSERT_EQ(host.command(IOCTL_ASIO_PROCESSING_OFF), ERROR_SUCCESS);
    ASSERT_EQ(service->next(), kSavePreferences);
    service->report(kSavePreferences, true);

    // A new service instance (a restart) gets the record back.
    service.reset();
    ScriptedService again(machine->interfacePath(kDev, u"\\oaproc"));
    ASSERT_EQ(again.readPrefixed(IOCTL_PROC_GET_PREFERENCES, prefs), ERROR_SUCCESS);
    EXPECT_EQ(prefs, stored);
    // No command is being served here, and 9 was never posted. The refused report also leaves no
    // entry in the log checked below.
    EXPECT_EQ(again.proc.send(IOCTL_PROC_COMMAND_DONE, uint32_t{9}), ERROR_INVALID_PARAMETER)
        << "only the command being served can be reported";
    // The log belongs to the device and not to a service instance, so it still holds what the
    // first instance reported. Each entry pairs a command with the success flag of its report.
    const auto log = machine->commandLog(kDev, false);
    const std::vector<std::pair<uint32_t, bool>> expected{{0, true}, {1, true}, {2, true}, {3, true}, {6, true}, {7, true}};
    EXPECT_EQ(log, expected);
}

// The driver keeps the service's preference records with its keeper: a
// device added finds its record there, and the driver asks the service for
// the record right after each setting the record holds (one request for
// settings in a row, none for reads), so that it stores what the user chose.
TEST(MachinePreferences, ADeviceFindsItsRecordAndEverySettingIsStored) {
    // An in-memory keeper. Records are kept by device id and side together, so the two processors
    // of one device never share a record.
    struct Keeper final : PreferenceKeeper {
        std::map<std::pair<std::u16string, int>, std::vector<std::byte>> records;
        std::optional<std::vector<std::byte>> load(const std::u16string& id, int side) override {
            const auto it = records.find({id, side});
            // A missing record is reported as nullopt, which differs from a record that exists but
            // is empty.
            return it == records.end() ? std::nullopt : std::optional(it->second);
        }
        void store(const std::u16string& id, int side, const std::vector<std::byte>& record) override {
            records[{id, side}] = record;
        }
    };
    auto keeper = std::make_shared<Keeper>();
    const std::vector<std::byte> kept(kPreferencesRecordBytes, std::byte{0x47});
    // The record and the keeper are in place before addDevice(), since a device looks for its
    // record when it is added. The service then finds it at its first request, without having
    // stored anything itself.
    keeper->records[{kDev, 0}] = kept;
    auto machine = std::make_shared<Machine>();
    machine->keepPreferencesWith(keeper);
    ASSERT_TRUE(machine->addDevice(multiChannelDevice(kDev, u"Studio 8", 8)));
    install(machine);
    {
        ScriptedService service(machine->interfacePath(kDev, u"\\oaproc"));
        std::vector<std::byte> prefs;
        ASSERT_EQ(service.readPrefixed(IOCTL_PROC_GET_PREFERENCES, prefs), ERROR_SUCCESS);
        EXPECT_EQ(prefs, kept);

        Client panel(machine->interfacePath(kDev, u"\\asio"), false);
        // Builds a parameter record that has only its id, in the first four bytes, and zeros after
        // it. The id alone decides here whether a save request follows.
        const auto set = [&](uint32_t id) {
            std::byte record[kParameterRecordBytes]{};
            std::memcpy(record, &id, 4);
            return panel.ioctl(IOCTL_ASIO_SET_OUTPUT_PARAMETER, record, sizeof record, nullptr, 0).first;
        };
        // Serves what is queued until no signal is left and returns the commands in order. A save
        // request is answered with a record filled with the number of commands seen so far, so the
        // test can tell which round wrote it. The record goes in before the report, while the
        // command is still being served.
        const auto commands = [&] {
            std::vector<int64_t> seen;
            for (int64_t c = service.next(); c >= 0; c = service.next()) {
                seen.push_back(c);
                if (c == kSavePreferences) {
                    const std::vector<std::byte> chosen(kPreferencesRecordBytes, std::byte(seen.size()));
                    EXPECT_EQ(service.writePrefixed(IOCTL_PROC_SET_PREFERENCES, chosen), ERROR_SUCCESS);
                }
                service.report(uint32_t(c), true);
            }
            return seen;
        };
        ASSERT_EQ(set(2), ERROR_SUCCESS);  // the preset
        EXPECT_EQ(commands(), (std::vector<int64_t>{kSetParameter, kSavePreferences}));
        // The save was the second command of its round, so the stored record is filled with the
        // value 2. It has also replaced the 0x47 record the test began with.
        EXPECT_EQ((keeper->records[{kDev, 0}]), std::vector<std::byte>(kPreferencesRecordBytes, std::byte{2}));
        // Five settings are queued before the service serves any of them. They arrive one by one,
        // but a single save request covers them, placed after the last.
        for (uint32_t id : {4u, 6u, 8u, 10u, 16u}) ASSERT_EQ(set(id), ERROR_SUCCESS);  // level, EQ, bypass
        EXPECT_EQ(commands(), (std::vector<int64_t>{kSetParameter, kSetParameter, kSetParameter, kSetParameter,
                                                    kSetParameter, kSavePreferences}));
        for (uint32_t id : {3u, 12u, 15u}) ASSERT_EQ(set(id), ERROR_SUCCESS);  // reads and the chains' reset
        EXPECT_EQ(commands(), (std::vector<int64_t>{kSetParameter, kSetParameter, kSetParameter}));
    }
    // Reached after the inner block has closed the service and the panel, so no handle is open on
    // the machine when it is uninstalled.
    install(nullptr);

    // The user's settings keep a record beyond the keeper that wrote it.
    const std::vector<std::byte> record(kPreferencesRecordBytes, std::byte{0x8C});
    // One keeper object writes and another reads, so the record must pass through the user's
    // settings and not through an object's memory. The same id with side 0, and a different id
    // with side 1, both find nothing, which shows that both parts of the key count.
    settingsPreferenceKeeper()->store(u"USB\\VID_0E1B&PID_0318&MI_00\\K1", 1, record);
    const auto later = settingsPreferenceKeeper();
    EXPECT_EQ(later->load(u"USB\\VID_0E1B&PID_0318&MI_00\\K1", 1), record);
    EXPECT_EQ(later->load(u"USB\\VID_0E1B&PID_0318&MI_00\\K1", 0), std::nullopt);
    EXPECT_EQ(later->load(u"USB\\VID_0E1B&PID_0318&MI_00\\K2", 1), std::nullopt);
}

TEST_F(MachineTest, PanelSetThenGetReturnsTheRecordThroughTheService) {
    // A clock that advances only when told to. It is set before the requests that wait, so the
    // time-out below takes no real second and can be measured to the millisecond. The source is
    // global and is reset at the end.
    auto clock = std::make_shared<SteppedTimeSource>();
    setTimeSource(clock);
    Client panel(asio, false);
    std::byte record[kParameterRecordBytes];
    // A different value in each neighbouring byte, so that a record returned with an offset or cut
    // short does not match.
    for (size_t i = 0; i < sizeof record; ++i) record[i] = std::byte(0xA0 + i);
    std::byte answer[kParameterRecordBytes]{};
    EXPECT_EQ(panel.ioctl(IOCTL_ASIO_GET_OUTPUT_PARAMETER, nullptr, 0, answer, sizeof answer).first, ERROR_NOT_READY)
        << "no service: the GET fails at once";

    ScriptedService service(machine->interfacePath(kDev, u"\\oaproc"));
    std::atomic<bool> quit{false};
    std::atomic<bool> answerGets{true};
    // The service runs on its own thread because the panel's GET blocks until the answer has been
    // put. On one thread the GET would wait for a service that never gets its turn.
    std::thread serviceThread([&] {
        // Remembers the last record that was set. A GET is answered with it, which is how the
        // panel gets its own bytes back.
        std::vector<std::byte> selected;
        while (!quit) {
            const int64_t command = service.next();
            if (command == kSetParameter) {
                EXPECT_EQ(service.readPrefixed(IOCTL_PROC_GET_PARAMETER_TO_SET, selected), ERROR_SUCCESS);
                service.report(kSetParameter, true);
            } else if (command == kGetParameter && answerGets) {
                // The driver tells how many bytes the panel asked for. The answer has to be in
                // place before the command is reported as done, since the report releases the
                // waiting GET.
                uint32_t n = 0;
                service.proc.ioctl(IOCTL_PROC_GET_REQUEST_SIZE, nullptr, 0, &n, 4);
                EXPECT_EQ(n, kParameterRecordBytes);
                EXPECT_EQ(service.writePrefixed(IOCTL_PROC_PUT_PARAMETER_ANSWER, selected), ERROR_SUCCESS);
                service.report(kGetParameter, true);
            } else if (command < 0) {
                // Sleeps until a signal comes. Since the event resets itself, this wait takes the
                // signal, and next() would then find none; setting it again hands the signal on. A
                // GET left unanswered goes through the loop once more and ends up waiting here.
                WaitForSingleObject(service.event, INFINITE);
                SetEvent(service.event);  // put the signal back for next()
            }
        }
    });
    // The SET returns without a value, and the GET then makes the full round trip. Equal bytes
    // show that the service received the record and that its answer reached the panel.
    EXPECT_EQ(panel.ioctl(IOCTL_ASIO_SET_OUTPUT_PARAMETER, record, sizeof record, nullptr, 0).first, ERROR_SUCCESS);
    const auto [error, got] = panel.ioctl(IOCTL_ASIO_GET_OUTPUT_PARAMETER, nullptr, 0, answer, sizeof answer);
    EXPECT_EQ(error, ERROR_SUCCESS);
    EXPECT_EQ(got, kParameterRecordBytes);
    EXPECT_EQ(std::memcmp(answer, record, sizeof record), 0);

    // A service that does not answer: the GET ends after 1000 ms of the clock, not before.
    answerGets = false;
    std::atomic<DWORD> late{0};
    std::thread panelThread([&] { late = panel.ioctl(IOCTL_ASIO_GET_OUTPUT_PARAMETER, nullptr, 0, answer, sizeof answer).first; });
    // Waits until the panel's GET is really waiting on the clock. Advancing earlier would let the
    // time pass before the wait began.
    ASSERT_TRUE(clock->awaitTimedWaits(1));
    clock->advanceMs(999);
    // After 999 ms the wait must still be there; one more millisecond makes 1000 and ends it with
    // ERROR_TIMEOUT. An answer that came too early would fail here, and one that came too late
    // would keep the join from returning.
    ASSERT_TRUE(clock->awaitTimedWaits(1));
    clock->advanceMs(1);
    panelThread.join();
    EXPECT_EQ(late.load(), ERROR_TIMEOUT);

    // The flag is set before the signal, so the thread sees it when it wakes. Without the signal
    // it would stay in its endless wait and the join would hang.
    quit = true;
    SetEvent(service.event);
    serviceThread.join();
    setTimeSource(nullptr);
}

TEST_F(MachineTest, SetsQueuedBeforeTheServiceFetchesThemReachItEachInOrder) {
    ScriptedService service(machine->interfacePath(kDev, u"\\oaproc"));
    Client panel(asio, false);
    // The first byte is the low byte of the id, so these are settings 2 and 4. A value at offset 4
    // sets the second record further apart, so a mix-up between the two would show.
    std::byte first[kParameterRecordBytes]{std::byte{2}}, second[kParameterRecordBytes]{std::byte{4}};
    second[4] = std::byte{0x7F};
    ASSERT_EQ(panel.ioctl(IOCTL_ASIO_SET_OUTPUT_PARAMETER, first, sizeof first, nullptr, 0).first, ERROR_SUCCESS);
    ASSERT_EQ(panel.ioctl(IOCTL_ASIO_SET_OUTPUT_PARAMETER, second, sizeof second, nullptr, 0).first, ERROR_SUCCESS);
    // Both settings were queued before the first fetch. Each must arrive as its own command with
    // its own record, so the second does not overwrite the first.
    for (const std::byte* expected : {first, second}) {
        ASSERT_EQ(service.next(), kSetParameter);
        std::vector<std::byte> fetched;
        ASSERT_EQ(service.readPrefixed(IOCTL_PROC_GET_PARAMETER_TO_SET, fetched), ERROR_SUCCESS);
        EXPECT_EQ(fetched, std::vector<std::byte>(expected, expected + kParameterRecordBytes));
        service.report(kSetParameter, true);
    }
}

// Channel c's sample of frame n as the device sends it, read back from a
// buffer: a PCM sample of `bytes` bytes, little-endian, or a DSD frame's four
// bytes, first sample in the top bit of the first.
uint32_t sentWord(const std::byte* at, uint32_t bytes, bool dsd) {
    uint32_t v = 0;
    // The result is aligned to the top of the 32-bit word, whatever the container. Three PCM bytes
    // 56 34 12 are shifted by 8, 16 and 24 and give 0x12345600. In DSD the first byte goes to the
    // top, so 12 34 56 78 gives 0x12345678. bytes must not exceed 4.
    for (uint32_t i = 0; i < bytes; ++i)
        v |= uint32_t(uint8_t(at[i])) << (dsd ? 24 - 8 * i : 8 * (4 - bytes + i));
    return v;
}

// What the known signal's word looks like in a container of `bytes` bytes.
uint32_t expectedWord(uint32_t channel, uint64_t frame, uint32_t bytes, bool dsd) {
    const uint32_t word = inputSignalWord(channel, frame);
    // Narrow PCM containers keep only the upper bytes of the word. For 3 bytes the mask clears the
    // low 8 bits, turning 0x12345678 into 0x12345600, and for 2 bytes it leaves 0x12340000. This
    // matches the alignment of sentWord(). DSD words are never cut.
    return dsd || bytes == 4 ? word : word & ~((1u << (8 * (4 - bytes))) - 1);
}

// The inputs carry the known signal in every format and at every rate, in
// place of what the outputs play; each stream counts its frames from 0, and
// switched off the inputs hear the outputs again.
TEST_F(MachineTest, InputsCarryTheKnownSignalInsteadOfTheOutputs) {
    const RampCase cases[] = {{"pcm 44100", 44100, kSampleFormatPcm, 64},
                              {"pcm 1536000", 1536000, kSampleFormatPcm, 512},
                              {"dsd64 (88200 words/s)", 88200, kSampleFormatDsd, 32},
                              {"dsd256 (352800 words/s)", 352800, kSampleFormatDsd, 128},
                              {"dsd1024 (1411200 words/s)", 1411200, kSampleFormatDsd, 512}};
    // The signal is switched on by a text command, the way the tool does it. A bad argument comes
    // back as an error that repeats the whole line, and an unknown device makes the direct call
    // return false.
    bool ok = false;
    EXPECT_EQ(runCommand(*machine, "signal USB\\VID_0E1B&PID_0400\\A1 on", ok), "ok\n");
    EXPECT_EQ(runCommand(*machine, "signal USB\\VID_0E1B&PID_0400\\A1 loud", ok), "unknown command: signal USB\\VID_0E1B&PID_0400\\A1 loud\n");
    EXPECT_FALSE(machine->setInputSignal(u"USB\\NO_SUCH", true));
    for (const auto& rc : cases) {
        SCOPED_TRACE(rc.name);
        const bool dsd = rc.format == kSampleFormatDsd;
        Client c(asio, true);
        ASSERT_EQ(c.command(IOCTL_ASIO_ACQUIRE), ERROR_SUCCESS);
        ASSERT_EQ(c.send(IOCTL_ASIO_SET_SAMPLE_RATE, rc.rate), ERROR_SUCCESS);
        ASSERT_EQ(c.send(IOCTL_ASIO_OPEN_STREAM, StreamOpenRecord{rc.frames, 1, 1, 0, rc.format}), ERROR_SUCCESS);
        const size_t bytes = size_t{rc.frames} * 8 * 4;
        // Two runs of the stream, three periods each; the outputs play a
        // pattern of their own all along.
        for (int run = 0; run < 2; ++run) {
            // The second run starts the same stream again after a stop. Its first frame must be 0
            // once more, which would fail if the count ran on from the first run.
            ASSERT_EQ(c.command(IOCTL_ASIO_START_STREAM), ERROR_SUCCESS);
            for (uint64_t period = 0; period < 3; ++period) {
                Transfer w, r;
                w.owner = r.owner = c.h;
                // The outputs play 0x5A throughout, so a loopback that was still active would show
                // in the samples read back.
                ASSERT_TRUE(w.write(c.h, std::vector<std::byte>(bytes, std::byte{0x5A})));
                ASSERT_TRUE(r.read(c.h, bytes));
                ASSERT_EQ(machine->step(), 1u);
                DWORD got = 0;
                ASSERT_EQ(r.result(got), ERROR_SUCCESS);
                ASSERT_EQ(got, bytes);
                // Mismatches are counted and checked once, so a broken period gives one message
                // and not one for each of its samples. A sample sits at (frame * 8 + channel) * 4,
                // and its frame number continues over the periods: with 64 frames, frame 5 of
                // period 2 is number 133.
                int wrong = 0;
                for (uint32_t f = 0; f < rc.frames; ++f)
                    for (uint32_t ch = 0; ch < 8; ++ch)
                        wrong += sentWord(&r.data[(size_t{f} * 8 + ch) * 4], 4, dsd) !=
                                 inputSignalWord(ch, period * rc.frames + f);
                EXPECT_EQ(wrong, 0) << "run " << run << " period " << period;
            }
            ASSERT_EQ(c.command(IOCTL_ASIO_STOP_STREAM), ERROR_SUCCESS);
        }
        // A DSDIFF-ordered take of channel 3 is the signal's byte stream.
        ASSERT_EQ(c.command(IOCTL_ASIO_START_STREAM), ERROR_SUCCESS);
        Transfer r;
        r.owner = c.h;
        ASSERT_TRUE(r.read(c.h, bytes));
        ASSERT_EQ(machine->step(), 1u);
        if (dsd) {
            for (size_t k = 0; k < size_t{rc.frames} * 4; ++k)
                ASSERT_EQ(uint8_t(r.data[(k / 4 * 8 + 3) * 4 + k % 4]), inputSignalDsdByte(3, k)) << k;
        }
        // The stream is closed without a stop before it, which the device accepts. Its handle then
        // goes out of scope and the next case can acquire the device.
        EXPECT_EQ(c.command(IOCTL_ASIO_CLOSE_STREAM), ERROR_SUCCESS);
    }

    // Off again: the inputs hear the outputs.
    ASSERT_TRUE(machine->setInputSignal(kDev, false));
    Client c(asio, true);
    ASSERT_EQ(c.command(IOCTL_ASIO_ACQUIRE), ERROR_SUCCESS);
    ASSERT_EQ(c.send(IOCTL_ASIO_OPEN_STREAM, StreamOpenRecord{64, 1, 1, 0, kSampleFormatPcm}), ERROR_SUCCESS);
    ASSERT_EQ(c.command(IOCTL_ASIO_START_STREAM), ERROR_SUCCESS);
    Transfer w, r;
    w.owner = r.owner = c.h;
    ASSERT_TRUE(w.write(c.h, std::vector<std::byte>(64 * 8 * 4, std::byte{0x5A})));
    ASSERT_TRUE(r.read(c.h, 64 * 8 * 4));
    ASSERT_EQ(machine->step(), 1u);
    DWORD got = 0;
    ASSERT_EQ(r.result(got), ERROR_SUCCESS);
    EXPECT_EQ(r.data, std::vector<std::byte>(64 * 8 * 4, std::byte{0x5A}));
    // On again while the stream runs: its frames are still counted from the
    // stream's start.
    ASSERT_TRUE(machine->setInputSignal(kDev, true));
    ASSERT_TRUE(r.read(c.h, 64 * 8 * 4));
    ASSERT_EQ(machine->step(), 1u);
    ASSERT_EQ(r.result(got), ERROR_SUCCESS);
    // This is the second period of the stream, so its first frame is number 64. Offset 7 * 4
    // selects channel 7 of that frame.
    EXPECT_EQ(sentWord(&r.data[7 * 4], 4, false), inputSignalWord(7, 64));
    EXPECT_EQ(c.command(IOCTL_ASIO_CLOSE_STREAM), ERROR_SUCCESS);
}

// A host held up for a few periods (a busy machine) loses none of its input:
// the periods no read awaited are kept, up to half a second, for its next
// reads in order; the output buffers it then writes at once are played
// newest two first, so what it plays keeps its place against what it hears.
TEST_F(MachineTest, InputNoReadAwaitedIsKeptForTheNextReads) {
    ASSERT_TRUE(machine->setInputSignal(kDev, true));
    // Only switches the recording on here. The limit is set again further down, just before the
    // period whose output is examined.
    ASSERT_TRUE(machine->captureOutput(kDev, 1 << 20));
    Client c(asio, true);
    ASSERT_EQ(c.command(IOCTL_ASIO_ACQUIRE), ERROR_SUCCESS);
    ASSERT_EQ(c.send(IOCTL_ASIO_SET_SAMPLE_RATE, uint32_t{44100}), ERROR_SUCCESS);
    ASSERT_EQ(c.send(IOCTL_ASIO_OPEN_STREAM, StreamOpenRecord{64, 1, 1, 0, kSampleFormatPcm}), ERROR_SUCCESS);
    ASSERT_EQ(c.command(IOCTL_ASIO_START_STREAM), ERROR_SUCCESS);
    const size_t bytes = 64 * 8 * 4;
    // The first frame each read brings, on input 0; a read still waiting
    // stays here until the stream closes.
    std::deque<Transfer> reads;
    // Issues up to count reads and returns the frame number that each finished read begins with,
    // recovered from channel 0's sample. It stops at the first read that stays pending, and that
    // read remains queued for the next period.
    auto readFrames = [&](int count) {
        std::vector<uint32_t> first;
        for (int i = 0; i < count; ++i) {
            Transfer& r = reads.emplace_back();
            r.owner = c.h;
            EXPECT_TRUE(r.read(c.h, bytes));
            DWORD got = 0;
            if (r.result(got) != ERROR_SUCCESS) break;  // no period kept for it
            first.push_back(inputSignalFrame(0, sentWord(r.data.data(), 4, false)));
        }
        return first;
    };
    for (int i = 0; i < 3; ++i) ASSERT_EQ(machine->step(), 1u);
    // Three periods of 64 frames passed unread, so the reads start at frames 0, 64 and 128 and
    // finish without a step. The fourth stays pending and is served by the next step.
    EXPECT_EQ(readFrames(4), (std::vector<uint32_t>{0, 64, 128})) << "three periods kept, none after";
    EXPECT_EQ(machine->pendingTransfers(kDev).first, 1u) << "the fourth read waits for the next period";
    ASSERT_EQ(machine->step(), 1u);
    ASSERT_EQ(machine->pendingTransfers(kDev).first, 0u);

    // Four buffers written at once: the oldest two are done with, unplayed.
    std::vector<Transfer> writes(4);
    for (size_t i = 0; i < writes.size(); ++i) {
        writes[i].owner = c.h;
        ASSERT_TRUE(writes[i].write(c.h, std::vector<std::byte>(bytes, std::byte(0x10 + i))));
    }
    // Setting the capture again leaves only the next period in it, with room for exactly one
    // buffer.
    ASSERT_TRUE(machine->captureOutput(kDev, bytes));
    ASSERT_EQ(machine->step(), 1u);
    DWORD got = 0;
    // The comparison picks the last write, index 3: 4 - 3 == 1. It still waits for its period,
    // while the other three have finished. Two of those were dropped and index 2 was played, which
    // is why the capture holds 0x12.
    for (auto& w : writes) EXPECT_EQ(w.result(got), writes.size() - (&w - writes.data()) == 1 ? ERROR_IO_INCOMPLETE : ERROR_SUCCESS);
    EXPECT_EQ(machine->capturedOutput(kDev), std::vector<std::byte>(bytes, std::byte{0x12}));

    // Past half a second (344 periods of 64 frames at 44.1 kHz), the oldest go.
    for (int i = 0; i < 400; ++i) ASSERT_EQ(machine->step(), 1u);
    const auto kept = readFrames(1);
    ASSERT_EQ(kept.size(), 1u);
    // Of 405 periods the last 344 are kept, so the oldest one left is number 61, which starts at
    // frame 61 * 64 = 3904.
    EXPECT_EQ(kept[0], (5 + 400 - 344) * 64u);
    // The first four periods were read. From number 4 to number 404 there are 401 unread ones; 344
    // are kept and 57 are counted as lost. The tool's list must show the same figure.
    EXPECT_EQ(machine->lostInputPeriods(kDev), 401u - 344u) << "with the period of the four writes";
    bool ok = false;
    EXPECT_NE(runCommand(*machine, "list", ok).find(" lost=57 periods="), std::string::npos);
    EXPECT_EQ(c.command(IOCTL_ASIO_CLOSE_STREAM), ERROR_SUCCESS);
}

TEST_F(MachineTest, TheToolKeepsWhatADevicePlaysAndSavesItToANewFileOnly) {
    bool ok = false;
    const std::string id = "USB\\VID_0E1B&PID_0400\\A1";
    EXPECT_EQ(runCommand(*machine, "capture " + id + " 4096", ok), "ok\n");
    Client host(asio, true);
    ASSERT_EQ(host.command(IOCTL_ASIO_ACQUIRE), ERROR_SUCCESS);
    // A stream that only plays, so no input buffers are involved. One period of 64 * 8 * 4 = 2048
    // bytes fits into the 4096 bytes asked for above.
    ASSERT_EQ(host.send(IOCTL_ASIO_OPEN_STREAM, StreamOpenRecord{64, 0, 1, 0, kSampleFormatPcm}), ERROR_SUCCESS);
    ASSERT_EQ(host.command(IOCTL_ASIO_START_STREAM), ERROR_SUCCESS);
    Transfer write;
    write.owner = host.h;
    ASSERT_TRUE(write.write(host.h, std::vector<std::byte>(64 * 8 * 4, std::byte{0x11})));
    machine->step();
    // The folder comes from the environment, and the variable must be set, because a string cannot
    // be made from a null pointer.
    const std::string folder = std::string(std::getenv("LUMIVEX_RUNTIME_DIR")) + "/capture";
    // Files left by an earlier run are removed first. The save below refuses a name that already
    // exists and would otherwise fail on a second run.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The answer to a successful save is the number of bytes written, here one period.
    EXPECT_EQ(runCommand(*machine, "save " + id + " " + folder + "/played.raw", ok), "2048\n");
    EXPECT_TRUE(ok);
    std::ifstream saved(folder + "/played.raw", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string(2048, '\x11'));
    runCommand(*machine, "save " + id + " " + folder + "/played.raw", ok);
    EXPECT_FALSE(ok) << "an existing file is never overwritten";
    // The link points to a file that does not exist, so a plain open for writing would create the
    // target. The save must fail, and the last check confirms that the target was not made.
    std::filesystem::create_symlink(folder + "/elsewhere", folder + "/link");
    runCommand(*machine, "save " + id + " " + folder + "/link", ok);
    EXPECT_FALSE(ok) << "nor a link followed";
    EXPECT_FALSE(std::filesystem::exists(folder + "/elsewhere"));
    ASSERT_EQ(host.command(IOCTL_ASIO_CLOSE_STREAM), ERROR_SUCCESS);
}

TEST_F(MachineTest, DevicesFromAFileAndTheirInterfaces) {
    const std::string path = std::string(std::getenv("LUMIVEX_RUNTIME_DIR")) + "/devsim_devices.txt";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // loadDevices() reads it. The last field switches DSD off for this device.
    std::ofstream(path) << "# id|name|channels|infoWord[|dsd]\nUSB\\VID_0E1B&PID_0400\\B2|Second|2|0x10|0\n";
    std::string message;
    ASSERT_TRUE(machine->loadDevices(path, message)) << message;
    std::ofstream(path) << "bad line\n";
    EXPECT_FALSE(machine->loadDevices(path, message));
    EXPECT_NE(message.find(":1:"), std::string::npos);
    const auto list = deviceNamespace()->interfaces(kAudioInterfaceClass);
    // The fixture's own device comes first and the one from the file second.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].instanceId, u"USB\\VID_0E1B&PID_0400\\B2");
    EXPECT_EQ(list[1].service, kMultiChannelService);
    EXPECT_TRUE(list[1].path.ends_with(u"\\wave"));
    // The control path is the lower-cased wave path with "\asio" in place of "\wave".
    std::u16string controlPath = list[1].path.substr(0, list[1].path.size() - 5) + u"\\asio";
    Client c(controlPath, false);
    ASSERT_NE(c.h, INVALID_HANDLE_VALUE);
    // dsd starts as 7 so that the 0 expected below must have come from the device.
    uint32_t info = 0, dsd = 7;
    c.ioctl(IOCTL_ASIO_GET_INFO_WORD, nullptr, 0, &info, 4);
    c.ioctl(IOCTL_ASIO_GET_DSD_SUPPORT, nullptr, 0, &dsd, 4);
    EXPECT_EQ(info, 0x10u);
    EXPECT_EQ(dsd, 0u);
    EXPECT_EQ(Client(list[1].path.substr(0, list[1].path.size() - 5) + u"\\other", false).h, INVALID_HANDLE_VALUE);
}

TEST_F(MachineTest, WithProcessingOnTheServiceCarriesBothDirections) {
    // One service for the playback side and one for the recording side. Both are registered before
    // processing is switched on, and each gets its own sequence of commands.
    ScriptedService out(machine->interfacePath(kDev, u"\\oaproc"));
    ScriptedService in(machine->interfacePath(kDev, u"\\iaproc"));
    Client host(asio, true);
    ASSERT_EQ(host.command(IOCTL_ASIO_PROCESSING_ON), ERROR_SUCCESS);
    ASSERT_EQ(host.command(IOCTL_ASIO_ACQUIRE), ERROR_SUCCESS);
    ASSERT_EQ(host.send(IOCTL_ASIO_OPEN_STREAM, StreamOpenRecord{32, 1, 1, 0, kSampleFormatPcm}), ERROR_SUCCESS);
    // Both processors negotiate the DSD rate; the device keeps its own
    // channels and 32-bit words whatever a processor proposes.
    for (ScriptedService* side : {&out, &in})
        for (uint32_t c : {kNegotiateFormat, kConfigure, kStart}) {
            // The playback side is taken through its three commands completely before the
            // recording side begins, so the two sequences do not depend on each other's reports.
            ASSERT_EQ(side->next(), c);
            if (c == kNegotiateFormat) {
                // A PCM proposal is refused without ending the command: the same kNegotiateFormat
                // is still being served, so a second proposal can follow.
                EXPECT_EQ(side->proc.send(IOCTL_PROC_SET_DEVICE_FORMAT, StreamFormat{16, 2, 88200, kSampleFormatPcm}),
                          ERROR_INVALID_PARAMETER)
                    << "the device side is DSD";
                EXPECT_EQ(side->proc.send(IOCTL_PROC_SET_DEVICE_FORMAT, StreamFormat{16, 2, 88200, kSampleFormatDsd}),
                          ERROR_SUCCESS);
            }
            if (c == kConfigure) {
                StreamFormat f{};
                // The processor proposed 16 bits and 2 channels, but the device answers with its
                // own 32 and 8. Only the rate and the sample type were taken over.
                side->proc.ioctl(IOCTL_PROC_GET_DEVICE_FORMAT, nullptr, 0, &f, sizeof f);
                EXPECT_EQ(f.bitsPerSample, 32u);
                EXPECT_EQ(f.channels, 8u);
                EXPECT_EQ(f.sampleRate, 88200u) << "the recording processor gets the device's DSD rate";
                EXPECT_EQ(f.sampleType, kSampleFormatDsd);
            }
            side->report(c, true);
        }
    ASSERT_EQ(host.command(IOCTL_ASIO_START_STREAM), ERROR_SUCCESS);

    // Per period: 32 host frames, 64 device words on 8 channels.
    const size_t pcmBytes = 32 * 8 * 4, dsdBytes = 64 * 8 * 4;
    DWORD got = 0;
    Transfer hostWrite, hostRead, outRead, inRead;
    hostWrite.owner = hostRead.owner = host.h;
    outRead.owner = out.proc.h;
    inRead.owner = in.proc.h;
    ASSERT_TRUE(hostWrite.write(host.h, std::vector<std::byte>(pcmBytes, std::byte{0x11})));
    ASSERT_TRUE(hostRead.read(host.h, pcmBytes));
    ASSERT_TRUE(outRead.read(out.proc.h, pcmBytes));
    machine->step();
    ASSERT_EQ(outRead.result(got), ERROR_SUCCESS);
    EXPECT_EQ(outRead.data, std::vector<std::byte>(pcmBytes, std::byte{0x11})) << "host PCM reaches the playback processor";
    ASSERT_EQ(hostRead.result(got), ERROR_SUCCESS);
    // The host's read completes on time although the recording processor has delivered nothing
    // yet. The gap is filled with zeros, so the host never waits for the processor.
    EXPECT_EQ(hostRead.data, std::vector<std::byte>(pcmBytes, std::byte{0})) << "silence until the recording side has started";

    // Two blocks of DSD start the playback; what the device plays, it records.
    std::vector<Transfer> outWrites(2);
    for (auto& w : outWrites) {
        w.owner = out.proc.h;
        ASSERT_TRUE(w.write(out.proc.h, std::vector<std::byte>(dsdBytes, std::byte{0x69})));
    }
    // This read needs no step: the period above was recorded before any DSD block had arrived, so
    // it holds the idle fill and is waiting to be fetched.
    ASSERT_TRUE(inRead.read(in.proc.h, dsdBytes));
    ASSERT_EQ(inRead.result(got), ERROR_SUCCESS) << "the first period is already recorded";
    EXPECT_EQ(inRead.data, std::vector<std::byte>(dsdBytes, std::byte{0x96})) << "it heard the idle fill";
    // The second period is the first one with two blocks in the device, so it plays 0x69, and the
    // recording side receives exactly that.
    ASSERT_TRUE(inRead.read(in.proc.h, dsdBytes));
    machine->step();
    ASSERT_EQ(inRead.result(got), ERROR_SUCCESS);
    EXPECT_EQ(inRead.data, std::vector<std::byte>(dsdBytes, std::byte{0x69}))
        << "what the device played comes back as DSD in";
    // With the known signal on, it records that instead, frames counted on
    // from the stream's start (two periods of 64 words so far).
    ASSERT_TRUE(machine->setInputSignal(kDev, true));
    ASSERT_TRUE(inRead.read(in.proc.h, dsdBytes));
    machine->step();
    ASSERT_EQ(inRead.result(got), ERROR_SUCCESS);
    // Two periods of 64 words have gone by, so this buffer begins at frame 128. Its word 1 is
    // frame 129, and the offset (8 + 5) * 4 = 52 selects channel 5.
    EXPECT_EQ(sentWord(&inRead.data[(1 * 8 + 5) * 4], 4, true), inputSignalWord(5, 129));
    ASSERT_TRUE(machine->setInputSignal(kDev, false));

    // The host hears the recording processor's PCM once the device holds a
    // cushion of it: two host buffers, two blocks and 50 ms (2205 frames).
    const size_t cushion = 2 * pcmBytes + 2 * pcmBytes + 2205 * 8 * 4;
    std::vector<Transfer> inWrites((cushion + pcmBytes - 1) / pcmBytes);
    for (auto& w : inWrites) {
        w.owner = in.proc.h;
        ASSERT_TRUE(w.write(in.proc.h, std::vector<std::byte>(pcmBytes, std::byte{0x22})));
        EXPECT_EQ(w.result(got), ERROR_SUCCESS);
    }
    // The two periods that no read of the host awaited are lost, and counted.
    EXPECT_EQ(machine->lostInputPeriods(kDev), 2u);
    Transfer heard;
    heard.owner = host.h;
    ASSERT_TRUE(heard.read(host.h, pcmBytes));
    machine->step();
    ASSERT_EQ(heard.result(got), ERROR_SUCCESS);
    EXPECT_EQ(heard.data, std::vector<std::byte>(pcmBytes, std::byte{0x22}));
    EXPECT_EQ(machine->lostInputPeriods(kDev), 2u);

    // A read longer than sixteen host buffers that waits across a restart is
    // still served: the periods without a host buffer are silence.
    Transfer longRead;
    longRead.owner = out.proc.h;
    // Twenty buffers of 1024 bytes, more than the sixteen named above. The read is queued before
    // the stop and must survive it; twenty further periods without a host write then fill it with
    // zeros.
    ASSERT_TRUE(longRead.read(out.proc.h, 20 * pcmBytes));
    ASSERT_EQ(host.command(IOCTL_ASIO_STOP_STREAM), ERROR_SUCCESS);
    ASSERT_EQ(host.command(IOCTL_ASIO_START_STREAM), ERROR_SUCCESS);
    for (ScriptedService* side : {&out, &in}) {
        // Both processors are told to reset after the restart, and both have to report it before
        // the stream goes on.
        ASSERT_EQ(side->next(), kReset);
        side->report(kReset, true);
    }
    for (int i = 0; i < 20; ++i) machine->step();
    ASSERT_EQ(longRead.result(got), ERROR_SUCCESS);
    EXPECT_EQ(longRead.data, std::vector<std::byte>(20 * pcmBytes, std::byte{0}));
    ASSERT_EQ(host.command(IOCTL_ASIO_CLOSE_STREAM), ERROR_SUCCESS);
    EXPECT_EQ(out.next(), kStop);
    EXPECT_EQ(in.next(), kStop);
}

TEST(RealTimeMachine, ItsOwnClockCompletesTransfersWithoutSteps) {
    // This machine advances by itself, so no step() appears below and the results are lower bounds
    // and not exact counts.
    auto machine = std::make_shared<Machine>(Clocking::RealTime);
    const std::u16string a = u"USB\\VID_0E1B&PID_0400\\R1", b = u"USB\\VID_0E1B&PID_0400\\R2";
    auto spec = multiChannelDevice(a, u"A", 2);
    // The same description is used for both devices. Only the id and the name are changed before
    // the second is added, so they share this info word.
    spec.infoWord = 7;
    ASSERT_TRUE(machine->addDevice(spec));
    spec.instanceId = b;
    spec.name = std::u16string(u"B");  // moved in: GCC 12 misjudges the length of an assigned literal at -O3
    ASSERT_TRUE(machine->addDevice(spec));
    install(machine);
    {
        // The clients live in an inner block so that their handles are closed before the machine
        // is uninstalled at the end.
        Client ca(machine->interfacePath(a, u"\\asio"), true), cb(machine->interfacePath(b, u"\\asio"), true);
        for (Client* c : {&ca, &cb}) {
            ASSERT_EQ(c->command(IOCTL_ASIO_ACQUIRE), ERROR_SUCCESS);
            ASSERT_EQ(c->send(IOCTL_ASIO_SET_SAMPLE_RATE, uint32_t{192000}), ERROR_SUCCESS);
            // 192 frames at 192000 Hz make a period of one millisecond, so the test needs only a
            // few milliseconds. The stream only records: there are no writes.
            ASSERT_EQ(c->send(IOCTL_ASIO_OPEN_STREAM, StreamOpenRecord{192, 1, 0, 0, kSampleFormatPcm}), ERROR_SUCCESS);
        }
        // Both streams are set up before either is started, so they run side by side and the reads
        // alternate between two devices with clocks in motion.
        for (Client* c : {&ca, &cb}) ASSERT_EQ(c->command(IOCTL_ASIO_START_STREAM), ERROR_SUCCESS);
        // Each read completes as its period passes, with no one stepping the clock.
        for (int period = 0; period < 3; ++period)
            for (Client* c : {&ca, &cb}) {
                Transfer r;
                r.owner = c->h;
                ASSERT_TRUE(r.read(c->h, 192 * 2 * 4));
                // The wait has an upper bound, so a clock that does not run fails the test and
                // does not hang it. The event is set when the read completes, and the result is
                // final by then.
                ASSERT_EQ(WaitForSingleObject(r.ov.hEvent, kEventBoundMs), WAIT_OBJECT_0);
                DWORD got = 0;
                EXPECT_EQ(r.result(got), ERROR_SUCCESS);
            }
        for (Client* c : {&ca, &cb}) c->command(IOCTL_ASIO_CLOSE_STREAM);
    }
    // The counts can still be read after the streams are closed. More than three periods may have
    // passed, because the clock did not wait for the reads.
    EXPECT_GE(machine->periods(a), 3u);
    EXPECT_GE(machine->periods(b), 3u);
    install(nullptr);
}

// ---- The 2-channel DAC, driven the way its ASIO driver drives it ----

const std::u16string kDac = u"USB\\VID_0E1B&PID_0312&MI_00\\7&1A2B3C&0&0000";

std::vector<std::byte> propertyRequest(const Guid& set, DWORD id, DWORD flags, const void* extra = nullptr,
                                       size_t extraSize = 0) {
    // Lays out a property header followed directly by optional extra bytes, which is how a request
    // names the direction or passes an event. Without extra bytes the copy is skipped, so a null
    // pointer is fine when the size is zero.
    const KSPROPERTY property{set, id, flags};
    std::vector<std::byte> request(sizeof property + extraSize);
    std::memcpy(request.data(), &property, sizeof property);
    if (extraSize > 0) std::memcpy(request.data() + sizeof property, extra, extraSize);
    return request;
}

// A property request on a filter or pin: the error and the bytes returned.
std::pair<DWORD, DWORD> property(HANDLE h, const std::vector<std::byte>& request, void* out, DWORD outSize) {
    // The output buffer serves both directions: a GET receives its answer there, while for a SET
    // it carries the value in. Callers that set a state or a mode therefore pass a pointer to
    // their value as out.
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(h, IOCTL_KS_PROPERTY, request.data(), static_cast<DWORD>(request.size()), out,
                                    outSize, &got, nullptr);
    return {ok ? ERROR_SUCCESS : GetLastError(), got};
}

// Pin factory requests need the pin's number behind the property header. They go to the filter's
// handle, because no pin has to be open for them.
std::pair<DWORD, DWORD> pinProperty(HANDLE filter, uint32_t pin, DWORD id, void* out, DWORD outSize) {
    const KSP_PIN request{{KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET}, pin, 0};
    std::vector<std::byte> bytes(sizeof request);
    std::memcpy(bytes.data(), &request, sizeof request);
    return property(filter, bytes, out, outSize);
}

// The connection request for a WAVEFORMATEXTENSIBLE with the PCM subformat.
std::vector<std::byte> pinConnect(uint32_t pinId, uint16_t channels, uint32_t rate, uint16_t bits) {
    // Three parts follow each other without gaps: the connection record, the data format header
    // and the wave format. The buffer starts zeroed, so fields not written below stay zero.
    std::vector<std::byte> request(sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT) + kWaveFormatExtensibleBytes);
    KSPIN_CONNECT connect{};
    connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    connect.Medium = {KSMEDIUMSETID_Standard, 0, 0};
    connect.PinId = pinId;
    connect.Priority = {KSPRIORITY_NORMAL, 1};
    KSDATAFORMAT format{};
    // The size covers the header together with the wave format behind it, but not the connection
    // record in front.
    format.FormatSize = sizeof format + kWaveFormatExtensibleBytes;
    // Bytes in one frame over all channels: 32 bits on 2 channels give 8.
    format.SampleSize = bits * channels / 8u;
    format.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    format.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    std::memcpy(request.data(), &connect, sizeof connect);
    std::memcpy(request.data() + sizeof connect, &format, sizeof format);
    // The wave format is written field by field at its byte offsets, so no structure padding can
    // shift it. For 2 channels of 32 bits at 44100 Hz, align is 8 and bytesPerSecond is 352800.
    // The 22 counts the bytes that follow the 18-byte basic part.
    std::byte* wave = request.data() + sizeof connect + sizeof format;
    const uint16_t tag = WAVE_FORMAT_EXTENSIBLE, align = static_cast<uint16_t>(channels * bits / 8), extra = 22;
    const uint32_t bytesPerSecond = rate * align;
    std::memcpy(wave, &tag, 2);
    std::memcpy(wave + 2, &channels, 2);
    std::memcpy(wave + 4, &rate, 4);
    std::memcpy(wave + 8, &bytesPerSecond, 4);
    std::memcpy(wave + 12, &align, 2);
    std::memcpy(wave + 14, &bits, 2);
    std::memcpy(wave + 16, &extra, 2);
    std::memcpy(wave + 18, &bits, 2);  // valid bits
    // The subformat sits at offset 24. The four bytes before it, the channel mask, are left at
    // zero.
    std::memcpy(wave + 24, &KSDATAFORMAT_SUBTYPE_PCM, 16);
    return request;
}

DWORD createPin(HANDLE filter, const std::vector<std::byte>& connect, HANDLE& pin) {
    // Cleared first so that a failed creation leaves null and not the handle of an earlier pin.
    // The destructor of DacStream relies on null meaning that there is nothing to close.
    pin = nullptr;
    return KsCreatePin(filter, reinterpret_cast<const KSPIN_CONNECT*>(connect.data()), GENERIC_READ | GENERIC_WRITE,
                       &pin);
}

DWORD setPrivate(HANDLE target, DWORD id, const void* extra, size_t extraSize, void* value = nullptr,
                 DWORD valueSize = 0) {
    // The two data arguments go different ways: extra is appended to the request, while value
    // travels in the output buffer. Which one a property uses is part of its contract, so the
    // callers choose.
    return property(target, propertyRequest(KSPROPSETID_TwoChannelPrivate, id, KSPROPERTY_TYPE_SET, extra, extraSize),
                    value, valueSize)
        .first;
}

DWORD setState(HANDLE pin, KSSTATE state) {
    // The state is a 4-byte value sent by way of the output buffer. state is a local copy, so its
    // address is valid for the length of the call.
    return property(pin, propertyRequest(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET),
                    &state, 4)
        .first;
}

std::vector<std::byte> bufferRequest(uint8_t direction, uint32_t channels, uint32_t doubleSize, uint32_t sampleType) {
    // At least one stride is sent even for zero channels. That 17-byte request with a zero count
    // is how the buffers of a direction are released.
    std::vector<std::byte> request(kChannelBufferRequestStride * std::max<uint32_t>(channels, 1));
    const ChannelBufferRequest head{direction, channels, doubleSize};
    std::memcpy(request.data(), &head, sizeof head);
    // The entries are packed one behind the other after the single head, and each names its sample
    // type and its channel number.
    for (uint32_t c = 0; c < channels; ++c) {
        const ChannelBufferEntry entry{sampleType, c};
        std::memcpy(request.data() + sizeof head + c * sizeof entry, &entry, sizeof entry);
    }
    return request;
}

// One way of running the DAC. The size of a half follows from the last two fields: 64 frames of 4
// bytes give 256 bytes per channel, and so do 256 DSD bytes of one byte each.
struct DacFormat {
    const char* name;
    bool dsd;
    uint32_t pinRate;     // a thirty-second of the DSD rate in DSD
    uint32_t sampleType;
    uint32_t bufferSize;  // frames in PCM, bytes per channel in DSD
    uint32_t bytesPerSample;
};

// A scripted 2-channel client: channel buffers for both directions, a
// capture and a render pin, one event, the pins running.
struct DacStream {
    // The filter handle creates pins and carries the private properties, while the control handle
    // takes the rate and direction codes. Both stay open until the destructor's body has run,
    // because releasing the buffers needs the filter.
    Client filter, control;
    // Null means not created. start() can fail at any step, and the destructor then cleans up only
    // what exists.
    HANDLE render = nullptr, capture = nullptr, event = nullptr;
    // Filled in by the device with the addresses of each channel's two halves. The memory is
    // shared: the host reads and writes it directly and no transfer call is made.
    ChannelBufferRecord out[2]{}, in[2]{};
    uint32_t halfBytes = 0;

    DacStream(Machine& machine, const DacFormat& f)
        : filter(machine.interfacePath(kDac, u"\\wave"), true), control(machine.interfacePath(kDac, u"\\asio"), false) {
        halfBytes = f.bufferSize * f.bytesPerSample;
    }
    ::testing::AssertionResult start(const DacFormat& f) {
        // The mode comes first because it decides which formats a pin may have. It must be a
        // 16-bit value; a 32-bit one is refused.
        uint16_t mode = f.dsd ? 1 : 0;
        if (setPrivate(filter.h, KSPROPERTY_TWOCH_DSD_MODE, nullptr, 0, &mode, 2) != 0)
            return ::testing::AssertionFailure() << "dsd mode";
        // Despite its name the query also sets the device's rate, and the answer tells whether it
        // changed. The pins opened below must match that rate, so this precedes them.
        uint32_t changed = 0;
        if (control.ioctl(IOCTL_2CH_QUERY, &f.pinRate, 4, &changed, 4).first != 0)
            return ::testing::AssertionFailure() << "query";
        for (uint8_t direction : {kDirectionInput, kDirectionOutput}) {
            // The request asks for twice the buffer size, one share for each half. The records are
            // fetched straight afterwards with the direction byte as extra data, 44 bytes for each
            // of the two channels, 88 together.
            const auto request = bufferRequest(direction, 2, f.bufferSize * 2, f.sampleType);
            if (setPrivate(filter.h, KSPROPERTY_TWOCH_CHANNEL_BUFFERS, request.data(), request.size()) != 0)
                return ::testing::AssertionFailure() << "buffers " << int(direction);
            auto* records = direction == kDirectionInput ? in : out;
            const auto [error, got] = property(filter.h,
                                               propertyRequest(KSPROPSETID_TwoChannelPrivate,
                                                               KSPROPERTY_TWOCH_CHANNEL_BUFFERS, KSPROPERTY_TYPE_GET,
                                                               &direction, 1),
                                               records, 2 * sizeof(ChannelBufferRecord));
            if (error != 0 || got != 88) return ::testing::AssertionFailure() << "records " << error;
        }
        const uint16_t bits = 32;
        // Pin 1 is the capture side and pin 0 the render side. Each creation is followed by the
        // matching direction code, 1 for capture and 0 for render.
        if (createPin(filter.h, pinConnect(1, 2, f.pinRate, bits), capture) != 0)
            return ::testing::AssertionFailure() << "capture pin";
        const uint32_t one = 1, zero = 0;
        if (control.ioctl(IOCTL_2CH_SET_DIRECTION, &one, 4, nullptr, 0).first != 0)
            return ::testing::AssertionFailure() << "direction 1";
        // One auto-reset event serves both directions. It is registered on the capture pin only,
        // so a wait that succeeds stands for one period.
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        const uint64_t value = reinterpret_cast<uintptr_t>(event);
        if (setPrivate(capture, KSPROPERTY_TWOCH_BUFFER_EVENT, &value, 8) != 0)
            return ::testing::AssertionFailure() << "event";
        if (createPin(filter.h, pinConnect(0, 2, f.pinRate, bits), render) != 0)
            return ::testing::AssertionFailure() << "render pin";
        if (control.ioctl(IOCTL_2CH_SET_DIRECTION, &zero, 4, nullptr, 0).first != 0)
            return ::testing::AssertionFailure() << "direction 0";
        const uint32_t code = 1;
        if (setPrivate(render, KSPROPERTY_TWOCH_BUFFER_SIZE_CODE, &code, 4) != 0)
            return ::testing::AssertionFailure() << "size code";
        // Both pins reach the pause state before either one runs, because the state is the outer
        // loop.
        for (KSSTATE s : {KSSTATE_PAUSE, KSSTATE_RUN})
            for (HANDLE pin : {render, capture})
                if (setState(pin, s) != 0) return ::testing::AssertionFailure() << "state " << s;
        return ::testing::AssertionSuccess();
    }
    SharedBufferStatus* status(const ChannelBufferRecord* records) const {
        // The status block shared with the device lies 16 bytes in front of the first half of
        // channel 0, so the first record is enough to find it.
        return reinterpret_cast<SharedBufferStatus*>(static_cast<uintptr_t>(records[0].half[0]) - 16);
    }
    std::byte* half(const ChannelBufferRecord& r, uint32_t h) const {
        // The record stores addresses as 64-bit numbers. They can be used as pointers because the
        // simulated device lives in the same process.
        return reinterpret_cast<std::byte*>(static_cast<uintptr_t>(r.half[h]));
    }
    ~DacStream() {
        // The pins are stopped and closed before the buffers are released, and the event goes last
        // because the capture pin signals it. Results are ignored on purpose of cleanup: after an
        // unplug or a failed start() some of these calls are refused.
        for (HANDLE pin : {render, capture})
            if (pin != nullptr) {
                setState(pin, KSSTATE_STOP);
                CloseHandle(pin);
            }
        for (uint8_t direction : {kDirectionInput, kDirectionOutput}) {
            const auto release = bufferRequest(direction, 0, 0, 0);
            setPrivate(filter.h, KSPROPERTY_TWOCH_CHANNEL_BUFFERS, release.data(), release.size());
        }
        if (event != nullptr) CloseHandle(event);
    }
};

class DacTest : public ::testing::Test {
protected:
    // Like the other fixture, but without a stored path: the DAC is reached through two
    // interfaces, and each test opens those it needs.
    void SetUp() override {
        machine = std::make_shared<Machine>();
        ASSERT_TRUE(machine->addDevice(twoChannelDac(kDac, u"VARN 2ch DAC")));
        install(machine);
    }
    void TearDown() override {
        // The switch is global, so it is turned off here as well in case a test ended while it was
        // on.
        setKsCreatePinMissing(false);
        install(nullptr);
        machine.reset();
        EXPECT_EQ(openHandleCount(), 0u) << "every handle a test opened is closed";
    }
    std::shared_ptr<Machine> machine;
};

// Both formats give halves of 256 bytes per channel. The DSD entry's pin rate of 88200 times 32 is
// 2822400 one-bit samples per second.
const DacFormat kPcm44k{"pcm 44100", false, 44100, kSampleInt32, 64, 4};
const DacFormat kDsd64{"dsd 2.8224 MHz", true, 88200, kSampleDsdMsb1, 256, 1};

// Goes through the DAC's interface without streaming. The steps build on each other: the rate set
// by the control codes decides which pins can be opened afterwards, and a pin has to be closed
// before the mode changes.
TEST_F(DacTest, FilterPinsAndPrivateCodesAnswerWithExactSizes) {
    const auto list = deviceNamespace()->interfaces(kAudioInterfaceClass);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].hardwareId, kTwoChannelHardwareId);
    EXPECT_TRUE(list[0].path.ends_with(u"\\wave"));
    Client filter(list[0].path, true), control(machine->interfacePath(kDac, u"\\asio"), false);
    ASSERT_NE(filter.h, INVALID_HANDLE_VALUE);
    ASSERT_NE(control.h, INVALID_HANDLE_VALUE);

    // Pin factory properties: size queries (no output) give the size with ERROR_MORE_DATA.
    const struct {
        uint32_t pin;
        DWORD id;
        DWORD bytes;
        uint32_t firstWord;
    } pinRows[] = {
        {0, KSPROPERTY_PIN_CTYPES, 4, 2},          {0, KSPROPERTY_PIN_DATAFLOW, 4, KSPIN_DATAFLOW_IN},
        {1, KSPROPERTY_PIN_DATAFLOW, 4, KSPIN_DATAFLOW_OUT}, {1, KSPROPERTY_PIN_COMMUNICATION, 4, KSPIN_COMMUNICATION_SINK},
        {0, KSPROPERTY_PIN_CINSTANCES, 8, 1},      {1, KSPROPERTY_PIN_GLOBALCINSTANCES, 8, 1},
        {0, KSPROPERTY_PIN_INTERFACES, 32, 32},    {0, KSPROPERTY_PIN_MEDIUMS, 32, 32},
        {1, KSPROPERTY_PIN_DATARANGES, 96, 96},    {0, KSPROPERTY_PIN_CATEGORY, 16, KSNODETYPE_SPEAKER.data1},
        {0, KSPROPERTY_PIN_NAME, 18, 'P' | ('l' << 16)},
    };
    for (const auto& row : pinRows) {
        SCOPED_TRACE(row.id);
        // Each property is asked twice: once without a buffer to learn the size, then with a
        // buffer of just that size. The first word identifies the answer. For lists it is the
        // total size, such as 32 or 96, and for the name it holds the first two UTF-16 letters.
        auto [error, got] = pinProperty(filter.h, row.pin, row.id, nullptr, 0);
        EXPECT_EQ(error, ERROR_MORE_DATA);
        EXPECT_EQ(got, row.bytes);
        std::vector<std::byte> value(row.bytes);
        std::tie(error, got) = pinProperty(filter.h, row.pin, row.id, value.data(), row.bytes);
        EXPECT_EQ(error, ERROR_SUCCESS);
        EXPECT_EQ(got, row.bytes);
        uint32_t first = 0;
        std::memcpy(&first, value.data(), 4);
        EXPECT_EQ(first, row.firstWord);
    }
    KSDATARANGE_AUDIO range{};
    std::byte ranges[96];
    pinProperty(filter.h, 0, KSPROPERTY_PIN_DATARANGES, ranges, sizeof ranges);
    // The list starts with an 8-byte head of size and count, so the first data range begins at
    // offset 8.
    std::memcpy(&range, ranges + 8, sizeof range);
    EXPECT_EQ(range.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    EXPECT_EQ(range.MaximumChannels, 2u);
    EXPECT_EQ(range.MinimumBitsPerSample, 24u);
    EXPECT_EQ(range.MaximumBitsPerSample, 32u);
    EXPECT_EQ(range.MinimumSampleFrequency, 44100u);
    EXPECT_EQ(range.MaximumSampleFrequency, 192000u);
    EXPECT_EQ(pinProperty(filter.h, 2, KSPROPERTY_PIN_DATAFLOW, ranges, 4).first, ERROR_INVALID_PARAMETER);

    KSMULTIPLE_ITEM nodes{};
    // Only the 8-byte head comes back, with a count of zero, since this filter has no nodes.
    EXPECT_EQ(property(filter.h, propertyRequest(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET),
                       &nodes, 8),
              std::make_pair(ERROR_SUCCESS, DWORD{8}));
    EXPECT_EQ(nodes.Count, 0u);

    // The private set: support queries, the device rate and the DSD switch with its 16-bit value.
    EXPECT_EQ(property(filter.h, propertyRequest(KSPROPSETID_TwoChannelPrivate, 0, KSPROPERTY_TYPE_SETSUPPORT), nullptr, 0)
                  .first,
              ERROR_SUCCESS);
    EXPECT_EQ(property(filter.h, propertyRequest(KSPROPSETID_Audio, 0, KSPROPERTY_TYPE_SETSUPPORT), nullptr, 0).first,
              ERROR_SET_NOT_FOUND);
    uint32_t accessFlags = 0;
    EXPECT_EQ(property(filter.h,
                       propertyRequest(KSPROPSETID_TwoChannelPrivate, KSPROPERTY_TWOCH_DSD_MODE,
                                       KSPROPERTY_TYPE_BASICSUPPORT),
                       &accessFlags, 4),
              std::make_pair(ERROR_SUCCESS, DWORD{4}));
    EXPECT_NE(accessFlags & KSPROPERTY_TYPE_SET, 0u);
    uint32_t rate[4]{};
    const auto rateRequest =
        propertyRequest(KSPROPSETID_TwoChannelPrivate, KSPROPERTY_TWOCH_DEVICE_RATE, KSPROPERTY_TYPE_GET);
    EXPECT_EQ(property(filter.h, rateRequest, rate, 16), std::make_pair(ERROR_SUCCESS, DWORD{16}));
    EXPECT_EQ(rate[0], 44100u);
    // The same property and value as in a valid request, but four bytes wide. The width alone
    // makes it fail.
    uint32_t wideMode = 1;
    EXPECT_EQ(setPrivate(filter.h, KSPROPERTY_TWOCH_DSD_MODE, nullptr, 0, &wideMode, 4), ERROR_INVALID_PARAMETER);

    // The control codes: a 4-byte rate in, a 4-byte answer out, nonzero when the rate changes.
    const struct {
        DWORD code;
        uint32_t value;
        DWORD inSize, outSize;
        DWORD error;
        uint32_t answer;
    } codes[] = {
        {IOCTL_2CH_SET_DIRECTION, 1, 4, 0, ERROR_SUCCESS, 0},
        {IOCTL_2CH_SET_DIRECTION, 0, 4, 0, ERROR_SUCCESS, 0},
        {IOCTL_2CH_SET_DIRECTION, 1, 2, 0, ERROR_INVALID_PARAMETER, 0},
        {IOCTL_2CH_SET_DIRECTION, 2, 4, 0, ERROR_INVALID_PARAMETER, 0},
        {IOCTL_2CH_QUERY, 44100, 4, 4, ERROR_SUCCESS, 0},
        {IOCTL_2CH_QUERY, 96000, 4, 4, ERROR_SUCCESS, 1},
        {IOCTL_2CH_QUERY, 96000, 4, 4, ERROR_SUCCESS, 0},
        {IOCTL_2CH_QUERY, 88200, 4, 2, ERROR_INSUFFICIENT_BUFFER, 0},
        {IOCTL_2CH_QUERY, 32000, 4, 4, ERROR_NOT_SUPPORTED, 0},
        {IOCTL_2CH_QUERY, 88200, 8, 4, ERROR_INVALID_PARAMETER, 0},
    };
    // The rows depend on their order. The first query for 96000 changes the rate and answers 1,
    // and the same query again answers 0. The refused rows after it must leave the rate alone,
    // which the read-back of 96000 confirms.
    for (const auto& row : codes) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.code << std::dec << " " << row.value);
        // Eight bytes are enough for the row that sends more than the code accepts. The answer
        // starts at 7, so a 0 in it was written by the device.
        std::byte in[8]{};
        std::memcpy(in, &row.value, 4);
        uint32_t answer = 7;
        const auto [error, got] = control.ioctl(row.code, in, row.inSize, row.outSize ? &answer : nullptr, row.outSize);
        EXPECT_EQ(error, row.error);
        if (row.error == ERROR_SUCCESS && row.outSize == 4) {
            EXPECT_EQ(got, 4u);
            EXPECT_EQ(answer, row.answer);
        }
    }
    EXPECT_EQ(property(filter.h, rateRequest, rate, 16).first, ERROR_SUCCESS);
    EXPECT_EQ(rate[0], 96000u);

    // Channel-buffer requests carry 17 bytes per channel; anything else is refused.
    auto request = bufferRequest(kDirectionOutput, 2, 128, kSampleInt32);
    EXPECT_EQ(setPrivate(filter.h, KSPROPERTY_TWOCH_CHANNEL_BUFFERS, request.data(), request.size() - 1),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(setPrivate(filter.h, KSPROPERTY_TWOCH_CHANNEL_BUFFERS, request.data(), request.size()), ERROR_SUCCESS);
    const uint8_t output = kDirectionOutput;
    const auto get = propertyRequest(KSPROPSETID_TwoChannelPrivate, KSPROPERTY_TWOCH_CHANNEL_BUFFERS,
                                     KSPROPERTY_TYPE_GET, &output, 1);
    EXPECT_EQ(property(filter.h, get, nullptr, 0), std::make_pair(ERROR_MORE_DATA, DWORD{88}));
    const auto release = bufferRequest(kDirectionOutput, 0, 0, 0);
    EXPECT_EQ(release.size(), 17u);
    EXPECT_EQ(setPrivate(filter.h, KSPROPERTY_TWOCH_CHANNEL_BUFFERS, release.data(), release.size()), ERROR_SUCCESS);

    // Pins: formats outside the data ranges, a second instance, and the missing entry point.
    HANDLE pin = nullptr;
    // The device runs at 96000 Hz now, so these rows fail for their own reason: 16 bits are too
    // few, 32000 Hz is too slow and three channels are too many. Pin 2 does not exist, which gives
    // a different error.
    EXPECT_EQ(createPin(filter.h, pinConnect(0, 2, 96000, 16), pin), ERROR_NO_MATCH);
    EXPECT_EQ(createPin(filter.h, pinConnect(0, 2, 32000, 32), pin), ERROR_NO_MATCH);
    EXPECT_EQ(createPin(filter.h, pinConnect(0, 3, 96000, 32), pin), ERROR_NO_MATCH);
    EXPECT_EQ(createPin(filter.h, pinConnect(2, 2, 96000, 32), pin), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(createPin(filter.h, pinConnect(0, 2, 96000, 24), pin), ERROR_SUCCESS);
    HANDLE second = nullptr;
    // The same pin cannot be opened twice. The other pin is free but asks for 48000 Hz while the
    // open one runs at 96000, and so it is refused too.
    EXPECT_EQ(createPin(filter.h, pinConnect(0, 2, 96000, 24), second), ERROR_BUSY);
    EXPECT_EQ(createPin(filter.h, pinConnect(1, 2, 48000, 24), second), ERROR_NO_MATCH) << "one clock for both pins";
    // Starts at 9, so the stop state read below must have come from the device: a new pin is not
    // running.
    uint32_t state = 9;
    EXPECT_EQ(property(pin, propertyRequest(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET),
                       &state, 4),
              std::make_pair(ERROR_SUCCESS, DWORD{4}));
    EXPECT_EQ(state, KSSTATE_STOP);
    const uint32_t badCode = 6;
    EXPECT_EQ(setPrivate(pin, KSPROPERTY_TWOCH_BUFFER_SIZE_CODE, &badCode, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(setPrivate(pin, KSPROPERTY_TWOCH_OUTPUT_READY, nullptr, 0), ERROR_SUCCESS);
    // Closed before the mode is changed, so the DSD attempts below are judged by their format and
    // not refused because the pin is in use.
    CloseHandle(pin);
    // In DSD only 32-bit words at a thirty-second of 2.8224 or 5.6448 MHz open a pin.
    uint16_t dsd = 1;
    ASSERT_EQ(setPrivate(filter.h, KSPROPERTY_TWOCH_DSD_MODE, nullptr, 0, &dsd, 2), ERROR_SUCCESS);
    EXPECT_EQ(createPin(filter.h, pinConnect(0, 2, 88200, 24), pin), ERROR_NO_MATCH);
    EXPECT_EQ(createPin(filter.h, pinConnect(0, 2, 96000, 32), pin), ERROR_NO_MATCH);
    // 176400 * 32 = 5644800, the higher of the two DSD rates. The attempts before it fail on the
    // word size and on a rate outside the DSD series.
    ASSERT_EQ(createPin(filter.h, pinConnect(0, 2, 176400, 32), pin), ERROR_SUCCESS);
    CloseHandle(pin);
    // Simulates a system without the pin creation function. The request is the one that has just
    // succeeded, so only the missing function can explain the new error.
    setKsCreatePinMissing(true);
    EXPECT_EQ(createPin(filter.h, pinConnect(0, 2, 176400, 32), pin), ERROR_FILE_NOT_FOUND);
    setKsCreatePinMissing(false);

    // The control path of a multi-channel device reads the same number as another code.
    ASSERT_TRUE(machine->addDevice(multiChannelDevice(kDev, u"Studio 8", 8)));
    Client multi(machine->interfacePath(kDev, u"\\asio"), false);
    RateRange range8{};
    EXPECT_EQ(multi.ioctl(IOCTL_2CH_SET_DIRECTION, nullptr, 0, &range8, 8), std::make_pair(ERROR_SUCCESS, DWORD{8}));
}

// A scripted host streams a ramp through the looped-back DAC and reads it back.
TEST_F(DacTest, RampComesBackExactlyThroughLoopback) {
    for (const DacFormat& f : {kPcm44k, kDsd64}) {
        SCOPED_TRACE(f.name);
        // Built inside the loop, so the pins and buffers of one format are released before the
        // next format sets the device up again.
        DacStream s(*machine, f);
        ASSERT_TRUE(s.start(f));
        const uint8_t idle = f.dsd ? 0x96 : 0;
        std::vector<std::byte> sent[2], received[2];
        uint32_t counter = 0;
        const int periods = 12;
        for (int period = 0; period < periods; ++period) {
            ASSERT_EQ(machine->step(), 1u);
            ASSERT_EQ(WaitForSingleObject(s.event, kEventBoundMs), WAIT_OBJECT_0) << "one event per half";
            SharedBufferStatus* in = s.status(s.in);
            EXPECT_EQ(in->periods, 1u);
            EXPECT_EQ(s.status(s.out)->halfInUse, in->halfInUse);
            // The device is working on the half named by halfInUse, so the host may touch only the
            // other one. It takes the captured data from that half and fills the output half with
            // the same index.
            const uint32_t h = in->halfInUse == 0 ? 1 : 0;
            // The device counts up and the host sets back to zero to say that it has taken the
            // half. If the count were left standing, the next half would be recorded as lost.
            in->periods = 0;
            s.status(s.out)->periods = 0;
            for (int c = 0; c < 2; ++c) {
                const std::byte* got = s.half(s.in[c], h);
                received[c].insert(received[c].end(), got, got + s.halfBytes);
                std::byte* put = s.half(s.out[c], h);
                for (uint32_t i = 0; i < s.halfBytes; i += 4) {
                    // The counter runs on over both channels and the channel number is in the top
                    // byte, so a word can be traced to its place: the first word of channel 1 is
                    // 65 with that byte set, 0x01000041. The first byte of a channel's ramp also
                    // never equals the idle fill, which the search for its start needs.
                    const uint32_t word = (++counter) | (uint32_t(c) << 24);
                    std::memcpy(put + i, &word, 4);
                }
                sent[c].insert(sent[c].end(), put, put + s.halfBytes);
            }
        }
        EXPECT_EQ(WaitForSingleObject(s.event, 0), WAIT_TIMEOUT) << "no event without a period";
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(c);
            // The device plays a half the period after the host filled it: two idle halves lead.
            size_t lead = 0;
            while (lead < received[c].size() && received[c][lead] == std::byte{idle}) ++lead;
            // Two halves of 256 bytes, 512 in all. The ramp has to begin exactly at that boundary.
            ASSERT_EQ(lead, 2u * s.halfBytes);
            // Of twelve halves received, ten carry the ramp: 3072 - 512 = 2560 bytes. The last two
            // halves that were sent have not come back yet, so only the first n sent bytes are
            // compared.
            const size_t n = received[c].size() - lead;
            ASSERT_EQ(n, (periods - 2u) * s.halfBytes);
            EXPECT_TRUE(std::equal(sent[c].begin(), sent[c].begin() + static_cast<std::ptrdiff_t>(n),
                                   received[c].begin() + static_cast<std::ptrdiff_t>(lead)));
        }
    }
}

// The DAC's capture halves carry the known signal in each of its sample
// types, channel by channel, frame after frame across the halves; an
// LSB-first DSD buffer holds each byte with its bits reversed.
TEST_F(DacTest, CaptureHalvesCarryTheKnownSignal) {
    // Switched on once for all formats. The signal's frames count from the start of a stream, so
    // each new DacStream begins at frame 0 again.
    ASSERT_TRUE(machine->setInputSignal(kDac, true));
    const DacFormat formats[] = {kPcm44k,
                                 {"pcm 192000 in 24 bits", false, 192000, kSampleInt24, 96, 3},
                                 {"pcm 48000 in 16 bits", false, 48000, kSampleInt16, 64, 2},
                                 kDsd64,
                                 {"dsd 5.6448 MHz, lsb first", true, 176400, kSampleDsdLsb1, 512, 1}};
    for (const DacFormat& f : formats) {
        SCOPED_TRACE(f.name);
        DacStream s(*machine, f);
        ASSERT_TRUE(s.start(f));
        // A DSD frame is one 32-bit word, four bytes of a channel, although its sample size is
        // given as one byte. The halves thus hold 64 frames for 256 DSD bytes, 128 for 512, and 96
        // for the 24-bit format.
        const uint32_t frameBytes = f.dsd ? 4 : f.bytesPerSample;
        const uint32_t framesPerHalf = s.halfBytes / frameBytes;
        for (uint64_t period = 0; period < 4; ++period) {
            ASSERT_EQ(machine->step(), 1u);
            ASSERT_EQ(WaitForSingleObject(s.event, kEventBoundMs), WAIT_OBJECT_0);
            const uint32_t h = s.status(s.in)->halfInUse == 0 ? 1 : 0;
            s.status(s.in)->periods = 0;  // taken, as the host does
            for (uint32_t c = 0; c < 2; ++c) {
                // For the LSB-first format the bits are turned round in the buffer itself. This
                // half belongs to the host until the next period, so it may be changed, and the
                // same comparison then serves both bit orders.
                std::byte* got = s.half(s.in[c], h);
                if (f.sampleType == kSampleDsdLsb1)
                    for (uint32_t i = 0; i < s.halfBytes; ++i) got[i] = std::byte{platform::reverseBits(uint8_t(got[i]))};
                int wrong = 0;
                for (uint32_t n = 0; n < framesPerHalf; ++n)
                    wrong += sentWord(got + size_t{n} * frameBytes, frameBytes, f.dsd) !=
                             expectedWord(c, period * framesPerHalf + n, frameBytes, f.dsd);
                EXPECT_EQ(wrong, 0) << "channel " << c << " period " << period;
            }
        }
        // A half the host did not take before the next came is lost, and counted.
        const uint64_t lost = machine->lostInputPeriods(kDac);
        ASSERT_EQ(machine->step(), 1u);
        EXPECT_EQ(machine->lostInputPeriods(kDac), lost);
        ASSERT_EQ(machine->step(), 1u);
        EXPECT_EQ(machine->lostInputPeriods(kDac), lost + 1);
    }
}

TEST_F(DacTest, PowerAndUnplugStopTheHalvesAndReportFaults) {
    DacStream s(*machine, kPcm44k);
    ASSERT_TRUE(s.start(kPcm44k));
    // Room for two periods of both channels. After one period it holds 2 * 256 = 512 bytes, so the
    // size shows how much was really played.
    ASSERT_TRUE(machine->captureOutput(kDac, 4 * s.halfBytes));
    ASSERT_EQ(machine->step(), 1u);
    ASSERT_EQ(WaitForSingleObject(s.event, kEventBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(machine->capturedOutput(kDac).size(), 2u * s.halfBytes) << "both channels' halves are played";

    ASSERT_TRUE(machine->setPower(kDac, false));
    EXPECT_EQ(machine->step(), 0u) << "no halves without power";
    EXPECT_EQ(WaitForSingleObject(s.event, 0), WAIT_TIMEOUT);
    // The fault is reported in the shared status block, where the host can see it without a call.
    // No event is signalled for it.
    EXPECT_EQ(s.status(s.out)->outputFault, 1u);
    EXPECT_EQ(setState(s.render, KSSTATE_RUN), ERROR_NOT_READY);
    ASSERT_TRUE(machine->setPower(kDac, true));
    // Neither pin was stopped while the power was off, so the halves go on without a new state
    // request once it returns.
    EXPECT_EQ(machine->step(), 1u) << "pins still running carry on";

    ASSERT_TRUE(machine->unplug(kDac));
    EXPECT_EQ(machine->step(), 0u);
    uint32_t rate[4]{};
    EXPECT_EQ(property(s.filter.h,
                       propertyRequest(KSPROPSETID_TwoChannelPrivate, KSPROPERTY_TWOCH_DEVICE_RATE, KSPROPERTY_TYPE_GET),
                       rate, 16)
                  .first,
              ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(setState(s.capture, KSSTATE_STOP), ERROR_DEVICE_NOT_CONNECTED);
    // A plain write to the shared block after the unplug: the memory must stay valid while the
    // host still holds its handles.
    s.status(s.in)->periods = 0;  // the buffers stay readable by the host after the device left
    HANDLE pin = nullptr;
    EXPECT_EQ(createPin(s.filter.h, pinConnect(0, 2, 44100, 32), pin), ERROR_DEVICE_NOT_CONNECTED);
    ASSERT_TRUE(machine->replug(kDac));
    // A second stream is opened next to the first, whose handles remain dead. The first is
    // destroyed afterwards, and its cleanup calls fail without harm to the new one.
    DacStream again(*machine, kPcm44k);
    ASSERT_TRUE(again.start(kPcm44k));
    EXPECT_EQ(machine->step(), 1u);
    EXPECT_EQ(WaitForSingleObject(again.event, kEventBoundMs), WAIT_OBJECT_0);
}

TEST(RealTimeDac, HalvesArriveOnTheDevicesOwnClock) {
    auto machine = std::make_shared<Machine>(Clocking::RealTime);
    ASSERT_TRUE(machine->addDevice(twoChannelDac(kDac, u"DAC")));
    install(machine);
    {
        // 192 frames at 192000 Hz make one millisecond for each half, so three events come
        // quickly. Each wait takes one signal and is bounded.
        const DacFormat f{"pcm 192000", false, 192000, kSampleInt24, 192, 3};
        DacStream s(*machine, f);
        ASSERT_TRUE(s.start(f));
        for (int period = 0; period < 3; ++period) ASSERT_EQ(WaitForSingleObject(s.event, kEventBoundMs), WAIT_OBJECT_0);
    }
    // Read after the stream has been closed. It is a lower bound, since the clock runs on while
    // the test is between two waits.
    EXPECT_GE(machine->periods(kDac), 3u);
    install(nullptr);
}

TEST_F(DacTest, ADacLineInADeviceFile) {
    const std::string path = std::string(std::getenv("LUMIVEX_RUNTIME_DIR")) + "/devsim_dac.txt";
    // A line with "dac" in the channel field describes the two-channel DAC and needs no further
    // fields. The id may contain '&' and '\', since only '|' separates the fields.
    std::ofstream(path) << "USB\\VID_0E1B&PID_0312&MI_00\\9&2|Second DAC|dac\n";
    std::string message;
    ASSERT_TRUE(machine->loadDevices(path, message)) << message;
    const auto list = deviceNamespace()->interfaces(kAudioInterfaceClass);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].service, kTwoChannelService);
    EXPECT_EQ(list[1].hardwareId, kTwoChannelHardwareId);
    EXPECT_EQ(list[1].description, u"Second DAC");
    EXPECT_EQ(Client(machine->interfacePath(u"USB\\VID_0E1B&PID_0312&MI_00\\9&2", u"\\oaproc"), false).h,
              INVALID_HANDLE_VALUE)
        << "a DAC has no processor interfaces";
}

}  // namespace
