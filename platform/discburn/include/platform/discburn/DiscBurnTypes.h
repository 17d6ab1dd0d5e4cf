#pragma once
// The records that pass between the disc burners and the burner
// implementation: a drive and its write capabilities, the disc-type codes,
// the write phases, the tracks of an audio CD and the file list of a data
// disc. Paths are UTF-8 and use "/"; a path ending in "/" names a folder.
#include <cstdint>
#include <string>
#include <vector>

namespace Lumivex {

// The program's disc-type codes; -1 no disc (or no drive), 0 unknown.
namespace DiscType {
inline constexpr int kNone = -1, kUnknown = 0, kCdRom = 1, kCdR = 2, kCdRw = 3, kDvdRom = 4, kDvdR = 5,
                     kDvdRam = 6, kDvdRw = 7, kDvdPlusRw = 8, kDdCdRom = 9, kDdCdR = 10, kDdCdRw = 11,
                     kDvdPlusR = 12, kDvdPlusRDl = 13, kDvdRDl = 14, kBdRom = 15, kBdR = 16, kBdRe = 17,
                     kHdDvdRom = 18, kHdDvdR = 19, kHdDvdRw = 20;
}
// The display name of a disc-type code ("Unknown disc type" for 0, empty for -1).
const char* discTypeName(int type);

// 0 idle, 1 opening the session, 2 writing tracks, 3 closing, 4 verifying.
namespace WritePhase {
inline constexpr int kIdle = 0, kOpenSession = 1, kWriteTracks = 2, kCloseSession = 3, kVerify = 4;
}

struct DiscDriveRecord {
    std::string drivePath;  // device path, or the folder of a virtual drive
    std::string vendor, product, revision;
    bool mediaFormatFlag1 = false, mediaFormatFlag2 = false;
    bool writesCdR = false, writesCdRw = false, writesDvdR = false, writesDvdRw = false, writesDvdRDl = false;
    bool advancedFlag17 = false, writesDvdRam = false, writesDvdPlusR = false, writesDvdPlusRw = false;
    bool writesDvdPlusRDl = false, advancedFlag23 = false;

    // The write flag for a disc type; false for a type without one.
    bool writesDiscType(int type) const;
};

// CD-Text fields hold single bytes: titles and performers are Latin-1.
struct AudioCdTrackInfo {
    std::string title, performer;
    std::string path;          // the temporary WAV file
    int16_t pregapSectors = 0; // 1 sector = 588 frames = 2352 bytes
    int64_t frames = 0;
};

struct AudioCdDiscInfo {
    std::string albumTitle, albumPerformer;
    std::vector<AudioCdTrackInfo> tracks;
};

// What a data disc holds: a volume label and the files and folders written
// at the top of the disc.
class CUdfFileList {
public:
    // At most 32 characters, trailing spaces removed.
    void SetName(const std::u16string& label);
    void AddPath(const std::string& path) { paths_.push_back(path); }
    const std::u16string& GetName() const { return name_; }
    const std::vector<std::string>& GetPaths() const { return paths_; }

private:
    std::u16string name_;
    std::vector<std::string> paths_;
};

// UTF-16 to UTF-8 (a lone surrogate becomes U+FFFD) and back.
std::string utf16ToUtf8(const std::u16string& text);
std::u16string utf8ToUtf16(const std::string& text);

// One sector of an audio CD.
inline constexpr uint32_t kCdSectorFrames = 588;
inline constexpr uint32_t kCdSectorBytes = 2352;

}  // namespace Lumivex
