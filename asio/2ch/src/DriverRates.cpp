// Rates, formats, the device list and the rate applied to the device.
#include <asio/2ch/Driver.h>

#include "Handles.h"

#include <cstring>

#include <asio/2ch/Settings.h>
#include <asio/2ch/Tables.h>
#include <platform/coreaudio/CoreAudio.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>

namespace varn::twoch {

using namespace platform::win32;
using namespace platform::asio;
namespace com = platform::com;
namespace devsim = platform::devsim;
namespace ca = platform::coreaudio;

// The lower limit is applied last, so it wins if the limits cross. With 44100 to 192000, a rate of
// 384000 gives 192000 and 22050 gives 44100; DSD rates pass unchanged.
uint32_t CItfAsioDriver::clampRate(uint32_t rate) const {
    if (isDsd()) return rate;
    rate = std::min(rate, highestRate_);
    return std::max(rate, lowestRate_);
}

bool CItfAsioDriver::isRateSupported(double rate) const {
    // The round trip through an integer turns away fractions: 44100.5 becomes 44100 and no longer
    // equals rate. DSD rates need just their table, PCM rates also the device's limits.
    const uint32_t r = uint32_t(rate);
    if (double(r) != rate) return false;
    if (isDsd()) return listed(kDsdRates, r);
    return r >= lowestRate_ && r <= highestRate_ && listed(kPcmRates, r);
}

ASIOError CItfAsioDriver::canSampleRate(ASIOSampleRate rate) {
    if (state_ == Loaded) return ASE_NotPresent;
    if (lock_ != 0) return rate == currentRate_ ? ASE_OK : ASE_NoClock;
    return isRateSupported(rate) ? ASE_OK : ASE_NoClock;
}

ASIOError CItfAsioDriver::getSampleRate(ASIOSampleRate* rate) {
    if (state_ == Loaded) return ASE_NotPresent;
    if (rate == nullptr) return ASE_InvalidParameter;
    // Loaded once, so the test and the result use one value. While setSampleRate moves a running
    // stream, the host already sees the new rate instead of the one still in currentRate_.
    const uint32_t pending = pendingRate_.load();
    const double current = currentRate_;
    *rate = pending > 0 && pending != current ? pending : current;
    return ASE_OK;
}

ASIOError CItfAsioDriver::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferred, int32_t* granularity) {
    if (state_ == Loaded) return ASE_NotPresent;
    // One size is offered, so minimum, maximum and preferred agree and the granularity is 0. DSD
    // multiplies by 32, the factor by which applyDeviceRate divides the rate; a figure of 512
    // would be reported as 16384.
    const int32_t size = int32_t(BufferSizeForIndex(bufferSizeIndex_, currentRate_, isDsd()) * (isDsd() ? 32 : 1));
    if (minSize) *minSize = size;
    if (maxSize) *maxSize = size;
    if (preferred) *preferred = size;
    if (granularity) *granularity = 0;
    return ASE_OK;
}

ASIOError CItfAsioDriver::getLatencies(int32_t* input, int32_t* output) {
    if (state_ == Loaded) return ASE_NotPresent;
    if (input == nullptr || output == nullptr) return ASE_InvalidParameter;
    const Latencies l = ComputeLatencies(hostBufferSize_, currentRate_, isDsd());
    *input = l.input;
    *output = l.output;
    return ASE_OK;
}

// Sends the format held in ioFormat_, so callers set that first. An unknown format goes out as
// mode 0 after a warning. False also stands for no selected device or no DSD support.
bool CItfAsioDriver::sendDsdMode() {
    CKsAudFilter2* filter = devices_.SelectedFilter();
    if (filter == nullptr || !dsdSwitchSupported_) return false;
    const auto type = ioFormat_.FormatType;
    if (type != kASIOPCMFormat && type != kASIODSDFormat) trace().warning("unknown I/O format; the device gets PCM");
    uint16_t mode = type == kASIODSDFormat ? 1 : 0;
    return com::succeeded(
        filter->SetPropertySimple(devsim::KSPROPSETID_TwoChannelPrivate, devsim::KSPROPERTY_TWOCH_DSD_MODE, &mode, 2));
}

bool CItfAsioDriver::canInstantiatePin(bool capture, uint32_t channels, uint32_t bits, uint32_t rate) {
    CKsAudFilter2* filter = devices_.SelectedFilter();
    if (filter == nullptr) return false;
    // Callers pass a device rate, while in DSD the format carries the bit rate, 88200 becoming
    // 2822400. createPinFor differs: it uses its rate unmultiplied.
    double r = rate;
    if (isDsd()) r *= 32;
    const WaveFormatExtensible f = BuildPinFormat(channels, r, bits, bits, sampleType_);
    return (capture ? filter->FindViableCapPin(f) : filter->FindViableRenPin(f)) != nullptr;
}

CKsAudPin* CItfAsioDriver::createPinFor(bool capture, uint32_t channels, double rate, uint32_t bits) {
    CKsAudFilter2* filter = devices_.SelectedFilter();
    if (filter == nullptr) return nullptr;
    auto create = [&](uint32_t containerBits, uint32_t validBits) {
        const WaveFormatExtensible f = BuildPinFormat(channels, rate, containerBits, validBits, sampleType_);
        return capture ? filter->CreateCapturePin(f) : filter->CreateRenderPin(f);
    };
    CKsAudPin* pin = create(bits, bits);
    // The second try changes the container and carries 24 valid bits: 24 in 24 is followed by 24
    // in 32, and 32 in 32 by 24 in 24. Other widths, such as 16, get one try.
    if (pin == nullptr && (bits == 24 || bits == 32)) pin = create(bits == 24 ? 32 : 24, 24);
    return pin;
}

// Gives the open pins a format with the new rate, capture before render. Missing pins are passed
// over, so with none open the answer is true. A running stream is refused, which is why
// setSampleRate calls stop first.
bool CItfAsioDriver::changeSamplingRate(double rate) {
    if (state_ == Running) return false;
    for (auto [pin, channels] : {std::pair{capturePin_, activeInputs_}, std::pair{renderPin_, activeOutputs_}}) {
        if (pin == nullptr) continue;
        const WaveFormatExtensible f = BuildPinFormat(uint32_t(channels), rate, bitsPerSample_, bitsPerSample_, sampleType_);
        pin->SetFormat(f);
        if (com::failed(pin->SetFormatDynamic(f))) return false;
    }
    return true;
}

// Takes one of two routes. A running stream is stopped, its pins and device are changed and it is
// started again; otherwise the device alone is changed and, with buffers prepared, a reset is
// noted.
ASIOError CItfAsioDriver::setSampleRate(ASIOSampleRate rate) {
    if (state_ == Loaded) return ASE_NotPresent;
    if (rate == 0) return ASE_InvalidMode;
    if (lock_ != 0) return rate == currentRate_ ? ASE_OK : ASE_NoClock;
    if (!isRateSupported(rate)) return ASE_NoClock;
    // Held until each return below. applyDeviceRate takes the same mutex again, which Win32 allows
    // the owning thread as long as every take is matched by a release.
    if (!waitTaken(WaitForSingleObject(rateMutex_, INFINITE))) return ASE_HWMalfunction;
    if (rate == currentRate_ && currentRate_ == requestedRate_) {
        ReleaseMutex(rateMutex_);
        return ASE_OK;
    }
    const bool wasRunning = state_ == Running;
    bool ok = false;
    if (wasRunning) {
        // The setting is written before applyDeviceRate, whose reload reads the rate back from
        // there into currentRate_; an old value would undo the change.
        writeRate(uint32_t(rate));
        requestedRate_ = rate;
        pendingRate_ = uint32_t(rate);
        stop();
        ok = changeSamplingRate(rate);
        const double previous = currentRate_;
        currentRate_ = rate;
        // The device is left alone if a pin has refused the rate.
        ok = ok && applyDeviceRate(rate);
        if (ok)
            start();
        else
            currentRate_ = previous;
    } else {
        if (state_ == Prepared) needsReset_ = true;
        writeRate(uint32_t(rate));
        requestedRate_ = rate;
        ok = applyDeviceRate(rate);
        if (ok) currentRate_ = rate;
    }
    if (!ok) {
        // The stream stopped above was not started again, so the host is asked to reset the
        // driver.
        if (wasRunning && callbacks_ != nullptr && callbacks_->asioMessage != nullptr)
            callbacks_->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        // Brings the saved and requested rates back in line with currentRate_ before the mutex is
        // let go, and leaves no pending rate for getSampleRate to report.
        writeRate(uint32_t(currentRate_));
        requestedRate_ = currentRate_.load();
        pendingRate_ = 0;
        ReleaseMutex(rateMutex_);
        return ASE_NotPresent;
    }
    ReleaseMutex(rateMutex_);
    return ASE_OK;
}

// ---- devices ----

void CItfAsioDriver::applyRecord(const DeviceRecord& r) {
    bitsPerSample_ = uint16_t(r.render.maxBits);
    outputChannels_ = uint16_t(r.render.maxChannels);
    inputChannels_ = uint16_t(r.capture.maxChannels);
    // A device with one direction uses that side's range. With both, the overlap counts: 44100 to
    // 384000 and 48000 to 192000 give 48000 to 192000.
    if (outputChannels_ > 0 && inputChannels_ == 0) {
        lowestRate_ = r.render.minRate;
        highestRate_ = r.render.maxRate;
    } else if (inputChannels_ > 0 && outputChannels_ == 0) {
        lowestRate_ = r.capture.minRate;
        highestRate_ = r.capture.maxRate;
    } else if (inputChannels_ > 0 && outputChannels_ > 0) {
        lowestRate_ = std::max(r.render.minRate, r.capture.minRate);
        highestRate_ = std::min(r.render.maxRate, r.capture.maxRate);
    }
    // The range is narrowed to 44100 to 192000 before clampRate is called, as that reads both
    // limits.
    highestRate_ = std::min<uint32_t>(highestRate_, 192000);
    lowestRate_ = std::max<uint32_t>(lowestRate_, 44100);
    currentRate_ = requestedRate_ = clampRate(uint32_t(currentRate_));
    // Tries each side with its full channel count at its lowest bits and rate. A side without a
    // fitting pin loses its channels; one with an open pin in the Prepared state is spared the
    // test.
    if (outputChannels_ > 0 && !(state_ == Prepared && renderPin_ != nullptr) &&
        !canInstantiatePin(false, outputChannels_, r.render.minBits, r.render.minRate))
        outputChannels_ = 0;
    if (inputChannels_ > 0 && !(state_ == Prepared && capturePin_ != nullptr) &&
        !canInstantiatePin(true, inputChannels_, r.capture.minBits, r.capture.minRate))
        inputChannels_ = 0;
}

// Rebuilds the device list and picks a device: the saved one, else the first listed, whose id is
// then saved. With no device, fixed defaults apply. Refresh deletes the old filters, so pins and
// filter pointers from before the call must not be used after it.
void CItfAsioDriver::loadSettingsAndSelectDevice() {
    char16_t text[64] = {};
    if (ReadSetting(kSettingSelected, text, sizeof text) == 0) selected_.assign(text, std::char_traits<char16_t>::length(text));
    MutexHold hold(rateMutex_);
    // Pins of the old filters go with them.
    capturePin_ = renderPin_ = nullptr;
    devices_.Refresh();
    // Has to run before applyRecord, which clamps the rate read here to the device's limits.
    auto readAll = [&] {
        ReadSetting(kSettingLock, &lock_, 1);
        ReadSetting(kSettingNotify, &notify_, 1);
        bufferSizeIndex_ = readDword(kSettingBufferSizeIndex, bufferSizeIndex_);
        currentRate_ = readDword(kSettingSamplingRate, uint32_t(currentRate_));
    };
    auto noChannels = [&] {
        inputChannels_ = outputChannels_ = 0;
        lowestRate_ = highestRate_ = 0;
    };
    if (devices_.Select(selected_)) {
        readAll();
        if (auto index = devices_.FirstSelectedIndex())
            applyRecord(*devices_.RecordAt(*index));
        else
            noChannels();
    } else if (devices_.filterCount() == 0) {
        lock_ = 0;
        currentRate_ = requestedRate_ = 44100;
        bufferSizeIndex_ = 14;
        selected_.clear();
        bitsPerSample_ = 32;
        noChannels();
    } else if (DeviceRecord* first = devices_.RecordAt(0)) {
        // applyRecord probes pins on the selected filter, so the selection has to be in place
        // first.
        devices_.SelectRecordAt(0);
        readAll();
        selected_ = first->instanceId;
        applyRecord(*first);
        std::u16string value = selected_;
        // The size is in bytes and includes the terminator: 50 characters give (50 + 1) * 2 = 102.
        WriteSetting(kSettingSelected, value.c_str(), uint32_t((value.size() + 1) * 2));
    } else {
        noChannels();
    }
    bytesPerSample_ = uint16_t(bitsPerSample_ / 8);
}

namespace {

// As an HRESULT this is not negative and so does not count as a failure; it has to be compared for
// directly.
constexpr com::HRESULT kRefreshRetry = 2;

// Opens the endpoint once as a shared client at the rate, so the audio engine takes the device's new
// rate; the answer kRefreshRetry asks for another attempt.
com::HRESULT OpenSharedClient(ca::IMMDevice* device, const RangeLimits& limits, uint32_t rate) {
    ca::IAudioClient* client = nullptr;
    if (com::failed(device->Activate(ca::IID_IAudioClient, 0x17, nullptr, reinterpret_cast<void**>(&client))) ||
        client == nullptr)
        return kRefreshRetry;
    ca::WAVEFORMATEX f{ca::WAVE_FORMAT_PCM, uint16_t(limits.maxChannels), rate, 0, 0, uint16_t(limits.maxBits), 0};
    // Two channels of 24 bits make a block of 6 bytes, and 96000 blocks a second make 576000
    // bytes.
    f.nBlockAlign = uint16_t(f.nChannels * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    ca::WAVEFORMATEX* closest = nullptr;
    // When the engine offers a near match instead, the call still succeeds and fills closest.
    // Initialize then uses that format, so it is freed only afterwards. The buffer length of
    // 1000000 counts units of 100 ns, thus 100 ms.
    com::HRESULT hr = client->IsFormatSupported(ca::AUDCLNT_SHAREMODE_SHARED, &f, &closest);
    if (com::succeeded(hr))
        hr = client->Initialize(ca::AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, closest != nullptr ? closest : &f,
                                nullptr);
    if (closest != nullptr) ca::CoTaskMemFree(closest);
    client->Release();
    return hr == ca::AUDCLNT_E_ENDPOINT_CREATE_FAILED ? kRefreshRetry : hr;
}

// Opens each active endpoint of the flow whose interface name holds the device's friendly name.
com::HRESULT OpenEndpoints(ca::IMMDeviceEnumerator* e, ca::EDataFlow flow, const RangeLimits& limits,
                           const DeviceRecord& record, uint32_t rate) {
    ca::IMMDeviceCollection* list = nullptr;
    com::HRESULT hr = e->EnumAudioEndpoints(flow, ca::DEVICE_STATE_ACTIVE, &list);
    if (com::failed(hr) || list == nullptr) return hr;
    uint32_t count = 0;
    list->GetCount(&count);
    // Stays a retry when no endpoint matches, so refreshEndpoints looks again later.
    com::HRESULT result = kRefreshRetry;
    for (uint32_t i = 0; i < count; ++i) {
        ca::IMMDevice* device = nullptr;
        if (com::failed(list->Item(i, &device)) || device == nullptr) continue;
        ca::IPropertyStore* store = nullptr;
        ca::PROPVARIANT name;
        if (com::succeeded(device->OpenPropertyStore(ca::STGM_READ, &store)) && store != nullptr) {
            store->GetValue(ca::PKEY_DeviceInterface_FriendlyName, &name);
            store->Release();
        }
        const bool matches = name.pwszVal != nullptr &&
                             std::u16string(name.pwszVal).find(record.friendlyName) != std::u16string::npos;
        ca::PropVariantClear(&name);
        if (matches) result = OpenSharedClient(device, limits, rate);
        device->Release();
        if (matches && result == kRefreshRetry) break;
    }
    list->Release();
    return result;
}

}  // namespace

// Makes up to 100 attempts with a 10 ms sleep between them, nominally 99 * 10 = 990 ms. Render is
// tried once capture asks for no retry. An answer other than kRefreshRetry, an error included,
// ends the loop and gives true.
bool CItfAsioDriver::refreshEndpoints(const DeviceRecord& record, uint32_t rate) {
    com::HRESULT answer = kRefreshRetry;
    for (int attempt = 0; attempt < 100 && answer == kRefreshRetry; ++attempt) {
        if (attempt > 0) Sleep(10);
        ca::IMMDeviceEnumerator* e = nullptr;
        if (com::failed(ca::createDeviceEnumerator(&e)) || e == nullptr) return false;
        bool retry = false;
        if (record.capture.maxChannels > 0 &&
            OpenEndpoints(e, ca::eCapture, record.capture, record, rate) == kRefreshRetry)
            retry = true;
        if (!retry)
            answer = record.render.maxChannels > 0 ? OpenEndpoints(e, ca::eRender, record.render, record, rate)
                                                   : com::S_OK;
        e->Release();
    }
    return answer != kRefreshRetry;
}

bool CItfAsioDriver::applyDeviceRate(double rate) {
    MutexHold hold(rateMutex_);
    auto index = devices_.FirstSelectedIndex();
    if (!index) return false;
    // Copied, as is the instance id, because the reload below replaces the records and deletes the
    // filters; record.filter must not be used after that.
    const DeviceRecord record = *devices_.RecordAt(*index);
    const std::u16string instance = record.filter->instanceId;
    uint32_t deviceRate = uint32_t(rate);
    if (isDsd()) {
        if (sampleType_ != ASIOSTDSDInt8LSB1 && sampleType_ != ASIOSTDSDInt8MSB1) return false;
        // A DSD rate of 2822400 is sent to the device as 88200.
        deviceRate /= 32;
    }
    HANDLE control = CreateFileW(record.filter->controlPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (control == INVALID_HANDLE_VALUE || control == nullptr) return false;
    uint32_t answer = 0;
    DWORD got = 0;
    // Sends the 4-byte rate and gets 4 bytes back. An answer of 0 skips the endpoint refresh; a
    // failed call ends the change before the device list is rebuilt.
    const BOOL ok = DeviceIoControl(control, devsim::IOCTL_2CH_QUERY, &deviceRate, 4, &answer, 4, &got, nullptr);
    CloseHandle(control);
    if (!ok) return false;
    if (answer != 0 && !refreshEndpoints(record, deviceRate)) return false;
    loadSettingsAndSelectDevice();
    // The reload may have picked another device or lost this one, so it is looked up by id and
    // selected again. FindRecord tests here for being listed, not for being selected.
    if (!devices_.FindRecord(instance)) return false;
    devices_.Select(instance);
    return true;
}

}  // namespace varn::twoch
