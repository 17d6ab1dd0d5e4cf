/*
 * Maps bands to filter sections and loads their coefficients. A setter gives its value to the
 * band's designer, then AssignBand takes, keeps or frees a slot depending on whether the designer
 * reports a flat band, and WriteSlot loads that section and works out whether its stage runs.
 * slotOfBand_ and bandInSlot_ mirror each other, and both must be up to date before WriteSlot,
 * which reads bandInSlot_.
 */
#include <studio/engine/control/C10BandEqualizer.h>

#include <mutex>

namespace Nerix {

namespace {
constexpr double kIdentity[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
}

C2BandEqualizerDoublePrecision::C2BandEqualizerDoublePrecision() {
    for (auto& s : coefficients_) std::copy(kIdentity, kIdentity + 5, s.begin());
    double both[10];
    std::copy(kIdentity, kIdentity + 5, both);
    std::copy(kIdentity, kIdentity + 5, both + 5);
    filter_.SetCoefficients(both);
}

// The filter takes both sections in one load of ten values, section 1 from index 5, so the section
// that does not change is supplied again from coefficients_. The index is not checked; WriteSlot
// passes slot % 2.
void C2BandEqualizerDoublePrecision::SetSection(int index, const double coefficients[5]) {
    std::copy(coefficients, coefficients + 5, coefficients_[index].begin());
    double both[10];
    std::copy(coefficients_[0].begin(), coefficients_[0].end(), both);
    std::copy(coefficients_[1].begin(), coefficients_[1].end(), both + 5);
    filter_.SetCoefficients(both);
}

void C2BandEqualizerDoublePrecision::Process(float* samples, int32_t count) {
    float* channels[1] = {samples};
    filter_.Process(channels, count);
}

C10BandEqualizerDoublePrecision::C10BandEqualizerDoublePrecision() {
    slotOfBand_.fill(-1);
    bandInSlot_.fill(-1);
}

C10BandEqualizerDoublePrecisionPcm::C10BandEqualizerDoublePrecisionPcm() {
    // Without a designer a band fails Valid and its setters return at once, so this loop is what
    // makes all ten bands usable.
    for (auto& d : designers_) d = std::make_unique<CEqualizerCoefficient>();
}

void C10BandEqualizerDoublePrecision::SetGainDb(int band, double gainDb) {
    // The early return on an equal value also spares the sound: rewriting a slot restarts its
    // stage from an empty delay line.
    if (!Valid(band) || designers_[band]->GetGainDb() == gainDb) return;
    designers_[band]->SetGainDb(gainDb);
    AssignBand(band, false);
}

void C10BandEqualizerDoublePrecision::SetQ(int band, double q) {
    if (!Valid(band) || designers_[band]->GetQ() == q) return;
    designers_[band]->SetQ(q);
    AssignBand(band, false);
}

void C10BandEqualizerDoublePrecision::SetFrequency(int band, double hz) {
    if (!Valid(band) || designers_[band]->GetFrequency() == hz) return;
    designers_[band]->SetFrequency(hz);
    AssignBand(band, false);
}

void C10BandEqualizerDoublePrecision::SetType(int band, int32_t type) {
    if (!Valid(band) || designers_[band]->GetType() == type) return;
    designers_[band]->SetType(type);
    AssignBand(band, true);
}

void C10BandEqualizerDoublePrecision::SetHighShelf(int band, int32_t highShelf) {
    if (!Valid(band) || designers_[band]->IsHighShelf() == (highShelf != 0)) return;
    designers_[band]->SetHighShelf(highShelf);
    AssignBand(band, true);
}

void C10BandEqualizerDoublePrecision::SetSampleRate(double hz) {
    // Designer 0 stands for all ten here, which holds while rates are changed only through this
    // method.
    if (!designers_[0] || designers_[0]->GetSampleRate() == hz) return;
    for (auto& d : designers_)
        if (d && d->GetSampleRate() != hz) d->SetSampleRate(hz);
    for (int band = 0; band < kBands; ++band)
        if (designers_[band]) AssignBand(band, false);
}

void C10BandEqualizerDoublePrecision::Reset() {
    std::lock_guard guard(lock_);
    for (auto& s : stages_) s.eq.Reset();
}

void C10BandEqualizerDoublePrecision::Process(float* samples, int32_t count) {
    std::lock_guard guard(lock_);
    for (auto& s : stages_)
        if (s.enabled) s.eq.Process(samples, count);
}

void C10BandEqualizerDoublePrecision::AssignBand(int band, bool forceReset) {
    const int32_t slot = slotOfBand_[band];
    if (!designers_[band]->IsFlat()) {
        if (slot >= 0) {
            WriteSlot(band, slot, forceReset);
            return;
        }
        for (int s = 0; s < kSlots; ++s) {
            if (bandInSlot_[s] < 0) {
                bandInSlot_[s] = band;
                slotOfBand_[band] = s;
                WriteSlot(band, s, forceReset);
                return;
            }
        }
        return;  // ten slots for ten bands: cannot happen
    }
    if (slot < 0) return;
    // A band that went flat leaves its slot. When it sat in the first stage,
    // a band from the second stage moves down so that the first stage keeps
    // working and the second can stop.
    const int32_t from = bandInSlot_[3] >= 0 ? 3 : (bandInSlot_[2] >= 0 ? 2 : -1);
    // Only slots 2 and 3 refill the first stage, slot 3 first. With bands 1, 2, 3, 4 in slots 0 to
    // 3, flattening band 1 moves band 4 into slot 0 and gives 4, 2, 3, empty; stage 1 still runs
    // for band 3.
    if (slot <= 1 && from >= 0) {
        const int32_t moved = bandInSlot_[from];
        slotOfBand_[band] = -1;
        bandInSlot_[from] = -1;
        // The flat band's own coefficients overwrite the slot the moved band came from, so that
        // band is not filtered twice.
        WriteSlot(band, from, forceReset);
        bandInSlot_[slot] = moved;
        slotOfBand_[moved] = slot;
        WriteSlot(moved, slot, forceReset);
    } else {
        slotOfBand_[band] = -1;
        bandInSlot_[slot] = -1;
        WriteSlot(band, slot, forceReset);
    }
}

void C10BandEqualizerDoublePrecision::WriteSlot(int band, int slot, bool forceReset) {
    // Process takes the same lock for a whole block, so it cannot meet a new section with an old
    // enabled flag.
    std::lock_guard guard(lock_);
    const int k = slot / 2;
    double c[5];
    designers_[band]->GetCoefficients(c);
    // The designer adds its feedback terms; the filter subtracts them.
    c[3] = -c[3];
    c[4] = -c[4];
    StageRecord& stage = stages_[k];
    stage.eq.SetSection(slot % 2, c);
    const bool enabled = bandInSlot_[2 * k] >= 0 || bandInSlot_[2 * k + 1] >= 0;
    if (enabled != stage.enabled) {
        stage.enabled = enabled;
        if (!enabled) stage.eq.Reset();
    }
    if (forceReset) stage.eq.Reset();
}

}  // namespace Nerix
