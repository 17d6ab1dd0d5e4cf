#pragma once
// The disc-burning side of the disc-burn window: the burner owner's current
// burner behind the window's drive list, drive choice, eject, CD-Text
// question and the inserted disc's state. What belongs to the rest of the
// program (source choices, album texts from the songs, the drive polling and
// the jobs that start the sessions and show the gap warning, which are the
// export parameter holder's) comes in as hooks.
#include <player/export/disc/AudioDiscBurn.h>
#include <player/parameters/discburn/DiscBurnWindowParameters.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Lumivex {

class DiscBurnWindowBackend final : public DiscBurnBackend {
public:
    struct Hooks {
        std::function<void()> refreshSourceChoices;
        std::function<void(bool fromSelection)> setAlbumInfoFromSongs;
        // The product names of the drives, in drive order.
        std::function<void(const std::vector<std::string>&)> drivesChanged;
        // Whether the user hid the warning about gaps on this kind of drive.
        std::function<bool()> gapWarningHidden;
        std::function<void()> gapWarning, burn, erase;
        // The window's drive polling starts and stops.
        std::function<void()> startPolling, stopPolling;
    };

    // What the window says of the disc: "DiscBurn_InTransition",
    // "DiscBurn_NoDisc", "DiscBurn_Unknown", else the disc type's name
    // followed by "DiscBurn_Disc_Blank" or "DiscBurn_Disc_Used".
    static std::string discStatusText(int discType, bool blank,
                                      const std::function<std::string(const std::string&)>& text);

    DiscBurnWindowBackend(CAudioDiscBurnProxy& burners, ExportSettings& exports, Hooks hooks);

    void stopDrivePolling() override { call(hooks_.stopPolling); }
    void startDrivePolling() override { call(hooks_.startPolling); }
    void refreshSourceChoices() override;
    void refreshDrives() override;
    void selectDrive(int choice) override;
    void closeDrive() override;
    void ejectDrive() override;
    bool driveWritesCdText() const override;
    bool isDiscReadyForBurn() const override;
    void setAlbumInfoFromSongs(bool fromSelection) override;
    // Handed to the hooks, which run them later (the export parameter holder's jobs).
    void scheduleGapWarning() override { call(hooks_.gapWarning); }
    void scheduleBurn() override { call(hooks_.burn); }
    void scheduleErase() override { call(hooks_.erase); }

    // The inserted disc of the current burner's drive: its type (-2 in
    // transition, -1 none, 0 unknown, else a disc type) and whether it is
    // blank. Read anew unless a job owns the drive. May take a while (the
    // polling thread calls it).
    void readDiscState(int& discType, bool& blank);

private:
    // The burner kind of the disc type chosen in the window (read from the
    // export sets), and the owner's burner of that kind (under useLock_).
    int chosenDiscType() const;
    CAudioDiscBurnBase& burner(int discType) const;
    static void call(const std::function<void()>& hook) {
        if (hook) hook();
    }

    CAudioDiscBurnProxy& burners_;
    ExportSettings& exports_;
    Hooks hooks_;
    // Held while the burner is in use: the owner replaces it on a change of type.
    mutable std::recursive_mutex useLock_;
};

}  // namespace Lumivex
