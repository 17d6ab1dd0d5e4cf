/*
 * Builds the converters whose output is DSD, from a design table keyed by class name.
 * GetDsdOutputConversionCase turns a pair of rates into a case number, and
 * CreateDsdOutputConverter turns that number into an object. The constructors defined here look up
 * their own class name and call BuildDsdOutputChain, which makes the filter stages and one
 * modulator for them to move into their members. Rate pairs with the same ratio share a class, so
 * an object may run at two or four times the rates in its name.
 */
#include "shared/dsp/converters/DsdOutputConverters.h"

#include <algorithm>
#include <array>

#include "shared/dsp/filters/CDecimationFilter.h"
#include "shared/dsp/filters/CDsdFilter.h"
#include "shared/dsp/filters/CFscBase.h"

// The search is by exact name. The result points into kDsdOutputDesigns, so the caller must not
// free it; an unknown name gives null.
const DsdOutputDesign* FindDsdOutputDesign(std::string_view name) {
    for (const auto& d : kDsdOutputDesigns)
        if (d.name == name) return &d;
    return nullptr;
}

namespace dsd_detail {

// StageParams supplies the structure (kind, rate, factors, gain) and DesignRecord the response
// (taps, cutoff, attenuation), so one stage can be built at different qualities by passing another
// record. The PCM output converters call this function too, so a change here affects both
// families.
std::unique_ptr<CFirLpfBase> BuildStage(const StageParams& s, const DesignRecord& r, int32_t channels) {
    // Negative counts become 0 before the cast; cast directly, -1 would turn into 4294967295
    // channels.
    const uint32_t ch = static_cast<uint32_t>(std::max(channels, 0));
    switch (s.kind) {
        case StageKind::Oversampling:
        case StageKind::FsConverter: {
            std::unique_ptr<CFscBase> f;
            if (s.kind == StageKind::Oversampling) f = std::make_unique<COversamplingFilter>(ch);
            else f = std::make_unique<CFsConverter>(ch);
            // In all the branches the attenuation is set before the design call, which does not
            // take it as an argument, so keep this order.
            f->SetAttenuationDb(r.attenuationDb);
            f->DesignPolyphase(r.taps, s.rateHz, r.cutoffHz, s.up, s.down, s.gainDb);
            return f;
        }
        case StageKind::DsdFilter: {
            auto f = std::make_unique<CDsdFilter>(ch);
            f->SetAttenuationDb(r.attenuationDb);
            f->Design(r.taps, s.rateHz, r.cutoffHz, s.gainDb);
            f->Reset();
            return f;
        }
        case StageKind::Decimation: {
            auto f = std::make_unique<CDecimationFilter>(ch);
            f->SetAttenuationDb(r.attenuationDb);
            // Only the down factor is used here, and the taps come after rate, cutoff and gain,
            // unlike in the other design calls.
            f->Design(s.rateHz, r.cutoffHz, s.gainDb, r.taps, static_cast<int32_t>(s.down));
            return f;
        }
        case StageKind::None:
            break;
    }
    return nullptr;
}

// The class parameters let one body serve both modulator namespaces, whose classes must therefore
// offer the same methods.
template <class Sdm, class Filtered, class Oversampling>
void buildModulator(const DsdOutputDesign& d, const std::array<DesignRecord, 2>& row, uint32_t ch,
                    std::unique_ptr<CSdmModulator>& modulator) {
    switch (d.modulator) {
        case ModulatorKind::Oversampling: {
            auto m = std::make_unique<Oversampling>(ch);
            m->SetFactor(d.modulatorFactor);
            modulator = std::move(m);
            break;
        }
        case ModulatorKind::Filtered: {
            auto m = std::make_unique<Filtered>(ch);
            // The modulator's filter takes the record that follows those of the stages: row[1]
            // when stageCount is 1. With two records in a row, such a design can have at most one
            // stage.
            const DesignRecord& r = row[d.stageCount];
            m->SetFilterAttenuationDb(r.attenuationDb);
            m->DesignFilter(r.taps, r.cutoffHz, 0.0);
            m->GetFilter().Reset();
            modulator = std::move(m);
            break;
        }
        case ModulatorKind::Plain:
        case ModulatorKind::None:
            modulator = std::make_unique<Sdm>(ch);
            break;
    }
}

// Fills the first stageCount slots of stages and leaves the rest untouched, so the caller's array
// must be long enough for the design.
void BuildDsdOutputChain(const DsdOutputDesign& d, int32_t channels, int32_t quality, bool studio,
                         std::unique_ptr<CFirLpfBase>* stages, std::unique_ptr<CSdmModulator>& modulator) {
    // Only quality 1 selects the second row; other values, such as 0 or 2, use the first.
    const auto& row = d.records[quality == 1 ? 1 : 0];
    for (uint32_t i = 0; i < d.stageCount; ++i) stages[i] = BuildStage(d.stages[i], row[i], channels);
    // The stages and the intermediate buffer serve eight channels; the studio's
    // modulator would serve more, so it is built for those eight.
    const uint32_t ch = std::min<uint32_t>(static_cast<uint32_t>(std::max(channels, 0)), studio ? 8 : 0xFFFF);
    // For 12 channels the studio modulator is built with 8 and the other one with 12.
    if (studio)
        buildModulator<Nerix::CSdm5thCIFB, Nerix::CDsdFilteredSdm, Nerix::COversamplingSdm>(d, row, ch, modulator);
    else
        buildModulator<Lumivex::CSdm5thCIFB, Lumivex::CDsdFilteredSdm, Lumivex::COversamplingSdm>(d, row, ch, modulator);
}

}  // namespace dsd_detail

// The class name itself becomes the lookup string, so it must match the table entry exactly. A
// design with one stage leaves stage2_ null.
#define LUMIVEX_DSD_OUTPUT_3X(Name)                                                                    \
    Name::Name(int32_t channels, int32_t quality, bool studio) : CConverterDsdOutput3xStageDspBase(channels) { \
        std::unique_ptr<CFirLpfBase> s[2];                                                             \
        dsd_detail::BuildDsdOutputChain(*FindDsdOutputDesign(#Name), channels, quality, studio, s, modulator_); \
        stage1_ = std::move(s[0]);                                                                     \
        stage2_ = std::move(s[1]);                                                                     \
    }
// Only the first stage is kept, so a design used here should have just one; a second would be
// destroyed when the constructor ends.
#define LUMIVEX_DSD_OUTPUT_2X(Name)                                                                    \
    Name::Name(int32_t channels, int32_t quality, bool studio) : CConverterDsdOutput2xStageDspBase(channels) { \
        std::unique_ptr<CFirLpfBase> s[2];                                                             \
        dsd_detail::BuildDsdOutputChain(*FindDsdOutputDesign(#Name), channels, quality, studio, s, modulator_); \
        stage1_ = std::move(s[0]);                                                                     \
    }
LUMIVEX_DSD_OUTPUT_3X(CConverter44_1kHz_To_2_8MHz)
LUMIVEX_DSD_OUTPUT_3X(CConverter44_1kHz_To_5_6MHz)
LUMIVEX_DSD_OUTPUT_3X(CConverter44_1kHz_To_11_2MHz)
LUMIVEX_DSD_OUTPUT_3X(CConverter48kHz_To_2_8MHz)
LUMIVEX_DSD_OUTPUT_3X(CConverter48kHz_To_5_6MHz)
LUMIVEX_DSD_OUTPUT_3X(CConverter48kHz_To_11_2MHz)
LUMIVEX_DSD_OUTPUT_3X(CConverter88_2kHz_To_2_8MHz)
LUMIVEX_DSD_OUTPUT_3X(CConverter96kHz_To_2_8MHz)
LUMIVEX_DSD_OUTPUT_2X(CConverter176_4kHz_To_2_8MHz)
LUMIVEX_DSD_OUTPUT_2X(CConverter192kHz_To_2_8MHz)
LUMIVEX_DSD_OUTPUT_2X(CConverter384kHz_To_2_8MHz)
LUMIVEX_DSD_OUTPUT_3X(CConverter2_8MHz_To_5_6MHz)
LUMIVEX_DSD_OUTPUT_3X(CConverter2_8MHz_To_11_2MHz)
LUMIVEX_DSD_OUTPUT_2X(CConverter5_6MHz_To_2_8MHz)
LUMIVEX_DSD_OUTPUT_2X(CConverter11_2MHz_To_2_8MHz)
#undef LUMIVEX_DSD_OUTPUT_3X
#undef LUMIVEX_DSD_OUTPUT_2X

int32_t GetDsdOutputConversionCase(uint32_t inputRate, uint32_t outputRate) {
    // The index of a rate is part of the case number, so inserting or reordering rates renumbers
    // the cases in CreateDsdOutputConverter.
    static constexpr std::array<uint32_t, 11> kInputs{44100,  48000,  88200,   96000,   176400, 192000,
                                                      352800, 384000, 2822400, 5644800, 11289600};
    int32_t base = -1;
    for (size_t i = 0; i < kInputs.size(); ++i)
        if (kInputs[i] == inputRate) base = static_cast<int32_t>(3 * i);
    int32_t add = -1;
    if (outputRate == 2822400) add = 0;
    else if (outputRate == 5644800) add = 1;
    else if (outputRate == 11289600) add = 2;
    // For 96000 to 5644800 the index is 3, so base is 9 and add is 1, giving case 10. Valid
    // results run from 0 to 32.
    return base < 0 || add < 0 ? -1 : base + add;
}

std::unique_ptr<CConverterDsdOutputDspBase> CreateDsdOutputConverter(int32_t conversionCase, uint16_t channels,
                                                                     int32_t quality, bool studio) {
    const int32_t ch = channels;
    switch (conversionCase) {
        // Cases on one line share a ratio: 0 is 44100 to 2822400, 7 is 88200 to 5644800 and 14 is
        // 176400 to 11289600, all 1 to 64.
        case 0: case 7: case 14: return std::make_unique<CConverter44_1kHz_To_2_8MHz>(ch, quality, studio);
        case 1: case 8: return std::make_unique<CConverter44_1kHz_To_5_6MHz>(ch, quality, studio);
        case 2: return std::make_unique<CConverter44_1kHz_To_11_2MHz>(ch, quality, studio);
        case 3: case 10: case 17: return std::make_unique<CConverter48kHz_To_2_8MHz>(ch, quality, studio);
        case 4: case 11: return std::make_unique<CConverter48kHz_To_5_6MHz>(ch, quality, studio);
        case 5: return std::make_unique<CConverter48kHz_To_11_2MHz>(ch, quality, studio);
        case 6: case 13: case 20: return std::make_unique<CConverter88_2kHz_To_2_8MHz>(ch, quality, studio);
        case 9: case 16: case 23: return std::make_unique<CConverter96kHz_To_2_8MHz>(ch, quality, studio);
        case 12: case 19: return std::make_unique<CConverter176_4kHz_To_2_8MHz>(ch, quality, studio);
        case 15: case 22: return std::make_unique<CConverter192kHz_To_2_8MHz>(ch, quality, studio);
        case 18: return std::make_unique<CConverter352_8kHz_To_2_8MHz>(ch, studio);
        case 21: return std::make_unique<CConverter384kHz_To_2_8MHz>(ch, quality, studio);
        // These are the three DSD rates paired with themselves; quality is not used.
        case 24: case 28: case 32: return std::make_unique<CConverterDsdOutputSameRate>(ch, studio);
        case 25: case 29: return std::make_unique<CConverter2_8MHz_To_5_6MHz>(ch, quality, studio);
        case 26: return std::make_unique<CConverter2_8MHz_To_11_2MHz>(ch, quality, studio);
        case 27: case 31: return std::make_unique<CConverter5_6MHz_To_2_8MHz>(ch, quality, studio);
        case 30: return std::make_unique<CConverter11_2MHz_To_2_8MHz>(ch, quality, studio);
        // The -1 for an unknown pair ends here as null, so the two calls can be chained.
        default: return nullptr;
    }
}
