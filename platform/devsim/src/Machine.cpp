/*
 * Simulates audio devices behind a driver's file interface: a path opens to a handle, the handle
 * answers control codes and queues reads and writes, and each period of a running device completes
 * them. Periods come from the clock thread or from step(), and both go through tickLocked.
 * Multi-channel devices move interleaved buffers through request queues, directly or by way of two
 * processors, while the DAC shares double-buffered memory with the host and follows the state of
 * its pins. A multi-channel host acquires the device, then opens and starts a stream; a DAC host
 * creates pins, sets channel buffers and puts a pin into the run state. Handles, ticks and test
 * calls share the devices under one mutex, and listeners are told of changes only after it is
 * released.
 */
#include <platform/devsim/Machine.h>

#include <platform/devsim/InputSignal.h>
#include <platform/devsim/TwoChannelCodes.h>
#include <platform/files/SafeFiles.h>

#include <platform/win32/Kernel.h>
#include <platform/win32/Ks.h>
#include <platform/win32/Windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <sstream>

#include <sys/mman.h>
#include <unistd.h>

namespace platform::devsim {

using namespace win32;

namespace {

// Which interface a handle was opened on; control and submit choose by it what they answer.
// Machine::open gives out the first four, while Pin comes only from createPin on a DAC's Wave
// handle.
enum class Iface { Wave, Asio, OutputProcessor, InputProcessor, Pin };

// The DSD idle pattern: 0x96 is 10010110, four ones and four zeros, so its average level is zero.
// A run of zero bytes would be full negative level in DSD instead of silence, so fills must pick
// between this and 0 by format.
constexpr std::byte kDsdIdle{0x96};

// Folds only A to Z, so other letters in an id or a path must match exactly. Ids and paths are
// compared in this form on both sides.
std::u16string lower(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

// Each byte becomes one UTF-16 unit. Going through unsigned char keeps a byte above 0x7F from
// being sign-extended: 0xE9 gives 0x00E9 and not 0xFFE9.
std::u16string widen(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out.push_back(c);  // device files are ASCII
    return out;
}

// A fixed-size reply. A larger buffer is accepted and returned tells how much of it was used; a
// smaller one gets nothing, and returned keeps the 0 that control set. T is copied as raw bytes,
// so it must be a plain record.
template <class T>
DWORD putRecord(std::span<std::byte> out, const T& value, DWORD& returned) {
    if (out.size() < sizeof(T)) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out.data(), &value, sizeof(T));
    returned = sizeof(T);
    return ERROR_SUCCESS;
}

// Accepts input longer than the record and ignores the rest, so callers that need an exact length
// compare in.size() themselves. On false, value is left as it was.
template <class T>
bool getRecord(std::span<const std::byte> in, T& value) {
    if (in.size() < sizeof(T)) return false;
    std::memcpy(&value, in.data(), sizeof(T));
    return true;
}

// A length-prefixed reply: the whole record when it fits, else its length
// and ERROR_MORE_DATA.
DWORD putPrefixed(std::span<std::byte> out, const std::vector<std::byte>& payload, DWORD& returned) {
    const uint32_t n = static_cast<uint32_t>(payload.size());
    if (out.size() < 4) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out.data(), &n, 4);
    // The length is written before this test, so a caller can ask twice: for a payload of 100
    // bytes, a 4-byte buffer gets the number 100 with ERROR_MORE_DATA, and a buffer of 104 bytes
    // then gets everything.
    if (out.size() < n + 4u) {
        returned = 4;
        return ERROR_MORE_DATA;
    }
    if (n > 0) std::memcpy(out.data() + 4, payload.data(), n);
    returned = n + 4;
    return ERROR_SUCCESS;
}

// The reverse of putPrefixed. getRecord is tested first, so in.size() is at least 4 when 4 is
// subtracted and the difference cannot wrap. Bytes after the announced length are ignored, and on
// false payload is unchanged.
bool getPrefixed(std::span<const std::byte> in, std::vector<std::byte>& payload) {
    uint32_t n = 0;
    if (!getRecord(in, n) || n > in.size() - 4) return false;
    payload.assign(in.begin() + 4, in.begin() + 4 + n);
    return true;
}

// The sink for completeWrite when one period's output is collected; context must point to a
// std::vector<std::byte>.
void appendTo(void* context, std::span<const std::byte> data) {
    auto* out = static_cast<std::vector<std::byte>*>(context);
    out->insert(out->end(), data.begin(), data.end());
}

// Bytes queued inside the device: appended at the back, taken from the front.
class ByteFifo {
public:
    size_t size() const { return bytes_.size() - head_; }
    void append(std::span<const std::byte> data) {
        compact();
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }
    void appendFill(size_t n, std::byte value) {
        compact();
        bytes_.insert(bytes_.end(), n, value);
    }
    // Moves out.size() bytes (at most size()) into out.
    void take(std::span<std::byte> out) {
        std::memcpy(out.data(), bytes_.data() + head_, out.size());
        head_ += out.size();
    }
    // A view into the queue itself: n must be at most size(), and the next append may move the
    // bytes, so the view has to be used up before that.
    std::span<const std::byte> front(size_t n) const { return {bytes_.data() + head_, n}; }
    // Clamped to what is there, because trimOldest rounds up and may ask for more than the queue
    // holds.
    void drop(size_t n) { head_ += std::min(n, size()); }

private:
    // Frees the taken front part only once it is at least half of the storage, so an erase never
    // moves more bytes than it removes. With 100 bytes stored and 60 taken, it moves 40; with 40
    // taken, it waits. Without this the vector would grow for as long as the stream runs.
    void compact() {
        if (head_ > 0 && head_ >= bytes_.size() / 2) {
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }
    // Bytes before head_ are already taken and only wait for compact(); the queue's content starts
    // at head_.
    std::vector<std::byte> bytes_;
    size_t head_ = 0;
};

void appendToFifo(void* context, std::span<const std::byte> data) { static_cast<ByteFifo*>(context)->append(data); }

// Completes the processor's reads, oldest first, each with a whole buffer,
// while the device holds enough for it; cancelled reads are dropped.
void serveReads(std::deque<std::shared_ptr<IoRequest>>& reads, ByteFifo& from) {
    while (!reads.empty()) {
        auto& r = reads.front();
        if (!r->done()) {
            // A read is never completed in part, and one that lacks data also holds back those
            // behind it, even smaller ones, so the stream's bytes keep their order across the
            // reads.
            if (from.size() < r->size()) return;
            r->completeRead(from.front(r->size()));
            from.drop(r->size());
        }
        reads.pop_front();
    }
}

// Takes the processor's writes into the device while they fit under limit
// bytes (into an empty device every write fits); a write that does not fit
// waits, which is how the device holds a processor to its own pace. block
// grows to the largest write seen.
void acceptWrites(std::deque<std::shared_ptr<IoRequest>>& writes, ByteFifo& into, size_t& block,
                  const std::function<size_t()>& limit) {
    while (!writes.empty()) {
        auto& w = writes.front();
        if (!w->done()) {
            // Raised before limit() is called, because the limits are computed from this very
            // value: a first write of 1000 bytes makes the playback limit 4000. With 3500 bytes
            // queued, the next 1000 would make 4500 and wait until the device has played some.
            block = std::max<size_t>(block, w->size());
            if (into.size() > 0 && into.size() + w->size() > limit()) return;
            w->completeWrite(appendToFifo, &into);
        }
        writes.pop_front();
    }
}

// Keeps at most limit bytes, dropping the oldest in steps of unit bytes: a
// side nobody reads loses what is old, never the device's frame alignment.
void trimOldest(ByteFifo& fifo, size_t limit, size_t unit) {
    if (fifo.size() <= limit || unit == 0) return;
    const size_t excess = fifo.size() - limit;
    // Rounds the excess up to whole units: with a limit of 100, 130 bytes queued and units of 16,
    // the excess of 30 becomes 32 and 98 bytes remain. Rounding down would leave more than the
    // limit.
    fifo.drop((excess + unit - 1) / unit * unit);
}

// Device words in one period of frames host frames: the device's word rate
// over the host rate, the remainder carried to the next period.
uint32_t wordsInPeriod(uint64_t& carry, uint32_t frames, uint32_t wordRate, uint32_t hostRate) {
    // Before a processor has set its DSD rate, sampleRate is 0; the period then has one word per
    // host frame and the carry is left alone.
    if (wordRate == 0 || hostRate == 0) return frames;
    // With 512 frames at 48000 Hz and 88200 words a second, 45158400 / 48000 gives 940 words and
    // carries 38400. The next period divides 45196800 and gives 941 words. Without the carry each
    // period would lose its fraction and the two clocks would drift apart.
    const uint64_t total = carry + uint64_t{frames} * wordRate;
    carry = total % hostRate;
    return static_cast<uint32_t>(total / hostRate);
}

}  // namespace

// With processing on, the device runs on its own clock as it does without:
// each period it takes the host's buffer, plays one period of the playback
// processor's DSD, records one period of DSD and hands the host one buffer.
// The processors work in blocks of their own size at their own pace, so the
// device keeps what passes between them and the clocked sides, and starts
// each processed side only once it holds enough to ride out that pace.
struct ProcessedStream {
    ByteFifo toService;  // host PCM for the playback processor's reads
    ByteFifo toDevice;   // the playback processor's DSD, waiting to be played
    ByteFifo recorded;   // DSD the device recorded, for the recording processor
    ByteFifo toHost;     // the recording processor's PCM, for the host's reads
    size_t outBlock = 0, inBlock = 0;     // the largest write of each processor
    size_t outRead = 0, inRead = 0;       // the largest read of each processor
    // Whether playback and recording have filled up enough to run. Each turns true at its
    // threshold and false again when a period finds too few bytes, after which the side waits for
    // the full threshold once more.
    bool playing = false, hearing = false;
    uint64_t outCarry = 0, inCarry = 0;

    // A new run: nothing of an earlier one is played or heard; the
    // processors' reads already waiting keep their sizes.
    void restart() {
        // Reads that already wait in the Processor's queue are not submitted again, so their sizes
        // could not be learned anew. With outRead at 0, the limit tickProcessed trims toService to
        // could lie below the size of a waiting read, which would then never complete.
        const size_t out = outRead, in = inRead;
        *this = ProcessedStream{};
        outRead = out;
        inRead = in;
    }
};

// One open file on a device. The machine is held weakly, and each call locks that pointer before
// it touches device: the raw pointer is good only as long as the machine lives, which never
// removes a device from its list. Then the generation is compared, so a handle from before a
// replug cannot act on the new arrival.
struct Machine::Handle final : DeviceFile {
    std::weak_ptr<Machine> machine;
    Device* device = nullptr;
    Iface iface = Iface::Wave;
    uint64_t generation = 0;
    int pin = 0;  // Iface::Pin: 0 render, 1 capture

    DWORD createPin(std::span<const std::byte> connect, std::shared_ptr<DeviceFile>& pin) override;
    DWORD dacControl(Machine& m, DWORD code, std::span<const std::byte> in, std::span<std::byte> out, DWORD& returned);
    DWORD control(DWORD code, std::span<const std::byte> in, std::span<std::byte> out, DWORD& returned) override;
    DWORD submit(std::shared_ptr<IoRequest> request) override;
    DWORD powerState(bool& on) override;
    bool mappedRegion(uint32_t index, int& fd, uint64_t& address, uint64_t& length) override;
    void closed() override;
};

// One side's processing service as the device sees it: the commands it has to carry out, the
// records that go with them, its formats and its waiting transfers. A side counts as served while
// service is set, and only that handle may work on the queue.
struct Processor {
    Machine::Handle* service = nullptr;
    std::shared_ptr<SignalTarget> event;
    std::deque<uint32_t> queue;  // the head is the command the service is working on
    // Finished commands with their outcome (true for done, false for failed), in the order in
    // which the service finished them. Unplugging and closing handles leave it as it is.
    std::vector<std::pair<uint32_t, bool>> log;
    std::optional<std::vector<std::byte>> preferences;  // kept across streams, handles and replugs
    // One record for each SetParameter command queued, in the same order: a
    // set that follows another before the service has fetched it must not
    // replace it.
    std::deque<std::vector<std::byte>> parametersToSet;
    std::vector<std::byte> answer;
    // Lets a caller that waits for an answer tell its own from those of callers before it, since
    // the commands finish in queue order; see IOCTL_ASIO_GET_OUTPUT_PARAMETER.
    uint64_t answers = 0;  // finished GetParameter commands
    bool lastAnswerOk = false;
    // An auto-reset event made in addDevice and closed in ~Machine, so it outlives unplugs and
    // changes of service.
    HANDLE answerEvent = nullptr;
    StreamFormat hostFormat{};
    // All zero from the opening of a stream until the service sets its DSD rate. tickProcessed
    // takes zero channels as the device's own count and a zero rate as one word per frame.
    StreamFormat deviceFormat{};
    uint32_t inputFrames = 0;
    // Transfers of the service that wait for bytes or for room in the ProcessedStream;
    // serveProcessors completes them.
    std::deque<std::shared_ptr<IoRequest>> reads, writes;
};

// One direction's channel buffers of the DAC: one shared mapping holding the
// status record and then, per channel, half 0 and half 1.
struct DacBuffers {
    // Null when the direction has no buffers; the other fields mean something only when it is set.
    // A plain record without a destructor: whoever drops it must call retire or release, or the
    // mapping and the descriptor stay behind.
    std::byte* memory = nullptr;
    size_t mapped = 0;
    int fd = -1;  // the shared memory behind the mapping, for hosts in other processes
    uint32_t channels = 0;
    uint32_t sampleType = 0;
    uint32_t halfBytes = 0;
    uint32_t halfFrames = 0;  // pin frames (32-bit words in DSD)
    std::vector<ChannelBufferEntry> entries;

    SharedBufferStatus* status() const { return reinterpret_cast<SharedBufferStatus*>(memory); }
    // The halves of one channel lie side by side. With halfBytes 2048, channel 0 has its halves at
    // 0 and 2048 after the status record, and channel 1 at 4096 and 6144. The multiplication is
    // done in size_t, so large buffers do not wrap at 32 bits.
    std::byte* half(uint32_t channel, uint32_t h) const {
        return memory + sizeof(SharedBufferStatus) + (size_t{channel} * 2 + h) * halfBytes;
    }
};

// A pin's state and format. A null handle means the pin is free, and createPin then hands it out;
// the handle's closed() resets the whole record.
struct DacPin {
    Machine::Handle* handle = nullptr;
    uint32_t state = KSSTATE_STOP;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t bits = 0;
};

struct Dac {
    DacBuffers buffers[2];  // by direction: 0 output, 1 input
    DacPin pins[2];         // 0 render, 1 capture
    std::vector<std::pair<std::byte*, size_t>> retired;  // mappings a host may still read
    std::shared_ptr<SignalTarget> event;
    bool dsd = false;
    uint32_t sizeCode = 0;
    uint64_t outputReady = 0;
    int direction = -1;  // the last IOCTL_2CH_SET_DIRECTION
    uint32_t failDirection = 0, failDsdMode = 0;  // requests still to refuse

    // For buffers the device takes away without the host asking: the host may still hold addresses
    // into them, so the mapping stays until the Dac is destroyed. The descriptor can be closed at
    // once, because a mapping outlives the descriptor it was made from.
    void retire(DacBuffers& b) {
        if (b.memory != nullptr) retired.emplace_back(b.memory, b.mapped);
        if (b.fd >= 0) ::close(b.fd);
        b = DacBuffers{};
    }
    // For buffers the host itself gives back or replaces: the memory is unmapped at once, and
    // addresses handed out for it are dead from then on. The caller has to make sure that the
    // direction's pin is stopped.
    static void release(DacBuffers& b) {
        if (b.memory != nullptr) munmap(b.memory, b.mapped);
        if (b.fd >= 0) ::close(b.fd);
        b = DacBuffers{};
    }
    // Brings the DAC back to its state without pins and buffers, for an unplug. The counts of
    // requests still to refuse stay, so a test can set them before it replugs the device.
    void retireAll() {
        for (auto& b : buffers) retire(b);
        for (auto& p : pins) p = DacPin{};
        event.reset();
        dsd = false;
        sizeCode = 0;
        direction = -1;
    }
    Dac() = default;
    // A copy would own the same mappings and descriptors and free them a second time.
    Dac(const Dac&) = delete;
    Dac& operator=(const Dac&) = delete;
    // retireAll moves the live buffers into the retired list first, so the loop below unmaps both
    // old and current ones.
    ~Dac() {
        retireAll();
        for (auto& [memory, size] : retired) munmap(memory, size);
    }
};

struct Machine::Device {
    DeviceSpec spec;
    std::u16string basePath;  // lower case, without suffix
    std::vector<std::u16string> waveAliasPaths;  // lower case: "\wave" in the enabled alias classes
    bool present = true;
    bool powered = true;
    uint64_t generation = 1;  // a replug starts a new one: old handles stay dead
    uint32_t rate = 44100;
    // The ASIO handle with the right to open a stream. It is separate from streamOwner: closing a
    // stream keeps the device acquired, and a release does not end the stream.
    Handle* acquiredBy = nullptr;
    // None: nothing is set up. Open: a stream exists but no periods pass, also after a stop, a
    // fault or a power loss. Running: the clock and step() tick the device. A fault goes back to
    // Open, so the host can start again without opening a new stream.
    enum class Stream { None, Open, Running } stream = Stream::None;
    Handle* streamOwner = nullptr;
    // The open stream's parameters. For the DAC only framesPerBuffer is filled in, by
    // updateDacLocked, because the clock needs it for the length of a period.
    StreamOpenRecord record{};
    uint32_t fault = 0;
    uint32_t syncValue = 0;
    uint32_t errorsToInject = 0;
    bool processing = false;
    std::deque<std::shared_ptr<IoRequest>> hostReads, hostWrites;
    // Input periods that came while no read of the host waited, oldest first,
    // for its next reads.
    std::deque<std::vector<std::byte>> heldInput;
    uint64_t lostInput = 0;  // input periods the host never got (beyond what is held, or a DAC half not taken)
    Processor proc[2];  // 0: "\oaproc" (playback), 1: "\iaproc" (recording)
    bool capture = false;
    size_t captureMax = 0;
    std::vector<std::byte> captured;
    // Periods since the stream was opened, not since its last start, so a start can tell a first
    // run from a restart. On the DAC it counts from the start of the run.
    uint64_t periods = 0;
    bool inputSignal = false;
    uint64_t signalFrame = 0;  // the next frame of the known signal, 0 at each stream start
    // When the real-time clock plays the next period; step() pays no attention to it.
    std::chrono::steady_clock::time_point due{};
    ProcessedStream processed;
    Dac dac;

    const RateInfo* rateInfo() const {
        for (const auto& r : spec.rates)
            if (r.rate == rate) return &r;
        return nullptr;
    }
    bool dsd() const { return record.sampleFormat == kSampleFormatDsd; }
    // DSD travels in 32-bit words, so it takes 4 bytes whatever the rate's entry says. PCM takes
    // its width from the entry for the current rate, 24 bits giving 3 bytes, and 32 bits when the
    // rate has no entry.
    uint32_t bytesPerSample(bool output) const {
        if (dsd()) return 4;
        const RateInfo* info = rateInfo();
        const uint32_t bits = info == nullptr ? 32 : (output ? info->outputBits : info->inputBits);
        return bits / 8;
    }
    uint32_t channels(bool output) const {
        const RateInfo* info = rateInfo();
        if (info == nullptr) return 0;
        return output ? info->outputChannels : info->inputChannels;
    }
    // One period for the whole direction: 512 frames of 2 channels at 4 bytes make 4096. submit
    // accepts host transfers of exactly this size.
    size_t bufferBytes(bool output) const {
        return size_t{record.framesPerBuffer} * channels(output) * bytesPerSample(output);
    }
    bool served(int side) const { return proc[side].service != nullptr; }

    static void failAll(std::deque<std::shared_ptr<IoRequest>>& q, DWORD error) {
        for (auto& r : q) r->fail(error);
        q.clear();
    }
    // Touches the host's transfers and the input kept for it, not those of the processors; unplug
    // fails the latter itself. Held input goes too, so a later read does not get sound from before
    // the failure.
    void failTransfers(DWORD error) {
        heldInput.clear();
        failAll(hostReads, error);
        failAll(hostWrites, error);
    }
    void post(int side, uint32_t command) {
        auto& p = proc[side];
        p.queue.push_back(command);
        // Signals only when the queue was empty. Otherwise the service is still on the head
        // command, and finishing that one signals the next, so each command is announced once and
        // in order.
        if (p.queue.size() == 1 && p.event) p.event->set();
    }
};

namespace {

// Whether a parameter record of the remastering library sets what its
// preference record holds: target chain (0), preset (2), volume (4), the
// user EQ gains (6, 8, 10), DSD rate shift (13), bypass (16). Reads
// (selectors) and the reset of the chains' signal state (15) do not.
bool changesPreferences(const std::vector<std::byte>& record) {
    uint32_t id = 0;
    if (record.size() < sizeof id) return false;
    std::memcpy(&id, record.data(), sizeof id);
    for (uint32_t setting : {0u, 2u, 4u, 6u, 8u, 10u, 13u, 16u})
        if (id == setting) return true;
    return false;
}

}  // namespace

DeviceSpec multiChannelDevice(const std::u16string& instanceId, const std::u16string& name, uint32_t channels) {
    DeviceSpec spec;
    spec.instanceId = instanceId;
    spec.name = name;
    spec.description = u"Multi-channel audio device";
    // A USB device's hardware id is its instance id without the serial part.
    const auto serial = instanceId.rfind(u'\\');
    // Cuts at the last backslash: USB\VID_1234&PID_5678\0001 becomes USB\VID_1234&PID_5678. An id
    // whose only backslash is the one after USB has it at position 3, so the test against 4 sends
    // it to the fallback instead of leaving a bare prefix.
    spec.hardwareId = instanceId.starts_with(u"USB\\") && serial != std::u16string::npos && serial > 4
                          ? instanceId.substr(0, serial)
                          : std::u16string(u"USB\\VID_0E1B&PID_0318&MI_00");
    spec.rateRange = {44100, 1536000};
    for (uint32_t rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u, 352800u, 384000u, 705600u, 768000u,
                          1411200u, 1536000u})
        spec.rates.push_back({rate, channels, 32, channels, 32});
    spec.initialRate = 44100;
    return spec;
}

// The twoChannel flag is what sends the device's controls to dacControl and its periods to
// tickDacLocked. The two aliases let it be found, and opened, under the render and capture classes
// as well as under its own.
DeviceSpec twoChannelDac(const std::u16string& instanceId, const std::u16string& name) {
    DeviceSpec spec;
    spec.instanceId = instanceId;
    spec.name = name;
    spec.description = name;
    spec.service = kTwoChannelService;
    spec.hardwareId = kTwoChannelHardwareId;
    spec.rateRange = {44100, 192000};
    for (uint32_t rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) spec.rates.push_back({rate, 2, 32, 2, 32});
    spec.dsdSupport = 1;
    spec.twoChannel = true;
    spec.waveAliases = {{win32::KSCATEGORY_RENDER}, {win32::KSCATEGORY_CAPTURE}};
    return spec;
}

// Without the real-time clock no thread exists, and periods pass only when step() is called.
Machine::Machine(Clocking clocking) : clocking_(clocking) {
    if (clocking_ == Clocking::RealTime) clock_ = std::thread([this] { clockLoop(); });
}

Machine::~Machine() {
    {
        // Set under the mutex, so that clockLoop cannot test the flag, miss the change and then
        // sleep through the notification. The lock is released before the join, because the thread
        // needs it to leave its wait.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    clockChanged_.notify_all();
    if (clock_.joinable()) clock_.join();
    // Only after the join, when no tick can be using a device any more.
    for (auto& d : devices_)
        for (auto& p : d->proc)
            if (p.answerEvent != nullptr) CloseHandle(p.answerEvent);
}

// Preferences are loaded in addDevice, so a keeper set after a device was added supplies nothing
// for that device, though it still stores what the service saves later.
void Machine::keepPreferencesWith(std::shared_ptr<PreferenceKeeper> keeper) {
    std::lock_guard lock(mutex_);
    keeper_ = std::move(keeper);
}

bool Machine::addDevice(const DeviceSpec& spec) {
    std::lock_guard lock(mutex_);
    // The comparison ignores case, so ids that differ only in case count as duplicates. An
    // unplugged device still holds its id.
    if (spec.instanceId.empty() || spec.name.empty() || findLocked(spec.instanceId) != nullptr) return false;
    auto d = std::make_unique<Device>();
    d->spec = spec;
    std::u16string mangled = spec.instanceId;
    std::replace(mangled.begin(), mangled.end(), u'\\', u'#');
    d->basePath = lower(u"\\\\?\\" + mangled + u"#" + kAudioInterfaceClass);
    for (const auto& alias : spec.waveAliases)
        if (alias.state == InterfaceState::active)
            d->waveAliasPaths.push_back(lower(u"\\\\?\\" + mangled + u"#" + alias.classGuid + u"\\wave"));
    d->rate = spec.initialRate;
    d->inputSignal = spec.inputSignal;
    for (auto& p : d->proc) p.answerEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Loaded while the device is not yet in the list, so no service can open it and find its
    // preferences missing.
    if (keeper_)
        for (int side : {0, 1}) d->proc[side].preferences = keeper_->load(spec.instanceId, side);
    devices_.push_back(std::move(d));
    return true;
}

bool Machine::loadDevices(const std::string& path, std::string& message) {
    // Read only when it is a regular file: a pipe would hold the start for
    // ever and a folder or a device is no list. A list of every device a
    // machine could have is a few kilobytes.
    constexpr uint64_t kMaxListBytes = 1 << 20;
    std::string text;
    if (const auto refusal = platform::files::readRegularFile(path, kMaxListBytes, text);
        refusal != platform::files::FileRefusal::none) {
        message = "the device list " + path + " " + platform::files::describe(refusal);
        return false;
    }
    std::istringstream file(text);
    std::vector<DeviceSpec> specs;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        // Cuts the line at the first #, so neither an id nor a name in the list can contain one.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        for (std::string f; std::getline(ss, f, '|');) fields.push_back(f);
        if (fields.size() == 3 && fields[2] == "dac" && !fields[0].empty() && !fields[1].empty()) {
            specs.push_back(twoChannelDac(widen(fields[0]), widen(fields[1])));
            continue;
        }
        unsigned long channels = 0, info = 0, dsd = 1;
        try {
            if (fields.size() < 4 || fields.size() > 5) throw std::invalid_argument("fields");
            channels = std::stoul(fields[2]);
            // Base 0 takes the prefix into account: 0x10 is 16, 010 is 8 and 10 is ten. The
            // channel count and the DSD field are read as decimal.
            info = std::stoul(fields[3], nullptr, 0);
            if (fields.size() == 5) dsd = std::stoul(fields[4]);
            if (channels == 0 || channels > 64 || fields[0].empty() || fields[1].empty())
                throw std::invalid_argument("values");
        } catch (const std::exception&) {
            message = path + ":" + std::to_string(number) + ": expected id|name|channels|infoWord[|dsd] or id|name|dac";
            return false;
        }
        auto spec = multiChannelDevice(widen(fields[0]), widen(fields[1]), static_cast<uint32_t>(channels));
        spec.infoWord = static_cast<uint32_t>(info);
        spec.dsdSupport = static_cast<uint32_t>(dsd);
        specs.push_back(std::move(spec));
    }
    // Devices are added only once each line has been read without error, so a bad line leaves the
    // machine unchanged. Duplicates show up only here, and the devices before the duplicate stay
    // added.
    for (const auto& s : specs)
        if (!addDevice(s)) {
            message = "duplicate device id";
            return false;
        }
    return true;
}

std::vector<std::u16string> Machine::deviceIds() const {
    std::lock_guard lock(mutex_);
    std::vector<std::u16string> ids;
    for (const auto& d : devices_) ids.push_back(d->spec.instanceId);
    return ids;
}

std::u16string Machine::interfacePath(const std::u16string& id, const std::u16string& suffix) const {
    std::lock_guard lock(mutex_);
    const Device* d = findLocked(id);
    return d == nullptr ? std::u16string() : d->basePath + suffix;
}

// The caller holds mutex_. Unplugged devices are found too, so callers test present where it
// matters. The pointer stays good after later additions, because the list holds each device
// through its own allocation.
Machine::Device* Machine::findLocked(const std::u16string& id) const {
    for (const auto& d : devices_)
        if (lower(d->spec.instanceId) == lower(id)) return d.get();
    return nullptr;
}

int Machine::addListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.emplace(nextListener_, std::move(listener));
    return nextListener_++;
}

void Machine::removeListener(int token) {
    std::lock_guard lock(mutex_);
    listeners_.erase(token);
}

// Listeners run on a copy and without the mutex, so they may call back into the machine or remove
// themselves. The price is that a listener removed by another thread during the loop may still be
// called once. Callers must have released mutex_, as the inner scopes in unplug, replug and
// setPower do.
void Machine::notify(const std::u16string& id, DeviceChange change) {
    std::vector<Listener> copy;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, l] : listeners_) copy.push_back(l);
    }
    for (auto& l : copy) l(id, change);
}

// Cuts off everything that hangs on the device: waiting transfers fail, the services, the stream
// and the acquisition are forgotten, and DAC buffers are retired rather than unmapped. Stored
// preferences and command logs stay. Old handles fail from now on because present is false, and
// after a replug because of the generation.
bool Machine::unplug(const std::u16string& id) {
    {
        std::lock_guard lock(mutex_);
        Device* d = findLocked(id);
        if (d == nullptr || !d->present) return false;
        d->present = false;
        d->failTransfers(ERROR_DEVICE_NOT_CONNECTED);
        for (auto& p : d->proc) {
            Device::failAll(p.reads, ERROR_DEVICE_NOT_CONNECTED);
            Device::failAll(p.writes, ERROR_DEVICE_NOT_CONNECTED);
            p.service = nullptr;
            p.event.reset();
            p.queue.clear();
            p.parametersToSet.clear();
        }
        d->stream = Device::Stream::None;
        d->streamOwner = nullptr;
        d->acquiredBy = nullptr;
        d->dac.retireAll();
    }
    notify(id, DeviceChange::Removal);
    return true;
}

bool Machine::replug(const std::u16string& id) {
    {
        std::lock_guard lock(mutex_);
        Device* d = findLocked(id);
        if (d == nullptr || d->present) return false;
        d->present = true;
        d->powered = true;
        // Handles opened before the unplug carry the old number and keep failing, as they would on
        // Windows after a device has gone and come back.
        ++d->generation;
        d->rate = d->spec.initialRate;
        d->fault = 0;
        d->processing = false;
    }
    notify(id, DeviceChange::Arrival);
    return true;
}

bool Machine::setPower(const std::u16string& id, bool on) {
    {
        std::lock_guard lock(mutex_);
        Device* d = findLocked(id);
        if (d == nullptr || !d->present || d->powered == on) return false;
        d->powered = on;
        // Power loss stops a running stream with a fault but leaves it open. A multi-channel host
        // has to start it again. DAC pins keep their state, so when power returns updateDacLocked
        // finds one still in the run state and starts the device by itself, clearing outputFault
        // with the rest of the status.
        if (!on) {
            d->failTransfers(ERROR_NOT_READY);
            if (d->stream == Device::Stream::Running) {
                d->stream = Device::Stream::Open;
                d->fault = 1;
                if (d->dac.buffers[0].memory != nullptr) d->dac.buffers[0].status()->outputFault = 1;
            }
        } else if (d->spec.twoChannel) {
            updateDacLocked(*d);  // pins still running carry on
        }
    }
    notify(id, on ? DeviceChange::PowerOn : DeviceChange::PowerOff);
    return true;
}

// Replaces the count instead of adding to it. Each error is used up by one period of a running
// multi-channel device, which stops there, so the next error needs a new start from the host.
bool Machine::injectTransferErrors(const std::u16string& id, uint32_t count) {
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id);
    if (d == nullptr) return false;
    d->errorsToInject = count;
    return true;
}

// Works only on a running stream and returns false otherwise. It sends no notification: the host
// learns of it through its failed transfers, the fault value or the DAC's status record.
bool Machine::raiseFault(const std::u16string& id) {
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id);
    if (d == nullptr || d->stream != Device::Stream::Running) return false;
    d->stream = Device::Stream::Open;
    d->fault = 1;
    d->failTransfers(ERROR_GEN_FAILURE);
    if (d->dac.buffers[0].memory != nullptr) d->dac.buffers[0].status()->outputFault = 1;
    return true;
}

bool Machine::failDacRequests(const std::u16string& id, DacRequest request, uint32_t count) {
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id);
    if (d == nullptr || !d->spec.twoChannel) return false;
    (request == DacRequest::SetDirection ? d->dac.failDirection : d->dac.failDsdMode) = count;
    return true;
}

// Unlike setPower, this leaves powered set, so a host can start its streams again at once. One
// notification with an empty id stands for the whole system, however many devices were running.
void Machine::suspendSystem() {
    {
        std::lock_guard lock(mutex_);
        for (auto& d : devices_)
            if (d->stream == Device::Stream::Running) {
                d->stream = Device::Stream::Open;
                d->fault = 1;
                d->failTransfers(ERROR_NOT_READY);
            }
    }
    notify(u"", DeviceChange::SystemSuspend);
}

// Restarts nothing by itself: the streams stopped by the suspend stay open until their hosts start
// them.
void Machine::resumeSystem() { notify(u"", DeviceChange::SystemResume); }

// Any call throws away what was captured before, and maxBytes 0 switches capturing off. The first
// maxBytes played are kept; once they are full, later output is not recorded.
bool Machine::captureOutput(const std::u16string& id, size_t maxBytes) {
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id);
    if (d == nullptr) return false;
    d->capture = maxBytes > 0;
    d->captureMax = maxBytes;
    d->captured.clear();
    return true;
}

bool Machine::setInputSignal(const std::u16string& id, bool on) {
    std::lock_guard lock(mutex_);
    Device* d = findLocked(id);
    if (d == nullptr) return false;
    d->inputSignal = on;
    return true;
}

std::vector<std::byte> Machine::capturedOutput(const std::u16string& id) const {
    std::lock_guard lock(mutex_);
    const Device* d = findLocked(id);
    return d == nullptr ? std::vector<std::byte>() : d->captured;
}

uint64_t Machine::lostInputPeriods(const std::u16string& id) const {
    std::lock_guard lock(mutex_);
    const Device* d = findLocked(id);
    return d == nullptr ? 0 : d->lostInput;
}

uint64_t Machine::periods(const std::u16string& id) const {
    std::lock_guard lock(mutex_);
    const Device* d = findLocked(id);
    return d == nullptr ? 0 : d->periods;
}

std::pair<size_t, size_t> Machine::pendingTransfers(const std::u16string& id) const {
    std::lock_guard lock(mutex_);
    const Device* d = findLocked(id);
    return d == nullptr ? std::pair<size_t, size_t>{} : std::pair{d->hostReads.size(), d->hostWrites.size()};
}

bool Machine::processingOn(const std::u16string& id) const {
    std::lock_guard lock(mutex_);
    const Device* d = findLocked(id);
    return d != nullptr && d->processing;
}

std::vector<std::pair<uint32_t, bool>> Machine::commandLog(const std::u16string& id, bool inputSide) const {
    std::lock_guard lock(mutex_);
    const Device* d = findLocked(id);
    return d == nullptr ? std::vector<std::pair<uint32_t, bool>>() : d->proc[inputSide ? 1 : 0].log;
}

namespace {

// The host's buffer of this period, oldest first; false when none came in time.
bool takeHostWrite(std::deque<std::shared_ptr<IoRequest>>& writes, void (*sink)(void*, std::span<const std::byte>),
                   void* context) {
    while (!writes.empty()) {
        auto request = std::move(writes.front());
        writes.pop_front();
        // A request that can no longer be completed gives false and is dropped, and the next one
        // is tried, so a cancelled buffer does not cost the period its sound.
        if (request->completeWrite(sink, context)) return true;
    }
    return false;
}

// The period's input goes to the host's oldest read; false when none waits.
bool completeHostRead(std::deque<std::shared_ptr<IoRequest>>& reads, std::span<const std::byte> input) {
    while (!reads.empty()) {
        auto request = std::move(reads.front());
        reads.pop_front();
        if (request->completeRead(input)) return true;
    }
    return false;
}

// How long the device keeps input that no read of the host awaited: a host
// held up for a moment (a busy machine) reads it all once it is back, and
// only a longer stall loses the oldest of it.
constexpr uint32_t kHeldInputMs = 500;

// The period's input for the host: to its oldest read, or kept after what
// is kept already.
void deliverInput(Machine::Device& d, std::vector<std::byte> input) {
    // Goes straight to a read only when nothing is held; otherwise the new period would overtake
    // older ones and the host would hear them out of order.
    if (d.heldInput.empty() && completeHostRead(d.hostReads, input)) return;
    d.heldInput.push_back(std::move(input));
    // At 44100 Hz with 512 frames, 500 ms are 22050 frames, or 43 periods. At least one period is
    // kept even when a single buffer is longer than the time limit, and framesPerBuffer is raised
    // to 1 to avoid a division by zero.
    const size_t limit = std::max<size_t>(
        1, size_t{d.rate} * kHeldInputMs / 1000 / std::max<uint32_t>(d.record.framesPerBuffer, 1));
    while (d.heldInput.size() > limit) {
        d.heldInput.pop_front();
        ++d.lostInput;
    }
}

// A host that caught up after a stall wrote the buffers it owed at once;
// beyond the two a stream keeps queued, the oldest are done with unplayed,
// so what it plays keeps its place against what it hears.
void dropLateWrites(std::deque<std::shared_ptr<IoRequest>>& writes) {
    while (writes.size() > 2) {
        auto request = std::move(writes.front());
        writes.pop_front();
        // The sink discards the bytes, yet the write completes like any other, so the host sees
        // its buffer done and not an error.
        request->completeWrite([](void*, std::span<const std::byte>) {}, nullptr);
    }
}

void keepCaptured(Machine::Device& d, std::span<const std::byte> played) {
    if (!d.capture || d.captured.size() >= d.captureMax) return;
    const size_t n = std::min(played.size(), d.captureMax - d.captured.size());
    d.captured.insert(d.captured.end(), played.begin(), played.begin() + static_cast<std::ptrdiff_t>(n));
}

// Fills interleaved input frames with the known signal from the device's
// next frame of it on.
void fillWithSignal(const Machine::Device& d, std::span<std::byte> input, uint32_t channels, uint32_t bytesPerSample,
                    bool dsd) {
    // The samples are interleaved, so each channel is written with a stride of a whole frame,
    // starting at its own offset: with 2 channels of 4 bytes, channel 1 goes to bytes 4, 12, 20
    // and so on. signalFrame is only read here; the caller moves it on after the period.
    const size_t frameBytes = size_t{channels} * bytesPerSample;
    if (frameBytes == 0) return;
    const InputSignalLayout layout{bytesPerSample, dsd, false, frameBytes};
    for (uint32_t c = 0; c < channels; ++c)
        writeInputSignal(input.data() + size_t{c} * bytesPerSample, layout, c, d.signalFrame, input.size() / frameBytes);
}

// The time the recording side keeps in hand beyond its buffers and blocks.
constexpr uint32_t kRecordingCushionMs = 50;

// What the host side of the recording waits for before it starts: two host
// buffers, two of the processor's blocks and a cushion of time.
size_t recordingCushion(const Machine::Device& d) {
    // At 48000 Hz with 2 channels of 4 bytes, buffers of 512 frames and blocks of 8192 bytes, this
    // is 8192 + 16384 + 19200 = 43776 bytes. It grows as inBlock does, so a larger write from the
    // processor also raises the threshold.
    const size_t frameBytes = size_t{d.channels(false)} * d.bytesPerSample(false);
    return 2 * d.bufferBytes(false) + 2 * d.processed.inBlock +
           frameBytes * (size_t{d.rate} * kRecordingCushionMs / 1000);
}

// Processors' transfers that find what they need complete at once, whatever
// the clock: their reads when the device holds a whole buffer for them, their
// writes while the device has room.
void serveProcessors(Machine::Device& d) {
    ProcessedStream& s = d.processed;
    serveReads(d.proc[0].reads, s.toService);
    // Four blocks leave room above the two that playback waits for before it starts. Likewise the
    // recording limit below is twice the cushion, so the processor is not stopped before the host
    // side can begin.
    acceptWrites(d.proc[0].writes, s.toDevice, s.outBlock, [&] { return 4 * s.outBlock; });
    serveReads(d.proc[1].reads, s.recorded);
    acceptWrites(d.proc[1].writes, s.toHost, s.inBlock, [&] { return 2 * recordingCushion(d); });
}

// One period with processing on, run under the mutex: playback first, because the loopback records
// what was just played, then recording, and last the processors' transfers, which can now use the
// new bytes and the freed room.
void tickProcessed(Machine::Device& d) {
    ProcessedStream& s = d.processed;
    const uint32_t frames = d.record.framesPerBuffer;
    const uint32_t hostRate = std::max<uint32_t>(d.rate, 1);
    std::vector<std::byte> played;
    uint32_t playedWords = 0, outChannels = 0;
    if (d.record.hasOutput) {
        // The host's PCM of this period (silence when its buffer came late)
        // joins what waits for the playback processor.
        const size_t hostBytes = d.bufferBytes(true);
        // Silence takes the place of a missing buffer, so the processor gets one period of PCM for
        // each period of the clock and its output does not slip against the device.
        if (!takeHostWrite(d.hostWrites, appendToFifo, &s.toService)) s.toService.appendFill(hostBytes, std::byte{0});
        // Keeps at least 16 host buffers and at least four of the processor's largest reads, so
        // trimming cannot keep a large read from ever being filled. Whole host buffers are
        // dropped, which keeps the samples aligned.
        trimOldest(s.toService, std::max(16 * hostBytes, 4 * s.outRead), hostBytes);

        // One period of the processor's DSD, once two of its blocks are here.
        const StreamFormat& f = d.proc[0].deviceFormat;
        outChannels = f.channels != 0 ? f.channels : d.channels(true);
        playedWords = wordsInPeriod(s.outCarry, frames, f.sampleRate, hostRate);
        played.assign(size_t{playedWords} * outChannels * 4, kDsdIdle);
        // outBlock is 0 until the processor's first write; without that test, two blocks of
        // nothing would count as enough and playback would start empty.
        if (!s.playing && s.outBlock > 0 && s.toDevice.size() >= 2 * s.outBlock) s.playing = true;
        if (s.playing) {
            // Takes what there is, up to one period; the rest of the buffer keeps the idle pattern
            // it was filled with. A short period ends playback until two blocks have gathered
            // again, which gives one gap instead of a gap in each period.
            const size_t n = std::min(played.size(), s.toDevice.size());
            s.toDevice.take(std::span(played).first(n));
            if (n < played.size()) s.playing = false;  // the processor fell behind: idle until it catches up
        }
        keepCaptured(d, played);
    }
    if (d.record.hasInput) {
        // One period of DSD recorded: channel c hears what channel c played.
        const StreamFormat& f = d.proc[1].deviceFormat;
        const uint32_t inChannels = f.channels != 0 ? f.channels : d.channels(false);
        const uint32_t words = wordsInPeriod(s.inCarry, frames, f.sampleRate, hostRate);
        std::vector<std::byte> dsd(size_t{words} * inChannels * 4, kDsdIdle);
        if (d.inputSignal)
            fillWithSignal(d, dsd, inChannels, 4, true);
        else if (d.spec.loopback)
            for (size_t w = 0; w < std::min(words, playedWords); ++w)
                for (uint32_t c = 0; c < std::min(inChannels, outChannels); ++c)
                    std::memcpy(&dsd[(w * inChannels + c) * 4], &played[(w * outChannels + c) * 4], 4);
        s.recorded.append(dsd);
        d.signalFrame += words;  // counted also while the signal is off, so it follows the stream's frames
        // Trimmed in whole DSD frames of one word per channel, so the channels do not change
        // places after a loss.
        trimOldest(s.recorded, std::max(16 * dsd.size(), 4 * s.inRead), size_t{inChannels} * 4);

        // The host's buffer from what the recording processor returned, once
        // enough is here to ride out its blocks; silence until then.
        const size_t hostBytes = d.bufferBytes(false);
        const size_t frameBytes = size_t{d.channels(false)} * d.bytesPerSample(false);
        const size_t cushion = recordingCushion(d);
        // Zero and not the DSD idle byte, since with processing on the host side carries PCM.
        std::vector<std::byte> input(hostBytes, std::byte{0});
        if (!s.hearing && s.inBlock > 0 && s.toHost.size() >= cushion) s.hearing = true;
        if (s.hearing) {
            const size_t n = std::min(input.size(), s.toHost.size());
            s.toHost.take(std::span(input).first(n));
            if (n < input.size()) s.hearing = false;
        }
        // With the processors in the path the device keeps nothing for a
        // late host (what it hears stays in step with the processors), so a
        // period no read awaits is lost, and counted.
        if (!completeHostRead(d.hostReads, input)) ++d.lostInput;
        trimOldest(s.toHost, 2 * cushion, frameBytes);
    }
    serveProcessors(d);
}

}  // namespace

// The lower bound keeps the division in clockLoop away from zero. At 200 percent the periods take
// half as long, at 50 percent twice as long; the formats and the amount of data per period stay
// the same.
void Machine::setClockPercent(uint32_t percent) {
    std::lock_guard lock(mutex_);
    clockPercent_ = std::clamp<uint32_t>(percent, 1, 1000);
}

// Gives each running device one period at once, whatever its due time. With a group, only devices
// with that info word move. The result is the number of devices ticked, so 0 means that nothing
// was running.
size_t Machine::step(std::optional<uint32_t> group) {
    std::lock_guard lock(mutex_);
    size_t ticked = 0;
    for (auto& d : devices_) {
        if (d->stream != Device::Stream::Running || (group && d->spec.infoWord != *group)) continue;
        tickLocked(*d);
        ++ticked;
    }
    return ticked;
}

// One period of a running device: it plays one output buffer (or the idle
// fill) and records one input buffer.
void Machine::tickLocked(Device& d) {
    if (d.spec.twoChannel) return tickDacLocked(d);
    // An injected error takes the place of a whole period: nothing is played or recorded, the
    // waiting transfers fail and the stream falls back to Open. The DAC branches off before this
    // and has no such transfers.
    if (d.errorsToInject > 0) {
        --d.errorsToInject;
        d.failTransfers(ERROR_GEN_FAILURE);
        d.fault = 1;
        d.stream = Device::Stream::Open;
        return;
    }
    if (d.processing) {
        tickProcessed(d);
        ++d.periods;
        return;
    }
    std::vector<std::byte> played;
    if (d.record.hasOutput) {
        // Before a buffer is taken, so that of five writes queued after a stall the three oldest
        // are finished unplayed and the fourth is the one played now.
        dropLateWrites(d.hostWrites);
        takeHostWrite(d.hostWrites, appendTo, &played);
        if (played.empty()) played.assign(d.bufferBytes(true), d.dsd() ? kDsdIdle : std::byte{0});
        keepCaptured(d, played);
    }
    if (d.record.hasInput) {
        const size_t bytes = d.bufferBytes(false);
        std::vector<std::byte> input(bytes, d.dsd() ? kDsdIdle : std::byte{0});
        if (d.inputSignal) {
            fillWithSignal(d, input, d.channels(false), d.bytesPerSample(false), d.dsd());
        } else if (d.spec.loopback && !played.empty()) {
            // Channel c of the input hears channel c of the output.
            const uint32_t bps = d.bytesPerSample(false);
            const uint32_t inCh = d.channels(false), outCh = d.channels(true);
            const size_t frames = d.record.framesPerBuffer;
            // A frame-wise copy needs the same sample width on both sides and a full buffer. Then
            // channels beyond the smaller count keep the idle fill; otherwise the bytes are copied
            // as they come, up to the shorter buffer.
            if (d.bytesPerSample(true) == bps && played.size() == frames * outCh * bps) {
                for (size_t f = 0; f < frames; ++f)
                    for (uint32_t c = 0; c < std::min(inCh, outCh); ++c)
                        std::memcpy(&input[(f * inCh + c) * bps], &played[(f * outCh + c) * bps], bps);
            } else {
                std::memcpy(input.data(), played.data(), std::min(input.size(), played.size()));
            }
        }
        d.signalFrame += d.record.framesPerBuffer;  // counted also while the signal is off
        deliverInput(d, std::move(input));
    }
    ++d.periods;
}

void Machine::clockLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto next = std::chrono::steady_clock::time_point::max();
        for (auto& d : devices_)
            if (d->stream == Device::Stream::Running) next = std::min(next, d->due);
        // With nothing running there is no time to wait for, so the thread sleeps until a stream
        // starts or the machine ends; both notify clockChanged_.
        if (next == std::chrono::steady_clock::time_point::max()) {
            clockChanged_.wait(lock);
            continue;
        }
        // Also wakes early, when another device starts or without cause. The due time of each
        // device is therefore tested again below, and a period is never played ahead of its time.
        clockChanged_.wait_until(lock, next);
        const auto now = std::chrono::steady_clock::now();
        for (auto& d : devices_) {
            if (d->stream != Device::Stream::Running || d->due > now) continue;
            tickLocked(*d);
            // 480 frames at 48000 Hz are 10000000 ns, and at 200 percent 5000000 ns. The division
            // by the rate comes before the factor of 100, which keeps the intermediate values
            // small.
            const auto period = std::chrono::nanoseconds(uint64_t{d->record.framesPerBuffer} * 1'000'000'000 /
                                                         std::max<uint32_t>(d->rate, 1) * 100 / clockPercent_);
            // Counts on from the planned time and not from now, so late wake-ups do not add up and
            // the average rate stays right. A device that is a few periods late catches up one
            // period per round; beyond eight it gives up the missed time.
            d->due += period;
            if (d->due + 8 * period < now) d->due = now + period;  // fell far behind: resynchronise
        }
    }
}

DWORD Machine::open(const std::u16string& path, DWORD, std::shared_ptr<DeviceFile>& file) {
    const std::u16string p = lower(path);
    std::lock_guard lock(mutex_);
    for (auto& d : devices_) {
        if (!d->present) continue;
        // The filter answers on its alias paths as on its own.
        const bool alias = d->spec.publishWave &&
                           std::find(d->waveAliasPaths.begin(), d->waveAliasPaths.end(), p) != d->waveAliasPaths.end();
        // An alias must match in full, while the device's own path is matched by its start and the
        // rest is read as the suffix. A suffix no branch knows moves on to the next device, and
        // with no match the call ends in ERROR_FILE_NOT_FOUND. Power is not looked at: a device
        // without power can still be opened.
        if (!alias && !p.starts_with(d->basePath)) continue;
        const std::u16string suffix = alias ? std::u16string(u"\\wave") : p.substr(d->basePath.size());
        Iface iface;
        if (suffix == u"\\wave" && d->spec.publishWave)
            iface = Iface::Wave;
        else if (suffix == u"\\asio")
            iface = Iface::Asio;
        else if (suffix == u"\\oaproc")
            iface = Iface::OutputProcessor;
        else if (suffix == u"\\iaproc")
            iface = Iface::InputProcessor;
        else
            continue;
        if (d->spec.twoChannel && iface != Iface::Wave && iface != Iface::Asio) continue;
        auto handle = std::make_shared<Handle>();
        // Needs the machine to be owned by a shared_ptr; otherwise this pointer is empty and each
        // call on the handle reports the device as not connected.
        handle->machine = weak_from_this();
        handle->device = d.get();
        handle->iface = iface;
        handle->generation = d->generation;
        file = std::move(handle);
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

std::vector<DeviceInterfaceInfo> Machine::interfaces(const std::u16string& classGuid) {
    std::vector<DeviceInterfaceInfo> out;
    const bool audio = lower(classGuid) == lower(kAudioInterfaceClass);
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_) {
        if (!d->present) continue;
        DeviceInterfaceInfo info;
        std::u16string published = kAudioInterfaceClass;
        if (!audio) {
            const auto alias = std::find_if(d->spec.waveAliases.begin(), d->spec.waveAliases.end(),
                                            [&](const DeviceSpec::Alias& a) { return lower(a.classGuid) == lower(classGuid); });
            // Aliases lead to the wave filter, so a device that does not publish it has none. An
            // alias that is not active is still listed, with its state, although open() does not
            // accept its path.
            if (!d->spec.publishWave || alias == d->spec.waveAliases.end()) continue;
            info.state = alias->state;
            published = alias->classGuid;
        }
        // The published path keeps upper-case letters; users of it lower-case it.
        std::u16string mangled = d->spec.instanceId;
        std::replace(mangled.begin(), mangled.end(), u'\\', u'#');
        info.path = u"\\\\?\\" + mangled + u"#" + published +
                    (d->spec.publishWave ? u"\\wave" : u"\\global");
        info.instanceId = d->spec.instanceId;
        info.service = d->spec.service;
        info.description = d->spec.description;
        info.hardwareId = d->spec.hardwareId;
        info.friendlyName = d->spec.name;
        out.push_back(std::move(info));
    }
    return out;
}

DWORD Machine::Handle::powerState(bool& on) {
    auto m = machine.lock();
    if (!m) return ERROR_DEVICE_NOT_CONNECTED;
    std::lock_guard lock(m->mutex_);
    if (!device->present || device->generation != generation) return ERROR_DEVICE_NOT_CONNECTED;
    on = device->powered;
    return ERROR_SUCCESS;
}

// Gives a host in another process what it needs to map a DAC direction's buffers: a duplicate
// descriptor, which the caller then owns and must close, and the address and length of the mapping
// here. With that address it can translate the pointers a channel buffer query returns into its
// own mapping.
bool Machine::Handle::mappedRegion(uint32_t index, int& fd, uint64_t& address, uint64_t& length) {
    auto m = machine.lock();
    if (!m || index > kDirectionInput) return false;
    std::lock_guard lock(m->mutex_);
    Device& d = *device;
    if (!d.spec.twoChannel || iface != Iface::Wave || d.generation != generation) return false;
    const DacBuffers& b = d.dac.buffers[index];
    if (b.memory == nullptr || b.fd < 0) return false;
    fd = ::dup(b.fd);
    address = reinterpret_cast<uintptr_t>(b.memory);
    length = b.mapped;
    return fd >= 0;
}

void Machine::Handle::closed() {
    auto m = machine.lock();
    if (!m) return;
    std::lock_guard lock(m->mutex_);
    Device& d = *device;
    // A handle from before a replug must not undo anything the new arrival's users have set up.
    if (d.generation != generation) return;
    if (iface == Iface::Pin) {
        // Closing frees the pin for the next createPin. updateDacLocked then stops the device,
        // unless the other pin is running with buffers and can carry the clock.
        if (d.dac.pins[pin].handle == this) {
            d.dac.pins[pin] = DacPin{};
            m->updateDacLocked(d);
        }
        return;
    }
    if (d.streamOwner == this) {
        if (d.processing)
            for (int side : {0, 1})
                if (d.served(side)) d.post(side, kStop);
        d.stream = Device::Stream::None;
        d.streamOwner = nullptr;
    }
    if (d.acquiredBy == this) d.acquiredBy = nullptr;
    // A service that goes away takes its commands and parameter records with it, so a successor
    // starts with an empty queue. The preferences stay for it to fetch.
    for (auto& p : d.proc)
        if (p.service == this) {
            p.service = nullptr;
            p.event.reset();
            p.queue.clear();
            p.parametersToSet.clear();
        }
}

DWORD Machine::Handle::submit(std::shared_ptr<IoRequest> request) {
    auto m = machine.lock();
    if (!m) return ERROR_DEVICE_NOT_CONNECTED;
    std::lock_guard lock(m->mutex_);
    Device& d = *device;
    if (!d.present || d.generation != generation) return ERROR_DEVICE_NOT_CONNECTED;
    if (!d.powered) return ERROR_NOT_READY;
    if (iface == Iface::Asio) {
        // Transfers are taken as soon as the stream is open, not only while it runs, so a host can
        // queue its first buffers before it starts the stream.
        if (d.streamOwner != this || d.stream == Device::Stream::None) return ERROR_NOT_READY;
        const bool read = request->isRead();
        if (read ? !d.record.hasInput : !d.record.hasOutput) return ERROR_INVALID_FUNCTION;
        // Each transfer carries exactly one period, which lets a tick match one request to one
        // buffer without splitting. The size is that of the output for a write and of the input
        // for a read.
        if (request->size() != d.bufferBytes(!read)) return ERROR_INVALID_PARAMETER;
        (read ? d.hostReads : d.hostWrites).push_back(std::move(request));
        // Held periods go out first and at once, so a host that was late catches up without
        // waiting for the clock. When the new read cannot be completed, the loop ends and the
        // period stays held.
        while (read && !d.heldInput.empty() && completeHostRead(d.hostReads, d.heldInput.front()))
            d.heldInput.pop_front();
        return ERROR_SUCCESS;
    }
    if (iface == Iface::OutputProcessor || iface == Iface::InputProcessor) {
        const int side = iface == Iface::InputProcessor ? 1 : 0;
        auto& p = d.proc[side];
        if (p.service != this) return ERROR_NOT_READY;
        const bool read = request->isRead();
        if (request->size() == 0) return ERROR_INVALID_PARAMETER;
        if (read) {
            // Remembers the largest read before it can be served, because the trimming limits in
            // tickProcessed depend on it.
            size_t& largest = side == 0 ? d.processed.outRead : d.processed.inRead;
            largest = std::max<size_t>(largest, request->size());
        }
        (read ? p.reads : p.writes).push_back(std::move(request));
        serveProcessors(d);
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_FUNCTION;
}

DWORD Machine::Handle::control(DWORD code, std::span<const std::byte> in, std::span<std::byte> out,
                               DWORD& returned) {
    returned = 0;
    auto m = machine.lock();
    if (!m) return ERROR_DEVICE_NOT_CONNECTED;
    // A unique_lock, because the parameter queries release it while they wait for the service.
    // Everything else, dacControl included, runs with it held.
    std::unique_lock lock(m->mutex_);
    Device& d = *device;
    if (!d.present || d.generation != generation) return ERROR_DEVICE_NOT_CONNECTED;
    using Stream = Device::Stream;
    if (d.spec.twoChannel && (iface == Iface::Wave || iface == Iface::Asio || iface == Iface::Pin))
        return dacControl(*m, code, in, out, returned);

    if (iface == Iface::OutputProcessor || iface == Iface::InputProcessor) {
        const int side = iface == Iface::InputProcessor ? 1 : 0;
        Processor& p = d.proc[side];
        // Only the registered service may use the side. Registering is how a handle becomes the
        // service, and the alive query reports the same thing itself, so these two pass.
        if (code != IOCTL_PROC_REGISTER_EVENT && code != IOCTL_PROC_ALIVE && p.service != this) return ERROR_NOT_READY;
        switch (code) {
        case IOCTL_PROC_REGISTER_EVENT: {
            uint64_t value = 0;
            if (in.size() != 8 || !getRecord(in, value)) return ERROR_INVALID_PARAMETER;
            if (p.service != nullptr && p.service != this) return ERROR_BUSY;
            auto event = referenceEventHandle(value);
            if (!event) return ERROR_INVALID_HANDLE;
            p.service = this;
            p.event = std::move(event);
            // Unregistering leaves the queue in place. Since post() signals only on an empty
            // queue, commands left over have to be announced here, or the service would wait for
            // ever.
            if (!p.queue.empty()) p.event->set();
            return ERROR_SUCCESS;
        }
        case IOCTL_PROC_UNREGISTER_EVENT:
            p.service = nullptr;
            p.event.reset();
            return ERROR_SUCCESS;
        case IOCTL_PROC_GET_COMMAND:
            // Only shows the head; it stays queued until the service reports it done or failed.
            // Asking again gives the same command.
            if (p.queue.empty()) return ERROR_NO_MORE_ITEMS;
            return putRecord(out, p.queue.front(), returned);
        case IOCTL_PROC_COMMAND_DONE:
        case IOCTL_PROC_COMMAND_FAILED: {
            uint32_t command = 0;
            // The service has to finish the command at the head and name it, so a late or repeated
            // report cannot remove a different command.
            if (!getRecord(in, command) || p.queue.empty() || p.queue.front() != command)
                return ERROR_INVALID_PARAMETER;
            const bool ok = code == IOCTL_PROC_COMMAND_DONE;
            p.queue.pop_front();
            // The record goes together with its command, done or failed, which keeps the records
            // and the queued kSetParameter commands paired one to one.
            if (command == kSetParameter && !p.parametersToSet.empty()) p.parametersToSet.pop_front();
            p.log.emplace_back(command, ok);
            // Commands numbered up to kStart count as set-up. When the negotiation fails, the
            // configure and start commands that OPEN_STREAM queued behind it are taken out; other
            // waiting commands stay.
            if (!ok && command <= kStart)  // a failed set-up leaves nothing to configure or start
                std::erase_if(p.queue, [](uint32_t c) { return c == kConfigure || c == kStart; });
            if (command == kGetParameter) {
                ++p.answers;
                p.lastAnswerOk = ok;
                SetEvent(p.answerEvent);
            }
            if (!p.queue.empty() && p.event) p.event->set();
            return ERROR_SUCCESS;
        }
        case IOCTL_PROC_ALIVE:
            return p.service == this ? ERROR_SUCCESS : ERROR_NOT_READY;
        case IOCTL_PROC_GET_PREFERENCES:
            if (!p.preferences) return ERROR_FILE_NOT_FOUND;
            return putPrefixed(out, *p.preferences, returned);
        case IOCTL_PROC_SET_PREFERENCES: {
            std::vector<std::byte> payload;
            if (!getPrefixed(in, payload)) return ERROR_INVALID_PARAMETER;
            p.preferences = std::move(payload);
            // The keeper is called with the machine's mutex held, so it must not call back into
            // the machine.
            if (m->keeper_) m->keeper_->store(d.spec.instanceId, side, *p.preferences);
            return ERROR_SUCCESS;
        }
        case IOCTL_PROC_GET_HOST_FORMAT:
            return putRecord(out, p.hostFormat, returned);
        case IOCTL_PROC_SET_DEVICE_FORMAT: {
            // The processor chooses the DSD rate; the device keeps its own
            // channels and 32-bit words.
            StreamFormat f{};
            if (in.size() != sizeof f || !getRecord(in, f) || f.sampleType != kSampleFormatDsd || f.sampleRate == 0)
                return ERROR_INVALID_PARAMETER;
            // Only the rate comes from the service; width, channels and type are the device's own,
            // so the word counts in tickProcessed always fit its channels.
            p.deviceFormat = {32, d.channels(side == 0), f.sampleRate, kSampleFormatDsd};
            return ERROR_SUCCESS;
        }
        case IOCTL_PROC_GET_DEVICE_FORMAT:
            return putRecord(out, p.deviceFormat, returned);
        case IOCTL_PROC_SET_INPUT_FRAMES:
            if (!getRecord(in, p.inputFrames)) return ERROR_INVALID_PARAMETER;
            return ERROR_SUCCESS;
        case IOCTL_PROC_GET_PARAMETER_TO_SET:
            // With nothing to set, the answer is a record of length 0, that is, four zero bytes.
            // The head record is not removed here, so it can be fetched again until the command is
            // finished.
            return putPrefixed(out, p.parametersToSet.empty() ? std::vector<std::byte>{} : p.parametersToSet.front(),
                               returned);
        case IOCTL_PROC_GET_REQUEST_SIZE:
            return putRecord(out, kParameterRecordBytes, returned);
        case IOCTL_PROC_PUT_PARAMETER_ANSWER: {
            std::vector<std::byte> payload;
            if (!getPrefixed(in, payload)) return ERROR_INVALID_PARAMETER;
            // Only stored here; the waiting caller is woken when the service finishes
            // kGetParameter. The service therefore has to hand over the answer before it reports
            // the command done.
            p.answer = std::move(payload);
            return ERROR_SUCCESS;
        }
        default:
            return ERROR_INVALID_FUNCTION;
        }
    }
    if (iface != Iface::Asio) return ERROR_INVALID_FUNCTION;

    switch (code) {
    case IOCTL_ASIO_GET_RATE_RANGE:
        return putRecord(out, d.spec.rateRange, returned);
    case IOCTL_ASIO_GET_RATE_INFO: {
        RateInfo info{};
        if (!getRecord(in, info)) return ERROR_INVALID_PARAMETER;
        for (const auto& r : d.spec.rates)
            if (r.rate == info.rate) return putRecord(out, r, returned);
        return ERROR_NOT_SUPPORTED;
    }
    case IOCTL_ASIO_GET_SAMPLE_RATE:
        return putRecord(out, d.rate, returned);
    case IOCTL_ASIO_SET_SAMPLE_RATE: {
        uint32_t rate = 0;
        if (!getRecord(in, rate)) return ERROR_INVALID_PARAMETER;
        if (d.stream == Stream::Running) return ERROR_BUSY;
        const bool known = std::any_of(d.spec.rates.begin(), d.spec.rates.end(),
                                       [&](const RateInfo& r) { return r.rate == rate; });
        if (!known) return ERROR_NOT_SUPPORTED;
        d.rate = rate;
        return ERROR_SUCCESS;
    }
    case IOCTL_ASIO_GET_DSD_SUPPORT:
        return putRecord(out, d.spec.dsdSupport, returned);
    case IOCTL_ASIO_GET_DEVICE_NAME: {
        const uint32_t n = static_cast<uint32_t>(d.spec.name.size());
        if (out.size() < 4) return ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(out.data(), &n, 4);
        // The reply is the length in characters, then the UTF-16 text. For a name of 5 characters,
        // 10 bytes take 3 of them and give ERROR_MORE_DATA, 14 bytes take the name alone, and 16
        // or more add a zero terminator, with returned at 16.
        const size_t fits = std::min<size_t>(n, (out.size() - 4) / 2);
        std::memcpy(out.data() + 4, d.spec.name.data(), fits * 2);
        if (out.size() < n * 2u + 4) {
            returned = static_cast<DWORD>(4 + fits * 2);
            return ERROR_MORE_DATA;
        }
        returned = std::min<DWORD>(static_cast<DWORD>(out.size()), n * 2u + 6);  // the caller's buffer holds a terminator
        if (returned > n * 2u + 4) std::memset(out.data() + 4 + n * 2u, 0, returned - (n * 2u + 4));
        return ERROR_SUCCESS;
    }
    case IOCTL_ASIO_GET_INFO_WORD:
        return putRecord(out, d.spec.infoWord, returned);
    case IOCTL_ASIO_ACQUIRE:
        if (d.acquiredBy != nullptr && d.acquiredBy != this) return ERROR_BUSY;
        d.acquiredBy = this;
        return ERROR_SUCCESS;
    case IOCTL_ASIO_RELEASE:
        if (d.acquiredBy == this) d.acquiredBy = nullptr;
        return ERROR_SUCCESS;
    case IOCTL_ASIO_OPEN_STREAM: {
        StreamOpenRecord r{};
        if (in.size() != sizeof r || !getRecord(in, r)) return ERROR_INVALID_PARAMETER;
        // The order is fixed: acquire, open, start. Only one stream exists at a time, and opening
        // needs power and a rate that the device lists.
        if (d.acquiredBy != this) return ERROR_ACCESS_DENIED;
        if (d.stream != Stream::None) return ERROR_BUSY;
        if (!d.powered) return ERROR_NOT_READY;
        if (r.framesPerBuffer == 0 || (r.sampleFormat != kSampleFormatPcm && r.sampleFormat != kSampleFormatDsd) ||
            (!r.hasInput && !r.hasOutput) || d.rateInfo() == nullptr ||
            (r.sampleFormat == kSampleFormatDsd && d.spec.dsdSupport == 0))
            return ERROR_INVALID_PARAMETER;
        d.record = r;
        d.periods = 0;
        d.stream = Stream::Open;
        d.streamOwner = this;
        d.fault = 0;
        d.processed.restart();
        if (d.processing) {
            // Each processor sees the host's PCM as the host writes or reads
            // it and negotiates the DSD rate the device runs at.
            for (int side : {0, 1}) {
                // A side is set up only when its service is there and the stream uses its
                // direction, so an output-only stream leaves the recording processor alone.
                if (!d.served(side) || !(side == 0 ? r.hasOutput : r.hasInput)) continue;
                auto& p = d.proc[side];
                p.hostFormat = {d.bytesPerSample(side == 0) * 8, d.channels(side == 0), d.rate, kSampleFormatPcm};
                p.deviceFormat = StreamFormat{};
                // Queued in the order the service must work in: agree on the DSD rate, configure
                // for it, then start. The first one signals the service, and each later one
                // follows when the one before is finished.
                for (uint32_t c : {kNegotiateFormat, kConfigure, kStart}) d.post(side, c);
            }
        }
        return ERROR_SUCCESS;
    }
    case IOCTL_ASIO_START_STREAM:
        if (d.streamOwner != this || d.stream == Stream::None) return ERROR_NOT_READY;
        if (!d.powered) return ERROR_NOT_READY;
        if (d.processing && d.periods > 0 && d.stream == Stream::Open)  // a restart: the processors start over
            for (int side : {0, 1})
                if (d.served(side)) d.post(side, kReset);
        d.stream = Stream::Running;
        d.fault = 0;
        // Clears what an earlier run left over: processed data, the signal's position and held
        // input. Reads and writes the host queued before the start are kept. With due at the
        // present moment, the first period is played at once.
        d.processed.restart();
        d.signalFrame = 0;
        d.heldInput.clear();
        d.due = std::chrono::steady_clock::now();
        m->clockChanged_.notify_all();
        return ERROR_SUCCESS;
    case IOCTL_ASIO_STOP_STREAM:
        if (d.streamOwner != this || d.stream == Stream::None) return ERROR_NOT_READY;
        // Transfers stay queued over a stop and are served after the next start; closing the
        // stream is what aborts them.
        d.stream = Stream::Open;
        return ERROR_SUCCESS;
    case IOCTL_ASIO_CLOSE_STREAM:
        if (d.streamOwner != this) return ERROR_NOT_READY;
        d.failTransfers(ERROR_OPERATION_ABORTED);
        if (d.processing)
            for (int side : {0, 1})
                if (d.served(side)) d.post(side, kStop);
        d.stream = Stream::None;
        d.streamOwner = nullptr;
        return ERROR_SUCCESS;
    case IOCTL_ASIO_GET_LATENCY_FACTOR:
        return putRecord(out, d.spec.latencyFactor, returned);
    case IOCTL_ASIO_CHECK_DEVICE:
        return d.powered ? ERROR_SUCCESS : ERROR_NOT_READY;
    case IOCTL_ASIO_GET_FAULT:
        return putRecord(out, d.fault, returned);
    case IOCTL_ASIO_PREPARE_STREAM:
        return d.streamOwner == this ? ERROR_SUCCESS : ERROR_NOT_READY;
    case IOCTL_ASIO_GET_SYNC_VALUE: {
        // Frames since the stream was opened, cut to 32 bits, so the value wraps and callers
        // should compare differences and not sizes.
        const uint32_t value = static_cast<uint32_t>(d.periods * d.record.framesPerBuffer);
        return putRecord(out, value, returned);
    }
    case IOCTL_ASIO_SET_SYNC_VALUE:
        if (!getRecord(in, d.syncValue)) return ERROR_INVALID_PARAMETER;
        return ERROR_SUCCESS;
    case IOCTL_ASIO_GET_PROCESSING_STATE: {
        const uint32_t on = d.processing ? 1 : 0;
        return putRecord(out, on, returned);
    }
    case IOCTL_ASIO_PROCESSING_ON:
    case IOCTL_ASIO_PROCESSING_OFF: {
        const bool on = code == IOCTL_ASIO_PROCESSING_ON;
        if (d.stream != Stream::None) return ERROR_BUSY;  // not while a stream is set up
        // Playback needs its processor, so without that service processing stays off. The
        // recording service is not required here.
        if (on && !d.served(0)) return ERROR_NOT_READY;
        if (!on && d.processing)  // the service stores what the user set before it goes idle
            for (int side : {0, 1})
                if (d.served(side)) d.post(side, kSavePreferences);
        d.processing = on;
        return ERROR_SUCCESS;
    }
    case IOCTL_ASIO_SET_OUTPUT_PARAMETER:
    case IOCTL_ASIO_SET_INPUT_PARAMETER: {
        const int side = code == IOCTL_ASIO_SET_INPUT_PARAMETER ? 1 : 0;
        if (in.size() != kParameterRecordBytes) return ERROR_INVALID_PARAMETER;
        if (!d.served(side)) return ERROR_NOT_READY;
        d.proc[side].parametersToSet.emplace_back(in.begin(), in.end());
        d.post(side, kSetParameter);
        // A setting the service's preferences hold: the driver asks for the
        // record right after it, so that it has what the user chose also when
        // it goes before processing is switched off. That request serves the
        // settings before it too, so earlier ones still waiting go.
        if (changesPreferences(d.proc[side].parametersToSet.back())) {
            auto& queue = d.proc[side].queue;
            // Starts behind the head, which the service may already be working on; post() has just
            // queued a command, so there is a head. A queue of set, save, set, whose head is the
            // first set, becomes set, set, save: one save at the end covers both settings.
            for (auto it = queue.begin() + 1; it != queue.end();)
                it = *it == kSavePreferences ? queue.erase(it) : it + 1;
            d.post(side, kSavePreferences);
        }
        return ERROR_SUCCESS;
    }
    case IOCTL_ASIO_GET_OUTPUT_PARAMETER:
    case IOCTL_ASIO_GET_INPUT_PARAMETER: {
        const int side = code == IOCTL_ASIO_GET_INPUT_PARAMETER ? 1 : 0;
        if (out.size() < kParameterRecordBytes) return ERROR_INSUFFICIENT_BUFFER;
        auto& p = d.proc[side];
        if (!d.served(side)) return ERROR_NOT_READY;  // no service: fail at once
        // Counts the queries already waiting before this one is posted. With 4 answers finished
        // and one query queued, this caller waits for number 6, so it does not take the earlier
        // caller's answer for its own.
        const uint64_t wanted = p.answers + 1 + static_cast<uint64_t>(std::count(p.queue.begin(), p.queue.end(), kGetParameter));
        // Clears a signal left by an answer nobody waited for; otherwise the first wait would
        // return at once for nothing.
        ResetEvent(p.answerEvent);
        d.post(side, kGetParameter);
        // The service answers on its own thread; wait at most 1000 ms on the layer's clock.
        const HANDLE answered = p.answerEvent;
        while (p.answers < wanted) {
            // Released for the wait, because the service needs the mutex to fetch the command and
            // report back. The device may be unplugged or replugged in the meantime, so both are
            // tested again once the lock is back.
            lock.unlock();
            const DWORD w = WaitForSingleObject(answered, 1000);
            lock.lock();
            // The count is looked at again after a timeout, because the answer may have come
            // between the end of the wait and the moment the lock was taken.
            if (w != WAIT_OBJECT_0 && p.answers < wanted) return ERROR_TIMEOUT;
            if (!d.present || d.generation != generation) return ERROR_DEVICE_NOT_CONNECTED;
        }
        if (!p.lastAnswerOk || p.answer.size() != kParameterRecordBytes) return ERROR_GEN_FAILURE;
        std::memcpy(out.data(), p.answer.data(), kParameterRecordBytes);
        returned = kParameterRecordBytes;
        return ERROR_SUCCESS;
    }
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

// ---- The 2-channel DAC ----

namespace {

constexpr uint32_t kDacRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr uint32_t kDsdWordRates[] = {88200, 176400};  // 2.8224 and 5.6448 MHz over 32
constexpr uint32_t kDacPins = 2;

bool listed(std::span<const uint32_t> list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Bytes of one sample of a host sample type in a channel buffer; 0 for a type
// the DAC does not take. DSD sizes already count bytes.
uint32_t sampleBytes(uint32_t sampleType) {
    switch (sampleType) {
    case kSampleInt16: return 2;
    case kSampleInt24: return 3;
    case kSampleInt32: return 4;
    case kSampleDsdLsb1:
    case kSampleDsdMsb1: return 1;
    default: return 0;
    }
}

// A fixed-size answer, or its size for a size query (no output buffer).
DWORD putValue(std::span<std::byte> out, const void* data, size_t size, DWORD& returned) {
    // Unlike putRecord, an empty buffer counts as a question for the size, which is how KS
    // property callers learn how much to allocate.
    if (out.empty() && size > 0) {
        returned = static_cast<DWORD>(size);
        return ERROR_MORE_DATA;
    }
    if (out.size() < size) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out.data(), data, size);
    returned = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

template <class T>
DWORD putValue(std::span<std::byte> out, const T& value, DWORD& returned) {
    return putValue(out, &value, sizeof(T), returned);
}

// A KSMULTIPLE_ITEM answer holding the items.
DWORD putMultiple(std::span<std::byte> out, const void* items, uint32_t count, size_t itemSize, DWORD& returned) {
    // The size in the header includes the header itself: one item of 24 bytes gives a size of 32
    // and a count of 1, and an empty list gives 8 and 0.
    std::vector<std::byte> whole(sizeof(KSMULTIPLE_ITEM) + count * itemSize);
    const KSMULTIPLE_ITEM head{static_cast<uint32_t>(whole.size()), count};
    std::memcpy(whole.data(), &head, sizeof head);
    if (count > 0) std::memcpy(whole.data() + sizeof head, items, count * itemSize);
    return putValue(out, whole.data(), whole.size(), returned);
}

KSDATARANGE_AUDIO dacDataRange(const DeviceSpec& spec, bool capture) {
    KSDATARANGE_AUDIO r{};
    r.DataRange.FormatSize = sizeof r;
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    r.MaximumChannels = 2;
    r.MinimumBitsPerSample = 24;
    r.MaximumBitsPerSample = 32;
    // The capture pin may have a rate range of its own; a highest rate of 0 means that it shares
    // the device's.
    const RateRange range = capture && spec.captureRange.highest != 0 ? spec.captureRange : spec.rateRange;
    r.MinimumSampleFrequency = range.lowest;
    r.MaximumSampleFrequency = range.highest;
    return r;
}

struct PinFormat {
    uint32_t channels = 0, rate = 0, bits = 0;
};

// Reads an audio KSDATAFORMAT with its wave format (plain or extensible, PCM).
bool readPinFormat(std::span<const std::byte> format, PinFormat& f) {
    KSDATAFORMAT head{};
    // Long enough for the plain wave format, so the fixed offsets below stay inside the span. The
    // fields are copied one by one, because the bytes need not be aligned.
    if (format.size() < sizeof head + kWaveFormatBytes) return false;
    std::memcpy(&head, format.data(), sizeof head);
    if (head.FormatSize != format.size() || head.MajorFormat != KSDATAFORMAT_TYPE_AUDIO ||
        head.SubFormat != KSDATAFORMAT_SUBTYPE_PCM || head.Specifier != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)
        return false;
    const std::byte* wave = format.data() + sizeof head;
    uint16_t tag = 0, channels = 0, bits = 0, extra = 0;
    uint32_t rate = 0;
    std::memcpy(&tag, wave, 2);
    std::memcpy(&channels, wave + 2, 2);
    std::memcpy(&rate, wave + 4, 4);
    std::memcpy(&bits, wave + 14, 2);
    std::memcpy(&extra, wave + 16, 2);
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        Guid sub{};
        // The extensible form carries at least 22 more bytes, with the real format as a Guid at
        // offset 24. It is looked at only after both the announced and the actual length are known
        // to reach that far.
        if (extra < 22 || format.size() < sizeof head + kWaveFormatExtensibleBytes) return false;
        std::memcpy(&sub, wave + 24, sizeof sub);
        if (sub != KSDATAFORMAT_SUBTYPE_PCM) return false;
    } else if (tag != WAVE_FORMAT_PCM) {
        return false;
    }
    f = {channels, rate, bits};
    return true;
}

}  // namespace

// The DAC runs while a pin with buffers runs and the device has power; one
// period is one buffer half.
void Machine::updateDacLocked(Device& d) {
    Dac& dac = d.dac;
    const DacBuffers* clocking = nullptr;
    // The output comes first: when both pins run, its half length sets the period, and the input's
    // only when the output is not running. The length is fixed when the run starts; a second pin
    // that joins a running device does not change it.
    for (int i : {0, 1})
        if (dac.pins[i].handle != nullptr && dac.pins[i].state == KSSTATE_RUN && dac.buffers[i].memory != nullptr &&
            clocking == nullptr)
            clocking = &dac.buffers[i];
    const bool run = clocking != nullptr && d.present && d.powered;
    if (run && d.stream != Device::Stream::Running) {
        // Both directions start at half 0 with no periods and no fault, so host and device agree
        // on the first half even after an earlier run ended on half 1.
        for (auto& b : dac.buffers)
            if (b.memory != nullptr) *b.status() = SharedBufferStatus{};
        d.record.framesPerBuffer = clocking->halfFrames;
        d.periods = 0;
        d.signalFrame = 0;
        d.stream = Device::Stream::Running;
        d.due = std::chrono::steady_clock::now();
        clockChanged_.notify_all();
    } else if (!run && d.stream == Device::Stream::Running) {
        d.stream = Device::Stream::Open;
    }
}

// One half: the device plays the output half it was using and records the
// input half of the same number (hearing the output with loopback), then
// moves on to the other half and signals the host.
void Machine::tickDacLocked(Device& d) {
    Dac& dac = d.dac;
    DacBuffers& out = dac.buffers[kDirectionOutput];
    DacBuffers& in = dac.buffers[kDirectionInput];
    const bool render = dac.pins[0].state == KSSTATE_RUN && out.memory != nullptr;
    const bool capture = dac.pins[1].state == KSSTATE_RUN && in.memory != nullptr;
    // The running output decides which half is in use, or else the input. The host can write to
    // this memory, so only the lowest bit is used, which keeps the index at 0 or 1.
    const uint32_t h = (render ? out : in).status()->halfInUse & 1;
    // Captured by channel, not interleaved: the whole half of channel 0, then that of channel 1,
    // until the limit is reached.
    if (render && d.capture)
        for (uint32_t c = 0; c < out.channels && d.captured.size() < d.captureMax; ++c) {
            const size_t n = std::min<size_t>(out.halfBytes, d.captureMax - d.captured.size());
            d.captured.insert(d.captured.end(), out.half(c, h), out.half(c, h) + n);
        }
    // The host takes the newest half when it comes: one it has not taken
    // since the last period is passed over.
    if (capture && in.status()->periods > 0) ++d.lostInput;
    if (capture && d.inputSignal) {
        // A DSD buffer's frame is one 32-bit word of single-byte samples.
        const bool dsdBuffer = in.sampleType == kSampleDsdLsb1 || in.sampleType == kSampleDsdMsb1;
        const uint32_t bytes = dsdBuffer ? 4 : sampleBytes(in.sampleType);
        // Each channel has a buffer of its own, so the stride is one sample (or one DSD word) and
        // not a frame as in fillWithSignal. The signal is chosen by the entry's channel number, so
        // a host that asked only for channel 1 gets channel 1's signal.
        const InputSignalLayout layout{bytes, dsdBuffer, in.sampleType == kSampleDsdLsb1, bytes};
        for (uint32_t c = 0; c < in.channels; ++c)
            writeInputSignal(in.half(c, h), layout, in.entries[c].channel, d.signalFrame, in.halfFrames);
    } else if (capture)
        for (uint32_t c = 0; c < in.channels; ++c) {
            std::byte* target = in.half(c, h);
            size_t copied = 0;
            if (d.spec.loopback && render && c < out.channels) {
                copied = std::min(in.halfBytes, out.halfBytes);
                std::memcpy(target, out.half(c, h), copied);
            }
            // Fills what the loopback did not cover: the whole half without it, or the rest when
            // the output's half is shorter. The fill follows the DAC's mode, idle pattern in DSD
            // and zero in PCM.
            std::memset(target + copied, dac.dsd ? 0x96 : 0, in.halfBytes - copied);
        }
    if (capture) d.signalFrame += in.halfFrames;
    // The status moves on only after the data is in place, and the event comes last, so a host
    // woken by it finds the finished half. Both directions advance together, also one whose pin is
    // not running, which keeps their halves in step.
    for (auto* b : {&out, &in})
        if (b->memory != nullptr) {
            b->status()->halfInUse = h ^ 1;
            ++b->status()->periods;
        }
    if (dac.event) dac.event->set();
    ++d.periods;
}

DWORD Machine::Handle::createPin(std::span<const std::byte> connect, std::shared_ptr<DeviceFile>& pinFile) {
    auto m = machine.lock();
    if (!m) return ERROR_DEVICE_NOT_CONNECTED;
    std::lock_guard lock(m->mutex_);
    Device& d = *device;
    if (!d.present || d.generation != generation) return ERROR_DEVICE_NOT_CONNECTED;
    if (iface != Iface::Wave || !d.spec.twoChannel) return ERROR_INVALID_FUNCTION;
    if (!d.powered) return ERROR_NOT_READY;
    KSPIN_CONNECT request{};
    if (connect.size() < sizeof request) return ERROR_INVALID_PARAMETER;
    std::memcpy(&request, connect.data(), sizeof request);
    if (request.Interface.Set != KSINTERFACESETID_Standard || request.Interface.Id != KSINTERFACE_STANDARD_STREAMING ||
        request.Medium.Set != KSMEDIUMSETID_Standard || request.Medium.Id != 0)
        return ERROR_NOT_SUPPORTED;
    if (request.PinId >= kDacPins) return ERROR_INVALID_PARAMETER;
    PinFormat f;
    // The wave format follows the connect record directly in the same input, and it must fill the
    // rest exactly, since readPinFormat compares its announced size with what is there.
    if (!readPinFormat(connect.subspan(sizeof request), f)) return ERROR_NO_MATCH;
    Dac& dac = d.dac;
    const KSDATARANGE_AUDIO range = dacDataRange(d.spec, request.PinId == 1);
    // In PCM mode 24 or 32 bits at the listed rates are accepted; in DSD mode only 32 bits at the
    // word rates, so 2.8224 MHz is asked for as 88200 Hz. The range test comes on top, since a
    // device can have a narrower range than the list.
    const bool fits = f.channels >= 1 && f.channels <= 2 && f.rate >= range.MinimumSampleFrequency &&
                      f.rate <= range.MaximumSampleFrequency &&
                      (dac.dsd ? f.bits == 32 && listed(kDsdWordRates, f.rate)
                               : (f.bits == 24 || f.bits == 32) && listed(kDacRates, f.rate)) &&
                      (d.spec.dacContainerBits == 0 || f.bits == d.spec.dacContainerBits);
    if (!fits) return ERROR_NO_MATCH;
    const DacPin& other = dac.pins[request.PinId ^ 1];
    if (other.handle != nullptr && other.rate != f.rate) return ERROR_NO_MATCH;  // one clock for both pins
    DacPin& pin = dac.pins[request.PinId];
    if (pin.handle != nullptr) return ERROR_BUSY;
    auto handle = std::make_shared<Handle>();
    handle->machine = machine;
    handle->device = device;
    handle->iface = Iface::Pin;
    handle->generation = generation;
    handle->pin = static_cast<int>(request.PinId);
    // The pin keeps a plain pointer to the handle as its mark of ownership; closed() compares
    // against it and clears it. Creating a pin also sets the rate of the whole device.
    pin = DacPin{handle.get(), KSSTATE_STOP, f.channels, f.rate, f.bits};
    d.rate = f.rate;
    pinFile = std::move(handle);
    return ERROR_SUCCESS;
}

DWORD Machine::Handle::dacControl(Machine& m, DWORD code, std::span<const std::byte> in, std::span<std::byte> out,
                                  DWORD& returned) {
    Device& d = *device;
    Dac& dac = d.dac;
    if (iface == Iface::Asio) {
        uint32_t value = 0;
        switch (code) {
        case IOCTL_2CH_SET_DIRECTION:
            if (in.size() != 4 || !out.empty() || !getRecord(in, value) || value > 1) return ERROR_INVALID_PARAMETER;
            // Refuses a valid request as long as the count set by failDacRequests lasts. Malformed
            // requests are turned away before this and do not use it up.
            if (dac.failDirection > 0) {
                --dac.failDirection;
                return ERROR_GEN_FAILURE;
            }
            dac.direction = static_cast<int>(value);
            return ERROR_SUCCESS;
        case IOCTL_2CH_QUERY: {
            if (in.size() != 4 || !getRecord(in, value)) return ERROR_INVALID_PARAMETER;
            if (out.size() != 4) return ERROR_INSUFFICIENT_BUFFER;
            if (!listed(kDacRates, value)) return ERROR_NOT_SUPPORTED;
            if (d.stream == Device::Stream::Running) return ERROR_BUSY;
            // A new rate makes the device announce new endpoint formats.
            const uint32_t changed = value != d.rate ? 1 : 0;
            d.rate = value;
            return putRecord(out, changed, returned);
        }
        default:
            return ERROR_INVALID_FUNCTION;
        }
    }
    if (iface == Iface::Pin && code == IOCTL_KS_RESET_STATE) {
        uint32_t value = 0;
        if (in.size() != 4 || !getRecord(in, value) || value > KSRESET_END) return ERROR_INVALID_PARAMETER;
        return ERROR_SUCCESS;
    }
    if (code != IOCTL_KS_PROPERTY) return ERROR_INVALID_FUNCTION;
    KSPROPERTY property{};
    if (!getRecord(in, property)) return ERROR_INVALID_PARAMETER;
    // What follows the property header: a direction, a buffer request, an event or a size code.
    // getRecord has made sure that the header is there, so the subspan is in range.
    const std::span<const std::byte> extra = in.subspan(sizeof property);
    const DWORD flags = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    const bool filter = iface == Iface::Wave;
    const bool render = iface == Iface::Pin && pin == 0;

    // What each target answers, as access flags.
    auto access = [&](const Guid& set, DWORD id) -> DWORD {
        if (filter) {
            if (set == KSPROPSETID_Pin)
                return id <= KSPROPERTY_PIN_DATARANGES || (id >= KSPROPERTY_PIN_INTERFACES && id <= KSPROPERTY_PIN_GLOBALCINSTANCES) ||
                               id == KSPROPERTY_PIN_CATEGORY || id == KSPROPERTY_PIN_NAME
                           ? KSPROPERTY_TYPE_GET
                           : 0;
            if (set == KSPROPSETID_Topology) return id == KSPROPERTY_TOPOLOGY_NODES ? KSPROPERTY_TYPE_GET : 0;
            if (set == KSPROPSETID_TwoChannelPrivate) {
                if (id == KSPROPERTY_TWOCH_CHANNEL_BUFFERS || (id == KSPROPERTY_TWOCH_DSD_MODE && d.spec.dsdSupport != 0))
                    return KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
                return id == KSPROPERTY_TWOCH_DEVICE_RATE ? KSPROPERTY_TYPE_GET : 0;
            }
            return 0;
        }
        if (set == KSPROPSETID_Connection) {
            if (id == KSPROPERTY_CONNECTION_STATE) return KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
            return id == KSPROPERTY_CONNECTION_DATAFORMAT ? KSPROPERTY_TYPE_SET : 0;
        }
        if (set == KSPROPSETID_TwoChannelPrivate) {
            if (id == KSPROPERTY_TWOCH_BUFFER_EVENT) return KSPROPERTY_TYPE_SET;
            if (id == KSPROPERTY_TWOCH_OUTPUT_READY || id == KSPROPERTY_TWOCH_BUFFER_SIZE_CODE)
                return render ? KSPROPERTY_TYPE_SET : 0;
        }
        return 0;
    };
    const bool knownSet = filter ? property.Set == KSPROPSETID_Pin || property.Set == KSPROPSETID_Topology ||
                                       property.Set == KSPROPSETID_TwoChannelPrivate
                                 : property.Set == KSPROPSETID_Connection ||
                                       property.Set == KSPROPSETID_TwoChannelPrivate;
    // The errors come in a fixed order: unknown set, unknown property, malformed flags, and last a
    // direction the property does not allow. Support queries are answered on the way, for the set
    // before the id is looked at and for the property with its access flags.
    if (!knownSet) return ERROR_SET_NOT_FOUND;
    if (flags == KSPROPERTY_TYPE_SETSUPPORT) return ERROR_SUCCESS;
    const DWORD allowed = access(property.Set, property.Id);
    if (allowed == 0) return ERROR_NOT_FOUND;
    if (flags == KSPROPERTY_TYPE_BASICSUPPORT) return putValue(out, allowed, returned);
    if (flags != KSPROPERTY_TYPE_GET && flags != KSPROPERTY_TYPE_SET) return ERROR_INVALID_PARAMETER;
    if ((flags & allowed) == 0) return ERROR_NOT_SUPPORTED;
    const bool get = flags == KSPROPERTY_TYPE_GET;

    if (filter && property.Set == KSPROPSETID_Pin) {
        KSP_PIN request{};
        if (!getRecord(in, request)) return ERROR_INVALID_PARAMETER;
        // Answered before the pin number is tested, because the question is how many pins there
        // are and not about one of them.
        if (property.Id == KSPROPERTY_PIN_CTYPES) return putValue(out, kDacPins, returned);
        if (request.PinId >= kDacPins) return ERROR_INVALID_PARAMETER;
        const bool capturePin = request.PinId == 1;
        switch (property.Id) {
        case KSPROPERTY_PIN_CINSTANCES:
        case KSPROPERTY_PIN_GLOBALCINSTANCES: {
            const KSPIN_CINSTANCES counts{1, dac.pins[request.PinId].handle != nullptr ? 1u : 0u};
            return putValue(out, counts, returned);
        }
        case KSPROPERTY_PIN_DATAFLOW: {
            // The direction is seen from the filter: what the device records flows out of it to
            // the host, and what it plays flows in.
            const uint32_t flow = capturePin ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
            return putValue(out, flow, returned);
        }
        case KSPROPERTY_PIN_COMMUNICATION: {
            const uint32_t communication = KSPIN_COMMUNICATION_SINK;
            return putValue(out, communication, returned);
        }
        case KSPROPERTY_PIN_DATARANGES: {
            const KSDATARANGE_AUDIO range = dacDataRange(d.spec, capturePin);
            return putMultiple(out, &range, 1, sizeof range, returned);
        }
        case KSPROPERTY_PIN_INTERFACES: {
            const KSPROPERTY standard{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
            return putMultiple(out, &standard, 1, sizeof standard, returned);
        }
        case KSPROPERTY_PIN_MEDIUMS: {
            const KSPROPERTY standard{KSMEDIUMSETID_Standard, 0, 0};
            return putMultiple(out, &standard, 1, sizeof standard, returned);
        }
        case KSPROPERTY_PIN_CATEGORY:
            return putValue(out, capturePin ? KSNODETYPE_MICROPHONE : KSNODETYPE_SPEAKER, returned);
        case KSPROPERTY_PIN_NAME: {
            const std::u16string name = capturePin ? u"Capture" : u"Playback";
            // The size counts the terminating zero: Playback has 8 characters and takes 18 bytes.
            return putValue(out, name.c_str(), (name.size() + 1) * 2, returned);
        }
        default:
            return ERROR_NOT_FOUND;
        }
    }
    if (filter && property.Set == KSPROPSETID_Topology) return putMultiple(out, nullptr, 0, 16, returned);

    if (property.Set == KSPROPSETID_Connection) {
        DacPin& p = dac.pins[pin];
        if (property.Id == KSPROPERTY_CONNECTION_STATE) {
            if (get) return putValue(out, p.state, returned);
            uint32_t state = 0;
            if (out.size() != 4) return ERROR_INVALID_PARAMETER;
            // For a set request the new value arrives in the output buffer, as KS properties pass
            // their data; the input holds only the property itself. The format and the DSD mode
            // are read the same way.
            std::memcpy(&state, out.data(), 4);
            if (state > KSSTATE_RUN) return ERROR_INVALID_PARAMETER;
            // Stopping is allowed without power, so a host can always wind down; any other state
            // needs a powered device.
            if (state != KSSTATE_STOP && !d.powered) return ERROR_NOT_READY;
            p.state = state;
            m.updateDacLocked(d);
            return ERROR_SUCCESS;
        }
        PinFormat f;  // a new format, only while the pin stands still
        if (!readPinFormat(std::span<const std::byte>(out.data(), out.size()), f)) return ERROR_NO_MATCH;
        if (p.state != KSSTATE_STOP) return ERROR_BUSY;
        const KSDATARANGE_AUDIO range = dacDataRange(d.spec, pin == 1);
        const bool fits = f.channels >= 1 && f.channels <= 2 && f.rate >= range.MinimumSampleFrequency &&
                          f.rate <= range.MaximumSampleFrequency &&
                          (dac.dsd ? f.bits == 32 && listed(kDsdWordRates, f.rate)
                                   : (f.bits == 24 || f.bits == 32) && listed(kDacRates, f.rate));
        if (!fits) return ERROR_NO_MATCH;
        p.channels = f.channels;
        p.rate = f.rate;
        p.bits = f.bits;
        d.rate = f.rate;
        return ERROR_SUCCESS;
    }

    // The private set.
    switch (property.Id) {
    case KSPROPERTY_TWOCH_CHANNEL_BUFFERS: {
        if (get) {
            if (extra.size() != 1) return ERROR_INVALID_PARAMETER;
            const uint8_t direction = static_cast<uint8_t>(extra[0]);
            if (direction > kDirectionInput) return ERROR_INVALID_PARAMETER;
            const DacBuffers& b = dac.buffers[direction];
            if (b.memory == nullptr) return ERROR_NOT_READY;
            std::vector<ChannelBufferRecord> records(b.channels);
            for (uint32_t c = 0; c < b.channels; ++c) {
                auto& r = records[c];
                r = ChannelBufferRecord{};
                r.channel = b.entries[c].channel;
                r.sampleType = b.entries[c].sampleType;
                r.halfBytes = b.halfBytes;
                // Addresses in this process. A host elsewhere translates them with the region that
                // mappedRegion describes.
                r.half[0] = reinterpret_cast<uintptr_t>(b.half(c, 0));
                r.half[1] = reinterpret_cast<uintptr_t>(b.half(c, 1));
            }
            return putValue(out, records.data(), records.size() * sizeof(ChannelBufferRecord), returned);
        }
        ChannelBufferRequest request{};
        if (!getRecord(extra, request)) return ERROR_INVALID_PARAMETER;
        const uint32_t channels = request.channels;
        if (request.direction > kDirectionInput || channels > 2 ||
            extra.size() != kChannelBufferRequestStride * std::max<uint32_t>(channels, 1))
            return ERROR_INVALID_PARAMETER;
        DacBuffers& b = dac.buffers[request.direction];
        // The pin must stand still, because the old memory is unmapped below and a running period
        // would still read or write it.
        if (dac.pins[request.direction == kDirectionInput ? 1 : 0].state != KSSTATE_STOP) return ERROR_BUSY;
        if (request.channels == 0) {  // release
            if (request.doubleBufferSize != 0) return ERROR_INVALID_PARAMETER;
            Dac::release(b);
            return ERROR_SUCCESS;
        }
        std::vector<ChannelBufferEntry> entries(request.channels);
        std::memcpy(entries.data(), extra.data() + sizeof request, entries.size() * sizeof(ChannelBufferEntry));
        const uint32_t type = entries[0].sampleType;
        const uint32_t bytes = sampleBytes(type);
        const bool dsdType = type == kSampleDsdLsb1 || type == kSampleDsdMsb1;
        // The size is given in samples for both halves, and in bytes for DSD. For 32-bit PCM, 1024
        // gives halves of 512 frames and 2048 bytes; for DSD, 4096 gives halves of 2048 bytes,
        // which are 512 words. DSD halves must be divisible by 4 to hold whole words.
        const uint32_t half = request.doubleBufferSize / 2;
        if (bytes == 0 || half == 0 || request.doubleBufferSize % 2 != 0 || (dsdType && half % 4 != 0))
            return ERROR_INVALID_PARAMETER;
        for (uint32_t c = 0; c < request.channels; ++c)
            if (entries[c].sampleType != type || entries[c].channel >= 2) return ERROR_INVALID_PARAMETER;
        // The new buffers are built completely before the old ones go, so a failed allocation
        // leaves the direction as it was. The error paths close the descriptor by hand, since
        // DacBuffers frees nothing itself.
        DacBuffers next;
        next.channels = request.channels;
        next.sampleType = type;
        next.halfBytes = half * bytes;
        next.halfFrames = dsdType ? half / 4 : half;
        next.entries = std::move(entries);
        next.mapped = sizeof(SharedBufferStatus) + size_t{next.halfBytes} * 2 * next.channels;
        // Shared memory with a descriptor, so a host in another process (through
        // the daemon) maps the very same buffers.
        next.fd = memfd_create("dac-channel-buffers", MFD_CLOEXEC);
        if (next.fd < 0 || ftruncate(next.fd, off_t(next.mapped)) != 0) {
            if (next.fd >= 0) ::close(next.fd);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        void* memory = mmap(nullptr, next.mapped, PROT_READ | PROT_WRITE, MAP_SHARED, next.fd, 0);
        if (memory == MAP_FAILED) {
            ::close(next.fd);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        next.memory = static_cast<std::byte*>(memory);
        // Only DSD needs a fill: fresh shared memory reads as zeros, which is already silence in
        // PCM and a cleared status record.
        if (dsdType) std::memset(next.memory + sizeof(SharedBufferStatus), 0x96, next.mapped - sizeof(SharedBufferStatus));
        Dac::release(b);
        b = std::move(next);
        return ERROR_SUCCESS;
    }
    case KSPROPERTY_TWOCH_DEVICE_RATE: {
        // In DSD the device's rate counts 32-bit words, so 88200 is reported as 2822400 bits a
        // second.
        uint32_t answer[4] = {dac.dsd ? d.rate * 32 : d.rate, 0, 0, 0};
        if (out.size() != sizeof answer) return ERROR_INSUFFICIENT_BUFFER;
        return putValue(out, answer, returned);
    }
    case KSPROPERTY_TWOCH_DSD_MODE: {
        if (get) {
            const uint16_t mode = dac.dsd ? 1 : 0;
            return putValue(out, mode, returned);
        }
        uint16_t mode = 0;
        if (out.size() != 2) return ERROR_INVALID_PARAMETER;
        std::memcpy(&mode, out.data(), 2);
        if (mode > 1) return ERROR_INVALID_PARAMETER;
        // The mode decides which pin formats are accepted and how empty input is filled, so it
        // cannot change in the middle of a run.
        if (d.stream == Device::Stream::Running) return ERROR_BUSY;
        if (dac.failDsdMode > 0) {
            --dac.failDsdMode;
            return ERROR_GEN_FAILURE;
        }
        dac.dsd = mode == 1;
        return ERROR_SUCCESS;
    }
    case KSPROPERTY_TWOCH_BUFFER_EVENT: {
        uint64_t value = 0;
        if (extra.size() != 8 || !getRecord(extra, value)) return ERROR_INVALID_PARAMETER;
        auto event = referenceEventHandle(value);
        if (!event) return ERROR_INVALID_HANDLE;
        // Replaces any earlier event. There is one for the whole DAC, set once a period after both
        // directions have moved on.
        dac.event = std::move(event);
        return ERROR_SUCCESS;
    }
    case KSPROPERTY_TWOCH_OUTPUT_READY:
        if (!extra.empty()) return ERROR_INVALID_PARAMETER;
        ++dac.outputReady;
        return ERROR_SUCCESS;
    case KSPROPERTY_TWOCH_BUFFER_SIZE_CODE: {
        uint32_t sizeCode = 0;
        if (extra.size() != 4 || !getRecord(extra, sizeCode) || sizeCode < 1 || sizeCode > 5)
            return ERROR_INVALID_PARAMETER;
        dac.sizeCode = sizeCode;
        return ERROR_SUCCESS;
    }
    default:
        return ERROR_NOT_FOUND;
    }
}

void install(std::shared_ptr<Machine> machine) {
    static std::mutex lock;
    static std::weak_ptr<Machine> installed;
    static int token = 0;
    std::lock_guard guard(lock);
    // The token belongs to the machine installed before, so its listener is removed before the new
    // one is registered; otherwise both would broadcast. The machine is remembered only weakly, so
    // this record does not keep it alive, and passing null ends the broadcasts.
    if (auto previous = installed.lock()) previous->removeListener(token);
    installed = machine;
    if (machine)
        token = machine->addListener([](const std::u16string&, DeviceChange change) {
            // Power changes of a single device are not broadcast; only arrival, removal and the
            // suspend and resume of the whole system become window messages.
            switch (change) {
            case DeviceChange::Arrival: broadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, kAudioInterfaceClass); break;
            case DeviceChange::Removal: broadcastDeviceInterfaceChange(DBT_DEVICEREMOVECOMPLETE, kAudioInterfaceClass); break;
            case DeviceChange::SystemSuspend: broadcastPower(PBT_APMSUSPEND); break;
            case DeviceChange::SystemResume: broadcastPower(PBT_APMRESUMEAUTOMATIC); break;
            default: break;
            }
        });
    setDeviceNamespace(std::move(machine));
}

}  // namespace platform::devsim
