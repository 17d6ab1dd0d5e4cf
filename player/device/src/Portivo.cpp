/*
 * Talks to a Portivo driver through numbered control codes, and simulates such a driver in memory.
 * PortivoApiContext wraps the codes in calls and refuses them while closed; PortivoDriver adds the
 * reply and notification events; PortivoClient builds transactions on top. A request goes out
 * through Send, the driver signals, and transact reads the reply queue until the transaction
 * numbers match. The device has to be opened before other calls get through, and the client side
 * holds lock_ during its calls. SimPortivoDriver answers the same codes from its own queues and
 * settings, guarded by a separate mutex.
 */
#include <player/device/Portivo.h>

#include <chrono>
#include <cstring>

namespace Lumivex {

using namespace portivo;

PortivoMessage::PortivoMessage(uint32_t kind, uint32_t code) {
    setWord(0, uint32_t(kHeaderSize));
    setKind(kind);
    setCode(code);
}

// Words are little-endian whatever the host: bytes 44 AC 00 00 read as 0xAC44, which is 44100.
uint32_t PortivoMessage::word(size_t offset) const {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

void PortivoMessage::setWord(size_t offset, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(v >> (8 * i));
}

// A payload that is too long changes nothing. A length of 0 is allowed with null data, as the copy
// is skipped. Bytes beyond n keep what they held, so the length stored at offset 4 alone says how
// much counts.
uint32_t PortivoMessage::setPayload(const void* data, size_t n) {
    if (n > kMaxPayload) return kErrPayloadSize;
    if (n > 0) std::memcpy(bytes.data() + kHeaderSize, data, n);
    setWord(4, uint32_t(n));
    return 0;
}

// n comes in as the size of buffer and leaves as the payload length. When the buffer is too small,
// n stays as it was and nothing is copied.
uint32_t PortivoMessage::getPayload(void* buffer, size_t& n) const {
    const size_t length = payloadLength();
    if (n < length) return kErrPayloadSize;
    if (length > 0) std::memcpy(buffer, payload(), length);
    n = length;
    return 0;
}

// ---- client

uint32_t PortivoApiContext::IoControl(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize,
                                      size_t* returned) {
    // Callers such as OpenDevice already hold lock_ when they get here through GetDriverInfo, so
    // it has to be a recursive lock.
    std::lock_guard guard(lock_);
    if (!open_) return kErrNotOpen;
    return channel_.ioControl(code, in, inSize, out, outSize, returned);
}

bool PortivoApiContext::isOpen() const {
    std::lock_guard guard(lock_);
    return open_;
}

uint32_t PortivoApiContext::OpenDevice(const std::string& name) {
    std::lock_guard guard(lock_);
    if (open_) return kErrAlreadyOpen;
    std::string path = "\\\\.\\" + name;
    if (path.size() > 300) path.resize(300);
    if (const uint32_t err = channel_.openDevice(path)) {
        CloseDevice();
        return err;
    }
    // Has to be set before GetDriverInfo, since IoControl refuses calls while open_ is false. The
    // first word of the answer must be 2; any other version closes the device again.
    open_ = true;
    std::array<uint32_t, 6> info{};
    uint32_t err = GetDriverInfo(info);
    if (err == 0 && info[0] != 2) err = kErrVersion;
    if (err != 0) CloseDevice();
    return err;
}

// The channel is closed only if it was open, so a second call, or one after a failed open, does
// not reach it.
void PortivoApiContext::CloseDevice() {
    std::lock_guard guard(lock_);
    if (open_) channel_.closeDevice();
    open_ = false;
}

uint32_t PortivoApiContext::GetDriverInfo(std::array<uint32_t, 6>& info) {
    return IoControl(kIoDriverInfo, nullptr, 0, info.data(), sizeof(info));
}

uint32_t PortivoApiContext::Send(const PortivoMessage& request) {
    return IoControl(kIoSend, request.bytes.data(), PortivoMessage::kHeaderSize + request.payloadLength(), nullptr,
                     0);
}

uint32_t PortivoApiContext::ReadReply(PortivoMessage& record) {
    // Cleared first so that a read that fails without writing leaves no kind or code of an earlier
    // record behind; transact and ReadNotification reuse one record for several reads.
    record.setKind(0);
    record.setCode(0);
    return IoControl(kIoReadReply, nullptr, 0, record.bytes.data(), PortivoMessage::kSize);
}

uint32_t PortivoApiContext::ReadNotificationRecord(PortivoMessage& record) {
    record.setKind(0);
    record.setCode(0);
    return IoControl(kIoReadNotification, nullptr, 0, record.bytes.data(), PortivoMessage::kSize);
}

uint32_t PortivoApiContext::SetEvents(bool reply, bool notification) {
    // Event "handles" in bytes 0..3 and 8..11; zero detaches.
    std::array<uint8_t, 16> events{};
    events[0] = reply ? 1 : 0;
    events[8] = notification ? 2 : 0;
    return IoControl(kIoSetEvents, events.data(), events.size(), nullptr, 0);
}

uint32_t PortivoApiContext::Activate(uint32_t value) {
    return IoControl(kIoActivate, &value, sizeof(value), nullptr, 0);
}

// The 193 words hold a count and 96 pairs: 1 + 2 * 96. Such a pair is what GetListEntry takes as
// first and second.
uint32_t PortivoApiContext::GetListA(std::array<uint32_t, 193>& list) {
    return IoControl(kIoListA, nullptr, 0, list.data(), sizeof(list));
}

uint32_t PortivoApiContext::GetListB(std::array<uint32_t, 193>& list) {
    return IoControl(kIoListB, nullptr, 0, list.data(), sizeof(list));
}

uint32_t PortivoApiContext::GetListEntry(uint32_t first, uint32_t second, std::array<uint8_t, 108>& entry) {
    const uint32_t in[2] = {first, second};
    return IoControl(kIoListEntry, in, sizeof(in), entry.data(), entry.size());
}

uint32_t PortivoApiContext::GetRateInfo(std::array<uint32_t, 12>& info) {
    return IoControl(kIoRateInfo, nullptr, 0, info.data(), sizeof(info));
}

uint32_t PortivoApiContext::GetFormatInfo(std::array<uint32_t, 8>& info) {
    return IoControl(kIoFormatInfo, nullptr, 0, info.data(), sizeof(info));
}

uint32_t PortivoApiContext::GetDeviceState(uint32_t& state) {
    std::array<uint32_t, 9> out{};
    const uint32_t err = IoControl(kIoDeviceState, nullptr, 0, out.data(), sizeof(out));
    // Written on failure as well, so the returned code has to be checked before state is used.
    state = out[0];
    return err;
}

uint32_t PortivoDriver::Open(const std::string& name, bool withReplyEvent, bool withNotificationEvent) {
    std::lock_guard guard(lock_);
    name_ = name.substr(0, 100);
    // Fails with kErrAlreadyOpen on an open device, before the event flags change.
    if (const uint32_t err = OpenDevice(name)) return err;
    replyEvent_ = replyEvent_ || withReplyEvent;
    notificationEvent_ = notificationEvent_ || withNotificationEvent;
    if (const uint32_t err = SetEvents(withReplyEvent, withNotificationEvent)) {
        CloseDevice();
        return err;
    }
    return 0;
}

void PortivoDriver::Close() {
    std::lock_guard guard(lock_);
    // The events are detached while calls still get through; after CloseDevice, IoControl would
    // refuse this one.
    if (open_) SetEvents(false, false);
    CloseDevice();
    replyEvent_ = notificationEvent_ = false;
}

uint32_t PortivoDriver::ReadNotification(PortivoMessage& record) {
    // Records of another kind are read and dropped. The loop ends with a notification or with an
    // error, and an empty queue is reported as an error too.
    for (;;) {
        if (const uint32_t err = ReadNotificationRecord(record)) return err;
        if (record.kind() == kKindNotification) return 0;
    }
}

uint32_t OpenForControl(PortivoClient& client, const std::string& name) {
    // Holding the client's lock from the check to the end keeps two threads from both finding it
    // closed. A client that is already open is left as it is and not activated again.
    std::lock_guard guard(static_cast<PortivoApiContext&>(client).lock_);
    if (static_cast<PortivoApiContext&>(client).open_) return 0;
    if (const uint32_t err = client.Open(name, true, true)) return err;
    uint32_t err = client.Activate(2);
    if (err == 0) err = client.Activate(3);
    if (err != 0) client.Close();
    return err;
}

uint32_t PortivoClient::transact(PortivoMessage& request, PortivoMessage& reply, int timeoutMs) {
    // lock_ is held until the answer is in, so transactions run one after another and calls from
    // other threads wait meanwhile.
    std::lock_guard guard(lock_);
    uint32_t number = counter_ + 1;
    // 0 is skipped on wrap-around: after 0xFFFFFFFF the next number is 1.
    if (number == 0) ++number;
    counter_ = number;
    request.setTransaction(number);
    if (const uint32_t err = Send(request)) return err;
    for (;;) {
        if (!open_) return kErrNotOpen;
        // The timeout applies to each wait and not to the whole exchange, so dropping a late reply
        // starts it afresh.
        switch (channel_.waitReply(timeoutMs)) {
            case WaitResult::signalled: break;
            case WaitResult::timedOut: return kErrTimeout;
            case WaitResult::failed: return kErrWaitFailed;
        }
        for (;;) {
            uint32_t err = ReadReply(reply);
            if (err == kErrQueueEmpty) break;  // wait again
            if (err != 0) return err;
            if (reply.kind() != kKindReply) continue;
            if (reply.transaction() != number) break;  // a late reply: dropped
            return 0;
        }
    }
}

uint32_t PortivoClient::sendRequest1001(int32_t rate, int timeoutMs) {
    PortivoMessage request(kKindRequest, kReqSampleRate), reply;
    request.setPayload(&rate, sizeof(rate));
    if (const uint32_t err = transact(request, reply, timeoutMs)) return err;
    // Three sources share the return value: the error from transact, the driver's own result word,
    // or kErrWrongReply when the reply carries another code.
    return reply.code() == kReplyResult ? uint32_t(reply.result()) : kErrWrongReply;
}

uint32_t PortivoClient::sendRequest1002(const std::array<int32_t, 3>& values) {
    PortivoMessage request(kKindRequest, kReqFormat), reply;
    request.setPayload(values.data(), sizeof(values));
    if (const uint32_t err = transact(request, reply, 30000)) return err;
    return reply.code() == kReplyResult ? uint32_t(reply.result()) : kErrWrongReply;
}

// ---- simulated driver

uint32_t SimPortivoDriver::openDevice(const std::string& path) {
    std::lock_guard guard(mutex_);
    if (!attached_ || path != std::string("\\\\.\\") + kDeviceName) return kErrFileNotFound;
    open_ = true;
    return 0;
}

void SimPortivoDriver::closeDevice() {
    std::lock_guard guard(mutex_);
    open_ = false;
    replyRegistered_ = notificationRegistered_ = false;
    // Waiters test open_ when woken, so a pending wait returns failed at once instead of running
    // to its timeout.
    changed_.notify_all();
}

void SimPortivoDriver::setAttached(bool attached) {
    std::lock_guard guard(mutex_);
    attached_ = attached;
}

void SimPortivoDriver::setHandler(Handler handler) {
    std::lock_guard guard(mutex_);
    handler_ = std::move(handler);
}

uint32_t SimPortivoDriver::ioControl(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize,
                                     size_t* returned) {
    std::unique_lock guard(mutex_);
    // Recorded before the checks, so ioControlCount also counts refused calls.
    ioCalls_.push_back(code);
    if (!open_ || !attached_) return kErrFileNotFound;
    // Copies no more than the caller's buffer holds and reports the number of bytes copied.
    auto put = [&](const void* data, size_t n) {
        std::memcpy(out, data, std::min(n, outSize));
        if (returned) *returned = std::min(n, outSize);
    };
    switch (code) {
        case kIoDriverInfo: {
            const uint32_t info[6] = {interfaceVersion, driverInfo[0], driverInfo[1],
                                      driverInfo[2], driverInfo[3], driverInfo[4]};
            put(info, sizeof(info));
            return 0;
        }
        case kIoSetEvents: {
            const auto* b = static_cast<const uint8_t*>(in);
            replyRegistered_ = inSize >= 16 && b[0] != 0;
            notificationRegistered_ = inSize >= 16 && b[8] != 0;
            return 0;
        }
        case kIoActivate: return 0;
        case kIoSend: {
            PortivoMessage request;
            std::memcpy(request.bytes.data(), in, std::min(inSize, PortivoMessage::kSize));
            requests_.push_back(request);
            // The lock must go before the handler or the default answer runs: either may end in
            // pushReply, which locks mutex_ itself, and one thread cannot lock a std::mutex twice.
            // The handler is copied first, so setHandler may replace it meanwhile.
            Handler handler = handler_;
            guard.unlock();
            if (handler) {
                handler(request, *this);
            } else {
                if (request.code() == kReqSampleRate) rate = request.word(32);
                if (request.code() == kReqFormat)
                    for (size_t i = 0; i < 3; ++i) format[i] = request.word(32 + 4 * i);
                reply(request, kReplyResult);
            }
            return 0;
        }
        case kIoReadReply:
        case kIoReadNotification: {
            auto& queue = code == kIoReadReply ? replies_ : notifications_;
            if (queue.empty()) return kErrQueueEmpty;
            put(queue.front().bytes.data(), PortivoMessage::kSize);
            queue.pop_front();
            return 0;
        }
        case kIoListA:
        case kIoListB: {
            const auto& list = code == kIoListA ? listA : listB;
            // words[0] gives the full count even beyond 96, but only 96 pairs fit. Each pair is an
            // index and the list's own code, which kIoListEntry uses to find the list again. Two
            // entries in listA give 2, 0, kIoListA, 1, kIoListA and then zeros.
            std::array<uint32_t, 193> words{};
            words[0] = uint32_t(list.size());
            for (size_t i = 0; i < list.size() && i < 96; ++i) words[1 + 2 * i] = uint32_t(i), words[2 + 2 * i] = code;
            put(words.data(), sizeof(words));
            return 0;
        }
        case kIoListEntry: {
            const auto* w = static_cast<const uint32_t*>(in);
            const auto& list = w[1] == kIoListA ? listA : listB;
            if (w[0] >= list.size()) return kErrFileNotFound;
            std::array<uint8_t, 108> entry{};
            const uint32_t type = list[w[0]].type;
            std::memcpy(entry.data() + 20, &type, 4);
            const auto& name = list[w[0]].name;
            // At most 41 two-byte units are copied, bytes 24 to 105 of 108, so the last two stay
            // zero and end the name.
            std::memcpy(entry.data() + 24, name.data(), std::min<size_t>(name.size(), 41) * 2);
            put(entry.data(), entry.size());
            return 0;
        }
        case kIoRateInfo: {
            std::array<uint32_t, 12> info{};
            info[0] = rate;
            // The 12 words hold the current rate, a count and up to 10 rates, hence the cap.
            info[1] = uint32_t(std::min<size_t>(rates.size(), 10));
            for (size_t i = 0; i < info[1]; ++i) info[2 + i] = rates[i];
            put(info.data(), sizeof(info));
            return 0;
        }
        case kIoFormatInfo: put(format.data(), sizeof(format)); return 0;
        case kIoDeviceState: {
            std::array<uint32_t, 9> out9{};
            out9[0] = deviceState;
            put(out9.data(), sizeof(out9));
            return 0;
        }
        default: return 1;  // invalid function
    }
}

namespace {
// The flags come by reference because they change while the wait has released the mutex. A signal
// raised before the wait ends it at once. It is a flag and not a count, so several pushes can end
// in one wake-up, and readers cannot expect one signal for each record.
WaitResult waitFor(std::unique_lock<std::mutex>& guard, std::condition_variable& cv, bool& signal, const bool& open,
                   const bool& registered, int timeoutMs) {
    if (!open || !registered) return WaitResult::failed;
    if (!cv.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return signal || !open; }))
        return WaitResult::timedOut;
    if (!open) return WaitResult::failed;
    signal = false;  // auto-reset
    return WaitResult::signalled;
}
}  // namespace

WaitResult SimPortivoDriver::waitReply(int timeoutMs) {
    std::unique_lock guard(mutex_);
    return waitFor(guard, changed_, replySignal_, open_, replyRegistered_, timeoutMs);
}

WaitResult SimPortivoDriver::waitNotification(int timeoutMs) {
    std::unique_lock guard(mutex_);
    return waitFor(guard, changed_, notificationSignal_, open_, notificationRegistered_, timeoutMs);
}

void SimPortivoDriver::pushReply(const PortivoMessage& record) {
    std::lock_guard guard(mutex_);
    replies_.push_back(record);
    replySignal_ = true;
    changed_.notify_all();
}

void SimPortivoDriver::reply(const PortivoMessage& request, uint32_t code, const void* payload, size_t n,
                             int32_t result) {
    PortivoMessage record(kKindReply, code);
    // Carrying over the request's transaction number is what lets transact accept the record.
    record.setTransaction(request.transaction());
    record.setResult(result);
    record.setPayload(payload, n);
    pushReply(record);
}

void SimPortivoDriver::notify(uint32_t code) { notifyAll({code}); }

// The codes are queued under one lock and raise a single signal, so a reader woken by it finds
// them all there.
void SimPortivoDriver::notifyAll(const std::vector<uint32_t>& codes) {
    std::lock_guard guard(mutex_);
    for (uint32_t code : codes) notifications_.push_back(PortivoMessage(kKindNotification, code));
    notificationSignal_ = true;
    changed_.notify_all();
}

std::vector<PortivoMessage> SimPortivoDriver::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

int SimPortivoDriver::ioControlCount(uint32_t code) const {
    std::lock_guard guard(mutex_);
    int n = 0;
    for (uint32_t c : ioCalls_) n += c == code ? 1 : 0;
    return n;
}

}  // namespace Lumivex
