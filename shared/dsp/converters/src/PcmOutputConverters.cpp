/*
 * Builds the converters whose output is PCM, and a parallel set for peak detection. Both factory
 * functions check the rate pair with GetPcmOutputConversionCase, then search a list of classes for
 * one whose design has the same ratio of input to output rate. For DSD input at some ratios,
 * filterType picks a fast or slow rolloff class before that search. Constructors find their design
 * by class name and fill stages_ through buildChain; four rolloff classes then redesign the second
 * stage that their base has built. Class name, list entry and design entry are thus tied together
 * by spelling.
 */
#include "shared/dsp/converters/PcmOutputConverters.h"

#include <array>
#include <functional>

#include "shared/dsp/filters/CDecimationFilter.h"
#include "shared/dsp/filters/CFscBase.h"

namespace dsd_detail {
// Declared by hand because the definition lives in DsdOutputConverters.cpp. If its parameters
// change, change them here as well, or the program will not link.
std::unique_ptr<CFirLpfBase> BuildStage(const StageParams& s, const DesignRecord& r, int32_t channels);
}

// Serves both the standard and the peak detection classes, so byRatio and the constructor macros
// need not know which table holds a name. The result points into a table and is not owned by the
// caller.
const PcmOutputDesign* FindPcmOutputDesign(std::string_view name) {
    for (const auto& d : kPcmOutputDesigns)
        if (d.name == name) return &d;
    // Reached only when the first table has no such name, so a name present in both tables would
    // resolve to the standard design.
    for (const auto& d : kPeakDetectionDesigns)
        if (d.name == name) return &d;
    return nullptr;
}

namespace {

// Stage i is built from description i and record i of the chosen row. The array passed in must
// have room for stageCount entries, and slots beyond that are left as they were.
void buildChain(const PcmOutputDesign& d, int32_t channels, int32_t quality, std::unique_ptr<CFirLpfBase>* stages) {
    // The same rule as for DSD output: quality 1 takes the second row and other values take the
    // first.
    const auto& row = d.records[quality == 1 ? 1 : 0];
    for (uint32_t i = 0; i < d.stageCount; ++i) stages[i] = dsd_detail::BuildStage(d.stages[i], row[i], channels);
}

// The variant's stage 2 redesigned in place with the base's rate, factors and gain.
void redesignStage2(std::string_view variant, const PcmOutputDesign& base, CFirLpfBase& stage) {
    // The variant must have an entry in kRolloffDesigns, since r is used below to read the new
    // taps, cutoff and attenuation. The loop does not stop at a match, so with duplicate names the
    // last entry would win.
    const RolloffDesign* r = nullptr;
    for (const auto& v : kRolloffDesigns)
        if (v.name == variant) r = &v;
    // Index 1 is the second stage. Its rate, factors and gain stay those of the base, so the
    // redesigned filter still fits between its neighbours; only the response changes.
    const StageParams& s = base.stages[1];
    // Set before the redesign, in the same order as in BuildStage, because the design calls below
    // do not receive the attenuation.
    stage.SetAttenuationDb(r->stage2.attenuationDb);
    // The stage arrives as a plain CFirLpfBase, and the kind in the base's design tells which
    // class BuildStage created. The casts are unchecked, so a base used for rolloff variants must
    // have a Decimation, Oversampling or FsConverter second stage; a DsdFilter would be cast to
    // the wrong type.
    if (s.kind == StageKind::Decimation)
        static_cast<CDecimationFilter&>(stage).Design(s.rateHz, r->stage2.cutoffHz, s.gainDb, r->stage2.taps,
                                                      static_cast<int32_t>(s.down));
    else
        static_cast<CFscBase&>(stage).DesignPolyphase(r->stage2.taps, s.rateHz, r->stage2.cutoffHz, s.up, s.down,
                                                      s.gainDb);
}

}  // namespace

// The stages are created in the body, after Base has been constructed with the channel count. The
// stringized class name must have an entry in one of the two design tables.
#define LUMIVEX_PCM_OUTPUT_CTOR(Name, Base)                                                            \
    Name::Name(int32_t channels, int32_t quality) : Base(channels) {                                   \
        buildChain(*FindPcmOutputDesign(#Name), channels, quality, stages_);                           \
    }
// Peak detection classes have no quality parameter. The fixed 0 makes buildChain use the first
// record row.
#define LUMIVEX_PEAK_CTOR(Name, Base)                                                                  \
    Name::Name(int32_t channels) : Base(channels) { buildChain(*FindPcmOutputDesign(#Name), channels, 0, stages_); }
// Base is a complete converter here, not just a stage holder: its constructor must first build
// both stages, because the body dereferences stages_[1]. Quality still selects the record of stage
// 1, while the stage 2 it selected is overwritten by the rolloff design, which is the same for all
// qualities.
#define LUMIVEX_ROLLOFF_CTOR(Name, Base)                                                               \
    Name::Name(int32_t channels, int32_t quality) : Base(channels, quality) {                          \
        redesignStage2(#Name, *FindPcmOutputDesign(#Base), *stages_[1]);                              \
    }

// The second argument must provide enough stages_ slots for the design. The 352.8 and 384 kHz
// rolloff classes have full designs of their own, whereas the 176.4 and 192 kHz ones derive from
// the plain converter and replace only its second stage.
LUMIVEX_PCM_OUTPUT_CTOR(CConverter44_1kHz_To_48kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter44_1kHz_To_88_2kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter44_1kHz_To_96kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter48kHz_To_44_1kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter48kHz_To_88_2kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter48kHz_To_176_4kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter88_2kHz_To_44_1kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter88_2kHz_To_48kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter96kHz_To_44_1kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter176_4kHz_To_48kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter44_1kHz_To_176_4kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter44_1kHz_To_192kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter44_1kHz_To_352_8kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter44_1kHz_To_384kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter48kHz_To_352_8kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter176_4kHz_To_44_1kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter192kHz_To_44_1kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter352_8kHz_To_44_1kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter352_8kHz_To_48kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter384kHz_To_44_1kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter2_8MHz_To_176_4kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter2_8MHz_To_192kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter2_8MHz_To_44_1kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter2_8MHz_To_48kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter2_8MHz_To_88_2kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter2_8MHz_To_96kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter5_6MHz_To_44_1kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter5_6MHz_To_48kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter11_2MHz_To_44_1kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter11_2MHz_To_48kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter2_8MHz_To_352_8kHz_SlowRolloff, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter2_8MHz_To_352_8kHz_FastRolloff, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter2_8MHz_To_384kHz_SlowRolloff, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CTOR(CConverter2_8MHz_To_384kHz_FastRolloff, CConverterPcmOutput2xStageDspBase)
LUMIVEX_ROLLOFF_CTOR(CConverter2_8MHz_To_176_4kHz_SlowRolloff, CConverter2_8MHz_To_176_4kHz)
LUMIVEX_ROLLOFF_CTOR(CConverter2_8MHz_To_176_4kHz_FastRolloff, CConverter2_8MHz_To_176_4kHz)
LUMIVEX_ROLLOFF_CTOR(CConverter2_8MHz_To_192kHz_SlowRolloff, CConverter2_8MHz_To_192kHz)
LUMIVEX_ROLLOFF_CTOR(CConverter2_8MHz_To_192kHz_FastRolloff, CConverter2_8MHz_To_192kHz)
LUMIVEX_PEAK_CTOR(CConverter44_1kHz_To_48kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter44_1kHz_To_88_2kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter44_1kHz_To_96kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter48kHz_To_44_1kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter48kHz_To_88_2kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter48kHz_To_176_4kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter88_2kHz_To_44_1kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter88_2kHz_To_48kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter96kHz_To_44_1kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter176_4kHz_To_48kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter44_1kHz_To_176_4kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter44_1kHz_To_192kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter44_1kHz_To_352_8kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter44_1kHz_To_384kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter48kHz_To_352_8kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter176_4kHz_To_44_1kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter192kHz_To_44_1kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter352_8kHz_To_44_1kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter352_8kHz_To_48kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_CTOR(CConverter384kHz_To_44_1kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)

int32_t GetPcmOutputConversionCase(uint32_t inputRate, uint32_t outputRate) {
    // The order matters: PCM rates fill indexes 0 to 7 and DSD rates 8 to 10, and the loop below
    // relies on that split.
    static constexpr std::array<uint32_t, 11> kInputs{44100,  48000,  88200,   96000,   176400, 192000,
                                                      352800, 384000, 2822400, 5644800, 11289600};
    int32_t in = -1, out = -1;
    for (size_t i = 0; i < kInputs.size(); ++i) {
        if (kInputs[i] == inputRate) in = static_cast<int32_t>(i);
        // Only the first eight rates are accepted as outputs, so a DSD output rate leaves out at
        // -1 and the pair is rejected.
        if (i < 8 && kInputs[i] == outputRate) out = static_cast<int32_t>(i);
    }
    // Eight outputs per input: 2822400 to 192000 has in 8 and out 5, giving 69. Equal PCM rates
    // are valid too, and results run from 0 to 87. The factories here use the number only to test
    // whether the pair is supported.
    return in < 0 || out < 0 ? -1 : 8 * in + out;
}

namespace {

using Factory = std::function<std::unique_ptr<CConverterPcmOutputDspBase>(int32_t, int32_t)>;

// Wraps a constructor in a Factory, so that classes of different types can sit in one array. The
// new object is returned as a pointer to the common base, and the caller owns it.
template <class T>
Factory make() {
    return [](int32_t ch, int32_t q) { return std::make_unique<T>(ch, q); };
}
// Accepts the quality argument only to match the Factory signature and drops it, as these
// constructors take just the channel count.
template <class T>
Factory makePeak() {
    return [](int32_t ch, int32_t) { return std::make_unique<T>(ch); };
}

// The name is the key with which byRatio finds the rates of the class, so it must belong to the
// same class as the factory beside it. A mismatch would compile, but would create a converter for
// another ratio.
struct ClassEntry {
    std::string_view name;
    Factory create;
};

const std::array<ClassEntry, 30>& standardClasses() {
    // Built on the first call and kept until the program ends, so pointers to entries, such as
    // those byRatio returns, stay valid. The rolloff classes are absent because
    // CreatePcmOutputConverter creates them directly.
    static const std::array<ClassEntry, 30> classes{{
        {"CConverter44_1kHz_To_48kHz", make<CConverter44_1kHz_To_48kHz>()},
        {"CConverter44_1kHz_To_88_2kHz", make<CConverter44_1kHz_To_88_2kHz>()},
        {"CConverter44_1kHz_To_96kHz", make<CConverter44_1kHz_To_96kHz>()},
        {"CConverter48kHz_To_44_1kHz", make<CConverter48kHz_To_44_1kHz>()},
        {"CConverter48kHz_To_88_2kHz", make<CConverter48kHz_To_88_2kHz>()},
        {"CConverter48kHz_To_176_4kHz", make<CConverter48kHz_To_176_4kHz>()},
        {"CConverter88_2kHz_To_44_1kHz", make<CConverter88_2kHz_To_44_1kHz>()},
        {"CConverter88_2kHz_To_48kHz", make<CConverter88_2kHz_To_48kHz>()},
        {"CConverter96kHz_To_44_1kHz", make<CConverter96kHz_To_44_1kHz>()},
        {"CConverter176_4kHz_To_48kHz", make<CConverter176_4kHz_To_48kHz>()},
        {"CConverter44_1kHz_To_176_4kHz", make<CConverter44_1kHz_To_176_4kHz>()},
        {"CConverter44_1kHz_To_192kHz", make<CConverter44_1kHz_To_192kHz>()},
        {"CConverter44_1kHz_To_352_8kHz", make<CConverter44_1kHz_To_352_8kHz>()},
        {"CConverter44_1kHz_To_384kHz", make<CConverter44_1kHz_To_384kHz>()},
        {"CConverter48kHz_To_352_8kHz", make<CConverter48kHz_To_352_8kHz>()},
        {"CConverter176_4kHz_To_44_1kHz", make<CConverter176_4kHz_To_44_1kHz>()},
        {"CConverter192kHz_To_44_1kHz", make<CConverter192kHz_To_44_1kHz>()},
        {"CConverter352_8kHz_To_44_1kHz", make<CConverter352_8kHz_To_44_1kHz>()},
        {"CConverter352_8kHz_To_48kHz", make<CConverter352_8kHz_To_48kHz>()},
        {"CConverter384kHz_To_44_1kHz", make<CConverter384kHz_To_44_1kHz>()},
        {"CConverter2_8MHz_To_176_4kHz", make<CConverter2_8MHz_To_176_4kHz>()},
        {"CConverter2_8MHz_To_192kHz", make<CConverter2_8MHz_To_192kHz>()},
        {"CConverter2_8MHz_To_44_1kHz", make<CConverter2_8MHz_To_44_1kHz>()},
        {"CConverter2_8MHz_To_48kHz", make<CConverter2_8MHz_To_48kHz>()},
        {"CConverter2_8MHz_To_88_2kHz", make<CConverter2_8MHz_To_88_2kHz>()},
        {"CConverter2_8MHz_To_96kHz", make<CConverter2_8MHz_To_96kHz>()},
        {"CConverter5_6MHz_To_44_1kHz", make<CConverter5_6MHz_To_44_1kHz>()},
        {"CConverter5_6MHz_To_48kHz", make<CConverter5_6MHz_To_48kHz>()},
        {"CConverter11_2MHz_To_44_1kHz", make<CConverter11_2MHz_To_44_1kHz>()},
        {"CConverter11_2MHz_To_48kHz", make<CConverter11_2MHz_To_48kHz>()},
    }};
    return classes;
}

const std::array<ClassEntry, 20>& peakClasses() {
    // Kept apart from the standard list because the same rate pairs occur in both, and a joint
    // search would return whichever came first.
    static const std::array<ClassEntry, 20> classes{{
        {"CConverter44_1kHz_To_48kHz_Peak_Detection", makePeak<CConverter44_1kHz_To_48kHz_Peak_Detection>()},
        {"CConverter44_1kHz_To_88_2kHz_Peak_Detection", makePeak<CConverter44_1kHz_To_88_2kHz_Peak_Detection>()},
        {"CConverter44_1kHz_To_96kHz_Peak_Detection", makePeak<CConverter44_1kHz_To_96kHz_Peak_Detection>()},
        {"CConverter48kHz_To_44_1kHz_Peak_Detection", makePeak<CConverter48kHz_To_44_1kHz_Peak_Detection>()},
        {"CConverter48kHz_To_88_2kHz_Peak_Detection", makePeak<CConverter48kHz_To_88_2kHz_Peak_Detection>()},
        {"CConverter48kHz_To_176_4kHz_Peak_Detection", makePeak<CConverter48kHz_To_176_4kHz_Peak_Detection>()},
        {"CConverter88_2kHz_To_44_1kHz_Peak_Detection", makePeak<CConverter88_2kHz_To_44_1kHz_Peak_Detection>()},
        {"CConverter88_2kHz_To_48kHz_Peak_Detection", makePeak<CConverter88_2kHz_To_48kHz_Peak_Detection>()},
        {"CConverter96kHz_To_44_1kHz_Peak_Detection", makePeak<CConverter96kHz_To_44_1kHz_Peak_Detection>()},
        {"CConverter176_4kHz_To_48kHz_Peak_Detection", makePeak<CConverter176_4kHz_To_48kHz_Peak_Detection>()},
        {"CConverter44_1kHz_To_176_4kHz_Peak_Detection", makePeak<CConverter44_1kHz_To_176_4kHz_Peak_Detection>()},
        {"CConverter44_1kHz_To_192kHz_Peak_Detection", makePeak<CConverter44_1kHz_To_192kHz_Peak_Detection>()},
        {"CConverter44_1kHz_To_352_8kHz_Peak_Detection", makePeak<CConverter44_1kHz_To_352_8kHz_Peak_Detection>()},
        {"CConverter44_1kHz_To_384kHz_Peak_Detection", makePeak<CConverter44_1kHz_To_384kHz_Peak_Detection>()},
        {"CConverter48kHz_To_352_8kHz_Peak_Detection", makePeak<CConverter48kHz_To_352_8kHz_Peak_Detection>()},
        {"CConverter176_4kHz_To_44_1kHz_Peak_Detection", makePeak<CConverter176_4kHz_To_44_1kHz_Peak_Detection>()},
        {"CConverter192kHz_To_44_1kHz_Peak_Detection", makePeak<CConverter192kHz_To_44_1kHz_Peak_Detection>()},
        {"CConverter352_8kHz_To_44_1kHz_Peak_Detection", makePeak<CConverter352_8kHz_To_44_1kHz_Peak_Detection>()},
        {"CConverter352_8kHz_To_48kHz_Peak_Detection", makePeak<CConverter352_8kHz_To_48kHz_Peak_Detection>()},
        {"CConverter384kHz_To_44_1kHz_Peak_Detection", makePeak<CConverter384kHz_To_44_1kHz_Peak_Detection>()},
    }};
    return classes;
}

// 2822400 is the lowest DSD rate in the conversion table and 384000 the highest PCM rate, so the
// test separates the two groups there.
bool isDsdRate(uint32_t rate) { return rate >= 2822400; }

// The class among `classes` whose own pair has the ratio in : out, with DSD
// input served only by DSD classes and PCM input only by PCM classes.
template <size_t N>
const ClassEntry* byRatio(const std::array<ClassEntry, N>& classes, uint32_t in, uint32_t out) {
    // The first match wins, so the array order decides if two classes have the same ratio.
    for (const auto& c : classes) {
        // The rates come from the design table, not from the name's text. A name listed in classes
        // must therefore have a design, as d is read at once.
        const PcmOutputDesign* d = FindPcmOutputDesign(c.name);
        // The ratio alone would not separate the two kinds: 2822400 to 352800 and 352800 to 44100
        // are both 8 to 1.
        if (isDsdRate(d->inputRate) != isDsdRate(in)) continue;
        // Cross-multiplying compares the ratios exactly, without division or rounding. A design
        // for 44100 to 88200 also serves 96000 to 192000, as both products are 8467200000; that
        // exceeds 32 bits, hence the widening to 64.
        if (uint64_t{in} * d->outputRate == uint64_t{out} * d->inputRate) return &c;
    }
    return nullptr;
}

}  // namespace

// Returns null for an unsupported pair, for a filterType that is not accepted at the given ratio,
// or when no class has the ratio. The filterType matters only for the DSD ratios tested below;
// elsewhere it is ignored.
std::unique_ptr<CConverterPcmOutputDspBase> CreatePcmOutputConverter(uint32_t in, uint32_t out, uint16_t channels,
                                                                     int32_t quality, int32_t filterType) {
    if (GetPcmOutputConversionCase(in, out) < 0) return nullptr;
    const int32_t ch = channels;
    // Only PCM rates get this far with in equal to out, because the check above rejects DSD
    // outputs.
    if (in == out) return std::make_unique<CConverterPcmOutputSameRate>(ch);
    if (isDsdRate(in)) {
        // Widened because the products below pass 32 bits. The tests compare ratios, not rates:
        // 5644800 to 352800 is 16 to 1, just like 2822400 to 176400, so it belongs to the 176.4
        // kHz family.
        const uint64_t a = in, b = out;
        if (a * 176400 == b * 2822400 || a * 192000 == b * 2822400) {   // the 176.4 / 192 kHz families
            const bool family176 = a * 176400 == b * 2822400;
            switch (filterType) {
                // The two branches have different pointer types, so the first is converted to the
                // base pointer explicitly to give the conditional a common type.
                case 0: return family176 ? std::unique_ptr<CConverterPcmOutputDspBase>(std::make_unique<CConverter2_8MHz_To_176_4kHz_FastRolloff>(ch, quality))
                                         : std::make_unique<CConverter2_8MHz_To_192kHz_FastRolloff>(ch, quality);
                case 1: return family176 ? std::unique_ptr<CConverterPcmOutputDspBase>(std::make_unique<CConverter2_8MHz_To_176_4kHz_SlowRolloff>(ch, quality))
                                         : std::make_unique<CConverter2_8MHz_To_192kHz_SlowRolloff>(ch, quality);
                // Type 2 leaves the switch and falls through to the ratio search, which can pick
                // the plain 176.4 or 192 kHz converter with its own second stage.
                case 2: break;
                default: return nullptr;
            }
        } else if (a * 352800 == b * 2822400 || a * 384000 == b * 2822400) {
            const bool family352 = a * 352800 == b * 2822400;
            switch (filterType) {
                // The standard list has no plain class for these two targets, so type 2 shares the
                // fast rolloff here instead of going on to the search.
                case 0: case 2: return family352 ? std::unique_ptr<CConverterPcmOutputDspBase>(std::make_unique<CConverter2_8MHz_To_352_8kHz_FastRolloff>(ch, quality))
                                                 : std::make_unique<CConverter2_8MHz_To_384kHz_FastRolloff>(ch, quality);
                case 1: return family352 ? std::unique_ptr<CConverterPcmOutputDspBase>(std::make_unique<CConverter2_8MHz_To_352_8kHz_SlowRolloff>(ch, quality))
                                         : std::make_unique<CConverter2_8MHz_To_384kHz_SlowRolloff>(ch, quality);
                default: return nullptr;
            }
        }
    }
    // Reached by PCM input, by DSD input at other ratios and by filterType 2 in the first group.
    const ClassEntry* c = byRatio(standardClasses(), in, out);
    return c ? c->create(ch, quality) : nullptr;
}

// Covers PCM to PCM conversion between different rates only. Equal rates, DSD input and unknown
// rates give null, so the caller must be ready for a missing converter even where
// CreatePcmOutputConverter would return one.
std::unique_ptr<CConverterPcmOutputDspBase> CreatePeakDetectionConverter(uint32_t in, uint32_t out, uint16_t channels) {
    if (in == out || isDsdRate(in) || GetPcmOutputConversionCase(in, out) < 0) return nullptr;
    const ClassEntry* c = byRatio(peakClasses(), in, out);
    // The 0 fills the quality slot of Factory and is discarded by makePeak.
    return c ? c->create(channels, 0) : nullptr;
}
