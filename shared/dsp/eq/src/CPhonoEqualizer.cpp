/*
 * Runs audio through a biquad cascade in which a band occupies a section only while its curve is
 * not flat. A type or rate change updates the designer, AssignAndLoad then claims or frees a
 * section, and LoadSection writes the coefficients under the lock that Process also takes. The two
 * index maps mirror each other, with -1 for unassigned.
 */
#include <shared/dsp/eq/CPhonoEqualizer.h>

#include <mutex>

int32_t CPhonoEqualizer::SetType(int32_t type, int32_t band) {
    // An unknown band changes nothing, yet the requested type is returned.
    if (band < 0 || band >= kBandCount) return type;
    auto& designer = designers_[band];
    if (designer.GetType() == type) return type;
    designer.SetType(type);
    AssignAndLoad(band, true);
    return designer.GetType();
}

double CPhonoEqualizer::SetSampleRate(double sampleRate) {
    if (designers_[0].GetSampleRate() == sampleRate) return sampleRate;
    for (auto& designer : designers_)
        if (designer.GetSampleRate() != sampleRate) designer.SetSampleRate(sampleRate);
    // Filter state survives a rate change unless no band stays active; a type change clears it.
    for (int32_t band = 0; band < kBandCount; ++band) AssignAndLoad(band, false);
    return sampleRate;
}

void CPhonoEqualizer::AssignAndLoad(int32_t band, bool clearState) {
    const auto& designer = designers_[band];
    if (!designer.IsFlat()) {
        // A band keeps the section it holds; otherwise it takes the lowest free one, so sections
        // follow the order of enabling, not band numbers.
        if (sectionOfBand_[band] < 0) {
            for (int32_t s = 0; s < kBandCount; ++s) {
                if (bandOfSection_[s] < 0) {
                    bandOfSection_[s] = band;
                    sectionOfBand_[band] = s;
                    break;
                }
            }
        }
        double c[5];
        designer.GetCoefficients(c);
        LoadSection(sectionOfBand_[band], c, clearState);
    } else if (sectionOfBand_[band] >= 0) {
        const int32_t section = sectionOfBand_[band];
        sectionOfBand_[band] = -1;
        bandOfSection_[section] = -1;
        // The freed section becomes an identity, since the cascade may keep running for another
        // band.
        const double flat[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
        LoadSection(section, flat, clearState);
    }
}

void CPhonoEqualizer::LoadSection(int32_t section, const double c[5], bool clearState) {
    std::lock_guard guard(lock_);
    cascade_.SetSection(section, c);
    const bool wasEnabled = cascade_.IsEnabled();
    const bool enabled = bandOfSection_[0] >= 0 || bandOfSection_[1] >= 0;
    cascade_.SetEnabled(enabled);
    if ((wasEnabled && !enabled) || clearState) cascade_.ClearState();
}

int32_t CPhonoEqualizer::Process(float* buffer, int32_t count) {
    std::lock_guard guard(lock_);
    return cascade_.IsEnabled() ? cascade_.Process(buffer, count) : count;
}

void CPhonoEqualizer::Reset() {
    std::lock_guard guard(lock_);
    cascade_.ClearState();
}

bool CPhonoEqualizer::IsEnabled() const {
    std::lock_guard guard(lock_);
    return cascade_.IsEnabled();
}

int32_t CPhonoEqualizer::GetType(int32_t band) const {
    return band >= 0 && band < kBandCount ? designers_[band].GetType() : -1;
}
