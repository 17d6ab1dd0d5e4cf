/*
 * Connects the export window's named registry parameters with the parameter sets kept by the
 * holder, in both directions. Writes from the page reach a listener, which either stores a choice
 * in a set or calls one of the window's handlers; the refresh methods then publish the sets back
 * as lists, positions and visibility flags. The sets are the reference and the registry parameters
 * mirror them. State is guarded by the holder's lock, which refreshAll holds while refreshItem
 * takes it again, so that mutex must be recursive. registerParameters has to run before page
 * writes can arrive, while refreshes skip a parameter that is not registered.
 */
#include <player/parameters/exportholder/ExportWindow.h>

#include <player/app/params/LXParameterManager.h>
#include <player/export/ExportManager.h>
#include <player/export/OutputExportSessionBase.h>
#include <player/library/LibraryTables.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/ui/TextHelpers.h>

#include <algorithm>
#include <filesystem>

namespace Lumivex {

namespace {

const char* const kOk = "Export/Ok";
const char* const kCancel = "Export/Cancel";
const char* const kShow = "Export/ShowExportWindow";
const char* const kSource = "Export/Source";
const char* const kSelectFolder = "Export/SelectOutputFolder";
const char* const kSelectedFolder = "Export/SelectedOutputFolder";
const char* const kFolderList = "Export/OutputFolderList";
const char* const kFormat = "Export/FileFormat";
const char* const kType = "Export/FileType";
const char* const kRate = "Export/SampleRate";
const char* const kDepth = "Export/BitDepth";
const char* const kQuality = "Export/Quality";
const char* const kNormalize = "Export/Normalize";
const char* const kDither = "Export/Dither";
const char* const kDitherVisible = "Export/Dither/Visible";
const char* const kFilter = "Export/Filter";
const char* const kFilterVisible = "Export/Filter/Visible";
const char* const kEnable = "Export/Enable";
// 64 times 44100 Hz: 64 * 44100 = 2822400.
constexpr int kDsd64 = 2822400;

}  // namespace

// Takes a choice written on the page into the parameter set behind it. It keeps only the name and
// looks the set up on each write, because the item behind kDepth can change between writes.
class ExportWindowParameter::ChoiceListener : public ParameterBase::Listener {
public:
    ChoiceListener(ExportWindowParameter& window, std::string name) : window_(window), name_(std::move(name)) {}
    // The choice this write asked for, not the parameter read again: the
    // list published meanwhile by another thread (the song source changed,
    // say) stores the set's earlier choice over it, and reading that back
    // would drop the page's choice without a word.
    void valueWritten(ParameterBase& parameter, const ParameterValue& written) override {
        std::lock_guard lock(window_.holder_.lock());
        const auto [set, item] = window_.target(name_);
        // Names without a set and items that are not choices are ignored, so a position is never
        // stored in a text item.
        if (set == nullptr || set->getItemKind(item) != ExportParameter::kChoice) return;
        // The page writes a list position while the set selects by value, so the position is
        // translated through getChoiceValue first.
        set->selectValue(item, set->getChoiceValue(item, written.asInt()));
        // The page is left showing only what the set took, the choice an OK
        // uses: a disabled choice moves to the first enabled one or, with
        // none enabled (or outside the list), the set keeps its own.
        if (set->getSelectedChoice(item) != parameter.getValue().asInt()) window_.refreshItem(name_);
    }

private:
    ExportWindowParameter& window_;
    std::string name_;
};

// Routes the parameters that drive the window itself, not a choice in a set. Values arrive through
// valueChanged and the two buttons through triggered; a name that matches neither chain does
// nothing.
class ExportWindowParameter::ActionListener : public ParameterBase::Listener {
public:
    ActionListener(ExportWindowParameter& window, std::string name) : window_(window), name_(std::move(name)) {}
    void valueChanged(ParameterBase& parameter) override {
        if (name_ == kShow) window_.onShow(parameter.getValue().asInt() == 1);
        else if (name_ == kSelectedFolder) window_.onSelectedFolder(parameter.getValue().asString());
        else if (name_ == kFolderList) window_.onFolderListPosition(parameter.getValue().asInt());
    }
    void triggered(ParameterBase&) override {
        if (name_ == kOk) window_.onOk();
        else if (name_ == kCancel) window_.onCancel();
    }

private:
    ExportWindowParameter& window_;
    std::string name_;
};

ExportWindowParameter::ExportWindowParameter(LXParameterManager& registry, ExportParameterHolder& holder)
    : registry_(registry), holder_(holder) {
    // The lock is held until the folder binding exists too, so no thread that takes it can find
    // the window set but the binding still missing.
    std::lock_guard lock(holder_.lock());
    holder_.setWindow(this);
    folderBinding_ = std::make_unique<ExportParameter::ComponentBinder>(
        holder_.file(), ExportParameter::ComponentBinder::kFolderChooser, [this] { refreshOutputFolders(); });
}

ExportWindowParameter::~ExportWindowParameter() {
    std::lock_guard lock(holder_.lock());
    // The binding's callback captures this window, so it is dropped first, while the members it
    // would use are still alive.
    folderBinding_.reset();
    holder_.setWindow(nullptr);
}

ParameterBase* ExportWindowParameter::get(const char* name) const { return registry_.getParameter(name); }

// Creates the page's parameters and attaches the listeners. Those hold a plain reference to this
// window, so the window must outlive any call made to them.
void ExportWindowParameter::registerParameters() {
    const std::vector<std::string> oneEmpty{""};
    const auto action = [&](LXParameter* p, const char* name) { p->addOwnedListener(new ActionListener(*this, name)); };
    const auto choice = [&](const char* name) {
        // The list starts with a single empty entry; real choices appear once refreshItem
        // publishes them.
        registry_.createListParameter(name, 0, 0, 0, oneEmpty)->addOwnedListener(new ChoiceListener(*this, name));
    };
    action(registry_.createEventParameter(kOk), kOk);
    action(registry_.createEventParameter(kCancel), kCancel);
    action(registry_.createBoolParameter(kShow, false), kShow);
    choice(kSource);
    registry_.createEventParameter(kSelectFolder);
    action(registry_.createStringParameter(kSelectedFolder, ""), kSelectedFolder);
    action(registry_.createListParameter(kFolderList, 0, 0, 0, oneEmpty), kFolderList);
    for (const char* name : {kFormat, kType, kRate, kDepth, kQuality, kNormalize, kDither}) choice(name);
    // The visibility flags and kEnable get no listener: they are outputs, written by refreshItem
    // and updateEnable.
    registry_.createBoolParameter(kDitherVisible, false);
    choice(kFilter);
    registry_.createBoolParameter(kFilterVisible, false);
    registry_.createBoolParameter(kEnable, false);
}

// Maps a page name to the set and item behind it, or to {nullptr, -1} when there is none, as for
// kSelectedFolder. The result should not be kept, since it depends on the current state of the
// file set.
std::pair<ExportParameter*, int> ExportWindowParameter::target(const std::string& name) {
    CommonExportParameter& common = holder_.common();
    FileExportParameter& file = holder_.file();
    if (name == kSource) return {&common, CommonExportParameter::kSource};
    if (name == kFormat) return {&file, FileExportParameter::kFormat};
    if (name == kType) return {&file, FileExportParameter::kType};
    if (name == kRate) return {&file, FileExportParameter::kSampleRate};
    // One page control serves two items: the bit rate while the file set uses bit rates, the bit
    // depth otherwise.
    if (name == kDepth)
        return {&file, file.usesBitRates() ? FileExportParameter::kBitRate : FileExportParameter::kBitDepth};
    if (name == kQuality) return {&file, FileExportParameter::kConverterQuality};
    if (name == kNormalize) return {&common, CommonExportParameter::kNormalizeMode};
    if (name == kDither) return {&common, CommonExportParameter::kDitherType};
    if (name == kFilter) return {&common, CommonExportParameter::kDsdFilter};
    return {nullptr, -1};
}

void ExportWindowParameter::publishValue(const std::string& name, const ExportParameter& set, int item) {
    ParameterBase* p = registry_.getParameter(name);
    if (p == nullptr) return;
    if (set.getItemKind(item) == ExportParameter::kText) {
        p->setValue(ParameterValue::fromString(set.getSelectedText(item)));
        return;
    }
    int position = set.indexOfValue(item, set.getSelectedValue(item));
    // With no choice selected, the position of value 0 is published in place of the selected
    // value's.
    if (set.getSelectedChoice(item) < 0) position = set.indexOfValue(item, 0);
    p->setValue(ParameterValue::fromInt(position));
}

// Publishes the choices together with their enabled state. Each entry is "1" or "0", the ASCII
// record separator 0x1E, then the text. With texts A, B, C and the mask binary 101, the entries
// are 1 A, 0 B, 1 C (separator shown as a space) and the range is 0 to 2. The mask has 64 bits, so
// an item must not have more than 64 choices.
void ExportWindowParameter::publishChoices(const char* name, const ExportParameter& set, int item) {
    ParameterBase* p = get(name);
    if (p == nullptr) return;
    const auto texts = set.getChoiceTexts(item);
    const uint64_t enabled = set.getEnabledChoices(item);
    std::vector<std::string> items;
    for (size_t i = 0; i < texts.size(); ++i)
        items.push_back(std::string(((enabled >> i) & 1u) != 0 ? "1" : "0") + "\x1E" + texts[i]);
    p->setList(items, ParameterValue::fromInt(0), ParameterValue::fromInt(static_cast<int32_t>(items.size()) - 1),
               ParameterValue::fromInt(set.getSelectedChoice(item)));
}

// Publishes one item from its set. True means the name belongs to a set's choice; kSelectedFolder
// returns false even though its folders were refreshed, as does an unknown name.
bool ExportWindowParameter::refreshItem(const std::string& name) {
    std::lock_guard lock(holder_.lock());
    if (name == kSelectedFolder) {
        refreshOutputFolders();
        return false;
    }
    const auto [set, item] = target(name);
    if (set == nullptr) return false;
    for (const char* known : {kSource, kFormat, kType, kRate, kDepth, kQuality, kNormalize, kDither, kFilter})
        if (name == known) publishChoices(known, *set, item);
    // Both flags are recomputed whichever item was refreshed, because they depend on other items:
    // dither on the bit depth, the filter on the sample rate and the source.
    if (ParameterBase* p = get(kDitherVisible)) p->setValue(ParameterValue::fromInt(isDitherApplicable() ? 1 : 0));
    if (ParameterBase* p = get(kFilterVisible)) p->setValue(ParameterValue::fromInt(isDsdFilterApplicable() ? 1 : 0));
    return true;
}

void ExportWindowParameter::refreshAll() {
    // Held across all the steps, so the page is filled from one state of the sets and not from a
    // mix of two.
    std::lock_guard lock(holder_.lock());
    refreshItem(kSource);
    refreshOutputFolders();
    for (const char* name : {kFormat, kType, kRate, kDepth, kQuality, kNormalize, kDither, kFilter}) refreshItem(name);
    updateEnable();
}

void ExportWindowParameter::updateQualityChoices() { refreshItem(kQuality); }

void ExportWindowParameter::refreshOutputFolders() {
    std::lock_guard lock(holder_.lock());
    const std::string folder = holder_.file().getSelectedText(FileExportParameter::kOutputPath);
    if (ParameterBase* p = get(kSelectedFolder)) p->setValue(ParameterValue::fromString(folder));
    auto folders = holder_.getOutputFolderList();
    // The current path must be in the list for the page to select it. With folders /a and /b and
    // the path /c, the list becomes /c, /a, /b and position 0 is published. A path already listed
    // keeps its place, unlike in onSelectedFolder.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.insert(folders.begin(), folder);
        holder_.setOutputFolders(folders);
    }
    int position = -1;
    for (size_t i = 0; i < folders.size(); ++i)
        if (folders[i] == folder) position = static_cast<int>(i);
    if (ParameterBase* p = get(kFolderList))
        p->setList(folders, ParameterValue::fromInt(0), ParameterValue::fromInt(static_cast<int32_t>(folders.size()) - 1),
                   ParameterValue::fromInt(position));
}

bool ExportWindowParameter::isShown() const {
    const ParameterBase* p = get(kShow);
    return p != nullptr && p->getValue().asInt() != 0;
}

void ExportWindowParameter::updateEnable() {
    std::lock_guard lock(holder_.lock());
    // The mask has one bit per source choice, so zero means that no source can be exported and the
    // page is disabled.
    const bool songs = holder_.common().getEnabledChoices(CommonExportParameter::kSource) != 0;
    if (ParameterBase* p = get(kEnable)) p->setValue(ParameterValue::fromInt(songs ? 1 : 0));
}

// The depth is read from the file set, not from the page. Any value other than 16 or 24 hides the
// dither choice.
bool ExportWindowParameter::isDitherApplicable() {
    std::lock_guard lock(holder_.lock());
    const int bits = holder_.file().getBitDepthValue();
    return bits == 16 || bits == 24;
}

// True when the output rate is 176400 or 192000 and each collected song has the sample rate
// kDsd64. A single song at 44100, or one whose record cannot be read, makes it false. It looks
// songs up one by one under the lock and runs on each refreshItem, so refreshAll repeats it nine
// times; the rate test comes first and spares that work for other rates.
bool ExportWindowParameter::isDsdFilterApplicable() {
    std::lock_guard lock(holder_.lock());
    const int rate = holder_.file().getSampleRate();
    if (rate != 176400 && rate != 192000) return false;
    const int source = holder_.common().getSelectedValue(CommonExportParameter::kSource);
    std::vector<uint64_t> ids;
    LumivexPlaylist* table = holder_.songs().collect(source, ids);
    // Source 0 needs at least one song. For other sources an empty collection passes the loop
    // below and gives true.
    if (source == 0 && (table == nullptr || ids.empty())) return false;
    for (uint64_t id : ids) {
        LumivexPlaylistRecord record;
        if (table == nullptr || !table->selectById(record, id) || record.SampleRate != kDsd64) return false;
    }
    return true;
}

void ExportWindowParameter::onShow(bool shown) {
    // Hiding needs no work here, so the 0 that close writes has no further effect.
    if (!shown) return;
    {
        std::lock_guard lock(holder_.lock());
        // The sets are reloaded before refreshAll, which would otherwise publish the choices they
        // held earlier.
        holder_.common().loadFromRegistry();
        holder_.file().loadFromRegistry();
    }
    refreshAll();
}

void ExportWindowParameter::onOk() { holder_.requestFileExport(); }

void ExportWindowParameter::close() {
    if (ParameterBase* p = get(kShow)) p->setValue(ParameterValue::fromInt(0));
}

void ExportWindowParameter::onCancel() {
    // A running session is cancelled first; without one, the window just closes.
    if (ExportSession* session = holder_.manager().getCurrentSession()) session->cancel();
    close();
}

// Stores a folder chosen on the page and moves it to the front of the folder list. If a question
// handler is set and the folder is missing, nothing is stored yet: the answer decides. An empty
// folder skips the check.
void ExportWindowParameter::onSelectedFolder(const std::string& folder) {
    // A folder that is not there is never silently replaced by another one.
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // missing.
    if (holder_.missingFolder && !folder.empty() && !std::filesystem::is_directory(folder, error)) {
        // Counted before the question is even posted: an Ok that follows
        // the folder on the page already finds it open.
        const int question = holder_.beginFolderQuestion();
        holder_.missingFolder(folder, [this, folder, question](bool made) {
            // Once the folder is made, this call runs again and stores it. The question ends only
            // afterwards, so whoever waits for its end finds the new path in place. The callback
            // holds a plain pointer to this window, which must still exist when the answer comes.
            if (made) onSelectedFolder(folder);
            holder_.endFolderQuestion(question, made);
        });
        return;
    }
    holder_.setItemText(holder_.file(), FileExportParameter::kOutputPath, folder);
    // One lock covers reading, reordering and storing the list, so a change made under it by
    // another thread is not lost in between.
    std::lock_guard lock(holder_.lock());
    auto folders = holder_.getOutputFolderList();
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) {
        // Removes all copies before inserting, so the folder appears once: /a, /b, /c with /c
        // chosen becomes /c, /a, /b. The position published below is therefore 0.
        folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
        folders.insert(folders.begin(), folder);
    } else {
        folders.insert(folders.begin(), folder);
    }
    int position = 0;
    for (size_t i = 0; i < folders.size(); ++i)
        if (folders[i] == folder) position = static_cast<int>(i);
    holder_.setOutputFolders(folders);
    if (ParameterBase* p = get(kFolderList))
        p->setList(folders, ParameterValue::fromInt(0), ParameterValue::fromInt(static_cast<int32_t>(folders.size()) - 1),
                   ParameterValue::fromInt(position));
}

// Turns a list position into the output path and leaves the list order alone. A position outside
// the list, such as -1, or 3 with three folders, stores an empty path.
void ExportWindowParameter::onFolderListPosition(int position) {
    const auto folders = holder_.getOutputFolderList();
    const std::string folder =
        position >= 0 && position < static_cast<int>(folders.size()) ? folders[static_cast<size_t>(position)] : "";
    holder_.setItemText(holder_.file(), FileExportParameter::kOutputPath, folder);
}

}  // namespace Lumivex
