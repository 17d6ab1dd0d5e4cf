/*
 * Answers questions about sample rates, buffer sizes, sample formats and device models from
 * constant tables and integer arithmetic, keeping no state between calls. The rate multiple is the
 * shared unit: the two buffer conversions both scale by it, so they must change together. A
 * question without an answer yields a marker such as null, 0, -1 or 0xFFFFFFFF, which callers have
 * to test before using the result.
 */
#include <asio/ex/Rates.h>

#include <algorithm>
#include <cstdio>

namespace varn_asio::ex {

namespace {

constexpr ModelLatencyRow kMirelRows[] = {
    {44100, 22, 64, 346, 2048, 4972},
    {48000, 24, 64, 366, 2048, 5036},
    {88200, 44, 128, 642, 4096, 9897},
    {96000, 48, 128, 686, 4096, 10032},
};
constexpr ModelLatencyRow kMakerRows[] = {
    {44100, 1095, 64, 2404, 2048, 7031},       {48000, 1112, 64, 2425, 2048, 7097},
    {88200, 1158, 128, 2691, 4096, 11949},     {96000, 1163, 128, 2732, 4096, 12075},
    {176400, 1244, 256, 3247, 8192, 21762},    {192000, 1289, 256, 3325, 8192, 22013},
    {352800, 1450, 512, 4379, 16384, 41412},   {384000, 1486, 512, 4544, 16384, 41913},
};
constexpr DeviceModelEntry kModels[] = {
    {u"USB\\VID_0E2D&PID_804E&MI_00", "Mirel Q-44 Input", "Mirel Q-44 Output", 4, kMirelRows},
    {u"USB\\VID_0E1B&PID_0318&MI_00", nullptr, nullptr, 0, kMakerRows},
};
constexpr std::pair<uint32_t, uint32_t> kProcessingDelays[] = {
    {44100, 5866},   {48000, 5896},   {88200, 8528},   {96000, 8599},
    {176400, 13902}, {192000, 13961}, {352800, 24623}, {384000, 24747},
};

template <size_t N>
bool contains(const std::array<uint32_t, N>& list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

const ModelLatencyRow* DeviceModelEntry::row(uint32_t rate) const {
    for (const auto& r : latencyRows)
        if (static_cast<uint32_t>(r.rate) == rate) return &r;
    return nullptr;
}

// The hardware id may sit anywhere in the instance id, compared case-sensitively, and the first
// matching table entry wins.
const DeviceModelEntry* findModel(std::u16string_view instanceId) {
    for (const auto& m : kModels)
        if (instanceId.find(m.hardwareId) != std::u16string_view::npos) return &m;
    return nullptr;
}

// Exact matches only, with no interpolation; since no table entry is 0, that result means the rate
// is unlisted.
uint32_t processingDelay(uint32_t deviceRate) {
    for (const auto& [rate, frames] : kProcessingDelays)
        if (rate == deviceRate) return frames;
    return 0;
}

// DSD rates are first divided by 32, so 2822400 becomes 88200 and gives 2. Anything below 44100
// counts as 1, and 0 marks a rate in neither family.
uint32_t rateMultiple(uint32_t rate, bool dsd) {
    const uint32_t r = dsd ? rate / 32 : rate;
    if (r < 44100) return 1;
    if (r % 44100 == 0) return r / 44100;
    if (r % 48000 == 0) return r / 48000;
    return 0;
}

uint32_t deviceFramesOfIndex(uint32_t index, uint32_t rate, bool dsd) {
    const uint32_t m = rateMultiple(rate, dsd);
    if (index >= kBufferSizeIndexCount || m == 0) return 0;
    return (index + 1) * 64 * m;
}

// Inverse of deviceFramesOfIndex: 512 frames at 96000 PCM is 256 per multiple, hence index 3. The
// range check also turns away 0 frames, which passes both remainder tests.
uint32_t indexOfDeviceFrames(uint32_t frames, uint32_t rate, bool dsd) {
    const uint32_t m = rateMultiple(rate, dsd);
    if (m == 0 || frames % m != 0) return 0xFFFFFFFFu;
    const uint32_t perMultiple = frames / m;
    if (perMultiple % 64 != 0 || perMultiple < 64 || perMultiple > 2048) return 0xFFFFFFFFu;
    return perMultiple / 64 - 1;
}

bool isDsdSampleType(platform::asio::ASIOSampleType type) {
    return type == platform::asio::ASIOSTDSDInt8LSB1 || type == platform::asio::ASIOSTDSDInt8MSB1;
}

platform::asio::ASIOSampleType sampleTypeFor(bool dsd, uint32_t bits) {
    using namespace platform::asio;
    if (dsd) return bits == 32 ? ASIOSTDSDInt8MSB1 : -1;
    switch (bits) {
    case 16: return ASIOSTInt16LSB;
    case 24: return ASIOSTInt24LSB;
    case 32: return ASIOSTInt32LSB;
    default: return -1;
    }
}

bool isDsdRate(uint32_t rate) { return contains(kDsdRates, rate); }
bool isStandardRate(uint32_t rate) { return contains(kStandardRates, rate); }

uint32_t pcmRateForRelease(uint32_t storedRate) {
    if (varn::common::isLabelled(kLabelledDsdRates, storedRate)) return storedRate / 32;
    if (varn::common::isLabelled(kLabelledPcmRates, storedRate)) return storedRate;
    return 44100;
}

std::string builtChannelName(std::string_view driverName, bool isInput, int32_t asioChannel) {
    size_t start = 0;
    while (start < driverName.size() &&
           ((driverName[start] >= '0' && driverName[start] <= '9') || driverName[start] == '-' || driverName[start] == ' '))
        ++start;
    std::string base(driverName.substr(start));
    // A base of 25 characters or more is cut to 21 plus dots, 24 in all; " Out 01" adds 7, giving
    // 31 and leaving room for the terminator in a 32-byte ASIO name.
    if (base.size() + 7 >= 32) base = base.substr(0, 21) + "...";
    char name[64];
    std::snprintf(name, sizeof name, "%s %s %02d", base.c_str(), isInput ? "In" : "Out", asioChannel + 1);
    return std::string(name).substr(0, 31);
}

}  // namespace varn_asio::ex
