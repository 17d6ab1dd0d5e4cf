#pragma once
// What joins the burner owner to the rest of the program: the drive list and
// disc state as the disc-burn option set sees them, and the temporary-file
// maker that has the converter thread write a burn's songs into the burner.
#include <player/export/ConverterThread.h>
#include <player/export/disc/AudioDiscBurn.h>
#include <player/export/disc/DiscBurnSession.h>
#include <player/parameters/export/ExportParameters.h>

#include <memory>
#include <mutex>

namespace Lumivex {

// The current burner of the owner behind the disc-burn option set. Every
// call takes the burner's lock.
class BurnerDiscDrives final : public DiscBurnDrives {
public:
    explicit BurnerDiscDrives(CAudioDiscBurnProxy& burners) : burners_(burners) {}

    std::vector<DiscDriveInfo> drives() override;
    bool selectDrive(int position) override;
    int discType() override;
    std::vector<int> writeSpeeds() override;
    void setRequestedWriteSpeed(int kilobytesPerSecond) override;
    bool gapSettingsMayFail() override;
    void rescanDrives() override;

private:
    CAudioDiscBurnProxy& burners_;
};

// Converts a burn's songs, one after the other, into the burner's tracks
// through the converter thread (the burner is its one track writer).
class ConverterDiscTempFileMaker final : public DiscTempFileMaker {
public:
    // songs/source: where the song rows are read (the export source of the
    // burn); base: the conversion choices (filter, dither, quality).
    ConverterDiscTempFileMaker(ExportSongSource& songs, int source, ConverterSettings base = {});
    ~ConverterDiscTempFileMaker() override;
    // For the next start.
    void setSource(int source, ConverterSettings base = {});

    bool start(const std::vector<uint64_t>& songIds, CAudioDiscBurnBase& burner, int sampleRate, float gapSeconds,
               bool usePregap) override;
    bool isFinished() const override;
    double getOverallProgress() const override;
    std::vector<uint64_t> getFailedSongs() const override;
    std::vector<uint64_t> getMissingSources() const override;
    void cancel() override;
    void setNormalizedGains(std::vector<float> gains) override;
    uint64_t getClippedSamples() const override;
    std::vector<uint64_t> getDamagedSongs() const override;

private:
    ExportSongSource& songs_;
    int source_;
    ConverterSettings base_;
    std::vector<float> gains_;
    mutable std::mutex lock_;
    std::unique_ptr<CLXConverterThread> thread_;
};

}  // namespace Lumivex
