/*
 * Generates one class per rate ratio from two macros, so that a converter is a row in a design
 * table plus a constructor, with the processing inherited from the 1x, 2x or 3x stage base.
 * Callers go through the two factory functions, which take plain rates and return an owned
 * converter behind the common base pointer, or null when there is none, so the result must be
 * tested before use. The peak-detection set mirrors the PCM-to-PCM classes and has no DSD members.
 * Both macros are undefined again after the last class, which keeps them out of the files that
 * include this header.
 */
#pragma once
// The rate-pair classes that turn PCM at 44.1 to 384 kHz or DSD (one float of
// +-1.0 per bit) into float PCM at 44.1 to 384 kHz, built from
// kPcmOutputDesigns. DSD chains end in a stage with +6.0206 dB, so a DSD
// stream averaging 0.5 comes out at 1.0.
#include <memory>

#include "shared/dsp/converters/ConverterBase.h"
#include "shared/dsp/converters/PcmOutputDesigns.h"

// Declares a class whose only own member is its constructor, so the channel lists, the buffer and
// the stages all live in Base. For a class with its own row in kPcmOutputDesigns, Base has to fit
// that row's stageCount: CConverter2_8MHz_To_48kHz has three stages there and so derives from
// CConverterPcmOutput3xStageDspBase. quality is the first index into the row's records, 0 or 1,
// and the stage is the second. The macro text ends in a semicolon, so the uses below carry none.
#define LUMIVEX_PCM_OUTPUT_CLASS(Name, Base)                                                          \
    class Name : public Base {                                                                        \
    public:                                                                                           \
        Name(int32_t channels, int32_t quality);                                                      \
    };
// Same pattern without a quality argument, because the rows of kPeakDetectionDesigns fill in just
// the first of the two record sets. The stages and rate factors equal those of the class without
// the suffix, while the filters are far shorter: 44.1 to 48 kHz uses the record {24, 2561, 22050}
// where the full class has {120, 15361, 22050} or {144, 38401, 22050}. With a single parameter the
// constructor needs explicit, or a bare int32_t would convert silently to a converter.
#define LUMIVEX_PEAK_DETECTION_CLASS(Name, Base)                                                      \
    class Name : public Base {                                                                        \
    public:                                                                                           \
        explicit Name(int32_t channels);                                                              \
    };
// Classes stand for ratios and not for single rate pairs. This one multiplies the rate by 160/147,
// which also takes 88.2 to 96 kHz and 176.4 to 192 kHz. In the same way 5.6 MHz to 88.2 kHz
// divides by 64, as 2.8 MHz to 44.1 kHz does, so the higher DSD rates need just the few classes
// whose ratio is new. Keep the order when adding a class: the roll-off classes for 176.4 and 192
// kHz derive from the standard classes for those rates, which must be declared above them.
LUMIVEX_PCM_OUTPUT_CLASS(CConverter44_1kHz_To_48kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter44_1kHz_To_88_2kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter44_1kHz_To_96kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter48kHz_To_44_1kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter48kHz_To_88_2kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter48kHz_To_176_4kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter88_2kHz_To_44_1kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter88_2kHz_To_48kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter96kHz_To_44_1kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter176_4kHz_To_48kHz, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter44_1kHz_To_176_4kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter44_1kHz_To_192kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter44_1kHz_To_352_8kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter44_1kHz_To_384kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter48kHz_To_352_8kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter176_4kHz_To_44_1kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter192kHz_To_44_1kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter352_8kHz_To_44_1kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter352_8kHz_To_48kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter384kHz_To_44_1kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter2_8MHz_To_176_4kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter2_8MHz_To_192kHz, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter2_8MHz_To_44_1kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter2_8MHz_To_48kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter2_8MHz_To_88_2kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter2_8MHz_To_96kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter5_6MHz_To_44_1kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter5_6MHz_To_48kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter11_2MHz_To_44_1kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter11_2MHz_To_48kHz, CConverterPcmOutput3xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter2_8MHz_To_352_8kHz_SlowRolloff, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter2_8MHz_To_352_8kHz_FastRolloff, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter2_8MHz_To_384kHz_SlowRolloff, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter2_8MHz_To_384kHz_FastRolloff, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter2_8MHz_To_176_4kHz_SlowRolloff, CConverter2_8MHz_To_176_4kHz)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter2_8MHz_To_176_4kHz_FastRolloff, CConverter2_8MHz_To_176_4kHz)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter2_8MHz_To_192kHz_SlowRolloff, CConverter2_8MHz_To_192kHz)
LUMIVEX_PCM_OUTPUT_CLASS(CConverter2_8MHz_To_192kHz_FastRolloff, CConverter2_8MHz_To_192kHz)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter44_1kHz_To_48kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter44_1kHz_To_88_2kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter44_1kHz_To_96kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter48kHz_To_44_1kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter48kHz_To_88_2kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter48kHz_To_176_4kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter88_2kHz_To_44_1kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter88_2kHz_To_48kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter96kHz_To_44_1kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter176_4kHz_To_48kHz_Peak_Detection, CConverterPcmOutput1xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter44_1kHz_To_176_4kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter44_1kHz_To_192kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter44_1kHz_To_352_8kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter44_1kHz_To_384kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter48kHz_To_352_8kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter176_4kHz_To_44_1kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter192kHz_To_44_1kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter352_8kHz_To_44_1kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter352_8kHz_To_48kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
LUMIVEX_PEAK_DETECTION_CLASS(CConverter384kHz_To_44_1kHz_Peak_Detection, CConverterPcmOutput2xStageDspBase)
#undef LUMIVEX_PCM_OUTPUT_CLASS
#undef LUMIVEX_PEAK_DETECTION_CLASS

// 8 x input index + output index; inputs 44100, 48000, 88200, 96000, 176400,
// 192000, 352800, 384000, 2822400, 5644800, 11289600 Hz, outputs 44100 to
// 384000 Hz; -1 for any other rate.
int32_t GetPcmOutputConversionCase(uint32_t inputRate, uint32_t outputRate);
// The converter the PCM-output file converter builds for a pair: the same-rate
// copy for equal rates, else the class with the pair's ratio. filterType picks
// among the DSD roll-off variants: to 176.4/192 kHz 0 fast, 1 slow, 2
// standard; to 352.8/384 kHz from 2.8224 MHz 0 and 2 fast, 1 slow; any other
// value builds nothing for these pairs. Null when no converter exists.
std::unique_ptr<CConverterPcmOutputDspBase> CreatePcmOutputConverter(uint32_t inputRate, uint32_t outputRate,
                                                                     uint16_t channels, int32_t quality,
                                                                     int32_t filterType = 2);
// The peak-detection variant of a PCM-to-PCM pair (by its ratio); null for
// equal rates, DSD input or an unknown pair.
std::unique_ptr<CConverterPcmOutputDspBase> CreatePeakDetectionConverter(uint32_t inputRate, uint32_t outputRate,
                                                                         uint16_t channels);
