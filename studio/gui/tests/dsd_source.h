// What the import and export tests share: a short stereo DSF file of noise
// to import, and the output of a shell command (ffprobe reading our files).
#pragma once

#include <gtest/gtest.h>
#include <shared/audiofile/CimaroFileUtil.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace studio_gui_test {

inline std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A stereo DSF file at 2822400 Hz whose two channels both carry these bytes.
inline testing::AssertionResult writeDsf(const std::string& path, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> copy = bytes;
    std::unique_ptr<CAudioFileWriteBase> w(CimaroFileUtil::CreateAudioFileWriteObject(path.c_str(), "dsf", 2822400, 1, 2, 0));
    if (w == nullptr) return testing::AssertionFailure() << "no DSF writer for " << path;
    uint8_t* p[2] = {bytes.data(), copy.data()};
    if (w->WriteDsd(p, uint32_t(bytes.size() * 8)) != bytes.size() * 8) return testing::AssertionFailure() << "short write";
    if (w->Close() != 0) return testing::AssertionFailure() << "close failed";
    return testing::AssertionSuccess();
}

// Two channels of `bytes` random bytes each at 2822400 Hz; seed picks the noise.
inline testing::AssertionResult writeNoiseDsf(const std::string& path, size_t bytes, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::vector<uint8_t>> data(2, std::vector<uint8_t>(bytes));
    for (auto& ch : data)
        for (auto& b : ch) b = static_cast<uint8_t>(gen());
    std::unique_ptr<CAudioFileWriteBase> w(CimaroFileUtil::CreateAudioFileWriteObject(path.c_str(), "dsf", 2822400, 1, 2, 0));
    if (w == nullptr) return testing::AssertionFailure() << "no DSF writer for " << path;
    uint8_t* p[2] = {data[0].data(), data[1].data()};
    if (w->WriteDsd(p, uint32_t(bytes * 8)) != bytes * 8) return testing::AssertionFailure() << "short write";
    if (w->Close() != 0) return testing::AssertionFailure() << "close failed";
    return testing::AssertionSuccess();
}

}  // namespace studio_gui_test
