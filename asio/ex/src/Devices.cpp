/*
 * Finds the multi-channel devices through the Windows setup API and runs control requests and
 * streaming transfers on them. A device list holds information records that open the control
 * interface afresh for each request, while a streaming device keeps one overlapped handle and two
 * buffer halves per direction. A group applies each operation to its devices in order, under a
 * lock that guards the device vector. Opening a device or setting its rate fixes the channel
 * counts from which openStream sizes the buffers, so the rate has to be set before the stream is
 * opened. After that, transfers are issued and waited for by half, 0 or 1.
 */
#include <asio/ex/Devices.h>

#include <asio/ex/Settings.h>

#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>
#include <platform/win32/SetupApi.h>
#include <platform/win32/Trace.h>
#include <platform/win32/Windows.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace varn_asio::ex {

using namespace platform::win32;
namespace devsim = platform::devsim;

namespace {

const TraceProvider& devicesTrace() {
    static const TraceProvider provider("VARN_EX_AUDIO_DEVICE_ASIO");
    return provider;
}

// Changes A to Z and nothing else, so the result does not depend on the locale. Device paths and
// instance ids are compared without regard to case.
std::u16string lowerAscii(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

// 0x96 is 10010110, four ones and four zeros, so it averages to the middle level in DSD. Zero
// bytes would be a constant extreme there, not silence.
constexpr std::byte kDeviceDsdIdle{0x96};

}  // namespace

// ---- DeviceAccessMutex ----

DeviceAccessMutex::~DeviceAccessMutex() { close(); }

// Closing first keeps a second open from leaking the handle. The mutex is named, so processes that
// open it share one object, and it is created unowned: lock() has to be called to hold it.
bool DeviceAccessMutex::open() {
    close();
    SECURITY_ATTRIBUTES sa;
    sa.bInheritHandle = TRUE;
    handle_ = CreateMutexW(&sa, FALSE, kDeviceAccessMutexName);
    return handle_ != nullptr;
}

void DeviceAccessMutex::close() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
}

bool DeviceAccessMutex::lock() {
    if (handle_ == nullptr) return false;
    const DWORD w = WaitForSingleObject(handle_, INFINITE);
    // An abandoned mutex, whose last owner ended without releasing it, is still handed to the
    // waiter. It counts as locked, so that it gets released again.
    return w == WAIT_OBJECT_0 || w == WAIT_ABANDONED_0;
}

// Takes the result of lock(), so a thread that failed to get the mutex does not try to release it.
void DeviceAccessMutex::unlock(bool owned) {
    if (owned && handle_ != nullptr) ReleaseMutex(handle_);
}

// ---- CExDeviceInfo ----

bool CExDeviceInfo::transfer(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    HANDLE h = CreateFileW(asioPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        devicesTrace().error("cannot open the device's control interface", GetLastError());
        return false;
    }
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(h, code, in, inSize, out, outSize, &got, nullptr);
    // Saved because CloseHandle may change the last error, and queryDeviceName decides by it
    // whether the name was merely too long for its probe.
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (returned != nullptr) *returned = got;
    SetLastError(error);
    return ok != FALSE;
}

bool CExDeviceInfo::readExact(DWORD code, void* out, DWORD size) const {
    DWORD got = 0;
    if (!transfer(code, nullptr, 0, out, size, &got)) return false;
    if (got == size) return true;
    // The request itself succeeded, so a short answer has left no error code of its own.
    SetLastError(ERROR_INVALID_DATA);
    return false;
}

bool CExDeviceInfo::writeData(DWORD code, const void* in, DWORD size) const {
    return transfer(code, in, size, nullptr, 0, nullptr);
}

bool CExDeviceInfo::command(DWORD code) const { return transfer(code, nullptr, 0, nullptr, 0, nullptr); }

bool CExDeviceInfo::readWord(DWORD code, uint32_t& value) const { return readExact(code, &value, 4); }

bool CExDeviceInfo::getRateRange() { return readExact(devsim::IOCTL_ASIO_GET_RATE_RANGE, &rateRange, 8); }

// A failure here makes init reject the record, whereas CExAsioDevice::open takes the same failure
// as no DSD and goes on.
bool CExDeviceInfo::queryDsdSupport() {
    if (readWord(devsim::IOCTL_ASIO_GET_DSD_SUPPORT, dsdSupport)) return true;
    dsdSupport = 0;
    return false;
}

// 0 stands for a failed read as well as for a device that reports 0.
uint32_t CExDeviceInfo::readSampleRate() const {
    uint32_t rate = 0;
    return readWord(devsim::IOCTL_ASIO_GET_SAMPLE_RATE, rate) ? rate : 0;
}

bool CExDeviceInfo::writeSampleRate(uint32_t rate) const {
    return writeData(devsim::IOCTL_ASIO_SET_SAMPLE_RATE, &rate, sizeof rate);
}

bool CExDeviceInfo::readProcessingState(uint32_t& state) const {
    return readWord(devsim::IOCTL_ASIO_GET_PROCESSING_STATE, state);
}

bool CExDeviceInfo::processingOn() const { return command(devsim::IOCTL_ASIO_PROCESSING_ON); }

bool CExDeviceInfo::processingOff() const { return command(devsim::IOCTL_ASIO_PROCESSING_OFF); }

bool CExDeviceInfo::readParameter(bool inputSide, void* buffer, DWORD size) const {
    return readExact(inputSide ? devsim::IOCTL_ASIO_GET_INPUT_PARAMETER : devsim::IOCTL_ASIO_GET_OUTPUT_PARAMETER, buffer,
                     size);
}

bool CExDeviceInfo::writeParameter(bool inputSide, const void* data, DWORD size) const {
    return writeData(inputSide ? devsim::IOCTL_ASIO_SET_INPUT_PARAMETER : devsim::IOCTL_ASIO_SET_OUTPUT_PARAMETER, data,
                     size);
}

bool CExDeviceInfo::queryInfoWord() { return readWord(devsim::IOCTL_ASIO_GET_INFO_WORD, infoWord); }

bool CExDeviceInfo::queryDeviceName() {
    // The first request has room for a 4-byte character count and one UTF-16 unit. It may succeed
    // in full or end with ERROR_MORE_DATA; both leave the count to be read from the probe.
    std::byte probe[6] = {};
    DWORD got = 0;
    const bool ok = transfer(devsim::IOCTL_ASIO_GET_DEVICE_NAME, nullptr, 0, probe, 6, &got);
    if (!(ok && got == 6) && !(!ok && GetLastError() == ERROR_MORE_DATA)) return false;
    uint32_t n = 0;
    std::memcpy(&n, probe, 4);
    if (n >= 128) return false;  // the name field holds 127 characters
    // Count, text and terminator: a name of 10 characters takes 4 + 20 + 2 = 26 bytes. The second
    // answer must have exactly this size, so a name whose length changed in between is refused.
    std::vector<std::byte> reply(size_t{n} * 2 + 6);
    const DWORD size = static_cast<DWORD>(reply.size());
    if (!transfer(devsim::IOCTL_ASIO_GET_DEVICE_NAME, nullptr, 0, reply.data(), size, &got) || got != size) return false;
    deviceName.assign(n, u'\0');
    std::memcpy(deviceName.data(), reply.data() + 4, size_t{n} * 2);
    // Cuts the name at its first null, in case the text is shorter than its count.
    deviceName = deviceName.c_str();
    return true;
}

bool CExDeviceInfo::init(const std::u16string& basePath, const std::u16string& desc, const std::u16string& id,
                         bool processorPaths) {
    // Has to be set before the queries below, which open this path. If one of them fails,
    // refresh() drops the record.
    asioPath = basePath + u"\\asio";
    if (processorPaths) {
        outputProcessorPath = basePath + u"\\oaproc";
        inputProcessorPath = basePath + u"\\iaproc";
    }
    description = desc;
    instanceId = id;
    return getRateRange() && queryDsdSupport() && queryDeviceName() && queryInfoWord();
}

// ---- CExDeviceList ----

bool CExDeviceList::refresh() {
    clear();
    const GUID_TEXT audio{devsim::kAudioInterfaceClass};
    HDEVINFO set = SetupDiGetClassDevsW(audio, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // This is the one failure that refresh reports. Devices skipped below do not change the
    // result, so true with an empty list is possible.
    if (set == INVALID_HANDLE_VALUE) return false;
    bool result = true;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, audio, index, &data)) break;
        // The panel's 32-bit build had a detail record two bytes smaller.
        const DWORD detailBytes = kind_ == DeviceListKind::ControlPanel ? 526 : 528;
        // The vector starts zeroed and is 4 bytes longer than the size passed on, so the device
        // path ends in a null even if it fills the record.
        std::vector<std::byte> detailBuffer(detailBytes + 4);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detailBuffer.data());
        detail->cbSize = kInterfaceDetailFixedSize;
        SP_DEVINFO_DATA device;
        DWORD required = 0;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, detailBytes, &required, &device)) {
            devicesTrace().error("interface detail", GetLastError());
            continue;
        }
        // Zeroed, with the last unit held back from the call, so the text is terminated whatever
        // is returned. The description buffer below works the same way.
        char16_t service[64] = {};
        DWORD type = 0;
        if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_SERVICE, &type, service, sizeof service - 2, &required) ||
            std::u16string_view(service) != devsim::kMultiChannelService)
            continue;
        // Lower case lets the search find the suffix however it is spelled. The path is cut there
        // to give the base for init: "dev\wave1" becomes "dev", then "dev\asio".
        std::u16string path = lowerAscii(std::u16string(detail->DevicePath));
        const size_t wave = path.find(u"\\wave");
        if (path.size() > 260 || wave == std::u16string::npos) continue;
        path.resize(wave);
        char16_t desc[128] = {};
        if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, &type, desc, sizeof desc - 2, &required))
            continue;
        // An instance id that the settings value cannot hold is not listed:
        // the driver could never store it as its selected device.
        char16_t id[kSelectedChars + 1] = {};
        if (!SetupDiGetDeviceInstanceIdW(set, &device, id, kSelectedChars + 1, &required)) continue;
        auto record = std::make_unique<CExDeviceInfo>();
        if (record->init(path, desc, id, kind_ == DeviceListKind::DriverAndService))
            records_.push_back(std::move(record));
    }
    SetupDiDestroyDeviceInfoList(set);
    // UTF-16 units compare as unsigned numbers: a name that starts another sorts first.
    if (kind_ == DeviceListKind::DriverAndService)
        std::stable_sort(records_.begin(), records_.end(),
                         [](const auto& a, const auto& b) { return a->deviceName < b->deviceName; });
    return result;
}

// Returns the number of records when nothing matches, so the result must be compared with the size
// before it is used as an index.
size_t CExDeviceList::indexOfInstanceId(std::u16string_view text) const {
    const std::u16string wanted = lowerAscii(std::u16string(text));
    for (size_t i = 0; i < records_.size(); ++i)
        if (lowerAscii(records_[i]->instanceId) == wanted) return i;
    return records_.size();
}

HDEVNOTIFY registerInterfaceArrival(HWND window) {
    // KSCATEGORY_AUDIO {6994AD04-93EF-11D0-A3CC-00A0C9223196} in its binary layout.
    static constexpr uint8_t kAudioCategory[16] = {0x04, 0xAD, 0x94, 0x69, 0xEF, 0x93, 0xD0, 0x11,
                                                   0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96};
    // 32 is the structure's own size: three 4-byte fields, the 16-byte class id and one name unit
    // padded to 4 bytes.
    DEV_BROADCAST_DEVICEINTERFACE_W filter{32, DBT_DEVTYP_DEVICEINTERFACE, 0, {}, {0}};
    std::memcpy(filter.dbcc_classguid, kAudioCategory, 16);
    return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// ---- CExAsioDevice ----

CExAsioDevice::~CExAsioDevice() { close(); }

bool CExAsioDevice::open(const std::u16string& path, const std::u16string& id, const std::u16string& desc) {
    close();
    // With an overlapped handle each request needs an OVERLAPPED of its own, which control(),
    // read() and write() supply.
    handle_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    controlEvent_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (controlEvent_ == nullptr) {
        close();
        return false;
    }
    instanceId = id;
    description = desc;
    model = findModel(instanceId);
    bool ok = readWord(devsim::IOCTL_ASIO_GET_SAMPLE_RATE, rate);
    if (ok && rate == 0) rate = 44100;
    DWORD got = 0;
    ok = ok && control(devsim::IOCTL_ASIO_GET_RATE_RANGE, nullptr, 0, &rateRange, 8, &got) && got == 8;
    if (!ok) {
        close();
        return false;
    }
    rateInfos.clear();
    // The table ascends, so the loop can stop at the first rate above the range. A known model is
    // held to the rates in its latency table, because latency() fails without a row. A rate whose
    // request fails is left out.
    for (uint32_t r : kStandardRates) {
        if (r < rateRange.lowest) continue;
        if (r > rateRange.highest) break;
        if (model != nullptr && model->row(r) == nullptr) continue;
        RateInfo info{r, 0, 0, 0, 0};
        if (control(devsim::IOCTL_ASIO_GET_RATE_INFO, &info, sizeof info, &info, sizeof info, &got) && got == sizeof info)
            rateInfos.push_back(info);
    }
    // With no usable rate the range is inverted, lowest above highest, so it overlaps nothing and
    // the group's rateRange() comes out as {0, 0}.
    rateRange = rateInfos.empty() ? RateRange{0xFFFFFFFFu, 0} : RateRange{rateInfos.front().rate, rateInfos.back().rate};
    if (!readWord(devsim::IOCTL_ASIO_GET_DSD_SUPPORT, dsdSupport)) dsdSupport = 0;
    if (!control(devsim::IOCTL_ASIO_GET_LATENCY_FACTOR, nullptr, 0, &latencyFactor, 4, &got)) {
        close();
        return false;
    }
    // Needs both rate and rateInfos, so it comes last.
    takeChannels();
    return true;
}

// Counts and widths are taken from the low 16 bits. With both directions present the narrower
// width applies: 24-bit inputs and 32-bit outputs give 24. With no channels at all bits keeps its
// earlier value, and a rate without an entry in rateInfos gives zero channels.
void CExAsioDevice::takeChannels() {
    for (const auto& info : rateInfos) {
        if (info.rate != rate) continue;
        inputs = info.inputChannels & 0xFFFF;
        outputs = info.outputChannels & 0xFFFF;
        if (inputs == 0 && outputs != 0)
            bits = info.outputBits & 0xFFFF;
        else if (outputs == 0 && inputs != 0)
            bits = info.inputBits & 0xFFFF;
        else if (inputs != 0)
            bits = std::min(info.inputBits, info.outputBits) & 0xFFFF;
        return;
    }
    inputs = outputs = 0;
}

// Copes with a device that is closed or only half opened, since open() calls it first and again on
// its failure paths.
void CExAsioDevice::close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (controlEvent_ != nullptr) CloseHandle(controlEvent_);
    controlEvent_ = nullptr;
    releaseSlots();
    inputs = outputs = 0;
}

bool CExAsioDevice::control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    // Requests share one event, so two at a time could each take the other's completion for their
    // own.
    std::lock_guard lock(lock_);
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED ov{};
    ov.hEvent = controlEvent_;
    DWORD got = 0;
    // The kernel driver completes these at once: pending counts as failure.
    if (!DeviceIoControl(handle_, code, in, inSize, out, outSize, &got, &ov)) {
        devicesTrace().error("control request failed", GetLastError());
        return false;
    }
    if (!GetOverlappedResult(handle_, &ov, &got, TRUE)) return false;
    if (returned != nullptr) *returned = got;
    return true;
}

bool CExAsioDevice::readWord(DWORD code, uint32_t& value) {
    DWORD got = 0;
    return control(code, nullptr, 0, &value, 4, &got) && got == 4;
}

bool CExAsioDevice::setRate(uint32_t deviceRate) {
    if (!control(devsim::IOCTL_ASIO_SET_SAMPLE_RATE, &deviceRate, 4, nullptr, 0, nullptr)) return false;
    // Changed only once the device has accepted the rate. Buffers of an open stream keep their
    // size until the next openStream.
    rate = deviceRate;
    takeChannels();
    return true;
}

void CExAsioDevice::releaseSlots() {
    for (auto* slots : {reads, writes})
        for (int h = 0; h < 2; ++h) {
            if (slots[h].event != nullptr) CloseHandle(slots[h].event);
            slots[h] = IoSlot{};
        }
}

bool CExAsioDevice::openStream(uint32_t frames, uint32_t b, bool gi, bool go, uint32_t percent, uint16_t format) {
    sampleFormat = format;
    waitsOnReads = gi;
    releaseSlots();
    for (int h = 0; h < 2; ++h) {
        // For example, 512 frames with 8 inputs and b = 4 make 16384 bytes for each half. A
        // direction without channels keeps an empty buffer, which read() and write() take as
        // nothing to do.
        if (inputs > 0) reads[h].buffer.resize(size_t{frames} * inputs * b);
        if (outputs > 0) writes[h].buffer.resize(size_t{frames} * outputs * b);
    }
    // Comes after sampleFormat is set and the buffers are sized, as it depends on both. The first
    // halves sent are then silence.
    fillIdle();
    bool ok = true;
    for (int h = 0; h < 2 && ok; ++h) {
        // One direction gets events: reads if gi is set, otherwise writes. wait() picks the same
        // side through waitsOnReads.
        IoSlot& slot = gi ? reads[h] : writes[h];
        if (!gi && !go) break;
        // Created signalled and with manual reset. A slot with an empty buffer gets no transfer
        // and its event is not reset, so the wait for it ends at once instead of blocking.
        slot.event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        ok = slot.event != nullptr;
    }
    const devsim::StreamOpenRecord record{frames, gi ? 1u : 0u, go ? 1u : 0u, percent, format};
    ok = ok && control(devsim::IOCTL_ASIO_OPEN_STREAM, &record, sizeof record, nullptr, 0, nullptr);
    if (!ok) releaseSlots();
    return ok;
}

// The slots are released even when the device refuses the command; the result only tells the
// caller about it.
bool CExAsioDevice::closeStream() {
    const bool ok = command(devsim::IOCTL_ASIO_CLOSE_STREAM);
    releaseSlots();
    return ok;
}

bool CExAsioDevice::read(int half) {
    IoSlot& s = reads[half];
    if (s.buffer.empty()) return true;
    s.overlapped = OVERLAPPED{};
    s.overlapped.hEvent = s.event;
    // Must happen before the transfer is issued, or wait() would see the previous completion.
    // Unlike in control(), a pending request is the normal case here and counts as success.
    if (s.event != nullptr) ResetEvent(s.event);
    s.issued = true;
    if (ReadFile(handle_, s.buffer.data(), static_cast<DWORD>(s.buffer.size()), nullptr, &s.overlapped)) return true;
    return GetLastError() == ERROR_IO_PENDING;
}

// Asks without waiting. Only a write still in progress gives false; one that has ended, with or
// without an error, is done.
bool CExAsioDevice::writeDone(int half) {
    IoSlot& s = writes[half];
    if (!s.issued) return true;
    DWORD got = 0;
    if (!GetOverlappedResult(handle_, &s.overlapped, &got, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE) return false;
    s.issued = false;
    return true;
}

namespace {
// WriteFileEx demands a completion routine. There is nothing for it to do, because writeDone()
// looks at the OVERLAPPED itself.
void ignoreCompletion(DWORD, DWORD, OVERLAPPED*) {}
}  // namespace

bool CExAsioDevice::write(int half) {
    IoSlot& s = writes[half];
    if (s.buffer.empty()) return true;
    s.overlapped = OVERLAPPED{};
    s.overlapped.hEvent = s.event;
    BOOL ok;
    s.issued = true;
    // A slot with an event is the one wait() watches. Without one, WriteFileEx is used, which
    // ignores hEvent and reports through the routine above.
    if (s.event != nullptr) {
        ResetEvent(s.event);
        ok = WriteFile(handle_, s.buffer.data(), static_cast<DWORD>(s.buffer.size()), nullptr, &s.overlapped);
    } else {
        ok = WriteFileEx(handle_, s.buffer.data(), static_cast<DWORD>(s.buffer.size()), &s.overlapped, ignoreCompletion);
    }
    return ok || GetLastError() == ERROR_IO_PENDING;
}

WaitResult CExAsioDevice::wait(int half, HANDLE stopEvent) {
    IoSlot& s = waitsOnReads ? reads[half] : writes[half];
    if (s.event == nullptr) return WaitResult::Done;  // this device has nothing in that direction
    // The stop event comes first because the lowest signalled index is returned: when both are
    // set, stopping wins.
    HANDLE handles[2] = {stopEvent, s.event};
    DWORD w;
    do {
        // The wait is alertable so that completion routines of WriteFileEx can run on this thread.
        // They end the wait early, hence the loop.
        w = WaitForMultipleObjectsEx(2, handles, FALSE, INFINITE, TRUE);
    } while (w == WAIT_IO_COMPLETION);
    if (w == WAIT_OBJECT_0) return WaitResult::Stopped;
    if (w != WAIT_OBJECT_0 + 1) {
        devicesTrace().error("stream wait failed", GetLastError());
        return WaitResult::Error;
    }
    DWORD got = 0;
    s.issued = false;
    if (!GetOverlappedResult(handle_, &s.overlapped, &got, TRUE)) {
        devicesTrace().error("transfer failed", GetLastError());
        return WaitResult::Error;
    }
    return WaitResult::Done;
}

void CExAsioDevice::fillIdle() {
    const std::byte idle = sampleFormat == devsim::kSampleFormatDsd ? kDeviceDsdIdle : std::byte{0};
    for (auto* slots : {reads, writes})
        for (int h = 0; h < 2; ++h) std::fill(slots[h].buffer.begin(), slots[h].buffer.end(), idle);
}

bool CExAsioDevice::powerState(bool& on) {
    BOOL state = FALSE;
    if (!GetDevicePowerState(handle_, &state)) return false;
    on = state != FALSE;
    return true;
}

void CExAsioDevice::cancel() {
    // CancelIo reaches only requests issued by the calling thread, so this belongs on the thread
    // that issued the transfers.
    if (handle_ != INVALID_HANDLE_VALUE) CancelIo(handle_);
    for (auto* slots : {reads, writes})
        for (int h = 0; h < 2; ++h) slots[h].issued = false;
}

bool CExAsioDevice::latency(uint32_t f, uint32_t& input, uint32_t& output, bool dsd) {
    const uint32_t r = rate;
    // The rate is divided as an integer first: at 44100 with 512 frames, 44 * 6.132 + 512 = 781.8,
    // which is cut to 781.
    const auto plain = [&] { return static_cast<uint32_t>(static_cast<double>(r / 1000) * 6.132 + f); };
    if (model == nullptr) {
        input = inputs > 0 ? f : 0;
        output = outputs > 0 ? plain() : 0;
        return true;
    }
    const ModelLatencyRow* row = model->row(r);
    if (row == nullptr) return false;
    if (inputs > 0) {
        input = f + static_cast<uint32_t>(row->inputExtra) + r * latencyFactor / 1000;
        // The round trip is interpolated between the row's two buffer sizes and the input share is
        // taken off. With made-up values, sizes 100 and 200, round trips 300 and 500, f = 150 and
        // input = 170, it is 300 + 200 * 50 / 100 - 170 = 230. The two sizes in a row must differ,
        // as their difference is the divisor.
        output = outputs == 0 ? 0
                              : static_cast<uint32_t>(row->roundTripLow) +
                                    static_cast<uint32_t>(row->roundTripHigh - row->roundTripLow) *
                                        (f - static_cast<uint32_t>(row->bufferLow)) /
                                        static_cast<uint32_t>(row->bufferHigh - row->bufferLow) -
                                    input;
    } else if (outputs > 0) {
        output = plain();
        input = 0;
    } else {
        return false;
    }
    // Added after the split, so the delay counts once in each direction. Devices without a model
    // have returned above and do not get it; if the state cannot be read, nothing is added.
    uint32_t processing = 0;
    if (!dsd && readWord(devsim::IOCTL_ASIO_GET_PROCESSING_STATE, processing) && processing != 0) {
        input += processingDelay(r);
        output += processingDelay(r);
    }
    return true;
}

std::string CExAsioDevice::channelName(bool isInput, uint32_t channelOnDevice, int32_t asioChannel) const {
    const char* prefix = model == nullptr ? nullptr : (isInput ? model->inputNamePrefix : model->outputNamePrefix);
    // Numbers start at 1 on each device, so channel 0 becomes "<prefix> 1". The cut to 31
    // characters leaves room for the terminator in ASIO's 32-byte name field. Other channels are
    // named by their number across the group.
    if (prefix != nullptr && channelOnDevice < model->namedChannels)
        return (std::string(prefix) + " " + std::to_string(channelOnDevice + 1)).substr(0, 31);
    return builtChannelName("VARN Ex ASIO Driver", isInput, asioChannel);
}

// ---- CExDeviceGroup ----

void CExDeviceGroup::add(std::unique_ptr<CExAsioDevice> d) {
    std::lock_guard lock(lock_);
    devices_.push_back(std::move(d));
}

void CExDeviceGroup::clear() {
    std::lock_guard lock(lock_);
    devices_.clear();
}

bool CExDeviceGroup::acquire() {
    std::lock_guard lock(lock_);
    for (size_t i = 0; i < devices_.size(); ++i)
        if (!devices_[i]->command(devsim::IOCTL_ASIO_ACQUIRE)) {
            // Undoes the devices already acquired, last first: if device 2 fails, 1 and then 0 are
            // released, but not 2 itself. openStream() and start() roll back in the same way.
            for (size_t j = i; j-- > 0;) devices_[j]->command(devsim::IOCTL_ASIO_RELEASE);
            return false;
        }
    return true;
}

bool CExDeviceGroup::openStream(uint32_t frames, uint32_t b, bool gi, bool go, uint32_t percent, uint16_t format) {
    std::lock_guard lock(lock_);
    for (size_t i = 0; i < devices_.size(); ++i)
        if (!devices_[i]->openStream(frames, b, gi, go, percent, format)) {
            for (size_t j = i; j-- > 0;) devices_[j]->closeStream();
            return false;
        }
    return true;
}

bool CExDeviceGroup::start() {
    std::lock_guard lock(lock_);
    for (size_t i = 0; i < devices_.size(); ++i)
        if (!devices_[i]->command(devsim::IOCTL_ASIO_START_STREAM)) {
            for (size_t j = i; j-- > 0;) devices_[j]->command(devsim::IOCTL_ASIO_STOP_STREAM);
            return false;
        }
    return true;
}

void CExDeviceGroup::stop() {
    std::lock_guard lock(lock_);
    // Goes on after a failure, so one device that refuses does not leave the later ones running.
    for (auto& d : devices_)
        if (!d->command(devsim::IOCTL_ASIO_STOP_STREAM)) devicesTrace().warning("stop failed on a device");
}

void CExDeviceGroup::closeStream() {
    std::lock_guard lock(lock_);
    for (auto& d : devices_)
        if (!d->closeStream()) devicesTrace().warning("close stream failed on a device");
}

// Ends at the first refusal without undoing anything: the devices before it already have the new
// rate.
bool CExDeviceGroup::setRate(uint32_t deviceRate) {
    std::lock_guard lock(lock_);
    for (auto& d : devices_)
        if (!d->setRate(deviceRate)) return false;
    return true;
}

bool CExDeviceGroup::check() {
    std::lock_guard lock(lock_);
    for (auto& d : devices_)
        if (!d->command(devsim::IOCTL_ASIO_CHECK_DEVICE)) return false;
    return true;
}

bool CExDeviceGroup::prepare() {
    std::lock_guard lock(lock_);
    for (auto& d : devices_)
        if (!d->command(devsim::IOCTL_ASIO_PREPARE_STREAM)) return false;
    return true;
}

bool CExDeviceGroup::synchronise() {
    std::lock_guard lock(lock_);
    // All values are read before one is written, so each device gets the common minimum: 5, 3 and
    // 9 set 3 everywhere.
    uint32_t smallest = 0xFFFFFFFFu;
    for (auto& d : devices_) {
        uint32_t v = 0;
        if (!d->readWord(devsim::IOCTL_ASIO_GET_SYNC_VALUE, v)) return false;
        smallest = std::min(smallest, v);
    }
    for (auto& d : devices_)
        if (!d->control(devsim::IOCTL_ASIO_SET_SYNC_VALUE, &smallest, 4, nullptr, 0, nullptr)) return false;
    return true;
}

bool CExDeviceGroup::read(int half) {
    std::lock_guard lock(lock_);
    for (auto& d : devices_)
        if (!d->read(half)) return false;
    return true;
}

bool CExDeviceGroup::write(int half) {
    std::lock_guard lock(lock_);
    for (auto& d : devices_)
        if (!d->write(half)) return false;
    return true;
}

// May be called again after false: devices found done have cleared their issued flag and answer
// true at once.
bool CExDeviceGroup::writeDone(int half) {
    std::lock_guard lock(lock_);
    for (auto& d : devices_)
        if (!d->writeDone(half)) return false;
    return true;
}

// Not under the group's lock: only the stream thread waits, and the devices
// do not change while a stream exists.
WaitResult CExDeviceGroup::wait(int half, HANDLE stopEvent) {
    // Devices are waited for one after another, so Done comes when the slowest has finished. The
    // first stop or error ends the round.
    for (auto& d : devices_) {
        const WaitResult r = d->wait(half, stopEvent);
        if (r != WaitResult::Done) return r;
    }
    return WaitResult::Done;
}

void CExDeviceGroup::fillIdle() {
    std::lock_guard lock(lock_);
    for (auto& d : devices_) d->fillIdle();
}

void CExDeviceGroup::cancel() {
    std::lock_guard lock(lock_);
    for (auto& d : devices_) d->cancel();
}

RateRange CExDeviceGroup::rateRange() {
    std::lock_guard lock(lock_);
    // Starts with the widest range and narrows it: 44100 to 192000 and 48000 to 384000 leave 48000
    // to 192000. Ranges that do not meet give {0, 0}, while an empty group keeps the starting
    // values.
    RateRange r{0, 0xFFFFFFFFu};
    for (auto& d : devices_) {
        r.lowest = std::max(r.lowest, d->rateRange.lowest);
        r.highest = std::min(r.highest, d->rateRange.highest);
    }
    if (r.highest < r.lowest) r = {0, 0};
    return r;
}

uint32_t CExDeviceGroup::dsdSupport() {
    std::lock_guard lock(lock_);
    // Without this test an empty group would pass the loop and claim DSD support.
    if (devices_.empty()) return 0;
    for (auto& d : devices_)
        if (d->dsdSupport == 0) return 0;
    return 1;
}

uint32_t CExDeviceGroup::inputs() {
    std::lock_guard lock(lock_);
    uint32_t n = 0;
    for (auto& d : devices_) n += d->inputs;
    return n;
}

uint32_t CExDeviceGroup::outputs() {
    std::lock_guard lock(lock_);
    uint32_t n = 0;
    for (auto& d : devices_) n += d->outputs;
    return n;
}

uint32_t CExDeviceGroup::bits() {
    std::lock_guard lock(lock_);
    // The narrowest device decides, with 32 as the upper limit and as the answer for an empty
    // group.
    uint32_t b = 32;
    for (auto& d : devices_) b = std::min(b, d->bits);
    return b;
}

bool CExDeviceGroup::latency(uint32_t frames, uint32_t& input, uint32_t& output, bool dsd) {
    std::lock_guard lock(lock_);
    input = output = 0;
    for (auto& d : devices_) {
        uint32_t i = 0, o = 0;
        if (!d->latency(frames, i, o, dsd)) return false;
        // The directions are taken separately and may come from different devices: 600/900 and
        // 700/800 give 700 and 900.
        input = std::max(input, i);
        output = std::max(output, o);
    }
    return true;
}

// The return value says whether the state could be read, and on holds the state itself. The first
// device that is off settles it, without asking the rest.
bool CExDeviceGroup::power(bool& on) {
    std::lock_guard lock(lock_);
    on = true;
    for (auto& d : devices_) {
        bool deviceOn = false;
        if (!d->powerState(deviceOn)) return false;
        if (!deviceOn) {
            on = false;
            return true;
        }
    }
    return true;
}

bool CExDeviceGroup::fault() {
    std::lock_guard lock(lock_);
    bool any = false;
    for (auto& d : devices_) {
        uint32_t v = 0;
        if (!d->readWord(devsim::IOCTL_ASIO_GET_FAULT, v)) return false;
        any |= v != 0;
    }
    return any;
}

bool CExDeviceGroup::processingOn() {
    std::lock_guard lock(lock_);
    for (auto& d : devices_) {
        uint32_t v = 0;
        // One device with processing on is enough; a device that cannot be read counts as off.
        if (d->readWord(devsim::IOCTL_ASIO_GET_PROCESSING_STATE, v) && v != 0) return true;
    }
    return false;
}

std::pair<size_t, uint32_t> CExDeviceGroup::mapChannel(bool isInput, int32_t asioChannel) {
    std::lock_guard lock(lock_);
    uint32_t s = 0;
    for (size_t i = 0; i < devices_.size(); ++i) {
        const uint32_t n = isInput ? devices_[i]->inputs : devices_[i]->outputs;
        // s is the number of channels on the devices before this one. With 8 and 4 inputs, channel
        // 9 fails 8 > 9, then passes 12 > 9 and gives device 1, channel 1. A negative or too large
        // number matches nothing and ends in the exception.
        if (asioChannel >= 0 && s + n > static_cast<uint32_t>(asioChannel)) return {i, static_cast<uint32_t>(asioChannel) - s};
        s += n;
    }
    throw std::out_of_range("channel beyond the group");
}

}  // namespace varn_asio::ex
