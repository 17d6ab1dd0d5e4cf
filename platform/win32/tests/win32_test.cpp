/*
 * Tests the Win32 layer through its public calls: events, mutexes, waits, APCs, device transfers,
 * windows, device enumeration, scheduling, tracing and objects shared between processes. Fake
 * devices and a stepped clock let a test decide when a transfer completes or a time-out ends, and
 * forked children play the other process. The clock, device namespace, trace sink and scheduler
 * switch are process-wide, so tests that replace them reset them at the end; otherwise later tests
 * would run with them.
 */
#include <platform/win32/Avrt.h>
#include <platform/win32/Clock.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>
#include <platform/win32/SetupApi.h>
#include <platform/win32/Trace.h>
#include <platform/win32/UserNamespace.h>
#include <platform/win32/Windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <functional>

#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <suite_wait.h>

using namespace platform::win32;

namespace {

// How long a wait for an event that is expected to come may take.
using suite_test::kEventBoundMs;

// Steps the layer's clock for one test and puts the real one back.
struct SteppedClock {
    // The layer keeps using the stepped source until the destructor runs, so threads that wait on
    // it are joined within the scope of this object.
    SteppedClock() : source(std::make_shared<SteppedTimeSource>()) { setTimeSource(source); }
    ~SteppedClock() { setTimeSource(nullptr); }
    std::shared_ptr<SteppedTimeSource> source;
};

TEST(Events, ResetKindsTable) {
    const struct {
        bool manual;
        bool initial;
        DWORD first, second;  // two zero-time waits in a row
    } rows[] = {
        {false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},  // auto-reset clears on the first wait
        {true, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {true, true, WAIT_OBJECT_0, WAIT_OBJECT_0},  // manual-reset stays set
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "manual " << row.manual << " initial " << row.initial);
        HANDLE e = CreateEventW(nullptr, row.manual, row.initial, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(WaitForSingleObject(e, 0), row.first);
        EXPECT_EQ(WaitForSingleObject(e, 0), row.second);
        // The row that is manual and initially set arrives here still signalled, the others do
        // not. After a set and a reset all four must be clear.
        ASSERT_TRUE(SetEvent(e));
        ASSERT_TRUE(ResetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        CloseHandle(e);
    }
}

TEST(Events, AutoResetReleasesExactlyOneOfTwoWaiters) {
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> released{0};
    auto waiter = [&] {
        // e stands at index 0 and stop at index 1, so a waiter released by stop gets WAIT_OBJECT_0
        // + 1 and is not counted.
        HANDLE both[] = {e, stop};
        if (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) ++released;
    };
    std::thread a(waiter), b(waiter);
    SetEvent(e);
    // The set is consumed by one waiter; the other is still waiting.
    while (WaitForSingleObject(e, 0) == WAIT_OBJECT_0) SetEvent(e);  // not consumed yet: put back
    // The loop above ends only once a waiter has taken e, so the other waiter can now wake only
    // through stop. Setting stop earlier could release both that way and leave the count at 0.
    SetEvent(stop);
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 1);
    CloseHandle(e);
    CloseHandle(stop);
}

TEST(Events, NamedCreateOrOpenAndGoneAfterLastClose) {
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"Global\\{9C23CC4A-753C-469e-A407-FFDC0E789586}");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // This create asks for an auto-reset event that starts set. Both wishes are dropped because
    // the object exists; had the initial state counted, the next wait would succeed.
    HANDLE second = CreateEventW(nullptr, FALSE, TRUE, u"{9C23CC4A-753C-469e-A407-FFDC0E789586}");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "Global\\ and the bare name are one object";
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT) << "the second create keeps the first's state";
    SetEvent(second);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\{9C23CC4A-753C-469e-A407-FFDC0E789586}");
    EXPECT_NE(opened, nullptr);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"{9C23CC4A-753C-469e-A407-FFDC0E789586}"), nullptr)
        << "a name holds one kind of object";
    // The name disappears only when all three handles are closed, so leaving one open would make
    // the next check fail.
    for (HANDLE h : {first, second, opened}) CloseHandle(h);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\{9C23CC4A-753C-469e-A407-FFDC0E789586}"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Mutexes, RecursionAlreadyExistedAndOwnership) {
    HANDLE m = CreateMutexW(nullptr, TRUE, u"Global\\{3D237782-C08E-4e25-A963-2BD062EE4A6C}");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE again = CreateMutexW(nullptr, TRUE, u"Global\\{3D237782-C08E-4e25-A963-2BD062EE4A6C}");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The second create asked for ownership but got none, because the mutex existed. The count is
    // therefore 1 before this wait and 2 after it, which matches the two releases that succeed
    // below.
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0) << "the owner may take it again";
    // Ownership belongs to a thread, not to a handle, so refusal has to be checked from another
    // thread. Joining at once keeps the steps in order.
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    }).join();
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT) << "one release of two"; }).join();
    EXPECT_TRUE(ReleaseMutex(m));
    // The count is back at 0, so even the former owner is refused.
    EXPECT_FALSE(ReleaseMutex(m));
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
        ReleaseMutex(m);
    }).join();
    CloseHandle(m);
    CloseHandle(again);
}

TEST(Mutexes, ThreadEndingWhileOwningLeavesItAbandonedAndTheWaiterOwnsIt) {
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    // The thread takes the mutex and ends without releasing it. ASSERT_EQ returns only from the
    // lambda, not from the test.
    std::thread([&] { ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(m, kEventBoundMs), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(m)) << "abandoned counts as owned";
    // The release above cleared the abandoned state, so this is an ordinary acquire.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is reported once";
    ReleaseMutex(m);
    CloseHandle(m);
}

TEST(Waits, WaitAllTakesNothingUntilEveryObjectIsSignalled) {
    HANDLE a = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE both[] = {a, b};
    // Only a is set. A wait-all that took objects one by one would clear a here and then time out
    // on b.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0) << "a was not consumed by the failed wait-all";
    // The single wait above consumed a, so both events must be set again before the wait-all can
    // succeed.
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    // The successful wait-all reset both auto-reset events, so nothing is left for a wait on
    // either.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(b);
    // The result carries the index of the signalled handle, and b is at 1.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    HANDLE bogus = reinterpret_cast<HANDLE>(uintptr_t{0x7FFFFFF0});
    // An unknown handle is a failure of its own kind, not a time-out, although the wait time is
    // zero.
    EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(a);
    CloseHandle(b);
}

TEST(Waits, SteppedClockDecidesWhenATimeOutEnds) {
    SteppedClock clock;
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const uint64_t start = GetTickCount64();
    std::atomic<DWORD> result{0xDEAD};
    std::thread waiter([&] { result = WaitForSingleObject(e, 1000); });
    // However long the machine takes, the wait cannot time out before the clock moves.
    clock.source->advanceMs(999);
    SetEvent(e);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    std::thread late([&] { result = WaitForSingleObject(e, 1000); });
    // The clock may move only once the late wait has begun. A wait started after the 999 ms step
    // would end 1000 ms later, and the final step of 1 ms would not reach it.
    ASSERT_TRUE(clock.source->awaitTimedWaits(1));
    clock.source->advanceMs(999);
    ASSERT_TRUE(clock.source->awaitTimedWaits(1));
    // result still holds the first waiter's value. An early time-out would have replaced it with
    // WAIT_TIMEOUT.
    EXPECT_EQ(result.load(), WAIT_OBJECT_0) << "still waiting after 999 ms";
    clock.source->advanceMs(1);
    late.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
    // The steps add up to 999 + 999 + 1 = 1999 ms. Real time spent in the test does not count.
    EXPECT_EQ(GetTickCount64() - start, 1999u);
    (void)start;
    int64_t f = 0, c = 0;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    // Ten million ticks a second make one tick 100 ns.
    EXPECT_EQ(f, 10'000'000);
    CloseHandle(e);
}

ULONG_PTR gApcSeen = 0;
// The value is added rather than stored, so an APC that ran twice would leave 10 instead of 5.
void recordApc(ULONG_PTR data) { gApcSeen += data; }

TEST(Waits, ApcsRunOnlyInAlertableWaitsOfTheirThread) {
    gApcSeen = 0;
    HANDLE self = OpenCurrentThreadHandle();
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(QueueUserAPC(recordApc, self, 5), 1u);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_EQ(gApcSeen, 0u) << "not alertable";
    std::thread([&] { SleepEx(0, TRUE); }).join();
    EXPECT_EQ(gApcSeen, 0u) << "another thread's alertable wait does not run it";
    // The event is never set, so this endless wait can return only because the queued APC ran.
    EXPECT_EQ(WaitForSingleObjectEx(e, INFINITE, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(gApcSeen, 5u);
    // SleepEx gives 0 when it ends without running an APC, which shows that the first one left the
    // queue.
    EXPECT_EQ(SleepEx(0, TRUE), 0u);
    CloseHandle(e);
    CloseHandle(self);
}

// A device that holds transfers until the test completes them.
struct HeldDevice final : DeviceFile, DeviceNamespace {
    // Guards held, which the issuing thread fills and a completing thread empties.
    std::mutex lock;
    std::deque<std::shared_ptr<IoRequest>> held;
    std::vector<std::byte> written;
    bool closedSeen = false;

    // Answers at once instead of holding the request, so a control call finishes without pending
    // even on an overlapped handle.
    DWORD control(DWORD code, std::span<const std::byte> in, std::span<std::byte> out, DWORD& returned) override {
        if (code != 0x222008) return ERROR_INVALID_FUNCTION;
        if (out.size() < 4) return ERROR_INSUFFICIENT_BUFFER;
        const uint32_t rate = 44100;
        std::memcpy(out.data(), &rate, 4);
        returned = 4;
        return ERROR_SUCCESS;
    }
    DWORD submit(std::shared_ptr<IoRequest> r) override {
        // An empty transfer is refused here, which gives the test a submit that fails before
        // anything is held.
        if (r->size() == 0) return ERROR_INVALID_PARAMETER;
        std::lock_guard l(lock);
        held.push_back(std::move(r));
        return ERROR_SUCCESS;
    }
    void closed() override { closedSeen = true; }
    // Hands out requests in the order they were submitted. One must be held already, since front()
    // on an empty deque is undefined.
    std::shared_ptr<IoRequest> take() {
        std::lock_guard l(lock);
        auto r = held.front();
        held.pop_front();
        return r;
    }
    DWORD open(const std::u16string& path, DWORD, std::shared_ptr<DeviceFile>& file) override {
        if (path != u"\\\\?\\held\\asio") return ERROR_FILE_NOT_FOUND;
        // The aliasing constructor with an empty owner gives a non-null pointer that owns nothing.
        // Closing the file thus never deletes the device, and the test's own shared_ptr has to
        // outlive the handle.
        file = std::shared_ptr<DeviceFile>(std::shared_ptr<void>(), this);
        return ERROR_SUCCESS;
    }
    std::vector<DeviceInterfaceInfo> interfaces(const std::u16string&) override { return {}; }
};

DWORD gCompletedBytes = 0;
// 0xFFFF marks that the completion routine has not run yet, which 0 could not do because it is
// ERROR_SUCCESS.
DWORD gCompletedError = 0xFFFF;
void onWritten(DWORD error, DWORD bytes, OVERLAPPED*) {
    gCompletedError = error;
    gCompletedBytes = bytes;
}

TEST(DeviceFiles, OverlappedTransfersCompleteThroughEventAndApcAndCancelIoAbandonsThem) {
    auto device = std::make_shared<HeldDevice>();
    setDeviceNamespace(device);
    // The path differs from the one the device accepts, so the error comes from its open().
    EXPECT_EQ(CreateFileW(u"\\\\?\\held\\wave", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE h = CreateFileW(u"\\\\?\\held\\asio", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    OVERLAPPED control{};
    control.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    uint32_t rate = 0;
    DWORD got = 0;
    // The device answers inside control(), so the call returns TRUE despite the OVERLAPPED, and
    // the result can be fetched through it as well.
    EXPECT_TRUE(DeviceIoControl(h, 0x222008, nullptr, 0, &rate, 4, &got, &control));
    EXPECT_TRUE(GetOverlappedResult(h, &control, &got, TRUE));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(rate, 44100u);
    EXPECT_FALSE(DeviceIoControl(h, 0x222000, nullptr, 0, nullptr, 0, &got, &control));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);

    // A read completes through its event.
    std::byte buffer[8]{};
    OVERLAPPED read{};
    // The event starts set on purpose: the time-out checked below can then only come from ReadFile
    // clearing it.
    read.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, nullptr, &read));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(read.hEvent, 0), WAIT_TIMEOUT) << "a new transfer clears its event";
    EXPECT_FALSE(GetOverlappedResult(h, &read, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    const std::byte data[4] = {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}};
    // The device delivers 4 of the 8 bytes asked for. A short read is a success, and the count
    // tells how much of the buffer is valid.
    EXPECT_TRUE(device->take()->completeRead(data));
    EXPECT_EQ(WaitForSingleObject(read.hEvent, kEventBoundMs), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(h, &read, &got, FALSE));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buffer[3], std::byte{4});

    // A WriteFileEx completion runs as an APC of the issuing thread only.
    gCompletedError = 0xFFFF;
    OVERLAPPED write{};
    EXPECT_TRUE(WriteFileEx(h, data, 4, &write, onWritten));
    // The data is handed over during this call, but the completion routine is not run, even though
    // this happens on the issuing thread. It has to wait for an alertable wait.
    device->take()->completeWrite(
        [](void* ctx, std::span<const std::byte> d) {
            auto* out = static_cast<std::vector<std::byte>*>(ctx);
            out->assign(d.begin(), d.end());
        },
        &device->written);
    EXPECT_EQ(device->written.size(), 4u);
    EXPECT_EQ(gCompletedError, 0xFFFFu);
    // Returns as soon as the APC has run, not after the full second.
    EXPECT_EQ(SleepEx(1000, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(gCompletedError, ERROR_SUCCESS);
    EXPECT_EQ(gCompletedBytes, 4u);

    // CancelIo ends both kinds with ERROR_OPERATION_ABORTED; the device's late completion changes nothing.
    EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, nullptr, &read));
    EXPECT_TRUE(WriteFileEx(h, data, 4, &write, onWritten));
    // The read was submitted first, so this takes the read; the write stays held and is never
    // completed by the device.
    auto lateRead = device->take();
    ASSERT_TRUE(CancelIo(h));
    // This waits for completion and would hang if CancelIo had not already finished the transfer.
    EXPECT_FALSE(GetOverlappedResult(h, &read, &got, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    // False tells the device that the request had ended before, so its data is not wanted.
    EXPECT_FALSE(lateRead->completeRead(data));
    // A cancelled write still owes its caller a completion, which comes as an APC like a normal
    // one.
    EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(gCompletedError, ERROR_OPERATION_ABORTED);

    // A refused transfer fails at once and reports nothing.
    EXPECT_FALSE(ReadFile(h, buffer, 0, nullptr, &read));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    for (HANDLE e : {control.hEvent, read.hEvent}) CloseHandle(e);
    CloseHandle(h);
    // The device hears of the close before CloseHandle returns, as nothing waits in between.
    EXPECT_TRUE(device->closedSeen);
    setDeviceNamespace(nullptr);
}

TEST(DeviceFiles, SynchronousHandleWaitsForTheDevice) {
    auto device = std::make_shared<HeldDevice>();
    setDeviceNamespace(device);
    HANDLE h = CreateFileW(u"\\\\?\\held\\asio", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // ReadFile below blocks this test's thread until the device completes the request, so the
    // completion has to come from another thread.
    std::thread completer([&] {
        for (;;) {
            {
                // The guard must be gone before take() locks the same non-recursive mutex. The
                // break leaves its scope and releases it.
                std::lock_guard l(device->lock);
                if (!device->held.empty()) break;
            }
            std::this_thread::yield();
        }
        const std::byte two[2] = {std::byte{7}, std::byte{8}};
        device->take()->completeRead(two);
    });
    std::byte buffer[4]{};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buffer, 4, &got, nullptr));
    completer.join();
    // The device gave 2 of the 4 bytes, and the blocking read returns with that short count.
    EXPECT_EQ(got, 2u);
    CloseHandle(h);
    setDeviceNamespace(nullptr);
}

// What a window procedure saw, in order.
struct Seen {
    std::vector<std::pair<UINT, WPARAM>> messages;
    void* createParam = nullptr;
};
// Each thread has its own pointer, set by the thread that creates the window. A procedure called
// on another thread would find null here, so the record also shows that messages arrive on the
// owner's thread.
thread_local Seen* tSeen = nullptr;

LRESULT CALLBACK_record(HWND, UINT message, WPARAM w, LPARAM l) {
    // Only in WM_CREATE does lParam point to a CREATESTRUCTW, and only while the call lasts.
    if (message == WM_CREATE) tSeen->createParam = reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams;
    tSeen->messages.emplace_back(message, w);
    // The timer ends the loop: 7 becomes the wParam of WM_QUIT and so the result of run().
    if (message == WM_TIMER) PostQuitMessage(7);
    return message == WM_USER ? 42 : 0;
}

struct HiddenWindow {
    Seen seen;
    HWND window = nullptr;
    HiddenWindow() {
        // This has to come first, because CreateWindowExW calls the procedure with WM_CREATE
        // before it returns.
        tSeen = &seen;
        WNDCLASSEXW wc;
        wc.lpfnWndProc = CALLBACK_record;
        wc.lpszClassName = u"TestHiddenWindow";
        RegisterClassExW(&wc);
        window = CreateWindowExW(0, u"TestHiddenWindow", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, this);
    }
    ~HiddenWindow() {
        // A test may have destroyed the window itself. The destructor must run on the creating
        // thread, since DestroyWindow refuses others.
        if (IsWindow(window)) DestroyWindow(window);
        UnregisterClassW(u"TestHiddenWindow", nullptr);
    }
    // Runs the loop until WM_QUIT; its exit code.
    int run() {
        MSG msg;
        // The test for more than 0 stops on WM_QUIT, which gives 0, and on the -1 of a failed
        // call.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        return static_cast<int>(msg.wParam);
    }
};

TEST(Windows, MessagesTimersAndBroadcastsReachTheOwnersLoop) {
    SteppedClock clock;
    std::atomic<HWND> window{nullptr};
    std::atomic<DWORD> threadId{0};
    std::vector<std::pair<UINT, WPARAM>> seen;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        HiddenWindow w;
        EXPECT_EQ(w.seen.createParam, &w);
        // This is the binary form of {6994AD04-93EF-11D0-A3CC-00A0C9223196}, with the first three
        // fields in little-endian order, as the broadcast compares bytes.
        uint8_t audioClass[16] = {0x04, 0xAD, 0x94, 0x69, 0xEF, 0x93, 0xD0, 0x11, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96};
        DEV_BROADCAST_DEVICEINTERFACE_W filter{32, DBT_DEVTYP_DEVICEINTERFACE, 0, {}, {0}};
        std::memcpy(filter.dbcc_classguid, audioClass, 16);
        HDEVNOTIFY notify = RegisterDeviceNotificationW(w.window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        EXPECT_NE(notify, nullptr);
        EXPECT_EQ(SetTimer(w.window, 2, 100, nullptr), 2u);
        // The handle and thread id are stored before ready is set, so the main thread never reads
        // them empty.
        window = w.window;
        threadId = GetCurrentThreadId();
        SetEvent(ready);
        EXPECT_EQ(w.run(), 7);
        UnregisterDeviceNotification(notify);
        // Destroying the window before the copy puts WM_DESTROY into the list. The destructor then
        // finds no window to destroy.
        DestroyWindow(w.window);
        seen = w.seen.messages;
    });
    ASSERT_EQ(WaitForSingleObject(ready, kEventBoundMs), WAIT_OBJECT_0);
    // Returns only after the owner has handled the message, so WM_USER comes before the broadcasts
    // in the expected list.
    EXPECT_EQ(SendMessageW(window, WM_USER, 5, 0), 42) << "answered on the owner's thread";
    broadcastPower(PBT_APMSUSPEND);
    broadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, u"{6994AD04-93EF-11D0-A3CC-00A0C9223196}");
    // Only the first field differs from the registered class, which is enough for the comparison
    // to fail.
    broadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, u"{00000000-93EF-11D0-A3CC-00A0C9223196}");  // not registered
    // The timer fires only when the clock reaches it.
    ASSERT_TRUE(clock.source->awaitTimedWaits(1));
    // The timer was set at 0 for 100 ms. After 99 ms it is not due, and the later step of 1 ms
    // makes it due exactly.
    clock.source->advanceMs(99);
    // Its window is null, so DispatchMessageW drops it and the expected list has no entry for it.
    EXPECT_TRUE(PostThreadMessageW(threadId, WM_USER + 1, 0, 0));  // a thread message: no window sees it
    clock.source->advanceMs(1);  // the timer's procedure ends the loop
    owner.join();
    const std::vector<std::pair<UINT, WPARAM>> expected{
        {WM_CREATE, 0}, {WM_USER, 5}, {WM_POWERBROADCAST, PBT_APMSUSPEND}, {WM_DEVICECHANGE, DBT_DEVICEARRIVAL},
        {WM_TIMER, 2}, {WM_DESTROY, 0}};
    // WM_DEVICECHANGE appears once, which covers both the matching class and the one left out.
    EXPECT_EQ(seen, expected);
    CloseHandle(ready);
}

struct ListedDevices final : DeviceNamespace {
    DWORD open(const std::u16string&, DWORD, std::shared_ptr<DeviceFile>&) override { return ERROR_FILE_NOT_FOUND; }
    std::vector<DeviceInterfaceInfo> interfaces(const std::u16string&) override {
        return {{u"\\\\?\\a#{x}\\wave", u"ROOT\\A", u"VARN_EX_AUDIO_DEVICE", u"First", u"USB\\VID_1", u"A"},
                {u"\\\\?\\b#{x}\\wave", u"ROOT\\B", u"usbaudio", u"Second", u"", u"B"}};
    }
};

TEST(SetupApi, EnumerationWalkWithSizeQueries) {
    setDeviceNamespace(std::make_shared<ListedDevices>());
    const GUID_TEXT audio{u"{6994AD04-93EF-11D0-A3CC-00A0C9223196}"};
    HDEVINFO set = SetupDiGetClassDevsW(audio, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    std::vector<std::u16string> services, ids;
    SP_DEVICE_INTERFACE_DATA data;
    DWORD index = 0;
    // The walk ends when the call fails, so index is then the number of interfaces found. No other
    // call may come between that failure and the check of its error.
    for (; SetupDiEnumDeviceInterfaces(set, nullptr, audio, index, &data); ++index) {
        alignas(8) std::byte buffer[528];
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
        // cbSize is the size of the fixed structure, while the whole buffer, with room for the
        // path, is given as an argument.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device;
        ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, sizeof buffer, nullptr, &device));
        EXPECT_TRUE(std::u16string(detail->DevicePath).ends_with(u"\\wave"));
        DWORD needed = 0;
        // Asking without a buffer fails on purpose and reports the size needed. It is in bytes,
        // hence the division by 2 for char16_t.
        EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_SERVICE, nullptr, nullptr, 0, &needed));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<char16_t> text(needed / 2);
        ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_SERVICE, nullptr, text.data(), needed, nullptr));
        services.emplace_back(text.data());
        char16_t id[261];
        ASSERT_TRUE(SetupDiGetDeviceInstanceIdW(set, &device, id, 261, nullptr));
        ids.emplace_back(id);
        if (index == 1) {
            EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, nullptr, text.data(), needed, nullptr));
        }
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(services, (std::vector<std::u16string>{u"VARN_EX_AUDIO_DEVICE", u"usbaudio"}));
    EXPECT_EQ(ids, (std::vector<std::u16string>{u"ROOT\\A", u"ROOT\\B"}));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // The first call ended the set, so its handle is no longer accepted.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    setDeviceNamespace(nullptr);
}

TEST(Scheduler, JoinAndTheFailureSwitch) {
    DWORD index = 0;
    HANDLE task = AvSetMmThreadCharacteristicsW(u"Pro Audio", &index);
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(AvSetMmThreadPriority(task, AVRT_PRIORITY_HIGH));
    EXPECT_TRUE(AvRevertMmThreadCharacteristics(task));
    EXPECT_EQ(AvSetMmThreadCharacteristicsW(u"No Such Task", &index), nullptr);
    // From here even the task name that was accepted above fails, so the refusal comes from the
    // switch and not from the name.
    setSchedulerJoinsFail(true);
    EXPECT_EQ(AvSetMmThreadCharacteristicsW(u"Pro Audio", &index), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    setSchedulerJoinsFail(false);
}

TEST(Trace, LevelsAndTheFirstFlagDecide) {
    std::vector<std::string> lines;
    // The sink refers to a local vector, so it has to be removed before the test returns.
    setTraceSink([&](const std::string& line) { lines.push_back(line); });
    TraceProvider provider("VARN_EX_AUDIO_DEVICE_LIBITFA");
    // This holds as long as LUMIVEX_TRACE gives this provider no level.
    provider.error("silent before a level is set");
    provider.setLevel(3);
    provider.error("open failed", ERROR_FILE_NOT_FOUND);
    provider.warning("warned");
    provider.info("not at level 3");
    // Level 5 would let everything through, but with flags 0 the first bit is missing and the
    // event is dropped.
    provider.setLevel(5, 0);
    provider.error("no first flag: silent");
    setTraceSink(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"VARN_EX_AUDIO_DEVICE_LIBITFA [error] open failed (error 2)",
                                               "VARN_EX_AUDIO_DEVICE_LIBITFA [warning] warned"}));
}

// Runs body in a forked child (its exit status: 0 when body returns true).
pid_t forkChild(const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    // _exit ends the child without exit handlers, static destructors or a flush of copied stdio
    // buffers, and keeps it from running on into the remaining tests.
    if (pid == 0) ::_exit(body() ? 0 : 1);
    return pid;
}

// Reaps a child within 10 s (killing it after that); its exit status or -1.
int reap(pid_t pid) {
    // A pidfd becomes readable when its process ends, so poll can wait for that with a limit,
    // which waitpid alone does not offer.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{fd, POLLIN, 0};
    // If the pidfd cannot be opened the child is killed at once. Either way waitpid below cannot
    // block for long, and a killed child gives -1.
    if (fd < 0 || ::poll(&p, 1, 10000) != 1) ::kill(pid, SIGKILL);
    if (fd >= 0) ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CrossProcess, ADeadOwnersMutexIsAbandonedEvenBeforeItIsReaped) {
    HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\{3D237782-C08E-4e25-A963-2BD062EE4A6C}");
    // Both objects exist before the fork, so the child can open them by name without a race.
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, u"TestMutexTaken");
    ASSERT_NE(m, nullptr);
    const pid_t child = forkChild([] {
        HANDLE mine = OpenMutexW(SYNCHRONIZE, FALSE, u"{3D237782-C08E-4e25-A963-2BD062EE4A6C}");
        HANDLE signal = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"TestMutexTaken");
        if (mine == nullptr || signal == nullptr || WaitForSingleObject(mine, kEventBoundMs) != WAIT_OBJECT_0) return false;
        SetEvent(signal);
        return true;  // ends owning it, without closing anything
    });
    // Once taken is set the child owns the mutex, so the wait below cannot win it before the child
    // does.
    ASSERT_EQ(WaitForSingleObject(taken, kEventBoundMs), WAIT_OBJECT_0);
    // The child is reaped only after this, so its end has to be noticed while it may still be a
    // zombie. Checking merely whether the process id exists would not tell.
    EXPECT_EQ(WaitForSingleObject(m, kEventBoundMs), WAIT_ABANDONED_0);
    EXPECT_EQ(reap(child), 0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is reported once";
    ReleaseMutex(m);
    CloseHandle(m);
    CloseHandle(taken);
}

TEST(CrossProcess, ANamedEventLivesWhileAnyProcessHoldsItAndSignalsAcross) {
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"Global\\{9C23CC4A-753C-469e-A407-FFDC0E789586}");
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"TestReady");
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"TestGo");
    const pid_t child = forkChild([] {
        HANDLE mine = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"{9C23CC4A-753C-469e-A407-FFDC0E789586}");
        HANDLE r = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"TestReady");
        HANDLE g = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"TestGo");
        if (mine == nullptr || r == nullptr || g == nullptr) return false;
        // The event is set before ready, so the parent's wait of zero time on it is certain to
        // find it set.
        SetEvent(mine);
        SetEvent(r);
        // The child stays here, holding its handle, until the parent has closed its own and opened
        // the name again.
        const bool went = WaitForSingleObject(g, kEventBoundMs) == WAIT_OBJECT_0;
        CloseHandle(mine);
        return went;
    });
    ASSERT_EQ(WaitForSingleObject(ready, kEventBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0) << "set by the other process";
    CloseHandle(e);
    HANDLE again = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\{9C23CC4A-753C-469e-A407-FFDC0E789586}");
    EXPECT_NE(again, nullptr) << "the child still holds it";
    // The parent must hold no handle of its own, or the name would outlive the child.
    CloseHandle(again);
    SetEvent(go);
    // Waiting for the child's end makes sure that its handle is closed before the name is looked
    // up.
    EXPECT_EQ(reap(child), 0);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"{9C23CC4A-753C-469e-A407-FFDC0E789586}"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "gone after the last close";
    CloseHandle(ready);
    CloseHandle(go);
}

TEST(CrossProcess, ANamespaceFolderOthersCanReachIsRefused) {
    const char* saved = std::getenv("LUMIVEX_RUNTIME_DIR");
    // The mode is set again with chmod because mkdir applies the umask. Under umask 077 the folder
    // would get 0700 and be accepted.
    const std::string open = ::testing::TempDir() + "lumivex-open-ns";
    ::mkdir(open.c_str(), 0777);
    ::chmod(open.c_str(), 0777);
    ::setenv("LUMIVEX_RUNTIME_DIR", open.c_str(), 1);
    std::string why;
    EXPECT_EQ(userNamespaceFolder(&why), "");
    EXPECT_NE(why.find("not a private folder"), std::string::npos);
    ::setenv("LUMIVEX_RUNTIME_DIR", saved, 1);
    ::rmdir(open.c_str());
    EXPECT_EQ(userNamespaceFolder(), saved);
}

}  // namespace
