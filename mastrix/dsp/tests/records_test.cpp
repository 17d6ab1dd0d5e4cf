// The wire records' layout and the format rules callers are checked against.
#include <mastrix/dsp/MastrixRecords.h>

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// Pins the byte layout of the wire records at compile time, and the rules for formats and
// parameter ids at run time. The host and device helpers build a record that is valid by default
// apart from the rate, so a table row names just the fields it wants to break. Device rates count
// 32-bit words, so 88200 stands for 88200 * 32 = 2822400 DSD samples a second.
static_assert(offsetof(MASTRIX_FORMAT, sampleType) == 12);
static_assert(offsetof(MASTRIX_PARAMETER, value) == 4);
// Four 4-byte fields come before volumeDb, and bypass at 32 closes a 36-byte record.
static_assert(offsetof(MASTRIX_PREFERENCES, volumeDb) == 16);
static_assert(offsetof(MASTRIX_PREFERENCES, bypass) == 32);

// The braces follow the record's field order (bits, channels, rate, type), which differs from the
// order of the parameters.
MASTRIX_FORMAT host(uint32_t rate, uint32_t type = MASTRIX_SAMPLE_INT32, uint32_t channels = 2, uint32_t bits = 32) {
    return {bits, channels, rate, type};
}
MASTRIX_FORMAT device(uint32_t rate, uint32_t type = MASTRIX_SAMPLE_DSD, uint32_t channels = 2, uint32_t bits = 32) {
    return {bits, channels, rate, type};
}

}  // namespace

TEST(MastrixRecords, FormatValidationTable) {
    struct Case {
        const char* what;
        MASTRIX_FORMAT format;
        bool validHost, validDevice;
    } cases[] = {
        {"host 44100 int", host(44100), true, false},
        {"host 384000 float", host(384000, MASTRIX_SAMPLE_FLOAT32), true, false},
        {"host 705600", host(705600), false, false},
        {"host 22050", host(22050), false, false},
        {"host with DSD samples", host(44100, MASTRIX_SAMPLE_DSD), false, false},
        {"host sample type 3", host(44100, 3), false, false},
        {"host 24-bit container", host(48000, MASTRIX_SAMPLE_INT32, 2, 24), false, false},
        {"host no channels", host(48000, MASTRIX_SAMPLE_INT32, 0), false, false},
        {"host 8 channels", host(48000, MASTRIX_SAMPLE_INT32, 8), true, false},
        {"host 9 channels", host(48000, MASTRIX_SAMPLE_INT32, 9), false, false},
        {"device DSD64", device(88200), false, true},
        {"device 12.288 MHz", device(384000), false, true},
        {"device 44100 words", device(44100), false, false},
        {"device 705600 words", device(705600), false, false},
        {"device rate with int samples", device(88200, MASTRIX_SAMPLE_INT32), true, false},
        {"device 24-bit container", device(88200, MASTRIX_SAMPLE_DSD, 2, 24), false, false},
        {"device 9 channels", device(88200, MASTRIX_SAMPLE_DSD, 9), false, false},
    };
    // Each row goes through both validators, and no row passes both: 88200 with integer samples
    // counts as a host format, with DSD samples as a device format.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mastrix::IsValidHostFormat(c.format), c.validHost);
        EXPECT_EQ(mastrix::IsValidDeviceFormat(c.format), c.validDevice);
    }
}

// Multiples of 44100 form one family and multiples of 48000 the other. The device's word rate may
// be lower than the host rate: 384000 with 192000 is usable.
TEST(MastrixRecords, HostAndDeviceMustShareTheRateFamily) {
    struct Case {
        uint32_t hostRate, deviceRate;
        bool usable;
    } cases[] = {
        {44100, 88200, true},   {44100, 96000, false},  {48000, 96000, true},   {48000, 352800, false},
        {352800, 352800, true}, {384000, 192000, true}, {192000, 176400, false}, {88200, 384000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hostRate << " / " << c.deviceRate);
        EXPECT_EQ(mastrix::IsUsableFormatPair(host(c.hostRate), device(c.deviceRate)), c.usable);
    }
    // A pair of the same family with one invalid side is still unusable.
    EXPECT_FALSE(mastrix::IsUsableFormatPair(host(44100, MASTRIX_SAMPLE_DSD), device(88200)));
    EXPECT_FALSE(mastrix::IsUsableFormatPair(host(44100), device(88200, MASTRIX_SAMPLE_INT32)));
}

TEST(MastrixRecords, ParameterIdsSplitIntoSettersAndSelectors) {
    uint32_t setters = 0;
    // Counting over the whole id range makes a newly added setter fail here even when the lists
    // below are not extended.
    for (uint32_t id = 0; id < mastrix::kParameterIdCount; ++id) setters += mastrix::IsSettingParameter(id) ? 1 : 0;
    EXPECT_EQ(setters, 9u);
    for (uint32_t id : {0u, 2u, 4u, 6u, 8u, 10u, 13u, 15u, 16u}) EXPECT_TRUE(mastrix::IsSettingParameter(id)) << id;
    // 18 lies past the last id and must still answer false.
    for (uint32_t id : {1u, 3u, 5u, 7u, 9u, 11u, 12u, 14u, 17u, 18u}) EXPECT_FALSE(mastrix::IsSettingParameter(id)) << id;
}
