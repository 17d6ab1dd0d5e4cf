// The simulated loopback driver: one device per process, shared by every
// driver object (as a real device would be), with at most one driver object
// alive at a time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <platform/asio/Asio.h>
#include <platform/asio/AsioDsd.h>
#include <platform/asio_sim/SimAsioControl.h>
#include <platform/com/Unknown.h>

#include "SimRegistration.h"

namespace platform::asio_sim {
namespace {

using namespace platform::asio;
using com::HRESULT;

// An object climbs from Loaded through init(), createBuffers() and start() to Running; stop() and
// disposeBuffers() each take it one step back down. Nothing returns it to Loaded, so init() can
// succeed only once per object.
enum class State { Loaded, Initialized, Prepared, Running };

// Size of one sample in bytes, used by createBuffers() for PCM only. Types not listed fall to 4
// bytes, as for 32-bit integers and floats: 64 samples take 128 bytes as Int16, 192 as Int24 and
// 256 by default.
int bytesPerPcmSample(ASIOSampleType t) {
    switch (t) {
        case ASIOSTInt16LSB: case ASIOSTInt16MSB: return 2;
        case ASIOSTInt24LSB: case ASIOSTInt24MSB: return 3;
        case ASIOSTFloat64LSB: case ASIOSTFloat64MSB: return 8;
        default: return 4;
    }
}

// The list ends at its first entry that is not positive, or after kSimMaxRates entries when it is
// full. A rate of 0 therefore never matches. The comparison is exact, so a rate has to equal a
// configured one to the last bit.
bool inList(const double* list, double rate) {
    for (int i = 0; i < kSimMaxRates && list[i] > 0; ++i)
        if (list[i] == rate) return true;
    return false;
}

class SimDriver;

// What outlives driver objects: the configuration, the device's rate and the
// statistics tests read.
struct Device {
    // Covers config, rate and stats. It is not recursive, so no method may call another that locks
    // it while holding it. Code that needs both mutexes takes liveMutex first and this one second.
    mutable std::mutex mutex;
    SimAsioConfig config;
    double rate = 44100;
    SimAsioStats stats;
    // Guards the live object against its own destruction while the control
    // object uses it.
    std::recursive_mutex liveMutex;
    // Set by CreateInstance() and cleared by the driver's destructor. The pointer holds no
    // reference, so whoever dereferences it must keep liveMutex locked for as long as the object
    // is used.
    std::atomic<SimDriver*> live{nullptr};
    std::atomic<int> serverLocks{0};
};

// A function-local static is built on first use, so the device exists whichever entry point of the
// library is called first.
Device& device() {
    static Device d;
    return d;
}

// One driver object as the host sees it. The configuration is copied at construction, while the
// sample rate lives in the shared Device and survives the object. In stepped mode the periods are
// run by the thread that calls step(), otherwise by a clock thread that start() launches; both go
// through tick().
class SimDriver final : public IASIO {
public:
    SimDriver() {
        Device& d = device();
        std::lock_guard lock(d.mutex);
        // A private copy, so a later configure() does not alter the channels, sizes or formats of
        // an object that already exists.
        config_ = d.config;
        ++d.stats.objectsCreated;
        ++d.stats.liveObjects;
        // Both variables are read once per object. atof() gives 0 for text that is not a number,
        // which leaves the tone off and the plain loopback in place.
        if (const char* tone = std::getenv("LUMIVEX_SIM_INPUT_TONE")) toneHz_ = std::atof(tone);
        if (const char* log = std::getenv("LUMIVEX_SIM_INPUT_LOG")) inputLog_ = log;
    }

    ~SimDriver() {
        Device& dev = device();
        // Holding liveMutex makes the destructor wait for a step() or requestReset() of the
        // control object that is still using this driver. It has to be recursive because
        // CreateInstance() already holds it when a failed QueryInterface() leads to destruction
        // there.
        std::lock_guard liveLock(dev.liveMutex);
        // The order matters: stop() leaves the state at Prepared, which lets the next line dispose
        // of the buffers. The clock thread is joined in stop(), and destroying a std::thread that
        // is still joinable would end the process.
        if (state_ == State::Running) stop();
        if (state_ == State::Prepared) disposeBuffers();
        Device& d = device();
        // Locked only now because stop() reaches setRunning(), which takes the same non-recursive
        // mutex.
        std::lock_guard lock(d.mutex);
        // The device leaves DSD when its driver goes: what stays stored is the
        // PCM rate the DSD stream was carried at.
        if (isDsdRate(d.rate)) d.rate = d.rate / 32;
        --d.stats.liveObjects;
        // From here on CreateInstance() accepts a new driver object again.
        d.live.store(nullptr);
    }

    // IUnknown
    HRESULT QueryInterface(const com::IID& iid, void** object) override {
        if (object == nullptr) return com::E_POINTER;
        // The driver's own class id doubles as the interface id of IASIO, since ASIO defines no
        // separate one.
        if (iid == com::IID_IUnknown || iid == CLSID_SimAsioDriver) {
            *object = static_cast<IASIO*>(this);
            AddRef();
            return com::S_OK;
        }
        *object = nullptr;
        return com::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        // The result is kept in a local because the member is gone once the object has deleted
        // itself.
        const uint32_t n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    // IASIO
    ASIOBool init(void*) override {
        // A second init() fails without touching the state, so an object that already works keeps
        // working. The text is there for getErrorMessage().
        if (state_ != State::Loaded) {
            setError("ASIO driver was initialized before this time.\n");
            return ASIOFalse;
        }
        // Zero channels on a side are accepted; negative counts and counts above kSimMaxChannels
        // are not. After a failure the object stays Loaded.
        if (config_.inputs < 0 || config_.outputs < 0 || config_.inputs > kSimMaxChannels ||
            config_.outputs > kSimMaxChannels) {
            setError("No channel\n");
            return ASIOFalse;
        }
        state_ = State::Initialized;
        return ASIOTrue;
    }
    void getDriverName(char* name) override {
        if (name) std::snprintf(name, 32, "%s", config_.driverName);
    }
    int32_t getDriverVersion() override { return 1; }
    void getErrorMessage(char* text) override {
        // At most 123 characters plus the terminator are written, so the caller needs a buffer of
        // 124 bytes.
        if (text) std::snprintf(text, 124, "%.123s", error_);
    }

    // Each start begins at position 0 and half 0, whatever the last run left behind.
    // stopRequested_ has to be cleared before the clock thread exists, since the thread would
    // otherwise leave its loop at once.
    ASIOError start() override {
        if (state_ != State::Prepared || callbacks_ == nullptr) return ASE_NotPresent;
        samplePosition_ = 0;
        half_ = 0;
        stopRequested_ = false;
        state_ = State::Running;
        setRunning(1);
        if (!config_.stepped) clock_ = std::thread([this] { clockThread(); });
        return ASE_OK;
    }
    // Once this returns, no further bufferSwitch arrives: the clock thread has been joined, or the
    // step() under way has let go of tickMutex_. Stopping a driver that is not running is a
    // successful no-op.
    ASIOError stop() override {
        if (state_ != State::Running) return ASE_OK;
        // Set before waiting, because both the clock loop and tick() look at it. A step() of many
        // periods then skips its remaining ones, and stop() waits for one period at most.
        stopRequested_ = true;
        if (clock_.joinable()) clock_.join();
        {
            std::lock_guard lock(tickMutex_);  // a stepping test finishes its period first
            state_ = State::Prepared;
        }
        setRunning(0);
        return ASE_OK;
    }

    ASIOError getChannels(int32_t* in, int32_t* out) override {
        if (state_ == State::Loaded) return ASE_NotPresent;
        if (!in || !out) return ASE_InvalidParameter;
        *in = config_.inputs;
        *out = config_.outputs;
        return ASE_OK;
    }
    ASIOError getLatencies(int32_t* in, int32_t* out) override {
        if (state_ == State::Loaded) return ASE_NotPresent;
        if (!in || !out) return ASE_InvalidParameter;
        // A loopback: what is written comes back one period later.
        const int32_t size = hostBufferSize_ > 0 ? hostBufferSize_ : preferredSize();
        *in = size;
        *out = size;
        return ASE_OK;
    }
    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferred, int32_t* granularity) override {
        if (state_ == State::Loaded) return ASE_NotPresent;
        if (!minSize || !maxSize || !preferred || !granularity) return ASE_InvalidParameter;
        // The limits follow the current I/O format, so a host has to ask again after switching
        // between PCM and DSD.
        const bool dsd = isDsdFormat();
        *minSize = dsd ? config_.dsdMinSize : config_.pcmMinSize;
        *maxSize = dsd ? config_.dsdMaxSize : config_.pcmMaxSize;
        *preferred = preferredSize();
        *granularity = dsd ? config_.dsdGranularity : config_.pcmGranularity;
        return ASE_OK;
    }
    ASIOError canSampleRate(ASIOSampleRate rate) override {
        if (state_ == State::Loaded) return ASE_NotPresent;
        // Only rates of the current format pass: 2822400 is refused in PCM and 44100 in DSD under
        // the default configuration.
        return inList(isDsdFormat() ? config_.dsdRates : config_.pcmRates, rate) ? ASE_OK : ASE_NoClock;
    }
    ASIOError getSampleRate(ASIOSampleRate* rate) override {
        if (state_ == State::Loaded) return ASE_NotPresent;
        if (!rate) return ASE_InvalidParameter;
        std::lock_guard lock(device().mutex);
        *rate = device().rate;
        return ASE_OK;
    }
    ASIOError setSampleRate(ASIOSampleRate rate) override {
        if (state_ == State::Loaded) return ASE_NotPresent;
        if (rate == 0) return ASE_InvalidMode;
        {
            // Counted before any check of the rate, so the statistics include requests that are
            // then refused. The lock ends with this block.
            std::lock_guard lock(device().mutex);
            ++device().stats.setRateCalls;
            device().stats.lastSetRate = rate;
        }
        // An unsupported rate is reported as ASE_NoClock even while running; ASE_InvalidMode is
        // left for a supported rate that comes at the wrong time.
        if (canSampleRate(rate) != ASE_OK) return ASE_NoClock;
        if (state_ == State::Running) return ASE_InvalidMode;  // hosts stop before they change the rate
        std::lock_guard lock(device().mutex);
        device().rate = rate;
        return ASE_OK;
    }
    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* count) override {
        if (state_ == State::Loaded) return ASE_NotPresent;
        if (!clocks || !count) return ASE_InvalidParameter;
        // On entry *count is the room in the caller's array, on return the number of entries
        // filled, which is 1.
        if (*count < 1) return ASE_InvalidParameter;
        clocks[0] = ASIOClockSource{};
        clocks[0].index = 0;
        clocks[0].associatedChannel = -1;
        clocks[0].associatedGroup = -1;
        clocks[0].isCurrentSource = ASIOTrue;
        std::snprintf(clocks[0].name, sizeof clocks[0].name, "Internal");
        *count = 1;
        return ASE_OK;
    }
    ASIOError setClockSource(int32_t reference) override {
        if (state_ == State::Loaded) return ASE_NotPresent;
        if (reference != 0) return ASE_NotPresent;
        pendingTimeFlags_ |= kClockSourceChanged;  // reported with the next period
        return ASE_OK;
    }
    ASIOError getSamplePosition(ASIOSamples* pos, ASIOTimeStamp* stamp) override {
        if (state_ == State::Loaded) return ASE_NotPresent;
        if (!pos || !stamp) return ASE_InvalidParameter;
        // The 64-bit values are split into two 32-bit halves: a position of 4294967301 (2^32 + 5)
        // gives hi = 1 and lo = 5. Both are atomics because the clock thread may be updating them
        // meanwhile.
        const uint64_t p = samplePosition_.load();
        pos->hi = uint32_t(p >> 32);
        pos->lo = uint32_t(p);
        const uint64_t ns = timeStampNs_.load();
        stamp->hi = uint32_t(ns >> 32);
        stamp->lo = uint32_t(ns);
        return ASE_OK;
    }
    ASIOError getChannelInfo(ASIOChannelInfo* info) override {
        if (state_ == State::Loaded) return ASE_NotPresent;
        if (!info) return ASE_InvalidParameter;
        const int32_t count = info->isInput ? config_.inputs : config_.outputs;
        if (info->channel < 0 || info->channel >= count) return ASE_InvalidParameter;
        const auto& bufs = info->isInput ? inputs_ : outputs_;
        // The state is tested first for a reason: between init() and the first createBuffers() the
        // channel vectors are still empty, and indexing them would read out of bounds.
        info->isActive = (state_ != State::Initialized && bufs[size_t(info->channel)].active) ? ASIOTrue : ASIOFalse;
        info->channelGroup = 0;
        info->type = sampleType();
        std::snprintf(info->name, sizeof info->name, "Loopback %s %02d", info->isInput ? "In" : "Out",
                      int(info->channel + 1));
        return ASE_OK;
    }

    // Everything is checked and built in local lists first, and members change only after the last
    // check that can fail. A refused call thus leaves the driver Initialized, and the host can try
    // again with other values.
    ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t size, ASIOCallbacks* callbacks) override {
        if (state_ != State::Initialized) return ASE_NotPresent;
        if (!infos || !callbacks || count <= 0 || count > config_.inputs + config_.outputs)
            return ASE_InvalidParameter;
        const bool dsd = isDsdFormat();
        // DSD sizes count 1-bit samples and must fill whole 32-bit words: 4096 passes, 4100 leaves
        // a remainder of 4. This comes before the range check, so such a size gives
        // ASE_InvalidParameter even if it is also out of range.
        if (dsd && size % 32 != 0) return ASE_InvalidParameter;
        int32_t lo, hi, pref, gran;
        if (ASIOError e = getBufferSize(&lo, &hi, &pref, &gran); e != ASE_OK) return e;
        if (size < lo || size > hi) return ASE_InvalidMode;

        // DSD packs eight samples into a byte, so 4096 samples need 512 bytes. PCM multiplies by
        // the sample width, so 64 samples of 4 bytes need 256.
        const size_t bytes = dsd ? size_t(size) / 8 : size_t(size) * size_t(bytesPerPcmSample(sampleType()));
        // Silence is zero in PCM, but in DSD it is a bit pattern, whose byte depends on whether
        // the first bit in time is the lowest or the highest.
        const uint8_t fill = !dsd ? 0 : sampleType() == ASIOSTDSDInt8LSB1 ? platform::kDsdIdleByteLsbFirst : platform::kDsdIdleByte;
        std::vector<Channel> ins(size_t(config_.inputs)), outs(size_t(config_.outputs));
        for (int32_t i = 0; i < count; ++i) {
            auto& list = infos[i].isInput ? ins : outs;
            const int32_t ch = infos[i].channelNum;
            // The last condition catches a channel listed twice, since its first entry has already
            // marked it active.
            if (ch < 0 || ch >= int32_t(list.size()) || list[size_t(ch)].active) return ASE_InvalidMode;
            list[size_t(ch)].active = true;
        }
        for (auto* list : {&ins, &outs})
            for (auto& c : *list)
                if (c.active)
                    for (auto& h : c.halves) h.assign(bytes, fill);
        for (int32_t i = 0; i < count; ++i) {
            auto& c = (infos[i].isInput ? ins : outs)[size_t(infos[i].channelNum)];
            // The host keeps these raw pointers. They stay valid through the moves below because
            // moving a vector hands over its storage, but they must be taken after assign(), which
            // allocates it.
            infos[i].buffers[0] = c.halves[0].data();
            infos[i].buffers[1] = c.halves[1].data();
        }
        inputs_ = std::move(ins);
        outputs_ = std::move(outs);
        bufferBytes_ = bytes;
        idleFill_ = fill;
        hostBufferSize_ = size;
        // Only the pointer is stored, so the host's callback table has to stay alive until
        // disposeBuffers().
        callbacks_ = callbacks;
        // Time info is used only if the host says that it knows the selector, then answers yes to
        // the selector itself, and also supplies the function. Otherwise tick() calls plain
        // bufferSwitch().
        timeInfoMode_ = callbacks->asioMessage != nullptr &&
                        callbacks->asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) != 0 &&
                        callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0 &&
                        callbacks->bufferSwitchTimeInfo != nullptr;
        time_ = ASIOTime{};
        time_.timeInfo.speed = 1.0;
        time_.timeInfo.sampleRate = currentRate();
        time_.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        time_.timeCode.speed = 1.0;
        time_.timeCode.flags = kTcValid | kTcRunning;
        state_ = State::Prepared;
        return ASE_OK;
    }
    // Frees the memory behind the pointers createBuffers() handed out, so the host must not use
    // them afterwards. A running driver is stopped first; with no buffers the answer is
    // ASE_NotPresent.
    ASIOError disposeBuffers() override {
        if (state_ == State::Running) stop();
        if (state_ != State::Prepared) return ASE_NotPresent;
        // Waits for a reset request being delivered on another thread. The mutex is recursive, so
        // a host that disposes of its buffers from inside that message does not block itself.
        std::lock_guard lock(callbackMutex_);
        callbacks_ = nullptr;
        // The lists keep their configured length with all channels inactive, so getChannelInfo()
        // can still index them.
        inputs_.assign(size_t(config_.inputs), Channel{});
        outputs_.assign(size_t(config_.outputs), Channel{});
        hostBufferSize_ = 0;
        bufferBytes_ = 0;
        state_ = State::Initialized;
        return ASE_OK;
    }
    ASIOError controlPanel() override { return ASE_OK; }

    ASIOError future(int32_t selector, void* opt) override {
        switch (selector) {
            case kAsioEnableTimeCodeRead:
            case kAsioDisableTimeCodeRead:
            case kAsioCanTimeInfo:
                return ASE_SUCCESS;
            case kAsioSetIoFormat: {
                if (!opt) return ASE_InvalidParameter;
                const auto* f = static_cast<const ASIOIoFormat*>(opt);
                {
                    std::lock_guard lock(device().mutex);
                    // Requests are counted before they are judged, so refused ones show up in the
                    // statistics too.
                    if (f->FormatType == kASIODSDFormat) ++device().stats.dsdFormatRequests;
                    if (f->FormatType == kASIOPCMFormat) ++device().stats.pcmFormatRequests;
                }
                // A configured refusal text makes the switch to DSD fail with that message,
                // although kAsioCanDoIoFormat still answers by supportsDsd alone.
                if (f->FormatType == kASIODSDFormat && config_.dsdRefusal[0] != '\0') {
                    setError(config_.dsdRefusal);
                    return ASE_InvalidMode;
                }
                if (f->FormatType == kASIOPCMFormat || (f->FormatType == kASIODSDFormat && config_.supportsDsd)) {
                    if (state_ == State::Running) return ASE_InvalidMode;
                    const bool changed = f->FormatType != format_.load();
                    // Only the format changes. The device keeps its rate, so a host entering DSD
                    // has to set a DSD rate as well.
                    format_ = f->FormatType;
                    // Existing buffers were sized and filled for the old format, so the host is
                    // asked to rebuild them. Without buffers, or when the format stays the same,
                    // there is nothing to rebuild.
                    if (changed && state_ == State::Prepared) sendResetRequest();
                    return ASE_SUCCESS;
                }
                return ASE_InvalidParameter;
            }
            case kAsioGetIoFormat: {
                if (!opt) return ASE_InvalidParameter;
                *static_cast<ASIOIoFormat*>(opt) = makeIoFormat(format_.load());
                return ASE_SUCCESS;
            }
            case kAsioCanDoIoFormat: {
                if (!opt) return ASE_InvalidParameter;
                const auto t = static_cast<const ASIOIoFormat*>(opt)->FormatType;
                return (t == kASIOPCMFormat || (t == kASIODSDFormat && config_.supportsDsd)) ? ASE_SUCCESS
                                                                                            : ASE_InvalidParameter;
            }
            default:
                return ASE_InvalidParameter;
        }
    }
    ASIOError outputReady() override { return ASE_OK; }

    // Control hooks.
    ASIOIoFormatType format() const { return format_.load(); }
    // Runs periods on the caller's thread, host callbacks included. It returns false when the
    // driver runs on its own clock or is not running. tickMutex_ is held for all periods, which is
    // what stop() waits on.
    bool step(int periods) {
        std::lock_guard lock(tickMutex_);
        if (!config_.stepped || state_ != State::Running) return false;
        for (int i = 0; i < periods; ++i) tick();
        return true;
    }
    // True means that the message was delivered, not that the host agreed to reset. Without
    // buffers there are no callbacks and the result is false.
    bool sendResetRequest() {
        std::lock_guard lock(callbackMutex_);
        if (callbacks_ == nullptr || callbacks_->asioMessage == nullptr) return false;
        callbacks_->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        return true;
    }

private:
    // One channel's double buffer. The halves stay empty unless the channel is active, so tick()
    // must skip inactive ones.
    struct Channel {
        bool active = false;
        std::vector<uint8_t> halves[2];
    };

    bool isDsdFormat() const { return format_.load() == kASIODSDFormat; }
    ASIOSampleType sampleType() const { return isDsdFormat() ? config_.dsdSampleType : config_.pcmSampleType; }
    int32_t preferredSize() const { return isDsdFormat() ? config_.dsdPreferredSize : config_.pcmPreferredSize; }
    double currentRate() const {
        std::lock_guard lock(device().mutex);
        return device().rate;
    }
    void setError(const char* text) { std::snprintf(error_, sizeof error_, "%s", text); }
    void setRunning(int32_t r) {
        std::lock_guard lock(device().mutex);
        device().stats.running = r;
    }

    void clockThread() {
        using clock = std::chrono::steady_clock;
        // Read once per run, which is enough because setSampleRate() refuses to change the rate
        // while running. 64 samples at 48000 give a period of about 1.33 ms; a rate of 0 falls
        // back to 10 ms.
        const double rate = currentRate();
        const auto period = std::chrono::duration_cast<clock::duration>(
            std::chrono::duration<double>(rate > 0 ? double(hostBufferSize_) / rate : 0.01));
        auto next = clock::now();
        while (!stopRequested_.load()) {
            tick();
            // The deadline advances from the previous deadline and not from the current time, so
            // late wake-ups do not add up to a slower clock.
            next += period;
            const auto now = clock::now();
            if (next < now - 4 * period) next = now;  // fell far behind (debugger, sanitizer): do not burst
            std::this_thread::sleep_until(next);
        }
    }

    // One buffer period: the inputs of this half receive what the host wrote
    // to the outputs during the previous period, then the host is called.
    void tick() {
        // Covers a stop() that arrives between two periods of one step() call.
        if (stopRequested_.load()) return;
        const int h = half_;
        // fillTone() writes 32-bit little-endian integers, so any other sample type, and DSD, gets
        // the normal loopback.
        const bool tone = toneHz_ > 0 && !isDsdFormat() && config_.pcmSampleType == asio::ASIOSTInt32LSB;
        for (size_t ch = 0; ch < inputs_.size(); ++ch) {
            if (!inputs_[ch].active) continue;
            auto& dst = inputs_[ch].halves[h];
            if (tone)
                fillTone(dst.data(), ch);
            else if (ch < outputs_.size() && outputs_[ch].active)
                std::memcpy(dst.data(), outputs_[ch].halves[1 - h].data(), bufferBytes_);
            else
                std::memset(dst.data(), idleFill_, bufferBytes_);
        }
        if (tone && !inputLog_.empty()) logInputs(h);
        timeStampNs_ = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
        if (timeInfoMode_) {
            const uint64_t p = samplePosition_.load();
            const uint64_t ns = timeStampNs_.load();
            time_.timeInfo.samplePosition = {uint32_t(p >> 32), uint32_t(p)};
            time_.timeInfo.systemTime = {uint32_t(ns >> 32), uint32_t(ns)};
            // exchange(0) takes the pending flags exactly once, even if setClockSource() adds one
            // at the same moment. The change flags are removed after the callback, while the
            // validity flags set in createBuffers() stay.
            time_.timeInfo.flags |= pendingTimeFlags_.exchange(0);
            callbacks_->bufferSwitchTimeInfo(&time_, h, ASIOTrue);
            time_.timeInfo.flags &= ~(kSampleRateChanged | kClockSourceChanged);
        } else {
            callbacks_->bufferSwitch(h, ASIOTrue);
        }
        // Advanced only after the callback, so during it the position is that of the first sample
        // of this period. With 2048 samples, the host sees 0, 2048, 4096 and so on.
        samplePosition_ += uint64_t(hostBufferSize_);
        half_ = 1 - h;
        std::lock_guard lock(device().mutex);
        ++device().stats.bufferSwitches;
    }

    // The input tone of channel ch for this period, from the stream's position.
    void fillTone(void* buffer, size_t ch) {
        const double rate = currentRate();
        auto* samples = static_cast<int32_t*>(buffer);
        const uint64_t start = samplePosition_.load();
        for (size_t i = 0; i < bufferBytes_ / sizeof(int32_t); ++i) {
            // Channel 0 a steady tone; the others glide up by 1 Hz a second from
            // that frequency, so that no stretch of the stream repeats.
            const double t = double(start + i) / (rate > 0 ? rate : 44100.0);
            // The frequency is the slope of this expression, toneHz_ + ch * t. With a 440 Hz tone,
            // channel 2 has made 1329 cycles after 3 seconds and is then at 446 Hz.
            const double cycles = ch == 0 ? toneHz_ * t : toneHz_ * t + 0.5 * double(ch) * t * t;
            // Only the fraction of a cycle goes into sin(), which keeps the argument below 2 pi
            // and the result precise however long the stream runs.
            const double phase = 2.0 * M_PI * (cycles - std::floor(cycles));
            const auto value = static_cast<int32_t>(std::lround(16383.0 * std::sin(phase)));
            // The 16-bit value goes into the upper half of the sample, so the peak is about half
            // of full scale and the low 16 bits are zero. The shift is done unsigned because
            // shifting a negative signed value left is undefined before C++20.
            samples[i] = static_cast<int32_t>(static_cast<uint32_t>(value) << 16);
        }
    }
    void logInputs(int h) {
        std::vector<int32_t> frames;
        const size_t count = bufferBytes_ / sizeof(int32_t);
        // Samples are interleaved frame by frame, active inputs only: with inputs 0 and 2 active
        // the order is 0, 2, 0, 2.
        for (size_t i = 0; i < count; ++i)
            for (const auto& input : inputs_)
                if (input.active) frames.push_back(reinterpret_cast<const int32_t*>(input.halves[h].data())[i]);
        // Opened for appending and closed again each period, so what has been logged is on file
        // even if the process dies, and several runs add to the same file. If it cannot be opened,
        // the period goes unlogged.
        if (FILE* log = std::fopen(inputLog_.c_str(), "ab")) {
            std::fwrite(frames.data(), sizeof(int32_t), frames.size(), log);
            std::fclose(log);
        }
    }

    double toneHz_ = 0;
    std::string inputLog_;
    // Starts at 1 for the creator; CreateInstance() gives that reference back once
    // QueryInterface() has added the caller's.
    std::atomic<uint32_t> refs_{1};
    SimAsioConfig config_;
    std::atomic<State> state_{State::Loaded};
    std::atomic<ASIOIoFormatType> format_{kASIOPCMFormat};
    char error_[128] = {};
    std::vector<Channel> inputs_, outputs_;
    size_t bufferBytes_ = 0;
    uint8_t idleFill_ = 0;
    int32_t hostBufferSize_ = 0;
    ASIOCallbacks* callbacks_ = nullptr;
    bool timeInfoMode_ = false;
    ASIOTime time_;
    int half_ = 0;
    std::atomic<uint64_t> samplePosition_{0};
    std::atomic<uint64_t> timeStampNs_{0};
    std::atomic<bool> stopRequested_{false};
    std::atomic<uint32_t> pendingTimeFlags_{0};
    std::thread clock_;
    // Held by step() while it runs periods and by stop() while it leaves Running. The clock thread
    // does not take it, as stop() joins that thread instead.
    std::mutex tickMutex_;
    std::recursive_mutex callbackMutex_;
};

class ClassFactory final : public com::IClassFactory {
public:
    HRESULT QueryInterface(const com::IID& iid, void** object) override {
        if (object == nullptr) return com::E_POINTER;
        if (iid == com::IID_IUnknown || iid == com::IID_IClassFactory) {
            *object = static_cast<com::IClassFactory*>(this);
            AddRef();
            return com::S_OK;
        }
        *object = nullptr;
        return com::E_NOINTERFACE;
    }
    // The factory is a static object; counting it would only keep the server loaded.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }

    HRESULT CreateInstance(com::IUnknown* outer, const com::IID& iid, void** object) override {
        if (object == nullptr) return com::E_POINTER;
        *object = nullptr;
        if (outer != nullptr && iid != com::IID_IUnknown) return com::E_NOINTERFACE;
        Device& d = device();
        std::lock_guard lock(d.liveMutex);
        // One driver object per process: a second host object would fight the
        // first over the device.
        if (d.live.load() != nullptr) return com::E_OUTOFMEMORY;
        auto* driver = new SimDriver();
        // Stored before the Release() below: if QueryInterface() fails, that Release() destroys
        // the object, and its destructor must be the last to write the pointer, leaving it null.
        d.live.store(driver);
        const HRESULT hr = driver->QueryInterface(iid, object);
        driver->Release();
        return hr;
    }
    HRESULT LockServer(int32_t lock) override {
        device().serverLocks += lock ? 1 : -1;
        return com::S_OK;
    }
};

ClassFactory g_factory;

// The test side's handle on the device. Methods that only need the configuration, rate or
// statistics take mutex; those that reach into the driver object take liveMutex, so it cannot be
// destroyed during the call.
class Control final : public SimAsioControl {
public:
    void configure(const SimAsioConfig& config) override {
        std::lock_guard lock(device().mutex);
        device().config = config;
        // The rate takes effect at once, even for a living driver object, whereas the rest of the
        // configuration is picked up by the next object created.
        device().rate = config.initialRate;
    }
    SimAsioConfig config() const override {
        std::lock_guard lock(device().mutex);
        return device().config;
    }
    SimAsioStats stats() const override {
        std::lock_guard lock(device().mutex);
        return device().stats;
    }
    void resetStats() override {
        std::lock_guard lock(device().mutex);
        // These two describe the present and not the past. If they were zeroed while a driver
        // lives, its destructor would count liveObjects down to -1.
        const auto live = device().stats.liveObjects;
        const auto running = device().stats.running;
        device().stats = SimAsioStats{};
        device().stats.liveObjects = live;
        device().stats.running = running;
    }
    double deviceRate() const override {
        std::lock_guard lock(device().mutex);
        return device().rate;
    }
    ASIOIoFormatType deviceFormat() const override {
        std::lock_guard lock(device().liveMutex);
        SimDriver* d = device().live.load();
        // With no driver object alive the device counts as being in PCM, the format every new
        // object starts in.
        return d ? d->format() : kASIOPCMFormat;
    }
    bool step(int periods) override {
        std::lock_guard lock(device().liveMutex);
        SimDriver* d = device().live.load();
        return d != nullptr && d->step(periods);
    }
    bool requestReset() override {
        std::lock_guard lock(device().liveMutex);
        SimDriver* d = device().live.load();
        return d != nullptr && d->sendResetRequest();
    }
};

Control g_control;

}  // namespace

std::string simDriverName() {
    std::lock_guard lock(device().mutex);
    return device().config.driverName;
}

}  // namespace platform::asio_sim

using namespace platform;

PLATFORM_COM_EXPORT com::HRESULT DllGetClassObject(const com::CLSID& clsid, const com::IID& iid, void** object) {
    if (object == nullptr) return com::E_POINTER;
    *object = nullptr;
    if (clsid != asio_sim::CLSID_SimAsioDriver) return com::CLASS_E_CLASSNOTAVAILABLE;
    return asio_sim::g_factory.QueryInterface(iid, object);
}

PLATFORM_COM_EXPORT com::HRESULT DllCanUnloadNow() {
    auto& d = asio_sim::device();
    // The library may go only when no driver object is alive and each LockServer(1) has been
    // matched by LockServer(0).
    return (d.live.load() == nullptr && d.serverLocks.load() == 0) ? com::S_OK : com::S_FALSE;
}

PLATFORM_COM_EXPORT com::HRESULT DllRegisterServer() {
    // The name is taken from the configuration at the time of the call, so a test has to call
    // configure() before it registers. -1 counts as a failure because negative HRESULTs are
    // errors.
    return asio_sim::registerSimDriver(asio_sim::simDriverName()) == 0 ? com::S_OK : com::HRESULT(-1);
}

PLATFORM_COM_EXPORT com::HRESULT DllUnregisterServer() {
    return asio_sim::unregisterSimDriver(asio_sim::simDriverName()) == 0 ? com::S_OK : com::HRESULT(-1);
}

PLATFORM_COM_EXPORT asio_sim::SimAsioControl* SimAsioGetControl() { return &asio_sim::g_control; }
