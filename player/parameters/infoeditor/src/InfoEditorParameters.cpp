/*
 * Ties the parameters of the song info window to the playlist records of the selected songs.
 * Opening loads those rows, compares them and publishes one value per field into the parameters.
 * Later writes come back through listeners, whose work is posted to the message thread and turned
 * into undoable edits. While the window is shown an edit waits, either in its field's listener or
 * in the shared date and time slots, until OK performs it or Cancel drops it; with the window
 * closed it goes straight to the one selected song. A per-thread flag keeps the filling itself
 * from counting as an edit.
 */
#include <player/parameters/infoeditor/InfoEditorParameters.h>
#include <player/library/jobs/TrackInfo.h>

#include <player/app/params/OwnerListener.h>

#include <player/library/FileInfoXml.h>
#include <player/parameters/actions/UndoableActions.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/songinfo/SongInformationParameters.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <charconv>

namespace Lumivex {

namespace N = ParameterName::InfoEditor;
using R = LumivexPlaylistRecord;

// One row of the field table. The kind decides which one of the member pointers is set and
// therefore which listener and checker are made; Float and Balance both use real. The other
// pointers stay null and must not be read.
struct InfoEditorParameters::Field {
    enum Kind { Text, Number, Byte, Float, Flag, Balance } kind;
    std::string_view name;
    const char* target;
    std::string R::*text = nullptr;
    std::optional<uint16_t> R::*number = nullptr;
    uint8_t R::*byte = nullptr;
    float R::*real = nullptr;
    bool R::*flag = nullptr;
};

namespace {

using F = InfoEditorParameters::Field;

// The editable fields in the order the window is filled.
const std::vector<F>& fields() {
    // The keys of what an edit changed are the track information's.
    using T = TrackInfo;
    const auto tag = &TrackInfo::getTagChangeTargetKey;
    const auto sound = &TrackInfo::getSoundChangeTargetKey;
    // Built once and kept for the whole run, since the field listeners hold references to its
    // rows. An entry must name the member pointer that fits its kind: the nullptr placeholders
    // only skip the pointers before it.
    static const std::vector<F> table{
        {F::Text, N::Artwork, "ChangeTarget_AttachedPicture", &R::AttachedPicturePath},
        {F::Text, N::Title, tag(T::kTitleTarget), &R::Title},
        {F::Text, N::Artist, tag(T::kArtistTarget), &R::Artist},
        {F::Text, N::AlbumArtist, tag(T::kAlbumArtistTarget), &R::AlbumArtist},
        {F::Text, N::Album, tag(T::kAlbumTarget), &R::Album},
        {F::Number, N::TrackNumber, tag(T::kTrackNumberTarget), nullptr, &R::TrackNumber},
        {F::Number, N::TotalTracks, "ChangeTarget_TotalTracks", nullptr, &R::TotalTracks},
        {F::Number, N::DiscNumber, tag(T::kDiscNumberTarget), nullptr, &R::DiscNumber},
        {F::Number, N::TotalDiscs, "ChangeTarget_TotalDiscs", nullptr, &R::TotalDiscs},
        {F::Text, N::Genre, tag(T::kGenreTarget), &R::Genre},
        {F::Text, N::Location, tag(T::kLocationTarget), &R::Location},
        {F::Byte, N::FadeInType, sound(T::kFadeInTypeTarget), nullptr, nullptr, &R::FadeInType},
        {F::Byte, N::FadeOutType, sound(T::kFadeOutTypeTarget), nullptr, nullptr, &R::FadeOutType},
        {F::Float, N::FadeInTimeSec, sound(T::kFadeInTimeTarget), nullptr, nullptr, nullptr, &R::FadeInTime},
        {F::Float, N::FadeOutTimeSec, sound(T::kFadeOutTimeTarget), nullptr, nullptr, nullptr, &R::FadeOutTime},
        {F::Float, N::GaindB, sound(T::kGainTarget), nullptr, nullptr, nullptr, &R::Gain},
        {F::Balance, N::Balance, sound(T::kBalanceTarget), nullptr, nullptr, nullptr, &R::Balance},
        {F::Flag, N::DCCut, sound(T::kDcCutTarget), nullptr, nullptr, nullptr, nullptr, &R::DCCut},
        {F::Byte, N::PhonoEQType, sound(T::kPhonoEqTypeTarget), nullptr, nullptr, &R::PhonoEQType},
        {F::Flag, N::InvertPhase, sound(T::kInvertPhaseTarget), nullptr, nullptr, nullptr, nullptr, &R::InvertPhase},
    };
    return table;
}

// The sound fields and the check box that gates each at OK.
const std::pair<std::string_view, std::string_view> kCheckBoxOfField[] = {
    {N::FadeInType, N::FadeIn_CheckBoxState},       {N::FadeOutType, N::FadeOut_CheckBoxState},
    {N::FadeInTimeSec, N::FadeIn_CheckBoxState},    {N::FadeOutTimeSec, N::FadeOut_CheckBoxState},
    {N::GaindB, N::GaindB_CheckBoxState},           {N::Balance, N::Balance_CheckBoxState},
    {N::DCCut, N::DCCut_CheckBoxState},             {N::PhonoEQType, N::PhonoEQType_CheckBoxState},
    {N::InvertPhase, N::InvertPhase_CheckBoxState},
};

// The position is the stored phono EQ number: the constructor fills the choice list in this order
// and open() indexes with the record's FilePhonoEQType, so 3 gives the NAB key. Reordering would
// change the meaning of saved numbers.
constexpr const char* kPhonoEqKeys[] = {
    "Export_PhonoEQType_Off",  "Export_PhonoEQType_RIAA",    "Export_PhonoEQType_RIAA_IEC", "Export_PhonoEQType_NAB",
    "Export_PhonoEQType_COLUMBIA", "Export_PhonoEQType_FFRR", "Export_PhonoEQType_AES",     "Export_PhonoEQType_EU78",
    "Export_PhonoEQType_AM78", "Export_PhonoEQType_POSTWAR78"};

// The position here and in the time names is the part index used by the listeners, the checkers
// and the arrays of three parts, so the order must match getRecDate() and getRecTime().
constexpr std::string_view kDateParts[] = {N::RecDateYear, N::RecDateMonth, N::RecDateDay};
constexpr std::string_view kTimeParts[] = {N::RecTimeHour, N::RecTimeMin, N::RecTimeSec};

// Digits only, within limit; an empty text is no value; anything else is refused.
// The result is filled in place: GCC 12 at -O3 takes a copied empty inner
// optional for an uninitialised value.
std::optional<std::optional<uint32_t>> readDigits(const std::string& text, uint32_t limit) {
    // The outer optional tells whether the text was accepted, the inner one whether it held a
    // number: "12" gives 12, an empty text gives an accepted nothing, "1a" gives no result at all.
    std::optional<std::optional<uint32_t>> result;
    if (text.empty()) {
        result.emplace();
        return result;
    }
    // Needed because from_chars stops at the first other character without an error: "12a" would
    // otherwise pass as 12.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return result;
    uint32_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // Two different overflows end here: "4294967296" does not fit the 32 bits and sets the error,
    // while "70000" is read but exceeds a limit of 65535.
    if (r.ec != std::errc{} || value > limit) return result;
    result.emplace(value);
    return result;
}

void refuse(std::string_view name, const std::string& text) {
    juce::Logger::writeToLog("InfoEditor: " + juce::String(std::string(name)) + " refused, not a number: \"" +
                             juce::String::fromUTF8(text.c_str()) + "\"");
}

}  // namespace

// Set by open() around its publishing. Being per thread, it marks only the writes open() makes
// itself; a write arriving from another thread during the filling still counts as an edit.
thread_local bool InfoEditorParameters::isPopulating_ = false;

// A listener whose work runs on the message thread, on a change of the
// value or only on a trigger. The window's own filling is no edit: whether a
// write comes from it is decided when the write arrives, on the writer's
// thread; listeners that are no edits run for the filling too.
class InfoEditorParameters::EditorListener : public PostingListener<InfoEditorParameters> {
public:
    // The inner function is called with the write and returns the job to post, or an empty one for
    // a write to be ignored. The job keeps its own copy of the value but refers to this listener,
    // which must therefore still exist when the job runs.
    EditorListener(InfoEditorParameters& editor, bool onTrigger = false, bool whilePopulating = false)
        : PostingListener<InfoEditorParameters>(
              editor.self_, editor.hooks_.post,
              [this, whilePopulating](InfoEditorParameters&, const ParameterValue& value) -> Job {
                  // This test cannot move into the job: a job run later would find the flag
                  // already cleared and take the filling for an edit.
                  if (!whilePopulating && isPopulating_) return {};
                  return [this, value](InfoEditorParameters& target) { work(target, value); };
              },
              onTrigger) {}

protected:
    virtual void work(InfoEditorParameters& editor, const ParameterValue& value) = 0;
};

class InfoEditorParameters::OkListener final : public EditorListener {
public:
    // Trigger only, so a plain change of the parameter's value does not count as pressing OK.
    explicit OkListener(InfoEditorParameters& editor) : EditorListener(editor, true) {}
    void work(InfoEditorParameters& editor, const ParameterValue&) override { editor.ok(); }
};

class InfoEditorParameters::CancelListener final : public EditorListener {
public:
    explicit CancelListener(InfoEditorParameters& editor) : EditorListener(editor, true) {}
    void work(InfoEditorParameters& editor, const ParameterValue&) override { editor.cancel(); }
};

class InfoEditorParameters::ShowInfoEditorWindowListener final : public EditorListener {
public:
    using EditorListener::EditorListener;
    // Also called when the parameter goes back to 0, by OK or Cancel for instance; open() ignores
    // that value.
    void work(InfoEditorParameters& editor, const ParameterValue& value) override { editor.open(value.asInt()); }
};

// Publishes the picture a chosen path names; edits no song (the picture is
// written through "InfoEditor/Artwork").
class InfoEditorParameters::SelectedArtworkListener final : public EditorListener {
public:
    // Has to run during the filling: open() publishes the picture path to this parameter, and
    // without that run the opened song's picture would not be shown.
    explicit SelectedArtworkListener(InfoEditorParameters& editor) : EditorListener(editor, false, true) {}
    void work(InfoEditorParameters& editor, const ParameterValue& value) override {
        if (editor.hooks_.showArtwork) editor.hooks_.showArtwork(value.asString());
    }
};

// After the field's own listener: a phono EQ ticks its check box, unless the
// host's song was recorded through one.
class InfoEditorParameters::PhonoEQTypeListener final : public EditorListener {
public:
    // Runs for the filling too, so a phono EQ that opening a song puts into the field goes through
    // the same check as one chosen by hand.
    explicit PhonoEQTypeListener(InfoEditorParameters& editor) : EditorListener(editor, false, true) {}
    void work(InfoEditorParameters& editor, const ParameterValue&) override { editor.phonoEqChosen(); }
};

class InfoEditorParameters::InvertPhaseListener final : public EditorListener {
public:
    explicit InvertPhaseListener(InfoEditorParameters& editor) : EditorListener(editor, false, true) {}
    void work(InfoEditorParameters& editor, const ParameterValue&) override {
        // Ticks on a change in either direction, so switching the inversion off is also carried
        // out by OK instead of being discarded as unticked.
        editor.setInt(N::InvertPhase_CheckBoxState, 1);
    }
};

// The file section only shows; writes to it change nothing.
class InfoEditorParameters::FilePathListener final : public ParameterBase::Listener {};
class InfoEditorParameters::FilePhonoEQTypeListener final : public ParameterBase::Listener {};

// A write of a field reaches edit on the message thread (none while the
// window fills).
class InfoEditorParameters::MetaDataListenerBase : public EditorListener {
public:
    // The field must be a row of the static table, as only a reference is kept. The step name is
    // looked up once here, so the editor's text lookup has to be set before listeners are made.
    MetaDataListenerBase(InfoEditorParameters& editor, const Field& field)
        : EditorListener(editor), field_(field), description_(editor.changeName(field.target)) {}

    // The pending edit, now the caller's; none when there is none.
    std::unique_ptr<juce::UndoableAction> takePendingEdit() { return std::move(pendingEdit_); }
    void discardPendingEdit() { pendingEdit_.reset(); }

protected:
    // While the window is shown the value goes into the pending edit of all
    // target songs; while it is closed it edits the one selected song at once.
    virtual void edit(InfoEditorParameters& editor, const ParameterValue& value) = 0;
    void work(InfoEditorParameters& editor, const ParameterValue& value) final { edit(editor, value); }

    const Field& field_;
    std::string description_;  // the name of a one-song edit ("Change Title")
    // Made by the first write while the window is shown and updated by the following ones. OK
    // takes it out and Cancel deletes it; open() leaves it alone.
    std::unique_ptr<juce::UndoableAction> pendingEdit_;
};

// T is exactly the type of the record member. For the number fields T is itself an optional, so a
// read value has two levels: refused, or accepted with or without a number.
template <class T>
class InfoEditorParameters::MetaDataListener : public MetaDataListenerBase {
public:
    MetaDataListener(InfoEditorParameters& editor, const Field& field, T R::*member)
        : MetaDataListenerBase(editor, field), member_(member) {}

protected:
    // The field's value a write carries; none for a text the field refuses.
    virtual std::optional<T> valueFromParameter(const ParameterValue& value) const {
        // A byte keeps only the low eight bits, so 257 becomes 1. Number fields arrive as text:
        // "7" is 7, an empty text clears the number, and "70000" is refused because it does not
        // fit 16 bits.
        if constexpr (std::is_same_v<T, std::string>) return value.asString();
        else if constexpr (std::is_same_v<T, uint8_t>) return static_cast<uint8_t>(value.asInt() & 0xFF);
        else if constexpr (std::is_same_v<T, float>) return value.asFloat();
        else if constexpr (std::is_same_v<T, bool>) return value.asInt() != 0;
        else return readNumber(value.asString());
    }

    void edit(InfoEditorParameters& editor, const ParameterValue& value) override {
        // Asked when the job runs, not when the parameter was written, so the state at the moment
        // of editing decides.
        if (editor.editsBlocked()) return;
        std::optional<T> x = valueFromParameter(value);
        // Tests only the outer level: a cleared number passes and is stored as no number, while
        // refused text is logged and leaves an earlier pending edit with its old value.
        if (!x) {
            refuse(field_.name, value.asString());
            return;
        }
        LumivexPlaylist* playlist = editor.currentPlaylist();
        if (playlist == nullptr) return;
        if (editor.windowShown()) {
            // The cast holds because this listener fills its slot only with an action of its own
            // T. Typing "A", "Ab", "Abc" thus leaves one action with "Abc", not three.
            if (pendingEdit_) static_cast<SongFieldSetAction<T>*>(pendingEdit_.get())->setNewValue(std::move(*x));
            else
                pendingEdit_.reset(new SongFieldSetAction<T>(playlist, editor.targets_, fieldSetter(member_),
                                                             fieldGetter(member_), std::move(*x)));
            return;
        }
        const auto selected = editor.selectedRowIds();
        // With no song or with several selected, a write outside the window changes nothing; edits
        // of several songs go through the window.
        if (selected.size() != 1) return;
        editor.commands_.performAction(new SongFieldSetAction<T>(playlist, selected.front(), fieldSetter(member_),
                                                                 fieldGetter(member_), std::move(*x)),
                                       true, description_, false);
    }

private:
    T R::*member_;
};

// The balance takes its text in the canonical form ("R25" for "r25" or
// "25"): another form is written back, and that write is the edit.
class InfoEditorParameters::BalanceListener final : public MetaDataListener<float> {
public:
    using MetaDataListener<float>::MetaDataListener;

private:
    // Replaces the plain float reading of the base class, because the balance parameter holds text
    // such as "R25".
    std::optional<float> valueFromParameter(const ParameterValue& value) const override {
        return balanceFromText(value.asString());
    }
    void edit(InfoEditorParameters& editor, const ParameterValue& value) override {
        if (editor.editsBlocked()) return;
        // The canonical text must convert back to itself. "25" becomes "R25" and is written back;
        // "R25" then compares equal and goes on to the edit. A form that changed on each pass
        // would be written back without end.
        const std::string canonical = balanceToText(balanceFromText(value.asString()));
        if (canonical != value.asString()) {
            editor.setText(N::Balance, canonical);  // comes back here with the canonical text
            return;
        }
        MetaDataListener<float>::edit(editor, value);
    }
};

// One part (year, month, day; hour, minute, second) of the recording date or
// time. While the window is shown the parts go into one shared pending edit
// of the date and one of the time.
class InfoEditorParameters::RecDateTimeListener final : public EditorListener {
public:
    // The part index runs from 0 to 2 and is used unchecked as an array index. All three parts of
    // a date share one step name, taken from the year's key, and those of a time share the hour's.
    RecDateTimeListener(InfoEditorParameters& editor, bool isTime, int partIndex)
        : EditorListener(editor), isTime_(isTime), partIndex_(partIndex),
          description_(editor.changeName(
              TrackInfo::getTagChangeTargetKey(isTime ? TrackInfo::kRecHourTarget : TrackInfo::kRecYearTarget))) {}

private:
    using Parts = std::array<std::optional<int32_t>, 3>;
    std::string_view name() const { return (isTime_ ? kTimeParts : kDateParts)[partIndex_]; }
    // The shared pending edit of the date or the time, made on first use.
    RecDateTimeSetAction& pendingEditSource(InfoEditorParameters& editor, LumivexPlaylist* playlist) const {
        // Three listeners share each slot, so changing hour and minute gives one action, not two.
        // The cast relies on the slots being filled here only. An action is bound to the targets
        // at its creation, which is why open() empties the slots.
        auto& slot = isTime_ ? editor.pendingRecTimeEdit_ : editor.pendingRecDateEdit_;
        if (!slot) slot.reset(new RecDateTimeSetAction(playlist, editor.targets_, isTime_));
        return static_cast<RecDateTimeSetAction&>(*slot);
    }
    Parts partsReader(const R& record) const { return isTime_ ? record.getRecTime() : record.getRecDate(); }
    void composer(R& record, const Parts& parts) const {
        if (isTime_) record.setRecTime(parts[0], parts[1], parts[2]);
        else record.setRecDate(parts[0], parts[1], parts[2]);
    }

    void work(InfoEditorParameters& editor, const ParameterValue& value) override {
        if (editor.editsBlocked()) return;
        // The limit is the largest int32_t, so the cast below cannot overflow; a longer number is
        // refused and logged.
        const auto digits = readDigits(value.asString(), 0x7FFFFFFF);
        if (!digits) {
            refuse(name(), value.asString());
            return;
        }
        // An empty text becomes a part without a value, which clears that part; it is not the same
        // as 0.
        const std::optional<int32_t> part =
            *digits ? std::optional<int32_t>(static_cast<int32_t>(**digits)) : std::optional<int32_t>{};
        LumivexPlaylist* playlist = editor.currentPlaylist();
        if (playlist == nullptr) return;
        if (editor.windowShown()) {
            pendingEditSource(editor, playlist).setRecDateTimePart(part, partIndex_);
            return;
        }
        const auto selected = editor.selectedRowIds();
        if (selected.size() != 1) return;
        R record;
        // The row may no longer load; then there are no other parts to keep and the write is
        // dropped.
        if (!playlist->selectById(record, selected.front())) return;
        // Only one part was written, so the other two come from the stored record: with 10, 20, 30
        // stored, "45" for the minute gives 10, 45, 30.
        Parts parts = partsReader(record);
        parts[static_cast<size_t>(partIndex_)] = part;
        composer(record, parts);
        // The record is a local copy used to compose the text. The playlist itself changes only
        // through the action, which sets the whole date or time as one string.
        const auto member = isTime_ ? &R::RecTime : &R::RecDate;
        editor.commands_.performAction(new SongFieldSetAction<std::string>(playlist, selected.front(),
                                                                           fieldSetter(member), fieldGetter(member),
                                                                           record.*member),
                                       true, description_, false);
    }

    bool isTime_;
    int partIndex_;
    std::string description_;
};

std::optional<std::optional<uint16_t>> InfoEditorParameters::readNumber(const std::string& text) {
    const auto digits = readDigits(text, 65535);
    std::optional<std::optional<uint16_t>> result;
    if (!digits) return result;
    // An empty text must give an accepted result without a number, so the inner optional is made
    // explicitly; returning the untouched result would mean refused.
    if (!*digits)
        result.emplace();
    else
        result.emplace(static_cast<uint16_t>(**digits));
    return result;
}

InfoEditorParameters::InfoEditorParameters(LXParameterManager& registry, CommandManager& commands,
                                           CommandManager::TextLookup lookup, Hooks hooks)
    : registry_(registry), commands_(commands), lookup_(std::move(lookup)), hooks_(std::move(hooks)),
      self_(std::make_shared<std::atomic<InfoEditorParameters*>>(this)) {
    // The position in a list is the value stored in the record, so new items belong at the end. A
    // parameter the registry does not have is skipped.
    if (auto* p = registry_.getParameter(N::FadeInType)) p->setListItems({"FadeInOff", "FadeInType1", "FadeInType2"});
    if (auto* p = registry_.getParameter(N::FadeOutType))
        p->setListItems({"FadeOutOff", "FadeOutType1", "FadeOutType2"});
    std::vector<std::string> phono;
    // These items are looked up as display texts, whereas the fade lists above are given plain
    // strings.
    for (const char* key : kPhonoEqKeys) phono.push_back(text(key));
    if (auto* p = registry_.getParameter(N::PhonoEQType)) p->setListItems(phono);
    showWindowParameter_ = registry_.getParameter(N::ShowInfoEditorWindow);
    // Both fade-in fields map to one check box and both fade-out fields to another, so type and
    // time are accepted or discarded together.
    for (const auto& [field, box] : kCheckBoxOfField) checkBoxOfField_.emplace(field, box);

    attach(N::Ok, new OkListener(*this));
    attach(N::Cancel, new CancelListener(*this));
    attach(N::ShowInfoEditorWindow, new ShowInfoEditorWindowListener(*this));
    attach(N::SelectedArtwork, new SelectedArtworkListener(*this));
    for (const auto& field : fields()) attachField(field);
    // Attached after the loop so that the field's own listener comes first. phonoEqChosen() may
    // write 0 back, and the edit for that 0 must follow the edit for the refused choice.
    attach(N::PhonoEQType, new PhonoEQTypeListener(*this));
    attach(N::InvertPhase, new InvertPhaseListener(*this));
    for (bool isTime : {false, true})
        for (int part = 0; part < 3; ++part)
            attach((isTime ? kTimeParts : kDateParts)[part], new RecDateTimeListener(*this, isTime, part));
    attach(N::File_FilePath, new FilePathListener);
    attach(N::File_PhonoEQType, new FilePhonoEQTypeListener);
}

// The listeners belong to the parameters and can outlive this object. They share self_, so the
// null tells work still queued that the editor is gone.
InfoEditorParameters::~InfoEditorParameters() { self_->store(nullptr); }

// Takes ownership in every case: without such a parameter the listener is deleted here, so a
// caller may use the pointer afterwards only if it knows the parameter exists.
void InfoEditorParameters::attach(std::string_view name, ParameterBase::Listener* listener) {
    std::unique_ptr<ParameterBase::Listener> owned(listener);
    if (auto* p = registry_.getParameter(name)) p->addOwnedListener(owned.release());
}

// One listener type per value type of the fields.
void InfoEditorParameters::attachField(const Field& field) {
    // Checked before anything is made: attach() would delete the listener of a missing parameter,
    // and fieldListeners_ would keep a dangling pointer that OK and Cancel then use.
    if (registry_.getParameter(field.name) == nullptr) return;
    MetaDataListenerBase* listener = nullptr;
    switch (field.kind) {
        case F::Text: listener = new MetaDataListener<std::string>(*this, field, field.text); break;
        case F::Number: listener = new MetaDataListener<std::optional<uint16_t>>(*this, field, field.number); break;
        case F::Byte: listener = new MetaDataListener<uint8_t>(*this, field, field.byte); break;
        case F::Float: listener = new MetaDataListener<float>(*this, field, field.real); break;
        case F::Flag: listener = new MetaDataListener<bool>(*this, field, field.flag); break;
        case F::Balance: listener = new BalanceListener(*this, field, field.real); break;
    }
    attach(field.name, listener);
    // A second, non-owning pointer, kept so that OK and Cancel can reach the pending edit. It is
    // valid as long as the parameter keeps its listener.
    fieldListeners_.emplace(std::string(field.name), listener);
}

std::string InfoEditorParameters::text(const char* key) const {
    // Without a lookup the key itself serves as the text.
    return (lookup_ ? lookup_(key) : juce::String(key)).toStdString();
}

std::string InfoEditorParameters::changeName(const char* targetKey) const { return changeStepName(lookup_, targetKey); }

bool InfoEditorParameters::windowShown() const {
    // A missing parameter counts as a closed window, so writes then edit the selected song
    // directly.
    return showWindowParameter_ != nullptr && showWindowParameter_->getValue().asInt() != 0;
}

void InfoEditorParameters::setText(std::string_view name, const std::string& value) {
    if (auto* p = registry_.getParameter(name)) p->setValue(ParameterValue::fromString(value));
}
void InfoEditorParameters::setInt(std::string_view name, int value) {
    if (auto* p = registry_.getParameter(name)) p->setValue(ParameterValue::fromInt(value));
}
void InfoEditorParameters::setFloat(std::string_view name, float value) {
    if (auto* p = registry_.getParameter(name)) p->setValue(ParameterValue::fromFloat(value));
}

// ---- opening ----

void BalanceFieldChecker::publish() {
    // Converts to text because the balance parameter takes "R25" and the like, not a number.
    if (parameter_ != nullptr) parameter_->setValue(ParameterValue::fromString(balanceToText(shown())));
}

void DateTimeFieldChecker::publish() {
    // The three parts are published separately. A part the splitter does not find is written as an
    // empty text, so a value left from an earlier song does not remain.
    const auto parts = splitter_(shown());
    for (size_t i = 0; i < parts_.size(); ++i)
        if (parts_[i] != nullptr)
            parts_[i]->setValue(ParameterValue::fromString(parts[i] ? std::to_string(*parts[i]) : std::string()));
}

// Makes one checker per field from the first song. open() then shows each checker the other songs
// and finally lets it publish, in the order built here.
std::vector<std::unique_ptr<FieldCheckerBase>> InfoEditorParameters::makeFieldCheckers(const R& first) {
    std::vector<std::unique_ptr<FieldCheckerBase>> checkers;
    const auto parameter = [this](std::string_view name) -> ParameterBase* { return registry_.getParameter(name); };
    // Turns a member pointer into a function reading that member, so one checker class serves all
    // members of a type.
    const auto member = [](auto R::*m) { return [m](const R& r) { return r.*m; }; };
    // The artwork is shown through the selected artwork, whose listener publishes the picture.
    checkers.push_back(std::make_unique<FieldChecker<std::string>>(first, member(&R::AttachedPicturePath),
                                                                   std::string(), parameter(N::SelectedArtwork)));
    const auto dateTime = [&](bool isTime) {
        const auto parts = isTime ? kTimeParts : kDateParts;
        checkers.push_back(std::make_unique<DateTimeFieldChecker>(
            first, member(isTime ? &R::RecTime : &R::RecDate), isTime ? "  :  :  " : "    -  -  ",
            [isTime](const std::string& text) {
                // The text goes through a scratch record so that the record's own date and time
                // parsing does the splitting, the same that the edits use.
                R r;
                (isTime ? r.RecTime : r.RecDate) = text;
                return isTime ? r.getRecTime() : r.getRecDate();
            },
            std::array<ParameterBase*, 3>{parameter(parts[0]), parameter(parts[1]), parameter(parts[2])}));
    };
    for (const auto& f : fields()) {
        auto* p = parameter(f.name);
        switch (f.kind) {
            case F::Text:
                // The artwork already has its checker above; a second one here would publish the
                // path to the edit parameter as well.
                if (f.name != N::Artwork)
                    checkers.push_back(std::make_unique<FieldChecker<std::string>>(first, member(f.text), "", p));
                break;
            case F::Number:
                checkers.push_back(
                    std::make_unique<FieldChecker<std::optional<uint16_t>>>(first, member(f.number), std::nullopt, p));
                break;
            case F::Byte:
                checkers.push_back(std::make_unique<FieldChecker<uint8_t>>(first, member(f.byte), 0, p));
                break;
            case F::Float:
                checkers.push_back(std::make_unique<FieldChecker<float>>(first, member(f.real), 0.0f, p));
                break;
            case F::Balance:
                checkers.push_back(std::make_unique<BalanceFieldChecker>(first, member(f.real), 0.0f, p));
                break;
            case F::Flag:
                checkers.push_back(std::make_unique<FieldChecker<bool>>(first, member(f.flag), false, p));
                break;
        }
        // The recording date and time follow the location.
        if (f.name == N::Location) {
            dateTime(false);
            dateTime(true);
        }
    }
    return checkers;
}

void InfoEditorParameters::open(int value) {
    // OK and Cancel set the parameter to 0, and so does the empty selection below; each comes back
    // here and must do nothing.
    if (value == 0) return;
    std::vector<uint64_t> ids = selectedRowIds();
    if (ids.empty()) {
        // Takes the request back, otherwise windowShown() would stay true with no target songs.
        setInt(N::ShowInfoEditorWindow, 0);
        return;
    }
    // The lowest id that loads becomes the first song, whatever the order of selection: 9, 4, 7
    // starts with 4.
    std::sort(ids.begin(), ids.end());
    // Must be set before the first publish and cleared after the last, on this same thread, or the
    // filling would create edits of the songs just loaded.
    isPopulating_ = true;
    targets_ = ids;
    // The pending field edits stay: they still target the songs they were made for.
    pendingRecDateEdit_.reset();
    // With both slots empty, the next part written makes a new action for the new targets.
    pendingRecTimeEdit_.reset();

    // The first row that loads is compared with the others that do; without
    // any, the fields show an empty song.
    LumivexPlaylist* playlist = currentPlaylist();
    R first;
    // The size stands for "no row loaded": the comparison loop then starts past the end and does
    // not run. If row 0 of three fails and row 1 loads, only row 2 is compared.
    size_t firstIndex = ids.size();
    for (size_t i = 0; i < ids.size() && playlist != nullptr; ++i) {
        R record;
        if (!playlist->selectById(record, ids[i])) continue;
        first = std::move(record);
        firstIndex = i;
        break;
    }
    const auto checkers = makeFieldCheckers(first);
    for (size_t i = firstIndex + 1; i < ids.size(); ++i) {
        R record;
        // A row that does not load is left out of the comparison but stays among the targets.
        if (!playlist->selectById(record, ids[i])) continue;
        for (const auto& checker : checkers) checker->check(record);
    }
    // Publishing waits until all rows are compared, so each parameter gets its final value at once
    // and not the first song's value in between.
    for (const auto& checker : checkers) checker->publish();
    isPopulating_ = false;

    if (auto* p = registry_.getParameter(ParameterName::ViewMenu::ShowFileInfoWindow))
        p->setValue(ParameterValue::fromInt(value));

    // File details make sense for one song only. If that song did not load, its paths are empty
    // and the fields are cleared.
    if (targets_.size() == 1 && !first.FilePaths.empty()) {
        setText(N::File_FilePath, firstFilePathOfFileInfoXml(first.FilePaths));
        setInt(N::File_PhonoEQType_Visible, first.FilePhonoEQType != 0 ? 1 : 0);
        // The range test guards the array access: 3 gives the fourth name, while a number past the
        // last key gives an empty text.
        setText(N::File_PhonoEQType, first.FilePhonoEQType < std::size(kPhonoEqKeys)
                                         ? text(kPhonoEqKeys[first.FilePhonoEQType])
                                         : std::string());
    } else {
        // Clears what an earlier single song left in the file section.
        setText(N::File_FilePath, "");
        setText(N::File_PhonoEQType, "");
        setInt(N::File_PhonoEQType_Visible, 0);
    }
}

// ---- edits ----

bool InfoEditorParameters::editsBlocked() const { return hooks_.editsBlocked && hooks_.editsBlocked(); }

LumivexPlaylist* InfoEditorParameters::currentPlaylist() const {
    return hooks_.currentPlaylist ? hooks_.currentPlaylist() : nullptr;
}

std::vector<uint64_t> InfoEditorParameters::selectedRowIds() const {
    return hooks_.selectedRowIds ? hooks_.selectedRowIds() : std::vector<uint64_t>{};
}

void InfoEditorParameters::phonoEqChosen() {
    // Looks at the host's current song, which need not be one of the songs being edited.
    if (hooks_.currentSongFilePhonoEq && hooks_.currentSongFilePhonoEq() != 0) {
        // Recorded through a phono equaliser: none may be added on playback.
        setInt(N::PhonoEQType, 0);
        // The check box is not ticked on this path, so if it was clear, OK discards the phono EQ
        // edit.
        if (hooks_.showWarning) hooks_.showWarning(text("PhonoEq_PhonoEQType"), text("PhonoEq_CannotUse"));
        return;
    }
    // OK performs a sound edit only with its box ticked; without this a chosen phono EQ would be
    // lost.
    setInt(N::PhonoEQType_CheckBoxState, 1);
}

// ---- OK and Cancel ----

void InfoEditorParameters::ok() {
    bool first = true;
    auto perform = [&](std::unique_ptr<juce::UndoableAction> action) {
        // Only the first action performed passes true and the step name; later ones pass false and
        // an empty name. A discarded edit does not use up the name, since the flag changes only
        // here.
        commands_.performAction(action.release(), first, first ? juce::String(text("Action_EditInfo")) : juce::String(),
                                false);
        first = false;
    };
    for (const auto& [name, listener] : fieldListeners_) {
        // Taken out before the check box is looked at, so a discarded edit is destroyed here and
        // cannot turn up at the next OK.
        auto edit = listener->takePendingEdit();
        if (!edit) continue;
        // Fields without an entry, such as the title, need no tick and are always performed.
        if (const auto box = checkBoxOfField_.find(name); box != checkBoxOfField_.end()) {
            const auto* tick = registry_.getParameter(box->second);
            // A missing check box parameter counts as not ticked.
            if (tick == nullptr || tick->getValue().asInt() == 0) continue;  // not ticked: discarded
        }
        perform(std::move(edit));
    }
    // Date and time have no check box. Moving them out leaves the slots empty for the next edit.
    if (pendingRecDateEdit_) perform(std::move(pendingRecDateEdit_));
    if (pendingRecTimeEdit_) perform(std::move(pendingRecTimeEdit_));
    // Closing comes last; from here on a written field edits the selected song directly instead of
    // waiting.
    setInt(N::ShowInfoEditorWindow, 0);
}

void InfoEditorParameters::cancel() {
    // Nothing has reached the playlist yet, so deleting the waiting edits is enough and there is
    // nothing to undo.
    for (const auto& entry : fieldListeners_) entry.second->discardPendingEdit();
    pendingRecDateEdit_.reset();
    pendingRecTimeEdit_.reset();
    setInt(N::ShowInfoEditorWindow, 0);
}

}  // namespace Lumivex
