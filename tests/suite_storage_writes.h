#pragma once
// What a benchmark's process has written towards storage, for figures that
// count every byte a piece of work wrote.
#include <fstream>
#include <string>

namespace suite_test {

// The bytes this whole process has dirtied towards storage since it started,
// from the kernel's I/O accounting (write_bytes). Pages of files deleted
// before they were written back are not taken off again: this is what was
// handed to the disk. -1 when the kernel does not say.
inline double storageWrites() {
    std::ifstream io("/proc/self/io");
    std::string key;
    double value = 0;
    while (io >> key >> value)
        if (key == "write_bytes:") return value;
    return -1;
}

}  // namespace suite_test
