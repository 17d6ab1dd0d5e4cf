#pragma once
// The recording settings window of the browser user interface as the
// parameters "RecSetting/...": the recording choices of the export sets
// mirrored as lists, the output folder (only a writable folder is taken) and
// its history, the file-name prefix, and the total recording time, held
// within what the output folder's volume can take.
//
// Listeners run on the thread that writes their parameter.

#include <player/app/params/LXParameterManager.h>
#include <player/parameters/exportsets/ExportSettings.h>
#include <player/parameters/names/ParameterTable.h>
#include <player/parameters/recsettings/RecordingVolume.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class COgpPreferences;

namespace Lumivex {

class RecSettingParameters {
public:
    static constexpr int64_t kReserveBytes = 9437184;            // kept free on the volume (9 MiB)
    static constexpr uint64_t kEnoughSpaceBytes = 10485760;      // a recording may start (10 MiB)
    static constexpr int64_t kLongestRecordingSeconds = 21600;   // 6 hours
    static constexpr int64_t kLargestFileBytes = 4293918720;     // 4 GiB - 1 MiB: FAT and PCM files

    struct Hooks {
        // The open device's rate; 0 without a device.
        std::function<double()> deviceSampleRate;
        // The open input device's name; empty without one.
        std::function<std::string()> inputDeviceName;
        std::function<void()> refreshSongInformation;
        // The host hands the phono EQ choice to its recorders and input monitors.
        std::function<void(int)> setPhonoEqType;
        // The 2-channel DAC: sends the input type; the type it reported last.
        std::function<void(int)> sendInputType;
        std::function<int()> reportedInputType;
        // Asks the export window for a folder.
        std::function<void()> requestOutputFolder;
        // Cancels the export manager's current session, if any.
        std::function<void()> cancelExportSession;
    };

    RecSettingParameters(LXParameterManager& registry, ExportSettings& exports, COgpPreferences& settings,
                         const RecordingVolume& volume, TextLookup lookup, Hooks hooks);
    ~RecSettingParameters();
    RecSettingParameters(const RecSettingParameters&) = delete;
    RecSettingParameters& operator=(const RecSettingParameters&) = delete;

    void initialiseValues();
    void refreshFormatLists();
    void refreshOutputFolders();
    // The export sets call this when an item changed: rebuilds the list
    // mirroring it; true for the six mirrored lists.
    bool refreshChoiceList(std::string_view name);
    void updateTotalRecTime();

    // The longest recording possible now in whole seconds; negative when the
    // volume has less than the reserve (or cannot be queried).
    int64_t getMaxRecTimeSeconds() const;
    // "RecSetting/TotalRecTime" in seconds; 0 when it is not a time.
    double getTotalRecTimeSeconds() const;
    bool hasEnoughDiskSpace() const;
    // The DSD format's name at DSD device rates, else the PCM format's.
    std::string getRecordingFormatText() const;
    // 1 at DSD device rates, else the chosen bit depth.
    int getRecordingBitDepth() const;
    // The device rate as an integer; 44100 without a device.
    uint32_t getCurrentDeviceSampleRate() const;
    std::string getSelectedOutputFolder() const;
    // The take's file: the output folder, "RecSetting/RecordingFileName" and
    // the extension of the recording format.
    std::string getRecordingFilePath() const;
    // The phono EQ choice the recording goes through ("RecSetting/PhonoEQType"),
    // as the choice's text; empty when there is no such choice.
    std::string getPhonoEqTypeText() const;
    // The DAC control's one-second timer: the first call starts watching.
    void syncInputType();

private:
    class Listener;
    struct Snapshot {
        int inputType = 0;
        double totalSeconds = 0;
        int prefixType = 0;
        std::string userPrefix;
    };
    void attach(std::string_view name, void (RecSettingParameters::*work)(const ParameterValue&), bool onTrigger);
    void refreshList(std::string_view name, ExportSet set, int index);
    void applyChoice(int index, const ParameterValue& v);
    void setString(std::string_view name, const std::string& value);
    void setInt(std::string_view name, int value);
    std::string stringValue(std::string_view name) const;
    int intValue(std::string_view name) const;
    // The chosen time held within the maximum; updates the follow flag.
    double limitToMaximum(double wanted, double maximum);

    void onOk(const ParameterValue&);
    void onCancel(const ParameterValue&);
    void onShowWindow(const ParameterValue& v);
    void onSelectOutputFolder(const ParameterValue&);
    void onSelectedOutputFolder(const ParameterValue& v);
    void onOutputFolderList(const ParameterValue& v);
    void onFileName(const ParameterValue& v);
    // The prefix a take's file name has unless the user gave one.
    std::string defaultFileName() const;
    void onFileFormat(const ParameterValue& v) { applyChoice(0, v); }
    void onFileFormatDsd(const ParameterValue& v) { applyChoice(1, v); }
    void onFileType(const ParameterValue& v) { applyChoice(2, v); }
    void onSampleRate(const ParameterValue& v) { applyChoice(3, v); }
    void onBitDepth(const ParameterValue& v) { applyChoice(4, v); }
    void onPhonoEqType(const ParameterValue& v);
    void onChangeTotalRecTime(const ParameterValue& v);
    void onInputType(const ParameterValue& v);
    void onFileNamePrefixType(const ParameterValue& v);

    LXParameterManager& registry_;
    ExportSettings& exports_;
    COgpPreferences& settings_;
    const RecordingVolume& volume_;
    TextLookup lookup_;
    Hooks hooks_;
    std::shared_ptr<std::atomic<RecSettingParameters*>> self_;
    std::atomic<bool> followMaximum_{false};
    bool watchingInputType_ = false;
    Snapshot snapshot_;
};

}  // namespace Lumivex
