/*
 * Controls a device through its Portivo driver: reads and sets rate, format and model-specific
 * values, and passes driver notifications on. CPortivoControllerWin32 owns the client and a thread
 * that opens the device if need be, waits for notifications and hands the records to its
 * listeners. CPortivoDeviceControlBase is such a listener; it asks the driver for the new state or
 * rate and calls its own listeners on that same thread. The model classes build their commands on
 * sendCommand, poll and Transact, and CPortivoDeviceCreator picks one by driver name. Destroying
 * the controller stops and joins the thread.
 */
#include <player/device/PortivoControl.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace Lumivex {

using namespace portivo;

// ---- controller

CPortivoControllerWin32::CPortivoControllerWin32(PortivoChannel& channel, std::string deviceName)
    : client_(channel), name_(deviceName.substr(0, 127)) {
    // A failed open is not fatal: ready_ stays false and the thread tries again. The thread starts
    // last because run uses client_ and ready_ at once.
    ready_ = tryOpen();
    thread_ = std::thread([this] { run(); });
}

CPortivoControllerWin32::~CPortivoControllerWin32() {
    {
        // stop_ is set before the client is closed, so that a thread still trying to open the
        // device sees it and returns instead of trying on.
        std::lock_guard guard(stopMutex_);
        stop_ = true;
    }
    stopCv_.notify_all();
    client_.Close();  // wakes the thread's wait
    thread_.join();
}

bool CPortivoControllerWin32::tryOpen() { return client_.isOpen() || OpenForControl(client_, name_) == 0; }

void CPortivoControllerImp::addListener(CPortivoMessageListener* listener) { listeners_.push_back(listener); }

void CPortivoControllerImp::removeListener(CPortivoMessageListener* listener) {
    // Runs backwards so that erasing does not shift entries still to be visited. addListener
    // accepts duplicates, and here every copy goes.
    for (size_t i = listeners_.size(); i-- > 0;)
        if (listeners_[i] == listener) listeners_.erase(listeners_.begin() + std::ptrdiff_t(i));
}

void CPortivoControllerWin32::run() {
    // Waits up to ms milliseconds, less if the destructor notifies; 0 only reads the flag.
    auto stopping = [this](int ms) {
        std::unique_lock guard(stopMutex_);
        if (ms > 0) stopCv_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stop_; });
        return stop_;
    };
    while (!stopping(0)) {
        // The 200 ms limit brings the loop back to its check of stop_ even when nothing happens.
        // Without a registered event the wait is skipped, and stopping(200) below paces the
        // attempts to open.
        const WaitResult woke = client_.hasNotificationEvent() ? client_.channel().waitNotification(200)
                                                                : WaitResult::failed;
        if (!ready_) {
            if (stopping(200)) return;
            ready_ = tryOpen();
        }
        if (woke != WaitResult::signalled) continue;
        PortivoMessage record;
        // One signal can stand for several records, so the queue is read until it gives an error.
        while (client_.ReadNotification(record) == 0) {
            for (CPortivoMessageListener* listener : listeners_) listener->onDriverMessage(record);
        }
    }
}

std::array<uint32_t, 7> CPortivoControllerWin32::QueryDriverInfo() {
    std::array<uint32_t, 7> out{};
    std::array<uint32_t, 6> d{};
    // The driver's words are put in another order and the last one is split: bit 0 is inverted,
    // bit 1 taken as it is. d[5] = 2 gives 1 and 1, d[5] = 1 gives 0 and 0. A failed read leaves
    // zeros.
    if (client_.GetDriverInfo(d) == 0)
        out = {d[2], d[3], d[4], d[0], d[1], (d[5] & 1) == 0 ? 1u : 0u, (d[5] >> 1) & 1};
    return out;
}

int CPortivoControllerWin32::QueryDeviceState() {
    uint32_t state = 0;
    if (client_.GetDeviceState(state) != 0 || state < 1 || state > 6) return 0;
    return int(state);
}

void CPortivoControllerWin32::QueryStatus(uint8_t& a, uint8_t& b, uint8_t& c) {
    a = b = c = 0;
    PortivoMessage request(kKindRequest, kReqStatus), reply;
    if (Transact(request, reply) && reply.payloadLength() >= 3) {
        a = reply.payload()[0];
        b = reply.payload()[1];
        c = reply.payload()[2];
    }
}

std::vector<uint32_t> CPortivoControllerWin32::GetSupportedSampleRates() {
    std::array<uint32_t, 12> info{};
    std::vector<uint32_t> rates;
    // The driver's count is capped at 10, as two of the 12 words come before the rates.
    if (client_.GetRateInfo(info) == 0)
        for (uint32_t i = 0; i < std::min<uint32_t>(info[1], 10); ++i) rates.push_back(info[2 + i]);
    return rates;
}

uint32_t CPortivoControllerWin32::GetSampleRate() {
    std::array<uint32_t, 12> info{};
    return client_.GetRateInfo(info) == 0 ? info[0] : 0;
}

uint32_t CPortivoControllerWin32::SetSampleRate(uint32_t rate) {
    if (!client_.isOpen()) return 0;
    const uint32_t current = GetSampleRate();
    if (rate == current) return current;
    return client_.sendRequest1001(int32_t(rate), 30000);
}

uint32_t CPortivoControllerWin32::SetFormat(int mode, int a, int b) {
    if (!client_.isOpen()) return 0;
    // Values out of range become 5, 3 and 3: SetFormat(7, 1, -1) asks for {5, 1, 3}. If the driver
    // already reports that format, no request is sent.
    if (mode < 0 || mode > 4) mode = 5;
    if (a < 0 || a > 2) a = 3;
    if (b < 0 || b > 2) b = 3;
    std::array<uint32_t, 8> info{};
    if (client_.GetFormatInfo(info) == 0 && info[0] == uint32_t(mode) && info[1] == uint32_t(a) &&
        info[2] == uint32_t(b))
        return 0;
    return client_.sendRequest1002({mode, a, b});
}

void CPortivoControllerWin32::GetFormat(int& mode, int& a, int& b) {
    // 6, 4 and 4 lie one above the highest accepted words and remain where nothing usable was
    // read: words 2, 9, 0 give mode 2, a 4, b 0.
    mode = 6, a = 4, b = 4;
    std::array<uint32_t, 8> info{};
    if (client_.GetFormatInfo(info) != 0) return;
    if (info[0] <= 5) mode = int(info[0]);
    if (info[1] <= 3) a = int(info[1]);
    if (info[2] <= 3) b = int(info[2]);
}

uint32_t CPortivoControllerWin32::formatWord(size_t index) {
    std::array<uint32_t, 8> info{};
    return index < info.size() && client_.GetFormatInfo(info) == 0 ? info[index] : 0;
}

uint32_t CPortivoControllerWin32::GetListACount() {
    std::array<uint32_t, 193> list{};
    return client_.GetListA(list) == 0 ? list[0] : 0;
}

uint32_t CPortivoControllerWin32::GetListBCount() {
    std::array<uint32_t, 193> list{};
    return client_.GetListB(list) == 0 ? list[0] : 0;
}

PortivoListEntry CPortivoControllerWin32::listEntry(bool second, uint32_t index) {
    PortivoListEntry out;
    std::array<uint32_t, 193> list{};
    // list[0] may be larger than the 96 pairs that fit, so both limits are tested. Index 3 takes
    // words 7 and 8.
    if ((second ? client_.GetListB(list) : client_.GetListA(list)) != 0 || index >= list[0] || index >= 96) return out;
    std::array<uint8_t, 108> entry{};
    if (client_.GetListEntry(list[1 + 2 * index], list[2 + 2 * index], entry) != 0) return out;
    // 42 units from byte 24 reach exactly to the end of the 108 bytes; a shorter name ends at its
    // first zero.
    for (size_t i = 0; i < 42; ++i) {
        const char16_t c = char16_t(entry[24 + 2 * i] | entry[25 + 2 * i] << 8);
        if (c == 0) break;
        out.name.push_back(c);
    }
    uint32_t type = 0;
    std::memcpy(&type, entry.data() + 20, 4);
    out.type = type <= 2 ? int32_t(type) : 3;
    return out;
}

PortivoListEntry CPortivoControllerWin32::GetListAEntry(uint32_t index) { return listEntry(false, index); }
PortivoListEntry CPortivoControllerWin32::GetListBEntry(uint32_t index) { return listEntry(true, index); }

bool CPortivoControllerWin32::Transact(PortivoMessage& request, PortivoMessage& reply) {
    return client_.transact(request, reply, 3000) == 0;
}

// ---- control base

CPortivoDeviceControlBase::CPortivoDeviceControlBase(PortivoChannel& channel, const std::string& deviceName)
    : controller_(std::make_unique<CPortivoControllerWin32>(channel, deviceName)) {
    controller_->addListener(this);
}

CPortivoDeviceControlBase::~CPortivoDeviceControlBase() {
    // Listening ends first; reset then joins the controller's thread, so no callback from it is
    // running when the other members go.
    controller_->removeListener(this);
    controller_.reset();
}

void CPortivoDeviceControlBase::onDriverMessage(const PortivoMessage& record) {
    // The record serves only for its code. The new value is asked from the driver, so listeners
    // get the one valid at the time of the query.
    switch (record.code()) {
        case kNoteState: {
            const int state = QueryDeviceState();
            for (auto* l : listeners_) l->onStateChanged(state);
            break;
        }
        case kNoteRate: {
            const int rate = int(GetSampleRate());
            for (auto* l : listeners_) l->onSampleRateChanged(rate);
            break;
        }
        case kNoteEvent:
            for (auto* l : listeners_) l->onEvent3030();
            break;
        default: break;
    }
}

bool CPortivoDeviceControlBase::sendCommand(uint32_t code, uint8_t subCommand, int32_t count,
                                            PortivoMessage& reply) {
    // The 16 bytes are the sub-command, seven zeros, a 1 at offset 8 and count at offset 12.
    std::array<uint8_t, 16> payload{};
    payload[0] = subCommand;
    const int32_t one = 1;
    std::memcpy(payload.data() + 8, &one, 4);
    std::memcpy(payload.data() + 12, &count, 4);
    PortivoMessage request(kKindRequest, code);
    request.setPayload(payload.data(), payload.size());
    return Transact(request, reply);
}

int CPortivoDeviceControlBase::poll(uint8_t subCommand, int highestAccepted) {
    // Ends early on an accepted value, or with 0 on 255; anything else above highestAccepted is
    // asked again, up to ten times without a pause. A failed or short reply leaves v at 0, which
    // counts as an accepted 0. With highestAccepted 1, the answers 7 and then 1 return 1.
    for (int attempt = 0; attempt < 10; ++attempt) {
        PortivoMessage reply;
        int v = 0;
        if (sendCommand(kReqRead, subCommand, 1, reply) && reply.payloadLength() >= 12) v = reply.payload()[0];
        if (v == 255) return 0;
        if (v <= highestAccepted) return v;
    }
    return 0;
}

void CPortivoDeviceControlBase::tellDeviceRate(uint32_t rate) {
    // Nothing is sent in state 4. A failed state query reads as 0, so the rate still goes out
    // then.
    if (QueryDeviceState() == 4) return;
    PortivoMessage request(kKindRequest, kReqDeviceRate), reply;
    const int32_t value = int32_t(rate);
    request.setPayload(&value, 4);
    Transact(request, reply);
}

// ---- per model

namespace {
void notifyControlEvent(const std::vector<CPortivoControlListener*>& listeners) {
    for (auto* l : listeners) l->onControlEvent();
}
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
}  // namespace

CQR44UControl::CQR44UControl(PortivoChannel& channel) : CPortivoDeviceControlBase(channel, kDeviceName) {
    tellDeviceRate(GetSampleRate());
}

void CQR44UControl::NotifyControlEvent() {
    // Reads one event per turn until a number outside known comes. A failed or short read leaves r
    // zeroed, which gives e = 0 and so ends the loop too.
    for (;;) {
        PortivoMessage reply;
        uint8_t r[12] = {};
        if (sendCommand(kReqRead, 0x80, 4, reply) && reply.payloadLength() >= 12) std::memcpy(r, reply.payload(), 12);
        // The top bit is masked off: r[0] = 0x90 with r[1] = 5 is event 16 and calls
        // onEvent16(-5).
        const int e = r[0] & 0x7F;
        static constexpr int known[] = {1, 16, 17, 18, 19, 20, 21, 22, 32, 33, 48, 49};
        if (std::find(std::begin(known), std::end(known), e) == std::end(known)) return;
        for (auto* base : listeners_) {
            // The list holds the general listener type, so listeners without this model's event
            // methods are passed over.
            auto* l = dynamic_cast<CQR44UControlListener*>(base);
            if (l == nullptr) continue;
            switch (e) {
                case 1: l->onEvent1(r[1]); break;
                case 16: l->onEvent16(-int(r[1])); break;
                case 17: l->onEvent17(-int(r[1])); break;
                case 18: l->onEvent18(r[1]); break;
                case 19: l->onEvent19(r[1]); break;
                case 20: l->onEvent20(r[1]); break;
                case 21: l->onEvent21(r[1] != 0); break;
                case 22: l->onEvent22(r[1]); break;
                case 32: l->onEvent32(le32(r + 1), r[2] != 0); break;
                // The high byte loses its top bit: r[1] = 0x81 and r[2] = 0x10 give 1 * 256 + 16 =
                // 272.
                case 33: l->onEvent33((r[1] & 0x7F) * 256 + r[2]); break;
                case 48: l->onEvent48(le32(r + 1), (r[2] & 0x7F) * 256 + r[3]); break;
                case 49: l->onEvent49(le32(r + 1), (r[2] & 0x7F) * 256 + r[3]); break;
                default: break;
            }
        }
    }
}

int CQR44UControl::GetControlValue() { return GetListBEntry(0).type == 2 ? 1 : 0; }

void CQR44UControl::SetSampleRate(uint32_t rate) {
    // The driver changes over first; the device is then told the rate whatever the driver
    // answered.
    CPortivoDeviceControlBase::SetSampleRate(rate);
    tellDeviceRate(rate);
}

CHbDacAControl::CHbDacAControl(PortivoChannel& channel) : CPortivoDeviceControlBase(channel, kDeviceName) {
    tellDeviceRate(GetSampleRate());
}
void CHbDacAControl::NotifyControlEvent() { notifyControlEvent(listeners_); }
void CHbDacAControl::SetControlValue(int value) {
    PortivoMessage reply;
    // Only 1 selects sub-command 24; any other value sends 23.
    sendCommand(kReqCommand, value == 1 ? 24 : 23, 0, reply);
}
int CHbDacAControl::GetControlValue() { return poll(0x57, 1); }
void CHbDacAControl::SetSampleRate(uint32_t rate) {
    CPortivoDeviceControlBase::SetSampleRate(rate);
    tellDeviceRate(rate);
}

CHbDacSControl::CHbDacSControl(PortivoChannel& channel) : CPortivoDeviceControlBase(channel, kDeviceName) {
    tellDeviceRate(GetSampleRate());
}
void CHbDacSControl::NotifyControlEvent() { notifyControlEvent(listeners_); }
void CHbDacSControl::SetControlValue(int value) {
    PortivoMessage request(kKindRequest, kReqSetByte), reply;
    // Just the low byte goes out: 256 is sent as 0.
    const uint8_t byte = uint8_t(value);
    request.setPayload(&byte, 1);
    Transact(request, reply);
}
int CHbDacSControl::GetControlValue() {
    PortivoMessage request(kKindRequest, kReqGetByte), reply;
    // A failed transaction reads as 1, so it differs from a reply that came without its byte.
    if (!Transact(request, reply)) return 1;
    // A reply without its byte reads as 0.
    return reply.payloadLength() >= 1 ? reply.payload()[0] : 0;
}
void CHbDacSControl::SetSampleRate(uint32_t rate) {
    CPortivoDeviceControlBase::SetSampleRate(rate);
    tellDeviceRate(rate);
}

void CTdDacControl::NotifyControlEvent() { notifyControlEvent(listeners_); }
void CTdDacControl::SetControlValue(int value) {
    // lock_ is held for the whole command, as it is for the up to ten reads of a poll, so calls
    // from several threads do not mix.
    std::lock_guard guard(lock_);
    PortivoMessage reply;
    sendCommand(kReqCommand, value == 1 ? 24 : 23, 0, reply);
}
int CTdDacControl::GetControlValue() {
    std::lock_guard guard(lock_);
    return poll(0x57, 1);
}
int CTdDacControl::GetControlValue2() {
    std::lock_guard guard(lock_);
    return poll(0x58, 2);
}

// ---- creator

namespace {
// rfind starting at 0 can match only at the front, so a miss does not search the rest of the
// string.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

// Accepts four full driver names and, for three of the models, a short name followed by a space,
// which keeps longer model names from matching. The new control already tries to open the device
// in its constructor. Any other name gives null, which the caller has to check.
std::unique_ptr<CPortivoDeviceControlBase> CPortivoDeviceCreator::create(const std::string& name,
                                                                        PortivoChannel& channel) {
    if (name == "VARN QR-44U ASIO Driver" || startsWith(name, "QR-44U ")) return std::make_unique<CQR44UControl>(channel);
    if (name == "VARN HBDAC-A ASIO Driver" || startsWith(name, "HBDAC-A "))
        return std::make_unique<CHbDacAControl>(channel);
    if (name == "VARN HBDAC-S ASIO Driver" || startsWith(name, "HBDAC-S "))
        return std::make_unique<CHbDacSControl>(channel);
    if (name == "VARN USB Audio Device Driver") return std::make_unique<CTdDacControl>(channel);
    return nullptr;
}

// Covers the full names only; a short name that create accepts by its prefix gives false here. The
// two lists have to be kept in step by hand.
bool isControlledDriverName(const std::string& name) {
    return name == "VARN QR-44U ASIO Driver" || name == "VARN HBDAC-A ASIO Driver" ||
           name == "VARN HBDAC-S ASIO Driver" || name == "VARN USB Audio Device Driver";
}

}  // namespace Lumivex
