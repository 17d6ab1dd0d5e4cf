// Buffers, streaming, the instance guard, the settings watcher and power.
#include <asio/2ch/Driver.h>

#include "Handles.h"

#include <cmath>
#include <cstring>

#include <asio/2ch/Settings.h>
#include <asio/2ch/Tables.h>
#include <platform/win32/Avrt.h>
#include <platform/win32/Clock.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>
#include <platform/win32/Windows.h>

namespace varn::twoch {

using namespace platform::win32;
using namespace platform::asio;
namespace com = platform::com;
namespace devsim = platform::devsim;

namespace {

constexpr int kStateTries = 10;

}  // namespace

void CItfAsioDriver::resetRequest() {
    if (callbacks_ != nullptr && callbacks_->asioMessage != nullptr)
        callbacks_->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
}

// ---- buffers ----

bool CItfAsioDriver::requestChannelBuffers(uint8_t direction, ASIOBufferInfo* infos, int32_t count,
                                           devsim::SharedBufferStatus*& status) {
    std::vector<ASIOBufferInfo*> mine;
    for (int32_t i = 0; i < count; ++i)
        if ((infos[i].isInput != ASIOFalse) == (direction == devsim::kDirectionInput)) mine.push_back(&infos[i]);
    const uint32_t n = uint32_t(mine.size());
    std::vector<std::byte> request(devsim::kChannelBufferRequestStride * n);
    const devsim::ChannelBufferRequest head{direction, n, bufferSize_ * 2};
    std::memcpy(request.data(), &head, sizeof head);
    for (uint32_t c = 0; c < n; ++c) {
        const devsim::ChannelBufferEntry entry{uint32_t(sampleType_), uint32_t(mine[c]->channelNum)};
        std::memcpy(request.data() + sizeof head + c * sizeof entry, &entry, sizeof entry);
    }
    CKsAudFilter2* filter = devices_.SelectedFilter();
    if (filter == nullptr ||
        com::failed(filter->SetPropertySimple(devsim::KSPROPSETID_TwoChannelPrivate,
                                              devsim::KSPROPERTY_TWOCH_CHANNEL_BUFFERS, nullptr, 0, request.data(),
                                              DWORD(request.size()))))
        return false;
    std::vector<devsim::ChannelBufferRecord> records(n);
    if (com::failed(filter->GetPropertySimple(devsim::KSPROPSETID_TwoChannelPrivate,
                                              devsim::KSPROPERTY_TWOCH_CHANNEL_BUFFERS, records.data(),
                                              DWORD(n * sizeof(devsim::ChannelBufferRecord)), &direction, 1)))
        return false;
    for (uint32_t c = 0; c < n; ++c) {
        mine[c]->buffers[0] = reinterpret_cast<void*>(uintptr_t(records[c].half[0]));
        mine[c]->buffers[1] = reinterpret_cast<void*>(uintptr_t(records[c].half[1]));
    }
    status = reinterpret_cast<devsim::SharedBufferStatus*>(uintptr_t(records[0].half[0]) - 16);
    return true;
}

void CItfAsioDriver::releaseBuffers() {
    inputInUse_.clear();
    outputInUse_.clear();
    if (capturePin_) capturePin_->ClosePin();
    if (renderPin_) renderPin_->ClosePin();
    closeHandle(control_);
    closeHandle(bufferEvent_);
    if (CKsAudFilter2* filter = devices_.SelectedFilter()) {
        auto release = [&](uint8_t direction) {
            std::vector<std::byte> request(devsim::kChannelBufferRequestStride);
            const devsim::ChannelBufferRequest head{direction, 0, 0};
            std::memcpy(request.data(), &head, sizeof head);
            return com::succeeded(filter->SetPropertySimple(devsim::KSPROPSETID_TwoChannelPrivate,
                                                            devsim::KSPROPERTY_TWOCH_CHANNEL_BUFFERS, nullptr, 0,
                                                            request.data(), DWORD(request.size())));
        };
        bool inputsReleased = true;
        if (activeInputs_ > 0) inputsReleased = release(devsim::kDirectionInput);
        if (!inputsReleased) trace().error("the input buffers were not released; the outputs stay");
        if (inputsReleased && activeOutputs_ > 0) release(devsim::kDirectionOutput);
    }
    activeInputs_ = activeOutputs_ = 0;
}

ASIOError CItfAsioDriver::createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize,
                                        ASIOCallbacks* callbacks) {
    if (state_ == Loaded) return ASE_NotPresent;
    if (infos == nullptr || callbacks == nullptr || count <= 0 || count > inputChannels_ + outputChannels_)
        return ASE_InvalidParameter;
    if (needsReset_) return ASE_InvalidParameter;
    if (currentRate_ == requestedRate_) {
        if (!applyDeviceRate(currentRate_)) return ASE_NotPresent;
    } else if (const ASIOError e = setSampleRate(currentRate_); e != ASE_OK) {
        return e;
    }
    loadSettingsAndSelectDevice();
    if (!devices_.FirstSelectedIndex() || devices_.SelectedFilter() == nullptr) return ASE_NotPresent;
    uint32_t size = uint32_t(std::max(bufferSize, 0));
    uint32_t lower = BufferSizeForIndex(0, currentRate_, isDsd());
    uint32_t upper = BufferSizeForIndex(kMaxBufferSizeIndex, currentRate_, isDsd());
    const bool dsdType = sampleType_ == ASIOSTDSDInt8LSB1 || sampleType_ == ASIOSTDSDInt8MSB1;
    if (dsdType) {
        if (size % 32 != 0) return ASE_InvalidParameter;
        size /= 8;
        lower *= 4;
        upper *= 4;
    }
    pendingRate_ = 0;
    if (size < lower || size > upper) {
        if (callbacks_ != nullptr) resetRequest();
        return ASE_InvalidMode;
    }
    bufferSize_ = size;
    hostBufferSize_ = uint32_t(bufferSize);
    inputInUse_.assign(inputChannels_, 0);
    outputInUse_.assign(outputChannels_, 0);
    activeInputs_ = activeOutputs_ = 0;
    auto fail = [&](ASIOError e) {
        releaseBuffers();
        state_ = Initialized;
        return e;
    };
    for (int32_t i = 0; i < count; ++i) {
        auto& inUse = infos[i].isInput ? inputInUse_ : outputInUse_;
        const int32_t channel = infos[i].channelNum;
        if (channel < 0 || size_t(channel) >= inUse.size() || inUse[size_t(channel)] != 0) return fail(ASE_InvalidMode);
        inUse[size_t(channel)] = 1;
        ++(infos[i].isInput ? activeInputs_ : activeOutputs_);
    }
    const DeviceRecord* record = devices_.RecordAt(*devices_.FirstSelectedIndex());
    control_ = CreateFileW(record->filter->controlPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (control_ == INVALID_HANDLE_VALUE || control_ == nullptr) {
        control_ = INVALID_HANDLE_VALUE;
        return fail(ASE_NotPresent);
    }
    if (activeInputs_ > 0 && !requestChannelBuffers(devsim::kDirectionInput, infos, count, inputStatus_))
        return fail(ASE_NoMemory);
    if (activeOutputs_ > 0 && !requestChannelBuffers(devsim::kDirectionOutput, infos, count, outputStatus_))
        return fail(ASE_NoMemory);
    callbacks_ = callbacks;
    timeInfoMode_ = callbacks->asioMessage != nullptr &&
                    callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0;
    if (timeInfoMode_) {
        asioTime_ = ASIOTime{};
        asioTime_.timeInfo.speed = 1.0;
        asioTime_.timeInfo.sampleRate = currentRate_;
        asioTime_.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        asioTime_.timeCode.speed = 1.0;
        asioTime_.timeCode.flags = kTcValid | kTcRunning;
    }
    waitObjects_[0] = stopEvent_;
    state_ = Prepared;
    return ASE_OK;
}

ASIOError CItfAsioDriver::disposeBuffers() {
    if (state_ != Prepared) return ASE_NotPresent;
    if (activeInputs_ > 0) inputStatus_ = nullptr;
    if (activeOutputs_ > 0) outputStatus_ = nullptr;
    callbacks_ = nullptr;
    timeInfoMode_ = false;
    asioTime_ = ASIOTime{};
    releaseBuffers();
    needsReset_ = false;
    state_ = Initialized;
    return ASE_OK;
}

// ---- streaming ----

bool CItfAsioDriver::setPinState(CKsPin* pin, KSSTATE state) {
    if (pin == nullptr) return true;
    for (int i = 0; i < kStateTries; ++i)
        if (com::succeeded(pin->SetState(state))) return true;
    trace().error("a pin state change failed ten times");
    return false;
}

ASIOError CItfAsioDriver::start() { return startStream(true); }

ASIOError CItfAsioDriver::stop() { return stopStream(true); }

ASIOError CItfAsioDriver::startStream(bool resetPosition) {
    if (state_ != Prepared || callbacks_ == nullptr || needsReset_) return ASE_NotPresent;
    if (activeInputs_ == 0 && activeOutputs_ == 0) return ASE_NotPresent;
    CKsAudFilter2* filter = devices_.SelectedFilter();
    auto direction = [&](uint32_t value) {
        DWORD got = 0;
        return DeviceIoControl(control_, devsim::IOCTL_2CH_SET_DIRECTION, &value, 4, nullptr, 0, &got, nullptr) != FALSE;
    };
    auto sendEvent = [&](CKsPin* pin) {
        bufferEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        const uint64_t value = reinterpret_cast<uintptr_t>(bufferEvent_);
        return bufferEvent_ != nullptr &&
               com::succeeded(pin->SetPropertySimple(devsim::KSPROPSETID_TwoChannelPrivate,
                                                     devsim::KSPROPERTY_TWOCH_BUFFER_EVENT, nullptr, 0, &value, 8));
    };
    // A refused direction is a failure like the others: the stream stops
    // again and the host hears of it.
    bool ok = filter != nullptr;
    if (ok && activeInputs_ > 0) {
        capturePin_ = createPinFor(true, uint32_t(activeInputs_), currentRate_, bitsPerSample_);
        ok = capturePin_ != nullptr && direction(1) && sendEvent(capturePin_);
    }
    if (ok && activeOutputs_ > 0) {
        renderPin_ = createPinFor(false, uint32_t(activeOutputs_), currentRate_, bitsPerSample_);
        ok = renderPin_ != nullptr && direction(0) && (activeInputs_ > 0 || sendEvent(renderPin_));
        if (ok) {
            sizeCode_ = BufferSizeCode(bufferSize_, currentRate_, isDsd());
            ok = com::succeeded(renderPin_->SetPropertySimple(devsim::KSPROPSETID_TwoChannelPrivate,
                                                              devsim::KSPROPERTY_TWOCH_BUFFER_SIZE_CODE, nullptr, 0,
                                                              &sizeCode_, 4));
        }
    }
    if (!ok) {
        state_ = Running;  // so the stop below closes what was opened
        stopStream(true);
        return ASE_NoMemory;
    }
    waitObjects_[1] = bufferEvent_;
    while (stream_.exists()) {
        streamRun_ = false;
        stream_.finish(1000, "stream thread");
    }
    if (dsdSwitchSupported_ && !sendDsdMode()) {
        // The pins just opened are closed again, as for every other failure.
        state_ = Running;
        stopStream(true);
        return ASE_NotPresent;
    }
    stopRequested_.exchange(0);
    SetEvent(runningEvent_);
    if (resetPosition) {
        samplePosition_ = 0;
        currentHalf_ = 0;
        firstSwitch_ = true;
    }
    lastHalf_ = -1;
    ResetEvent(bufferEvent_);
    ResetEvent(stopEvent_);
    state_ = Running;
    if (!setPinState(renderPin_, KSSTATE_PAUSE) || !setPinState(capturePin_, KSSTATE_PAUSE)) {
        stopStream(true);
        return ASE_HWMalfunction;
    }
    streamRun_ = true;
    stream_.start([this] { streamThread(); });
    if (!setPinState(renderPin_, KSSTATE_RUN) || !setPinState(capturePin_, KSSTATE_RUN)) {
        stopStream(true);
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

bool CItfAsioDriver::stopStreamThread() {
    streamRun_ = false;
    return stream_.finish(1000, "stream thread");
}

ASIOError CItfAsioDriver::stopStream(bool updateSavedState) {
    stopRequested_.exchange(1);
    const bool held = waitTaken(WaitForSingleObject(streamMutex_, INFINITE));
    if (state_ == Running) {
        SetEvent(stopEvent_);
        stopStreamThread();
        if (renderPin_ == nullptr || setPinState(renderPin_, KSSTATE_STOP)) setPinState(capturePin_, KSSTATE_STOP);
    }
    if (capturePin_) capturePin_->ClosePin();
    if (renderPin_) renderPin_->ClosePin();
    closeHandle(bufferEvent_);
    waitObjects_[1] = nullptr;
    ResetEvent(runningEvent_);
    ResetEvent(stopEvent_);
    if (state_ == Running) state_ = Prepared;
    if (updateSavedState) savedState_ = Prepared;
    if (held) ReleaseMutex(streamMutex_);
    return ASE_OK;
}

ASIOError CItfAsioDriver::outputReady() {
    if (state_ == Running && renderPin_ != nullptr && !firstSwitch_) {
        if (com::failed(renderPin_->SetPropertySimple(devsim::KSPROPSETID_TwoChannelPrivate,
                                                      devsim::KSPROPERTY_TWOCH_OUTPUT_READY, nullptr, 0)))
            trace().error("output ready was refused");
    }
    return ASE_OK;
}

void CItfAsioDriver::streamThread() {
    if (stopEvent_ == nullptr) return;
    DWORD taskIndex = 0;
    HANDLE task = AvSetMmThreadCharacteristicsW(u"Pro Audio", &taskIndex);
    if (task == nullptr)
        trace().error("the stream thread did not join \"Pro Audio\"");
    else if (!AvSetMmThreadPriority(task, AVRT_PRIORITY_CRITICAL))
        trace().error("the stream thread's priority was not raised");
    do {
        bufferSwitchStep();
    } while (WaitForSingleObject(stopEvent_, 0) != WAIT_OBJECT_0 && streamRun_.load());
    // Let the device finish the halves it has: three periods, at least 100 ms.
    const double rate = currentRate_;
    const double periodsMs = rate > 0 ? std::ceil(3000.0 * hostBufferSize_ / rate) : 0;
    Sleep(DWORD(std::ceil(1.2 * std::max(100.0, periodsMs))));
    if (task != nullptr) AvRevertMmThreadCharacteristics(task);
}

void CItfAsioDriver::callHost() {
    const uint32_t half = currentHalf_.load();
    if (timeInfoMode_ && callbacks_->bufferSwitchTimeInfo != nullptr) {
        ASIOSamples position;
        getSamplePosition(&position, &asioTime_.timeInfo.systemTime);
        asioTime_.timeInfo.samplePosition = position;
        if (timeCodeRead_) {
            asioTime_.timeCode.timeCodeSamples.hi = 0;
            asioTime_.timeCode.timeCodeSamples.lo = uint32_t(currentRate_ * 600) + position.lo;
        }
        callbacks_->bufferSwitchTimeInfo(&asioTime_, int32_t(half), ASIOTrue);
        asioTime_.timeInfo.flags &= ~(kSampleRateChanged | kClockSourceChanged);
    } else if (callbacks_->bufferSwitch != nullptr) {
        callbacks_->bufferSwitch(int32_t(half), ASIOTrue);
    }
}

void CItfAsioDriver::bufferSwitchStep() {
    const uint64_t ns = uint64_t(timeGetTime()) * 1000000ull;
    timeStamp_.hi = uint32_t(ns >> 32);
    timeStamp_.lo = uint32_t(ns);
    if (state_ != Running) {
        Sleep(currentRate_ > 0 ? DWORD(hostBufferSize_ * 1000.0 / currentRate_) : 0);
        return;
    }
    const DWORD r = WaitForMultipleObjects(2, waitObjects_, FALSE, 1000);
    if (r == WAIT_OBJECT_0 + 1) {
        devsim::SharedBufferStatus* status = activeInputs_ > 0 ? inputStatus_ : outputStatus_;
        const uint32_t half = status->halfInUse == 0 ? 1 : 0;
        currentHalf_ = half;
        if (lastHalf_ == int64_t(half)) trace().warning("the device handed the same half twice");
        lastHalf_ = half;
        if (status->periods > 1) trace().warning("a period was missed");
        status->periods = 0;
        if (firstSwitch_) {
            firstSwitch_ = false;
            callHost();
        } else {
            samplePosition_ = samplePosition_.load() + hostBufferSize_;
            const bool stopping = !timeInfoMode_ && stopRequested_.exchange(2) == 1;
            if (!stopping) callHost();
        }
    } else if (r == WAIT_TIMEOUT) {
        trace().error("no period for 1000 ms");
        resetRequest();
    }
    if (activeOutputs_ > 0 && outputStatus_ != nullptr && outputStatus_->outputFault != 0) resetRequest();
}

// ---- the instance guard ----

void CItfAsioDriver::normaliseStoredRate() {
    uint32_t active = 0;
    if (ReadSetting(kSettingActive, &active, 4) != 0 || active == 0) return;
    if (!waitTaken(WaitForSingleObject(rateMutex_, INFINITE))) return;
    const uint32_t rate = readDword(kSettingSamplingRate, 0);
    if (rate == 2822400 || rate == 5644800) writeRate(rate / 32);
    ReleaseMutex(rateMutex_);
}

void CItfAsioDriver::guardThread() {
    guardResult_ = 0;
    const bool instance = waitTaken(WaitForSingleObject(instanceMutex_, 0));
    bool resource = false, activeWritten = false;
    if (!instance) {
        guardResult_ = 1;
    } else {
        resource = waitTaken(WaitForSingleObject(resourceMutex_, INFINITE));
        if (!resource) {
            guardResult_ = 2;
        } else {
            normaliseStoredRate();
            activeWritten = writeDword(kSettingActive, 1);
        }
    }
    SetEvent(guardReady_);
    WaitForSingleObject(guardRelease_, INFINITE);
    if (activeWritten) writeDword(kSettingActive, 0);
    if (resource) ReleaseMutex(resourceMutex_);
    if (instance) ReleaseMutex(instanceMutex_);
}

// ---- the settings watcher ----

void CItfAsioDriver::watchThread() {
    if (!watcherEvent_ || !changedEvent_ || !watcherStop_) return;
    SetEvent(watcherEvent_);
    const HANDLE objects[2] = {watcherStop_, changedEvent_};
    for (;;) {
        const DWORD r = WaitForMultipleObjects(2, objects, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0) break;
        if (r != WAIT_OBJECT_0 + 1) continue;
        const uint32_t index = bufferSizeIndex_, rate = uint32_t(currentRate_);
        const bool indexChanged = SettingDiffers(kSettingBufferSizeIndex, &index, 4) != 0;
        const bool rateChanged = SettingDiffers(kSettingSamplingRate, &rate, 4) != 0;
        const bool selectedChanged =
            SettingDiffers(kSettingSelected, selected_.c_str(), uint32_t(selected_.size() * 2)) != 0;
        if (!indexChanged && !rateChanged && !selectedChanged) continue;
        if (callbacks_ != nullptr) {
            if (indexChanged) bufferSizeIndex_ = readDword(kSettingBufferSizeIndex, bufferSizeIndex_);
            if (rateChanged && waitTaken(WaitForSingleObject(rateMutex_, INFINITE))) {
                requestedRate_ = clampRate(readDword(kSettingSamplingRate, uint32_t(requestedRate_)));
                ReleaseMutex(rateMutex_);
            }
            resetRequest();
            continue;
        }
        if (indexChanged) bufferSizeIndex_ = readDword(kSettingBufferSizeIndex, bufferSizeIndex_);
        if (rateChanged) currentRate_ = clampRate(readDword(kSettingSamplingRate, uint32_t(currentRate_)));
        if (selectedChanged) {
            char16_t text[64] = {};
            if (ReadSetting(kSettingSelected, text, sizeof text) == 0) {
                selected_.assign(text, std::char_traits<char16_t>::length(text));
                devices_.SelectByInstanceId(selected_);
            }
        }
    }
    ResetEvent(watcherEvent_);
}

// ---- the window and power ----

namespace {

std::atomic<CItfAsioDriver*> gWindowDriver{nullptr};
constexpr char16_t kWindowClass[] = u"VARN2ch1bitAsio";
constexpr uintptr_t kResumeTimer = 1;

LRESULT windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        gWindowDriver = static_cast<CItfAsioDriver*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        return 0;
    case WM_POWERBROADCAST:
        if (CItfAsioDriver* d = gWindowDriver.load()) {
            if (wParam == PBT_APMSUSPEND) d->suspendHandler();
            if (wParam == PBT_APMRESUMEAUTOMATIC) d->resumeHandler();
        }
        return 0;
    case WM_TIMER:
        if (wParam == kResumeTimer)
            if (CItfAsioDriver* d = gWindowDriver.load()) d->resumeHandler();
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

void CItfAsioDriver::windowThread() {
    WNDCLASSEXW c;
    c.lpfnWndProc = windowProcedure;
    c.lpszClassName = kWindowClass;
    RegisterClassExW(&c);
    HWND window = CreateWindowExW(0, kWindowClass, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, this);
    windowHandle_ = window;
    SetEvent(windowReady_);
    if (window == nullptr) {
        UnregisterClassW(kWindowClass, nullptr);
        return;
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DestroyWindow(window);
    UnregisterClassW(kWindowClass, nullptr);
    CItfAsioDriver* self = this;
    gWindowDriver.compare_exchange_strong(self, nullptr);
}

void CItfAsioDriver::suspendHandler() {
    trace().verbose("power: suspend");
    if (powerRetries_ != 0) KillTimer(windowHandle_.load(), kResumeTimer);
    savedState_ = state_.load();
    powerRetries_ = 0;
    if (state_ == Running) stopStream(false);
}

void CItfAsioDriver::resumeHandler() {
    const bool held = waitTaken(WaitForSingleObject(streamMutex_, INFINITE));
    if (powerRetries_ != 0) KillTimer(windowHandle_.load(), kResumeTimer);
    auto done = [&] {
        powerRetries_ = 0;
        if (held) ReleaseMutex(streamMutex_);
    };
    if (savedState_ != Running) return done();
    BOOL on = FALSE;
    bool known = false;
    auto index = devices_.FirstSelectedIndex();
    if (index) {
        HANDLE device = CreateFileW(devices_.RecordAt(*index)->filter->interfacePath.c_str(),
                                    GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (device != INVALID_HANDLE_VALUE && device != nullptr) {
            known = GetDevicePowerState(device, &on) != FALSE;
            CloseHandle(device);
        }
    }
    if (!known) {
        resetRequest();
        return done();
    }
    if (!on) {
        if (++powerRetries_ >= 10) {
            trace().error("power: the device stayed off");
            resetRequest();
            return done();
        }
        SetTimer(windowHandle_.load(), kResumeTimer, 100, nullptr);
        if (held) ReleaseMutex(streamMutex_);
        return;
    }
    if (startStream(false) != ASE_OK) resetRequest();
    done();
    trace().verbose("power: resumed");
}

}  // namespace varn::twoch
