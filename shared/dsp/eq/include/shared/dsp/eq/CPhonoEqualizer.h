#pragma once
// Record-playback equaliser: two designer bands feeding one two-section
// cascade. A band with a non-flat curve takes the lowest free section; a band
// that turns flat gives its section back. The cascade runs only while a band
// holds a section. The control thread may change curves while the audio
// thread filters: section loads and processing share one lock.
#include <shared/dsp/eq/C2BandEqualizerDoublePrecision.h>
#include <shared/dsp/eq/CEqualizerCoefficient.h>
#include <shared/signal/lock/CCriticalSection.h>

#include <array>
#include <cstdint>

class CEQController {
public:
    virtual ~CEQController() = default;
    virtual int32_t SetType(int32_t type, int32_t band) = 0;
    virtual void Reset() = 0;
};

class CPhonoEqualizer : public CEQController {
public:
    static constexpr int32_t kBandCount = 2;

    CPhonoEqualizer() = default;
    ~CPhonoEqualizer() override = default;

    // Sets a band's curve (Lumivex::CEqualizerCoefficient types) and starts the
    // cascade from rest; bands 2 and above are ignored.
    int32_t SetType(int32_t type, int32_t band) override;
    // Redesigns every band for the rate, keeping the filter state.
    double SetSampleRate(double sampleRate);
    // Filters in place while a band is active; returns count.
    int32_t Process(float* buffer, int32_t count);
    // Clears the cascade's state.
    void Reset() override;

    bool IsEnabled() const;
    int32_t GetType(int32_t band) const;
    const Lumivex::CEqualizerCoefficient& Band(int32_t band) const { return designers_[band]; }

private:
    void AssignAndLoad(int32_t band, bool clearState);
    void LoadSection(int32_t section, const double coefficients[5], bool clearState);

    std::array<Lumivex::CEqualizerCoefficient, kBandCount> designers_;
    std::array<int32_t, kBandCount> sectionOfBand_{-1, -1};
    std::array<int32_t, kBandCount> bandOfSection_{-1, -1};
    Lumivex::C2BandEqualizerDoublePrecision cascade_;
    mutable CCriticalSection lock_;
};
