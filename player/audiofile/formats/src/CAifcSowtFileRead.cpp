#include <player/audiofile/formats/CAifcSowtFileRead.h>

#include <shared/audiofile/AudioHelpers.h>

namespace Lumivex {

bool CAifcSowtFileRead::CheckCompression(uint32_t commBytes) {
    // A chunk header of 8 bytes, 18 bytes of common fields, then the type.
    constexpr uint32_t kTypeEnd = 8 + 18 + 4;
    char type[4] = {};
    return commBytes >= kTypeEnd && Read(type, 4) == 4 && audiofile::FourCCEquals(type, "sowt");
}

}  // namespace Lumivex
