// The C interface: a context per handle, holding four playback chains
// (mode 0) or four DSD-to-PCM converters (mode 1) and the buffers between
// the interleaved stream and the channel pairs.
#include <mastrix/lib/mastrix.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <mastrix/chain/DsdToPcmConverters.h>
#include <mastrix/chain/TessiraRemastering.h>
#include <platform/fpu/FpuGuard.h>

using mastrix::TessiraDsdToPcmConverter;
using mastrix::TessiraRemastering;

// Carries interleaved audio through up to four stereo processors, turning PCM into DSD or DSD into
// PCM by the mode given to Init. The format and frame-count setters only store values here; Setup
// checks them, sizes the buffers and configures the chains or converters, so it has to run after a
// change and before Process. Process splits the stream into channels, runs them two by two through
// shared pair buffers and interleaves the result. Parameters go straight to the chains, and a
// query takes two calls: SetParameter stores a selector, GetParameter answers it.
struct MastrixContext {
    MASTRIX_FORMAT host{16, 2, 44100, 0};
    MASTRIX_FORMAT device{16, 2, 44100, 0};
    uint32_t mode = 0;
    // Nothing assigns inputFrames after this, so a mode 0 block is 4096 frames. outputFrames can
    // change, but reaches the buffers only in Setup.
    uint32_t inputFrames = 4096;
    uint32_t outputFrames = 4096;
    std::unique_ptr<TessiraRemastering> chains[4];
    std::unique_ptr<TessiraDsdToPcmConverter> converters[4];
    std::vector<uint32_t> inChannel[mastrix::kMaxChannels], outChannel[mastrix::kMaxChannels];
    std::vector<uint32_t> inPair[2], outPair[2];
    // Number of chains that parameters reach. Init sets 4 in mode 0, so settings made before Setup
    // reach all of them; Setup then narrows it to device.channels / 2.
    uint32_t pairs = 0;
    // Can lie outside 0..3, because SetPreferences stores it as given; go through Chain() rather
    // than indexing chains with it.
    int32_t target = 0;
    // Starts at 0, which is a setter's id, so GetParameter returns MASTRIX_E_UNSUPPORTED until a
    // selector is stored.
    uint32_t selector = 0;
    uint32_t rateShift = 0;
    uint32_t bypass = 0;

    // Gives null in mode 1 and for an index outside 0..3; callers then leave the chain's values
    // out of their answer.
    TessiraRemastering* Chain(int32_t i) {
        return mode == MASTRIX_MODE_REMASTER && i >= 0 && i < 4 ? chains[i].get() : nullptr;
    }
    // Visits chains 0 to pairs - 1 and skips empty slots, so in mode 1 it does nothing. After a
    // stereo Setup only chain 0 is visited and the others keep the settings they had.
    template <typename F>
    void ForActiveChains(F f) {
        for (uint32_t p = 0; p < pairs && p < 4; ++p)
            if (chains[p]) f(*chains[p]);
    }
};

namespace {
constexpr uint32_t kParameterSize = sizeof(MASTRIX_PARAMETER);
constexpr uint32_t kPreferencesSize = sizeof(MASTRIX_PREFERENCES);

// memcpy reads the value bytes without the aliasing and alignment trouble of a pointer cast. The
// id alone tells whether intOf or floatOf fits.
int32_t intOf(const MASTRIX_PARAMETER& p) {
    int32_t v;
    std::memcpy(&v, p.value, sizeof v);
    return v;
}
float floatOf(const MASTRIX_PARAMETER& p) {
    float v;
    std::memcpy(&v, p.value, sizeof v);
    return v;
}
template <typename T>
void answer(MASTRIX_PARAMETER& p, T v) {
    // Only the first four of the eight value bytes are written and the rest stay as the caller had
    // them; a wider type would break that, so it does not compile.
    static_assert(sizeof(T) == 4);
    std::memcpy(p.value, &v, sizeof v);
}

// Brings each used chain in line with the stored formats. Rates and block length are passed on
// only when they differ from the chain's own, so a repeated Setup with the same formats skips
// those calls.
void setupChains(MastrixContext& c) {
    // The device rate counts 32-bit words of 32 DSD samples each: 88200 * 32 = 2822400.
    const uint32_t dsdRate = c.device.sampleRate * 32;
    for (uint32_t p = 0; p < c.pairs; ++p) {
        TessiraRemastering* chain = c.chains[p].get();
        if (chain == nullptr) continue;
        chain->SetUserEqEnabled(true);
        chain->SetPeakMeterEnabled(true);
        if (chain->GetHostRate() != c.host.sampleRate) chain->SetHostRate(c.host.sampleRate);
        if (chain->GetDsdRate() != dsdRate) chain->SetDsdRate(dsdRate);
        if (chain->GetBlockLength() != c.inputFrames) chain->SetBlockLength(c.inputFrames);
        // Scales output frames down by the whole-number ratio of DXD to host rate, read after both
        // rates are set: at a ratio of 8, 8192 frames give a hold of 1024.
        chain->SetMeterHold(c.outputFrames / (chain->GetDxdRate() / c.host.sampleRate));
    }
}
}  // namespace

extern "C" {

// The handle is stored before the mode is checked and the chains are built, so a caller that gets
// MASTRIX_E_UNSUPPORTED or MASTRIX_E_OUTOFMEMORY still owns a context and must pass it to
// MASTRIX_Exit.
uint32_t MASTRIX_Init(MASTRIX_HANDLE* handle, uint32_t mode) {
    if (handle == nullptr) return MASTRIX_E_INVALIDARG;
    // Denormal floats can slow filter arithmetic sharply as a signal decays, so they are treated
    // as zero. The bits are added to the current value to keep the rounding and exception
    // settings; MXCSR belongs to the calling thread.
    platform::writeMxcsr(platform::readMxcsr() | platform::kMxcsrFlushToZero | platform::kMxcsrDenormalsAreZero);
    auto* c = new MastrixContext;
    *handle = c;
    c->mode = mode;
    if (mode == MASTRIX_MODE_REMASTER) {
        for (auto& chain : c->chains) {
            try {
                chain = std::make_unique<TessiraRemastering>();
            } catch (const std::bad_alloc&) {
                return MASTRIX_E_OUTOFMEMORY;
            }
            chain->SetEnabled(true);
            chain->SetFaderEnabled(true);
            chain->SelectPreset(0);
        }
        c->pairs = 4;
        return MASTRIX_OK;
    }
    if (mode == MASTRIX_MODE_DSD_TO_PCM) {
        for (auto& conv : c->converters) conv = std::make_unique<TessiraDsdToPcmConverter>();
        return MASTRIX_OK;
    }
    return MASTRIX_E_UNSUPPORTED;
}

void MASTRIX_Exit(MASTRIX_HANDLE handle) { delete handle; }

uint32_t MASTRIX_GetPreferencesSize(MASTRIX_HANDLE handle, uint32_t* size) {
    if (handle == nullptr || size == nullptr) return MASTRIX_E_INVALIDARG;
    *size = kPreferencesSize;
    return MASTRIX_OK;
}

// The record is zeroed first, so without a target chain (mode 1, or a target outside 0..3) valid
// stays 0 and only the target and rate shift are filled in.
uint32_t MASTRIX_GetPreferences(MASTRIX_HANDLE c, MASTRIX_PREFERENCES* prefs, uint32_t size) {
    if (c == nullptr || prefs == nullptr || size != kPreferencesSize) return MASTRIX_E_INVALIDARG;
    *prefs = MASTRIX_PREFERENCES{};
    prefs->targetChain = uint32_t(c->target);
    prefs->dsdRateShift = c->rateShift;
    if (TessiraRemastering* chain = c->Chain(c->target)) {
        prefs->valid = 1;
        prefs->presetIndex = chain->GetPreset();
        prefs->volumeDb = chain->GetVolumeDb();
        prefs->userEqLowDb = chain->GetUserEqLowGainDb();
        prefs->userEqMidDb = chain->GetUserEqMidGainDb();
        prefs->userEqHighDb = chain->GetUserEqHighGainDb();
        prefs->bypass = c->bypass;
    }
    return MASTRIX_OK;
}

// Applies one record to all four chains whatever pairs says, unlike SetParameter. Target, rate
// shift and bypass are stored even in mode 1 and even when valid is not 1.
uint32_t MASTRIX_SetPreferences(MASTRIX_HANDLE c, const MASTRIX_PREFERENCES* prefs, uint32_t size) {
    if (c == nullptr || prefs == nullptr || size != kPreferencesSize) return MASTRIX_E_INVALIDARG;
    c->target = int32_t(prefs->targetChain);
    c->rateShift = prefs->dsdRateShift;
    c->bypass = prefs->bypass;
    if (c->mode != MASTRIX_MODE_REMASTER) return MASTRIX_OK;
    for (auto& chain : c->chains) {
        if (!chain) continue;
        if (prefs->valid == 1) {
            // Selecting a preset also sets the EQ gains, so the record's own gains must come after
            // it or they would be lost.
            chain->SelectPreset(prefs->presetIndex);
            chain->SetVolumeDb(prefs->volumeDb);
            chain->SetUserEqLowGainDb(prefs->userEqLowDb);
            chain->SetUserEqMidGainDb(prefs->userEqMidDb);
            chain->SetUserEqHighGainDb(prefs->userEqHighDb);
            chain->SetEnabled(prefs->bypass == 0);
            chain->SetFaderEnabled(prefs->bypass == 0);
        } else {
            // Here the record's preset, volume and gains are not read; the chains go back to
            // preset 0 and its gains.
            chain->SetEnabled(true);
            chain->SetFaderEnabled(true);
            chain->SelectPreset(0);
        }
    }
    return MASTRIX_OK;
}

uint32_t MASTRIX_GetParameterSize(MASTRIX_HANDLE handle, uint32_t* size) {
    if (handle == nullptr || size == nullptr) return MASTRIX_E_INVALIDARG;
    *size = kParameterSize;
    return MASTRIX_OK;
}

// Answers the stored selector and never reads p->id. The selector stays set, so repeated calls
// poll the same value. Without a target chain the chain queries return MASTRIX_OK and leave the
// record untouched.
uint32_t MASTRIX_GetParameter(MASTRIX_HANDLE c, MASTRIX_PARAMETER* p, uint32_t size) {
    if (c == nullptr || p == nullptr || size != kParameterSize) return MASTRIX_E_INVALIDARG;
    TessiraRemastering* chain = c->Chain(c->target);
    switch (c->selector) {
        case MASTRIX_PARAM_GET_TARGET_CHAIN: answer(*p, c->target); return MASTRIX_OK;
        case MASTRIX_PARAM_GET_DSD_RATE_SHIFT: answer(*p, c->rateShift); return MASTRIX_OK;
        case MASTRIX_PARAM_GET_PRESET: if (chain) answer(*p, chain->GetPreset()); return MASTRIX_OK;
        case MASTRIX_PARAM_GET_VOLUME: if (chain) answer(*p, chain->GetVolumeDb()); return MASTRIX_OK;
        case MASTRIX_PARAM_GET_USER_EQ_LOW: if (chain) answer(*p, chain->GetUserEqLowGainDb()); return MASTRIX_OK;
        case MASTRIX_PARAM_GET_USER_EQ_MID: if (chain) answer(*p, chain->GetUserEqMidGainDb()); return MASTRIX_OK;
        case MASTRIX_PARAM_GET_USER_EQ_HIGH: if (chain) answer(*p, chain->GetUserEqHighGainDb()); return MASTRIX_OK;
        case MASTRIX_PARAM_GET_BYPASS: if (chain) answer(*p, c->bypass); return MASTRIX_OK;
        case MASTRIX_PARAM_PEAK_LEVELS:
            if (chain) {
                // Two floats fill all eight value bytes; -200 dB is reported while the meter is
                // off.
                float levels[2] = {-200.0f, -200.0f};
                if (chain->IsPeakMeterEnabled()) {
                    levels[0] = chain->GetPeakDb(0);
                    levels[1] = chain->GetPeakDb(1);
                }
                std::memcpy(p->value, levels, sizeof levels);
            }
            return MASTRIX_OK;
        default: return MASTRIX_E_UNSUPPORTED;
    }
}

uint32_t MASTRIX_SetParameter(MASTRIX_HANDLE c, const MASTRIX_PARAMETER* p, uint32_t size) {
    if (c == nullptr || p == nullptr || size != kParameterSize) return MASTRIX_E_INVALIDARG;
    if (p->id >= mastrix::kParameterIdCount) return MASTRIX_E_UNSUPPORTED;
    // An id that is not a setter only chooses what GetParameter answers next; its value is not
    // read.
    if (!mastrix::IsSettingParameter(p->id)) {
        c->selector = p->id;
        return MASTRIX_OK;
    }
    switch (p->id) {
        case MASTRIX_PARAM_TARGET_CHAIN:
            // A relayed record names one of the four chains; anything else is
            // refused rather than kept as an index.
            if (intOf(*p) < 0 || intOf(*p) > 3) return MASTRIX_E_INVALIDARG;
            c->target = intOf(*p);
            break;
        case MASTRIX_PARAM_PRESET: c->ForActiveChains([&](TessiraRemastering& t) { t.SelectPreset(intOf(*p)); }); break;
        case MASTRIX_PARAM_VOLUME: c->ForActiveChains([&](TessiraRemastering& t) { t.SetVolumeDb(floatOf(*p)); }); break;
        case MASTRIX_PARAM_USER_EQ_LOW:
            c->ForActiveChains([&](TessiraRemastering& t) { t.SetUserEqLowGainDb(floatOf(*p)); });
            break;
        case MASTRIX_PARAM_USER_EQ_MID:
            c->ForActiveChains([&](TessiraRemastering& t) { t.SetUserEqMidGainDb(floatOf(*p)); });
            break;
        case MASTRIX_PARAM_USER_EQ_HIGH:
            c->ForActiveChains([&](TessiraRemastering& t) { t.SetUserEqHighGainDb(floatOf(*p)); });
            break;
        case MASTRIX_PARAM_DSD_RATE_SHIFT: c->rateShift = uint32_t(intOf(*p)); break;
        case MASTRIX_PARAM_RESET_CHAINS: c->ForActiveChains([](TessiraRemastering& t) { t.ResetState(); }); break;
        // Any nonzero value switches chain and fader off together; it is stored as given and
        // GET_BYPASS returns it unchanged.
        case MASTRIX_PARAM_BYPASS:
            c->bypass = uint32_t(intOf(*p));
            c->ForActiveChains([&](TessiraRemastering& t) {
                t.SetEnabled(c->bypass == 0);
                t.SetFaderEnabled(c->bypass == 0);
            });
            break;
        default: break;
    }
    return MASTRIX_OK;
}

uint32_t MASTRIX_SetParameters(MASTRIX_HANDLE, const void*, uint32_t) { return MASTRIX_E_UNSUPPORTED; }

// Proposes a device format in the host's rate family without storing it. Bits and channels come
// from the current device format, which starts at 16 bits, so a caller may have to set 32 before
// passing the result to SetDeviceFormat.
uint32_t MASTRIX_GetCommonDeviceFormat(MASTRIX_HANDLE c, MASTRIX_FORMAT* device, const MASTRIX_FORMAT* host) {
    if (c == nullptr || device == nullptr || host == nullptr || !mastrix::IsValidHostFormat(*host))
        return MASTRIX_E_INVALIDARG;
    device->bitsPerSample = c->device.bitsPerSample;
    device->channels = c->device.channels;
    const uint32_t base = host->sampleRate % 44100 == 0 ? 88200 : 96000;
    // Each step doubles the rate: a 48000 host with shift 1 gives 96000 << 1 = 192000. The % 32 is
    // needed because shifting a 32-bit value by 32 or more is undefined.
    device->sampleRate = base << (c->rateShift % 32);
    device->sampleType = MASTRIX_SAMPLE_DSD;
    return MASTRIX_OK;
}

// Does not look at the device format, so a new host rate can leave the two in different families;
// Setup compares them again.
uint32_t MASTRIX_SetHostFormat(MASTRIX_HANDLE c, const MASTRIX_FORMAT* f) {
    if (c == nullptr || f == nullptr || !mastrix::IsValidHostFormat(*f)) return MASTRIX_E_INVALIDARG;
    c->host = *f;
    return MASTRIX_OK;
}

// The host format has to be set first: the stored one starts at 44100, so a 96000 device is
// refused until a host of the 48000 family is in place.
uint32_t MASTRIX_SetDeviceFormat(MASTRIX_HANDLE c, const MASTRIX_FORMAT* f) {
    if (c == nullptr || f == nullptr || !mastrix::IsValidDeviceFormat(*f) ||
        !mastrix::SameRateFamily(f->sampleRate, c->host.sampleRate))
        return MASTRIX_E_INVALIDARG;
    c->device = *f;
    return MASTRIX_OK;
}

uint32_t MASTRIX_GetInputBufferFrameCount(MASTRIX_HANDLE c, uint32_t* frames) {
    if (c == nullptr || frames == nullptr) return MASTRIX_E_INVALIDARG;
    *frames = c->inputFrames;
    return MASTRIX_OK;
}

uint32_t MASTRIX_SetOutputBufferFrameCount(MASTRIX_HANDLE c, uint32_t frames) {
    if (c == nullptr) return MASTRIX_E_INVALIDARG;
    c->outputFrames = frames;
    return MASTRIX_OK;
}

// Refuses bad settings before any buffer is touched, so a failed call leaves the earlier buffers,
// or on a new handle the empty ones that make Process return 0.
uint32_t MASTRIX_Setup(MASTRIX_HANDLE c) {
    if (c == nullptr) return MASTRIX_E_INVALIDARG;
    // One channel gives 0 pairs and is refused below; 8 channels give 4, the number of chains.
    const uint32_t pairs = c->device.channels / 2;
    if (pairs < 1 || pairs > 4 || !mastrix::IsValidHostFormat(c->host) || !mastrix::IsValidDeviceFormat(c->device) ||
        c->mode > MASTRIX_MODE_DSD_TO_PCM)
        return MASTRIX_E_UNSUPPORTED;
    c->pairs = pairs;
    if (!mastrix::SameRateFamily(c->host.sampleRate, c->device.sampleRate)) return MASTRIX_E_UNSUPPORTED;
    for (auto& chain : c->chains)
        if (chain) chain->ResetState();
    for (auto& conv : c->converters)
        if (conv && conv->converter()) conv->converter()->Reset();
    // Clearing every slot empties channels that a wider earlier format used, and assign zeroes the
    // ones in use, so no old audio is left.
    for (uint32_t ch = 0; ch < mastrix::kMaxChannels; ++ch) {
        c->inChannel[ch].clear();
        c->outChannel[ch].clear();
        if (ch < c->device.channels) {
            c->inChannel[ch].assign(c->inputFrames, 0);
            c->outChannel[ch].assign(c->outputFrames, 0);
        }
    }
    for (int k = 0; k < 2; ++k) {
        c->inPair[k].assign(c->inputFrames, 0);
        c->outPair[k].assign(c->outputFrames, 0);
    }
    const uint32_t dsdRate = c->device.sampleRate * 32;
    if (c->mode == MASTRIX_MODE_REMASTER) setupChains(*c);
    else
        for (uint32_t p = 0; p < pairs; ++p) c->converters[p]->Setup(dsdRate, c->host.sampleRate);
    return MASTRIX_OK;
}

uint32_t MASTRIX_Reset(MASTRIX_HANDLE c) { return MASTRIX_Setup(c); }

// Resets the processors but keeps buffers and formats, so Process still accepts calls afterwards.
uint32_t MASTRIX_Cleanup(MASTRIX_HANDLE c) {
    if (c == nullptr) return MASTRIX_E_INVALIDARG;
    for (auto& chain : c->chains)
        if (chain) chain->ResetState();
    for (auto& conv : c->converters)
        if (conv && conv->converter()) conv->converter()->Reset();
    return MASTRIX_OK;
}

uint32_t MASTRIX_Process(MASTRIX_HANDLE c, uint32_t* out, uint32_t outFrames, const uint32_t* in, uint32_t inFrames) {
    if (c == nullptr) return 0;
    // Counts beyond what Setup sized the buffers for, or a call before a
    // successful Setup, are refused rather than overrun.
    if (inFrames > c->inPair[0].size() || outFrames > c->outPair[0].size() || out == nullptr || in == nullptr)
        return 0;
    const uint32_t dsdRate = c->device.sampleRate * 32;
    // Words per channel the processors will write. Mode 0 from 44100 to 88200 words: 4096 *
    // (2822400 / 44100) / 32 = 8192. Mode 1 rounds up: at the same rates 4096 words give 2048
    // frames, and a single word gives 1 rather than 0.
    const uint64_t produced = c->mode == MASTRIX_MODE_REMASTER ? uint64_t(c->inputFrames) * (dsdRate / c->host.sampleRate) / 32
                                           : (uint64_t(inFrames) * 32 * c->host.sampleRate + dsdRate - 1) / dsdRate;
    // The full count has to fit the pair buffers even when outFrames is smaller. Mode 0 also takes
    // only whole blocks, because Setup gave the chains a fixed block length.
    if (produced > c->outPair[0].size() || (c->mode == MASTRIX_MODE_REMASTER && inFrames != c->inputFrames)) return 0;
    const uint32_t n = c->device.channels;
    // With n = 2, frame 5 of channel 1 is in[11]. Widening to size_t before the multiplication
    // keeps the index from wrapping at 32 bits.
    for (uint32_t ch = 0; ch < n; ++ch)
        for (uint32_t j = 0; j < inFrames; ++j) c->inChannel[ch][j] = in[size_t(j) * n + ch];
    // The host format describes the PCM side in both modes, so it picks the input type in mode 0
    // and the output type in mode 1.
    const bool isFloat = c->host.sampleType == MASTRIX_SAMPLE_FLOAT32;
    // Pair p takes channels 2p and 2p + 1. The pair buffers are reused, so each result must be
    // copied out before the next pair runs.
    for (uint32_t p = 0; p < c->pairs; ++p) {
        for (int k = 0; k < 2; ++k)
            std::memcpy(c->inPair[k].data(), c->inChannel[2 * p + k].data(), inFrames * sizeof(uint32_t));
        if (c->mode == MASTRIX_MODE_REMASTER && c->chains[p]) {
            uint8_t* o[2] = {reinterpret_cast<uint8_t*>(c->outPair[0].data()),
                             reinterpret_cast<uint8_t*>(c->outPair[1].data())};
            if (isFloat) {
                const float* i[2] = {reinterpret_cast<const float*>(c->inPair[0].data()),
                                     reinterpret_cast<const float*>(c->inPair[1].data())};
                c->chains[p]->ProcessFloat(i, o);
            } else {
                const int32_t* i[2] = {reinterpret_cast<const int32_t*>(c->inPair[0].data()),
                                       reinterpret_cast<const int32_t*>(c->inPair[1].data())};
                c->chains[p]->ProcessInt32(i, o);
            }
        } else if (c->mode == MASTRIX_MODE_DSD_TO_PCM && c->converters[p] && c->converters[p]->converter()) {
            const uint8_t* i[2] = {reinterpret_cast<const uint8_t*>(c->inPair[0].data()),
                                   reinterpret_cast<const uint8_t*>(c->inPair[1].data())};
            if (isFloat) {
                float* o[2] = {reinterpret_cast<float*>(c->outPair[0].data()),
                               reinterpret_cast<float*>(c->outPair[1].data())};
                // The length counts DSD samples, 32 to a word: 4096 words are 131072.
                c->converters[p]->converter()->ProcessToFloat(i, o, inFrames * 32);
            } else {
                int32_t* o[2] = {reinterpret_cast<int32_t*>(c->outPair[0].data()),
                                 reinterpret_cast<int32_t*>(c->outPair[1].data())};
                c->converters[p]->converter()->ProcessToInt(i, o, inFrames * 32);
            }
        }
        for (int k = 0; k < 2; ++k)
            std::memcpy(c->outChannel[2 * p + k].data(), c->outPair[k].data(), outFrames * sizeof(uint32_t));
    }
    for (uint32_t ch = 0; ch < n; ++ch)
        for (uint32_t j = 0; j < outFrames; ++j) out[size_t(j) * n + ch] = c->outChannel[ch][j];
    return outFrames;
}

}  // extern "C"
