/*
 * Answers what each export format takes: file extension, tags, channel counts, bit depths, bit
 * rates and sample rates. A format name is looked up without regard to case in one table, and the
 * resulting Kind selects the lists, so aliases such as "wav" and "wave" behave alike. The
 * functions keep no state. An unknown name gives an empty result or false, and an empty list means
 * that the combination offers no choice.
 */
#include <player/audiofile/formats/ExportFormats.h>

#include <shared/audiofile/CWavFile.h>

#include <algorithm>
#include <cctype>

namespace Lumivex {
namespace {

// None is what an unknown name maps to; it belongs to no group and falls to the default cases
// below.
enum class Kind { None, Bwf, Wav, Aiff, Dsdiff, Dsf, Wsd, Flac, Wma, WmaLossless, WmaPro, Mp3, M4a };

struct NameRow {
    std::string_view name;
    Kind kind;
    std::string_view extension;
    bool tagged;
};
// Names must be lower case here, because Find lowers only the name it is given. A new alias needs
// just a row, while a new Kind also needs its place in the functions below.
constexpr NameRow kNames[] = {
    {"bwf", Kind::Bwf, ".wav", false},       {"wav", Kind::Wav, ".wav", false},
    {"wave", Kind::Wav, ".wav", false},      {"aiff", Kind::Aiff, ".aif", true},
    {"aif", Kind::Aiff, ".aif", true},       {"dsdiff", Kind::Dsdiff, ".dff", false},
    {"dff", Kind::Dsdiff, ".dff", false},    {"dsf", Kind::Dsf, ".dsf", true},
    {"wsd", Kind::Wsd, ".wsd", false},       {"flac", Kind::Flac, ".flac", true},
    {"wma", Kind::Wma, ".wma", true},        {"wma-l", Kind::WmaLossless, ".wma", true},
    {"wma-p", Kind::WmaPro, ".wma", true},   {"mp3", Kind::Mp3, ".mp3", false},
    {"aac", Kind::M4a, ".m4a", false},       {"alac", Kind::M4a, ".m4a", false},
};

// The whole name has to match, so "WAV" is found and "wav " is not. The pointer leads into the
// constant table and stays valid; null means unknown.
const NameRow* Find(std::string_view formatName) {
    // Names are short: anything longer than the buffer the names were always
    // copied into is cut there.
    std::string lower(formatName.substr(0, 127));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const NameRow& row : kNames)
        if (row.name == lower) return &row;
    return nullptr;
}

Kind KindOf(std::string_view formatName) {
    const NameRow* row = Find(formatName);
    return row ? row->kind : Kind::None;
}

bool IsPcm(Kind k) { return k == Kind::Bwf || k == Kind::Wav || k == Kind::Aiff || k == Kind::Flac; }
bool IsDsd(Kind k) { return k == Kind::Dsdiff || k == Kind::Dsf || k == Kind::Wsd; }

}  // namespace

// `index` counts from 0 and the name from 1: base "disc" with ".flac", 12 files and index 0 gives
// "disc.trk1.flac". With a single file the index is ignored and the name is "disc.flac".
std::string MakeTrackFileName(const std::string& base, const std::string& extension, int files, int index) {
    return files > 1 ? base + ".trk" + std::to_string(index + 1) + extension : base + extension;
}

std::string GetExportFileExtension(std::string_view formatName) {
    const NameRow* row = Find(formatName);
    return row ? std::string(row->extension) : std::string();
}

bool IsTaggableExportFormat(std::string_view formatName) {
    const NameRow* row = Find(formatName);
    return row != nullptr && row->tagged;
}

std::vector<uint16_t> GetExportChannelCounts(std::string_view formatName) {
    const Kind k = KindOf(formatName);
    // No encoder here writes WMA Lossless or WMA Professional: without a
    // channel count they are never offered (their other lists still say what
    // the formats take).
    if (k == Kind::WmaLossless || k == Kind::WmaPro) return {};
    if (IsPcm(k) || IsDsd(k) || k == Kind::Wma || k == Kind::Mp3) return {1, 2};
    return {};
}

// The sample rate matters only to the two WMA kinds that check it; the others return the same
// depths at any rate, even one they do not list in GetExportSampleRates.
std::vector<uint16_t> GetExportBitDepths(std::string_view formatName, uint32_t sampleRate) {
    switch (KindOf(formatName)) {
        case Kind::Bwf:
        case Kind::Wav: return {16, 24, 32};
        case Kind::Aiff:
        case Kind::Flac: return {16, 24};
        case Kind::Dsdiff:
        case Kind::Dsf:
        case Kind::Wsd: return {1};
        case Kind::Wma: return {16};
        case Kind::WmaLossless:
            if (sampleRate == 44100) return {16, 24};
            if (sampleRate == 48000 || sampleRate == 88200 || sampleRate == 96000) return {24};
            return {};
        case Kind::WmaPro:
            if (sampleRate == 44100 || sampleRate == 48000) return {16, 24};
            if (sampleRate == 88200 || sampleRate == 96000) return {24};
            return {};
        case Kind::Mp3: return {24};
        default: return {};
    }
}

// Rates are in bits per second. WMA and MP3 choose by channels and sample rate, WMA Professional
// by depth and sample rate without looking at the channels.
std::vector<uint32_t> GetExportBitRates(std::string_view formatName, uint16_t channels, uint32_t sampleRate,
                                        uint16_t bitsPerSample) {
    switch (KindOf(formatName)) {
        case Kind::Wma:
            if (channels == 1 && sampleRate == 44100) return {20008, 32024, 48024};
            if (channels == 2 && sampleRate == 44100)
                return {31984, 48024, 64024, 80024, 96024, 128016, 160016, 192016, 256016, 320008};
            if (channels == 2 && sampleRate == 48000) return {64008, 96000, 128016, 160008, 192000};
            return {};
        case Kind::WmaPro:
            // There is no 16-bit list at 88200 or 96000, in step with GetExportBitDepths, which
            // gives only 24 there.
            if (bitsPerSample == 16 && sampleRate == 44100)
                return {48024, 64024, 80024, 96024, 128016, 160016, 192016, 256016};
            if (bitsPerSample == 16 && sampleRate == 48000)
                return {48000, 64008, 80016, 96000, 128016, 160008, 192000, 256008};
            if (bitsPerSample == 24 && (sampleRate == 44100 || sampleRate == 88200))
                return {128016, 192016, 256016, 384008, 440016};
            if (bitsPerSample == 24 && (sampleRate == 48000 || sampleRate == 96000))
                return {128016, 192000, 256008, 384000, 440016};
            return {};
        case Kind::Mp3:
            if (channels == 1 && sampleRate == 44100) return {48000, 56000, 64000, 80000, 96000, 112000, 128000};
            if (channels == 1 && sampleRate == 48000) return {64000, 80000, 96000, 112000, 128000};
            if (channels == 2 && sampleRate == 44100)
                return {96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000};
            if (channels == 2 && sampleRate == 48000) return {112000, 128000, 160000, 192000, 224000, 256000, 320000};
            return {};
        // Formats without a rate to choose end here, WMA Lossless among them.
        default: return {};
    }
}

// The channel count narrows only plain WMA; the other formats return their list whatever is
// passed.
std::vector<uint32_t> GetExportSampleRates(std::string_view formatName, uint16_t channels) {
    const Kind k = KindOf(formatName);
    if (IsPcm(k)) return {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    // One-bit rates, 64, 128 and 256 times 44100.
    if (IsDsd(k)) return {2822400, 5644800, 11289600};
    switch (k) {
        case Kind::Wma:
            // Mono stops at 44100 because GetExportBitRates has no mono WMA rates for 48000.
            if (channels == 1) return {44100};
            if (channels == 2) return {44100, 48000};
            return {};
        case Kind::WmaLossless:
        case Kind::WmaPro: return {44100, 48000, 88200, 96000};
        case Kind::Mp3: return {44100, 48000};
        default: return {};
    }
}

// At 32 bits the WAV kinds hold floating point; their 16 and 24 bits, and every depth of the other
// formats, give false.
bool IsFloatExportDepth(std::string_view formatName, uint16_t bitsPerSample) {
    const Kind k = KindOf(formatName);
    return (k == Kind::Wav || k == Kind::Bwf) && bitsPerSample == 32;
}

// One number serves two purposes: for 32-bit WAV it is the float flag and the given bit rate is
// dropped, otherwise the bit rate passes through unchanged, even for formats that have none.
uint32_t GetExportWriterQuality(std::string_view formatName, uint16_t bitsPerSample, uint32_t bitRate) {
    // The factory hands the bit rate only to the lossy writers.
    return IsFloatExportDepth(formatName, bitsPerSample) ? CWavFileWrite::kFloatOption : bitRate;
}

}  // namespace Lumivex
