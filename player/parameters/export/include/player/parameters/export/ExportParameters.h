#pragma once
// The option sets of the export windows: numbered items, each a choice item
// (an ordered list of choices with values, texts and enabled flags, one of
// them selected) or a text item (a folder). Choice lists are computed on each
// call from the writers' capability lists and the other items, so a change
// of one item cascades into the items after it and the selected combination
// is always one the chosen writer supports. Items are kept as values of the
// application's settings key.
//
// A set takes no lock: one thread at a time changes or reads it. Copies
// (which sessions take) start without listeners.
#include <shared/support/CZRTListenerOwner.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumivex {

class ExportParameter;

class ExportParameterListener {
public:
    virtual ~ExportParameterListener() = default;
    // After the new selection or text is stored, before dependants are re-applied.
    virtual void itemChanged(ExportParameter& set, int item) = 0;
};

// Localised texts of the choice keys; the key itself without a lookup.
using ExportTextLookup = std::function<std::string(std::string_view key)>;

class ExportParameter {
public:
    enum Kind : int { kNoItem = -1, kChoice = 0, kText = 1 };

    // A part of a window bound to the set for as long as it lives: the
    // folder chooser that shows the set's folder list, or another view of it.
    class ComponentBinder {
    public:
        enum Kind : int { kFolderChooser = 0, kOtherComponent = 1 };
        ComponentBinder(ExportParameter& set, Kind kind, std::function<void()> refresh);
        ~ComponentBinder();
        ComponentBinder(const ComponentBinder&) = delete;
        ComponentBinder& operator=(const ComponentBinder&) = delete;
        Kind getKind() const { return kind_; }
        void refresh() const {
            if (refresh_) refresh_();
        }

    private:
        ExportParameter& set_;
        Kind kind_;
        std::function<void()> refresh_;
    };

    explicit ExportParameter(int items);
    ExportParameter(const ExportParameter& other);
    ExportParameter& operator=(const ExportParameter&) = delete;
    virtual ~ExportParameter() = default;

    int getItemCount() const { return static_cast<int>(selected_.size()); }

    virtual int getItemKind(int item) const = 0;
    virtual std::vector<int> getChoiceValues(int item) const = 0;
    virtual std::vector<std::string> getChoiceTexts(int item) const = 0;
    // Bit i set: choice i may be selected.
    virtual uint64_t getEnabledChoices(int item) const = 0;
    // Moves a proposal that is not enabled to the first enabled choice; true
    // when the result is a valid position.
    virtual bool fixChoice(int item, int& position) const;
    // Accepts (and may correct) a text for a text item.
    virtual bool validateText(int item, std::string& text) const;
    // Re-applies the items that depend on this one.
    virtual void onItemChanged(int item);
    // The settings value name; empty: not stored.
    virtual std::string getRegistryName(int item) const = 0;
    virtual void saveExtra() {}
    virtual void loadExtra() {}

    int getSelectedChoice(int item) const;
    int getSelectedValue(int item) const;
    std::string getSelectedText(int item) const;
    int getChoiceValue(int item, int position) const;
    int indexOfValue(int item, int value) const;
    // Every successful call tells the listeners, also when nothing changed.
    bool setChoice(int item, int position);
    // An unknown value re-applies the current choice.
    bool selectValue(int item, int value);
    // The value at a list position, as the browser sends positions.
    bool selectChoiceAt(int item, int position);
    // Text items: validated text; choice items: the choice with exactly that text.
    bool setText(int item, const std::string& text);

    void saveItem(int item) const;
    void saveAll();
    void loadFromRegistry();

    // A copy of the set's folder list (output folders of the file export,
    // temporary folders of the common set; none for the others), most recent first.
    virtual std::vector<std::string> copyList() const { return {}; }
    // Refreshes the first component bound to the set as a folder chooser;
    // 0 when there is none, else 1.
    int refreshFolderBinding();
    // The choices of item 0 (the song source) are read again: its choice
    // texts and enabled states follow what the program shows now. The
    // selection stays; the listeners are told, so the windows show the list again.
    void refreshFirstItemList();

    void addListener(ExportParameterListener* listener) { listeners_.addListener(listener); }
    void removeListener(ExportParameterListener* listener) { listeners_.removeListener(listener); }

protected:
    static bool isEnabled(uint64_t enabled, int position) {
        return position >= 0 && position < 64 && ((enabled >> position) & 1u) != 0;
    }
    static int firstEnabled(uint64_t enabled, int count);
    // Recent folders: REG_SZ values prefix0 .. prefix9, most recent first.
    static void saveFolderList(const std::string& prefix, const std::vector<std::string>& list);
    static std::vector<std::string> loadFolderList(const std::string& prefix);
    // An existing folder as a full path: the text, else its legal form, else
    // `current`, else `fallback` (taken even when it does not exist).
    static std::string correctFolder(const std::string& text, const std::string& current, const std::string& fallback);

private:
    std::vector<int> selected_;
    std::vector<std::string> texts_;
    CZRTListenerOwner<ExportParameterListener> listeners_;
    // Not copied: a copy is bound to nothing.
    std::vector<ComponentBinder*> binders_;
};

// The export window's file options.
class FileExportParameter : public ExportParameter {
public:
    enum Item : int { kOutputPath = 0, kFormat, kType, kSampleRate, kBitDepth, kBitRate, kConverterQuality };
    // The user's Music folder, the default destination.
    static std::string musicFolder();

    explicit FileExportParameter(ExportTextLookup lookup = {});
    FileExportParameter(const FileExportParameter& other) = default;

    int getItemKind(int item) const override;
    std::vector<int> getChoiceValues(int item) const override;
    std::vector<std::string> getChoiceTexts(int item) const override;
    uint64_t getEnabledChoices(int item) const override;
    bool fixChoice(int item, int& position) const override;
    bool validateText(int item, std::string& text) const override;
    void onItemChanged(int item) override;
    std::string getRegistryName(int item) const override;
    void saveExtra() override;
    void loadExtra() override;

    // "WAV", "DSF", ...; empty without a valid format.
    std::string getFileFormatName() const;
    int getSampleRate() const;
    int getChannelCount() const;
    bool usesBitRates() const;
    int getBitDepthValue() const;
    int getBitRate() const;
    int getConverterQuality() const;
    std::vector<std::string> copyList() const override { return outputPaths_; }
    void setOutputPaths(std::vector<std::string> paths) { outputPaths_ = std::move(paths); }

private:
    int highestEnabledDepth() const;
    std::vector<uint32_t> bitRates() const;

    ExportTextLookup lookup_;
    std::vector<int> formats_;
    std::vector<std::string> outputPaths_;
};

// The file options of the recording settings window: the PCM and DSD file
// formats, file type, sample rate and bit depth. Types, rates and depths
// follow the PCM format's writer.
class RecordingParameter : public ExportParameter {
public:
    enum Item : int { kPcmFormat = 0, kDsdFormat, kType, kSampleRate, kBitDepth };

    explicit RecordingParameter(ExportTextLookup lookup = {});
    RecordingParameter(const RecordingParameter& other) = default;

    int getItemKind(int item) const override;
    std::vector<int> getChoiceValues(int item) const override;
    std::vector<std::string> getChoiceTexts(int item) const override;
    uint64_t getEnabledChoices(int item) const override;
    bool fixChoice(int item, int& position) const override;
    void onItemChanged(int item) override;
    std::string getRegistryName(int item) const override;

    // The DSD format's name ("DSDIFF", ...) with the flag, else the PCM format's.
    std::string getFileFormatName(bool dsd) const;
    int getSampleRate() const;
    int getChannelCount() const;
    int getBitDepthValue() const;

private:
    ExportTextLookup lookup_;
};

// What the disc burn set needs of the disc burner: its drives, the disc in
// the open drive and the write speed. Calls that touch the drive take the
// burner's lock themselves.
struct DiscDriveInfo {
    std::string path, vendor, product;
    bool writesCdR = false, writesDvdR = false;
};

class DiscBurnDrives {
public:
    virtual ~DiscBurnDrives() = default;
    virtual std::vector<DiscDriveInfo> drives() = 0;
    // Opens the drive at that position of the list; false when it cannot.
    virtual bool selectDrive(int position) = 0;
    // The inserted disc's type code: -2 in transition, -1 none, 0 unknown.
    virtual int discType() = 0;
    // The open drive's write speeds (KB/s) for the inserted disc.
    virtual std::vector<int> writeSpeeds() = 0;
    virtual void setRequestedWriteSpeed(int kilobytesPerSecond) = 0;
    // The open drive may not honour gaps between tracks.
    virtual bool gapSettingsMayFail() = 0;
    virtual void rescanDrives() = 0;
};

// The disc burn window's options: disc format, drive, write speed, album
// title and artist, gap between songs and erase mode; it works on the burner
// for the drive list, the inserted disc and the write speed.
class DiscBurnParameter : public ExportParameter {
public:
    enum Item : int { kFormat = 0, kDrive, kWriteSpeed, kAlbumTitle, kAlbumArtist, kGap, kEraseMode };
    // The songs whose album texts fill the album items: the current song
    // (currentOnly) or the current playlist's songs, each as (album, album artist, artist).
    struct AlbumTexts {
        std::string album, albumArtist, artist;
    };
    using AlbumSource = std::function<std::vector<AlbumTexts>(bool currentOnly)>;

    DiscBurnParameter(DiscBurnDrives& drives, ExportTextLookup lookup = {}, AlbumSource albums = {});
    DiscBurnParameter(const DiscBurnParameter& other) = default;

    int getItemKind(int item) const override;
    std::vector<int> getChoiceValues(int item) const override;
    std::vector<std::string> getChoiceTexts(int item) const override;
    uint64_t getEnabledChoices(int item) const override;
    bool fixChoice(int item, int& position) const override;
    bool validateText(int item, std::string& text) const override;
    void onItemChanged(int item) override;
    std::string getRegistryName(int item) const override;
    void saveExtra() override;
    void loadExtra() override;

    // 0 audio CD, 1 DSD disc; -1 without a selection.
    int getDiscType() const;
    int getDiscSampleRate() const;
    int getDiscBitDepth() const;
    float getGapSeconds() const;
    int getWriteSpeed() const { return getSelectedValue(kWriteSpeed); }
    int getEraseMode() const { return getSelectedValue(kEraseMode); }
    int getDriveChoice() const { return getSelectedChoice(kDrive); }
    std::string getAlbumTitle() const { return getSelectedText(kAlbumTitle); }
    std::string getAlbumArtist() const { return getSelectedText(kAlbumArtist); }
    bool isDriveUsable(int position) const;
    void refreshDrives() { drives_->rescanDrives(); }
    void setAlbumInfoFromSongs(bool currentOnly);
    void setHideWarningsForDrive();
    void clearDriveWarnings();
    bool shouldShowGapWarning() const;
    const std::vector<std::string>& getDriveWarningsHidden() const { return noWarningDrives_; }
    // "x2.4", "x16": a speed as a multiple of the format's unit.
    static std::string speedText(int kilobytesPerSecond, bool dsdDisc);

private:
    std::vector<std::string> driveTexts() const;
    std::vector<int> speeds() const;

    DiscBurnDrives* drives_;
    ExportTextLookup lookup_;
    AlbumSource albums_;
    std::vector<std::string> noWarningDrives_;
};

// The options file export shares with disc burning.
class CommonExportParameter : public ExportParameter {
public:
    enum Item : int { kSource = 0, kDsdFilter, kNormalizeMode, kDitherType, kTempDirectory, kPhonoEqType };
    // Whether the host has a current song and whether the current playlist
    // (not the library) holds songs: the two sources that may be chosen.
    using SourceCheck = std::function<bool(int source)>;
    // Whether the song list shows the disc group: source 1 is then named
    // "Selected Disc" rather than "Selected Playlist".
    using DiscShown = std::function<bool()>;

    explicit CommonExportParameter(ExportTextLookup lookup = {}, SourceCheck sources = {}, DiscShown discShown = {});
    CommonExportParameter(const CommonExportParameter& other) = default;

    int getItemKind(int item) const override;
    std::vector<int> getChoiceValues(int item) const override;
    std::vector<std::string> getChoiceTexts(int item) const override;
    uint64_t getEnabledChoices(int item) const override;
    bool validateText(int item, std::string& text) const override;
    std::string getRegistryName(int item) const override;
    void saveExtra() override;
    void loadExtra() override;

    // The recent temporary folders, most recent first.
    std::vector<std::string> copyList() const override { return tempFolders_; }
    void setTempFolders(std::vector<std::string> folders) { tempFolders_ = std::move(folders); }

private:
    ExportTextLookup lookup_;
    SourceCheck sources_;
    DiscShown discShown_;
    std::vector<std::string> tempFolders_;
};

}  // namespace Lumivex
