#pragma once
// The three fixed records the remastering library exchanges with the control
// panel, the kernel driver and the device service, and its result codes. The
// records cross process and driver boundaries unchanged: their layout is a
// wire format (little-endian, no padding) and must never change.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MASTRIX_OK = 0,
    MASTRIX_E_UNSUPPORTED = 1,
    MASTRIX_E_INVALIDARG = 2,
    MASTRIX_E_OUTOFMEMORY = 3,
};

enum {
    MASTRIX_SAMPLE_INT32 = 0,    // left-justified 32-bit integer PCM
    MASTRIX_SAMPLE_DSD = 1,      // 32 DSD bits per 32-bit word
    MASTRIX_SAMPLE_FLOAT32 = 2,  // 32-bit float PCM, full scale +-1.0
};

enum {
    MASTRIX_PARAM_TARGET_CHAIN = 0,
    MASTRIX_PARAM_GET_TARGET_CHAIN = 1,
    MASTRIX_PARAM_PRESET = 2,
    MASTRIX_PARAM_GET_PRESET = 3,
    MASTRIX_PARAM_VOLUME = 4,
    MASTRIX_PARAM_GET_VOLUME = 5,
    MASTRIX_PARAM_USER_EQ_LOW = 6,
    MASTRIX_PARAM_GET_USER_EQ_LOW = 7,
    MASTRIX_PARAM_USER_EQ_MID = 8,
    MASTRIX_PARAM_GET_USER_EQ_MID = 9,
    MASTRIX_PARAM_USER_EQ_HIGH = 10,
    MASTRIX_PARAM_GET_USER_EQ_HIGH = 11,
    MASTRIX_PARAM_PEAK_LEVELS = 12,
    MASTRIX_PARAM_DSD_RATE_SHIFT = 13,
    MASTRIX_PARAM_GET_DSD_RATE_SHIFT = 14,
    MASTRIX_PARAM_RESET_CHAINS = 15,
    MASTRIX_PARAM_BYPASS = 16,
    MASTRIX_PARAM_GET_BYPASS = 17,
};

// Host side: sampleRate is samples per second. Device side: 32-bit DSD words
// per second per channel (the 1-bit rate is sampleRate x 32).
typedef struct MASTRIX_FORMAT {
    uint32_t bitsPerSample;
    uint32_t channels;
    uint32_t sampleRate;
    uint32_t sampleType;
} MASTRIX_FORMAT;

// Set requests read an int32 or a float from the first four bytes of value;
// answers write the first four, the peak levels two floats into all eight.
typedef struct MASTRIX_PARAMETER {
    uint32_t id;
    uint8_t value[8];
} MASTRIX_PARAMETER;

typedef struct MASTRIX_PREFERENCES {
    uint32_t valid;  // 1: the chain settings below count
    uint32_t targetChain;
    uint32_t dsdRateShift;
    int32_t presetIndex;  // -1 when none
    float volumeDb;
    float userEqLowDb;
    float userEqMidDb;
    float userEqHighDb;
    uint32_t bypass;
} MASTRIX_PREFERENCES;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(MASTRIX_FORMAT) == 16);
static_assert(sizeof(MASTRIX_PARAMETER) == 12);
static_assert(sizeof(MASTRIX_PREFERENCES) == 36);
static_assert(alignof(MASTRIX_PARAMETER) == 4);

namespace mastrix {

inline constexpr uint32_t kParameterIdCount = 18;
inline constexpr uint32_t kMaxChannels = 8;

// Format checks as the library applies them to what its callers pass.
bool IsValidHostFormat(const MASTRIX_FORMAT& format);
bool IsValidDeviceFormat(const MASTRIX_FORMAT& format);
// Both or neither of the rates are whole multiples of 44100.
bool SameRateFamily(uint32_t rateA, uint32_t rateB);
// A host and a device format that are each valid and of one family.
bool IsUsableFormatPair(const MASTRIX_FORMAT& host, const MASTRIX_FORMAT& device);
// Ids that change something; the others only choose the next answer.
bool IsSettingParameter(uint32_t id);

}  // namespace mastrix
#endif
