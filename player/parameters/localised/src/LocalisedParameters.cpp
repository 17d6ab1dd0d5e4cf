/*
 * Fills the registry from the string table: fixed parameters get a lookup into the table for their
 * texts, then the table's keys and texts are copied into two parallel lists and registered.
 */
#include <player/parameters/localised/LocalisedParameters.h>

#include <shared/support/CZRTResource.h>

namespace Lumivex {

TextLookup localisedTextLookup(const CZRTResource& strings) {
    // The table is captured by reference, so it must outlive the returned lookup and its copies.
    return [&strings](std::string_view key) {
        return strings.getString(juce::String::fromUTF8(key.data(), static_cast<int>(key.size()))).toStdString();
    };
}

void createStringTableParameters(LXParameterManager& registry, const CZRTResource& strings) {
    juce::StringArray keys, texts;
    strings.getAllStrings(keys, texts);
    std::vector<std::string> keyList, textList;
    for (const auto& k : keys) keyList.push_back(k.toStdString());
    for (const auto& t : texts) textList.push_back(t.toStdString());
    registerLocalisedTextParameters(registry, keyList, textList);
}

void registerAllParameters(LXParameterManager& registry, const CZRTResource& strings) {
    registerFixedParameters(registry, localisedTextLookup(strings));
    createStringTableParameters(registry, strings);
}

}  // namespace Lumivex
