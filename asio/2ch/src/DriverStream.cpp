// Buffers, streaming, the instance guard, the settings watcher and power.
#include <asio/2ch/Driver.h>

#include "Handles.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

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

// setPinState makes up to this many attempts back to back, with no pause between them. Its error
// text spells the number out, so change both together.
constexpr int kStateTries = 10;

}  // namespace

// The host's callbacks, the time record, the position and the device's
// status headers, from createBuffers to disposeBuffers. The headers lie in
// the device's buffers: they are read only under the lock, while the
// buffers are still the driver's and the reading run is not stopped.
struct StreamBlock {
    // A copy of the host's table, so a stream thread can call the host without going through the
    // driver object.
    ASIOCallbacks callbacks{};
    bool timeInfoMode = false;
    std::atomic<bool> timeCodeRead{false};
    // setClockSource sets it and callHost takes it with an exchange, so one change is reported in
    // one time info callback.
    std::atomic<bool> clockChanged{false};
    ASIOTime asioTime{};  // the stream thread's while a run lives
    // Counted in the host's samples. A double holds whole numbers exactly up to 2^53, well past
    // the 32 bits of one ASIOSamples half.
    std::atomic<double> samplePosition{0};
    std::atomic<uint64_t> timeStampNs{0};
    std::atomic<uint32_t> currentHalf{0};
    std::atomic<bool> firstSwitch{false};  // the stream thread clears it; outputReady reads it
    int32_t activeInputs = 0, activeOutputs = 0;
    uint32_t hostBufferSize = 0;  // frames in PCM, DSD samples in DSD

    // Guards the three fields below and the writing of StreamRun::stopped. It is not held while
    // the host is being called.
    std::mutex statusLock;
    bool buffersValid = false;
    devsim::SharedBufferStatus* inputStatus = nullptr;
    devsim::SharedBufferStatus* outputStatus = nullptr;

    // Splits both values into 32-bit halves; either pointer may be null. A position of 4294967396
    // gives hi 1 and lo 100, and a time of 5000000000 ns gives hi 1 and lo 705032704.
    void position(ASIOSamples* samples, ASIOTimeStamp* stamp) const {
        const double p = samplePosition.load();
        constexpr double kTwo32 = 4294967296.0;
        if (samples != nullptr) {
            samples->hi = p >= kTwo32 ? uint32_t(p / kTwo32) : 0;
            samples->lo = uint32_t(p - double(samples->hi) * kTwo32);
        }
        if (stamp != nullptr) {
            const uint64_t ns = timeStampNs.load();
            stamp->hi = uint32_t(ns >> 32);
            stamp->lo = uint32_t(ns);
        }
    }
};

// One stream thread's run, from start to stop: its own events and flags, so
// a thread left behind by one stop never wakes for, or runs on into, the
// next start.
struct StreamRun {
    // This share keeps the block alive for a late thread even after disposeBuffers has dropped the
    // driver's own.
    std::shared_ptr<StreamBlock> block;
    // Manual reset matters because two waits look at it: the one in bufferSwitchStep and the poll
    // in the thread's loop. An auto reset event would be used up by the first.
    HANDLE stopEvent = nullptr;    // manual reset
    HANDLE bufferEvent = nullptr;  // auto reset: the device sets it once per half
    std::atomic<bool> run{true};
    std::atomic<bool> stopped{false};  // written under block->statusLock
    // Besides a served stop, 2 is also what an ordinary period leaves behind when the host does
    // not use time info, because bufferSwitchStep swaps it in each time.
    std::atomic<uint32_t> stopRequested{0};  // 0 running, 1 stop requested, 2 served
    double rate = 0;
    // Wider than the half index so that -1 can mean "none yet"; the first half handed over then
    // never looks like a repeat.
    int64_t lastHalf = -1;

    // A failed event stays null here. startStream checks for both: stopEvent directly, and
    // bufferEvent when it is sent to a pin.
    StreamRun() {
        stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        bufferEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~StreamRun() {
        closeHandle(stopEvent);
        closeHandle(bufferEvent);
    }
    StreamRun(const StreamRun&) = delete;
    StreamRun& operator=(const StreamRun&) = delete;

    // Taking the lock means that once this returns, no step is still reading the status headers,
    // and a later step sees the flag first. It does not wait for a host callback in progress,
    // since those run outside the lock.
    void stop() {
        std::lock_guard lock(block->statusLock);
        stopped = true;
    }
    // Uses the block's copy of the callbacks, unlike the driver's function of the same name,
    // because a leftover thread may outlive the driver object.
    void resetRequest() {
        if (!stopped && block->callbacks.asioMessage != nullptr)
            block->callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
    static void thread(const std::shared_ptr<StreamRun>& self);
    void bufferSwitchStep();
    void callHost();
};

// callbacks_ is null after disposeBuffers, so a request made then does nothing.
void CItfAsioDriver::resetRequest() {
    if (callbacks_ != nullptr && callbacks_->asioMessage != nullptr)
        callbacks_->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
}

// Stored twice: the driver's value seeds the block of the next createBuffers, and the block's
// value takes effect in a stream already running.
void CItfAsioDriver::setTimeCodeRead(bool on) {
    timeCodeRead_ = on;
    if (block_) block_->timeCodeRead = on;
}

// Source 0 is the one clock there is. Choosing it again still raises the flag that the next time
// info callback carries.
ASIOError CItfAsioDriver::setClockSource(int32_t reference) {
    if (state_ == Loaded) return ASE_NotPresent;
    if (reference != 0) return ASE_NotPresent;
    if (block_) block_->clockChanged = true;
    return ASE_OK;
}

// Without buffers the answer is zero for both values, and the call still succeeds.
ASIOError CItfAsioDriver::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) {
    if (state_ == Loaded) return ASE_NotPresent;
    if (block_) {
        block_->position(position, stamp);
    } else {
        if (position != nullptr) *position = ASIOSamples{};
        if (stamp != nullptr) *stamp = ASIOTimeStamp{};
    }
    return ASE_OK;
}

// ---- buffers ----

bool CItfAsioDriver::requestChannelBuffers(uint8_t direction, ASIOBufferInfo* infos, int32_t count,
                                           devsim::SharedBufferStatus*& status) {
    // Picks out the entries of one direction in the host's order. The request and the records that
    // come back are matched by index in this list, so the order must not change in between.
    std::vector<ASIOBufferInfo*> mine;
    for (int32_t i = 0; i < count; ++i)
        if ((infos[i].isInput != ASIOFalse) == (direction == devsim::kDirectionInput)) mine.push_back(&infos[i]);
    const uint32_t n = uint32_t(mine.size());
    std::vector<std::byte> request(devsim::kChannelBufferRequestStride * n);
    // Twice bufferSize_ is asked for, as each channel gets two halves. A head with zero count and
    // size is what releaseBuffers sends to give them back.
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
    // Setting the property made the request; getting the same property, with the direction as its
    // instance data, fetches one record per channel.
    std::vector<devsim::ChannelBufferRecord> records(n);
    if (com::failed(filter->GetPropertySimple(devsim::KSPROPSETID_TwoChannelPrivate,
                                              devsim::KSPROPERTY_TWOCH_CHANNEL_BUFFERS, records.data(),
                                              DWORD(n * sizeof(devsim::ChannelBufferRecord)), &direction, 1)))
        return false;
    for (uint32_t c = 0; c < n; ++c) {
        // The device's addresses go straight into the host's own array, so the host reads and
        // writes the device's memory without a copy.
        mine[c]->buffers[0] = reinterpret_cast<void*>(uintptr_t(records[c].half[0]));
        mine[c]->buffers[1] = reinterpret_cast<void*>(uintptr_t(records[c].half[1]));
    }
    // The status header sits 16 bytes before the first channel's first half. Reading records[0]
    // needs at least one channel, which createBuffers ensures by calling only for directions with
    // active channels.
    status = reinterpret_cast<devsim::SharedBufferStatus*>(uintptr_t(records[0].half[0]) - 16);
    return true;
}

// Serves both disposeBuffers and a failed createBuffers. Pins and the control handle go before the
// memory is given back, and the active counts are zeroed last because they decide which directions
// are released.
void CItfAsioDriver::releaseBuffers() {
    inputInUse_.clear();
    outputInUse_.clear();
    if (capturePin_) capturePin_->ClosePin();
    if (renderPin_) renderPin_->ClosePin();
    closeHandle(control_);
    if (CKsAudFilter2* filter = devices_.SelectedFilter()) {
        auto release = [&](uint8_t direction) {
            std::vector<std::byte> request(devsim::kChannelBufferRequestStride);
            const devsim::ChannelBufferRequest head{direction, 0, 0};
            std::memcpy(request.data(), &head, sizeof head);
            return com::succeeded(filter->SetPropertySimple(devsim::KSPROPSETID_TwoChannelPrivate,
                                                            devsim::KSPROPERTY_TWOCH_CHANNEL_BUFFERS, nullptr, 0,
                                                            request.data(), DWORD(request.size())));
        };
        // Inputs go first, and a refusal there leaves the outputs unreleased. Inputs that were not
        // in use count as released.
        bool inputsReleased = true;
        if (activeInputs_ > 0) inputsReleased = release(devsim::kDirectionInput);
        if (!inputsReleased) trace().error("the input buffers were not released; the outputs stay");
        if (inputsReleased && activeOutputs_ > 0) release(devsim::kDirectionOutput);
    }
    activeInputs_ = activeOutputs_ = 0;
}

// Settles the rate and device, checks the size, marks the channels, then asks the device for
// memory in each direction. The block is built aside and stored in block_ only after every step
// has worked.
ASIOError CItfAsioDriver::createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize,
                                        ASIOCallbacks* callbacks) {
    if (state_ == Loaded) return ASE_NotPresent;
    if (infos == nullptr || callbacks == nullptr || count <= 0 || count > inputChannels_ + outputChannels_)
        return ASE_InvalidParameter;
    // disposeBuffers is where this flag is cleared.
    if (needsReset_) return ASE_InvalidParameter;
    // The watcher changes requestedRate_ alone while a host has buffers, so a difference here
    // means a new rate is waiting and the full setSampleRate is needed. Otherwise the device is
    // just told the current rate.
    if (currentRate_ == requestedRate_) {
        if (!applyDeviceRate(currentRate_)) return ASE_NotPresent;
    } else if (const ASIOError e = setSampleRate(currentRate_); e != ASE_OK) {
        return e;
    }
    loadSettingsAndSelectDevice();
    if (!devices_.FirstSelectedIndex() || devices_.SelectedFilter() == nullptr) return ASE_NotPresent;
    // A negative size is treated as 0 rather than wrapping to a huge unsigned value.
    uint32_t size = uint32_t(std::max(bufferSize, 0));
    uint32_t lower = BufferSizeForIndex(0, currentRate_, isDsd());
    uint32_t upper = BufferSizeForIndex(kMaxBufferSizeIndex, currentRate_, isDsd());
    const bool dsdType = sampleType_ == ASIOSTDSDInt8LSB1 || sampleType_ == ASIOSTDSDInt8MSB1;
    // The host counts one-bit samples, while the size here is in bytes of eight samples. With 4096
    // samples, size becomes 512, and a limit of 128 becomes 512 too, so one unit of the limit
    // stands for 32 samples. That is why the size must divide by 32.
    if (dsdType) {
        if (size % 32 != 0) return ASE_InvalidParameter;
        size /= 8;
        lower *= 4;
        upper *= 4;
    }
    pendingRate_ = 0;
    // callbacks_ still belongs to an earlier createBuffers at this point, since the new table is
    // stored further down. Without an earlier one there is nobody to ask for a reset.
    if (size < lower || size > upper) {
        if (callbacks_ != nullptr) resetRequest();
        return ASE_InvalidMode;
    }
    // The two sizes differ only for the one-bit types: 4096 samples from the host are kept as 512
    // here and as 4096 below. Positions and period times use the host's figure.
    bufferSize_ = size;
    hostBufferSize_ = uint32_t(bufferSize);
    inputInUse_.assign(inputChannels_, 0);
    outputInUse_.assign(outputChannels_, 0);
    activeInputs_ = activeOutputs_ = 0;
    // From here on channels are marked and handles may be open, so a failure has to leave through
    // this and not by a plain return.
    auto fail = [&](ASIOError e) {
        releaseBuffers();
        state_ = Initialized;
        return e;
    };
    for (int32_t i = 0; i < count; ++i) {
        auto& inUse = infos[i].isInput ? inputInUse_ : outputInUse_;
        const int32_t channel = infos[i].channelNum;
        // Refuses a channel out of range and one named twice in the same direction. With two
        // inputs, input 2 fails, and so does a second input 0; input 0 together with output 0 is
        // fine.
        if (channel < 0 || size_t(channel) >= inUse.size() || inUse[size_t(channel)] != 0) return fail(ASE_InvalidMode);
        inUse[size_t(channel)] = 1;
        ++(infos[i].isInput ? activeInputs_ : activeOutputs_);
    }
    // The index can be dereferenced because an empty selection was turned away above.
    const DeviceRecord* record = devices_.RecordAt(*devices_.FirstSelectedIndex());
    control_ = CreateFileW(record->filter->controlPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (control_ == INVALID_HANDLE_VALUE || control_ == nullptr) {
        // Null and INVALID_HANDLE_VALUE are folded into one "not open" value before the clean-up
        // closes the handle.
        control_ = INVALID_HANDLE_VALUE;
        return fail(ASE_NotPresent);
    }
    auto block = std::make_shared<StreamBlock>();
    if (activeInputs_ > 0 && !requestChannelBuffers(devsim::kDirectionInput, infos, count, block->inputStatus))
        return fail(ASE_NoMemory);
    if (activeOutputs_ > 0 && !requestChannelBuffers(devsim::kDirectionOutput, infos, count, block->outputStatus))
        return fail(ASE_NoMemory);
    callbacks_ = callbacks;
    block->callbacks = *callbacks;
    block->activeInputs = activeInputs_;
    block->activeOutputs = activeOutputs_;
    block->hostBufferSize = hostBufferSize_;
    block->timeCodeRead = timeCodeRead_.load();
    block->buffersValid = true;
    // The host is asked once per set of buffers, and a host without asioMessage gets the plain
    // bufferSwitch.
    block->timeInfoMode = callbacks->asioMessage != nullptr &&
                          callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0;
    if (block->timeInfoMode) {
        // These fields hold for the whole life of the buffers. callHost fills in only what changes
        // from one period to the next.
        ASIOTime& t = block->asioTime;
        t.timeInfo.speed = 1.0;
        t.timeInfo.sampleRate = currentRate_;
        t.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        t.timeCode.speed = 1.0;
        t.timeCode.flags = kTcValid | kTcRunning;
    }
    block_ = std::move(block);
    state_ = Prepared;
    return ASE_OK;
}

ASIOError CItfAsioDriver::disposeBuffers() {
    // A running stream is refused, so the host has to stop before it can dispose.
    if (state_ != Prepared) return ASE_NotPresent;
    callbacks_ = nullptr;
    if (block_) {
        // A stream thread left behind by a stop may still hold the block:
        // from here on the buffers are not the driver's to read.
        std::lock_guard lock(block_->statusLock);
        block_->buffersValid = false;
        block_->inputStatus = block_->outputStatus = nullptr;
    }
    // The lock's scope has to end before this line: dropping the last share destroys the mutex
    // along with the block.
    block_.reset();
    // Must follow the invalidation above, or a leftover thread could read a header in memory the
    // device has taken back.
    releaseBuffers();
    needsReset_ = false;
    state_ = Initialized;
    return ASE_OK;
}

// ---- streaming ----

bool CItfAsioDriver::setPinState(CKsPin* pin, KSSTATE state) {
    // A missing pin counts as success, so callers can pass both pins without asking which
    // directions are in use.
    if (pin == nullptr) return true;
    for (int i = 0; i < kStateTries; ++i)
        if (com::succeeded(pin->SetState(state))) return true;
    trace().error("a pin state change failed ten times");
    return false;
}

// A start by the host counts from zero again, whereas resumeHandler passes false to carry the
// position on.
ASIOError CItfAsioDriver::start() { return startStream(true); }

// Passing true also records the stop in savedState_, so a later power resume does not restart a
// stream the host has stopped.
ASIOError CItfAsioDriver::stop() { return stopStream(true); }

// Opens the pins, gives the device its event, pauses the pins, starts the thread and only then
// sets the pins running. Failures after the pins are touched go through stopStream, which closes
// them.
ASIOError CItfAsioDriver::startStream(bool resetPosition) {
    if (state_ != Prepared || callbacks_ == nullptr || needsReset_ || !block_) return ASE_NotPresent;
    if (activeInputs_ == 0 && activeOutputs_ == 0) return ASE_NotPresent;
    // A thread an earlier stop gave up on keeps its own run; this start
    // waits away any other before it makes a new one.
    while (stream_.exists()) {
        if (run_) run_->run = false;
        stream_.finish(1000, "stream thread");
    }
    // The block and the rate are put into the run itself because the thread may not reach back to
    // the driver for them.
    auto run = std::make_shared<StreamRun>();
    run->block = block_;
    run->rate = currentRate_;
    run_ = run;
    CKsAudFilter2* filter = devices_.SelectedFilter();
    auto direction = [&](uint32_t value) {
        DWORD got = 0;
        return DeviceIoControl(control_, devsim::IOCTL_2CH_SET_DIRECTION, &value, 4, nullptr, 0, &got, nullptr) != FALSE;
    };
    auto sendEvent = [&](CKsPin* pin) {
        // The handle travels as a 64-bit number, so the property has the same 8 bytes whatever the
        // pointer size of the process.
        const uint64_t value = reinterpret_cast<uintptr_t>(run->bufferEvent);
        return run->bufferEvent != nullptr &&
               com::succeeded(pin->SetPropertySimple(devsim::KSPROPSETID_TwoChannelPrivate,
                                                     devsim::KSPROPERTY_TWOCH_BUFFER_EVENT, nullptr, 0, &value, 8));
    };
    // A refused direction is a failure like the others: the stream stops
    // again and the host hears of it.
    bool ok = filter != nullptr && run->stopEvent != nullptr;
    if (ok && activeInputs_ > 0) {
        capturePin_ = createPinFor(true, uint32_t(activeInputs_), currentRate_, bitsPerSample_);
        ok = capturePin_ != nullptr && direction(1) && sendEvent(capturePin_);
    }
    if (ok && activeOutputs_ > 0) {
        renderPin_ = createPinFor(false, uint32_t(activeOutputs_), currentRate_, bitsPerSample_);
        // With both directions open only the capture pin gets the event, so a period gives one
        // signal, not two. bufferSwitchStep follows the same rule when it picks the input header.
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
    // The mode is sent with the pins already open but before either is moved to pause.
    if (dsdSwitchSupported_ && !sendDsdMode()) {
        // The pins just opened are closed again, as for every other failure.
        state_ = Running;
        stopStream(true);
        return ASE_NotPresent;
    }
    NotifyAsioRunning(true);
    // firstSwitch makes the first callback report position 0 instead of adding a buffer first.
    // After a power resume all three values stay as they were.
    if (resetPosition) {
        block_->samplePosition = 0;
        block_->currentHalf = 0;
        block_->firstSwitch = true;
    }
    // Drops a signal that came in while the pins were being set up, before the thread could take
    // it for a period.
    ResetEvent(run->bufferEvent);
    ResetEvent(run->stopEvent);
    state_ = Running;
    // Both pins are paused before the thread exists and set running after it has been started. The
    // render pin goes first each time.
    if (!setPinState(renderPin_, KSSTATE_PAUSE) || !setPinState(capturePin_, KSSTATE_PAUSE)) {
        stopStream(true);
        return ASE_HWMalfunction;
    }
    // The lambda copies the shared pointer, which gives the thread its own share of the run.
    stream_.start([run] { StreamRun::thread(run); });
    if (!setPinState(renderPin_, KSSTATE_RUN) || !setPinState(capturePin_, KSSTATE_RUN)) {
        stopStream(true);
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

// Clearing run ends the loop at its next check, even if the stop event was not set. stopStream
// ignores the result and relies on StreamRun::stop for a thread that is still there.
bool CItfAsioDriver::stopStreamThread() {
    if (run_) run_->run = false;
    return stream_.finish(1000, "stream thread");
}

// Works from Prepared as well as Running: then only the pins are closed and the run is dropped.
// The local copy of run_ keeps the events valid until the end of the function.
ASIOError CItfAsioDriver::stopStream(bool updateSavedState) {
    const std::shared_ptr<StreamRun> run = run_;
    // Set before waiting for the mutex, so the stream thread can already hold back a bufferSwitch
    // while this call is still queued.
    if (run) run->stopRequested.exchange(1);
    // resumeHandler can reach this on the same thread with the mutex already held. A Win32 mutex
    // lets its owner in again, provided each successful wait is matched by a release.
    const bool held = waitTaken(WaitForSingleObject(streamMutex_, INFINITE));
    if (state_ == Running) {
        if (run) SetEvent(run->stopEvent);
        stopStreamThread();
        // The capture pin is stopped once the render pin has stopped or if there is none; a
        // refusal by the render pin skips it.
        if (renderPin_ == nullptr || setPinState(renderPin_, KSSTATE_STOP)) setPinState(capturePin_, KSSTATE_STOP);
    }
    // A thread that did not end is still inside the host: from here on it
    // neither reads the device's buffers nor calls the host again.
    if (run) run->stop();
    if (capturePin_) capturePin_->ClosePin();
    if (renderPin_) renderPin_->ClosePin();
    run_.reset();  // its events close with the last holder
    NotifyAsioRunning(false);
    if (state_ == Running) state_ = Prepared;
    // suspendHandler passes false, so the Running it has just saved survives for resumeHandler.
    if (updateSavedState) savedState_ = Prepared;
    if (held) ReleaseMutex(streamMutex_);
    return ASE_OK;
}

ASIOError CItfAsioDriver::outputReady() {
    // Nothing is sent until the first period has been handed over. A refusal by the device is only
    // traced, and the host gets ASE_OK in every case.
    if (state_ == Running && renderPin_ != nullptr && block_ && !block_->firstSwitch) {
        if (com::failed(renderPin_->SetPropertySimple(devsim::KSPROPSETID_TwoChannelPrivate,
                                                      devsim::KSPROPERTY_TWOCH_OUTPUT_READY, nullptr, 0)))
            trace().error("output ready was refused");
    }
    return ASE_OK;
}

// The thread owns a share of its run (and so of the block): nothing here
// reaches the driver object, which the host may have released meanwhile.
void StreamRun::thread(const std::shared_ptr<StreamRun>& self) {
    if (self->stopEvent == nullptr) return;
    DWORD taskIndex = 0;
    HANDLE task = AvSetMmThreadCharacteristicsW(u"Pro Audio", &taskIndex);
    if (task == nullptr)
        trace().error("the stream thread did not join \"Pro Audio\"");
    else if (!AvSetMmThreadPriority(task, AVRT_PRIORITY_CRITICAL))
        trace().error("the stream thread's priority was not raised");
    // Either the event or the flag ends the loop, and both are looked at only between steps, so at
    // least one step runs.
    do {
        self->bufferSwitchStep();
    } while (WaitForSingleObject(self->stopEvent, 0) != WAIT_OBJECT_0 && self->run.load());
    // Let the device finish the halves it has: three periods, at least 100 ms.
    const double rate = self->rate;
    // 512 frames at 48000 give 32 ms, which is raised to 100 and slept as 120 ms. 8192 frames at
    // 44100 give 558 ms, slept as 670. A rate of 0 falls back to the minimum.
    const double periodsMs = rate > 0 ? std::ceil(3000.0 * self->block->hostBufferSize / rate) : 0;
    Sleep(DWORD(std::ceil(1.2 * std::max(100.0, periodsMs))));
    if (task != nullptr) AvRevertMmThreadCharacteristics(task);
}

// Runs without statusLock, so a slow host callback does not block StreamRun::stop or
// disposeBuffers.
void StreamRun::callHost() {
    StreamBlock& b = *block;
    if (stopped) return;
    const uint32_t half = b.currentHalf.load();
    if (b.timeInfoMode && b.callbacks.bufferSwitchTimeInfo != nullptr) {
        ASIOTime& t = b.asioTime;
        ASIOSamples position;
        b.position(&position, &t.timeInfo.systemTime);
        t.timeInfo.samplePosition = position;
        if (b.clockChanged.exchange(false)) t.timeInfo.flags |= kClockSourceChanged;
        if (b.timeCodeRead) {
            t.timeCode.timeCodeSamples.hi = 0;
            // The time code runs 600 seconds' worth of samples ahead of the position: at 48000,
            // position 512 is reported as 28800512.
            t.timeCode.timeCodeSamples.lo = uint32_t(rate * 600) + position.lo;
        }
        b.callbacks.bufferSwitchTimeInfo(&t, int32_t(half), ASIOTrue);
        // Change flags describe a single callback, so they are cleared here or the next one would
        // report the same change again.
        t.timeInfo.flags &= ~(kSampleRateChanged | kClockSourceChanged);
    } else if (b.callbacks.bufferSwitch != nullptr) {
        b.callbacks.bufferSwitch(int32_t(half), ASIOTrue);
    }
}

// Waits for a period or a stop, picks the half under the lock, calls the host outside it, then
// looks for a fault reported by the device.
void StreamRun::bufferSwitchStep() {
    StreamBlock& b = *block;
    // Milliseconds to nanoseconds: 1234 becomes 1234000000. The 64-bit product is needed because
    // 32 bits would overflow after about 4.3 seconds.
    b.timeStampNs = uint64_t(timeGetTime()) * 1000000ull;
    if (stopped) {
        // Sleeping for about one buffer, 10 ms for 512 frames at 48000, keeps a stopped run from
        // spinning until its loop ends.
        Sleep(rate > 0 ? DWORD(b.hostBufferSize * 1000.0 / rate) : 0);
        return;
    }
    // When both events are set the wait reports the lower index, so the stop event comes first and
    // wins.
    const HANDLE objects[2] = {stopEvent, bufferEvent};
    const DWORD r = WaitForMultipleObjects(2, objects, FALSE, 1000);
    if (r == WAIT_OBJECT_0 + 1) {
        bool call = false;
        {
            std::lock_guard lock(b.statusLock);
            devsim::SharedBufferStatus* status = b.activeInputs > 0 ? b.inputStatus : b.outputStatus;
            if (stopped || !b.buffersValid || status == nullptr) return;
            // The signal of a period whose half was already handed over (it
            // came late, after an earlier signal had woken the stream for
            // the newer half): the host would get the same half twice.
            if (status->periods == 0) return;
            // The host gets the half that the device is not using: 1 while the device is on 0,
            // otherwise 0.
            const uint32_t half = status->halfInUse == 0 ? 1 : 0;
            b.currentHalf = half;
            if (lastHalf == int64_t(half)) trace().warning("the device handed the same half twice");
            lastHalf = half;
            if (status->periods > 1) trace().warning("a period was missed");
            // Marks the half as handed over. This zero is what makes a late signal return early
            // above.
            status->periods = 0;
            if (b.firstSwitch) {
                b.firstSwitch = false;
                call = true;
            } else {
                b.samplePosition = b.samplePosition.load() + b.hostBufferSize;
                // Without time info, the first period after a stop request is counted but not
                // passed to the host. The exchange yields 1 once per request, so just one callback
                // is held back; with time info the exchange is not even made.
                call = !(!b.timeInfoMode && stopRequested.exchange(2) == 1);
            }
        }
        // The decision was made under the lock, but the call waits until the lock is released.
        if (call) callHost();
    } else if (r == WAIT_TIMEOUT) {
        trace().error("no period for 1000 ms");
        // The loop keeps running after this; ending the stream is left to the host's answer to the
        // request.
        resetRequest();
    }
    bool fault = false;
    {
        // The lock is taken afresh and all conditions are tested again, because the stream may
        // have been stopped or the buffers disposed of while the host was being called.
        std::lock_guard lock(b.statusLock);
        fault = !stopped && b.buffersValid && b.activeOutputs > 0 && b.outputStatus != nullptr &&
                b.outputStatus->outputFault != 0;
    }
    if (fault) resetRequest();
}

// ---- the instance guard ----

void CItfAsioDriver::normaliseStoredRate() {
    uint32_t active = 0;
    // guardThread writes 0 here on its way out, so a value still set points to a holder that ended
    // without doing so. Only then is the stored rate looked at.
    if (ReadSetting(kSettingActive, &active, 4) != 0 || active == 0) return;
    if (!waitTaken(WaitForSingleObject(rateMutex_, INFINITE))) return;
    const uint32_t rate = readDword(kSettingSamplingRate, 0);
    // A listed DSD rate is stored back divided by 32, so 2822400 would become 88200. The mutex
    // spans the read and the write, so another holder cannot change the rate in between.
    if (varn::common::isLabelled(kLabelledDsdRates, rate)) writeRate(rate / 32);
    ReleaseMutex(rateMutex_);
}

// Both mutexes are taken and released here because a Win32 mutex belongs to the thread that took
// it. guardResult_ is 0 when both are held, 1 when the instance mutex was refused and 2 when the
// resource mutex was.
void CItfAsioDriver::guardThread() {
    guardResult_ = 0;
    // A zero timeout makes this a test: an instance mutex held elsewhere is reported at once
    // instead of waited for.
    const bool instance = waitTaken(WaitForSingleObject(instanceMutex_, 0));
    bool resource = false, activeWritten = false;
    if (!instance) {
        guardResult_ = 1;
    } else {
        resource = waitTaken(WaitForSingleObject(resourceMutex_, INFINITE));
        if (!resource) {
            guardResult_ = 2;
        } else {
            // Has to come before the write below, since it depends on the flag's old value.
            normaliseStoredRate();
            activeWritten = writeDword(kSettingActive, 1);
        }
    }
    // guardResult_ is final by now, so whoever waits for this event can read it. The thread then
    // stays on, even after a failure, until it is released.
    SetEvent(guardReady_);
    WaitForSingleObject(guardRelease_, INFINITE);
    // The flag is cleared while the resource mutex is still held, so the next holder does not
    // mistake an orderly exit for a leftover.
    if (activeWritten) writeDword(kSettingActive, 0);
    if (resource) ReleaseMutex(resourceMutex_);
    if (instance) ReleaseMutex(instanceMutex_);
}

// ---- the settings watcher ----

void CItfAsioDriver::watchThread() {
    if (!watcherEvent_ || !changedEvent_ || !watcherStop_) return;
    SetEvent(watcherEvent_);
    // The stop event is first, so it wins when a change is signalled at the same moment.
    const HANDLE objects[2] = {watcherStop_, changedEvent_};
    for (;;) {
        const DWORD r = WaitForMultipleObjects(2, objects, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0) break;
        if (r != WAIT_OBJECT_0 + 1) continue;
        // Settings are compared as raw bytes, so the rate is first turned into the 4-byte whole
        // number in which it is stored.
        const uint32_t index = bufferSizeIndex_, rate = uint32_t(currentRate_);
        const bool indexChanged = SettingDiffers(kSettingBufferSizeIndex, &index, 4) != 0;
        const bool rateChanged = SettingDiffers(kSettingSamplingRate, &rate, 4) != 0;
        const bool selectedChanged =
            SettingDiffers(kSettingSelected, selected_.c_str(), uint32_t(selected_.size() * 2)) != 0;
        if (!indexChanged && !rateChanged && !selectedChanged) continue;
        // While a host holds buffers, currentRate_ and the selection stay as they are. The new
        // rate goes into requestedRate_, and the host's next createBuffers sees the difference and
        // applies it.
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
        // With no host buffers to protect, the new rate takes effect directly.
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

// A window procedure is a plain function without an object, so the driver is found through this
// one pointer for the whole process.
std::atomic<CItfAsioDriver*> gWindowDriver{nullptr};
constexpr char16_t kWindowClass[] = u"VARN2ch1bitAsio";
constexpr uintptr_t kResumeTimer = 1;

// Runs on windowThread, and so do the suspend and resume handlers it calls. The suspend message is
// not answered until the stream has been stopped.
LRESULT windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        // The pointer is the one windowThread passes as the last argument of CreateWindowExW.
        // WM_CREATE arrives inside that call, so the pointer is set before windowReady_.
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
    // Unseen, yet a top-level window and not a message-only one, since message-only windows do not
    // receive broadcasts such as WM_POWERBROADCAST.
    HWND window = CreateWindowExW(0, kWindowClass, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, this);
    // Stored before the event is set, so a waiter finds either the handle or the null of a failed
    // creation.
    windowHandle_ = window;
    SetEvent(windowReady_);
    if (window == nullptr) {
        UnregisterClassW(kWindowClass, nullptr);
        return;
    }
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DestroyWindow(window);
    UnregisterClassW(kWindowClass, nullptr);
    CItfAsioDriver* self = this;
    // Clears the pointer only if it still names this driver, leaving one set by a newer window
    // alone.
    gWindowDriver.compare_exchange_strong(self, nullptr);
}

void CItfAsioDriver::suspendHandler() {
    trace().verbose("power: suspend");
    if (powerRetries_ != 0) KillTimer(windowHandle_.load(), kResumeTimer);
    // Must be read before stopStream, which turns Running into Prepared.
    savedState_ = state_.load();
    powerRetries_ = 0;
    if (state_ == Running) stopStream(false);
}

// Entered from the power message and again from each timer tick. It holds the stream mutex so that
// a stop by the host cannot cut in between the checks and the start.
void CItfAsioDriver::resumeHandler() {
    const bool held = waitTaken(WaitForSingleObject(streamMutex_, INFINITE));
    // Win32 timers repeat, so each entry cancels the old one and the powered-off branch below sets
    // a new one if needed.
    if (powerRetries_ != 0) KillTimer(windowHandle_.load(), kResumeTimer);
    auto done = [&] {
        powerRetries_ = 0;
        if (held) ReleaseMutex(streamMutex_);
    };
    // Covers a stream that was not running at suspend and one the host has stopped since.
    if (savedState_ != Running) return done();
    BOOL on = FALSE;
    bool known = false;
    auto index = devices_.FirstSelectedIndex();
    if (index) {
        HANDLE device = CreateFileW(devices_.RecordAt(*index)->filter->interfacePath.c_str(),
                                    GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (device != INVALID_HANDLE_VALUE && device != nullptr) {
            // The device is opened just for this question. If the open or the query fails, its
            // power state is unknown and the host is asked for a reset.
            known = GetDevicePowerState(device, &on) != FALSE;
            CloseHandle(device);
        }
    }
    if (!known) {
        resetRequest();
        return done();
    }
    if (!on) {
        // Looks are 100 ms apart. The tenth one that finds the device off gives up, roughly 0.9
        // seconds after the first.
        if (++powerRetries_ >= 10) {
            trace().error("power: the device stayed off");
            resetRequest();
            return done();
        }
        SetTimer(windowHandle_.load(), kResumeTimer, 100, nullptr);
        // Releases the mutex without calling done, which would zero the retry count. Between ticks
        // the host can therefore still stop the stream.
        if (held) ReleaseMutex(streamMutex_);
        return;
    }
    if (startStream(false) != ASE_OK) resetRequest();
    done();
    trace().verbose("power: resumed");
}

}  // namespace varn::twoch
