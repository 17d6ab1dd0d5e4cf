#pragma once
// Recording and input monitoring from the page: the Rec, InputMonitor and
// Divide transport buttons and the recorder status. A take is prepared (checks,
// the "Recording" playlist, a file name no file has yet), recorded through
// the host, and when it ends its file becomes a song of the playlist. A take
// that ends on its own (its time limit, a write error or a full disk, a lost
// device) ends the same way, and every failure is shown on the page as an
// alert. Everything runs on the message thread.

#include <player/app/host/CLXHost.h>
#include <player/app/host/JuceHostDevice.h>
#include <player/app/host/LibraryCatalogue.h>
#include <player/app/params/LXParameterManager.h>
#include <player/library/jobs/ImportManager.h>
#include <player/parameters/songlist/SongListParameters.h>

#include <juce_core/juce_core.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Lumivex {

class RecSettingParameters;

// The playlist every take becomes a song of.
inline constexpr const char* kRecordingPlaylistName = SongListParameters::kRecordingPlaylistName;

class RecordingControl {
public:
    struct Context {
        LXParameterManager& registry;
        CLXHost& host;
        JuceHostDevice& device;
        RecSettingParameters& settings;
        LibraryCatalogue& library;
        // Runs a job later on the message thread (from any thread).
        std::function<void(std::function<void()>)> post;
        // The program's text of a key.
        std::function<juce::String(const juce::String&)> text;
        // Shows a warning on the page without waiting for its answer.
        std::function<void(const juce::String& title, const juce::String& message)> showWarning;
        // The stop command of the transport (playback).
        std::function<void()> stopPlayback;
        std::function<void()> refreshSongInformation;
        // Creates the playlist as an undo step and selects it.
        std::function<bool(const std::string& name)> createPlaylist;
        // The 2-channel DAC's recording indicator (0 off, 1 standby, 2 recording).
        std::function<void(int)> sendRecordStatus;
        // The master volume: software (true) or the 2-channel DAC's own (false).
        std::function<void(bool)> setVolumeMode;
    };

    explicit RecordingControl(Context context);
    ~RecordingControl();
    RecordingControl(const RecordingControl&) = delete;
    RecordingControl& operator=(const RecordingControl&) = delete;

    // The host's 50 ms tick: the time limit and the take's faults.
    void tick();
    // The path of the take being recorded; empty without one.
    const std::string& takePath() const { return takePath_; }

private:
    class Listener;
    void attach(std::string_view name, std::function<void(const ParameterValue&)> action);
    int recorderStatus() const;
    void setRecorderStatus(int status);
    void onRec();
    void onInputMonitor();
    void onRecorderStatus(int status);
    // The device checks of a recording or monitoring start; the error key, empty when they pass.
    std::string checkDevice() const;
    std::string startTake();
    std::string cannotCreateTakeIn(const std::string& folder) const;
    void endTake();
    struct Tags {
        std::string title, artist, album;
    };
    // The take's song gets the tags the take ended with; while a newer take
    // records, the current song stays as it is (choosing one stops a take).
    void takeImported(const std::vector<uint64_t>& songIds, const std::string& path, const Tags& tags);
    // Queues a finished take's import; false when the library takes none.
    bool importTake(const std::string& path, const std::string& marker, const Tags& tags);
    void selectCurrentSongAgain();
    void fail(const char* titleKey, const std::string& messageKey);
    std::string stringValue(std::string_view name) const;

    Context c_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::pair<LXParameter*, std::unique_ptr<Listener>>> listeners_;
    void rememberTags();
    // The alert of a take that ended by a fault (write error, full disk, lost device).
    void showFault();
    std::string diskFullMessage() const;
    std::string takePath_;
    // The marker of the take being recorded (empty when it could not be written).
    std::string takeMarker_;
    // The take's time is the longest that its folder's free space (or its
    // format's largest file) allows: reaching it is said, unlike a time the
    // user chose.
    bool takeAtLongest_ = false;
    bool endedAtLongest_ = false;
    Tags tags_;
    // Takes whose import the next take stopped (a take pauses the imports):
    // queued again once that take ends. Message thread only.
    struct StoppedImport {
        std::string path, marker;
        Tags tags;
    };
    std::vector<StoppedImport> stoppedImports_;
    // The fault alert waits for the status change it caused.
    CLXHost::TakeFault endedBy_ = CLXHost::kNoFault;
};

// The hooks of one take's import. A take written (or one the import read to
// its end and refused) is done, and its marker goes; an import that a cancel
// or the quit stopped before the take was written leaves the marker, so that
// the next start imports it. `ended` gets whether the take is done and the
// SongIDs it was given (on the import's thread).
ImportHooks takeImportHooks(std::string marker,
                            std::function<void(bool done, const std::vector<uint64_t>& songIds)> ended);

// The file name of a take: the prefix (reduced to one safe name component)
// and the local time as "_YYYYMMDDhhmmss" (month, day and time two digits).
std::string makeTakeName(const std::string& prefix, const std::tm& localTime);
// The first path "folder/name.ext", "folder/name - 1.ext", ... that no file has.
std::string firstFreeTakePath(const std::string& folder, const std::string& name, const std::string& extension,
                              std::string* chosenName = nullptr);

}  // namespace Lumivex
