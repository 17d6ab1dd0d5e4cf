/*
 * Checks the Portivo message, client, controller and control classes against a simulated driver
 * instead of real hardware. Tests set the driver's fields or install a handler that plays the
 * device, call the layer under test, then compare return values, listener calls and the requests
 * the driver recorded. A handler or field has to be in place before the call that depends on it.
 * Some replies and notifications come from other threads, so those tests join, poll or wait on a
 * condition variable before they compare.
 */
#include <player/device/Portivo.h>
#include <player/device/PortivoControl.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <suite_wait.h>

using namespace Lumivex;
using namespace Lumivex::portivo;

namespace {

// Reduces the recorded requests to their codes, in order, so that one comparison checks both which
// requests were sent and their sequence.
std::vector<uint32_t> codesOf(const std::vector<PortivoMessage>& requests) {
    std::vector<uint32_t> codes;
    for (const auto& r : requests) codes.push_back(r.code());
    return codes;
}

}  // namespace

TEST(PortivoMessage, LayoutAndPayloadLimits) {
    PortivoMessage m(kKindRequest, kReqSampleRate);
    // word() takes a byte offset, not an index, which is why the header fields are read at 0, 8
    // and 12.
    EXPECT_EQ(m.word(0), 32u);
    EXPECT_EQ(m.word(8), 1u);
    EXPECT_EQ(m.word(12), 1001u);
    std::vector<uint8_t> data(513, 0xAB);
    EXPECT_EQ(m.setPayload(data.data(), 512), 0u);
    EXPECT_EQ(m.payloadLength(), 512u);
    // The payload starts at byte 32, so its 512th byte is at 32 + 511 = 543.
    EXPECT_EQ(m.bytes[543], 0xAB);
    const uint8_t small[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // One byte over the limit is refused, and the length of 512 set before stays as it was.
    EXPECT_EQ(m.setPayload(data.data(), 513), kErrPayloadSize);
    EXPECT_EQ(m.payloadLength(), 512u);
    ASSERT_EQ(m.setPayload(small, 8), 0u);
    uint8_t out[12] = {};
    // The length argument works both ways: it goes in as the capacity, 12, and comes back as the
    // bytes stored, 8.
    size_t n = sizeof(out);
    EXPECT_EQ(m.getPayload(out, n), 0u);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(out[7], 8);
    // A capacity of 4 is below the 8 stored bytes, so the read reports the size error.
    size_t tiny = 4;
    EXPECT_EQ(m.getPayload(out, tiny), kErrPayloadSize);
}

TEST(PortivoClient, OpenChecksInterfaceVersionAndRefusesSecondOpen) {
    SimPortivoDriver driver;
    PortivoClient client(driver);
    driver.interfaceVersion = 1;
    // A version mismatch must not leave the client half open: the same client has to open normally
    // once the version fits.
    EXPECT_EQ(client.OpenDevice(kDeviceName), kErrVersion);
    EXPECT_FALSE(client.isOpen());
    driver.interfaceVersion = 2;
    EXPECT_EQ(OpenForControl(client, kDeviceName), 0u);
    EXPECT_EQ(driver.ioControlCount(kIoActivate), 2);
    // OpenDevice reports an open client as an error, while OpenForControl on the same client
    // succeeds, so callers of the latter need not check first.
    EXPECT_EQ(client.OpenDevice(kDeviceName), kErrAlreadyOpen);
    EXPECT_EQ(OpenForControl(client, kDeviceName), 0u);
    // Closing first makes the next call open anew and so notice that the device is gone.
    client.Close();
    driver.setAttached(false);
    EXPECT_EQ(OpenForControl(client, kDeviceName), kErrFileNotFound);
    EXPECT_EQ(client.IoControl(kIoRateInfo, nullptr, 0, nullptr, 0), kErrNotOpen);
}

TEST(PortivoClient, TransactionSkipsLateRepliesAndWrapsItsCounter) {
    SimPortivoDriver driver;
    PortivoClient client(driver);
    ASSERT_EQ(OpenForControl(client, kDeviceName), 0u);
    // A reply to an older transaction comes first; ours only once the client
    // has read (and dropped) the late one and waits again.
    std::thread late;
    // The handler runs for the request being sent. It answers twice: at once with the transaction
    // number one lower and result 99, then from a second thread with the right number and result
    // 7. A client that took the first reply would return 99.
    driver.setHandler([&late](const PortivoMessage& request, SimPortivoDriver& d) {
        PortivoMessage old = request;
        old.setTransaction(request.transaction() - 1);
        d.reply(old, kReplyResult, nullptr, 0, 99);
        // A thread of its own lets the handler return while the loop waits for the client's first
        // read. The request is captured by copy, because the reference passed to the handler need
        // not last as long as the thread.
        late = std::thread([&d, request] {
            while (d.ioControlCount(kIoReadReply) < 1) std::this_thread::yield();
            d.reply(request, kReplyResult, nullptr, 0, 7);
        });
    });
    // From the highest 32-bit value the counter goes on to 1, not 0. The request therefore carries
    // 1, and the outdated reply made from it carries 0.
    client.setTransactionCounter(0xFFFFFFFFu);
    EXPECT_EQ(client.sendRequest1001(48000, 3000), 7u);
    // Joining is required before the thread object goes out of scope, since destroying a joinable
    // std::thread terminates the program.
    late.join();
    EXPECT_EQ(client.transactionCounter(), 1u);
    EXPECT_EQ(driver.requests().back().transaction(), 1u);

    // Here the transaction number fits but the reply code does not, which is an error of its own
    // and not a reply to skip.
    driver.setHandler([](const PortivoMessage& request, SimPortivoDriver& d) { d.reply(request, 2002); });
    EXPECT_EQ(client.sendRequest1001(48000, 3000), kErrWrongReply);
    // Nothing is answered from here on, so transact runs into the limit of 1 passed to it.
    driver.setHandler([](const PortivoMessage&, SimPortivoDriver&) {});
    PortivoMessage request(kKindRequest, kReqStatus), reply;
    EXPECT_EQ(client.transact(request, reply, 1), kErrTimeout);
}

// Without a device the controller still answers every call made here with a fixed value: 0 for
// state and rates, an empty rate list, and 6, 4, 4 for the format.
TEST(PortivoController, AbsentDeviceAnswersDefaultsWithoutIo) {
    SimPortivoDriver driver;
    driver.setAttached(false);
    CPortivoControllerWin32 controller(driver, kDeviceName);
    EXPECT_FALSE(controller.isReady());
    EXPECT_EQ(controller.QueryDeviceState(), 0);
    EXPECT_EQ(controller.GetSampleRate(), 0u);
    // The result 0 also follows a rate change that was sent, as the next test shows, so it does
    // not tell the two cases apart; isReady does.
    EXPECT_EQ(controller.SetSampleRate(48000), 0u);
    EXPECT_TRUE(controller.GetSupportedSampleRates().empty());
    int mode, a, b;
    controller.GetFormat(mode, a, b);
    EXPECT_EQ(std::tie(mode, a, b), std::make_tuple(6, 4, 4));
    EXPECT_EQ(controller.GetFormatWord5(), 0u);
    // No rate query after all these calls shows that the defaults come from the controller and not
    // from a driver call that failed.
    EXPECT_EQ(driver.ioControlCount(kIoRateInfo), 0);
}

TEST(PortivoController, QueriesAndSetters) {
    SimPortivoDriver driver;
    // The second entry has type 7 to show the mapping: type 1 is returned as it is, while 7 comes
    // back as 3.
    driver.listA = {{1, u"Analog"}, {7, u"Odd"}};
    CPortivoControllerWin32 controller(driver, kDeviceName);
    ASSERT_TRUE(controller.isReady());
    EXPECT_EQ(controller.GetSupportedSampleRates().size(), 6u);
    EXPECT_EQ(controller.SetSampleRate(44100), 44100u);  // already there: nothing sent
    EXPECT_TRUE(driver.requests().empty());
    // A rate already in force is returned as the result, but a change that had to be sent gives 0.
    // No handler is installed, so the simulated driver carries out the request itself and the new
    // rate can be read back.
    EXPECT_EQ(controller.SetSampleRate(96000), 0u);
    EXPECT_EQ(controller.GetSampleRate(), 96000u);

    // Arguments out of range are replaced, not refused: 7 is sent as 5, 5 as 3, and -1 as 3 rather
    // than 0. The comparison with the current format uses the replaced values, so repeating the
    // same call adds no third request.
    EXPECT_EQ(controller.SetFormat(7, 5, -1), 0u);
    ASSERT_EQ(driver.requests().size(), 2u);
    const auto sent = driver.requests().back();
    EXPECT_EQ(sent.code(), kReqFormat);
    EXPECT_EQ(std::make_tuple(sent.word(32), sent.word(36), sent.word(40)), std::make_tuple(5u, 3u, 3u));
    EXPECT_EQ(controller.SetFormat(7, 5, -1), 0u);  // already {5, 3, 3}
    EXPECT_EQ(driver.requests().size(), 2u);

    EXPECT_EQ(controller.GetListACount(), 2u);
    EXPECT_EQ(controller.GetListAEntry(0).name, u"Analog");
    EXPECT_EQ(controller.GetListAEntry(0).type, 1);
    EXPECT_EQ(controller.GetListAEntry(1).type, 3);
    // Index 2 is past the end of the two entries and gives type 3 with an empty name instead of
    // failing.
    EXPECT_EQ(controller.GetListAEntry(2).type, 3);
    EXPECT_TRUE(controller.GetListAEntry(2).name.empty());

    // The format record's words 4 to 7, each by its own operation.
    driver.format = {0, 0, 0, 0, 40, 50, 60, 70};
    CPortivoControllerImp& imp = controller;
    // Four different values make any mix-up between the words visible.
    EXPECT_EQ(std::make_tuple(imp.GetFormatWord4(), imp.GetFormatWord5(), imp.GetFormatWord6(), imp.GetFormatWord7()),
              std::make_tuple(40u, 50u, 60u, 70u));

    // The driver's words 2 to 4 first, then 0 and 1, then the two flags of word 5.
    driver.driverInfo = {11, 12, 13, 14, 2};
    // Counted by index in driverInfo, the result holds fields 1, 2, 3, 4 and then 0. Both flags
    // are 1 while the last field is 2, and both are 0 once it is 1.
    EXPECT_EQ(controller.QueryDriverInfo(), (std::array<uint32_t, 7>{12, 13, 14, 2, 11, 1, 1}));
    driver.driverInfo[4] = 1;
    EXPECT_EQ(controller.QueryDriverInfo(), (std::array<uint32_t, 7>{12, 13, 14, 2, 11, 0, 0}));
    driver.listB = {{2, u"Digital"}, {3, u"Phono"}, {4, u"Line"}};
    EXPECT_EQ(controller.GetListBCount(), 3u);
    // The status is the first three bytes of the reply to its request.
    driver.setHandler([](const PortivoMessage& request, SimPortivoDriver& d) {
        // A fourth byte goes along to show that the reader takes three and ignores the rest.
        const uint8_t status[4] = {7, 8, 9, 10};
        if (request.code() == kReqStatus) d.reply(request, kReplyResult, status, sizeof(status));
        else d.reply(request, kReplyResult);
    });
    uint8_t a = 1, b = 1, c = 1;
    controller.QueryStatus(a, b, c);
    EXPECT_EQ(std::make_tuple(a, b, c), std::make_tuple(7, 8, 9));
    driver.setHandler([](const PortivoMessage& request, SimPortivoDriver& d) { d.reply(request, kReplyResult); });
    // The variables still hold 7, 8 and 9 from the call before, so the zeros show that a reply
    // without payload clears them and leaves no stale status.
    controller.QueryStatus(a, b, c);  // a reply without them
    EXPECT_EQ(std::make_tuple(a, b, c), std::make_tuple(0, 0, 0));
}

namespace {

// Turns each callback into a short string in one list, so that a single comparison covers the kind
// of event, its values and the order. The mutex is needed because notifications may arrive on a
// thread other than the test's.
class RecordingListener : public CQR44UControlListener {
public:
    void onStateChanged(int state) override { add("state" + std::to_string(state)); }
    void onSampleRateChanged(int rate) override { add("rate" + std::to_string(rate)); }
    void onEvent3030() override { add("3030"); }
    void onControlEvent() override { add("event"); }
    void onEvent16(int v) override { add("e16:" + std::to_string(v)); }
    void onEvent33(int v) override { add("e33:" + std::to_string(v)); }
    void onEvent48(uint32_t v, int w) override { add("e48:" + std::to_string(v) + "," + std::to_string(w)); }

    void add(std::string s) {
        std::lock_guard guard(mutex);
        seen.push_back(std::move(s));
        cv.notify_all();
    }
    // Returns a copy, made under the lock, once n entries are there or the time bound has passed.
    // A missing event thus ends in a failed comparison and not in a hang.
    std::vector<std::string> waitFor(size_t n) {
        std::unique_lock guard(mutex);
        cv.wait_for(guard, suite_test::kEventBound, [&] { return seen.size() >= n; });
        return seen;
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> seen;
};

}  // namespace

TEST(PortivoControl, NotificationsReachListenersInOrder) {
    SimPortivoDriver driver;
    driver.deviceState = 3;
    driver.rate = 88200;
    auto control = CPortivoDeviceCreator::create("VARN USB Audio Device Driver", driver);
    ASSERT_NE(control, nullptr);
    RecordingListener first, second;
    control->AddListener(&first);
    control->AddListener(&second);
    // The notes are bare codes: the 88200 and 3 that listeners receive come from the driver's
    // fields set above. 3999 leads to no callback and must not hold up the note after it.
    driver.notifyAll({kNoteRate, kNoteState, 3999, kNoteEvent});
    const std::vector<std::string> expected{"rate88200", "state3", "3030"};
    EXPECT_EQ(first.waitFor(3), expected);
    EXPECT_EQ(second.waitFor(3), expected);
}

TEST(PortivoControl, ControlAttachesWhenTheDeviceArrives) {
    SimPortivoDriver driver;
    driver.setAttached(false);
    // A control is created even though no device is present; its controller becomes ready later.
    auto control = CPortivoDeviceCreator::create("VARN USB Audio Device Driver", driver);
    RecordingListener listener;
    control->AddListener(&listener);
    driver.setAttached(true);
    while (!control->controller().isReady()) std::this_thread::yield();
    // Sending the note only after the controller is ready keeps the test independent of how soon
    // the attach happens.
    driver.notify(kNoteEvent);
    EXPECT_EQ(listener.waitFor(1), std::vector<std::string>{"3030"});
}

TEST(PortivoControl, CreatorMatchesNamesExactly) {
    SimPortivoDriver driver;
    struct Case {
        const char* name;
        bool control;
        bool controlled;
    };
    // Two kinds of match show here. A name that starts with a model, such as "QR-44U anything",
    // gets a control but does not count as controlled. The longer driver names must fit to the
    // last character: with a trailing space the third row gets neither, although it contains
    // QR-44U, so this is no substring search. Case matters too.
    const Case cases[] = {
        {"QR-44U anything", true, false},      {"VARN QR-44U ASIO Driver", true, true},
        {"VARN QR-44U ASIO Driver ", false, false}, {"HBDAC-A x", true, false},
        {"VARN HBDAC-S ASIO Driver", true, true},   {"VARN USB Audio Device Driver", true, true},
        {"qr-44u lower", false, false},        {"Lumivex Loopback", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CPortivoDeviceCreator::create(c.name, driver) != nullptr, c.control) << c.name;
        EXPECT_EQ(isControlledDriverName(c.name), c.controlled) << c.name;
    }
    // The owner returned by create is a temporary that lives until the comparison ends, so the raw
    // pointer is valid while it is checked.
    EXPECT_NE(dynamic_cast<CQR44UControl*>(CPortivoDeviceCreator::create("QR-44U 2", driver).get()), nullptr);
}

TEST(PortivoControl, DeviceRateRequestUnlessStateFour) {
    for (uint32_t state : {1u, 4u}) {
        SimPortivoDriver driver;
        driver.deviceState = state;
        driver.rate = 48000;
        auto control = CPortivoDeviceCreator::create("VARN HBDAC-A ASIO Driver", driver);
        driver.setHandler([](const PortivoMessage& r, SimPortivoDriver& d) {
            // Stores the requested rate in the driver, so that a later read of it sees 96000.
            if (r.code() == kReqSampleRate) d.rate = r.word(32);
            d.reply(r, kReplyResult);
        });
        control->SetSampleRate(96000);
        // Creating the control sent nothing, so the list holds only what SetSampleRate caused.
        const auto codes = codesOf(driver.requests());
        if (state == 4) {
            EXPECT_EQ(codes, std::vector<uint32_t>{kReqSampleRate});
        } else {
            // In state 1 the sample rate request is enclosed by two device rate requests, the
            // first with the old 48000 and the last with the new 96000. State 4 sends the middle
            // one alone.
            EXPECT_EQ(codes, (std::vector<uint32_t>{kReqDeviceRate, kReqSampleRate, kReqDeviceRate}));
            EXPECT_EQ(driver.requests()[0].word(32), 48000u);
            EXPECT_EQ(driver.requests()[2].word(32), 96000u);
        }
    }
}

namespace {
// Answers every read (11005) with the next byte of a script, padded to 12 bytes.
void answerReads(SimPortivoDriver& driver, std::vector<std::vector<uint8_t>> script) {
    // Script and position are held by shared pointers because the handler outlives this function,
    // and copies of the handler must go on from the same position.
    auto shared = std::make_shared<std::vector<std::vector<uint8_t>>>(std::move(script));
    auto next = std::make_shared<size_t>(0);
    driver.setHandler([shared, next](const PortivoMessage& r, SimPortivoDriver& d) {
        std::vector<uint8_t> payload(12, 0);
        // Other requests, and reads after the script has run out, get twelve zero bytes. A script
        // entry may hold at most 12 bytes, the size of the payload.
        if (r.code() == kReqRead && *next < shared->size()) {
            const auto& bytes = (*shared)[(*next)++];
            std::copy(bytes.begin(), bytes.end(), payload.begin());
        }
        d.reply(r, 2005, payload.data(), payload.size());
    });
}
}  // namespace

TEST(PortivoControl, PollsRetryUntilAnAcceptedAnswer) {
    struct Case {
        std::vector<std::vector<uint8_t>> script;
        bool second;
        int value;
        size_t requests;
    };
    // Twelve answers are more than the ten tries, so the stop after 10 requests is the control's
    // own limit and not the end of the script.
    const std::vector<std::vector<uint8_t>> twos(12, {2});
    const Case cases[] = {
        {twos, false, 0, 10},         // W never accepts 2
        {{{255}}, false, 0, 1},       // 255 ends at once
        {{{9}, {1}}, false, 1, 2},    // W accepts 1
        {{{2}}, true, 2, 1},          // X accepts 2
    };
    for (const auto& c : cases) {
        SimPortivoDriver driver;
        CTdDacControl control(driver);
        answerReads(driver, c.script);
        // A result of 0 means that no answer was accepted, whether the tries ran out or 255 ended
        // them.
        EXPECT_EQ(c.second ? control.GetControlValue2() : control.GetControlValue(), c.value);
        const auto requests = driver.requests();
        EXPECT_EQ(requests.size(), c.requests);
        const uint8_t* p = requests[0].payload();
        // 0x58 and 0x57 are the ASCII codes of X and W, the letters used in the table above.
        EXPECT_EQ(p[0], c.second ? 0x58 : 0x57);
        EXPECT_EQ(requests[0].word(40), 1u);
        EXPECT_EQ(requests[0].word(44), 1u);
    }
}

TEST(PortivoControl, SetControlValueCommandsPerModel) {
    SimPortivoDriver driver;
    driver.deviceState = 4;
    CHbDacAControl a(driver);
    driver.setHandler([](const PortivoMessage& r, SimPortivoDriver& d) {
        const uint8_t one = 5;
        // Only the byte query gets the value 5; other requests are answered with a length of 0.
        d.reply(r, 2009, &one, r.code() == kReqGetByte ? 1 : 0);
    });
    a.SetControlValue(1);
    a.SetControlValue(0);
    // Both controls use the same driver, so their requests share one list: 0 and 1 come from the
    // first, 2 and 3 from this one.
    CHbDacSControl s(driver);
    s.SetControlValue(3);
    EXPECT_EQ(s.GetControlValue(), 5);
    const auto requests = driver.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].code(), kReqCommand);
    // The first model turns the value into a command, 24 for 1 and 23 for 0, while the second
    // sends the value itself as a single byte.
    EXPECT_EQ(requests[0].payload()[0], 24);
    EXPECT_EQ(requests[0].word(44), 0u);
    EXPECT_EQ(requests[1].payload()[0], 23);
    EXPECT_EQ(requests[2].code(), kReqSetByte);
    EXPECT_EQ(requests[2].payloadLength(), 1u);
    EXPECT_EQ(requests[2].payload()[0], 3);
    driver.setHandler([](const PortivoMessage&, SimPortivoDriver&) {});
    driver.setAttached(false);  // the request fails
    // The fallback after a failed request is 1, neither 0 nor the 5 read before.
    EXPECT_EQ(s.GetControlValue(), 1);
}

TEST(PortivoControl, EventReaderFeedsQrListeners) {
    SimPortivoDriver driver;
    driver.deviceState = 4;
    CQR44UControl control(driver);
    RecordingListener listener;
    // This listener lacks the QR callbacks. It is added first to show that the events pass it by
    // and still reach the one behind it.
    CPortivoControlListener plain;
    control.AddListener(&plain);
    control.AddListener(&listener);
    // In 0x90 the top bit is the sign and the rest is 16, hence -5. In the second answer the top
    // bit of 0x81 is dropped: 1 * 256 + 2 = 258. In the third, the four bytes after 48, lowest
    // first, give 0x00038201 = 229889, and 0x82 without its top bit with 3 gives 2 * 256 + 3 =
    // 515. The 0 ends the reading, which makes four requests for three events.
    answerReads(driver, {{0x90, 5}, {33, 0x81, 2}, {48, 1, 0x82, 3, 0}, {0}});
    control.NotifyControlEvent();
    // The list is read without waiting because NotifyControlEvent has to deliver the events before
    // it returns.
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"e16:-5", "e33:258", "e48:229889,515"}));
    EXPECT_EQ(driver.requests().size(), 4u);
    EXPECT_EQ(driver.requests()[0].payload()[0], 0x80);
    EXPECT_EQ(driver.requests()[0].word(44), 4u);
}

TEST(PortivoControl, EventReaderStopsAtFirstUnknownEvent) {
    SimPortivoDriver driver;
    driver.deviceState = 4;
    CQR44UControl control(driver);
    // The handler would answer further reads with 0 as well, so the count of 1 shows that the
    // reader itself stopped. It reads even though no listener was added.
    answerReads(driver, {{0}});
    control.NotifyControlEvent();
    EXPECT_EQ(driver.requests().size(), 1u);
}
