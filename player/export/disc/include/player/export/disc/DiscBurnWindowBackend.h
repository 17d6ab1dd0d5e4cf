#pragma once
// The disc-burning side of the disc-burn window: the burner owner's current
// burner behind the window's drive list, drive choice, eject and CD-Text
// question, and a drive polling thread that keeps the inserted disc's state
// current while the window is shown. What belongs to the rest of the program
// (source choices, album texts from the songs, the jobs that start the
// sessions and show the gap warning) comes in as hooks.
#include <player/export/disc/AudioDiscBurn.h>
#include <player/parameters/discburn/DiscBurnWindowParameters.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Lumivex {

class DiscBurnWindowBackend final : public DiscBurnBackend {
public:
    struct Hooks {
        std::function<void()> refreshSourceChoices;
        std::function<void(bool fromSelection)> setAlbumInfoFromSongs;
        // The product names of the drives, in drive order.
        std::function<void(const std::vector<std::string>&)> drivesChanged;
        // The inserted disc changed (type or blank state), seen by the polling.
        std::function<void()> discChanged;
        // Whether the user hid the warning about gaps on this kind of drive.
        std::function<bool()> gapWarningHidden;
        std::function<void()> gapWarning, burn, erase;
        // The localised text of a key, and the disc status text when it
        // changes (called on the polling thread).
        std::function<std::string(const std::string&)> text;
        std::function<void(const std::string&)> discStatus;
    };

    // What the window says of the disc: "DiscBurn_InTransition",
    // "DiscBurn_NoDisc", "DiscBurn_Unknown", else the disc type's name
    // followed by "DiscBurn_Disc_Blank" or "DiscBurn_Disc_Used".
    static std::string discStatusText(int discType, bool blank,
                                      const std::function<std::string(const std::string&)>& text);

    DiscBurnWindowBackend(CAudioDiscBurnProxy& burners, ExportSettings& exports, Hooks hooks);
    // Stops the polling.
    ~DiscBurnWindowBackend() override;

    void stopDrivePolling() override;
    void startDrivePolling() override;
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

    // Reads the disc state once, on a thread of its own, and publishes it:
    // after an erase or a burn the window's state follows at once, even
    // while the window (and its polling) is closed.
    void publishDiscStateOnce();

    // The polling period (1000 ms).
    void setPollInterval(int milliseconds) { pollMs_ = milliseconds; }

private:
    void poll(bool once);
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
    int pollMs_ = 1000;
    std::mutex pollLock_;
    std::condition_variable pollWake_;
    bool polling_ = false;
    std::thread poller_;
};

}  // namespace Lumivex
