#pragma once
// The first-order DC blocker of the per-song control chain, run in double
// precision in place on float samples: y = x - x1 + R y1.
#include <cstdint>
#include <vector>

class CDcCutFilter {
public:
    explicit CDcCutFilter(uint32_t channels);
    virtual ~CDcCutFilter() = default;

    void SetEnabled(bool on);
    bool IsEnabled() const { return enabled_; }
    void SetSampleRate(uint32_t rate);
    uint32_t GetSampleRate() const { return rate_; }
    double GetCoefficient() const { return r_; }
    void Reset();
    uint32_t Process(float* const* buffers, uint32_t count);

private:
    void update();

    struct State { double x1 = 0.0, y1 = 0.0; };
    uint32_t channels_;
    uint32_t rate_ = 44100;
    bool enabled_ = false;
    double r_ = 1.0;
    std::vector<State> states_;
};
