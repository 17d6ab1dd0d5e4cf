#pragma once
// The fixed parameters as data: one row per name with its kind, bounds,
// initial value and items, in the order the groups create them at start-up.

#include <player/app/params/LXParameterManager.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Lumivex {

struct RowValue {
    enum class Type : uint8_t { Int, Float, String } type;
    int32_t i = 0;
    float f = 0.0f;
    std::string_view s;
    ParameterValue toValue() const;
};
constexpr RowValue I(int32_t v) { return {RowValue::Type::Int, v, 0.0f, {}}; }
constexpr RowValue F(float v) { return {RowValue::Type::Float, 0, v, {}}; }
constexpr RowValue S(std::string_view v) { return {RowValue::Type::String, 0, 0.0f, v}; }

enum ParameterRowFlags : uint32_t {
    kItemsAreTextKeys = 1u << 0,  // items are keys of the localised string table
    kNotifyAlways = 1u << 1,      // every set notifies, equal or not
    kPrecomposedText = 1u << 2,   // file paths from the browser: NFC on the way in
    kUrgent = 1u << 3,            // the user waits on it (quit, play, stop): ahead of queued work
};

struct ParameterRow {
    std::string_view name;
    ParameterKind kind;
    RowValue minimum, maximum, value;
    std::span<const std::string_view> items;
    uint32_t flags;
};

// The 351 fixed names, group by group in start-up order.
std::span<const ParameterRow> fixedParameterTable() noexcept;

// Localised text of a key (the string table's lookup); an empty text when unknown.
using TextLookup = std::function<std::string(std::string_view key)>;

// The text key of a list item marked as text keys: an item of parts (its
// state, then its name, separated by 0x1E) has its key last.
std::string_view itemTextKey(std::string_view item);

// Creates every fixed parameter in table order. Items marked as text keys are
// resolved through lookup (the keys themselves when lookup is empty).
void registerFixedParameters(LXParameterManager& registry, const TextLookup& lookup = {});

// One String parameter per key of the localised string table, named by the key
// and valued with its text; created last at start-up. keys and texts are parallel.
void registerLocalisedTextParameters(LXParameterManager& registry, const std::vector<std::string>& keys,
                                     const std::vector<std::string>& texts);

// Row parameters of the side bar's lists, made when a row is first needed:
// "SongListControl/SongLine<row>" and the like, the row in decimal.
enum class SongListRows { SongLine, DiskPlayListLine, SongListLine };
std::string songListRowName(SongListRows list, uint32_t row);
LXParameter* ensureSongListRowParameter(LXParameterManager& registry, SongListRows list, uint32_t row);
// The String parameter of that name, made (empty) when it does not exist yet.
LXParameter* ensureTextParameter(LXParameterManager& registry, const std::string& name);

}  // namespace Lumivex
