#pragma once
// Start-up registration of every parameter with the localised string table:
// the fixed names first (list items that are text keys take their texts), then
// one String parameter per key of the table, named by the key.

#include <player/parameters/names/ParameterTable.h>

class CZRTResource;

namespace Lumivex {

TextLookup localisedTextLookup(const CZRTResource& strings);
void createStringTableParameters(LXParameterManager& registry, const CZRTResource& strings);
void registerAllParameters(LXParameterManager& registry, const CZRTResource& strings);

}  // namespace Lumivex
