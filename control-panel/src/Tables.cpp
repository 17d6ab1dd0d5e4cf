/*
 * Holds the lookups behind the panel's meter, knob pictures, sample rates and input names. The
 * segment table is built on first use and shared afterwards; the lookups report a miss by -1, an
 * empty optional, false or an empty string.
 */
#include <controlpanel/Tables.h>

namespace QoI {

const std::array<LevelSegment, kLevelSegmentRows>& LevelSegmentTable() {
    static const auto table = [] {
        std::array<LevelSegment, kLevelSegmentRows> t{};
        constexpr uint32_t cyan = 0xFF00FFFF, yellow = 0xFFFFFF00, red = 0xFFFF0000;
        for (int i = 0; i <= 22; ++i) t[i] = {-32.25f + 0.375f * float(i), cyan};
        for (int i = 23; i <= 46; ++i) t[i] = {-23.75f + 0.25f * float(i - 23), cyan};
        for (int i = 47; i <= 189; ++i) t[i] = {-17.875f + 0.125f * float(i - 47), cyan};
        for (int i = 190; i <= 195; ++i) t[i] = {0.25f * float(i - 190), yellow};
        for (int i = 196; i <= 201; ++i) t[i] = {1.5f + 0.25f * float(i - 196), red};
        t[202] = {std::numeric_limits<float>::max(), red};
        return t;
    }();
    return table;
}

// The loop stops at the first threshold above the level, so the table has to stay ascending. A
// level of -24.1 gives 21 (-24.375), as row 22 starts at -24.0; below -32.25 the result is -1.
int segmentIndex(float levelDb) {
    const auto& t = LevelSegmentTable();
    int found = -1;
    for (int i = 0; i <= 201 && t[i].thresholdDb <= levelDb; ++i) found = i;
    return found;
}

std::optional<KnobFilmStrip> findKnobFilmStrip(std::string_view pictureName) {
    std::optional<KnobFilmStrip> found;
    for (const auto& row : KnobFilmStripTable)
        if (pictureName == row.pictureName) found = row;
    return found;
}

bool isDsdRate(uint32_t rateHz) {
    for (const auto& row : DsdRateTable)
        if (row.rateHz == rateHz) return true;
    return false;
}

const char* inputSourceText(int code) {
    static constexpr const char* texts[] = {"LINE [XLR]", "LINE [RCA]", "PHONO [RIAA]", "PHONO [FLAT]"};
    return code >= 0 && code < 4 ? texts[code] : "";
}

}  // namespace QoI
