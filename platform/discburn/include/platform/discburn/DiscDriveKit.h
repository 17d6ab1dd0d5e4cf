#pragma once
// The disc-recording layer under the burner: a drive opened by path that can
// report its capabilities and the inserted disc, set speeds, blank, and write
// an audio CD (disc-at-once with CD-Text, or track by track) or a data disc
// (ISO 9660 with Joliet and Rock Ridge). Two kinds exist: real drives over
// libburn, and a virtual drive that "burns" disc images into a folder.
//
// Long operations run on the caller's thread (the burner's own thread) and
// report progress through the callback; cancel() may come from any thread.
#include <platform/discburn/DiscBurnTypes.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Lumivex {

// Progress notifications: reason 12 with (total, current) while data is
// written, reason 42 while verifying.
inline constexpr int kKitProgressWrite = 12;
inline constexpr int kKitProgressVerify = 42;
using KitProgress = std::function<void(int reason, int64_t total, int64_t current)>;

struct KitDiscInfo {
    int type = DiscType::kNone;  // the program's disc-type code
    bool erasable = false;
    bool blank = false;
};

struct KitWriteModes {
    bool trackAtOnce = false, sessionAtOnce = false, discAtOncePq = false, discAtOnceRaw = false;
};

class DiscDriveKit {
public:
    virtual ~DiscDriveKit() = default;
    // Vendor, product, revision and write flags; the path is the caller's.
    virtual DiscDriveRecord describe() = 0;
    // False when no disc is inserted or it cannot be read.
    virtual bool discInfo(KitDiscInfo& info) = 0;
    virtual bool isDiscBlank(bool& blank) = 0;
    // Bytes; `audio` counts audio sectors (2352 bytes) rather than data ones.
    virtual bool freeSpace(bool audio, int64_t& bytes) = 0;
    virtual bool usedSpace(int64_t& bytes) = 0;
    // KB/s; 0 and 0xFFFF ask for the maximum.
    virtual bool setWriteSpeed(uint32_t kbps) = 0;
    virtual bool getSpeeds(uint32_t& currentWrite, uint32_t& maxWrite) = 0;
    virtual KitWriteModes probeWriteModes() = 0;
    virtual bool blank(bool quick) = 0;
    // Every track in one pass with its pre-gap, CD-Text from `packs` (may be empty).
    virtual bool writeAudioDiscAtOnce(const AudioCdDiscInfo& disc, const std::vector<uint8_t>& cdTextPacks,
                                      const KitProgress& progress) = 0;
    // One track of an open session; closeSession() ends the disc.
    virtual bool writeAudioTrack(const AudioCdTrackInfo& track, const KitProgress& progress) = 0;
    virtual bool closeSession() = 0;
    virtual bool writeDataDisc(const CUdfFileList& files, const KitProgress& progress) = 0;
    // The running operation returns early (as a failure); a cancel that
    // comes before the operation starts stops it as soon as it starts.
    virtual void cancel() = 0;
    // Forgets an earlier cancel: called when a job is prepared, before its thread starts.
    virtual void clearCancel() = 0;
    virtual void eject() = 0;
};

class DiscDriveKitFactory {
public:
    virtual ~DiscDriveKitFactory() = default;
    // The paths of the drives that may be burners.
    virtual std::vector<std::string> drivePaths() = 0;
    // Null when the drive cannot be opened.
    virtual std::unique_ptr<DiscDriveKit> open(const std::string& path) = 0;
};

// The virtual drives named (folders; created when missing), then the real
// drives libburn finds.
std::shared_ptr<DiscDriveKitFactory> makeDiscDriveKitFactory(std::vector<std::string> virtualDriveFolders,
                                                             bool withRealDrives);

// The setting (a string under the application's settings key) that names a
// virtual drive folder; empty or absent: real drives only.
inline constexpr const char* kVirtualDiscDriveSetting = "VirtualDiscDrive";

}  // namespace Lumivex
