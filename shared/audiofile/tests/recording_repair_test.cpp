// The repair of a recording whose writer was killed: what a kill leaves is
// made here from a real take (the header the writer put down when it created
// the file, then the first part of the sound data, then a torn frame), so the
// test knows exactly which frames reached the disk. Our reader and ffprobe
// must both see those frames after the repair, and a finished file must come
// out of the repair untouched.
#include <shared/audiofile/CWavFile.h>
#include <shared/audiofile/CimaroFileUtil.h>
#include <shared/audiofile/RecordingRepair.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "test_files.h"

using namespace testfiles;
using audiofile::RecordingRepair;

namespace {

struct RepairCase {
    const char* name;
    const char* format;
    uint32_t rate;
    uint32_t bits;
    uint16_t channels;
    uint32_t bytesOnDisk;  // whole frames (DSF: whole block groups) after the first header
    uint32_t tornBytes;    // a frame (DSF: a group) cut short by the kill
    int64_t framesOnDisk;  // what the repaired file holds, in samples per channel
};

const RepairCase kCases[] = {
    {"take.wav", "wav", 48000, 24, 2, 6 * 4800, 4, 4800},
    {"mono24.wav", "wav", 96000, 24, 1, 3 * 4801, 2, 4801},  // odd data: a pad byte follows
    {"float.wav", "wav", 44100, 32, 2, 8 * 4410, 5, 4410},
    {"take.aiff", "aiff", 44100, 16, 2, 4 * 4410, 3, 4410},
    {"mono24.aiff", "aiff", 48000, 24, 1, 3 * 4801, 1, 4801},
    {"take.dsf", "dsf", 2822400, 1, 2, 3 * 2 * 4096, 4096 + 17, 3 * 4096 * 8},
    {"take.dff", "dsdiff", 2822400, 1, 2, 2 * 30000, 1, 30000 * 8},
};

void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class RecordingRepairTest : public ::testing::TestWithParam<RepairCase> {};

// Writes a finished take of `seconds` and returns the header the writer had
// written when the file was created.
Bytes writeTake(const RepairCase& c, const std::string& path, double seconds) {
    const uint32_t option = std::string(c.format) == "wav" && c.bits == 32 ? CWavFileWrite::kFloatOption : 0;
    std::unique_ptr<CAudioFileWriteBase> w(
        CimaroFileUtil::CreateAudioFileWriteObject(path.c_str(), c.format, c.rate, c.bits, c.channels, option));
    if (!w) return {};
    const Bytes header = ReadFile(path);
    const auto frames = static_cast<uint32_t>(seconds * c.rate);
    if (c.bits == 1) {
        std::vector<std::vector<uint8_t>> data(c.channels, std::vector<uint8_t>(frames / 8));
        for (uint16_t ch = 0; ch < c.channels; ++ch)
            for (size_t i = 0; i < data[ch].size(); ++i) data[ch][i] = static_cast<uint8_t>(i * 31 + ch * 7 + (i >> 9));
        std::vector<uint8_t*> p;
        for (auto& d : data) p.push_back(d.data());
        if (w->WriteDsd(p.data(), frames) != frames) return {};
    } else {
        std::vector<std::vector<int32_t>> data(c.channels, std::vector<int32_t>(frames));
        for (uint16_t ch = 0; ch < c.channels; ++ch)
            for (uint32_t i = 0; i < frames; ++i) data[ch][i] = static_cast<int32_t>((i * 2654435761u + ch) & 0x7FFFFF00u) - 0x40000000;
        std::vector<int32_t*> p;
        for (auto& d : data) p.push_back(d.data());
        if (w->WriteInt(p.data(), frames) != frames) return {};
    }
    return w->Close() == 0 ? header : Bytes{};
}

double probedSeconds(const std::string& path) {
    const std::string out = RunCapture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "' 2>&1");
    try {
        return std::stod(out);
    } catch (...) {
        return -1;
    }
}

TEST_P(RecordingRepairTest, AKilledTakeGetsTheSizesOfWhatReachedTheDisk) {
    const RepairCase& c = GetParam();
    const std::string finished = TempPath(std::string("finished-") + c.name), killed = TempPath(c.name);
    const Bytes header = writeTake(c, finished, 0.4);
    ASSERT_FALSE(header.empty());
    const Bytes whole = ReadFile(finished);
    const size_t dataStart = header.size();
    ASSERT_GT(whole.size(), dataStart + c.bytesOnDisk + c.tornBytes);

    Bytes cut = header;
    cut.insert(cut.end(), whole.begin() + static_cast<std::ptrdiff_t>(dataStart),
               whole.begin() + static_cast<std::ptrdiff_t>(dataStart + c.bytesOnDisk + c.tornBytes));
    WriteFile(killed, cut);

    EXPECT_EQ(audiofile::RepairUnfinishedRecording(killed.c_str()), RecordingRepair::repaired);
    const Bytes repaired = ReadFile(killed);
    // The sound data is what was on disk, without the torn frame; odd data gets its pad byte.
    ASSERT_EQ(repaired.size(), dataStart + c.bytesOnDisk + (c.bytesOnDisk & 1));
    if (c.bytesOnDisk & 1) {
        EXPECT_EQ(repaired.back(), 0);
    }
    EXPECT_TRUE(std::equal(repaired.begin() + static_cast<std::ptrdiff_t>(dataStart),
                           repaired.begin() + static_cast<std::ptrdiff_t>(dataStart + c.bytesOnDisk),
                           whole.begin() + static_cast<std::ptrdiff_t>(dataStart)));
    {
        std::unique_ptr<CAudioFileReadBase> r(CimaroFileUtil::CreateAudioFileReadObject(killed.c_str()));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetLength(), c.framesOnDisk);
        EXPECT_EQ(r->GetChannels(), c.channels);
    }
    if (HaveTool("ffprobe")) {
        EXPECT_NEAR(probedSeconds(killed), static_cast<double>(c.framesOnDisk) / c.rate, c.bits == 1 ? 2e-3 : 1e-4);
    }

    // A second repair, and a finished file, find nothing to do.
    EXPECT_EQ(audiofile::RepairUnfinishedRecording(killed.c_str()), RecordingRepair::complete);
    EXPECT_EQ(ReadFile(killed), repaired);
    EXPECT_EQ(audiofile::RepairUnfinishedRecording(finished.c_str()), RecordingRepair::complete);
    EXPECT_EQ(ReadFile(finished), whole);
}

INSTANTIATE_TEST_SUITE_P(RecordingFormats, RecordingRepairTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             return name;
                         });

// A header that was never written, or that is no recording of ours, is refused untouched.
TEST(RecordingRepair, WhatIsNoTakeIsRefusedAndLeftAlone) {
    const std::string empty = TempPath("empty.wav"), text = TempPath("notes.wav"), folder = TempPath("folder.wav");
    WriteFile(empty, {});
    Bytes riff;
    Append(riff, "RIFF");
    AppendLE(riff, 4, 4);
    Append(riff, "WAVEjunk");
    WriteFile(text, riff);
    std::filesystem::create_directory(folder);
    for (const std::string& path : {empty, text, folder, TempPath("missing.dsf")})
        EXPECT_EQ(audiofile::RepairUnfinishedRecording(path.c_str()), RecordingRepair::refused) << path;
    EXPECT_EQ(ReadFile(text), riff);
}

}  // namespace
