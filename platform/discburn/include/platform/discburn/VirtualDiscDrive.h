#pragma once
// A drive that is a folder. The inserted disc is described by the file
// "medium" in it (absent: the tray is empty); what is "burnt" lands beside
// it: an audio CD as "disc.cue" + "disc.bin" (raw little-endian 16-bit
// stereo, 2352 bytes per sector) with its CD-Text packs in "disc.cdt" (named
// by the sheet's CDTEXTFILE line, the packs without a header), a data
// disc as the ISO 9660 image "disc.iso". Ejecting moves the disc (medium and
// image) into "ejected/NNN" so that every written disc can be looked at
// afterwards. An optional file "drive" sets what the drive can do:
//   modes TSPR     write modes present (T track-at-once, S session-at-once,
//                  P disc-at-once PQ, R disc-at-once raw), "-" for absent
//   dvd 0          the drive writes CDs only
//   fail write|blank|eject   the next such operation fails (the line is
//                  removed); a failed eject leaves the disc in the tray
//   stall write    audio writes hang until they are cancelled
#include <platform/discburn/DiscDriveKit.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Lumivex {

class VirtualDiscDrive final : public DiscDriveKit {
public:
    explicit VirtualDiscDrive(std::filesystem::path folder);
    ~VirtualDiscDrive() override;

    // Puts a disc into the tray (replacing the one there): a disc-type code,
    // rewritable or not, its capacity in 2048-byte sectors (0: the type's usual).
    static bool insertDisc(const std::filesystem::path& folder, int type, bool erasable, int64_t sectors = 0);
    static bool hasDisc(const std::filesystem::path& folder);
    // The folders of the ejected discs, oldest first.
    static std::vector<std::filesystem::path> ejectedDiscs(const std::filesystem::path& folder);
    // Writes the drive's description file.
    static bool configure(const std::filesystem::path& folder, const std::string& lines);

    DiscDriveRecord describe() override;
    bool discInfo(KitDiscInfo& info) override;
    bool isDiscBlank(bool& blank) override;
    bool freeSpace(bool audio, int64_t& bytes) override;
    bool usedSpace(int64_t& bytes) override;
    bool setWriteSpeed(uint32_t kbps) override;
    bool getSpeeds(uint32_t& currentWrite, uint32_t& maxWrite) override;
    KitWriteModes probeWriteModes() override;
    bool blank(bool quick) override;
    bool writeAudioDiscAtOnce(const AudioCdDiscInfo& disc, const std::vector<uint8_t>& cdTextPacks,
                              const KitProgress& progress) override;
    bool writeAudioTrack(const AudioCdTrackInfo& track, const KitProgress& progress) override;
    bool closeSession() override;
    bool writeDataDisc(const CUdfFileList& files, const KitProgress& progress) override;
    void cancel() override { cancelled_ = true; }
    void clearCancel() override { cancelled_ = false; }
    void eject() override { openTray(); }
    // Moves the disc out of the tray with every file of it (the medium, the
    // images, the files a sheet put in by hand names, a "DSD_DISC" folder);
    // false when the drive refused or a file stayed (the disc stays in).
    bool openTray();

private:
    struct Medium {
        int type = DiscType::kNone;
        bool erasable = false;
        int64_t sectors = 0;
    };
    bool readMedium(Medium& medium) const;
    std::string driveSetting(const std::string& key) const;
    bool takeFailure(const std::string& what);
    bool discHasContent() const;
    // The disc's files and folders in the drive's folder; empty: no disc.
    std::vector<std::filesystem::path> discFiles() const;
    bool appendTrack(std::FILE* bin, const AudioCdTrackInfo& track, int64_t& written, int64_t total,
                     const KitProgress& progress);
    bool writeCue(const std::vector<AudioCdTrackInfo>& tracks, const std::vector<uint8_t>& cdTextPacks);

    std::filesystem::path folder_;
    uint32_t currentSpeed_ = 0;
    std::atomic<bool> cancelled_{false};
    // Track-at-once: the tracks of the open session, in "disc.bin.part".
    std::vector<AudioCdTrackInfo> sessionTracks_;
};

// ISO 9660 image bytes with Joliet and Rock Ridge names for a file list,
// 2048-byte blocks handed to `sink` as they are made; false when the tree
// cannot be built, a file cannot be read, `sink` refuses a block or `cancel`
// turns true.
bool makeIsoImage(const CUdfFileList& files, const std::function<bool(const uint8_t*, size_t)>& sink,
                  const std::function<void(int64_t total, int64_t done)>& progress, const std::atomic<bool>& cancel);

}  // namespace Lumivex
