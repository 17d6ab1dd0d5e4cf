/*
 * Delays each channel's floats by one block, renders them into a modulated and a direct ring, and
 * reads the selected ring 512 bytes behind the writer. The latency is 4096 samples of history,
 * 4096 queued in the ring and 16 in the modulator or generator: 8208. Setting a mode only changes
 * switch state; the ring in use changes later, when Read has counted down to the chosen byte. Both
 * rings of a lane share their positions, so equal offsets mean equal times. Mode calls write the
 * plain fields that processing reads, so the two must not overlap for one group.
 */
#include <shared/dsp/output/CDsdOutputControl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <platform/dsd/DsdIdle.h>

namespace {
// 0x96 read from the most significant bit, as floats.
constexpr float kIdleFloats[8] = {1.0f, -1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f};
// Works because the ring size is a power of two; negative differences wrap as well: (0 - 3584) &
// 4095 = 512.
constexpr int kRingMask = CDsdParallelBufferSwitch::kRingBytes - 1;
}  // namespace

// ---- CQuadChDspChAdjuster

CQuadChDspChAdjuster::~CQuadChDspChAdjuster() {
    for (auto& e : entries_)
        if (e.owned) delete e.group;
}

int CQuadChDspChAdjuster::EffectiveChannels() const {
    return std::min<int>(4 * static_cast<int>(entries_.size()), channels_);
}

// The stride of 8 takes every second group, which lets two callers split the work. firstChannel
// has to be a multiple of four, since g / 4 picks the group while g + l picks the channels.
int CQuadChDspChAdjuster::ProcessGroups(const float* const* inputs, uint8_t* const* outputs, int count,
                                        int firstChannel) {
    const int channels = EffectiveChannels();
    if (firstChannel < 0 || firstChannel >= channels) return 0;
    int smallest = std::numeric_limits<int>::max();
    for (int g = firstChannel; g < channels; g += 8) {
        const float* in[4];
        uint8_t* out[4];
        for (int l = 0; l < 4; ++l) {
            // With 6 channels the group at 4 gets channels 4, 5, 5, 5. The repeated lanes share
            // one output pointer, so they must carry identical state to write identical bytes.
            const int c = std::min(g + l, channels - 1);
            in[l] = inputs[c];
            out[l] = outputs[c];
        }
        smallest = std::min(smallest, entries_[g / 4].group->Process(in, out, count));
    }
    return smallest;
}

int CQuadChDspChAdjuster::ProcessAll(const float* const* inputs, uint8_t* const* outputs, int count) {
    int result = ProcessGroups(inputs, outputs, count, 0);
    // The test is needed because ProcessGroups returns 0 when there is no channel 4, and that 0
    // would become the overall minimum.
    if (EffectiveChannels() > 4) result = std::min(result, ProcessGroups(inputs, outputs, count, 4));
    return result;
}

void CQuadChDspChAdjuster::ResetChannel(int channel) {
    const int channels = EffectiveChannels();
    if (channel < 0 || channel >= channels) return;
    CQuadChDspBase* group = entries_[channel / 4].group;
    group->ResetLane(channel % 4);
    // The modulator stores its lanes in order 0 to 3, so a repeating lane has the last word in the
    // shared output. Left with old state, it would overwrite the bytes of the lane just reset.
    if (channel == channels - 1)
        for (int l = channel % 4 + 1; l < 4; ++l) group->ResetLane(l);
}

void CQuadChDspChAdjuster::ResetAll() {
    for (auto& e : entries_) e.group->ResetAll();
}

// ---- CDeltaSigmaModulatorMultiCh

CDeltaSigmaModulatorMultiCh::CDeltaSigmaModulatorMultiCh(uint16_t channels) : adjuster_(channels) {
    // Zero needs its own case: (0 - 1) / 4 + 1 is 1 in integer arithmetic and would build a group
    // for no channels. Five channels give 2.
    const int groups = channels == 0 ? 0 : (channels - 1) / 4 + 1;
    for (int g = 0; g < groups; ++g) {
        auto* q = new CDeltaSigmaModulatorQuad();
        // The adjuster owns and deletes the group; quads_ keeps the same pointer under its
        // concrete type for arming and overload checks.
        adjuster_.Add(q, true);
        quads_.push_back(q);
    }
}

bool CDeltaSigmaModulatorMultiCh::CheckChannelOverload(int channel) {
    if (channel < 0 || channel >= EffectiveChannels()) return false;
    return quads_[channel / 4]->CheckLaneOverload(channel % 4);
}

bool CDeltaSigmaModulatorMultiCh::IsChannelArmed(int channel) const {
    if (channel < 0 || channel >= EffectiveChannels()) return false;
    return quads_[channel / 4]->IsLaneArmed(channel % 4);
}

void CDeltaSigmaModulatorMultiCh::ArmChannel(int channel) {
    if (channel < 0 || channel >= EffectiveChannels()) return;
    CDeltaSigmaModulatorQuad* q = quads_[channel / 4];
    q->ArmLane(channel % 4);
    // The repeating lanes have to drain in step with the channel's own lane, as they write to the
    // same output.
    if (channel == EffectiveChannels() - 1)
        for (int l = channel % 4 + 1; l < 4; ++l) q->ArmLane(l);
}

void CDeltaSigmaModulatorMultiCh::DisarmChannel(int channel) {
    if (channel < 0 || channel >= EffectiveChannels()) return;
    CDeltaSigmaModulatorQuad* q = quads_[channel / 4];
    q->DisarmLane(channel % 4);
    if (channel == EffectiveChannels() - 1)
        for (int l = channel % 4 + 1; l < 4; ++l) q->DisarmLane(l);
}

// ---- CDirectDsdGenerator

CDirectDsdGenerator::CDirectDsdGenerator() : carry(new uint8_t[2]{platform::kDsdIdleByte, platform::kDsdIdleByte}) {}

uint8_t CDirectDsdGenerator::PackSigns(const float* eight) {
    uint8_t b = 0;
    // The first sample ends up in the top bit. Only the sign bit counts, so +0.0 gives 1 and -0.0
    // gives 0.
    for (int i = 0; i < 8; ++i) b = static_cast<uint8_t>((b << 1) | (std::signbit(eight[i]) ? 0 : 1));
    return b;
}

void CDirectDsdGenerator::SetIdleOutput(bool idle) {
    const uint8_t flag = idle ? 1 : 0;
    // Setting the same state again must leave the carry alone, or a running direct stream would
    // lose two bytes. A real change refills the carry, so direct output starts with two idle bytes
    // instead of old data.
    if (flag == idleOutput) return;
    idleOutput = flag;
    carry[0] = carry[1] = platform::kDsdIdleByte;
    carryCounter = 0;
}

void CDirectDsdGenerator::Generate(uint8_t* destination, const float* source, int count) {
    const int bytes = count / 8;
    if (bytes <= 0) return;
    if (idleOutput) {
        std::memset(destination, platform::kDsdIdleByte, static_cast<size_t>(bytes));
        return;
    }
    // With four bytes of input the output is the two carried bytes, then source bytes 0 and 1;
    // source bytes 2 and 3 go into the carry. The 16-sample delay equals the modulator's latency,
    // which keeps the two rings aligned for FindCrossover.
    const uint32_t older = carryCounter & 1, newer = (carryCounter + 1) & 1;
    destination[0] = carry[older];
    if (bytes == 1) {
        carry[older] = PackSigns(source);
        // Only one slot was replaced, so the odd step flips the parity and the other slot becomes
        // the older one. The longer path replaces both slots in order and adds 2, which keeps the
        // parity.
        carryCounter += 1;
        return;
    }
    destination[1] = carry[newer];
    for (int i = 2; i < bytes; ++i) destination[i] = PackSigns(source + (i - 2) * 8);
    carry[older] = PackSigns(source + (bytes - 2) * 8);
    carry[newer] = PackSigns(source + (bytes - 1) * 8);
    carryCounter += 2;
}

// ---- CDsdParallelBufferSwitch

CDsdParallelBufferSwitch::CDsdParallelBufferSwitch() {
    for (int i = 0; i < 2; ++i) {
        rings[i].reset(new uint8_t[kRingBytes]);
        ring[i] = rings[i].get();
    }
    Reset();
}

void CDsdParallelBufferSwitch::Reset() {
    std::memset(ring[0], platform::kDsdIdleByte, kRingBytes);
    std::memset(ring[1], platform::kDsdIdleByte, kRingBytes);
    writePos = 0;
    // Starting 512 bytes behind the writer means that the first 512 bytes read are the idle fill.
    readPos = kRingBytes - kQueuedBytes;
    state = kSwitchIdle;
    countdown = 0;
    selected = 1;
}

int CDsdParallelBufferSwitch::Read(uint8_t* destination, int count) {
    int remaining = count / 8, done = 0;
    while (remaining > 0) {
        // The 512 look-ahead bytes are never handed out, so whenever a countdown ends here
        // FindCrossover still has 512 written bytes in front of it.
        const int available = (writePos - readPos - kQueuedBytes) & kRingMask;
        if (available == 0) break;
        int chunk = std::min({remaining, available, kRingBytes - readPos});
        // Ending the chunk exactly where the countdown ends lets the next pass copy from the newly
        // selected ring, starting with the very next byte.
        if (countdown > 0) chunk = std::min(chunk, countdown);
        std::memcpy(destination + done, ring[selected] + readPos, static_cast<size_t>(chunk));
        readPos = (readPos + chunk) & kRingMask;
        done += chunk;
        remaining -= chunk;
        if (countdown > 0) {
            countdown -= chunk;
            if (countdown == 0) OnCountdownEnd();
        }
    }
    return done * 8;
}

void CDsdParallelBufferSwitch::OnCountdownEnd() {
    switch (state) {
        case kSwitchAfterCountdown:
        case kSwitchAtCrossover:
            selected = 1 - selected;
            state = kSwitchIdle;
            break;
        case kSwitchSearchAfterCountdown: {
            // The scan starts at readPos, which Read has already moved past the delivered bytes,
            // so j is directly the number of bytes still to come from the old ring.
            const int j = FindCrossover();
            countdown = j;
            state = kSwitchAtCrossover;
            // Read acts on a countdown only while it is above zero, so a crossover at the current
            // byte has to flip here or it would never happen.
            if (j == 0) {
                selected = 1 - selected;
                state = kSwitchIdle;
            }
            break;
        }
        default: break;
    }
}

int CDsdParallelBufferSwitch::FindCrossover() const {
    int run = 0, best = 0, bestByte = 0;
    for (int i = 0; i < kQueuedBytes; ++i) {
        const int at = (readPos + i) & kRingMask;
        const uint8_t agree = static_cast<uint8_t>(~(ring[0][at] ^ ring[1][at]));
        for (int bit = 7; bit >= 0; --bit) {
            if (agree & (1 << bit)) {
                // The strict comparison keeps the earliest of equally long runs. A run covering
                // bytes 10 to 12 gives 12, so the switch falls between 16 agreeing bits before and
                // 8 after. With no agreeing bit the result is 0, with full agreement 511.
                if (++run > best) {
                    best = run;
                    bestByte = i;
                }
            } else {
                run = 0;
            }
        }
    }
    return bestByte;
}

void CDsdParallelBufferSwitch::RequestSwitch(int target, int samples) {
    // Asking for the ring already in use cancels whatever switch was pending.
    if (target == selected) {
        state = kSwitchIdle;
        countdown = 0;
        return;
    }
    countdown = samples / 8;
    state = kSwitchSearchAfterCountdown;
    if (countdown == 0) OnCountdownEnd();
}

void CDsdParallelBufferSwitch::ScheduleSwitch(int samples, int target) {
    // Fewer than 8 samples do not make a byte, so the change takes effect at once; 20 samples
    // would wait for 2 bytes.
    if (samples < 8 || target == selected) {
        selected = target;
        state = kSwitchIdle;
        countdown = 0;
        return;
    }
    state = kSwitchAfterCountdown;
    countdown = samples / 8;
}

// ---- CSwitchedDsdOutputQuad

CSwitchedDsdOutputQuad::CSwitchedDsdOutputQuad(int lanes)
    : lanes_(std::clamp(lanes, 1, 4)), modulator_(std::make_unique<CDeltaSigmaModulatorMultiCh>(lanes_)) {
    for (int l = 0; l < 4; ++l) {
        // All four histories exist even when fewer lanes are used, because Process hands four
        // pointers to ProcessBlock. The aligned form of new must be matched by the aligned delete
        // in the destructor.
        lane_[l].history = static_cast<float*>(::operator new[](kBlock * sizeof(float), std::align_val_t(16)));
        FillIdleHistory(l);
    }
}

CSwitchedDsdOutputQuad::~CSwitchedDsdOutputQuad() {
    for (auto& l : lane_) ::operator delete[](l.history, std::align_val_t(16));
}

void CSwitchedDsdOutputQuad::FillIdleHistory(int lane) {
    for (int i = 0; i < kBlock; ++i) lane_[lane].history[i] = kIdleFloats[i % 8];
}

void CSwitchedDsdOutputQuad::ResetLane(int lane) {
    if (lane < 0 || lane >= lanes_) return;
    SwitchedDsdLane& l = lane_[lane];
    l.bufferSwitch.Reset();
    l.generator.SetIdleOutput(true);
    FillIdleHistory(lane);
    modulator_->ResetChannel(lane);
}

void CSwitchedDsdOutputQuad::ResetAll() {
    for (int lane = 0; lane < lanes_; ++lane) {
        SwitchedDsdLane& l = lane_[lane];
        l.bufferSwitch.Reset();
        l.generator.SetIdleOutput(true);
        FillIdleHistory(lane);
    }
    modulator_->ResetAll();
}

// The outputs are written before the inputs are copied into the history, so the buffers must not
// overlap. A remainder below 8 samples is ignored.
int CSwitchedDsdOutputQuad::Process(const float* const inputs[4], uint8_t* const outputs[4], int count) {
    count = count > 0 ? count & ~7 : 0;
    if (count == 0) return 0;
    const float* history[4];
    for (int l = 0; l < 4; ++l) history[l] = lane_[l].history;
    const int p = ProcessBlock(history, outputs, std::min(count, kBlock));
    if (p >= count) {
        for (int l = 0; l < lanes_; ++l) {
            float* h = lane_[l].history;
            // The oldest p samples have been rendered. For 1024 samples, history 1024 to 4095
            // moves to the front and the input fills 3072 to 4095.
            std::memmove(h, h + p, static_cast<size_t>(kBlock - p) * sizeof(float));
            std::memcpy(h + (kBlock - p), inputs[l], static_cast<size_t>(p) * sizeof(float));
        }
        return p;
    }
    uint8_t* rest[4];
    for (int l = 0; l < 4; ++l) rest[l] = outputs[l] + p / 8;
    // Here count exceeds 4096 and the whole history has been used, so the input itself follows.
    // For 6000 samples, 1904 come straight from the input and the last 4096 become the new
    // history.
    const int q = ProcessBlock(inputs, rest, count - p);
    for (int l = 0; l < lanes_; ++l)
        std::memcpy(lane_[l].history, inputs[l] + (count - kBlock), static_cast<size_t>(kBlock) * sizeof(float));
    return p + q;
}

int CSwitchedDsdOutputQuad::ProcessBlock(const float* const sources[4], uint8_t* const outputs[4], int count) {
    int done = 0;
    while (done < count) {
        // Lane 0 can stand for all lanes, since their rings advance by the same number of bytes.
        const CDsdParallelBufferSwitch& first = lane_[0].bufferSwitch;
        const int contiguous = CDsdParallelBufferSwitch::kRingBytes - first.writePos;
        // One byte stays free, because a completely full ring would have equal positions and look
        // empty.
        const int free = (first.readPos - first.writePos - 1) & kRingMask;
        const int n = std::min(count - done, 8 * std::min(contiguous, free));
        if (n < 8) break;  // the look-ahead keeps the rings far from full; never loop without progress

        // Only the first lanes_ entries get filled; the modulator was built for that many channels
        // and repeats the last one itself.
        const float* modIn[4];
        uint8_t* modOut[4];
        bool needModulator = false;
        for (int l = 0; l < lanes_; ++l) {
            SwitchedDsdLane& lane = lane_[l];
            CDsdParallelBufferSwitch& sw = lane.bufferSwitch;
            // A ring that is neither selected nor part of a switch is not written and keeps stale
            // bytes, which is why a switch first waits out the bytes queued before it.
            if (sw.selected == 1 || sw.state != kSwitchIdle)
                lane.generator.Generate(sw.ring[1] + sw.writePos, sources[l] + done, n);
            modIn[l] = sources[l] + done;
            modOut[l] = sw.ring[0] + sw.writePos;
            needModulator |= sw.selected == 0 || sw.state != kSwitchIdle;
        }
        // The lanes share one recursion, so one lane in need runs them all; the others write to a
        // ring that nobody reads.
        if (needModulator) modulator_->Process(modIn, modOut, n);

        for (int l = 0; l < lanes_; ++l) {
            CDsdParallelBufferSwitch& sw = lane_[l].bufferSwitch;
            const int laneContiguous = CDsdParallelBufferSwitch::kRingBytes - sw.writePos;
            sw.writePos = (sw.writePos + std::min(laneContiguous, n / 8)) & kRingMask;
            // The order matters: the modulator has run and writePos has moved on, but this block
            // is not read yet. The countdown therefore covers everything written during the drain,
            // 512 + 512 = 1024 bytes for a full block, and the search begins behind it.
            if (sw.state == kSwitchAwaitDrain && !modulator_->IsChannelArmed(l)) {
                if (sw.selected == 1) {
                    sw.state = kSwitchIdle;
                    sw.countdown = 0;
                } else {
                    sw.countdown = sw.QueuedBytes();
                    sw.state = kSwitchSearchAfterCountdown;
                    if (sw.countdown == 0) sw.OnCountdownEnd();
                }
            }
            sw.Read(outputs[l] + done / 8, n);
        }
        done += n;
    }
    return count;
}

// Mode changes go through three paths: into the modulator after the queued bytes, out of it after
// a drain, and between silence and direct through the generator's flag alone. An invalid lane or
// mode changes nothing, and the mode is returned either way.
int CSwitchedDsdOutputQuad::SetLaneMode(int lane, int mode) {
    if (lane < 0 || lane >= lanes_ || mode < 0 || mode > 2) return mode;
    SwitchedDsdLane& l = lane_[lane];
    CDsdParallelBufferSwitch& sw = l.bufferSwitch;
    if (mode == kDsdModeModulated) {
        if (sw.selected == 1) {
            // A switch towards the modulator is already under way; starting again would reset the
            // integrators in the middle of it.
            if (sw.state != kSwitchIdle) return mode;
            // The lane may have been running along for its neighbours or stood still since its
            // last use, so it starts from zero.
            modulator_->ResetChannel(lane);
            const int queued = sw.QueuedBytes();
            if (l.generator.idleOutput) {
                // From silence nothing can click: switch right after the queued bytes.
                if (queued == 0) {
                    sw.selected = 0;
                    sw.countdown = 0;
                    sw.state = kSwitchIdle;
                } else {
                    sw.countdown = queued;
                    sw.state = kSwitchAfterCountdown;
                }
            } else {
                // Ring 0 gets valid bytes only from now on. Waiting for the queued ones to pass
                // lets the search compare two live streams.
                sw.countdown = queued;
                sw.state = kSwitchSearchAfterCountdown;
                if (queued == 0) sw.OnCountdownEnd();
            }
        } else {
            // The modulated ring is still being read, so a pending return to direct or silence is
            // simply dropped and the drain stopped.
            sw.state = kSwitchIdle;
            sw.countdown = 0;
            modulator_->DisarmChannel(lane);
        }
        return mode;
    }
    // Direct is still selected, so this also cancels a pending switch to the modulator.
    if (sw.selected == 1) {
        sw.state = kSwitchIdle;
        sw.countdown = 0;
        modulator_->DisarmChannel(lane);
    } else if (sw.state == kSwitchIdle) {
        // Only a settled lane starts draining; a switch already running continues, and just the
        // idle flag below changes. If ArmChannel finds the integrator near zero, the next block
        // goes straight on to the crossover search.
        sw.state = kSwitchAwaitDrain;
        sw.countdown = 0;
        modulator_->ArmChannel(lane);
    }
    l.generator.SetIdleOutput(mode == kDsdModeSilence);
    return mode;
}

// ---- CSwitchedDsdOutputMultiCh

CSwitchedDsdOutputMultiCh::CSwitchedDsdOutputMultiCh(uint16_t channels) : adjuster_(channels) {
    // Six channels give one group of 4 lanes and one of 2.
    for (int placed = 0; placed < channels; placed += 4) {
        auto* q = new CSwitchedDsdOutputQuad(std::min(4, channels - placed));
        adjuster_.Add(q, true);
        quads_.push_back(q);
    }
}

const SwitchedDsdLane* CSwitchedDsdOutputMultiCh::LaneOf(int channel) const {
    if (channel < 0 || channel >= EffectiveChannels()) return nullptr;
    const CSwitchedDsdOutputQuad* q = quads_[channel / 4];
    if (channel % 4 >= q->LaneCount()) return nullptr;
    return &q->Lane(channel % 4);
}

bool CSwitchedDsdOutputMultiCh::IsChannelMode1(int channel) {
    const SwitchedDsdLane* l = LaneOf(channel);
    // selected flips only when a switch completes, so a channel leaving direct mode still answers
    // true until then.
    return l && l->bufferSwitch.selected == 1 && !l->generator.idleOutput;
}

bool CSwitchedDsdOutputMultiCh::IsChannelMode0(int channel) {
    const SwitchedDsdLane* l = LaneOf(channel);
    return l && l->bufferSwitch.selected == 1 && l->generator.idleOutput;
}

bool CSwitchedDsdOutputMultiCh::CheckChannelOverload(int channel) {
    if (channel < 0 || channel >= EffectiveChannels()) return false;
    // Asking clears the recorded peaks, so a second call reports only what has happened since.
    return quads_[channel / 4]->Modulator().CheckChannelOverload(channel % 4);
}

int CSwitchedDsdOutputMultiCh::SetChannelMode(int mode, int channel) {
    if (channel < 0 || channel >= EffectiveChannels()) return mode;
    return quads_[channel / 4]->SetLaneMode(channel % 4, mode);
}
