/*
 * Reads a memory file as a JUCE input stream, capping each request at what is left of the length
 * taken at construction.
 */
#include <studio/gui/MemoryFileInputStream.h>

#include <algorithm>

namespace Nerix {

MemoryFileInputStream::MemoryFileInputStream(const CMemoryFile& file) : file_(file), length_(file.ContentSize()) {}

int MemoryFileInputStream::read(void* destination, int bytes) {
    if (bytes <= 0 || position_ >= length_) return 0;
    // With length 100 and position 90, a request for 64 bytes becomes 10.
    const auto n = static_cast<uint32_t>(std::min<juce::int64>(bytes, length_ - position_));
    const uint32_t got = file_.ReadAt(position_, destination, n);
    position_ += got;
    return static_cast<int>(got);
}

bool MemoryFileInputStream::setPosition(juce::int64 position) {
    position_ = std::clamp<juce::int64>(position, 0, length_);
    return true;
}

}  // namespace Nerix
