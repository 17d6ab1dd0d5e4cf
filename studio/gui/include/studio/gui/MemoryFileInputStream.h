#pragma once
// A JUCE input stream over a file held in memory, read while its writer may
// still append: the length is taken once, at construction, and every read
// copies under the memory file's own lock.
#include <shared/audiofile/CMemoryFile.h>
#include <juce_core/juce_core.h>

namespace Nerix {

class MemoryFileInputStream : public juce::InputStream {
public:
    explicit MemoryFileInputStream(const CMemoryFile& file);

    juce::int64 getTotalLength() override { return length_; }
    bool isExhausted() override { return position_ >= length_; }
    int read(void* destination, int bytes) override;
    juce::int64 getPosition() override { return position_; }
    // Clamped to the length; always true.
    bool setPosition(juce::int64 position) override;

private:
    const CMemoryFile& file_;
    juce::int64 length_;
    juce::int64 position_ = 0;
};

}  // namespace Nerix

namespace juce {
using MemoryFileInputStream = Nerix::MemoryFileInputStream;
}
