#pragma once
// The ISO 9660 image of a file list as a stream of 2048-byte blocks, for a
// burner to read (libburn's burn_source, made by libisofs).
#include <platform/discburn/DiscBurnTypes.h>

#include <cstdint>
#include <memory>

namespace Lumivex {

class IsoBurnSource {
public:
    ~IsoBurnSource();
    // libburn's struct burn_source of the image.
    void* source() const { return source_; }
    int64_t bytes() const { return bytes_; }
    // Null when the tree cannot be built.
    static std::unique_ptr<IsoBurnSource> make(const CUdfFileList& files);

private:
    void* source_ = nullptr;
    void* image_ = nullptr;
    int64_t bytes_ = 0;
};

}  // namespace Lumivex
