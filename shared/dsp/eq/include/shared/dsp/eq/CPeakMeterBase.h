#pragma once
// Meter interface of the DSP library and the per-channel meter list kept by
// players, recorders and input monitors. A meter runs only while it is
// enabled and not suspended; becoming inactive resets it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CPeakMeterController {
public:
    virtual ~CPeakMeterController() = default;

    virtual void Reset() = 0;
    bool SetEnabled(bool enabled);
    bool SetSuspended(bool suspended);
    void UpdateState();

    bool IsInactive() const { return inactive_.load(std::memory_order_acquire); }
    bool IsEnabled() const { return enabled_.load(std::memory_order_acquire); }
    bool IsSuspended() const { return suspended_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> inactive_{true};
    std::atomic<bool> enabled_{false};
    std::atomic<bool> suspended_{false};
};

class CPeakMeterBase : public CPeakMeterController {
public:
    // Reading in dB since the last one; -200 for silence or no reading.
    virtual double GetPeakDb() = 0;
    // Samples in the concrete meter's format (DSD bytes for the DSD meter).
    virtual void Process(const void* samples, int32_t count) = 0;
    virtual void ClearHold() = 0;
};

class CMultiTrackPeakMeter {
public:
    CMultiTrackPeakMeter() = default;
    virtual ~CMultiTrackPeakMeter();
    CMultiTrackPeakMeter(const CMultiTrackPeakMeter&) = delete;
    CMultiTrackPeakMeter& operator=(const CMultiTrackPeakMeter&) = delete;

    void AddMeter(std::unique_ptr<CPeakMeterBase> meter);
    void RemoveMeter(size_t index);
    CPeakMeterBase* GetMeter(size_t index) const;
    size_t GetCount() const { return meters_.size(); }
    void ResetAll();
    // Meter i measures buffer i.
    void ProcessAll(const void* const* buffers, int32_t count);

private:
    std::vector<std::unique_ptr<CPeakMeterBase>> meters_;
};
