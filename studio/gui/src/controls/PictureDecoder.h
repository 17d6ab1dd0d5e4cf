#pragma once
// Decodes a JPEG or PNG picture from outside into RGBA pixels. JUCE's own
// loaders, built against Debian's libpng and libjpeg, return from the
// libraries' fatal-error callbacks and crash on a damaged file; this decoder
// leaves each library through its own error path. Pictures whose header
// claims more than the limits are refused before anything is allocated.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Nerix::picture {

struct Limits {
    int maxSide;
    int64_t maxPixels;
};

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4, rows top to bottom
};

// False for anything that is not a whole, readable JPEG or PNG within the limits.
bool decode(const uint8_t* data, size_t size, const Limits& limits, Decoded& out);

}  // namespace Nerix::picture
