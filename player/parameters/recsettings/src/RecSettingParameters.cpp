/*
 * Keeps the recording settings window's parameters and the export sets in step. Writing a
 * parameter runs its handler on the same thread; the handler checks the value, stores it in the
 * export sets or passes it to a hook, and may write further parameters, so handlers nest and the
 * order of writes matters. Opening the window reloads the stored values and takes a snapshot; OK
 * saves, Cancel writes the snapshot back. The recording time is recomputed whenever the folder,
 * sample rate or bit depth changes, and it either follows the maximum or stays at the user's
 * choice.
 */
#include <player/parameters/recsettings/RecSettingParameters.h>
#include <player/app/params/OwnerListener.h>
#include <player/app/support/WideText.h>
#include <player/audiofile/formats/ExportFormats.h>

#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ValueTexts.h>

#include <shared/support/COgpPreferences.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <filesystem>

namespace Lumivex {

namespace N = ParameterName::RecSetting;
using namespace ExportItemIndex;

namespace {

// 64 times 44100 Hz. Device rates from here up are recorded as DSD, with one bit per sample.
constexpr uint32_t kDsdRateHz = 2822400;
// The default prefix of a take's file name, in the user's language: the
// word the recordings' playlist is shown by.
constexpr const char* kDefaultFileNameKey = "Recording_Recording";
constexpr const char* kDefaultFileName = "Recording";

struct Mirror {
    std::string_view name;
    ExportSet set;
    int index;
};
// The header's handlers pass the literal indexes 0 to 4 to applyChoice, so the Recording constants
// used here must keep those same values. The phono EQ row is the only one outside the Recording
// set.
constexpr Mirror kMirrors[] = {
    {N::FileFormat, ExportSet::Recording, kRecordingPcmFormat},
    {N::FileFormatDsd, ExportSet::Recording, kRecordingDsdFormat},
    {N::FileType, ExportSet::Recording, kRecordingFileType},
    {N::SampleRate, ExportSet::Recording, kRecordingSampleRate},
    {N::BitDepth, ExportSet::Recording, kRecordingBitDepth},
    {N::PhonoEQType, ExportSet::Common, kCommonPhonoEq},
};

// Searches from the back, so of equal entries the last one wins: in {A, B, A}, A gives 2. An
// absent entry gives -1.
int lastIndexOf(const std::vector<std::string>& list, const std::string& entry) {
    for (int i = static_cast<int>(list.size()) - 1; i >= 0; --i)
        if (list[i] == entry) return i;
    return -1;
}

std::u16string toUtf16(const std::string& text) {
    const juce::String s = juce::String::fromUTF8(text.c_str());
    // Copies up to the terminating zero while s still owns the converted text.
    return std::u16string(reinterpret_cast<const char16_t*>(s.toUTF16().getAddress()));
}

std::string readString(const COgpPreferences& settings, std::string_view name) {
    char16_t buffer[1023] = {};
    settings.getString(name, buffer, 1023, u"");
    // One UTF-16 unit needs at most 3 bytes in UTF-8 (a surrogate pair takes 4 for its two units),
    // plus one byte for the terminator.
    char text[1023 * 3 + 1];
    return std::string(text, wideToUtf8(buffer, text, sizeof text));
}

}  // namespace

class RecSettingParameters::Listener final : public OwnerListener<RecSettingParameters> {
public:
    using OwnerListener::OwnerListener;
};

// Only attaches the handlers; no value is loaded until initialiseValues runs, directly or when the
// window opens. The handlers share self_ instead of holding a plain pointer to this object. The
// three command parameters, Ok, Cancel and SelectOutputFolder, are attached with onTrigger set.
RecSettingParameters::RecSettingParameters(LXParameterManager& registry, ExportSettings& exports,
                                           COgpPreferences& settings, const RecordingVolume& volume, TextLookup lookup,
                                           Hooks hooks)
    : registry_(registry),
      exports_(exports),
      settings_(settings),
      volume_(volume),
      lookup_(std::move(lookup)),
      hooks_(std::move(hooks)),
      self_(std::make_shared<std::atomic<RecSettingParameters*>>(this)) {
    using R = RecSettingParameters;
    attach(N::Ok, &R::onOk, true);
    attach(N::Cancel, &R::onCancel, true);
    attach(N::ShowRecSettingWindow, &R::onShowWindow, false);
    attach(N::SelectOutputFolder, &R::onSelectOutputFolder, true);
    attach(N::SelectedOutputFolder, &R::onSelectedOutputFolder, false);
    attach(N::OutputFolderList, &R::onOutputFolderList, false);
    attach(N::FileName, &R::onFileName, false);
    attach(N::FileFormat, &R::onFileFormat, false);
    attach(N::FileFormatDsd, &R::onFileFormatDsd, false);
    attach(N::FileType, &R::onFileType, false);
    attach(N::SampleRate, &R::onSampleRate, false);
    attach(N::BitDepth, &R::onBitDepth, false);
    attach(N::PhonoEQType, &R::onPhonoEqType, false);
    attach(N::ChangeTotalRecTime, &R::onChangeTotalRecTime, false);
    attach(N::InputType, &R::onInputType, false);
    attach(N::FileNamePrefixType, &R::onFileNamePrefixType, false);
}

// The listeners stay with their parameters and are not removed here. Clearing the shared pointer
// is how they can tell that their owner is gone.
RecSettingParameters::~RecSettingParameters() { self_->store(nullptr); }

void RecSettingParameters::attach(std::string_view name, void (RecSettingParameters::*work)(const ParameterValue&),
                                  bool onTrigger) {
    // A parameter that is not registered is skipped silently; the setters below do the same, and
    // the getters return an empty string or 0.
    if (auto* p = registry_.getParameter(name)) p->addOwnedListener(new Listener(self_, work, onTrigger));
}

void RecSettingParameters::setString(std::string_view name, const std::string& value) {
    if (auto* p = registry_.getParameter(name)) p->setValue(ParameterValue::fromString(value));
}

void RecSettingParameters::setInt(std::string_view name, int value) {
    if (auto* p = registry_.getParameter(name)) p->setValue(ParameterValue::fromInt(value));
}

std::string RecSettingParameters::stringValue(std::string_view name) const {
    const auto* p = registry_.getParameter(name);
    return p ? p->getValue().asString() : std::string();
}

int RecSettingParameters::intValue(std::string_view name) const {
    const auto* p = registry_.getParameter(name);
    return p ? p->getValue().asInt() : 0;
}

// ---- values ----

void RecSettingParameters::initialiseValues() {
    // The sets are loaded first because the lists and the folder below are built from their items.
    exports_.loadFromRegistry(ExportSet::Common);
    exports_.loadFromRegistry(ExportSet::FileExport);
    exports_.loadFromRegistry(ExportSet::Recording);

    const std::string userPrefix = readString(settings_, "RecUserFileName");
    // Must precede the prefix type: writing type 1 runs onFileNamePrefixType, which copies this
    // prefix into FileName.
    setString(N::FileNameUserPrefix, userPrefix.empty() ? "ALBUM" : userPrefix);
    const int prefixType = settings_.getDword("RecFileNamePrefixIndex", 0);
    // Must precede FileName, since onFileName decides by the current type whether to keep, clean
    // or replace the text.
    setInt(N::FileNamePrefixType, prefixType);
    if (prefixType == 0) setString(N::FileName, defaultFileName());
    else if (prefixType == 1) setString(N::FileName, stringValue(N::FileNameUserPrefix));

    refreshFormatLists();
    refreshOutputFolders();

    refreshList(N::PhonoEQType, ExportSet::Common, kCommonPhonoEq);
    if (hooks_.setPhonoEqType) hooks_.setPhonoEqType(intValue(N::PhonoEQType));
}

void RecSettingParameters::refreshList(std::string_view name, ExportSet set, int index) {
    // Without an item the list becomes empty with the range 0 to -1; three choices give the range
    // 0 to 2.
    const auto item = exports_.item(set, index);
    const auto items = item ? makeChoiceItems(*item) : std::vector<std::string>{};
    if (auto* p = registry_.getParameter(name))
        p->setList(items, ParameterValue::fromInt(0), ParameterValue::fromInt(static_cast<int>(items.size()) - 1),
                   ParameterValue::fromInt(choiceListValue(item)));
}

void RecSettingParameters::refreshFormatLists() {
    for (const auto& m : kMirrors)
        if (m.set == ExportSet::Recording) refreshList(m.name, m.set, m.index);
    // The export window may have replaced the label with the bit-rate label.
    if (lookup_) setString("Export_BitDepth", lookup_("Export_BitDepth"));
}

bool RecSettingParameters::refreshChoiceList(std::string_view name) {
    // The folder is no mirrored choice list, so it is refreshed here but reported as false.
    if (name == N::SelectedOutputFolder) {
        refreshOutputFolders();
        return false;
    }
    for (const auto& m : kMirrors) {
        if (m.name != name) continue;
        if (name == N::BitDepth && lookup_) setString("Export_BitDepth", lookup_("Export_BitDepth"));
        refreshList(m.name, m.set, m.index);
        return true;
    }
    return false;
}

// Publishes the stored folder, then its history. The history is read only after the folder was
// written, because that write runs onSelectedOutputFolder, which may reorder it. A folder missing
// from the history is put in front, so the list has at least one entry and the index is found:
// folder B with history {A} gives {B, A} and index 0.
void RecSettingParameters::refreshOutputFolders() {
    const auto item = exports_.item(ExportSet::FileExport, kFileExportOutputFolder);
    const std::string folder = item ? item->displayText() : std::string();
    setString(N::SelectedOutputFolder, folder);
    auto list = exports_.outputFolders();
    if (std::find(list.begin(), list.end(), folder) == list.end()) {
        list.insert(list.begin(), folder);
        exports_.setOutputFolders(list);
    }
    if (auto* p = registry_.getParameter(N::OutputFolderList))
        p->setList(list, ParameterValue::fromInt(0), ParameterValue::fromInt(static_cast<int>(list.size()) - 1),
                   ParameterValue::fromInt(lastIndexOf(list, folder)));
}

// ---- the recording time ----

uint32_t RecSettingParameters::getCurrentDeviceSampleRate() const {
    const double rate = hooks_.deviceSampleRate ? hooks_.deviceSampleRate() : 0.0;
    const auto hz = rate > 0 ? static_cast<uint32_t>(rate) : 0u;
    // Zero, negative and sub-1 Hz rates all end up as 0 here and fall back to 44100, so callers
    // can rely on a non-zero rate.
    return hz ? hz : 44100u;
}

int RecSettingParameters::getRecordingBitDepth() const {
    const double rate = hooks_.deviceSampleRate ? hooks_.deviceSampleRate() : 0.0;
    if (rate >= kDsdRateHz) return 1;
    const auto item = exports_.item(ExportSet::Recording, kRecordingBitDepth);
    return item ? item->selectedValue(0) : 0;
}

std::string RecSettingParameters::getRecordingFormatText() const {
    const double rate = hooks_.deviceSampleRate ? hooks_.deviceSampleRate() : 0.0;
    const auto item = exports_.item(ExportSet::Recording, rate >= kDsdRateHz ? kRecordingDsdFormat : kRecordingPcmFormat);
    // An item that holds free text has no chosen format, so it gives an empty name, as a missing
    // item does.
    return item && !item->isText ? item->displayText() : std::string();
}

std::string RecSettingParameters::getSelectedOutputFolder() const { return stringValue(N::SelectedOutputFolder); }

std::string RecSettingParameters::getRecordingFilePath() const {
    // The extension is joined to the name before the path is built; it comes from the format in
    // force at the current device rate, so a change between PCM and DSD rates can change the path.
    return (std::filesystem::path(getSelectedOutputFolder()) /
            (stringValue(N::RecordingFileName) + GetExportFileExtension(getRecordingFormatText())))
        .string();
}

std::string RecSettingParameters::getPhonoEqTypeText() const {
    const auto item = exports_.item(ExportSet::Common, kCommonPhonoEq);
    // The parameter's index decides, not the selection held in the export item, because
    // onPhonoEqType passes the index to the hook without storing it in the set.
    const int index = intValue(N::PhonoEQType);
    if (!item || item->isText || index < 0 || index >= static_cast<int>(item->choices.size())) return {};
    return item->choices[static_cast<size_t>(index)];
}

bool RecSettingParameters::hasEnoughDiskSpace() const {
    const auto free = volume_.freeBytes(getSelectedOutputFolder());
    // A failed query counts as too little space, and exactly kEnoughSpaceBytes is not enough
    // either.
    return free && *free > kEnoughSpaceBytes;
}

// Takes the smallest of three limits: six hours, the largest file and the free space less the
// reserve. At 44100 Hz and 16 bits, a second takes 176400 bytes; with 1000000000 bytes free,
// 990562816 remain after the reserve, which is 5615 seconds. When the query fails, free space
// counts as 0 and the same rate gives -53.
int64_t RecSettingParameters::getMaxRecTimeSeconds() const {
    const uint32_t rate = getCurrentDeviceSampleRate();
    const auto bits = static_cast<uint32_t>(std::max(getRecordingBitDepth(), 0));
    // Two channels, eight bits to the byte. An unknown bit depth makes this 0, and the early
    // return then prevents a division by zero.
    const uint32_t bytesPerSecond = rate * bits * 2u / 8u;
    if (bytesPerSecond == 0) return 0;
    const std::string folder = getSelectedOutputFolder();
    const auto free = volume_.freeBytes(folder);
    const int64_t available = static_cast<int64_t>(free.value_or(0)) - kReserveBytes;
    int64_t limit = kLongestRecordingSeconds;
    // The file limit is left out only for DSD on a volume that is not FAT. At 96000 Hz and 24 bits
    // it is 4293918720 / 576000 = 7454 seconds, below six hours; at 44100 Hz and 16 bits it would
    // be 24341, so six hours stands.
    if (rate < kDsdRateHz || volume_.isFatFamily(folder)) {
        const int64_t fileLimit = kLargestFileBytes / bytesPerSecond;
        if (fileLimit <= kLongestRecordingSeconds) limit = fileLimit;
    }
    return std::min(limit, available / static_cast<int64_t>(bytesPerSecond));
}

double RecSettingParameters::getTotalRecTimeSeconds() const {
    double seconds = 0.0;
    return parseTimeString(stringValue(N::TotalRecTime), seconds) ? seconds : 0.0;
}

// A wanted time of 0 or less means the maximum. With a maximum of 5615, a wish for 7200 gives 5615
// and turns following on, while 3600 stays 3600 and turns it off. The flag is set before the lift
// to one second, so it reflects the wish and not the adjusted value. A negative maximum passes
// through unchanged.
double RecSettingParameters::limitToMaximum(double wanted, double maximum) {
    double chosen = wanted <= 0 ? maximum : std::min(wanted, maximum);
    followMaximum_ = static_cast<int64_t>(chosen) == static_cast<int64_t>(maximum);
    if (chosen <= 1) chosen = maximum > 1 ? 1 : maximum;
    return chosen;
}

void RecSettingParameters::updateTotalRecTime() {
    const auto maximum = static_cast<double>(getMaxRecTimeSeconds());
    // While following, the time grows and shrinks with the maximum. A fixed time stays until the
    // maximum drops to it or below, and from then on it follows: 3600 cut to 3000 does not return
    // to 3600 when space is freed, but rises with the maximum.
    const double chosen = limitToMaximum(followMaximum_ ? maximum : getTotalRecTimeSeconds(), maximum);
    setString(N::TotalRecTime, formatTimeFromSeconds(chosen, 0));
}

void RecSettingParameters::onChangeTotalRecTime(const ParameterValue& v) {
    const std::string entered = v.asString();
    double seconds = 0.0;
    parseTimeString(entered, seconds);
    const double chosen = limitToMaximum(seconds, static_cast<double>(getMaxRecTimeSeconds()));
    // The rewrite below ends only if this text, parsed and limited again, formats to the same
    // text. The nested run then publishes TotalRecTime, so the outer run returns without doing it
    // twice.
    const std::string text = formatTimeShort(chosen);
    if (text != entered) {
        setString(N::ChangeTotalRecTime, text);  // runs this listener again with the normalised text
        return;
    }
    setString(N::TotalRecTime, text);
    if (hooks_.refreshSongInformation) hooks_.refreshSongInformation();
}

// ---- folders ----

void RecSettingParameters::onSelectOutputFolder(const ParameterValue&) {
    if (hooks_.requestOutputFolder) hooks_.requestOutputFolder();
}

void RecSettingParameters::onSelectedOutputFolder(const ParameterValue& v) {
    const std::string folder = v.asString();
    if (!isWritableFolder(folder)) {
        // Only an existing folder we may write into is taken; the field goes back to the one in use.
        juce::Logger::writeToLog("RecSetting: output folder refused (not a writable folder): " +
                                 juce::String::fromUTF8(folder.c_str()));
        const auto stored = exports_.item(ExportSet::FileExport, kFileExportOutputFolder);
        setString(N::SelectedOutputFolder, stored ? stored->displayText() : std::string());
        return;
    }
    exports_.setItemText(ExportSet::FileExport, kFileExportOutputFolder, folder);
    auto list = exports_.outputFolders();
    // The history is reordered, so the list is published again with an index that matches the new
    // order.
    moveOrInsertAtFront(list, folder);
    exports_.setOutputFolders(list);
    if (auto* p = registry_.getParameter(N::OutputFolderList))
        p->setList(list, ParameterValue::fromInt(0), ParameterValue::fromInt(static_cast<int>(list.size()) - 1),
                   ParameterValue::fromInt(lastIndexOf(list, folder)));
    // The new folder may lie on another volume, with different free space and a different file
    // system, so the maximum has to be worked out again.
    updateTotalRecTime();
}

// Stores the picked history entry as the output folder; an index outside the history stores an
// empty text. SelectedOutputFolder is not written here: refreshChoiceList is the way a changed
// export item reaches that parameter.
void RecSettingParameters::onOutputFolderList(const ParameterValue& v) {
    const auto list = exports_.outputFolders();
    const int index = v.asInt();
    exports_.setItemText(ExportSet::FileExport, kFileExportOutputFolder,
                         index >= 0 && index < static_cast<int>(list.size()) ? list[index] : std::string());
    updateTotalRecTime();
}

// ---- file name ----

std::string RecSettingParameters::defaultFileName() const {
    const std::string word = lookup_ ? lookup_(kDefaultFileNameKey) : std::string();
    // A lookup that returns the key itself has no translation for it, so it is treated like an
    // empty result.
    return word.empty() || word == kDefaultFileNameKey ? std::string(kDefaultFileName) : word;
}

void RecSettingParameters::onFileNamePrefixType(const ParameterValue& v) {
    // Types other than 0 and 1 leave the file name as it is.
    if (v.asInt() == 0) setString(N::FileName, defaultFileName());
    else if (v.asInt() == 1) setString(N::FileName, stringValue(N::FileNameUserPrefix));
}

void RecSettingParameters::onFileName(const ParameterValue& v) {
    const int prefixType = intValue(N::FileNamePrefixType);
    if (prefixType == 0) {
        // Type 0 fixes the name to the default. Writing only on a difference ends the nested call
        // that this write causes.
        if (v.asString() != defaultFileName()) setString(N::FileName, defaultFileName());
        return;
    }
    if (prefixType != 1) return;
    const std::string legal =
        juce::File::createLegalFileName(juce::String::fromUTF8(v.asString().c_str())).toStdString();
    // A cleaned name is written back and runs this handler again, where it is already legal and
    // nothing more is rewritten. For example, "A/B" becomes "AB", which is also kept as the user's
    // prefix.
    if (legal != v.asString()) setString(N::FileName, legal);
    setString(N::FileNameUserPrefix, legal);
}

// ---- choices ----

void RecSettingParameters::applyChoice(int index, const ParameterValue& v) {
    const auto item = exports_.item(ExportSet::Recording, index);
    if (item && !item->isText && v.asInt() >= 0 && v.asInt() < static_cast<int>(item->choices.size()))
        exports_.selectChoice(ExportSet::Recording, index, v.asInt());
    if (index == kRecordingSampleRate || index == kRecordingBitDepth) updateTotalRecTime();
    if (hooks_.refreshSongInformation) hooks_.refreshSongInformation();
}

void RecSettingParameters::onPhonoEqType(const ParameterValue& v) {
    if (hooks_.setPhonoEqType) hooks_.setPhonoEqType(v.asInt());
}

void RecSettingParameters::onInputType(const ParameterValue& v) {
    if (hooks_.sendInputType) hooks_.sendInputType(v.asInt());
}

void RecSettingParameters::syncInputType() {
    // The first call only arms the watch; reported types are compared from the second call on.
    if (!watchingInputType_) {
        watchingInputType_ = true;
        return;
    }
    if (!hooks_.reportedInputType) return;
    const int reported = hooks_.reportedInputType();
    // Writing InputType runs onInputType, which sends the type to the device again, so it is
    // written only when the two differ and not on each tick.
    if (reported != intValue(N::InputType)) setInt(N::InputType, reported);
}

// ---- the window ----

void RecSettingParameters::onShowWindow(const ParameterValue& v) {
    // OK and Cancel close the window by writing 0 to this parameter, which also arrives here and
    // must not reload anything.
    if (v.asInt() != 1) return;
    // The name returned by the hook lives until the end of this statement, long enough for
    // fromUTF8 to copy it.
    const juce::String input = juce::String::fromUTF8(hooks_.inputDeviceName ? hooks_.inputDeviceName().c_str() : "");
    const bool visible = input.containsWholeWordIgnoreCase("VARN 2ch 1zar Audio Device");
    setInt(N::InputType_Visible, visible ? 1 : 0);
    // Loading comes before the snapshot, so Cancel returns to the stored prefix settings and not
    // to leftovers of an earlier session.
    initialiseValues();
    if (visible) snapshot_.inputType = intValue(N::InputType);
    snapshot_.totalSeconds = getTotalRecTimeSeconds();
    snapshot_.prefixType = intValue(N::FileNamePrefixType);
    snapshot_.userPrefix = stringValue(N::FileNameUserPrefix);
}

// Saves the three sets and the two prefix values under the names that initialiseValues reads. The
// total time and the input type are not saved here. The window closes last, after everything is
// written.
void RecSettingParameters::onOk(const ParameterValue&) {
    exports_.saveToRegistry(ExportSet::Common);
    exports_.saveToRegistry(ExportSet::FileExport);
    exports_.saveToRegistry(ExportSet::Recording);
    settings_.setDword("RecFileNamePrefixIndex", intValue(N::FileNamePrefixType));
    settings_.setString("RecUserFileName", toUtf16(stringValue(N::FileNameUserPrefix)));
    setInt(N::ShowRecSettingWindow, 0);
}

// Writes the snapshot back through the normal handlers, so the input type also goes to the device
// again. Choices changed in the export sets are not undone here; the next opening reloads them
// through initialiseValues.
void RecSettingParameters::onCancel(const ParameterValue&) {
    if (hooks_.cancelExportSession) hooks_.cancelExportSession();
    setInt(N::InputType, snapshot_.inputType);
    setString(N::TotalRecTime, formatTimeShort(snapshot_.totalSeconds));
    // Comes before the prefix type on purpose: while type 1 is in force, onFileName also restores
    // the user's prefix from this text. If a snapshot type of 0 were written first, onFileName
    // would replace the text with the default name and leave the edited prefix in place.
    setString(N::FileName, snapshot_.userPrefix);
    setInt(N::FileNamePrefixType, snapshot_.prefixType);
    setInt(N::ShowRecSettingWindow, 0);
}

}  // namespace Lumivex
