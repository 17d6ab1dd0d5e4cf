#pragma once
// The rate-pair classes that turn PCM at 44.1 to 384 kHz or DSD at 2.8224,
// 5.6448 or 11.2896 MHz into DSD at 2.8224, 5.6448 or 11.2896 MHz. Each builds
// its chain from its row of kDsdOutputDesigns for a quality index (0 normal,
// 1 high; any other value is taken as 0). A class serves every pair of the
// supported rates with its ratio. The studio's build passes studio = true and
// gets the studio's modulator (dither level per channel, peak levels in exact
// dB); the chains and designs are the same.
#include <memory>

#include "shared/dsp/converters/ConverterBase.h"
#include "shared/dsp/converters/ConverterDesigns.h"

namespace dsd_detail {
// Creates and designs the stages and the modulator of a row.
void BuildDsdOutputChain(const DsdOutputDesign& design, int32_t channels, int32_t quality, bool studio,
                         std::unique_ptr<CFirLpfBase>* stages, std::unique_ptr<CSdmModulator>& modulator);
}  // namespace dsd_detail

#define LUMIVEX_DSD_OUTPUT_CLASS(Name, Base)                                                         \
    class Name : public Base {                                                                       \
    public:                                                                                          \
        Name(int32_t channels, int32_t quality, bool studio = false);                                \
    };
LUMIVEX_DSD_OUTPUT_CLASS(CConverter44_1kHz_To_2_8MHz, CConverterDsdOutput3xStageDspBase)
LUMIVEX_DSD_OUTPUT_CLASS(CConverter44_1kHz_To_5_6MHz, CConverterDsdOutput3xStageDspBase)
LUMIVEX_DSD_OUTPUT_CLASS(CConverter44_1kHz_To_11_2MHz, CConverterDsdOutput3xStageDspBase)
LUMIVEX_DSD_OUTPUT_CLASS(CConverter48kHz_To_2_8MHz, CConverterDsdOutput3xStageDspBase)
LUMIVEX_DSD_OUTPUT_CLASS(CConverter48kHz_To_5_6MHz, CConverterDsdOutput3xStageDspBase)
LUMIVEX_DSD_OUTPUT_CLASS(CConverter48kHz_To_11_2MHz, CConverterDsdOutput3xStageDspBase)
LUMIVEX_DSD_OUTPUT_CLASS(CConverter88_2kHz_To_2_8MHz, CConverterDsdOutput3xStageDspBase)
LUMIVEX_DSD_OUTPUT_CLASS(CConverter96kHz_To_2_8MHz, CConverterDsdOutput3xStageDspBase)
LUMIVEX_DSD_OUTPUT_CLASS(CConverter176_4kHz_To_2_8MHz, CConverterDsdOutput2xStageDspBase)
LUMIVEX_DSD_OUTPUT_CLASS(CConverter192kHz_To_2_8MHz, CConverterDsdOutput2xStageDspBase)
LUMIVEX_DSD_OUTPUT_CLASS(CConverter384kHz_To_2_8MHz, CConverterDsdOutput2xStageDspBase)
LUMIVEX_DSD_OUTPUT_CLASS(CConverter2_8MHz_To_5_6MHz, CConverterDsdOutput3xStageDspBase)
LUMIVEX_DSD_OUTPUT_CLASS(CConverter2_8MHz_To_11_2MHz, CConverterDsdOutput3xStageDspBase)
LUMIVEX_DSD_OUTPUT_CLASS(CConverter5_6MHz_To_2_8MHz, CConverterDsdOutput2xStageDspBase)
LUMIVEX_DSD_OUTPUT_CLASS(CConverter11_2MHz_To_2_8MHz, CConverterDsdOutput2xStageDspBase)
#undef LUMIVEX_DSD_OUTPUT_CLASS

// The DSD-output file converter's case number of a rate pair: the input rate
// gives a base (44100 Hz 0, 48000 Hz 3, ... 11289600 Hz 30) and the output rate
// adds 0 (2822400 Hz), 1 (5644800 Hz) or 2 (11289600 Hz); -1 for any other rate.
int32_t GetDsdOutputConversionCase(uint32_t inputRate, uint32_t outputRate);
// The converter of a case for a channel count and quality index; null for -1.
std::unique_ptr<CConverterDsdOutputDspBase> CreateDsdOutputConverter(int32_t conversionCase, uint16_t channels,
                                                                     int32_t quality, bool studio = false);
