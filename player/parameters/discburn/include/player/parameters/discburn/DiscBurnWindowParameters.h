#pragma once
// The disc-burn window of the browser user interface ("DiscBurn/..."): the
// source, disc type, drive, write speed, album texts, gap, normalising and
// dithering of the export sets as parameters, and the buttons. The burning
// itself belongs to the disc-burning side, reached through DiscBurnBackend.
//
// While the window is not shown, nothing here touches the parameters.

#include <player/app/params/LXParameterManager.h>
#include <player/parameters/exportsets/ExportSettings.h>

#include <atomic>
#include <memory>
#include <string_view>

namespace Lumivex {

// What the window needs of the disc-burning side (the export parameter
// holder's drive polling and timers, the burner and its drive).
class DiscBurnBackend {
public:
    virtual ~DiscBurnBackend() = default;
    // Stops the drive polling (waiting a bounded time for it) and its display timer.
    virtual void stopDrivePolling() = 0;
    virtual void startDrivePolling() = 0;
    // The source choices are read again (the current selection, playlists).
    virtual void refreshSourceChoices() = 0;
    virtual void refreshDrives() = 0;
    // Under the burner's lock: the drive of that choice becomes the burner's (-1: none).
    virtual void selectDrive(int choice) = 0;
    virtual void closeDrive() = 0;
    virtual void ejectDrive() = 0;
    // The open drive can write an audio CD with the album texts (its write-mode flag).
    virtual bool driveWritesCdText() const = 0;
    // An audio CD is chosen in the shown window on a drive whose gaps may fail
    // and whose warning the user did not hide.
    virtual bool isDiscReadyForBurn() const = 0;
    // Album title and artist from the songs (of the selection when fromSelection).
    virtual void setAlbumInfoFromSongs(bool fromSelection) = 0;
    // Each runs 100 ms later on the message thread. A burn or erase that
    // cannot start (another session runs) says why when it runs.
    virtual void scheduleGapWarning() = 0;
    virtual void scheduleBurn() = 0;
    virtual void scheduleErase() = 0;
};

class DiscBurnWindowParameters {
public:
    DiscBurnWindowParameters(LXParameterManager& registry, ExportSettings& exports, DiscBurnBackend& backend);
    ~DiscBurnWindowParameters();
    DiscBurnWindowParameters(const DiscBurnWindowParameters&) = delete;
    DiscBurnWindowParameters& operator=(const DiscBurnWindowParameters&) = delete;

    // Refills every parameter from the two sets (only while the window is shown).
    void refreshWindow();
    // The export sets call this when an item changed; false when the window
    // is not shown or the name is none of the mirrored ones.
    bool refreshOptions(std::string_view name);
    bool isGapWarningPending() const noexcept { return gapWarningPending_; }

    // A parameter and the export item it mirrors.
    struct Mirror;

private:
    class Listener;
    class ChoiceListener;
    bool shown() const;
    void setList(const Mirror& mirror);
    void refreshVisibility();
    void choose(const Mirror& mirror, int index);
    int shownChoice(const Mirror& mirror) const;
    void show(int value);
    void cancel();

    LXParameterManager& registry_;
    ExportSettings& exports_;
    DiscBurnBackend& backend_;
    std::shared_ptr<std::atomic<DiscBurnWindowParameters*>> self_;
    std::atomic<bool> gapWarningPending_{false};
};

}  // namespace Lumivex
