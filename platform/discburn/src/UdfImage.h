#pragma once
// The UDF 1.02 / ISO 9660 bridge image of a data disc, written by Debian's
// genisoimage (started with an argument vector, never through a shell) to a
// pipe that the burner reads. ISO 9660 alone is what libisofs writes; players
// of DSD discs look for the UDF file system.
#include <platform/discburn/DiscBurnTypes.h>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Lumivex {

class UdfImageStream {
public:
    ~UdfImageStream();
    UdfImageStream(const UdfImageStream&) = delete;
    UdfImageStream& operator=(const UdfImageStream&) = delete;

    // The image writer's program, when it is installed.
    static bool available();
    // The genisoimage arguments for the list (without the program and the output).
    static std::vector<std::string> arguments(const CUdfFileList& files);
    // Null when the writer is missing, refuses the list, or a file is too
    // large for it (4 GiB and more).
    static std::unique_ptr<UdfImageStream> open(const CUdfFileList& files);

    int64_t bytes() const { return bytes_; }
    // The read end of the pipe (for a burner that reads it itself).
    int fd() const { return fd_; }
    // Up to `size` bytes; 0 at the end, -1 on an error.
    int64_t read(uint8_t* data, size_t size);
    // True when the writer ended well and every byte it announced came.
    bool finish();

private:
    UdfImageStream() = default;
    int fd_ = -1;
    pid_t pid_ = 0;
    int64_t bytes_ = 0, done_ = 0;
};

}  // namespace Lumivex
