// Converts one file into another with the project's own reader, converter and
// writer classes, the way a user's conversion runs, so that a whole process
// can be timed beside ffmpeg, sox or dd on the same files. Not a user program:
// it is built with the benchmarks and driven by compare_with_tools.sh.
//
//   file_convert dsf-wav  IN.dsf OUT.wav RATE    DSD to 24-bit PCM
//   file_convert wav-wav  IN.wav OUT.wav RATE    PCM rate conversion, 24-bit
//   file_convert wav-dsf  IN.wav OUT.dsf RATE    PCM to DSD at RATE
//   file_convert dsd-copy IN OUT                 DSD read and write, in the same
//                                                format (.dsf, .dff or .wsd)
//   file_convert dsd-copy-buffered IN OUT        the same, every byte through channel
//                                                buffers (a copy without the file-to-file path)
//   file_convert dsd-read IN                     DSD read only
//   file_convert dsd-write IN OUT BYTES          DSD read and write through channel
//                                                buffers, BYTES a channel a call (an export)
//   file_convert dsd-record IN OUT BYTES         the same with the writer's write-through
//                                                on (what a recording does)
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CWavFile.h>
#include <shared/audiofile/CimaroFileUtil.h>
#include <shared/audiofile/DsdCopy.h>
#include <shared/audiofile/DsdFileBuild.h>
#include <shared/dsp/converters/DsdOutputConverters.h>
#include <shared/dsp/modulators/CSdm5thCIFB.h>
#include <shared/dsp/normalise/CAudioFileConverter.h>
#include <platform/vector/VectorKernels.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "file_convert: %s\n", what);
    return 1;
}

int ToPcm(CAudioFileReadBase& reader, const char* in, const char* out, uint32_t rate) {
    if (reader.Open(in) != audiofile::kFileOk) return Fail("cannot open the input");
    CWavFileWrite writer;
    if (writer.Create(out, rate, 24, reader.GetChannels(), 0) != audiofile::kFileOk)
        return Fail("cannot create the output");
    CAudioFileConverterPcmOutput converter(reader.GetChannels());
    if (!converter.Open(&reader, &writer)) return Fail("no converter for this pair");
    converter.Begin();
    while (converter.ConvertBlock() != 0) {
    }
    converter.End();
    if (converter.HasWriteError() || writer.Close() != 0) return Fail("write failed");
    return 0;
}

int ToDsd(const char* in, const char* out, uint32_t rate) {
    CWavFileRead reader;
    if (reader.Open(in) != audiofile::kFileOk) return Fail("cannot open the input");
    const uint16_t channels = reader.GetChannels();
    // The main application's modulator serves at most four channels; beyond
    // that the studio's, which takes any count, so five to eight channels are
    // all modulated and their timing measures the whole work.
    const bool studio = channels > 4;
    auto converter =
        CreateDsdOutputConverter(GetDsdOutputConversionCase(reader.GetSampleRate(), rate), channels, 0, studio);
    if (!converter) return Fail("no converter for this pair");
    CDsfFileWrite writer;
    if (writer.Create(out, rate, 1, channels, 0) != audiofile::kFileOk) return Fail("cannot create the output");
    // Blocks as large as the file converter's, so the writer gets about 1 MiB per call.
    constexpr uint32_t kFrames = 0x10000;
    const uint32_t up = converter->GetInterpolationFactor(), down = converter->GetDecimationFactor();
    const size_t outBytes = (size_t{kFrames} * up / down + up) / 8 + 64;
    std::vector<std::vector<float>> pcm(channels, std::vector<float>(kFrames));
    std::vector<std::vector<uint8_t>> dsd(channels, std::vector<uint8_t>(outBytes));
    std::vector<float*> pcmPtr(channels);
    std::vector<uint8_t*> dsdPtr(channels);
    for (uint16_t c = 0; c < channels; ++c) {
        pcmPtr[c] = pcm[c].data();
        dsdPtr[c] = dsd[c].data();
    }
    bool ok = true;
    auto push = [&](uint32_t frames) {
        const uint32_t bits = converter->Process(pcmPtr.data(), dsdPtr.data(), frames);
        if (bits != 0 && writer.WriteDsd(dsdPtr.data(), bits) != bits / 8 * 8) ok = false;
    };
    for (uint32_t got; ok && (got = reader.ReadFloat(pcmPtr.data(), kFrames, 0)) != 0;) push(got);
    for (auto& ch : pcm) std::fill(ch.begin(), ch.end(), 0.0f);
    for (uint32_t left = converter->GetLatency(); ok && left > 0;) {   // the delayed tail
        const uint32_t n = std::min(left, kFrames);
        push(n);
        left -= n;
    }
    if (writer.Close() != 0 || !ok) return Fail("write failed");
    return 0;
}

// Takes what a read-only run reads and drops it, keeping one byte of each
// piece so that the reads cannot be left out.
class DropOutput : public CAudioRecorderOutput {
public:
    explicit DropOutput(CAudioPlayerInput& reader) : reader_(reader) {}
    uint64_t sum = 0;
    void Discard() override {}
    uint32_t GetSampleRate() override { return reader_.GetSampleRate(); }
    uint16_t GetChannels() override { return reader_.GetChannels(); }
    uint16_t GetBitsPerSample() override { return 1; }
    uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override {
        sum += channels[0][0];
        return bits;
    }

private:
    CAudioPlayerInput& reader_;
};

// Copies (or only reads, without `out`) a DSD file in blocks of about 1 MiB
// of all channels, through the same copy as the file converter's.
int CopyDsd(const char* in, const char* out, bool fileToFile = true, uint32_t bytesPerChannel = 0,
            bool writeThrough = false) {
    // The suite's own choice of reader and writer by the file's extension.
    std::unique_ptr<CAudioFileReadBase> reader(CimaroFileUtil::CreateAudioFileReadObject(in));
    if (!reader || reader->GetBitsPerSample() != 1) return Fail("cannot open the input");
    const uint16_t channels = reader->GetChannels();
    std::unique_ptr<CAudioFileWriteBase> writer;
    if (out != nullptr) {
        writer.reset(CimaroFileUtil::CreateAudioFileWriteObject(out, audiofile::GetExtension(out).c_str(),
                                                                reader->GetSampleRate(), 1, channels, 0));
        if (!writer || writer->GetBitsPerSample() != 1) return Fail("cannot create the output");
        writer->SetWriteThrough(writeThrough);
    }
    DropOutput drop(*reader);
    CAudioRecorderOutput& target = writer ? static_cast<CAudioRecorderOutput&>(*writer) : drop;
    audiofile::DsdCopyBuffers buffers(channels);
    audiofile::DsdCopyOptions options;
    options.bytesPerChannel =
        bytesPerChannel != 0 ? bytesPerChannel : audiofile::DsdIoBufferBytes(uint32_t{channels} * 4096) / channels;
    options.fileToFile = fileToFile;
    if (audiofile::CopyDsd(*reader, target, buffers, options).end != audiofile::DsdCopyResult::End::Done)
        return Fail("write failed");
    if (writer && writer->Close() != 0) return Fail("write failed");
    if (drop.sum == 1) std::puts("");   // keeps the read loop from being dropped
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // FILE_CONVERT_ISA=avx512, avx2 or sse2 runs the vector kernels of that
    // width (on a wider processor too, so that a figure "on AVX2" can be
    // taken here); a width the processor lacks is refused, not replaced.
    if (const char* isa = std::getenv("FILE_CONVERT_ISA")) {
        using Engine = dsd_detail::Sdm5thCIFBEngine;
        const std::string name = isa;
        const bool avx512 = name == "avx512", avx2 = name == "avx2";
        if (!avx512 && !avx2 && name != "sse2") {
            std::fprintf(stderr, "FILE_CONVERT_ISA: avx512, avx2 or sse2\n");
            return 2;
        }
        const auto form = avx512 ? platform::vec::Isa::Avx512 : avx2 ? platform::vec::Isa::Avx2 : platform::vec::Isa::Sse2;
        const auto loop = avx512 ? Engine::Kernel::Avx512 : avx2 ? Engine::Kernel::Avx2 : Engine::Kernel::Baseline;
        platform::vec::selectKernels(form);
        Engine::UseKernel(loop);
        if (platform::vec::kernels().isa != form || Engine::ActiveKernel() != loop) {
            std::fprintf(stderr, "FILE_CONVERT_ISA=%s: this processor lacks it\n", isa);
            return 2;
        }
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    const uint32_t rate = argc > 4 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 0;
    if (mode == "dsf-wav" && argc == 5) {
        CDsfFileRead reader(DsdFileBuild::Studio);
        return ToPcm(reader, argv[2], argv[3], rate);
    }
    if (mode == "wav-wav" && argc == 5) {
        CWavFileRead reader;
        return ToPcm(reader, argv[2], argv[3], rate);
    }
    if (mode == "wav-dsf" && argc == 5) return ToDsd(argv[2], argv[3], rate);
    if (mode == "dsd-copy" && argc == 4) return CopyDsd(argv[2], argv[3]);
    if (mode == "dsd-copy-buffered" && argc == 4) return CopyDsd(argv[2], argv[3], false);
    if (mode == "dsd-read" && argc == 3) return CopyDsd(argv[2], nullptr);
    if ((mode == "dsd-write" || mode == "dsd-record") && argc == 5 && rate != 0)
        return CopyDsd(argv[2], argv[3], false, rate, mode == "dsd-record");
    std::fprintf(stderr,
                 "usage: file_convert dsf-wav|wav-wav|wav-dsf IN OUT RATE | dsd-copy[-buffered] IN OUT | dsd-read IN |\n"
                 "       dsd-write|dsd-record IN OUT BYTES\n");
    return 2;
}
