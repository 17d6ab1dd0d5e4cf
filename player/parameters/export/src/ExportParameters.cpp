/*
 * Holds the user's choices for exporting audio to files, recording, burning discs and the settings
 * common to them, and keeps them consistent and stored between runs. A choice is kept as a
 * position in a list, while the list itself and a bit mask of its enabled positions are computed
 * afresh on request. setChoice corrects the position through fixChoice, stores it, tells the
 * listeners and then calls onItemChanged, where a set re-applies the items that depend on the
 * changed one. Loading runs through the same setters, so stored settings are corrected like user
 * input.
 */
#include <player/parameters/export/ExportParameters.h>
#include <player/ui/TextHelpers.h>

#include <platform/files/SafeFiles.h>

#include <player/app/support/WideText.h>
#include <player/audiofile/formats/CMp3FileWriteAcm.h>
#include <player/audiofile/formats/ExportFormats.h>
#include <shared/support/CLXPreferences.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Lumivex {

namespace {

// Bounds both the writing and the reading of a folder list, whose entries are numbered 0 to 9
// after the prefix.
constexpr int kRecentFolders = 10;
// The index in this table is the choice position, the bit in the enabled mask and the place in
// rateTexts, so the three change together when a rate is added. The mask has room for 64 entries.
const int kRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 2822400, 5644800, 11289600};
// Kept in ascending order: highestEnabledDepth takes the last enabled entry as the highest, and
// enabledDepths clears bits 1 and 3 by their place here (16 and 32).
const int kDepths[] = {1, 16, 24, 32};
// Indexed by format value, not by choice position: value 4 is "MP3" and value 11 is "DSF". These
// names are the keys passed to the GetExport functions, so their spelling matters beyond display.
const char* const kShortNames[] = {"WAV",   "BWF",  "AIFF", "FLAC",   "MP3", "WMA", "WMA-P",
                                   "WMA-L", "AAC",  "ALAC", "DSDIFF", "DSF", "WSD"};
// Same index as kShortNames, but used for the text shown to the user, so wording can change here
// without touching the format queries.
const char* const kDisplayNames[] = {"WAV",          "BWF", "AIFF", "FLAC",   "MP3", "WMA", "WMA Professional",
                                     "WMA Lossless", "AAC", "ALAC", "DSDIFF", "DSF", "WSD"};

// Holds the settings key while a set reads or writes it.
struct Preferences {
    CLXPreferences* p = CLXPreferences::getInstance();
    ~Preferences() {
        // The release pairs with getInstance above, and is skipped when no instance was obtained.
        if (p != nullptr) CLXPreferences::release();
    }
    bool open() const { return p != nullptr && p->isOpen(); }
};

// The cast reads JUCE's UTF-16 buffer as char16_t units. The buffer belongs to the local string,
// so the result must be a copy, and the copy ends at the first null unit.
std::u16string toUtf16(const std::string& text) {
    const juce::String s = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    return std::u16string(reinterpret_cast<const char16_t*>(s.toUTF16().getAddress()));
}

// The absolute path test comes before the juce::File is built, because that class expects an
// absolute path. Empty and relative texts therefore count as no folder.
bool isFolder(const std::string& path) {
    return !path.empty() && juce::File::isAbsolutePath(path) && juce::File(path).isDirectory();
}

std::string rateText(int rate) { return formatSampleRateText(rate, true).toStdString(); }

std::string depthText(int bits) { return std::to_string(bits) + (bits == 32 ? " bit (float)" : " bit"); }

template <class List, class Value>
bool holds(const List& list, Value value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Without a lookup function the key itself becomes the text, so a set still has distinct,
// non-empty choices.
std::string lookupText(const ExportTextLookup& lookup, std::string_view key) {
    return lookup ? lookup(key) : std::string(key);
}

// The shift is done on a 64-bit one, so positions above 31 work. The index must stay below 64.
uint64_t bit(size_t i) { return uint64_t{1} << i; }

// The file types a writer takes: mono and stereo by its channel counts, a
// recorder project for the formats a project may hold.
uint64_t enabledTypes(const std::string& name, bool hasFormat, int formatValue) {
    const auto channels = GetExportChannelCounts(name);
    uint64_t enabled = 0;
    if (holds(channels, uint16_t{1})) enabled |= bit(0);
    if (holds(channels, uint16_t{2})) enabled |= bit(1);
    // hasFormat is needed because getSelectedValue gives 0 when nothing is chosen, which would
    // otherwise pass for format value 0. AIFF, value 2, is not in the list and so gets no project
    // type.
    if (hasFormat && holds(std::vector<int>{0, 1, 10, 11, 12}, formatValue)) enabled |= bit(2);
    return enabled;
}

uint64_t enabledRates(const std::string& name, int channels) {
    // The rates depend on the channel count as well as the format, which is why a change of type
    // has to re-check the sample rate.
    const auto rates = GetExportSampleRates(name, static_cast<uint16_t>(channels));
    uint64_t enabled = 0;
    for (size_t i = 0; i < std::size(kRates); ++i)
        if (holds(rates, static_cast<uint32_t>(kRates[i]))) enabled |= bit(i);
    return enabled;
}

// A project takes no 32-bit float, and 16 bit only at 44.1 and 48 kHz.
uint64_t enabledDepths(const std::string& name, int rate, bool project) {
    const auto depths = GetExportBitDepths(name, static_cast<uint32_t>(rate));
    uint64_t enabled = 0;
    for (size_t i = 0; i < std::size(kDepths); ++i)
        if (holds(depths, static_cast<uint16_t>(kDepths[i]))) enabled |= bit(i);
    if (project) {
        // For a project at 96000, a format that takes 1, 16, 24 and 32 bit starts with mask 1111,
        // loses bit 3 and then bit 1, and ends as 0101: 1 and 24 bit.
        enabled &= ~bit(3);
        if (rate != 44100 && rate != 48000) enabled &= ~bit(1);
    }
    return enabled;
}

std::vector<std::string> typeTexts(const ExportTextLookup& lookup) {
    std::vector<std::string> texts;
    // The order of the keys must match the type values 0, 1 and 2 returned by getChoiceValues.
    for (const char* key : {"Export_FileType_Mono", "Export_FileType_Stereo", "Export_FileType_QR"})
        texts.push_back(lookupText(lookup, key));
    return texts;
}

std::vector<std::string> rateTexts() {
    std::vector<std::string> texts;
    for (int rate : kRates) texts.push_back(rateText(rate));
    return texts;
}

std::vector<std::string> depthTexts() {
    std::vector<std::string> texts;
    for (int bits : kDepths) texts.push_back(depthText(bits));
    return texts;
}

// A type that the format does not take falls back to stereo.
bool fixType(uint64_t enabled, int& position) {
    // Returns true only when the position was moved to stereo. A disabled stereo position gives
    // false, so that the caller goes on to the general rule of taking the first enabled choice.
    // The test for a negative position comes first because it must not be used as a shift count.
    if ((position < 0 || ((enabled >> position) & 1u) == 0) && position != 1) {
        position = 1;
        return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- base

ExportParameter::ExportParameter(int items) : selected_(static_cast<size_t>(items), -1), texts_(static_cast<size_t>(items)) {}

// Copies the selections and texts but neither listeners nor binders. A binder refers to the set it
// was created for and removes itself from that one, so it must not appear in the list of a copy.
ExportParameter::ExportParameter(const ExportParameter& other) : selected_(other.selected_), texts_(other.texts_) {}

ExportParameter::ComponentBinder::ComponentBinder(ExportParameter& set, Kind kind, std::function<void()> refresh)
    : set_(set), kind_(kind), refresh_(std::move(refresh)) {
    // The set keeps a plain pointer to the binder, which the destructor takes out again. The set
    // has to outlive its binders, since that destructor works on the set's list.
    set_.binders_.push_back(this);
}

ExportParameter::ComponentBinder::~ComponentBinder() {
    auto& binders = set_.binders_;
    binders.erase(std::remove(binders.begin(), binders.end(), this), binders.end());
}

// Refreshes the first binder of the folder chooser kind and stops there. The result is the number
// refreshed, 1 or 0.
int ExportParameter::refreshFolderBinding() {
    for (const ComponentBinder* binder : binders_)
        if (binder->getKind() == ComponentBinder::kFolderChooser) {
            binder->refresh();
            return 1;
        }
    return 0;
}

// Announces item 0 without changing its selection, which lets listeners read a list again when its
// texts or enabled choices depend on something outside the set. onItemChanged is not called, so no
// dependent item is touched.
void ExportParameter::refreshFirstItemList() {
    if (getItemKind(0) == kNoItem) return;
    listeners_.callListeners([&](ExportParameterListener& l) { l.itemChanged(*this, 0); });
}

// Gives the lowest enabled position below count, or -1 when there is none.
int ExportParameter::firstEnabled(uint64_t enabled, int count) {
    for (int i = 0; i < count; ++i)
        if (isEnabled(enabled, i)) return i;
    return -1;
}

// Keeps an enabled position and otherwise moves to the first enabled one. When nothing is enabled
// the position becomes -1 and the result is false, which setChoice takes as a reason to change
// nothing.
bool ExportParameter::fixChoice(int item, int& position) const {
    const uint64_t enabled = getEnabledChoices(item);
    if (!isEnabled(enabled, position))
        position = firstEnabled(enabled, static_cast<int>(getChoiceValues(item).size()));
    return position >= 0;
}

// Refuses every text, so a set with text items has to override this before setText can store
// anything in them. An override may also rewrite the text in place.
bool ExportParameter::validateText(int, std::string&) const { return false; }

void ExportParameter::onItemChanged(int) {}

// Gives -1 both for an item that is not a choice and for a choice that has not been made yet.
int ExportParameter::getSelectedChoice(int item) const {
    if (getItemKind(item) != kChoice) return -1;
    return selected_[static_cast<size_t>(item)];
}

// A missing choice gives 0, which is also a real value for several items. Where the difference
// matters, callers also check that getSelectedChoice is not negative.
int ExportParameter::getSelectedValue(int item) const { return getChoiceValue(item, getSelectedChoice(item)); }

std::string ExportParameter::getSelectedText(int item) const {
    const int kind = getItemKind(item);
    if (kind == kText) return texts_[static_cast<size_t>(item)];
    if (kind != kChoice) return {};
    const auto texts = getChoiceTexts(item);
    const int position = selected_[static_cast<size_t>(item)];
    // The list is built anew on each call and may be shorter than when the position was stored, so
    // the position is checked against it and an outdated one gives an empty text.
    return position >= 0 && position < static_cast<int>(texts.size()) ? texts[static_cast<size_t>(position)]
                                                                       : std::string();
}

int ExportParameter::getChoiceValue(int item, int position) const {
    if (getItemKind(item) != kChoice) return 0;
    const auto values = getChoiceValues(item);
    return position >= 0 && position < static_cast<int>(values.size()) ? values[static_cast<size_t>(position)] : 0;
}

int ExportParameter::indexOfValue(int item, int value) const {
    if (getItemKind(item) != kChoice) return -1;
    const auto values = getChoiceValues(item);
    // Searches from the end, so a value that occurs twice gives its last position, whereas
    // selectValue takes the first.
    for (int i = static_cast<int>(values.size()) - 1; i >= 0; --i)
        if (values[static_cast<size_t>(i)] == value) return i;
    return -1;
}

// Each accepted change of a choice passes through here. Listeners are told even when the position
// stays the same, and before onItemChanged runs, so at that moment dependent items may still hold
// selections made for the old state; they announce themselves as they are corrected.
bool ExportParameter::setChoice(int item, int position) {
    if (getItemKind(item) != kChoice) return false;
    int c = position;
    // The correction works on a copy. If no choice is enabled, the old selection stays, no
    // listener is called and a running chain of dependent updates ends here.
    if (!fixChoice(item, c)) return false;
    selected_[static_cast<size_t>(item)] = c;
    listeners_.callListeners([&](ExportParameterListener& l) { l.itemChanged(*this, item); });
    onItemChanged(item);
    return true;
}

bool ExportParameter::selectValue(int item, int value) {
    const auto values = getChoiceValues(item);
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == value) return setChoice(item, static_cast<int>(i));
    // A value that is not in the list re-applies the current position instead. That still checks
    // it against the enabled choices, tells the listeners and updates dependent items.
    return setChoice(item, getSelectedChoice(item));
}

bool ExportParameter::selectChoiceAt(int item, int position) {
    if (getItemKind(item) != kChoice) return false;
    // Goes by the value at the position, so if a list holds the same value twice, the first of the
    // two positions is selected.
    return selectValue(item, getChoiceValue(item, position));
}

// Stores the validated form of a text item, or selects the choice whose text matches exactly. An
// unknown choice text returns false and leaves the selection alone, which loadExtra of the disc
// set relies on for a drive that is not present.
bool ExportParameter::setText(int item, const std::string& text) {
    const int kind = getItemKind(item);
    if (kind == kText) {
        // validateText may correct the text, so it gets a copy, and the corrected copy is what
        // gets stored.
        std::string copy = text;
        if (!validateText(item, copy)) return false;
        texts_[static_cast<size_t>(item)] = copy;
        listeners_.callListeners([&](ExportParameterListener& l) { l.itemChanged(*this, item); });
        onItemChanged(item);
        return true;
    }
    if (kind != kChoice) return false;
    const auto texts = getChoiceTexts(item);
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == text) return setChoice(item, static_cast<int>(i));
    return false;
}

void ExportParameter::saveItem(int item) const {
    const std::string name = getRegistryName(item);
    // An item without a registry name is not stored, which is how a set leaves out items or
    // handles them in saveExtra.
    if (name.empty()) return;
    Preferences prefs;
    if (!prefs.open()) return;
    // Stores the value and not the position, because positions can shift: FLAC is value 3 in every
    // run, but its position depends on whether MP3 is offered.
    if (getItemKind(item) == kChoice) prefs.p->setDword(name, getSelectedValue(item));
    else if (getItemKind(item) == kText) prefs.p->setString(name, toUtf16(texts_[static_cast<size_t>(item)]));
}

void ExportParameter::saveAll() {
    for (int item = 0; item < getItemCount(); ++item) saveItem(item);
    saveExtra();
}

// Items are loaded in index order and each one updates its dependents at once. If that moves an
// item with a higher index, the item still gets its stored value applied when its own turn comes,
// provided the items before it allow that value.
void ExportParameter::loadFromRegistry() {
    for (int item = 0; item < getItemCount(); ++item) {
        const std::string name = getRegistryName(item);
        if (name.empty()) continue;
        if (getItemKind(item) == kChoice) {
            int value = getSelectedValue(item);
            {
                // The block ends the hold on the settings before selectValue runs, since that
                // calls listeners and updates other items.
                Preferences prefs;
                // The current value serves as the default, so a missing entry keeps the selection
                // made by the constructor.
                if (prefs.open()) value = prefs.p->getDword(name, value);
            }
            selectValue(item, value);
        } else if (getItemKind(item) == kText) {
            std::string text = getSelectedText(item);
            {
                Preferences prefs;
                if (prefs.open()) text = wideToUtf8(prefs.p->getString(name, toUtf16(text)));
            }
            // Goes through validateText, so a stored folder that has since disappeared is replaced
            // and not taken over as it is.
            setText(item, text);
        }
    }
    loadExtra();
}

void ExportParameter::saveFolderList(const std::string& prefix, const std::vector<std::string>& list) {
    Preferences prefs;
    if (!prefs.open()) return;
    // The number is appended to the prefix, so a list may share its prefix with the item's own
    // entry: "Export_File_OutputPath" is the current folder and "Export_File_OutputPath0" the
    // first of the list.
    for (size_t i = 0; i < list.size() && i < kRecentFolders; ++i)
        prefs.p->setString(prefix + std::to_string(i), toUtf16(list[i]));
}

std::vector<std::string> ExportParameter::loadFolderList(const std::string& prefix) {
    std::vector<std::string> list;
    Preferences prefs;
    if (!prefs.open()) return list;
    for (int i = 0; i < kRecentFolders; ++i) {
        const std::string folder = wideToUtf8(prefs.p->getString(prefix + std::to_string(i), u""));
        // The first empty or missing entry ends the list, so entries have to be numbered without
        // gaps. Repeated folders are dropped, keeping the first.
        if (folder.empty()) break;
        if (!holds(list, folder)) list.push_back(folder);
    }
    return list;
}

// Tries the text as given, then without characters that file names cannot hold, then the current
// folder, then the fallback. The fallback is not checked again before use, so callers must pass an
// absolute path.
std::string ExportParameter::correctFolder(const std::string& text, const std::string& current,
                                           const std::string& fallback) {
    std::string chosen = text;
    if (!isFolder(chosen)) {
        std::string legal;
        size_t start = 0;
        // A leading drive such as "C:" is copied first, because the filter below removes colons.
        // From "C:\Mu?sic" the prefix "C:" is kept, the rest becomes "\Music", and "C:\Music" is
        // tried next.
        if (chosen.size() >= 2 && std::isalpha(static_cast<unsigned char>(chosen[0])) && chosen[1] == ':') {
            legal = chosen.substr(0, 2);
            start = 2;
        }
        for (size_t i = start; i < chosen.size(); ++i)
            if (std::string_view("\"#@,;:<>*^|?").find(chosen[i]) == std::string_view::npos) legal += chosen[i];
        // The limit counts UTF-8 bytes, not characters.
        if (legal.size() > 1024) legal.resize(1024);
        chosen = legal;
    }
    if (!isFolder(chosen)) chosen = current;
    if (!isFolder(chosen)) chosen = fallback;
    return juce::File(chosen).getFullPathName().toStdString();
}

// ---------------------------------------------------------------- file export set

std::string FileExportParameter::musicFolder() {
    // A new user may have no music folder yet: it is made, so that the
    // default output folder is one that can be chosen and written to.
    const juce::File folder = juce::File::getSpecialLocation(juce::File::userMusicDirectory);
    // The result of the creation is ignored: the path is returned either way.
    if (!folder.isDirectory()) (void)folder.createDirectory();
    return folder.getFullPathName().toStdString();
}

FileExportParameter::FileExportParameter(ExportTextLookup lookup) : ExportParameter(7), lookup_(std::move(lookup)) {
    // WMA Lossless and WMA Professional have no encoder here: not offered.
    formats_ = {0, 1, 2, 10, 11, 12};
    // With MP3 the list is 0, 1, 2, 10, 11, 12, 4, 5, 3, so FLAC stands at position 8; without it,
    // at 7. The order here is the order shown to the user.
    if (CMp3FileWriteAcm::IsAvailable()) formats_.push_back(4);
    formats_.push_back(5);
    formats_.push_back(3);
    // The setters call virtual methods, which in this constructor reach this class's overrides;
    // the base constructor could not do that. formats_ must be filled before the format is
    // selected.
    setText(kOutputPath, musicFolder());
    // Comes before the dependent items: it already updates type, rate, and depth or bit rate,
    // starting from no choice. The lines below then replace those first picks with the intended
    // defaults, while the bit rate keeps what fixChoice gives it.
    selectValue(kFormat, 0);
    selectValue(kType, 1);
    selectValue(kSampleRate, 44100);
    selectValue(kBitDepth, 16);
    selectValue(kConverterQuality, 0);
}

int FileExportParameter::getItemKind(int item) const {
    if (item == kOutputPath) return kText;
    return item > kOutputPath && item <= kConverterQuality ? kChoice : kNoItem;
}

// Gives the values in display order. getChoiceTexts must return its texts in the same order and
// number, because a position is used for both lists.
std::vector<int> FileExportParameter::getChoiceValues(int item) const {
    switch (item) {
        case kFormat: return formats_;
        case kType: return {0, 1, 2};
        case kSampleRate: return {std::begin(kRates), std::end(kRates)};
        case kBitDepth: return {std::begin(kDepths), std::end(kDepths)};
        // This list changes with format, channels and sample rate, so the same position can stand
        // for another bit rate after one of them changes.
        case kBitRate: {
            std::vector<int> values;
            for (uint32_t rate : bitRates()) values.push_back(static_cast<int>(rate));
            return values;
        }
        case kConverterQuality: return {0, 1};
        default: return {};
    }
}

std::vector<std::string> FileExportParameter::getChoiceTexts(int item) const {
    std::vector<std::string> texts;
    switch (item) {
        case kFormat:
            for (int f : formats_) texts.emplace_back(kDisplayNames[f]);
            break;
        case kType: return typeTexts(lookup_);
        case kSampleRate: return rateTexts();
        case kBitDepth: return depthTexts();
        case kBitRate:
            // Rounds bits per second to whole kbps: 128040 gives 128540 / 1000, shown as 128 kbps.
            for (uint32_t rate : bitRates()) texts.push_back(std::to_string((rate + 500) / 1000) + " kbps");
            break;
        case kConverterQuality:
            for (const char* key : {"Export_ConverterQuality_Normal", "Export_ConverterQuality_V3"})
                texts.push_back(lookupText(lookup_, key));
            break;
        default: break;
    }
    return texts;
}

// Each mask depends on items earlier in the chain: type on format, rate on format and type, depth
// on format, rate and type. onItemChanged must follow the same order, or a selection could stay on
// a choice that is no longer enabled.
uint64_t FileExportParameter::getEnabledChoices(int item) const {
    const std::string name = getFileFormatName();
    uint64_t enabled = 0;
    const auto enable = [&enabled](size_t i) { enabled |= uint64_t{1} << i; };
    switch (item) {
        case kFormat:
        case kConverterQuality:
            for (size_t i = 0; i < getChoiceValues(item).size(); ++i) enable(i);
            break;
        case kType: return enabledTypes(name, getSelectedChoice(kFormat) >= 0, getSelectedValue(kFormat));
        case kSampleRate: return enabledRates(name, getChannelCount());
        case kBitDepth:
            return enabledDepths(name, getSampleRate(), getSelectedValue(kType) == 2 && getSelectedChoice(kType) >= 0);
        case kBitRate:
            for (size_t i = 0; i < bitRates().size(); ++i) enable(i);
            break;
        default: break;
    }
    return enabled;
}

bool FileExportParameter::fixChoice(int item, int& position) const {
    const uint64_t enabled = getEnabledChoices(item);
    if (item == kType && fixType(enabled, position)) return true;
    // A position outside the new list moves to the bit rate that rounds to 128 kbps. If there is
    // none, the base rule takes the first one.
    if (item == kBitRate && !isEnabled(enabled, position)) {
        const auto values = getChoiceValues(kBitRate);
        for (size_t i = 0; i < values.size(); ++i)
            if ((values[i] + 500) / 1000 == 128) {
                position = static_cast<int>(i);
                return true;
            }
    }
    return ExportParameter::fixChoice(item, position);
}

bool FileExportParameter::validateText(int item, std::string& text) const {
    if (item != kOutputPath) return false;
    // Corrects the text and accepts the result, so an unusable folder leads to a replacement and
    // not to a refusal. musicFolder is evaluated as an argument on each call, even if its result
    // is not needed, and may create the folder.
    text = correctFolder(text, getSelectedText(kOutputPath), musicFolder());
    return true;
}

// Passes each dependent item its own current position, which setChoice keeps if it is still
// enabled and corrects otherwise. The calls chain from format to type to sample rate and on to the
// last item. Bit depth starts nothing further, because the bit rates follow the highest enabled
// depth and not the selected one.
void FileExportParameter::onItemChanged(int item) {
    switch (item) {
        case kFormat: setChoice(kType, getSelectedChoice(kType)); break;
        case kType: setChoice(kSampleRate, getSelectedChoice(kSampleRate)); break;
        case kSampleRate:
            // A format uses either bit rates or a selectable depth, so only the one in use is
            // re-checked. The other keeps its old position until it is needed again.
            if (usesBitRates()) setChoice(kBitRate, getSelectedChoice(kBitRate));
            else setChoice(kBitDepth, getSelectedChoice(kBitDepth));
            break;
        default: break;
    }
}

// These names address settings already stored for users, so renaming one makes its old value
// unreachable. The bit rate is stored in bits per second, under the QualityOption name.
std::string FileExportParameter::getRegistryName(int item) const {
    switch (item) {
        case kOutputPath: return "Export_File_OutputPath";
        case kFormat: return "Export_File_Format";
        case kType: return "Export_File_Type";
        case kSampleRate: return "Export_File_SampleRate";
        case kBitDepth: return "Export_File_BitDepth";
        case kBitRate: return "Export_File_QualityOption";
        case kConverterQuality: return "Export_File_ConverterQuality";
        default: return {};
    }
}

void FileExportParameter::saveExtra() { saveFolderList("Export_File_OutputPath", outputPaths_); }

void FileExportParameter::loadExtra() { outputPaths_ = loadFolderList("Export_File_OutputPath"); }

// Empty while no format is selected. Otherwise the position is turned into a format value first:
// position 3 holds value 10, which names DSDIFF.
std::string FileExportParameter::getFileFormatName() const {
    const int position = getSelectedChoice(kFormat);
    if (position < 0 || position >= static_cast<int>(formats_.size())) return {};
    return kShortNames[formats_[static_cast<size_t>(position)]];
}

int FileExportParameter::getSampleRate() const { return getSelectedValue(kSampleRate); }

// Anything but mono counts as two channels, including the project type and a type not chosen yet.
int FileExportParameter::getChannelCount() const { return getSelectedChoice(kType) == 0 ? 1 : 2; }

// Gives 0 when no depth is enabled. With 16 and 24 bit enabled the loop ends on 24.
int FileExportParameter::highestEnabledDepth() const {
    const uint64_t enabled = getEnabledChoices(kBitDepth);
    int highest = 0;
    for (size_t i = 0; i < std::size(kDepths); ++i)
        if (isEnabled(enabled, static_cast<int>(i))) highest = kDepths[i];
    return highest;
}

// Asks for the enabled depths on the way, so the depth mask must not come to depend on bit rates:
// the two would then call each other without end.
std::vector<uint32_t> FileExportParameter::bitRates() const {
    return GetExportBitRates(getFileFormatName(), static_cast<uint16_t>(getChannelCount()),
                             static_cast<uint32_t>(getSampleRate()), static_cast<uint16_t>(highestEnabledDepth()));
}

// A non-empty list for the current format, channels and sample rate is what marks a format as
// working with bit rates.
bool FileExportParameter::usesBitRates() const { return !bitRates().empty(); }

// With bit rates the depth selection has no effect, and the highest depth the format takes is
// reported in its place.
int FileExportParameter::getBitDepthValue() const {
    return usesBitRates() ? highestEnabledDepth() : getSelectedValue(kBitDepth);
}

// Bits per second, or 0 for a format without bit rates.
int FileExportParameter::getBitRate() const { return usesBitRates() ? getSelectedValue(kBitRate) : 0; }

int FileExportParameter::getConverterQuality() const { return getSelectedChoice(kConverterQuality); }

// ---------------------------------------------------------------- recording set

RecordingParameter::RecordingParameter(ExportTextLookup lookup) : ExportParameter(5), lookup_(std::move(lookup)) {
    // The PCM format comes first because types, rates and depths are derived from it. Selecting it
    // gives the later items a first choice, which the lines below then set to the defaults.
    selectValue(kPcmFormat, 0);
    selectValue(kDsdFormat, 10);
    selectValue(kType, 1);
    selectValue(kSampleRate, 44100);
    selectValue(kBitDepth, 16);
}

int RecordingParameter::getItemKind(int item) const { return item >= kPcmFormat && item <= kBitDepth ? kChoice : kNoItem; }

std::vector<int> RecordingParameter::getChoiceValues(int item) const {
    switch (item) {
        case kPcmFormat: return {0, 1, 2};
        // Values and positions differ here: positions 0 to 2 stand for 10 to 12, the indexes of
        // these formats in kShortNames.
        case kDsdFormat: return {10, 11, 12};
        case kType: return {0, 1, 2};
        case kSampleRate: return {std::begin(kRates), std::end(kRates)};
        case kBitDepth: return {std::begin(kDepths), std::end(kDepths)};
        default: return {};
    }
}

std::vector<std::string> RecordingParameter::getChoiceTexts(int item) const {
    switch (item) {
        case kPcmFormat: return {"WAV", "BWF", "AIFF"};
        case kDsdFormat: return {"DSDIFF", "DSF", "WSD"};
        case kType: return typeTexts(lookup_);
        case kSampleRate: return rateTexts();
        case kBitDepth: return depthTexts();
        default: return {};
    }
}

uint64_t RecordingParameter::getEnabledChoices(int item) const {
    // Types, rates and depths follow the PCM format alone.
    const std::string name = getFileFormatName(false);
    switch (item) {
        case kPcmFormat:
        // bit(3) - 1 is 7, the three lowest bits, so each of the three formats is enabled.
        case kDsdFormat: return bit(3) - 1;
        case kType: return enabledTypes(name, getSelectedChoice(kPcmFormat) >= 0, getSelectedValue(kPcmFormat));
        case kSampleRate: return enabledRates(name, getChannelCount());
        case kBitDepth:
            return enabledDepths(name, getSampleRate(), getSelectedValue(kType) == 2 && getSelectedChoice(kType) >= 0);
        default: return 0;
    }
}

bool RecordingParameter::fixChoice(int item, int& position) const {
    if (item == kType && fixType(getEnabledChoices(item), position)) return true;
    return ExportParameter::fixChoice(item, position);
}

// Same chain as in the file set, but it ends at the bit depth, since recording has no bit rates. A
// change of the DSD format runs it too, although the masks follow the PCM format.
void RecordingParameter::onItemChanged(int item) {
    switch (item) {
        case kPcmFormat:
        case kDsdFormat: setChoice(kType, getSelectedChoice(kType)); break;
        case kType: setChoice(kSampleRate, getSelectedChoice(kSampleRate)); break;
        case kSampleRate: setChoice(kBitDepth, getSelectedChoice(kBitDepth)); break;
        default: break;
    }
}

std::string RecordingParameter::getRegistryName(int item) const {
    switch (item) {
        case kPcmFormat: return "Export_Recording_File_Format";
        case kDsdFormat: return "Export_Recording_File_Format_DSD";
        case kType: return "Export_Recording_File_Type";
        case kSampleRate: return "Export_Recording_File_SampleRate";
        case kBitDepth: return "Export_Recording_File_BitDepth";
        default: return {};
    }
}

// Both lists share kShortNames through their values: position 1 gives "BWF" by value 1 for PCM and
// "DSF" by value 11 for DSD.
std::string RecordingParameter::getFileFormatName(bool dsd) const {
    const int item = dsd ? kDsdFormat : kPcmFormat;
    const int position = getSelectedChoice(item);
    const auto values = getChoiceValues(item);
    if (position < 0 || position >= static_cast<int>(values.size())) return {};
    return kShortNames[values[static_cast<size_t>(position)]];
}

int RecordingParameter::getSampleRate() const { return getSelectedValue(kSampleRate); }

int RecordingParameter::getChannelCount() const { return getSelectedChoice(kType) == 0 ? 1 : 2; }

int RecordingParameter::getBitDepthValue() const { return getSelectedValue(kBitDepth); }

// ---------------------------------------------------------------- disc burn set

namespace {

constexpr int kCdUnit = 176;    // KB/s of 1x audio CD
constexpr int kDvdUnit = 1385;  // KB/s of 1x DVD
const int kCdDiscTypes[] = {2, 3};
const int kDvdDiscTypes[] = {5, 14, 7, 12, 13, 8};

}  // namespace

DiscBurnParameter::DiscBurnParameter(DiscBurnDrives& drives, ExportTextLookup lookup, AlbumSource albums)
    : ExportParameter(7), drives_(&drives), lookup_(std::move(lookup)), albums_(std::move(albums)) {
    // The format is chosen first because the speed list and the gap choices depend on it: gaps are
    // enabled only once an audio CD is selected. The drive comes before the speed because a disc
    // in it can determine the speeds.
    selectValue(kFormat, 0);
    selectValue(kDrive, 0);
    selectValue(kWriteSpeed, 0);
    setText(kAlbumTitle, "");
    setText(kAlbumArtist, "");
    selectValue(kGap, 0);
    selectValue(kEraseMode, 0);
}

int DiscBurnParameter::getItemKind(int item) const {
    if (item == kAlbumTitle || item == kAlbumArtist) return kText;
    return item >= kFormat && item <= kEraseMode ? kChoice : kNoItem;
}

std::vector<std::string> DiscBurnParameter::driveTexts() const {
    std::vector<std::string> texts;
    for (const auto& drive : drives_->drives()) {
        const std::string model = drive.vendor + " " + drive.product;
        std::string text = drive.path + " " + model;
        // Adds a number until the text is unique: a second identical drive ends in " (2)", a third
        // in " (3)". Drives are found again by their text, and with equal texts only the first
        // could be reached.
        for (int n = 2; holds(texts, text); ++n) text = drive.path + " " + model + " (" + std::to_string(n) + ")";
        texts.push_back(text);
    }
    return texts;
}

std::vector<int> DiscBurnParameter::speeds() const {
    const bool dsd = getSelectedValue(kFormat) == 1;
    const int type = drives_->discType();
    // The speeds reported by the drive are used only if its disc is of a type listed for the
    // chosen format. Otherwise a fixed list of common multiples is offered.
    const bool fits = dsd ? holds(kDvdDiscTypes, type) : holds(kCdDiscTypes, type);
    // The value 0 stands first in either list and means the highest speed.
    std::vector<int> values{0};
    if (fits) {
        for (int v : drives_->writeSpeeds()) values.push_back(v);
        return values;
    }
    if (dsd) {
        // Rounded and not cut off, because 2.4 has no exact binary form: 2.4 times 1385 has to
        // give 3324, not one less.
        for (double times : {1.0, 2.0, 2.4, 3.0, 4.0, 5.0, 6.0, 8.0, 16.0})
            values.push_back(static_cast<int>(std::lround(times * kDvdUnit)));
    } else {
        for (int times : {1, 2, 4, 6, 8, 10, 12, 16, 20, 24, 32, 40, 48, 56}) values.push_back(times * kCdUnit);
    }
    return values;
}

std::string DiscBurnParameter::speedText(int v, bool dsdDisc) {
    const int unit = dsdDisc ? kDvdUnit : kCdUnit;
    const int f = v / unit;
    // The tenths of the multiple. For 3324 on a DSD disc, f is 2 and t is 33240 / 1385 - 20 = 24 -
    // 20 = 4, which gives "x2.4".
    const int t = (10 * v) / unit - 10 * f;
    char text[32];
    // Tenths are shown only below 10x and only if not zero: 1900 on a CD has f 10 and t 7 and is
    // shown as "x10".
    if (t >= 1 && f <= 9) std::snprintf(text, sizeof text, "x%d.%d", f, t);
    else std::snprintf(text, sizeof text, "x%d", f);
    return text;
}

std::vector<int> DiscBurnParameter::getChoiceValues(int item) const {
    switch (item) {
        case kFormat:
        case kEraseMode: return {0, 1};
        case kDrive: {
            std::vector<int> values;
            // The value of a drive is its position in the current list, so it says nothing lasting
            // about the drive. saveExtra therefore stores the text.
            for (size_t i = 0; i < drives_->drives().size(); ++i) values.push_back(static_cast<int>(i));
            return values;
        }
        case kWriteSpeed: return speeds();
        case kGap: return {0, 1, 2, 3, 4, 5};
        default: return {};
    }
}

std::vector<std::string> DiscBurnParameter::getChoiceTexts(int item) const {
    std::vector<std::string> texts;
    switch (item) {
        case kFormat:
            texts = {lookupText(lookup_, "DiscBurn_DiscFormat_AudioCD"), lookupText(lookup_, "DiscBurn_DiscFormat_DsdDisc28")};
            break;
        case kDrive: return driveTexts();
        case kWriteSpeed: {
            const bool dsd = getSelectedValue(kFormat) == 1;
            for (int v : speeds())
                texts.push_back(v == 0 ? lookupText(lookup_, "DiscBurn_MaxWriteSpeed") : speedText(v, dsd));
            break;
        }
        case kGap:
            texts.push_back(lookupText(lookup_, "DiscBurn_GapBetweenSongs_None"));
            for (int n = 1; n <= 5; ++n) texts.push_back(std::to_string(n) + " " + lookupText(lookup_, "Unit_Second"));
            break;
        case kEraseMode: texts = {lookupText(lookup_, "DiscErase_Quick"), lookupText(lookup_, "DiscErase_Full")}; break;
        default: break;
    }
    return texts;
}

bool DiscBurnParameter::isDriveUsable(int position) const {
    const auto list = drives_->drives();
    if (position < 0 || position >= static_cast<int>(list.size())) return false;
    // Being able to write either CD-R or DVD-R is enough; the chosen disc format is not looked at.
    return list[static_cast<size_t>(position)].writesCdR || list[static_cast<size_t>(position)].writesDvdR;
}

uint64_t DiscBurnParameter::getEnabledChoices(int item) const {
    uint64_t enabled = 0;
    switch (item) {
        case kFormat:
        case kEraseMode: return bit(2) - 1;
        case kDrive:
            // The mask has 64 bits, so a drive beyond that number cannot be enabled.
            for (size_t i = 0, n = drives_->drives().size(); i < n && i < 64; ++i)
                if (isDriveUsable(static_cast<int>(i))) enabled |= bit(i);
            return enabled;
        case kWriteSpeed: {
            // Capped at 63 because shifting by 64 is undefined. Three speeds give bit(3) - 1 = 7.
            // The list contains at least the entry for the highest speed, so n is not 0.
            const size_t n = std::min<size_t>(speeds().size(), 63);
            return bit(n) - 1;
        }
        // Gaps exist on audio CDs only.
        case kGap: return getSelectedChoice(kFormat) >= 0 && getSelectedValue(kFormat) == 0 ? bit(6) - 1 : 0;
        default: return 0;
    }
}

// Also switches the active drive, so it is more than a check. This happens before setChoice stores
// the position and tells the listeners, so they already find the new drive selected. Calling it
// just to test a position would change the drive as well.
bool DiscBurnParameter::fixChoice(int item, int& position) const {
    if (!ExportParameter::fixChoice(item, position)) return false;
    if (item == kDrive) drives_->selectDrive(position);
    return true;
}

bool DiscBurnParameter::validateText(int item, std::string&) const { return item == kAlbumTitle || item == kAlbumArtist; }

// Passes the chosen speed on in KB/s, with 0 for the highest. No other item of this set starts
// follow-up work here.
void DiscBurnParameter::onItemChanged(int item) {
    if (item == kWriteSpeed) drives_->setRequestedWriteSpeed(getSelectedValue(kWriteSpeed));
}

// The write speed and the album texts have no name and are not kept between runs. The drive is
// handled by saveExtra and loadExtra.
std::string DiscBurnParameter::getRegistryName(int item) const {
    switch (item) {
        case kFormat: return "Export_Disc_Format";
        case kGap: return "Export_Disc_Gap";
        case kEraseMode: return "Export_Disc_EraseMode";
        default: return {};
    }
}

void DiscBurnParameter::saveExtra() {
    Preferences prefs;
    if (prefs.open()) prefs.p->setString("Export_Drive_Name", toUtf16(getSelectedText(kDrive)));
}

void DiscBurnParameter::loadExtra() {
    std::string drive = getSelectedText(kDrive);
    {
        // The settings are released at the end of this block, before setText selects the drive and
        // calls the listeners.
        Preferences prefs;
        if (prefs.open()) drive = wideToUtf8(prefs.p->getString("Export_Drive_Name", toUtf16(drive)));
    }
    setText(kDrive, drive);  // a drive that is gone leaves the choice as it is
    noWarningDrives_.clear();
    Preferences prefs;
    if (!prefs.open()) return;
    const int count = prefs.p->getDword("Export_Num_Drives_Hides_Warnings", 0);
    // The upper bound keeps a damaged count in the settings from causing a very long loop.
    for (int i = 0; i < count && i < 1000; ++i) {
        const std::string name = wideToUtf8(prefs.p->getString("Export_Drive_Hides_Warnings_" + std::to_string(i), u""));
        if (!name.empty() && !holds(noWarningDrives_, name)) noWarningDrives_.push_back(name);
    }
}

// This is the position of the chosen disc format, 0 for audio CD and 1 for DSD disc, or -1 for
// none. It is not the type of the disc in the drive, which comes from drives_->discType().
int DiscBurnParameter::getDiscType() const { return getSelectedChoice(kFormat); }

int DiscBurnParameter::getDiscSampleRate() const {
    switch (getDiscType()) {
        case 0: return 44100;
        case 1: return 2822400;
        default: return 0;
    }
}

int DiscBurnParameter::getDiscBitDepth() const { return getDiscType() == 0 ? 16 : 1; }

// The gap values are whole seconds. A DSD disc gives 0 whatever the gap selection still holds.
float DiscBurnParameter::getGapSeconds() const {
    return getDiscType() == 0 ? static_cast<float>(getSelectedValue(kGap)) : 0.0f;
}

void DiscBurnParameter::setAlbumInfoFromSongs(bool currentOnly) {
    std::string title, artist;
    // Without an album source the loop runs over an empty list, and both texts are cleared below.
    for (const auto& song : albums_ ? albums_(currentOnly) : std::vector<AlbumTexts>{}) {
        if (title.empty()) title = song.album;
        if (artist.empty()) artist = !song.albumArtist.empty() ? song.albumArtist : song.artist;
        // Stops at the first song that has either text, so title and artist come from the same
        // song and are not mixed from two albums. Songs with neither are passed over.
        if (!title.empty() || !artist.empty()) break;
    }
    setText(kAlbumTitle, title);
    setText(kAlbumArtist, artist);
}

void DiscBurnParameter::setHideWarningsForDrive() {
    const auto list = drives_->drives();
    const int position = getSelectedChoice(kDrive);
    if (position < 0 || position >= static_cast<int>(list.size())) return;
    // Only the product name is kept, so hiding the warnings applies to every drive of that
    // product, whatever its path.
    const std::string product = list[static_cast<size_t>(position)].product;
    if (!holds(noWarningDrives_, product)) noWarningDrives_.push_back(product);
    Preferences prefs;
    if (!prefs.open()) return;
    // Writes the count and the whole list again, numbered from 0, the way loadExtra reads them.
    prefs.p->setDword("Export_Num_Drives_Hides_Warnings", static_cast<int32_t>(noWarningDrives_.size()));
    for (size_t i = 0; i < noWarningDrives_.size(); ++i)
        prefs.p->setString("Export_Drive_Hides_Warnings_" + std::to_string(i), toUtf16(noWarningDrives_[i]));
}

void DiscBurnParameter::clearDriveWarnings() {
    Preferences prefs;
    // With a stored count of 0, loadExtra reads no names, so the name entries themselves can stay.
    if (prefs.open()) prefs.p->setDword("Export_Num_Drives_Hides_Warnings", 0);
}

// The warning concerns audio CDs only and is dropped for drives listed by setHideWarningsForDrive.
// The drive's own answer is asked for last, once the other conditions hold.
bool DiscBurnParameter::shouldShowGapWarning() const {
    if (getItemKind(kFormat) != kChoice || getSelectedValue(kFormat) != 0 || getSelectedChoice(kFormat) < 0) return false;
    const auto list = drives_->drives();
    const int position = getSelectedChoice(kDrive);
    if (position < 0 || position >= static_cast<int>(list.size())) return false;
    if (holds(noWarningDrives_, list[static_cast<size_t>(position)].product)) return false;
    return drives_->gapSettingsMayFail();
}

// ---------------------------------------------------------------- common set

CommonExportParameter::CommonExportParameter(ExportTextLookup lookup, SourceCheck sources, DiscShown discShown)
    : ExportParameter(6), lookup_(std::move(lookup)), sources_(std::move(sources)), discShown_(std::move(discShown)) {
    // Value 0 is not the first position for each of these items: for the DSD filter it is the
    // last. If the source check refuses source 0, fixChoice moves to source 1, and if both are
    // refused the source stays unchosen.
    for (int item : {kSource, kDsdFilter, kNormalizeMode, kDitherType}) selectValue(item, 0);
    // Disc images and temporary files are the user's own: never in a shared temporary folder.
    setText(kTempDirectory, platform::files::privateStateFolder("temp"));
    selectValue(kPhonoEqType, 0);
}

int CommonExportParameter::getItemKind(int item) const {
    if (item == kTempDirectory) return kText;
    return item >= kSource && item <= kPhonoEqType ? kChoice : kNoItem;
}

std::vector<int> CommonExportParameter::getChoiceValues(int item) const {
    switch (item) {
        case kSource: return {0, 1};
        // The values run backwards against the positions: Off is value 2, Soft 1 and Sharp 0. The
        // default value 0 therefore selects position 2, Sharp.
        case kDsdFilter: return {2, 1, 0};
        case kNormalizeMode:
        case kDitherType: return {0, 1, 2};
        case kPhonoEqType: return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        default: return {};
    }
}

std::vector<std::string> CommonExportParameter::getChoiceTexts(int item) const {
    std::vector<const char*> keys;
    switch (item) {
        case kSource:
            // The second text depends on what is shown at the moment of the call, so a list filled
            // earlier goes out of date when that changes.
            keys = {"Export_Source_CurrentSong",
                    discShown_ && discShown_() ? "Export_Source_SelectedDisc" : "Export_Source_SelectedPlaylist"};
            break;
        case kDsdFilter: keys = {"Export_Filter_Off", "Export_Filter_Soft", "Export_Filter_Sharp"}; break;
        case kNormalizeMode: keys = {"Export_Normalize_Off", "Export_Normalize_Each", "Export_Normalize_All"}; break;
        case kDitherType: keys = {"Export_Dither_None", "Export_Dither_Tpdf", "Export_Dither_NoiseShaping"}; break;
        case kPhonoEqType:
            keys = {"Export_PhonoEQType_Off",      "Export_PhonoEQType_RIAA", "Export_PhonoEQType_RIAA_IEC",
                    "Export_PhonoEQType_NAB",      "Export_PhonoEQType_COLUMBIA", "Export_PhonoEQType_FFRR",
                    "Export_PhonoEQType_AES",      "Export_PhonoEQType_EU78", "Export_PhonoEQType_AM78",
                    "Export_PhonoEQType_POSTWAR78"};
            break;
        default: break;
    }
    std::vector<std::string> texts;
    for (const char* key : keys) texts.push_back(lookupText(lookup_, key));
    return texts;
}

uint64_t CommonExportParameter::getEnabledChoices(int item) const {
    if (getItemKind(item) != kChoice) return 0;
    if (item == kSource) {
        uint64_t enabled = 0;
        for (int source : {0, 1})
            if (!sources_ || sources_(source)) enabled |= uint64_t{1} << source;
        return enabled;
    }
    // Sets one bit per choice: the ten phono types give (1 << 10) - 1 = 1023. A list of 64 or more
    // entries would not fit this form.
    return (uint64_t{1} << getChoiceValues(item).size()) - 1;
}

bool CommonExportParameter::validateText(int item, std::string& text) const {
    if (item != kTempDirectory) return false;
    // Falls back first to the folder already set and then to the private one, so a folder that
    // cannot be used is replaced and not refused.
    text = correctFolder(text, getSelectedText(kTempDirectory), platform::files::privateStateFolder("temp"));
    return true;
}

std::string CommonExportParameter::getRegistryName(int item) const {
    switch (item) {
        case kSource: return "Export_Common_Source";
        case kDsdFilter: return "Export_Common_DsdFilter";
        case kNormalizeMode: return "Export_Common_NormalizeMode";
        case kDitherType: return "Export_Common_DitherType";
        case kTempDirectory: return "Export_Disc_TempDirectory";
        case kPhonoEqType: return "Export_Common_PhonoEQType";
        default: return {};
    }
}

// Shares its prefix with the item's own entry; the appended number keeps the list entries apart
// from it.
void CommonExportParameter::saveExtra() { saveFolderList("Export_Disc_TempDirectory", tempFolders_); }

// Replaces the list in memory as a whole, leaving it empty when the settings cannot be opened.
void CommonExportParameter::loadExtra() { tempFolders_ = loadFolderList("Export_Disc_TempDirectory"); }

}  // namespace Lumivex
