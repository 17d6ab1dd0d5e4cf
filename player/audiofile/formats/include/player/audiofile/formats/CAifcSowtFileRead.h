#pragma once
// AIFC files whose samples are little-endian ("sowt" compression), as
// ffmpeg and macOS write 16- and 24-bit PCM. Otherwise read as AIFF is.
#include <shared/audiofile/CAiffFile.h>

namespace Lumivex {

class CAifcSowtFileRead : public CAiffFileRead {
protected:
    const char* FormType() const override { return "AIFC"; }
    // The compression type after the common fields must be "sowt".
    bool CheckCompression(uint32_t commBytes) override;
    bool BigEndianSamples() const override { return false; }
};

}  // namespace Lumivex
