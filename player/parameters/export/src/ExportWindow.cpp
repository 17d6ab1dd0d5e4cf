/*
 * Connects the export settings, kept in a common and a file set, with the named parameters of a
 * registry, and starts file exports from them. A changed parameter goes through a ChoiceListener
 * or ActionListener into a set; the set tells the holder, which has the window publish the new
 * lists and visibility flags. Ok queues a job that the holder's timer runs; it copies the settings
 * into options and hands a session to the export manager. Settings are stored once a session has
 * started and read again when the window is shown. Nested calls take the holder's lock again on
 * the same thread, so it has to be recursive.
 */
#include <player/parameters/export/ExportWindow.h>

#include <player/app/params/LXParameterManager.h>
#include <player/export/ExportManager.h>
#include <player/export/FileExportSession.h>
#include <player/library/LibraryTables.h>

#include <algorithm>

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
// 64 times 44100 Hz, the one sample rate isDsdFilterApplicable() accepts for a song.
constexpr int kDsd64 = 2822400;

}  // namespace

// ---------------------------------------------------------------- holder

ExportParameterHolder::ExportParameterHolder(ExportManager& manager, ExportSongSource& songs, ExportTextLookup lookup,
                                             CommonExportParameter::SourceCheck sources)
    : manager_(manager), songs_(songs), common_(lookup, std::move(sources)), file_(lookup) {
    // From here on a change in either set arrives at itemChanged(), whether a parameter, a reload
    // or other code made it.
    common_.addListener(this);
    file_.addListener(this);
}

// The timer stops before anything else so that timerCallback() does not start on a holder being
// torn down. Jobs still queued are dropped without being run.
ExportParameterHolder::~ExportParameterHolder() {
    stopTimer();
    common_.removeListener(this);
    file_.removeListener(this);
}

// The set tells its listeners from within setText(), so itemChanged() and the window's refresh run
// while this thread holds lock_.
bool ExportParameterHolder::setItemText(ExportParameter& set, int item, const std::string& text) {
    std::lock_guard lock(lock_);
    return set.setText(item, text);
}

std::vector<std::string> ExportParameterHolder::getOutputFolders() {
    std::lock_guard lock(lock_);
    return file_.getOutputPaths();
}

void ExportParameterHolder::setOutputFolders(std::vector<std::string> folders) {
    std::lock_guard lock(lock_);
    file_.setOutputPaths(std::move(folders));
}

// window_ is null before the window is built and after it is destroyed; changes made then are kept
// in the set but not published. An empty name means the item has no parameter in the window.
void ExportParameterHolder::itemChanged(ExportParameter& set, int item) {
    if (window_ == nullptr) return;
    const std::string name = window_->nameOf(set, item);
    if (!name.empty()) window_->refreshItem(name);
}

// The export does not start in the caller, which is a parameter callback when Ok is pressed, but
// when the timer fires. Two requests made before that leave two jobs, and both run in the same
// callback.
void ExportParameterHolder::requestFileExport() {
    {
        std::lock_guard lock(jobsLock_);
        jobs_.emplace_back([this] { startFileExport(); });
    }
    startTimer(100);
}

void ExportParameterHolder::timerCallback() {
    // Makes the timer fire once per request. It has to stop before the swap: a request arriving
    // after the swap starts the timer again, and stopping it later would leave that job waiting.
    stopTimer();
    std::deque<std::function<void()>> due;
    {
        std::lock_guard lock(jobsLock_);
        // The jobs are moved out so that they run without jobsLock_; a job may then queue another
        // one without blocking on itself.
        due.swap(jobs_);
    }
    for (auto& job : due) job();  // every job that was pending runs
}

// Copies the choices into plain values, so that a session is not affected by later changes in the
// window. The caller holds the lock, since both sets are read in several steps.
FileExportOptions ExportParameterHolder::makeOptions(const CommonExportParameter& common,
                                                     const FileExportParameter& file) {
    FileExportOptions o;
    o.source = common.getSelectedValue(CommonExportParameter::kSource);
    o.normalizeMode = common.getSelectedValue(CommonExportParameter::kNormalizeMode);
    o.dsdFilter = common.getSelectedValue(CommonExportParameter::kDsdFilter);
    o.ditherType = common.getSelectedValue(CommonExportParameter::kDitherType);
    o.outputPath = file.getSelectedText(FileExportParameter::kOutputPath);
    o.formatName = file.getFileFormatName();
    o.fileType = file.getSelectedValue(FileExportParameter::kType);
    o.sampleRate = file.getSampleRate();
    o.bitDepth = file.getBitDepthValue();
    o.bitRate = file.getBitRate();
    // A negative quality is passed on as 0: -1 becomes 0, while 2 stays 2.
    o.converterQuality = std::max(0, file.getConverterQuality());
    return o;
}

// The lock covers the copying of the settings and, later, the saving, but not the preparation and
// start of the session, so the window can still be refreshed meanwhile. If either step fails,
// false is returned and the stored settings stay as they were.
bool ExportParameterHolder::startFileExport() {
    FileExportOptions options;
    {
        std::lock_guard lock(lock_);
        options = makeOptions(common_, file_);
    }
    auto session = std::make_unique<FileExportSession>(songs_, options);
    if (!manager_.prepareSession(*session)) return false;
    // startSession() takes a pointer to the base class, so ownership moves to one first. Whatever
    // owned still holds on return is destroyed.
    std::unique_ptr<ExportSession> owned(std::move(session));
    if (!manager_.startSession(owned)) return false;
    std::lock_guard lock(lock_);
    file_.saveAll();
    common_.saveAll();
    return true;
}

// ---------------------------------------------------------------- window

class ExportWindowParameter::ChoiceListener : public ParameterBase::Listener {
public:
    // Keeps the parameter's name and not a set and item, because kDepth stands for a different
    // item depending on the file format. The name is resolved anew at each change.
    ChoiceListener(ExportWindowParameter& window, std::string name) : window_(window), name_(std::move(name)) {}
    void valueChanged(ParameterBase& parameter) override {
        // Held from the lookup to the selection, so that the format cannot change between choosing
        // the item and setting it.
        std::lock_guard lock(window_.holder_.lock());
        const auto [set, item] = window_.target(name_);
        if (set == nullptr || set->getItemKind(item) != ExportParameter::kChoice) return;
        // The parameter carries a position in the published list, while the set selects by value.
        // The DSD filter's values are 2, 1, 0, so position 0 selects 2.
        const int position = parameter.getValue().asInt();
        set->selectValue(item, set->getChoiceValue(item, position));
    }

private:
    ExportWindowParameter& window_;
    std::string name_;
};

class ExportWindowParameter::ActionListener : public ParameterBase::Listener {
public:
    // Events arrive through triggered() and parameters with a value through valueChanged(), which
    // is why the names are split between the two. A name that is not compared in the method called
    // has no effect.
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
    holder_.setWindow(this);
}

ExportWindowParameter::~ExportWindowParameter() { holder_.setWindow(nullptr); }

// The result may be null when no such parameter is registered; the callers in this class test it
// before use.
ParameterBase* ExportWindowParameter::get(const char* name) const { return registry_.getParameter(name); }

void ExportWindowParameter::registerParameters() {
    // Gives each list one valid position, 0, until a refresh publishes the real entries.
    const std::vector<std::string> oneEmpty{""};
    // The listener created here belongs to the parameter it is added to, so the window keeps no
    // pointer to it.
    const auto action = [&](LXParameter* p, const char* name) { p->addOwnedListener(new ActionListener(*this, name)); };
    const auto choice = [&](const char* name) {
        registry_.createListParameter(name, 0, 0, 0, oneEmpty)->addOwnedListener(new ChoiceListener(*this, name));
    };
    action(registry_.createEventParameter(kOk), kOk);
    action(registry_.createEventParameter(kCancel), kCancel);
    action(registry_.createBoolParameter(kShow, false), kShow);
    choice(kSource);
    // Registered without a listener: this class does not react to the event.
    registry_.createEventParameter(kSelectFolder);
    action(registry_.createStringParameter(kSelectedFolder, ""), kSelectedFolder);
    action(registry_.createListParameter(kFolderList, 0, 0, 0, oneEmpty), kFolderList);
    for (const char* name : {kFormat, kType, kRate, kDepth, kQuality, kNormalize, kDither}) choice(name);
    registry_.createBoolParameter(kDitherVisible, false);
    choice(kFilter);
    registry_.createBoolParameter(kFilterVisible, false);
    registry_.createBoolParameter(kEnable, false);
}

// Finds the set and item behind a parameter name. The answer for kDepth depends on the current
// format, so callers hold the holder's lock while they look it up and use it.
std::pair<ExportParameter*, int> ExportWindowParameter::target(const std::string& name) {
    CommonExportParameter& common = holder_.common();
    FileExportParameter& file = holder_.file();
    if (name == kSource) return {&common, CommonExportParameter::kSource};
    if (name == kFormat) return {&file, FileExportParameter::kFormat};
    if (name == kType) return {&file, FileExportParameter::kType};
    if (name == kRate) return {&file, FileExportParameter::kSampleRate};
    // One parameter serves two items: with MP3 it lists bit rates, with WAV bit depths.
    if (name == kDepth)
        return {&file, file.usesBitRates() ? FileExportParameter::kBitRate : FileExportParameter::kBitDepth};
    if (name == kQuality) return {&file, FileExportParameter::kConverterQuality};
    if (name == kNormalize) return {&common, CommonExportParameter::kNormalizeMode};
    if (name == kDither) return {&common, CommonExportParameter::kDitherType};
    if (name == kFilter) return {&common, CommonExportParameter::kDsdFilter};
    return {nullptr, -1};
}

// The reverse of target(). Item numbers have meaning only within their set, so the set is
// identified by its address first; any set other than the file set is treated as the common one.
// Bit depth and bit rate both lead to kDepth, and target() then picks the one in use.
std::string ExportWindowParameter::nameOf(const ExportParameter& set, int item) {
    if (&set == &holder_.file()) {
        switch (item) {
            case FileExportParameter::kOutputPath: return kSelectedFolder;
            case FileExportParameter::kFormat: return kFormat;
            case FileExportParameter::kType: return kType;
            case FileExportParameter::kSampleRate: return kRate;
            case FileExportParameter::kBitDepth:
            case FileExportParameter::kBitRate: return kDepth;
            case FileExportParameter::kConverterQuality: return kQuality;
            default: return {};
        }
    }
    switch (item) {
        case CommonExportParameter::kSource: return kSource;
        case CommonExportParameter::kDsdFilter: return kFilter;
        case CommonExportParameter::kNormalizeMode: return kNormalize;
        case CommonExportParameter::kDitherType: return kDither;
        default: return {};
    }
}

// Publishes all choices, including disabled ones, because positions in the list must match those
// getChoiceValue() takes. Each entry is a flag, the separator \x1E and the text. With depths 16
// and 24 enabled, the fourth entry is 0, the separator and "32 bit (float)". Bit i of the mask
// belongs to text i, so a list can have at most 64 entries. An empty list gets the upper bound -1.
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

// Returns true just for choice items; the folder is refreshed too but reports false, as does an
// unknown name.
bool ExportWindowParameter::refreshItem(const std::string& name) {
    std::lock_guard lock(holder_.lock());
    if (name == kSelectedFolder) {
        refreshOutputFolders();
        return false;
    }
    const auto [set, item] = target(name);
    if (set == nullptr) return false;
    // This list has to name each parameter target() can resolve, or its choices would not be
    // published.
    for (const char* known : {kSource, kFormat, kType, kRate, kDepth, kQuality, kNormalize, kDither, kFilter})
        if (name == known) publishChoices(known, *set, item);
    // Both visibility flags are worked out after any choice, since they depend on depth, sample
    // rate and source, and a cascade can change these. Choosing 192000 Hz, for example, can make
    // the filter visible.
    if (ParameterBase* p = get(kDitherVisible)) p->setValue(ParameterValue::fromInt(isDitherApplicable() ? 1 : 0));
    if (ParameterBase* p = get(kFilterVisible)) p->setValue(ParameterValue::fromInt(isDsdFilterApplicable() ? 1 : 0));
    return true;
}

void ExportWindowParameter::refreshAll() {
    // One lock around the whole refresh keeps the lists consistent with each other. kEnable is
    // renewed here and not by refreshItem().
    std::lock_guard lock(holder_.lock());
    refreshItem(kSource);
    refreshOutputFolders();
    for (const char* name : {kFormat, kType, kRate, kDepth, kQuality, kNormalize, kDither, kFilter}) refreshItem(name);
    updateEnable();
}

void ExportWindowParameter::refreshOutputFolders() {
    std::lock_guard lock(holder_.lock());
    const std::string folder = holder_.file().getSelectedText(FileExportParameter::kOutputPath);
    if (ParameterBase* p = get(kSelectedFolder)) p->setValue(ParameterValue::fromString(folder));
    auto folders = holder_.getOutputFolders();
    // The selected folder must be in the list to have a position. With "/a" and "/b" listed and
    // "/c" selected, the list becomes "/c", "/a", "/b" and the position 0; with "/b" selected, the
    // order stays and the position is 1.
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

void ExportWindowParameter::updateEnable() {
    std::lock_guard lock(holder_.lock());
    // The mask has a bit per source, so one available source is enough.
    const bool songs = holder_.common().getEnabledChoices(CommonExportParameter::kSource) != 0;
    if (ParameterBase* p = get(kEnable)) p->setValue(ParameterValue::fromInt(songs ? 1 : 0));
}

// True for 16 and 24 bit, false for 1 bit DSD and other depths. With a bit rate format the answer
// follows the depth getBitDepthValue() reports.
bool ExportWindowParameter::isDitherApplicable() {
    std::lock_guard lock(holder_.lock());
    const int bits = holder_.file().getBitDepthValue();
    return bits == 16 || bits == 24;
}

bool ExportWindowParameter::isDsdFilterApplicable() {
    std::lock_guard lock(holder_.lock());
    const int rate = holder_.file().getSampleRate();
    // Tested first, so that the songs are collected and read just for the two rates that can use
    // the filter.
    if (rate != 176400 && rate != 192000) return false;
    const int source = holder_.common().getSelectedValue(CommonExportParameter::kSource);
    std::vector<uint64_t> ids;
    LumivexPlaylist* table = holder_.songs().collect(source, ids);
    // Source 0 needs at least one song. For another source an empty id list skips the loop and
    // gives true.
    if (source == 0 && (table == nullptr || ids.empty())) return false;
    for (uint64_t id : ids) {
        LumivexPlaylistRecord record;
        // One song that cannot be read or has another rate decides for all: two songs at 2822400
        // Hz and one at 5644800 Hz give false.
        if (table == nullptr || !table->selectById(record, id) || record.SampleRate != kDsd64) return false;
    }
    return true;
}

void ExportWindowParameter::onShow(bool shown) {
    // Hiding changes nothing in the sets. Choices that were not saved by a started export are
    // replaced by the stored ones at the next showing.
    if (!shown) return;
    {
        std::lock_guard lock(holder_.lock());
        holder_.common().loadFromRegistry();
        holder_.file().loadFromRegistry();
    }
    refreshAll();
}

void ExportWindowParameter::onOk() {
    // While a session runs, Ok is ignored and the window stays open.
    if (holder_.manager().isSessionRunning()) return;
    if (ParameterBase* p = get(kShow)) p->setValue(ParameterValue::fromInt(0));
    holder_.requestFileExport();
}

void ExportWindowParameter::onCancel() {
    // There is no current session when nothing is being exported; Cancel then just closes the
    // window.
    if (ExportSession* session = holder_.manager().getCurrentSession()) session->cancel();
    if (ParameterBase* p = get(kShow)) p->setValue(ParameterValue::fromInt(0));
}

void ExportWindowParameter::onSelectedFolder(const std::string& folder) {
    holder_.setItemText(holder_.file(), FileExportParameter::kOutputPath, folder);
    std::lock_guard lock(holder_.lock());
    auto folders = holder_.getOutputFolders();
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) {
        // Moves a known folder to the front: "/a", "/b" with "/b" chosen becomes "/b", "/a".
        // Removing all its copies first keeps it from being listed twice, so the position found
        // below is 0 in both branches.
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

void ExportWindowParameter::onFolderListPosition(int position) {
    // Works on a copy, so the range test and the access see the same list even if it changes
    // meanwhile. A position outside it, such as -1, or 3 in a list of three, yields an empty
    // folder text.
    const auto folders = holder_.getOutputFolders();
    const std::string folder =
        position >= 0 && position < static_cast<int>(folders.size()) ? folders[static_cast<size_t>(position)] : "";
    holder_.setItemText(holder_.file(), FileExportParameter::kOutputPath, folder);
}

}  // namespace Lumivex
