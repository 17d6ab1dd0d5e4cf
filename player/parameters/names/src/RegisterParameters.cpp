/*
 * Fills the parameter registry with controls and texts. Fixed parameters come from a table,
 * localised ones from parallel lists of keys and texts, and song list rows are created on demand
 * under numbered names. The localised pass checks its keys against the table itself, not the
 * registry, so it avoids the fixed names whichever pass runs first.
 */
#include <player/parameters/names/ParameterTable.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

namespace Lumivex {

// Gives what follows the last '\x1E', or the whole item when there is none; an item ending in the
// separator gives an empty key.
std::string_view itemTextKey(std::string_view item) {
    const size_t part = item.rfind('\x1E');
    return part == std::string_view::npos ? item : item.substr(part + 1);
}

void registerFixedParameters(LXParameterManager& registry, const TextLookup& lookup) {
    for (const ParameterRow& row : fixedParameterTable()) {
        auto parameter = std::make_unique<LXParameter>(row.kind, row.minimum.toValue(), row.maximum.toValue(),
                                                       row.value.toValue(), std::string(row.name));
        if (!row.items.empty()) {
            std::vector<std::string> items;
            items.reserve(row.items.size());
            for (std::string_view item : row.items) {
                const std::string_view key = itemTextKey(item);
                // The part before the key, separator included, is kept as it stands: "A\x1EB"
                // splits into "A\x1E" and the key "B". Without the flag or a lookup function the
                // key itself is used.
                items.push_back(std::string(item.substr(0, item.size() - key.size())) +
                                ((row.flags & kItemsAreTextKeys) && lookup ? lookup(key) : std::string(key)));
            }
            // No listener exists yet: this only stores the items.
            parameter->setList(items, row.minimum.toValue(), row.maximum.toValue(), row.value.toValue());
        }
        if (row.flags & kNotifyAlways) parameter->setNotifyAlways(true);
        if (row.flags & kUrgent) parameter->setUrgent(true);
        if (row.flags & kPrecomposedText) parameter->setDescriptor(&registry.getPrecomposedTextDescriptor());
        // Ownership is handed over here, so all setup through the local pointer has to come
        // before.
        registry.registerParameter(std::move(parameter));
    }
}

void registerLocalisedTextParameters(LXParameterManager& registry, const std::vector<std::string>& keys,
                                     const std::vector<std::string>& texts) {
    std::unordered_set<std::string_view> fixedNames;
    for (const ParameterRow& row : fixedParameterTable()) fixedNames.insert(row.name);
    // Keys and texts pair up by index; the surplus of a longer list is ignored.
    const size_t count = std::min(keys.size(), texts.size());
    for (size_t i = 0; i < count; ++i) {
        // A text entry never replaces a control: empty keys and fixed names are skipped.
        // A key listed twice keeps its later text.
        if (keys[i].empty() || fixedNames.count(keys[i]) != 0) continue;
        // The texts are the program's: a client reads them, never rewrites them.
        if (auto* text = registry.createStringParameter(keys[i], texts[i])) text->setClientWritable(false);
    }
}

std::string songListRowName(SongListRows list, uint32_t row) {
    const char* field = list == SongListRows::SongLine           ? "SongLine"
                        : list == SongListRows::DiskPlayListLine ? "DiskPlayListLine"
                                                                 : "SongListLine";
    // Row 3 of SongLine becomes "SongListControl/SongLine3"; the number is neither padded nor
    // shifted.
    return std::string("SongListControl/") + field + std::to_string(row);
}

LXParameter* ensureSongListRowParameter(LXParameterManager& registry, SongListRows list, uint32_t row) {
    return ensureTextParameter(registry, songListRowName(list, row));
}

// An existing parameter comes back with its content untouched; only a missing one is created, with
// empty text.
LXParameter* ensureTextParameter(LXParameterManager& registry, const std::string& name) {
    if (LXParameter* existing = registry.getParameter(name)) return existing;
    return registry.createStringParameter(name, "");
}

}  // namespace Lumivex
