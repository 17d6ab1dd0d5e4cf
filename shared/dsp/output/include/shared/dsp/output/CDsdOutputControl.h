#pragma once
// Multichannel DSD output: one float stream per channel in, one DSD byte
// stream per channel out (eight samples a byte, first sample in the most
// significant bit). Channels run in groups of four lanes so that four
// channels share one 4-wide recursion.
//
//   CDeltaSigmaModulatorMultiCh  the 5th-order modulator alone (latency 16)
//   CSwitchedDsdOutputMultiCh    per channel: idle pattern (mode 0), DSD bits
//                                given as +1/-1 floats (mode 1) or modulated
//                                PCM (mode 2), switched without a click
//                                (latency 8208)
//
// Groups share no state: the groups starting at channels 0, 8, 16 ... and
// those starting at 4, 12, 20 ... may run on two threads at once through
// ProcessFrom. Nothing here allocates after construction or takes a lock.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

enum DsdChannelMode : int { kDsdModeSilence = 0, kDsdModeDirect = 1, kDsdModeModulated = 2 };

class CDsdOutputControlStatus {
public:
    // Direct DSD passing the channel's bits (mode 1) or the idle output
    // (mode 0); a pending switch answers for the ring still being read.
    virtual bool IsChannelMode1(int /*channel*/) { return false; }
    virtual bool IsChannelMode0(int /*channel*/) { return false; }
    // Reports a lane that hit its clip limits since the last check, once.
    virtual bool CheckChannelOverload(int channel) = 0;
    virtual ~CDsdOutputControlStatus() = default;
};

class CDsdOutputControl : public CDsdOutputControlStatus {
public:
    // count: samples per channel; the result: samples produced per channel.
    virtual int Process(const float* const* inputs, uint8_t* const* outputs, int count) = 0;
    // Only the groups starting at firstChannel, firstChannel + 8, ...
    virtual int ProcessFrom(const float* const* inputs, uint8_t* const* outputs, int count, int firstChannel) = 0;
    virtual int SetChannelMode(int mode, int /*channel*/) { return mode; }
    virtual int GetLatency() = 0;
};

// One group of four lanes.
class CQuadChDspBase {
public:
    virtual ~CQuadChDspBase() = default;
    virtual void ResetLane(int /*lane*/) {}
    virtual void ResetAll() {}
    virtual int Process(const float* const inputs[4], uint8_t* const outputs[4], int count) = 0;
};

// Spreads channels over groups of four; a group with fewer channels repeats
// its last channel in the remaining lanes.
class CQuadChDspChAdjuster {
public:
    explicit CQuadChDspChAdjuster(uint16_t channels) : channels_(channels) {}
    ~CQuadChDspChAdjuster();
    CQuadChDspChAdjuster(const CQuadChDspChAdjuster&) = delete;
    CQuadChDspChAdjuster& operator=(const CQuadChDspChAdjuster&) = delete;

    void Add(CQuadChDspBase* group, bool owned) { entries_.push_back({group, owned}); }
    int EffectiveChannels() const;
    int ProcessGroups(const float* const* inputs, uint8_t* const* outputs, int count, int firstChannel);
    // Groups from channel 0, 8, ... first, then those from 4, 12, ...
    int ProcessAll(const float* const* inputs, uint8_t* const* outputs, int count);
    // The last channel's reset also covers the lanes that repeat it.
    void ResetChannel(int channel);
    void ResetAll();
    CQuadChDspBase* Group(int index) const { return entries_[index].group; }
    int GroupCount() const { return static_cast<int>(entries_.size()); }

private:
    struct Entry {
        CQuadChDspBase* group;
        bool owned;
    };
    std::vector<Entry> entries_;
    uint16_t channels_;
};

// Four lanes of the 5th-order delta-sigma modulator (the coefficients and
// clip limits of the converters' modulator, without dither).
class CDeltaSigmaModulatorQuad : public CQuadChDspBase {
public:
    static constexpr float kDrainStep = 7.62939453125e-6f;  // 2^-17
    static constexpr float kDrainThreshold = 0.00125f;

    CDeltaSigmaModulatorQuad();
    void ResetLane(int lane) override;
    void ResetAll() override;
    // floor(count / 8) bytes per lane; returns that many bytes x 8.
    int Process(const float* const inputs[4], uint8_t* const outputs[4], int count) override;
    // Pulls the first integrator towards zero so the lane can stop cleanly.
    void ArmLane(int lane);
    void DisarmLane(int lane);
    bool IsLaneArmed(int lane) const { return lane >= 0 && lane < 4 && st_.d[lane] != 0.0f; }
    bool CheckLaneOverload(int lane);

    struct alignas(16) State {
        float s0[4], s1[4], s2[4], s3[4], s4[4];
        float y[4];
        float p4[4], p8[4], p16[4];
        float d[4];
    };
    const State& GetState() const { return st_; }

private:
    State st_;
};

class CDeltaSigmaModulatorMultiCh : public CDsdOutputControl {
public:
    explicit CDeltaSigmaModulatorMultiCh(uint16_t channels);
    bool CheckChannelOverload(int channel) override;
    int Process(const float* const* inputs, uint8_t* const* outputs, int count) override {
        return adjuster_.ProcessAll(inputs, outputs, count);
    }
    int ProcessFrom(const float* const* inputs, uint8_t* const* outputs, int count, int firstChannel) override {
        return adjuster_.ProcessGroups(inputs, outputs, count, firstChannel);
    }
    int GetLatency() override { return 16; }

    bool IsChannelArmed(int channel) const;
    void ArmChannel(int channel);
    void DisarmChannel(int channel);
    void ResetChannel(int channel) { adjuster_.ResetChannel(channel); }
    void ResetAll() { adjuster_.ResetAll(); }
    int EffectiveChannels() const { return adjuster_.EffectiveChannels(); }

private:
    CQuadChDspChAdjuster adjuster_;
    std::vector<CDeltaSigmaModulatorQuad*> quads_;
};

// The direct path: the signs of the input, delayed by 16 samples through a
// two-byte carry, or the idle pattern.
class CDirectDsdGenerator {
public:
    CDirectDsdGenerator();
    virtual ~CDirectDsdGenerator() = default;
    void Generate(uint8_t* destination, const float* source, int count);
    void SetIdleOutput(bool idle);
    static uint8_t PackSigns(const float* eight);

    std::unique_ptr<uint8_t[]> carry;  // two bytes; the counter's parity says which is older
    uint32_t carryCounter = 0;   // grows with every call; only its parity is read
    uint8_t idleOutput = 1;
};

enum SwitchState : int {
    kSwitchIdle = 0,
    kSwitchAwaitDrain = 1,
    kSwitchAfterCountdown = 2,
    kSwitchSearchAfterCountdown = 3,
    kSwitchAtCrossover = 4,
};

// Two rings, modulated (0) and direct (1), filled side by side and read
// through one pair of positions; 512 bytes stay queued as look-ahead.
class CDsdParallelBufferSwitch {
public:
    static constexpr int kRingBytes = 4096;
    static constexpr int kQueuedBytes = 512;

    CDsdParallelBufferSwitch();
    virtual ~CDsdParallelBufferSwitch() = default;
    void Reset();
    int QueuedBytes() const { return (writePos - readPos) & (kRingBytes - 1); }
    // Samples delivered (bytes x 8).
    int Read(uint8_t* destination, int count);
    void OnCountdownEnd();
    // Byte index (0..511 from the read position) where the longest run of
    // agreeing bits between the rings first reached its length.
    int FindCrossover() const;
    void RequestSwitch(int target, int samples);
    void ScheduleSwitch(int samples, int target);

    int state = kSwitchIdle;
    int countdown = 0;
    int writePos = 0;
    int readPos = kRingBytes - kQueuedBytes;
    int selected = 1;
    std::array<std::unique_ptr<uint8_t[]>, 2> rings;
    uint8_t* ring[2];
};

struct SwitchedDsdLane {
    CDirectDsdGenerator generator;
    CDsdParallelBufferSwitch bufferSwitch;
    float* history = nullptr;
};

class CSwitchedDsdOutputQuad : public CQuadChDspBase {
public:
    static constexpr int kBlock = 4096;

    explicit CSwitchedDsdOutputQuad(int lanes);
    ~CSwitchedDsdOutputQuad() override;
    void ResetLane(int lane) override;
    void ResetAll() override;
    int Process(const float* const inputs[4], uint8_t* const outputs[4], int count) override;
    int SetLaneMode(int lane, int mode);

    int LaneCount() const { return lanes_; }
    const SwitchedDsdLane& Lane(int lane) const { return lane_[lane]; }
    CDeltaSigmaModulatorMultiCh& Modulator() { return *modulator_; }

private:
    int ProcessBlock(const float* const sources[4], uint8_t* const outputs[4], int count);
    void FillIdleHistory(int lane);

    int lanes_;
    std::array<SwitchedDsdLane, 4> lane_;
    std::unique_ptr<CDeltaSigmaModulatorMultiCh> modulator_;
};

class CSwitchedDsdOutputMultiCh : public CDsdOutputControl {
public:
    explicit CSwitchedDsdOutputMultiCh(uint16_t channels);
    bool IsChannelMode1(int channel) override;
    bool IsChannelMode0(int channel) override;
    bool CheckChannelOverload(int channel) override;
    int Process(const float* const* inputs, uint8_t* const* outputs, int count) override {
        return adjuster_.ProcessAll(inputs, outputs, count);
    }
    int ProcessFrom(const float* const* inputs, uint8_t* const* outputs, int count, int firstChannel) override {
        return adjuster_.ProcessGroups(inputs, outputs, count, firstChannel);
    }
    int SetChannelMode(int mode, int channel) override;
    int GetLatency() override { return 8208; }

    int EffectiveChannels() const { return adjuster_.EffectiveChannels(); }
    int GroupCount() const { return static_cast<int>(quads_.size()); }
    CSwitchedDsdOutputQuad& Group(int index) { return *quads_[index]; }

private:
    const SwitchedDsdLane* LaneOf(int channel) const;

    CQuadChDspChAdjuster adjuster_;
    std::vector<CSwitchedDsdOutputQuad*> quads_;
};

