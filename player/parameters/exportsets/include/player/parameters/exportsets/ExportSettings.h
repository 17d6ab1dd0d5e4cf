#pragma once
// The export parameter sets as the settings windows see them. The export
// subsystem owns the choices, their enabled state and their persistence; the
// windows mirror an item into a list parameter, write the user's choice back
// and keep the recent-folder lists.

#include <optional>
#include <string>
#include <vector>

namespace Lumivex {

enum class ExportSet { Common, FileExport, Recording, DiscBurn };

// Items of the sets that the windows use.
namespace ExportItemIndex {
inline constexpr int kCommonSource = 0, kCommonNormalize = 2, kCommonDither = 3, kCommonTempFolder = 4,
                     kCommonPhonoEq = 5;
inline constexpr int kFileExportOutputFolder = 0;
inline constexpr int kRecordingPcmFormat = 0, kRecordingDsdFormat = 1, kRecordingFileType = 2,
                     kRecordingSampleRate = 3, kRecordingBitDepth = 4;
inline constexpr int kDiscType = 0, kDiscDrive = 1, kDiscWriteSpeed = 2, kDiscAlbumTitle = 3, kDiscAlbumArtist = 4,
                     kDiscGap = 5;
}  // namespace ExportItemIndex

struct ExportItem {
    bool isText = false;
    std::string text;                  // a text item's text
    std::vector<std::string> choices;  // a choice item's choice texts
    std::vector<bool> enabled;         // parallel to choices
    std::vector<int> values;           // parallel to choices (rates, bit depths); may be empty
    int selected = 0;                  // index of the current choice
    bool visible = true;
    // The current choice's value; fallback when it has none.
    int selectedValue(int fallback) const;
    // The text item's text, or the current choice's text.
    std::string displayText() const;
};

class ExportSettings {
public:
    virtual ~ExportSettings() = default;
    // Null when the set has no item at that index.
    virtual std::optional<ExportItem> item(ExportSet set, int index) const = 0;
    // A folder item stores only an existing folder; the set echoes what it stored.
    virtual void setItemText(ExportSet set, int index, const std::string& text) = 0;
    virtual void selectChoice(ExportSet set, int index, int choice) = 0;
    virtual std::vector<std::string> temporaryFolders() const = 0;
    virtual void setTemporaryFolders(std::vector<std::string> folders) = 0;
    virtual std::vector<std::string> outputFolders() const = 0;
    virtual void setOutputFolders(std::vector<std::string> folders) = 0;
    virtual void loadFromRegistry(ExportSet set) = 0;
    // Writes every item of the set and its folder list (the first ten folders).
    virtual void saveToRegistry(ExportSet set) = 0;
};

// "1" or "0" (enabled), the byte 0x1E, the choice text; one item per choice.
std::vector<std::string> formatChoiceItems(const std::vector<std::string>& texts, const std::vector<bool>& enabled);
// The list items of an export item: its choices, or none for a text item.
std::vector<std::string> makeChoiceItems(const ExportItem& item);
// The list value of an item: its current choice; -1 for a text item; 0 when absent.
int choiceListValue(const std::optional<ExportItem>& item);

// Every entry equal to entry moves to the front (in their order); a new one is inserted there.
void moveOrInsertAtFront(std::vector<std::string>& list, const std::string& entry);

// An existing directory the process may write into: folders that a client
// names are accepted only so.
bool isWritableFolder(const std::string& path);

}  // namespace Lumivex
