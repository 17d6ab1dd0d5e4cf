/*
 * Moves one project between recording and playback: a recorder and its track files exist until the
 * take ends, then a player reads what was written. The device callback works from a published
 * snapshot, while commands on the message thread change the objects behind it and publish anew. A
 * stop has three steps, of which the middle one, emptying the queue to disk, may run on a thread
 * of its own; the others stay on the message thread. During a take a storage thread, a drop
 * counter and a clock comparison watch it, and what they find reaches handleAsyncUpdate as request
 * bits, which end the take there.
 */
#include <studio/engine/manager/TransportManager.h>
#include <shared/audiofile/AudioHelpers.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include <studio/engine/transport/ClosableRecorderOutput.h>
#include <studio/engine/filesets/MultipleMonoDsdiffFileWrite.h>
#include <studio/engine/waveform/WaveformFormat.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <platform/dsd/DsdIdle.h>

namespace Nerix {

namespace {

// Larger than any device block (ASIO DSD buffers end well below 512 Ki samples).
constexpr size_t kIdleInputBytes = 64 * 1024;
constexpr int kStopWaitMs = 5000;

// Steady time, so setting the system clock during a take cannot look like a gap or a burst of
// drops. One unit is 100 ns: 10000 units make a millisecond, 10000000 a second.
int64_t steadyNow100ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

// A DSD sample is one bit, so a block of 4096 samples is 512 bytes per channel. A start channel
// above 0 leaves the channels a transport has just written untouched.
void fillIdle(float* const* outputs, int numOutputs, int numSamples, int from = 0) {
    const size_t bytes = size_t(std::max(numSamples, 0)) / 8;
    for (int c = from; c < numOutputs; ++c)
        if (outputs[c]) std::memset(outputs[c], platform::kDsdIdleByte, bytes);
}

}  // namespace

// ---- storage probe ------------------------------------------------------

int64_t SystemStorageProbe::getFreeBytes(const std::string& folder) {
    struct statvfs s {};
    // A failure is reported as 0 bytes free. Once the 1 GiB reserve is subtracted that is
    // negative, so a volume that cannot be queried refuses a new take and ends a running one.
    if (folder.empty() || ::statvfs(folder.c_str(), &s) != 0) return 0;
    // Blocks available to ordinary users, not all free blocks, counted in fragment units. Both
    // factors are widened first, so the product is formed in 64 bits.
    return int64_t(s.f_bavail) * int64_t(s.f_frsize);
}

// ---- take reserve ---------------------------------------------------------

int64_t TransportManager::TakeReserve::bytesFor(int tracks, double seconds) {
    // The size grows with the length of the take: tracks times overview bytes per second times the
    // seconds so far plus 120, and 4 MiB on top. At the start (0 seconds) two tracks thus claim
    // 240 track-seconds of overview; after 60 seconds it is 360. Fewer than one track counts as
    // one.
    constexpr int64_t kOverviewBytesPerSecond = 4 * 1000 / waveform::kPointMilliseconds;  // two int16 a point
    constexpr double kMarginSeconds = 120.0;
    constexpr int64_t kProjectFileBytes = int64_t(4) << 20;
    return int64_t(std::max(tracks, 1)) * kOverviewBytesPerSecond * int64_t(std::max(seconds, 0.0) + kMarginSeconds) +
           kProjectFileBytes;
}

bool TransportManager::TakeReserve::claim(const std::string& folder, int64_t bytes) {
    // An earlier reserve goes first, because the descriptor and path are overwritten below and its
    // file would stay open and on the volume.
    release();
    {
        // The lock covers just the opening of the file: grow and release take the same mutex,
        // which is not recursive, so calling them inside this block would deadlock.
        std::lock_guard lock(mutex_);
        path_ = folder + "/" + kFileName;
        do {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        } while (fd_ == -1 && errno == EINTR);
        // A folder that takes no file of ours has no room for the take either.
        if (fd_ == -1) return false;
    }
    if (grow(bytes)) return true;
    // A refused claim removes its file again, so a Record that does not start leaves nothing
    // behind in the project folder.
    release();
    return false;
}

bool TransportManager::TakeReserve::grow(int64_t bytes) {
    std::lock_guard lock(mutex_);
    // Without an open file there is nothing to enlarge, and that counts as success: a storage
    // check that still runs while the stop gives the room back must not report a full volume. The
    // reserve does not shrink here.
    if (fd_ == -1 || bytes <= bytes_) return true;
    // This call returns the error instead of setting errno. It really allocates the blocks, where
    // merely setting the file's length could leave a sparse file that holds no room.
    const int error = ::posix_fallocate(fd_, 0, bytes);
    if (error == 0) {
        bytes_ = bytes;
        return true;
    }
    // Just a full volume, an exhausted quota or a file-size limit mean no room. For other errors
    // the take goes on with bytes_ unchanged, so the next check tries the allocation again.
    return error != ENOSPC && error != EDQUOT && error != EFBIG;
}

// May be called any number of times: claim, the end of a take and the destructor all use it. The
// file's blocks are free once it is both unlinked and closed. The path is kept for path() to
// return.
void TransportManager::TakeReserve::release() {
    std::lock_guard lock(mutex_);
    if (fd_ == -1) return;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    bytes_ = 0;
}

int64_t TransportManager::TakeReserve::heldBytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::string TransportManager::TakeReserve::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

// ---- file sets ---------------------------------------------------------------

std::vector<CAbstractFile*> TransportManager::TransportFileBase::waveformFilePointers() const {
    // Index i belongs to track i, also for a file that could not be opened. The set keeps
    // ownership, so the pointers must not be used after it has closed and deleted its files.
    std::vector<CAbstractFile*> files;
    for (const auto& f : waveformFiles) files.push_back(f.get());
    return files;
}

std::vector<const CMemoryFile*> TransportManager::TransportFileBase::waveformMemoryCopies() const {
    std::vector<const CMemoryFile*> copies;
    for (const auto& f : waveformFiles) copies.push_back(&f->memory());
    return copies;
}

bool TransportManager::TransportOutputFile::addWaveformFileAt(const std::string& path) {
    auto file = std::make_unique<WaveformFile>(true);
    const bool ok = file->Open(path.c_str()) >= 0;
    waveformFiles.push_back(std::move(file));
    return ok;
}

bool TransportManager::TransportOutputFile::closeAudioFiles() {
    bool ok = true;
    // An output from a custom factory need not be closable with a result; then deleting it closes
    // the files and true is returned. A second call finds no output and also returns true, which
    // lets closeFiles follow an earlier closeAudioFiles.
    if (auto* closable = dynamic_cast<ClosableRecorderOutput*>(audio.get())) ok = closable->closeAll();
    audio.reset();
    return ok;
}

bool TransportManager::TransportOutputFile::closeFiles() {
    bool ok = closeAudioFiles();
    // One failure does not end the loop, so the remaining tracks are still written and closed.
    // Files already closed are skipped, which makes the repeated call from the destructor
    // harmless.
    for (auto& f : waveformFiles)
        if (f->IsOpen() && f->Close() != 0) ok = false;
    return ok;
}

bool TransportManager::TransportInputFile::addWaveformFileAt(const std::string& path) {
    auto file = std::make_unique<WaveformFile>(false);
    const bool ok = file->Open(path.c_str()) >= 0;
    waveformFiles.push_back(std::move(file));
    return ok;
}

bool TransportManager::TransportInputFile::closeFiles() {
    audio.reset();
    bool ok = true;
    for (auto& f : waveformFiles)
        if (f->IsOpen() && f->Close() != 0) ok = false;
    return ok;
}

void TransportManager::TransportInputFile::takeWaveformFiles(TransportFileBase& from) {
    // The objects keep their addresses and only change owner, so pointers to their memory copies
    // stay valid across the handover. The source set is left with no overview files, and closing
    // it later does not touch them.
    waveformFiles = std::move(from.waveformFiles);
    from.waveformFiles.clear();
}

void TransportManager::TransportInputFile::loadWaveformFiles() {
    for (auto& f : waveformFiles)
        if (f->IsOpen()) f->loadIntoMemory();
}

namespace {

// A null result leaves the manager without output files; startRecording tries once more and then
// refuses with kRecordRefusedFiles.
std::unique_ptr<CAudioRecorderOutput> makeMonoDsdiffSet(uint32_t rateHz, const std::vector<std::string>& paths) {
    auto set = std::make_unique<MultipleMonoDsdiffFileWrite>(rateHz);
    for (const auto& p : paths) {
        if (!set->addFile(p.c_str())) {
            // A missing track would shift every later channel into the wrong
            // file: no take at all rather than a scrambled one.
            set->Discard();
            return nullptr;
        }
    }
    return set;
}

}  // namespace

// ---- drop checker --------------------------------------------------------

TransportManager::RecDataDropChecker::RecDataDropChecker(TransportManager* owner, Clock clock)
    : owner_(owner), clock_(std::move(clock)) {}

bool TransportManager::RecDataDropChecker::addDrop() {
    // Once tripped, later drops are neither stored nor posted, so a take is ended by one request.
    // This also keeps the ring within its 11 slots, as the eleventh entry is the one that trips
    // it.
    if (tripped_.load()) return false;
    const int64_t now = clock_();
    // Forgets drops more than 1000 whole milliseconds old. Eleven drops at 0, 100, ... 1000 ms
    // trip the counter, since the first is exactly 1000 ms old and still counts; with the last at
    // 1001 ms the first is removed, ten remain and the take goes on.
    while (count_ > 0 && (now - times_[size_t(first_)]) / 10000 > kWindowMs) {
        first_ = (first_ + 1) % int(times_.size());
        --count_;
    }
    times_[size_t((first_ + count_) % int(times_.size()))] = now;
    ++count_;
    if (count_ > kMaxDrops) {
        tripped_.store(true);
        if (owner_) owner_->postRequest(ManagerRequest::kDataDrops);
    }
    return !tripped_.load();
}

void TransportManager::RecDataDropChecker::reset() {
    // The stored times need no clearing, since a count of zero means none is read. The indices are
    // plain integers used by the device thread, so this must run while nothing is being recorded.
    first_ = 0;
    count_ = 0;
    tripped_.store(false);
}

// ---- gap watch -------------------------------------------------------------

void TransportManager::RecGapWatch::reset() {
    // A negative first_ means that no block has come yet. The window values are left alone: the
    // first block sets them, and the queries return 0 until then.
    first_.store(-1);
    last_.store(-1);
    delivered_.store(0);
    marked_.store(0);
    restarted_.store(false);
}

// Compares the clock with the samples delivered before this block. At 2822400 Hz a block of 28224
// samples lasts 10 ms: if the second block arrives 10 ms after the first, nothing is lacking; if
// it arrives after 20 ms, 100000 units (10 ms) are.
int64_t TransportManager::RecGapWatch::block(int64_t now, int samples, double rate) {
    if (rate <= 0) return 0;
    if (first_.load(std::memory_order_relaxed) < 0) {
        first_.store(now);
        last_.store(now);
        delivered_.store(samples);
        windowStart_.store(now);
        leastNow_.store(0);
        leastBefore_.store(0);
        // A device start before the first block belongs to no gap: the take's time begins with
        // this block.
        restarted_.store(false);
        return 0;
    }
    last_.store(now);
    const int64_t lacking = (now - first_.load()) - int64_t(double(delivered_.fetch_add(samples)) * 1e7 / rate) -
                            marked_.load(std::memory_order_relaxed);
    // Just the growth since before the restart is the gap. With nothing lacking before and the
    // device away for 3 s, lacking is 30000000, all of it is marked, and both windows start again
    // at 0. A deficit that existed earlier stays in the windows and is reported at the end.
    if (restarted_.exchange(false)) {
        const int64_t before = std::min(leastNow_.load(), leastBefore_.load());
        const int64_t gap = std::max<int64_t>(lacking - before, 0);
        marked_.fetch_add(gap);
        leastNow_.store(lacking - gap);
        leastBefore_.store(lacking - gap);
        windowStart_.store(now);
        return gap;
    }
    // Two least values are kept, for the running window and the one before it. Straight after a
    // change of window the new one knows a single block, which may be a late one; the older value
    // still covers the second before.
    if (now - windowStart_.load() >= kWindow) {
        leastBefore_.store(leastNow_.load());
        leastNow_.store(lacking);
        windowStart_.store(now);
    } else if (lacking < leastNow_.load()) {
        leastNow_.store(lacking);
    }
    return 0;
}

int64_t TransportManager::RecGapWatch::unmarkedDeficit() const {
    // The smaller of the two windows, so blocks that were late but caught up do not count. A
    // device clock running slightly fast makes the value negative, which is reported as no
    // deficit.
    return first_.load() < 0 ? 0 : std::max<int64_t>(std::min(leastNow_.load(), leastBefore_.load()), 0);
}

int64_t TransportManager::RecGapWatch::elapsed() const {
    // Measured between the arrivals of the first and last block, so the length of the last block
    // itself is not included.
    return first_.load() < 0 ? 0 : last_.load() - first_.load();
}

int64_t TransportManager::RecGapWatch::sinceLastBlock(int64_t now) const {
    return last_.load() < 0 ? 0 : std::max<int64_t>(now - last_.load(), 0);
}

// ---- storage thread -----------------------------------------------------

TransportManager::CheckStorageThread::CheckStorageThread(TransportManager* owner, std::shared_ptr<IStorageProbe> probe,
                                                         int intervalMs)
    : juce::Thread("CheckStorageThread Thread"), owner_(owner), probe_(std::move(probe)), intervalMs_(intervalMs) {}

TransportManager::CheckStorageThread::~CheckStorageThread() {
    // Never JUCE's forced kill: the owner waits and, if need be, abandons us first.
    requestStop();
    waitForThreadToExit(-1);
}

int64_t TransportManager::CheckStorageThread::measure() {
    std::string folder;
    {
        // The folder is copied so that the lock is not held during the query, which can take long
        // on a slow volume. A negative result means that the reserve has been cut into.
        std::lock_guard lock(folderMutex_);
        folder = folder_;
    }
    const int64_t free = probe_->getFreeBytes(folder) - kDiskReserveBytes;
    freeAboveReserve_.store(free);
    return free;
}

void TransportManager::CheckStorageThread::startChecking(const std::string& folder, int64_t recordLengthLimit) {
    // A thread of the previous take ends first, since it would otherwise see stop_ cleared below
    // and go on with the new folder.
    if (isThreadRunning()) {
        requestStop();
        waitForThreadToExit(kStopWaitMs);
    }
    stop_.store(false);
    {
        std::lock_guard lock(folderMutex_);
        folder_ = folder;
    }
    // No real position is -1, so the first check sees a movement and starts the stall time from
    // there, not from the previous take.
    lastPosition_.store(-1);
    // Measured once right here, so that the remaining time is correct before the first periodic
    // check has run.
    measure();
    limit_.store(recordLengthLimit);
    startThread();
}

void TransportManager::CheckStorageThread::requestStop() {
    // Does not wait for the thread. The notify cuts the pause between two checks short; a check
    // already under way still runs to its end and may still post its request.
    stop_.store(true);
    signalThreadShouldExit();
    notify();
}

int TransportManager::CheckStorageThread::checkOnce() {
    const double rate = owner_->deviceRate();
    const double seconds = rate > 0 ? double(owner_->getPosition().samples()) / rate : 0.0;
    // The reserve follows the take: each check asks for the room its end would need at the present
    // length. When the free space is already below the limit, the reserve is not enlarged any
    // further.
    if (measure() < 0 || !reserve_.grow(TakeReserve::bytesFor(owner_->getNumberOfTracks(), seconds))) {
        owner_->postRequest(ManagerRequest::kDiskSpaceLow);
        return ManagerRequest::kDiskSpaceLow;
    }
    if (owner_->device_.load() && rate > 0) {
        const int64_t position = owner_->getPosition().samples();
        // Ten hours are 36000 s; at 2822400 Hz that is sample 101606400000, so the positions need
        // 64 bits.
        if (position >= int64_t(rate) * 36000) {
            owner_->postRequest(ManagerRequest::kTenHoursReached);
            return ManagerRequest::kTenHoursReached;
        }
    }
    const int64_t limit = limit_.load();
    // A negative limit means none. The position counts samples per channel, the same unit as the
    // limit for one track file.
    if (limit >= 0 && owner_->getPosition().samples() >= limit) {
        owner_->postRequest(ManagerRequest::kFileSizeLimit);
        return ManagerRequest::kFileSizeLimit;
    }
    if (deviceStalled()) {
        owner_->postRequest(ManagerRequest::kDeviceLost);
        return ManagerRequest::kDeviceLost;
    }
    return 0;
}

// A lost device (unplugged, its service gone) simply stops calling back: the
// recording's position then stands still, with Record lit, for as long as the
// user waits. Checked only while recording, where the position always moves.
bool TransportManager::CheckStorageThread::deviceStalled() {
    const int64_t position = owner_->getPosition().samples();
    const auto nowMs = int64_t(juce::Time::getMillisecondCounterHiRes());
    // Any change of position restarts the stall time. With checks every 500 ms and the 3000 ms
    // limit, the device counts as lost at about the sixth check in a row that finds the position
    // unchanged.
    if (lastPosition_.exchange(position) != position) {
        lastMoveMs_.store(nowMs);
        return false;
    }
    return nowMs - lastMoveMs_.load() >= stallLimitMs_.load();
}

void TransportManager::CheckStorageThread::run() {
    while (!stop_.load() && !threadShouldExit()) {
        // The pause comes before the check, so a take has had one interval to get going. A stop
        // request wakes the thread early, which is why both flags are tested again before anything
        // is checked.
        wait(intervalMs_);
        if (stop_.load() || threadShouldExit()) return;
        // The first request posted ends the thread, so one condition is not reported again every
        // interval while the message thread is still stopping the take. The next take starts it
        // anew.
        if (checkOnce() != 0) return;
    }
}

double TransportManager::CheckStorageThread::getRemainingRecordTime() const {
    if (!owner_) return 0.0;
    const int64_t rate = int64_t(owner_->deviceRate());
    if (rate <= 0) return 0.0;
    const int64_t tracks = std::max(owner_->getNumberOfTracks(), 1);
    // A byte holds eight samples of one track. With 705600000 bytes above the reserve, two tracks
    // and 2822400 Hz, this gives 1000 s. The result is the smaller of this and the time left to
    // ten hours or the file limit, cut to whole seconds.
    const double spaceSeconds = double(freeAboveReserve_.load()) * 8.0 / double(tracks) / double(rate);
    int64_t maximum = rate * 36000;
    const int64_t limit = owner_->getRecordLengthLimit();
    if (limit >= 0 && limit < maximum) maximum = limit;
    const double timeSeconds = double(maximum - owner_->getPosition().samples()) / double(rate);
    return std::trunc(std::min(timeSeconds, spaceSeconds));
}

// ---- manager --------------------------------------------------------------

TransportManager::TransportManager(ITransportOwner* owner, std::shared_ptr<IStorageProbe> probe, Clock clock,
                                   int storageIntervalMs)
    : owner_(owner), clock_(clock ? std::move(clock) : Clock(&steadyNow100ns)), idleInput_(kIdleInputBytes, platform::kDsdIdleByte) {
    if (!probe) probe = std::make_shared<SystemStorageProbe>();
    storageThread_ = std::make_unique<CheckStorageThread>(this, std::move(probe), storageIntervalMs);
    dropChecker_ = std::make_unique<RecDataDropChecker>(this, clock_);
    // Gives the callback a view from the start: no transport and no meter, but the idle pattern.
    publishCallbackView();
}

TransportManager::~TransportManager() {
    cancelPendingUpdate();
    // A take being finished in the background: its files are written to
    // the end; the project is no longer there to hear of it.
    if (stopThread_.joinable()) stopThread_.join();
    storageThread_->requestStop();
    if (!storageThread_->waitForThreadToExit(kStopWaitMs)) {
        // Stuck in a file-system call: leave it running rather than kill it.
        std::fprintf(stderr, "TransportManager: the storage thread did not stop and was abandoned\n");
        // Ownership is given up on purpose: the thread object's destructor waits without a time
        // limit and would hang here.
        storageThread_.release();
    }
    // Declared outside the locked block so that the meter outlives it: a callback may use it until
    // replaceTransport has published a view without it.
    std::unique_ptr<DSDLevelMeter> oldMeter;
    {
        std::lock_guard t(transportLock_);
        oldMeter = std::move(levelMeter_);
        // The same retirement as any other replacement: a player's threads end
        // before the player is destroyed (or it is abandoned with its files).
        replaceTransport(nullptr, nullptr, nullptr, 0);
        closeOutputFiles();
        closeInputFiles();
    }
}

void TransportManager::postRequest(int bits) {
    // Bits are merged, so the same condition posted several times before the message thread gets
    // to it is handled once. The bit is set before the trigger, or the handler could run and miss
    // it.
    requests_.fetch_or(bits);
    triggerAsyncUpdate();
}

// ---- the device callback -------------------------------------------------

void TransportManager::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                        float* const* outputs, int numOutputs, int numSamples,
                                                        const juce::AudioIODeviceCallbackContext&) {
    // Tested before anything else, so while a stop or a project change is under way the device
    // hears silence and no block reaches the recorder or the meter.
    if (!processingEnabled_.load(std::memory_order_acquire)) {
        fillIdle(outputs, numOutputs, numSamples);
        return;
    }
    const double rate = deviceRate();
    if (!device_.load() || rate < kMinimumDsdRate || numSamples <= 0) return;

    const int64_t t0 = now100ns();
    {
        // Announced before the view is read: a change that published after
        // this sees the count and waits for the end below.
        callbacksBegun_.fetch_add(1, std::memory_order_seq_cst);
        // Counts the end on every way out, including the early return for a missing view. A
        // callback that left without it would keep publishCallbackView waiting forever.
        struct End {
            std::atomic<uint64_t>& ended;
            ~End() { ended.fetch_add(1, std::memory_order_release); }
        } end{callbacksEnded_};
        // Both this read and the count above are sequentially consistent. So either the publishing
        // thread sees this callback as begun and waits for it, or this callback already reads the
        // new view.
        const CallbackView* view = view_.load(std::memory_order_seq_cst);
        if (!view) return;
        AudioTransport* const transport = view->transport;
        const uint16_t transportChannels = view->transportChannels;
        DSDLevelMeter* const levelMeter = view->meter;
        const size_t bytes = size_t(numSamples) / 8;
        const bool idleFits = view->idle && bytes <= view->idleBytes;
        // Channels the device lacks read the idle pattern (when a block of it
        // is at hand); firstMissing is the first channel without any input.
        int firstMissing = kMaxDeviceChannels;
        for (int c = 0; c < kMaxDeviceChannels; ++c) {
            const uint8_t* in = c < numInputs && inputs[c] ? reinterpret_cast<const uint8_t*>(inputs[c]) : nullptr;
            // With two device inputs and a four-track transport, channels 2 and 3 get the idle
            // pattern and the transport runs. If the block were longer than the pattern they would
            // stay null, firstMissing would be 2, and the transport would be skipped for this
            // block.
            if (!in && idleFits) in = view->idle;
            if (!in && firstMissing == kMaxDeviceChannels) firstMissing = c;
            inputPointers_[size_t(c)] = in;
            outputPointers_[size_t(c)] = c < numOutputs ? reinterpret_cast<uint8_t*>(outputs[c]) : nullptr;
        }
        if (transport && numOutputs >= 2 && transportChannels <= firstMissing) {
            if (transport->isRecording()) {
                // Taken before the block is processed, so a gap mark lies between the last sample
                // from before the gap and the first one after it.
                const int64_t recorded = transport->getPosition().samples();
                if (const int64_t gap = gapWatch_.block(t0, numSamples, rate); gap > 0 && owner_)
                    owner_->addRecDeviceGap(recorded, double(gap) / 1e7);
            }
            transport->process(inputPointers_.data(), outputPointers_.data(), numSamples);
            if (transportChannels < numOutputs) fillIdle(outputs, numOutputs, numSamples, transportChannels);
        } else if (numOutputs >= 2) {
            // Without a transport (no project yet) the outputs still play DSD
            // silence, never the zeros of fresh buffers: on a device that
            // loops its outputs back, zeros would come back as a full-scale
            // input for the meter below to pass on for good.
            fillIdle(outputs, numOutputs, numSamples);
        }
        if (levelMeter && numOutputs >= 2 && numInputs > 0 && inputs[0] && levelMeter->getNumChannels() <= firstMissing)
            levelMeter->process(inputPointers_.data(), outputPointers_.data(), numSamples);
    }
    if (device_.load()) {
        const double elapsed = double(now100ns() - t0);
        // Time used as a percentage of the block's duration. At 2822400 Hz a block of 28224
        // samples lasts 10 ms; an elapsed value of 20000 units (2 ms) gives 20.
        const double load = elapsed * 100.0 * rate * 100.0 / (double(numSamples) * 1000.0 * 1000.0 * 1000.0);
        double peak = peakLoad_.load();
        // The reader resets the peak to 0 from another thread at any moment. A failed exchange
        // reloads the current peak, so the comparison is repeated against it and no higher value
        // is overwritten.
        while (load > peak && !peakLoad_.compare_exchange_weak(peak, load)) {
        }
    }
}

void TransportManager::audioDeviceAboutToStart(juce::AudioIODevice* device) {
    if (!device || device->getCurrentSampleRate() < kMinimumDsdRate) {
        device_.store(nullptr);
        deviceRate_.store(0.0);
        postRequest(ManagerRequest::kDeviceNotDsd);
        return;
    }
    deviceRate_.store(device->getCurrentSampleRate());
    gapWatch_.deviceStarted();
    {
        // Sized before the device runs: the callback never allocates. The
        // old block is freed only once no callback reads it.
        const size_t blockBytes = size_t(std::max(device->getCurrentBufferSizeSamples(), 0)) / 8;
        // The initial 64 KiB cover blocks of up to 524288 samples, so only a device with larger
        // ones gets here.
        if (blockBytes > idleInput_.size()) {
            std::vector<uint8_t> larger(blockBytes, platform::kDsdIdleByte);
            std::lock_guard t(transportLock_);
            idleInput_.swap(larger);
            publishCallbackView();
        }
    }
    // Set before the transport is prepared: opening record files needs the device and returns
    // without one, and a new player is fitted to whatever device is stored here.
    device_.store(device);
    prepareTransport(nullptr, false);
    if (inputMetering_ || levelMeter_) updateLevelMeter(device);
    if (owner_) owner_->audioDeviceStarted(device);
    updatePlayerOutputs(device);
    // A recorder whose channel count still fits is kept by prepareTransport, so the new device's
    // rate and DC offset have to be given to it here.
    if (recorder_) applyDeviceToMeter(recorder_, device);
    if (levelMeter_) applyDeviceToMeter(levelMeter_.get(), device);
}

void TransportManager::audioDeviceStopped() {
    // The transport is left as it is. A running take continues with a marked gap if the device is
    // opened again in time; otherwise the storage thread notices the standing position and ends
    // it.
    device_.store(nullptr);
    if (owner_) owner_->setActiveChannels(0);
}

void TransportManager::handleAsyncUpdate() {
    // The take's end is completed first, so the requests below meet the finished state and not a
    // recorder that is half stopped.
    if (stopDrained_.load()) finishBackgroundStop();
    struct Row {
        int bit;
        void (ITransportOwner::*report)();
    };
    // The order matters when several bits are set: the first row's stop ends the take, and the
    // later ones find nothing left to record. A null entry means that nothing is reported before
    // the stop.
    static constexpr Row kRows[] = {
        {ManagerRequest::kTenHoursReached, nullptr},
        {ManagerRequest::kDiskSpaceLow, &ITransportOwner::reportInsufficientDiskSpace},
        {ManagerRequest::kFileSizeLimit, &ITransportOwner::reportFileSizeLimit},
        {ManagerRequest::kDataDrops, &ITransportOwner::reportWriteTooSlow},
        {ManagerRequest::kDeviceNotDsd, &ITransportOwner::reportDeviceNotDsd},
        {ManagerRequest::kDeviceLost, nullptr},
        // The stop reports the write error together with what it lost.
        {ManagerRequest::kWriteError, nullptr},
    };
    for (const auto& row : kRows) {
        // Reading and clearing are one atomic step, so a bit posted by another thread meanwhile is
        // kept for the next update.
        if ((requests_.fetch_and(~row.bit) & row.bit) == 0) continue;
        auto report = row.report;
        // A write that failed on a full volume: the volume is the reason.
        if (row.bit == ManagerRequest::kWriteError && storageThread_->measure() < 0)
            report = &ITransportOwner::reportInsufficientDiskSpace;
        const bool diskFull = report == &ITransportOwner::reportInsufficientDiskSpace;
        // Low space and a failed write on a full volume may both be pending for the same take. The
        // user is told once, the stop below runs regardless, and startRecording clears the flag.
        if (diskFull && std::exchange(diskFullSaid_, true)) report = nullptr;
        // The reason is said before whatever the stop finds (a write error,
        // data lost, a project that cannot be saved).
        if (owner_ && report != nullptr) (owner_->*report)();
        // Set just around the stop: completeRecordingStop then also counts the time from the last
        // block until now as lost.
        stoppingForLostDevice_ = row.bit == ManagerRequest::kDeviceLost;
        stop(false);
        stoppingForLostDevice_ = false;
        if (owner_ && row.bit == ManagerRequest::kDeviceLost) owner_->postRequest(ComponentRequest::kDeviceLost);
    }
}

// ---- listener ---------------------------------------------------------------

void TransportManager::transportStopped(AudioTransport*) {
    if (owner_) owner_->reportTransportStopped();
}

void TransportManager::transportFinished(AudioTransport*) {
    if (owner_) owner_->reportTransportFinished();
}

void TransportManager::transportWriteFailed(AudioTransport*) {
    // The recorder's writer thread: the take is ended on the message thread.
    postRequest(ManagerRequest::kWriteError);
}

void TransportManager::transportDataDropped(AudioTransport* transport) {
    // Device thread: the transport lock must not be taken here (the callback
    // never waits for the message thread).
    dropChecker_->addDrop();
    if (owner_ && transport) owner_->addRecDropPosition(transport->getPosition().samples());
}

// ---- transports ---------------------------------------------------------------

void TransportManager::replaceTransport(std::unique_ptr<AudioTransport> transport, DSDRecorder* recorder,
                                        DSDPlayer* player, uint16_t channels) {
    // The old transport is held here until the function ends. The callback may use it until the
    // new view is published, and its threads may use it until they are shut down below.
    std::unique_ptr<AudioTransport> old = std::move(transport_);
    transport_ = std::move(transport);
    recorder_ = recorder;
    player_ = player;
    transportChannels_ = channels;
    publishCallbackView();
    // No callback runs the old transport any more: its threads may end.
    if (auto* oldPlayer = dynamic_cast<DSDPlayer*>(old.get()); oldPlayer && !oldPlayer->shutdown()) {
        std::fprintf(stderr, "TransportManager: a player's thread was abandoned; the player and its files stay\n");
        (void)old.release();
        // The file set still belongs to the player just replaced, as files for a new one are
        // opened later. Its reader thread may still be in them, so they are deliberately never
        // freed.
        if (inputFiles_) (void)inputFiles_.release();
    }
    if (auto* rec = dynamic_cast<DSDRecorder*>(old.get())) {
        // The writer thread has to be finished and the output detached before the recorder is
        // destroyed. When the writer is stuck, the recorder and its files are left alive together.
        rec->stopAndRewind();
        rec->clearOutput();
        if (rec->isWriterAbandoned()) {
            std::fprintf(stderr, "TransportManager: a recorder's writer was abandoned; its files stay open\n");
            (void)old.release();
            if (outputFiles_) (void)outputFiles_.release();
        }
    }
}

void TransportManager::createRecorder(uint16_t channels) {
    // Keeping the same object is a signal too: prepareTransport compares the transport before and
    // after, and opens new files when it has changed.
    if (recorder_ && recorder_->getNumChannels() == channels) return;
    auto rec = std::make_unique<DSDRecorder>(channels);
    rec->setDcOffsetCorrection(dcOffsetCorrection_);
    DSDRecorder* raw = rec.get();
    replaceTransport(std::move(rec), raw, nullptr, channels);
    applyDeviceToMeter(raw, device_.load());
}

void TransportManager::createPlayer(uint16_t channels) {
    if (player_ && player_->getNumChannels() == channels) return;
    if (!stageFactory_) {
        replaceTransport(nullptr, nullptr, nullptr, 0);
        return;
    }
    auto player = std::make_unique<DSDPlayer>(channels, stageFactory_);
    player->setDcOffsetCorrection(dcOffsetCorrection_);
    // A device that keeps running (a project taken over on the device
    // already open) does not start again: the player is fitted to it here,
    // before any callback can reach it.
    configurePlayerForDevice(*player, device_.load());
    DSDPlayer* raw = player.get();
    replaceTransport(std::move(player), nullptr, raw, channels);
}

void TransportManager::prepareTransport(TransportFileBase* previous, bool force) {
    (void)previous;
    // Done before the lock is taken, since it may wait for the disk. When a finishing stop calls
    // this function itself, its thread has already been joined, so this returns at once and does
    // not recurse.
    finishBackgroundStop();
    std::lock_guard t(transportLock_);
    const AudioTransport* before = transport_.get();
    const int tracks = std::clamp(getNumberOfTracks(), 0, kMaxDeviceChannels);
    if (isProjectRecorded()) {
        createPlayer(uint16_t(tracks));
        if (player_ && (transport_.get() != before || force)) openPlaybackFiles(previous);
        // Has to come after the playback files are opened: at the end of a take, previous is this
        // very set, and its overview files are taken over from it first.
        closeOutputFiles();
        return;
    }
    createRecorder(uint16_t(tracks));
    // A recorder made before there was a project (to meter the inputs) gets
    // its files once there is one.
    if (transport_.get() != before || force || !outputFiles_) openRecordFiles();
    closeInputFiles();
}

void TransportManager::closeInputFiles() {
    if (!inputFiles_) return;
    if (player_ && player_->hasAbandonedThread()) {
        // Its reader may still read them.
        (void)inputFiles_.release();
        return;
    }
    inputFiles_->closeFiles();
    inputFiles_.reset();
}

void TransportManager::openPlaybackFiles(TransportFileBase* previous) {
    // The player lets go of its input before that is closed and deleted; it works with a bare
    // pointer to the set.
    if (player_) player_->reset();
    closeInputFiles();
    if (!player_ || !document_) return;
    auto set = std::make_unique<TransportInputFile>();
    // After a recording the overviews come from the take's own set, in track order, so they are
    // neither opened nor loaded from disk again below.
    if (previous) set->takeWaveformFiles(*previous);
    for (int i = 0; i < player_->getNumChannels(); ++i) {
        if (!previous) set->addWaveformFileAt(document_->getTrackWaveformFilePath(i));
        set->audio->addFile(document_->getTrackAudioFilePath(i).c_str(), float(document_->getActualDcOffset(i)));
    }
    juce::AudioIODevice* device = device_.load();
    const int outputs = device ? device->getActiveOutputChannels().countNumberOfSetBits() : 0;
    inputFiles_ = std::move(set);
    // Registered while the reader is stopped (it notifies from its own
    // thread), and once only: a second registration doubles every notification.
    player_->removeListener(this);
    player_->addListener(this);
    player_->setInput(inputFiles_->audio.get(), uint16_t(std::clamp(outputs, 0, kMaxDeviceChannels)));
    if (!previous) inputFiles_->loadWaveformFiles();
}

void TransportManager::updatePlayerOutputs(juce::AudioIODevice* device) {
    if (player_) configurePlayerForDevice(*player_, device);
}

void TransportManager::configurePlayerForDevice(DSDPlayer& player, juce::AudioIODevice* device) {
    // Without a device the player keeps its settings; audioDeviceAboutToStart fits it as soon as
    // one is opened.
    if (!device) return;
    const int n = device->getActiveOutputChannels().countNumberOfSetBits();
    player.setOutputChannelCount(uint16_t(std::clamp(n, 0, kMaxDeviceChannels)));
    player.setMeterLatency(uint32_t(std::max(device->getOutputLatencyInSamples(), 0)));
    // Room for the device's blocks now, so its thread never allocates.
    player.reserveDeviceBlock(uint32_t(std::max(device->getCurrentBufferSizeSamples(), 0)));
}

void TransportManager::closeOutputFiles() {
    if (!outputFiles_) return;
    outputFiles_->closeFiles();
    outputFiles_.reset();
}

void TransportManager::openRecordFiles() {
    // The recorder holds bare pointers into the old set, so it is detached before the set is
    // closed. If its writer is stuck, the set is given up unclosed.
    if (recorder_) recorder_->clearOutput();
    if (recorder_ && recorder_->isWriterAbandoned()) (void)outputFiles_.release();
    closeOutputFiles();
    juce::AudioIODevice* device = device_.load();
    // Without a device there is no sample rate for the files. outputFiles_ stays empty, which
    // makes the next prepareTransport try again.
    if (!recorder_ || !document_ || !device) return;

    auto set = std::make_unique<TransportOutputFile>();
    std::vector<std::string> paths;
    for (int i = 0; i < recorder_->getNumChannels(); ++i) {
        set->addWaveformFileAt(document_->getTrackWaveformFilePath(i));
        paths.push_back(document_->getTrackAudioFilePath(i));
    }
    const uint32_t rate = uint32_t(deviceRate());
    set->audio = recordOutputFactory_ ? recordOutputFactory_(rate, paths) : makeMonoDsdiffSet(rate, paths);
    // The half-made set is dropped and outputFiles_ stays empty, so a recorder without files is
    // never taken for a ready one.
    if (!set->audio) return;
    outputFiles_ = std::move(set);
    // Once per transport, however often its files are reopened: a second
    // registration would count every drop twice. The recorder is idle here,
    // so the device thread raises no drop meanwhile.
    recorder_->removeListener(this);
    recorder_->addListener(this);
    recorder_->setOutput(outputFiles_->audio.get());
    recorder_->attachWaveformFiles(outputFiles_->waveformFilePointers());
}

void TransportManager::applyDeviceToMeter(INerixLevelMeterTransport* meter, juce::AudioIODevice* device) {
    if (!meter || !device) return;
    meter->setDeviceDcOffset(owner_ ? owner_->getDeviceDcOffset(device) : 0.0f);
    meter->setSampleRate(int32_t(device->getCurrentSampleRate()));
}

void TransportManager::updateLevelMeter(juce::AudioIODevice* device) {
    if (!device) return;
    const int n = std::clamp(device->getActiveOutputChannels().countNumberOfSetBits(), 0, kMaxDeviceChannels);
    std::lock_guard t(transportLock_);
    if (levelMeter_ && levelMeter_->getNumChannels() == n) return;
    auto meter = std::make_unique<DSDLevelMeter>(uint16_t(n));
    meter->setDcOffsetCorrection(dcOffsetCorrection_);
    applyDeviceToMeter(meter.get(), device);
    // The old meter lives until the function returns, by which time the new view is published and
    // no callback uses it.
    std::unique_ptr<DSDLevelMeter> old = std::move(levelMeter_);
    levelMeter_ = std::move(meter);
    publishCallbackView();
}

void TransportManager::deleteLevelMeter() {
    std::lock_guard t(transportLock_);
    std::unique_ptr<DSDLevelMeter> old = std::move(levelMeter_);
    publishCallbackView();
}

void TransportManager::publishCallbackView() {
    std::lock_guard lock(publishMutex_);
    // The slot that is not published. No callback reads it, because the previous change waited
    // until the last one using it had returned.
    CallbackView& view = views_[nextView_];
    view.transport = transport_.get();
    view.transportChannels = transportChannels_;
    view.meter = levelMeter_.get();
    view.idle = idleInput_.data();
    view.idleBytes = idleInput_.size();
    view_.store(&view, std::memory_order_seq_cst);
    // Every callback begun so far may hold the previous view; those begun
    // from here on read the new one. The callback never blocks, so this wait
    // lasts at most one block's processing.
    const uint64_t begun = callbacksBegun_.load(std::memory_order_seq_cst);
    while (callbacksEnded_.load(std::memory_order_acquire) < begun) std::this_thread::yield();
    // Switched after the wait: the slot just retired is free for the next change. For example,
    // with 7 callbacks begun and 6 ended one is still running, and the wait above lasts until the
    // seventh has ended.
    nextView_ ^= 1;
}

// ---- commands ------------------------------------------------------------------

bool TransportManager::startPlayback() {
    finishBackgroundStop();
    if (!player_ || player_->isPlaying()) return false;
    if (juce::AudioIODevice* device = device_.load()) {
        // The gain is read at each start, so a value changed in the project since the last
        // playback takes effect now.
        player_->setGain(document_ ? document_->getGainValue() : 1.0f);
        player_->setMeterLatency(uint32_t(std::max(device->getOutputLatencyInSamples(), 0)));
    }
    player_->start();
    const bool playing = player_->isPlaying();
    if (playing && owner_) owner_->commandStatusChanged();
    return playing;
}

bool TransportManager::startFastForward() {
    finishBackgroundStop();
    if (!player_) return false;
    player_->startPlayFrom();
    return player_->isPlayingFrom();
}

bool TransportManager::startRewind() {
    finishBackgroundStop();
    if (!player_) return false;
    player_->startPlayTo();
    return player_->isPlayingTo();
}

void TransportManager::setPlayRange(const AudioTime& start, const AudioTime& end) {
    if (player_) player_->setPlayRange(start, end);
}

void TransportManager::setFadeRange(const AudioTime& fadeInLength, const AudioTime& fadeOutLength) {
    if (player_) player_->setFadeRange(fadeInLength, fadeOutLength);
}

bool TransportManager::startRecording() {
    finishBackgroundStop();
    if (!recorder_ || recorder_->isRecording() || !document_) return false;
    if (!outputFiles_ && device_.load()) {
        // Files that could not be made when the project opened are tried
        // again; a Record that still has none says why.
        std::lock_guard t(transportLock_);
        openRecordFiles();
        if (!outputFiles_) {
            if (owner_) owner_->postRequest(ComponentRequest::kRecordRefusedFiles);
            return false;
        }
    }
    const std::string folder = document_->getDocumentDirectory();
    TakeReserve& reserve = storageThread_->getTakeReserve();
    // At least 1 GiB must be free before the reserve file is tried at all: 1.5 GiB free passes
    // with half a GiB to spare. The claim then really allocates its bytes.
    if (storageThread_->probe_->getFreeBytes(folder) - kDiskReserveBytes < 0 ||
        !reserve.claim(folder, TakeReserve::bytesFor(getNumberOfTracks(), 0.0))) {
        if (owner_) owner_->postRequest(ComponentRequest::kRecordRefusedDiskSpace);
        return false;
    }
    // All of this is reset before the recorder starts, because from then on the device thread
    // counts drops and blocks with it.
    dropChecker_->reset();
    gapWatch_.reset();
    diskFullSaid_ = false;
    recorder_->start();
    if (!recorder_->isRecording()) {
        // No stop will follow a take that did not start, so its reserve is given back here.
        reserve.release();
        return false;
    }
    // Started after the recorder, since the stall check relies on a position that moves.
    storageThread_->startChecking(folder, recordLengthLimit_);
    if (owner_) owner_->commandStatusChanged();
    return true;
}

bool TransportManager::stop(bool releaseInput) {
    finishBackgroundStop();
    if (player_) {
        if (releaseInput) {
            player_->reset();
            closeInputFiles();
        }
        if (!player_->isPlaying()) return false;
        player_->stop();  // a fade-out; its end comes as transportStopped
        // True just when the player is already silent. While a fade-out runs this is false,
        // although the stop was accepted.
        return !player_->isPlaying();
    }
    if (!recorder_ || !recorder_->isRecording()) return false;
    beginRecordingStop();
    drainRecording();
    return completeRecordingStop();
}

void TransportManager::beginRecordingStop() {
    // No further block reaches the recorder from here on, so the queue can be emptied without
    // being refilled. completeRecordingStop turns processing on again.
    processingEnabled_.store(false, std::memory_order_release);
    storageThread_->requestStop();
    finishing_.store(true);
    if (owner_ && recorder_->getBufferFill() > 0.0) owner_->postRequest(ComponentRequest::kRecordingFinishing);
}

void TransportManager::drainRecording() {
    // Runs on the caller's thread for stop() and on stopThread_ for a background stop, so it
    // touches nothing but the recorder and an atomic flag.
    recorder_->stopAndRewind();  // the writer empties the queue into the files first
    finishing_.store(false);
}

bool TransportManager::completeRecordingStop() {
    // Whatever of the take never reached the disk is reported once the files
    // are closed.
    bool complete = !recorder_->hasWriteFailed() && recorder_->getLostSamples() == 0;
    if (outputFiles_) {
        // The offsets must be read while the recorder exists and stored in the document before
        // prepareTransport, which replaces the recorder and opens each playback track with the
        // document's offset.
        outputFiles_->dcOffsets.assign(recorder_->getNumChannels(), 0.0f);
        recorder_->getDcOffsets(outputFiles_->dcOffsets.data());
        if (document_) document_->setActualDcOffsets(outputFiles_->dcOffsets);
    }
    // Before prepareTransport too: it decides by this state whether to make a player or a
    // recorder.
    if (document_) document_->setRecorded();
    recorder_->clearOutput();
    if (recorder_->isWriterAbandoned()) {
        std::fprintf(stderr, "TransportManager: the recording's writer was abandoned; its files stay open\n");
        (void)outputFiles_.release();
    }
    // What was queued is in the track files (or lost with the disk). They
    // are finished first, outside the room held for the take's end: what
    // their buffers still hold would otherwise take that room on a full
    // volume, and the overviews and the project would find none.
    if (outputFiles_ && !outputFiles_->closeAudioFiles()) complete = false;
    storageThread_->getTakeReserve().release();
    // The waveform files are written into it; their memory copies go over to
    // the playback set.
    if (outputFiles_ && !outputFiles_->closeFiles()) complete = false;
    if (!complete && owner_) owner_->postRequest(ComponentRequest::kRecordWriteError);
    // Still under disabled processing, the recorder is replaced by a player and the overview files
    // move to the playback set. Afterwards outputFiles_ is empty.
    prepareTransport(outputFiles_.get(), true);
    // A take shorter than the time it ran, beyond what was marked as it ran,
    // is said too: never a silently short take.
    // A take ended because its device went also lacks the time from its last
    // block to now: the engine waited that long before it called the device lost.
    const int64_t lostAtEnd = stoppingForLostDevice_ ? gapWatch_.sinceLastBlock(now100ns()) : 0;
    // The threshold is the larger of 100 ms and a thousandth of the time run: a 50 s take is
    // reported from 0.1 s lacking, a 600 s take from 0.6 s. The recording's length is announced
    // after this.
    if (const int64_t lacking = gapWatch_.unmarkedDeficit() + lostAtEnd;
        owner_ && lacking >= std::max(kReportedShortfall, (gapWatch_.elapsed() + lostAtEnd) / 1000))
        owner_->recordingShortfall(double(lacking) / 1e7);
    gapWatch_.reset();
    if (owner_) owner_->recordingFinished(getLength().samples());
    const bool result = isStoppedAtStart();
    // Switched on last, when the new transport and its files are complete.
    processingEnabled_.store(true, std::memory_order_release);
    if (owner_) owner_->commandStatusChanged();
    return result;
}

bool TransportManager::stopRecordingInBackground() {
    finishBackgroundStop();
    if (!recorder_ || !recorder_->isRecording()) return false;
    beginRecordingStop();
    // The thread may use recorder_ without a lock because prepareTransport and releaseRecorder,
    // which replace it, join this thread first.
    stopThread_ = std::thread([this] {
        drainRecording();
        // Set before the update is triggered, or the handler could run, see nothing drained and
        // leave the take unfinished.
        stopDrained_.store(true);
        triggerAsyncUpdate();
    });
    return true;
}

void TransportManager::finishBackgroundStop() {
    // A joinable thread is what marks a pending stop, so without one this costs nothing and every
    // command can call it.
    if (!stopThread_.joinable()) return;
    stopThread_.join();
    // Cleared so that the update the thread has triggered does not try to complete the same stop
    // again.
    stopDrained_.store(false);
    completeRecordingStop();
}

bool TransportManager::record() {
    finishBackgroundStop();
    if (recorder_ && !recorder_->isRecording()) return startRecording();
    return false;
}

bool TransportManager::startStop() {
    finishBackgroundStop();
    // With a recorder this can end a take but not begin one; beginning one is left to record and
    // togglePlayRecord.
    if (recorder_) return recorder_->isRecording() ? stop(true) : false;
    if (transport_) return transport_->isPlaying() ? stop(false) : startPlayback();
    return false;
}

bool TransportManager::togglePlayRecord() {
    finishBackgroundStop();
    if (recorder_) return recorder_->isRecording() ? stop(true) : startRecording();
    return startStop();
}

void TransportManager::releaseRecorder() {
    finishBackgroundStop();
    if (!recorder_) return;
    std::lock_guard t(transportLock_);
    // Ends the recorder without the rest of a normal stop: the document is not marked recorded,
    // gets no offsets, and no player is prepared. The files are closed after the recorder has let
    // go of them.
    recorder_->stopAndRewind();
    recorder_->clearOutput();
    storageThread_->getTakeReserve().release();
    if (recorder_->isWriterAbandoned()) (void)outputFiles_.release();
    closeOutputFiles();
    replaceTransport(nullptr, nullptr, nullptr, 0);
}

// ---- queries ----------------------------------------------------------------------

bool TransportManager::isPlaying() const { return player_ && player_->isPlaying(); }

// A take whose end is being written in the background is no longer recording.
bool TransportManager::isRecording() const { return recorder_ && recorder_->isRecording() && !finishing_.load(); }

bool TransportManager::isStoppedAtStart() const {
    if (isRecording() || isPlaying()) return false;
    std::lock_guard t(transportLock_);
    return transport_ ? transport_->isAtStart() : true;
}

AudioTime TransportManager::getLength() const {
    std::lock_guard t(transportLock_);
    return transport_ ? transport_->getLength() : AudioTime(0);
}

AudioTime TransportManager::getPosition() const {
    // The storage thread asks for the position as well. The lock keeps the transport from being
    // replaced and destroyed during the call.
    std::lock_guard t(transportLock_);
    return transport_ ? transport_->getPosition() : AudioTime(0);
}

double TransportManager::getBufferFill() const {
    std::lock_guard t(transportLock_);
    return transport_ ? transport_->getBufferFill() : 0.0;
}

void TransportManager::getPeakLevels(float* levels, int channels) const {
    std::lock_guard t(transportLock_);
    if (levelMeter_) {
        // When the caller's array is too small for all channels nothing is written, so it keeps
        // the values it had.
        if (channels >= levelMeter_->getNumChannels()) levelMeter_->getPeakLevels(levels);
        return;
    }
    if (transport_ && channels >= transportChannels_) transport_->getPeakLevels(levels);
}

int TransportManager::getOutputMode(int track) const {
    std::lock_guard t(transportLock_);
    if (levelMeter_ || !player_ || track < 0 || track >= player_->getNumChannels()) return 0;
    return player_->getChannelOutputMode(uint16_t(track));
}

bool TransportManager::checkChannelOverload(int track) const {
    std::lock_guard t(transportLock_);
    if (levelMeter_ || !player_ || track < 0 || track >= player_->getNumChannels()) return false;
    return player_->checkChannelOverload(uint16_t(track));
}

double TransportManager::getRemainingRecordTime() const {
    return storageThread_ ? storageThread_->getRemainingRecordTime() : 0.0;
}

std::vector<const CMemoryFile*> TransportManager::getWaveformFiles() const {
    // The pointers stay owned by the file sets, and callers must fetch them again after the files
    // have been closed or reopened.
    std::lock_guard t(transportLock_);
    if (outputFiles_) return outputFiles_->waveformMemoryCopies();
    if (inputFiles_) return inputFiles_->waveformMemoryCopies();
    return {};
}

// Two tracks are assumed while no project is open.
int TransportManager::getNumberOfTracks() const { return document_ ? document_->getNumberOfTracks() : 2; }

bool TransportManager::isProjectRecorded() const { return document_ && document_->isRecorded(); }

// ---- settings -----------------------------------------------------------------------

void TransportManager::setDcOffsetCorrection(bool on) {
    // Remembered as well as applied, because recorders, players and meters made later take their
    // setting from it.
    dcOffsetCorrection_ = on;
    std::lock_guard t(transportLock_);
    if (transport_) transport_->setDcOffsetCorrection(on);
    if (levelMeter_) levelMeter_->setDcOffsetCorrection(on);
}

void TransportManager::setInputMetering(bool on) {
    inputMetering_ = on;
    juce::AudioIODevice* device = device_.load();
    if (on) {
        // Without a device no meter can be sized; audioDeviceAboutToStart makes one later because
        // the wish is stored above.
        if (device && !levelMeter_) updateLevelMeter(device);
        else if (!device) deleteLevelMeter();
    } else if (transport_) {
        // The meter goes when there is a transport to supply levels in its place; without one it
        // stays.
        deleteLevelMeter();
    }
}

// ---- time text -----------------------------------------------------------------------

bool TransportManager::splitTimeText(const std::string& text, int& hours, int& minutes, float& seconds) {
    // The outputs start at zero so that omitted parts read as zero. After a false result they may
    // hold parts already read, so callers must not use them.
    hours = minutes = 0;
    seconds = 0.0f;
    if (text.find_first_not_of("0123456789.:") != std::string::npos) return false;
    // A part longer than this cannot be a time a project reaches.
    auto toInt = [](const std::string& s, int& out) {
        if (s.empty()) {
            out = 0;
            return true;
        }
        // Nine digits are at most 999999999, which fits an int, so the conversion cannot throw for
        // range.
        if (s.find('.') != std::string::npos || s.size() > 9) return false;
        out = std::stoi(s);
        return true;
    };
    auto toSeconds = [](const std::string& s, float& out) {
        // A lone point has no digits and would make the conversion throw; it counts as zero. Up to
        // 32 characters stay below 1e32, within the range of a float.
        if (s.empty() || s == ".") {
            out = 0.0f;
            return true;
        }
        if (std::count(s.begin(), s.end(), '.') > 1 || s.size() > 32) return false;
        out = std::stof(s);
        return true;
    };

    if (text.find(':') == std::string::npos) {
        const size_t point = text.find('.');
        const std::string whole = text.substr(0, point);
        const std::string fraction = point == std::string::npos ? std::string() : text.substr(point);
        if (fraction.find('.', 1) != std::string::npos) return false;
        const size_t n = whole.size();
        // Plain digits are split from the right. "123456.5" gives 56.5 seconds, 34 minutes and 12
        // hours; "130" gives 30 seconds and 1 minute. "90" is 90 seconds and is refused at the
        // end.
        const std::string sec = whole.substr(n > 2 ? n - 2 : 0);
        const std::string min = n > 2 ? whole.substr(n > 4 ? n - 4 : 0, n > 4 ? 2 : n - 2) : std::string();
        const std::string hrs = n > 4 ? whole.substr(0, n - 4) : std::string();
        if (!toInt(hrs, hours) || !toInt(min, minutes) || !toSeconds(sec + fraction, seconds)) return false;
    } else {
        std::vector<std::string> parts;
        size_t from = 0;
        for (;;) {
            const size_t colon = text.find(':', from);
            // An empty part is kept and counts as zero: "5:" is five minutes. Having found a
            // colon, the loop yields at least two parts, so the index k - 2 below is valid.
            parts.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
            if (colon == std::string::npos) break;
            from = colon + 1;
        }
        if (parts.size() > 3) return false;
        const size_t k = parts.size();
        if (!toSeconds(parts[k - 1], seconds) || !toInt(parts[k - 2], minutes)) return false;
        if (k == 3 && !toInt(parts[0], hours)) return false;
    }
    // Checked for both forms: "1:60" is refused, not carried over to two minutes. Hours have no
    // upper bound here.
    return seconds < 60.0f && minutes < 60;
}

bool TransportManager::parseTimeText(const std::string& text, double& seconds) {
    int h = 0, m = 0;
    float s = 0.0f;
    if (!splitTimeText(text, h, m, s)) {
        // Zeroed on failure, so a caller that ignores the result does not go on with an old value.
        seconds = 0.0;
        return false;
    }
    seconds = audiofile::HmsToSeconds(h, m, s);
    return true;
}

}  // namespace Nerix
