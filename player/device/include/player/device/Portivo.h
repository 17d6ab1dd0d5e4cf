#pragma once
// The client of the maker's USB device-control driver: the fixed 544-byte
// message record, the I/O control codes, the numbered request/reply
// transaction and the error codes. The driver itself sits behind
// PortivoChannel; SimPortivoDriver serves it in-process until a real driver
// answers on the same channel.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

namespace Lumivex {

namespace portivo {
inline constexpr uint32_t kErrWaitFailed = 0xE0000001;
inline constexpr uint32_t kErrTimeout = 0xE0000005;
inline constexpr uint32_t kErrQueueEmpty = 0xE0000007;
inline constexpr uint32_t kErrNotOpen = 0xE0000013;
inline constexpr uint32_t kErrVersion = 0xE0000014;
inline constexpr uint32_t kErrAlreadyOpen = 0xE0000020;
inline constexpr uint32_t kErrPayloadSize = 0xE0000038;
inline constexpr uint32_t kErrWrongReply = 0xE0000051;
inline constexpr uint32_t kErrFileNotFound = 2;  // the system's "no such file"

inline constexpr uint32_t kIoDriverInfo = 0x80882004;
inline constexpr uint32_t kIoSend = 0x80882040;
inline constexpr uint32_t kIoReadReply = 0x80882044;
inline constexpr uint32_t kIoReadNotification = 0x80882048;
inline constexpr uint32_t kIoSetEvents = 0x80882058;
inline constexpr uint32_t kIoActivate = 0x80882064;
inline constexpr uint32_t kIoListA = 0x80882090;
inline constexpr uint32_t kIoListB = 0x80882094;
inline constexpr uint32_t kIoListEntry = 0x80882098;
inline constexpr uint32_t kIoRateInfo = 0x808820C0;
inline constexpr uint32_t kIoFormatInfo = 0x808820C4;
inline constexpr uint32_t kIoDeviceState = 0x808820D0;

inline constexpr uint32_t kKindRequest = 1, kKindReply = 2, kKindNotification = 3;
inline constexpr uint32_t kReqSampleRate = 1001, kReqFormat = 1002, kReplyResult = 2001;
inline constexpr uint32_t kNoteState = 3001, kNoteRate = 3011, kNoteEvent = 3030;
inline constexpr uint32_t kReqDeviceRate = 11003, kReqCommand = 11004, kReqRead = 11005, kReqStatus = 11007,
                          kReqSetByte = 11008, kReqGetByte = 11009;

// The device path name every control opens.
inline constexpr const char* kDeviceName = "{87f8fbaf-165e-4a58-afa3-ce59d7853ff0}";
}  // namespace portivo

// The record is byte-exact: the driver reads and writes these 544 bytes.
class PortivoMessage {
public:
    static constexpr size_t kSize = 544, kHeaderSize = 32, kMaxPayload = 512;

    PortivoMessage(uint32_t kind = 0, uint32_t code = 0);

    uint32_t kind() const { return word(8); }
    uint32_t code() const { return word(12); }
    uint32_t transaction() const { return word(16); }
    int32_t result() const { return int32_t(word(28)); }
    uint32_t payloadLength() const { return word(4); }
    void setKind(uint32_t v) { setWord(8, v); }
    void setCode(uint32_t v) { setWord(12, v); }
    void setTransaction(uint32_t v) { setWord(16, v); }
    void setResult(int32_t v) { setWord(28, uint32_t(v)); }

    uint32_t setPayload(const void* data, size_t n);
    // n is the buffer size on entry and the payload length on success.
    uint32_t getPayload(void* buffer, size_t& n) const;
    const uint8_t* payload() const { return bytes.data() + kHeaderSize; }

    uint32_t word(size_t offset) const;
    void setWord(size_t offset, uint32_t v);

    std::array<uint8_t, kSize> bytes{};
};

enum class WaitResult { signalled, timedOut, failed };

// The driver's side of the connection: its I/O controls and the two events it
// signals (reply and notification). Errors are returned as the driver's codes.
class PortivoChannel {
public:
    virtual ~PortivoChannel() = default;
    virtual uint32_t openDevice(const std::string& path) = 0;
    virtual void closeDevice() = 0;
    virtual uint32_t ioControl(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize,
                               size_t* returned) = 0;
    virtual WaitResult waitReply(int timeoutMs) = 0;
    virtual WaitResult waitNotification(int timeoutMs) = 0;
};

class PortivoClient;

// The device connection: one lock serialises every operation (a whole
// transaction of a PortivoClient too), the open device and its I/O controls.
class PortivoApiContext {
public:
    explicit PortivoApiContext(PortivoChannel& channel) : channel_(channel) {}
    virtual ~PortivoApiContext() { CloseDevice(); }
    PortivoApiContext(const PortivoApiContext&) = delete;
    PortivoApiContext& operator=(const PortivoApiContext&) = delete;

    // Opens "\\.\" + name and checks the driver's interface version (2).
    uint32_t OpenDevice(const std::string& name);
    void CloseDevice();
    bool isOpen() const;

    uint32_t IoControl(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize,
                       size_t* returned = nullptr);
    uint32_t GetDriverInfo(std::array<uint32_t, 6>& info);
    uint32_t Send(const PortivoMessage& request);
    uint32_t ReadReply(PortivoMessage& record);
    uint32_t ReadNotificationRecord(PortivoMessage& record);
    // Registers the events the driver signals; false detaches one.
    uint32_t SetEvents(bool reply, bool notification);
    uint32_t Activate(uint32_t value);
    uint32_t GetListA(std::array<uint32_t, 193>& list);
    uint32_t GetListB(std::array<uint32_t, 193>& list);
    uint32_t GetListEntry(uint32_t first, uint32_t second, std::array<uint8_t, 108>& entry);
    uint32_t GetRateInfo(std::array<uint32_t, 12>& info);
    uint32_t GetFormatInfo(std::array<uint32_t, 8>& info);
    uint32_t GetDeviceState(uint32_t& state);

    PortivoChannel& channel() { return channel_; }

protected:
    friend uint32_t OpenForControl(PortivoClient& client, const std::string& name);
    PortivoChannel& channel_;
    mutable std::recursive_mutex lock_;
    bool open_ = false;
};

// Adds the reply and notification events and the device's name.
class PortivoDriver : public PortivoApiContext {
public:
    using PortivoApiContext::PortivoApiContext;
    ~PortivoDriver() override { Close(); }

    uint32_t Open(const std::string& name, bool withReplyEvent, bool withNotificationEvent);
    void Close();
    // Skips records that are not notifications; the read error (normally queue empty) ends it.
    uint32_t ReadNotification(PortivoMessage& record);
    bool hasNotificationEvent() const { return notificationEvent_; }

protected:
    // Read by the controller thread without the lock.
    std::atomic<bool> replyEvent_{false}, notificationEvent_{false};
    std::string name_;
};

// Adds the numbered request/reply transaction.
class PortivoClient : public PortivoDriver {
public:
    using PortivoDriver::PortivoDriver;

    uint32_t transact(PortivoMessage& request, PortivoMessage& reply, int timeoutMs);
    uint32_t sendRequest1001(int32_t rate, int timeoutMs);
    uint32_t sendRequest1002(const std::array<int32_t, 3>& values);

    uint32_t transactionCounter() const { return counter_; }
    void setTransactionCounter(uint32_t v) { counter_ = v; }

private:
    uint32_t counter_ = 0;
};

// The controller's opening: Open with both events, then Activate 2 and 3
// (closed again when either fails); 0 when the device is open already.
uint32_t OpenForControl(PortivoClient& client, const std::string& name);

// The driver served in-process: a device that can be attached or removed,
// queues of replies and notifications, and a request handler that tests or
// a device model replace. By default every request is answered with 2001 and
// result 0; request 1001 sets the rate and 1002 the format.
class SimPortivoDriver final : public PortivoChannel {
public:
    using Handler = std::function<void(const PortivoMessage& request, SimPortivoDriver& driver)>;

    uint32_t openDevice(const std::string& path) override;
    void closeDevice() override;
    uint32_t ioControl(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize,
                       size_t* returned) override;
    WaitResult waitReply(int timeoutMs) override;
    WaitResult waitNotification(int timeoutMs) override;

    // Test and model side (any thread).
    void setAttached(bool attached);
    void setHandler(Handler handler);
    void pushReply(const PortivoMessage& reply);
    void reply(const PortivoMessage& request, uint32_t code, const void* payload = nullptr, size_t n = 0,
               int32_t result = 0);
    void notify(uint32_t code);
    // Several records signalled once, as one wake-up.
    void notifyAll(const std::vector<uint32_t>& codes);
    std::vector<PortivoMessage> requests() const;
    int ioControlCount(uint32_t code) const;

    uint32_t interfaceVersion = 2;
    // The driver-information words after the interface version.
    std::array<uint32_t, 5> driverInfo{};
    uint32_t deviceState = 1;
    uint32_t rate = 44100;
    std::vector<uint32_t> rates{44100, 48000, 88200, 96000, 176400, 192000};
    std::array<uint32_t, 8> format{};
    struct Entry {
        uint32_t type;
        std::u16string name;
    };
    std::vector<Entry> listA, listB;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool attached_ = true, open_ = false;
    bool replyRegistered_ = false, notificationRegistered_ = false;
    bool replySignal_ = false, notificationSignal_ = false;
    std::deque<PortivoMessage> replies_, notifications_;
    std::vector<PortivoMessage> requests_;
    std::vector<uint32_t> ioCalls_;
    Handler handler_;
};

}  // namespace Lumivex
