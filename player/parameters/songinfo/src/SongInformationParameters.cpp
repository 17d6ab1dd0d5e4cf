/*
 * Keeps the panel's parameters and the current song's playlist row in step. Going out, refresh
 * fills the parameters from the row, under a thread-local mark that tells the listeners these
 * writes are no edits. Coming in, a listener captures the written value and posts a job, which
 * reads the current row again, drops unchanged values and performs an undoable action. A slider
 * drag puts its undo step in the history at the start, and later values are applied without steps
 * of their own. One static field table drives both directions. The rest joins the overview files
 * of a song's pieces into two channels and publishes them.
 */
#include <player/parameters/songinfo/SongInformationParameters.h>

#include <player/app/params/OwnerListener.h>

#include <player/library/jobs/TrackInfo.h>
#include <player/ui/TextHelpers.h>
#include <player/library/FileInfoXml.h>
#include <player/parameters/actions/UndoableActions.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ValueTexts.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

namespace Lumivex {

namespace N = ParameterName::SongInformation;

// Rounds to the nearest percent by adding 0.5 before the cast cuts off the fraction: 0.254 gives
// 25.9 and so "R25", -0.3 gives 30.5 and so "L30".
std::string balanceToText(float balance) {
    if (balance == 0.0f) return "C";
    if (balance > 0.0f) return "R" + std::to_string(static_cast<int>(balance * 100.0f + 0.5f));
    return "L" + std::to_string(static_cast<int>(0.5f - balance * 100.0f));
}

// Turns the letters into signs first, then reads one integer: "L30" becomes "-30" and gives -0.3,
// "r25" becomes "25" and gives 0.25. "C" has no number and gives 0, the centre.
float balanceFromText(const std::string& text) {
    std::string number;
    for (const char c : text) {
        if (c == 'L' || c == 'l') number += '-';
        else if (c != 'R' && c != 'r') number += c;
    }
    long value = 0;
    const char* begin = number.data();
    // The leading integer: an optional run of signs, then digits.
    bool negative = false;
    while (begin != number.data() + number.size() && (*begin == '-' || *begin == '+')) negative ^= *begin++ == '-';
    // from_chars accepts no plus sign, hence the loop above takes the signs. It leaves value at 0
    // when no digit follows, and it skips no spaces, so "L 30" reads as 0. Text after the digits
    // is ignored.
    std::from_chars(begin, number.data() + number.size(), value);
    // Clamped before dividing, so "R150" becomes 100 and then 1.0.
    value = std::clamp(negative ? -value : value, -100L, 100L);
    return static_cast<float>(value) / 100.0f;
}

namespace {

// A slider's undo step: taken when the drag begins (so undo returns to the
// value before it), redone with where the slider was let go.
class DraggedFieldAction final : public SongFieldSetAction<float> {
public:
    // The base class is built first, so it reads *latest before the pointer is moved into latest_.
    DraggedFieldAction(LumivexPlaylist* playlist, uint64_t rowId, float LumivexPlaylistRecord::*field,
                       std::shared_ptr<float> latest)
        : SongFieldSetAction<float>(playlist, rowId, fieldSetter(field), fieldGetter(field), *latest),
          latest_(std::move(latest)) {}
    // Runs when the step is first performed and again on redo. The first time, startDrag has just
    // stored the row's own value in latest_, so nothing visible changes; on redo it holds a
    // dragged value.
    bool perform() override {
        setNewValue(*latest_);
        return SongFieldSetAction<float>::perform();
    }

private:
    std::shared_ptr<float> latest_;
};

// Reads a fixed slice of a date or time, and the whole slice must be a number. From "2024-05-17",
// offset 5 and length 2 give 5; from "2024" the same slice is out of range and gives nothing, as
// does "1a".
std::optional<int32_t> part(const std::string& text, size_t at, size_t length) {
    int32_t v = 0;
    if (text.size() < at + length) return std::nullopt;
    const auto r = std::from_chars(text.data() + at, text.data() + at + length, v);
    if (r.ec != std::errc{} || r.ptr != text.data() + at + length) return std::nullopt;
    return v;
}

}  // namespace

// The kind decides which member pointer is used: text for Text, Date and Time, byte for Byte, flag
// for Flag, number for Number and BalanceText. The others stay null, so edit must not follow a
// pointer that does not match the kind.
struct SongInformationParameters::Field {
    enum Kind { Text, Byte, Flag, Number, BalanceText, Date, Time } kind;
    std::string_view name;
    const char* target;
    std::string LumivexPlaylistRecord::*text = nullptr;
    uint8_t LumivexPlaylistRecord::*byte = nullptr;
    bool LumivexPlaylistRecord::*flag = nullptr;
    float LumivexPlaylistRecord::*number = nullptr;
    int drag = -1;  // index of the slider, -1 when none
    std::string_view dragging{};
};

namespace {

using R = LumivexPlaylistRecord;

const std::vector<SongInformationParameters::Field>& fields();

// The panel this thread is filling from the song, if any. Its own writes
// show the song and are no edits: taken as edits, a filling that read the
// song just before a page's edit ran would write the old value back after it.
thread_local const SongInformationParameters* tFillingPanel = nullptr;

// Restores the earlier mark instead of clearing it, because fillings nest: refresh calls
// showRecordingInformation and goes on writing afterwards, still as a filling. As the mark belongs
// to one thread, a page's write on another thread still counts as an edit.
struct PanelFilling {
    explicit PanelFilling(const SongInformationParameters* panel) : saved(std::exchange(tFillingPanel, panel)) {}
    ~PanelFilling() { tFillingPanel = saved; }
    const SongInformationParameters* saved;
};

}  // namespace


namespace {

// The rate text of the panel; none while no rate is known.
std::string rateText(uint32_t hz) { return hz == 0 ? std::string() : formatSampleRateText(hz, true).toStdString(); }

// The listeners keep pointers to these rows, so the table is static and does not change once
// built.
const std::vector<SongInformationParameters::Field>& fields() {
    // The keys of what an edit changed are the track information's.
    using T = TrackInfo;
    const auto tag = &TrackInfo::getTagChangeTargetKey;
    const auto sound = &TrackInfo::getSoundChangeTargetKey;
    using F = SongInformationParameters::Field;
    // The rows are filled by position, with nullptr for the member pointers a kind does not use,
    // so a new member of Field belongs at its end. The sliders' indices 0 to 3 must fit dragged_,
    // which has four places. Artwork and SelectedArtwork edit the same column.
    static const std::vector<F> table{
        {F::Text, N::Title, tag(T::kTitleTarget), &R::Title},
        {F::Text, N::Artist, tag(T::kArtistTarget), &R::Artist},
        {F::Text, N::AlbumArtist, tag(T::kAlbumArtistTarget), &R::AlbumArtist},
        {F::Text, N::Album, tag(T::kAlbumTarget), &R::Album},
        {F::Text, N::Genre, tag(T::kGenreTarget), &R::Genre},
        {F::Text, N::Location, tag(T::kLocationTarget), &R::Location},
        {F::Date, N::RecDate, tag(T::kRecYearTarget), &R::RecDate},
        {F::Time, N::RecTime, tag(T::kRecHourTarget), &R::RecTime},
        {F::Text, N::Artwork, "ChangeTarget_AttachedPicture", &R::AttachedPicturePath},
        {F::Text, N::SelectedArtwork, "ChangeTarget_AttachedPicture", &R::AttachedPicturePath},
        {F::Byte, N::FadeInType, sound(T::kFadeInTypeTarget), nullptr, &R::FadeInType},
        {F::Byte, N::FadeOutType, sound(T::kFadeOutTypeTarget), nullptr, &R::FadeOutType},
        {F::Byte, N::PhonoEQType, sound(T::kPhonoEqTypeTarget), nullptr, &R::PhonoEQType},
        {F::Flag, N::DCCut, sound(T::kDcCutTarget), nullptr, nullptr, &R::DCCut},
        {F::Flag, N::InvertPhase, sound(T::kInvertPhaseTarget), nullptr, nullptr, &R::InvertPhase},
        {F::Number, N::FadeInTimeSec, sound(T::kFadeInTimeTarget), nullptr, nullptr, nullptr, &R::FadeInTime, 0,
         N::FadeInTimeSec_IsDragging},
        {F::Number, N::FadeOutTimeSec, sound(T::kFadeOutTimeTarget), nullptr, nullptr, nullptr, &R::FadeOutTime, 1,
         N::FadeOutTimeSec_IsDragging},
        {F::Number, N::GaindB, sound(T::kGainTarget), nullptr, nullptr, nullptr, &R::Gain, 2, N::GaindB_IsDragging},
        {F::BalanceText, N::Balance, sound(T::kBalanceTarget), nullptr, nullptr, nullptr, &R::Balance, 3,
         N::Balance_IsDragging},
    };
    return table;
}

}  // namespace

// Prepares the lists, then gives each table row a listener. There are three sorts: pictures, which
// are shown even while filling; sliders, which need the drag state; and the rest, which go through
// attach.
SongInformationParameters::SongInformationParameters(LXParameterManager& registry, CommandManager& commands,
                                                     CommandManager::TextLookup lookup, Hooks hooks)
    : registry_(registry), commands_(commands), lookup_(std::move(lookup)), hooks_(std::move(hooks)),
      self_(std::make_shared<std::atomic<SongInformationParameters*>>(this)) {
    for (auto& value : dragged_) value = std::make_shared<float>(0.0f);
    if (auto* p = registry_.getParameter(N::FadeInType)) p->setListItems({"FadeInOff", "FadeInType1", "FadeInType2"});
    if (auto* p = registry_.getParameter(N::FadeOutType))
        p->setListItems({"FadeOutOff", "FadeOutType1", "FadeOutType2"});
    // The position in this list is the number stored in the row's PhonoEQType, with 0 for off.
    // Reordering the keys would change the meaning of stored songs.
    std::vector<std::string> phono;
    for (const char* key : {"Export_PhonoEQType_Off", "Export_PhonoEQType_RIAA", "Export_PhonoEQType_RIAA_IEC",
                            "Export_PhonoEQType_NAB", "Export_PhonoEQType_COLUMBIA", "Export_PhonoEQType_FFRR",
                            "Export_PhonoEQType_AES", "Export_PhonoEQType_EU78", "Export_PhonoEQType_AM78",
                            "Export_PhonoEQType_POSTWAR78"})
        phono.push_back((lookup_ ? lookup_(key) : juce::String(key)).toStdString());
    if (auto* p = registry_.getParameter(N::PhonoEQType)) p->setListItems(phono);

    for (const auto& field : fields()) {
        const Field* f = &field;
        if (field.text == &R::AttachedPicturePath) {
            // The filling shows the song's picture too; only a write of its own is an edit.
            if (auto* parameter = registry_.getParameter(field.name))
                parameter->addOwnedListener(new PostingListener<SongInformationParameters>(
                    self_, hooks_.post,
                    [f](SongInformationParameters& panel, const ParameterValue& v) {
                        // Read here, while the write is being handled: when the posted job runs,
                        // the filling may be over and the mark gone.
                        const bool edit = tFillingPanel != &panel;
                        return [f, v, edit](SongInformationParameters& s) {
                            s.showArtwork(v.asString());
                            if (edit) s.edit(*f, v);
                        };
                    },
                    false));
        } else if (field.drag >= 0) {
            // Whether the slider is dragged is read with the value, in the
            // order the writes came, not when the posted work runs.
            auto* dragging = registry_.getParameter(field.dragging);
            if (auto* parameter = registry_.getParameter(field.name))
                parameter->addOwnedListener(new PostingListener<SongInformationParameters>(
                    self_, hooks_.post,
                    [f, dragging](SongInformationParameters& panel,
                                  const ParameterValue& v) -> PostingListener<SongInformationParameters>::Job {
                        // An empty job stands for nothing to do, so a filling's write does not
                        // reach edit.
                        if (tFillingPanel == &panel) return {};
                        const bool dragged = dragging != nullptr && dragging->getValue().asInt() == 1;
                        return [f, v, dragged](SongInformationParameters& s) { s.edit(*f, v, dragged); };
                    },
                    false));
        } else {
            attach(field.name, [f](SongInformationParameters& s, const ParameterValue& v) { s.edit(*f, v); });
        }
        // The drag flag gets its own listener. The write of 1 must come before the first dragged
        // value, because startDrag overwrites dragged_ with the value in the row.
        if (field.drag >= 0)
            attach(field.dragging, [f](SongInformationParameters& s, const ParameterValue& v) {
                // The end of a drag needs no work: the undo step is already in the history, and
                // the last value is already in the row and in dragged_.
                if (v.asInt() == 1) s.startDrag(*f);
            });
    }
    if (auto* p = registry_.getParameter(N::SetNormalizedGain))
        p->addOwnedListener(new PostingListener<SongInformationParameters>(
            self_, hooks_.post, PostingListener<SongInformationParameters>::always([](SongInformationParameters& s, const ParameterValue&) {
                LumivexPlaylistRecord record;
                LumivexPlaylist* playlist = nullptr;
                uint64_t rowId = 0;
                // The same condition as in refreshNormalizedGainEnable, tested again because the
                // current song may have changed since the parameter was enabled.
                if (s.currentRecord(record, playlist, rowId) && record.SongID != 0) s.commands_.invokeAsync(30);
            }),
            true));
}

// The listeners belong to the registry's parameters and can outlive the panel. They share this
// atomic, which stays alive with them and now reads null.
SongInformationParameters::~SongInformationParameters() { *self_ = nullptr; }

// Wraps work for the plain fields: writes made by this panel's filling are dropped, and for others
// the value is captured at once and used later in the posted job. A name missing from the registry
// is passed over.
void SongInformationParameters::attach(std::string_view name,
                                       std::function<void(SongInformationParameters&, const ParameterValue&)> work) {
    PostingListener<SongInformationParameters>::Prepare prepare =
        [work = std::move(work)](SongInformationParameters& panel,
                                 const ParameterValue& value) -> PostingListener<SongInformationParameters>::Job {
        if (tFillingPanel == &panel) return {};
        return [work, value](SongInformationParameters& s) { work(s, value); };
    };
    if (auto* parameter = registry_.getParameter(name))
        parameter->addOwnedListener(
            new PostingListener<SongInformationParameters>(self_, hooks_.post, std::move(prepare), false));
}

// Asks the host each time instead of keeping the song, so a posted edit goes to the song that is
// current when the job runs. On false, playlist and rowId may already have been overwritten and
// must not be used.
bool SongInformationParameters::currentRecord(LumivexPlaylistRecord& record, LumivexPlaylist*& playlist,
                                              uint64_t& rowId) const {
    if (!hooks_.currentSong) return false;
    std::tie(playlist, rowId) = hooks_.currentSong();
    return playlist != nullptr && rowId != 0 && playlist->selectById(record, rowId);
}

std::string SongInformationParameters::changeName(const char* targetKey) const {
    return changeStepName(lookup_, targetKey);
}

// Builds the action that fits the field's kind, then either performs it directly during a drag or
// hands it to the command manager as a named undo step. Each case returns early when the row
// already holds the value, so writing back a shown value adds no empty step to the history.
void SongInformationParameters::edit(const Field& field, const ParameterValue& value, bool dragging) {
    LumivexPlaylistRecord record;
    LumivexPlaylist* playlist = nullptr;
    uint64_t rowId = 0;
    if (!currentRecord(record, playlist, rowId) || (hooks_.editsBlocked && hooks_.editsBlocked())) return;

    juce::UndoableAction* action = nullptr;
    float sliderValue = 0.0f;
    switch (field.kind) {
        case Field::Text: {
            const auto text = value.asString();
            if (text == record.*field.text) return;
            action = new SongFieldSetAction<std::string>(playlist, rowId, fieldSetter(field.text),
                                                         fieldGetter(field.text), text);
            break;
        }
        case Field::Date:
        case Field::Time: {
            const auto text = value.asString();
            if (text == record.*field.text) return;
            const bool time = field.kind == Field::Time;
            auto* dateTime = new RecDateTimeSetAction(playlist, rowId, time);
            // The offsets follow a date such as "2024-05-17" (0, 5, 8) and a time such as
            // "12:34:56" (0, 3, 6). Only the first part of a date has four digits. The separators
            // are not checked, and a part that does not read as a number is passed on as no value.
            dateTime->setRecDateTimePart(part(text, 0, time ? 2 : 4), 0);
            dateTime->setRecDateTimePart(part(text, time ? 3 : 5, 2), 1);
            dateTime->setRecDateTimePart(part(text, time ? 6 : 8, 2), 2);
            action = dateTime;
            break;
        }
        case Field::Byte: {
            // Clamped before the cast, because a uint8_t would wrap: 300 becomes 255 here, not 44.
            const auto v = static_cast<uint8_t>(std::clamp(value.asInt(), 0, 255));
            if (v == record.*field.byte) return;
            if (field.byte == &R::PhonoEQType && record.FilePhonoEQType != 0) {
                // Recorded through a phono equaliser: none may be added on playback.
                setInt(N::PhonoEQType, 0);
                return;
            }
            action = new SongFieldSetAction<uint8_t>(playlist, rowId, fieldSetter(field.byte), fieldGetter(field.byte), v);
            break;
        }
        case Field::Flag: {
            const bool v = value.asInt() != 0;
            if (v == record.*field.flag) return;
            action = new SongFieldSetAction<bool>(playlist, rowId, fieldSetter(field.flag), fieldGetter(field.flag), v);
            break;
        }
        case Field::Number:
        case Field::BalanceText: {
            const auto text = value.asString();
            // Numbers are taken as floats, while the balance arrives as the panel's text and is
            // converted first.
            sliderValue = field.kind == Field::Number ? value.asFloat() : balanceFromText(text);
            if (sliderValue == record.*field.number) {
                // The value is unchanged but written differently, for example "r30" for a stored
                // 0.3, so the field is put back to "R30". That write comes back here as an edit
                // too, and ends because the text now matches.
                if (field.kind == Field::BalanceText && balanceToText(sliderValue) != text)
                    setText(N::Balance, balanceToText(sliderValue));
                return;
            }
            action = new SongFieldSetAction<float>(playlist, rowId, fieldSetter(field.number),
                                                   fieldGetter(field.number), sliderValue);
            break;
        }
    }
    // The row follows the slider without a history entry for each movement. No command manager
    // takes the action in this branch, so the unique_ptr deletes it after it has run.
    if (field.drag >= 0 && dragging) {
        // Part of a drag: applied at once, the drag's own step takes it back.
        *dragged_[field.drag] = sliderValue;
        std::unique_ptr<juce::UndoableAction>(action)->perform();
        return;
    }
    commands_.performAction(action, true, changeName(field.target), false);
}

// Puts the drag's single undo step in the history before the slider moves. With a gain of -3
// dragged to -6, this stores -3 and performs the step, the dragged edits write -6, and undo
// returns to -3.
void SongInformationParameters::startDrag(const Field& field) {
    LumivexPlaylistRecord record;
    LumivexPlaylist* playlist = nullptr;
    uint64_t rowId = 0;
    if (!currentRecord(record, playlist, rowId) || (hooks_.editsBlocked && hooks_.editsBlocked())) return;
    *dragged_[field.drag] = record.*field.number;
    // The shared float has to be set before this line: both the action's constructor and its first
    // perform read it.
    commands_.performAction(new DraggedFieldAction(playlist, rowId, field.number, dragged_[field.drag]), true,
                            changeName(field.target), false);
}

void SongInformationParameters::showArtwork(const std::string& path) {
    if (hooks_.showArtwork) hooks_.showArtwork(path);
}

// Like setInt and setFloat, passes over a name the registry does not have. Outside a PanelFilling
// such a write counts as an edit, which is what the corrections in edit rely on to end by
// themselves.
void SongInformationParameters::setText(std::string_view name, const std::string& text) {
    if (auto* p = registry_.getParameter(name)) p->setValue(ParameterValue::fromString(text));
}

void SongInformationParameters::setInt(std::string_view name, int value) {
    if (auto* p = registry_.getParameter(name)) p->setValue(ParameterValue::fromInt(value));
}

void SongInformationParameters::setFloat(std::string_view name, float value) {
    if (auto* p = registry_.getParameter(name)) p->setValue(ParameterValue::fromFloat(value));
}

namespace {

// Size of the header before the 16-bit points. The code here uses a four-byte mark at 0, samples
// per point at 4 (4 bytes), the sample total at 8 (8 bytes), another summed number at 16 (8 bytes)
// and the point count at 24 (4 bytes). The remaining bytes are carried along unchanged.
constexpr size_t kOverviewHeaderBytes = 52;

// Goes from the highest byte down; the bytes 00 01 give 256. The cast to uint8_t keeps a negative
// char from filling the upper bits with ones. Nothing checks the range, so the caller must know
// that the bytes exist.
uint64_t readLittle(const std::vector<char>& bytes, size_t at, int size) {
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

// Stores the low size bytes, lowest first; higher bits are dropped. The vector must already be
// long enough.
void writeLittle(std::vector<char>& bytes, size_t at, uint64_t v, int size) {
    for (int i = 0; i < size; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A channel not started yet is empty and counts as 0 points, so callers need no special case for
// it.
uint32_t pointCount(const std::vector<char>& channel) {
    return channel.size() < kOverviewHeaderBytes ? 0 : static_cast<uint32_t>(readLittle(channel, 24, 4));
}

// Appends the piece [start, stop] of one source's overview data to a channel.
void appendPiece(std::vector<char>& channel, const std::vector<char>& data, int64_t start, int64_t stop) {
    // Reads the header unchecked, which relies on load in assembleSongOverview having refused data
    // shorter than 52 bytes.
    const uint64_t samplesPerPoint = readLittle(data, 4, 4);
    const auto total = static_cast<int64_t>(readLittle(data, 8, 8));
    // A negative stop means up to the end of the source, and a stop beyond the end is cut back to
    // it.
    if (stop < 0 || stop > total) stop = total;
    // Also keeps a zero from the header out of the divisions below.
    if (start < 0 || start > stop || samplesPerPoint == 0) return;
    // stop belongs to the piece, hence the + 1. With 256 samples per point, 0 to 1023 gives 1024 /
    // 256 = 4 points; samples that do not fill a whole point are dropped.
    const uint64_t count = static_cast<uint64_t>(stop - start + 1) / samplesPerPoint;
    // The first piece lends the channel its header, including the samples per point. The sums and
    // the count start at zero, so the additions below treat every piece alike.
    if (channel.empty()) {
        channel.assign(data.begin(), data.begin() + kOverviewHeaderBytes);
        writeLittle(channel, 8, 0, 8);
        writeLittle(channel, 16, 0, 8);
        writeLittle(channel, 24, 0, 4);
    }
    writeLittle(channel, 8, readLittle(channel, 8, 8) + readLittle(data, 8, 8), 8);
    writeLittle(channel, 16, readLittle(channel, 16, 8) + readLittle(data, 16, 8), 8);
    // The count grows by the whole piece, padding included, and exactly that many two-byte points
    // are appended below. The two must stay equal, because the padding between channels is worked
    // out from the count.
    writeLittle(channel, 24, pointCount(channel) + count, 4);
    // Only the points the file holds are copied; a file shorter than its
    // header claims leaves the rest of the piece as zero points.
    const uint64_t held = std::min<uint64_t>(readLittle(data, 24, 4), (data.size() - kOverviewHeaderBytes) / 2);
    const uint64_t first = static_cast<uint64_t>(start) / samplesPerPoint;
    // For count 4, first 10 and held 12, two points are copied and two are filled with zeros. A
    // piece that starts beyond the held points copies none.
    const uint64_t copied = first < held ? std::min(count, held - first) : 0;
    const auto from = data.begin() + static_cast<std::ptrdiff_t>(kOverviewHeaderBytes + first * 2);
    channel.insert(channel.end(), from, from + static_cast<std::ptrdiff_t>(copied * 2));
    channel.resize(channel.size() + static_cast<size_t>((count - copied) * 2), 0);
}

}  // namespace

// Walks sections, tracks and pieces in order and appends each piece to the channels. After each
// section the shorter channel is padded, so the next one starts at the same point in both.
std::array<std::vector<char>, 2> assembleSongOverview(
    const CPlaylistSong& song, const std::function<std::vector<std::string>(const std::string& path)>& overviewFiles,
    const std::function<bool(const std::string& file, std::vector<char>& bytes)>& readFile) {
    std::array<std::vector<char>, 2> channels;
    auto load = [&](const std::string& file, std::vector<char>& bytes) {
        bytes.clear();
        // The size is tested before the mark, so the comparison does not read past the end of a
        // short file. A missing readFile counts as unreadable.
        return readFile && readFile(file, bytes) && bytes.size() >= kOverviewHeaderBytes &&
               std::equal(bytes.begin(), bytes.begin() + 4, "jatm");
    };
    for (int32_t s = 0; s < song.GetSectionCount(); ++s) {
        const CPlaylistSection* section = song.GetSection(s);
        for (int32_t t = 0; t < section->GetTrackCount(); ++t) {
            const CPlaylistTrack* track = section->GetTrack(t);
            for (int32_t f = 0; f < track->GetFileCount(); ++f) {
                const CPlaylistFile* piece = track->GetFile(f);
                const int64_t start = piece->GetStartSample(), stop = piece->GetStopSample();
                // Skips pieces that end before they start. A negative stop passes, as it stands
                // for the end of the source.
                if (!(stop >= start || stop < 0)) continue;
                const auto files = overviewFiles ? overviewFiles(piece->GetPath()) : std::vector<std::string>{};
                std::vector<char> first, second;
                bool usable = !files.empty() && load(files[0], first);
                if (usable && files.size() >= 2) usable = load(files[1], second);
                if (!usable) {
                    channels[0].clear();
                    channels[1].clear();
                    continue;
                }
                if (files.size() == 1) {
                    // One file means a mono source, so the track number picks the channel: track 0
                    // goes left and track 1 right, and further tracks are left out. A section with
                    // a single track puts its piece in both channels.
                    if (t < 2) appendPiece(channels[static_cast<size_t>(t)], first, start, stop);
                    if (section->GetTrackCount() < 2) appendPiece(channels[1], first, start, stop);
                } else {
                    // A source with two files already has both channels, so the track number plays
                    // no part.
                    appendPiece(channels[0], first, start, stop);
                    appendPiece(channels[1], second, start, stop);
                }
            }
        }
        const uint32_t a = pointCount(channels[0]), b = pointCount(channels[1]);
        if (a != b) {
            auto& longer = a > b ? channels[0] : channels[1];
            auto& shorter = a > b ? channels[1] : channels[0];
            // A channel without data has no header yet. It takes the longer one's, with a count of
            // 0, so that all of the longer channel's points count as missing.
            if (shorter.empty()) {
                shorter.assign(longer.begin(), longer.begin() + kOverviewHeaderBytes);
                writeLittle(shorter, 24, 0, 4);
            }
            // With 10 points against 6, four are missing and 8 zero bytes are added.
            const uint32_t missing = pointCount(longer) - pointCount(shorter);
            shorter.resize(shorter.size() + size_t{missing} * 2, 0);
            // Copies the two sums and the count (bytes 8 to 27), so both headers describe the same
            // length again.
            std::copy(longer.begin() + 8, longer.begin() + 28, shorter.begin() + 8);
        }
    }
    return channels;
}

// Loads the song's structure from the row's FilePaths and joins its overviews. When there is no
// song, or it cannot be loaded, the channels stay empty and are still published, which replaces
// the previous song's waveform.
void SongInformationParameters::refreshWaveform() {
    LumivexPlaylistRecord record;
    LumivexPlaylist* playlist = nullptr;
    uint64_t rowId = 0;
    std::array<std::vector<char>, 2> channels;
    CPlaylistSong song;
    const bool hasSong = currentRecord(record, playlist, rowId);
    if (hasSong && !record.FilePaths.empty() && loadFileInfoXml(record.FilePaths, song))
        channels = assembleSongOverview(song, hooks_.overviewFiles, [](const std::string& file, std::vector<char>& bytes) {
            juce::MemoryBlock data;
            if (!juce::File(juce::String::fromUTF8(file.c_str())).loadFileAsData(data)) return false;
            bytes.assign(static_cast<const char*>(data.getData()),
                         static_cast<const char*>(data.getData()) + data.getSize());
            return true;
        });
    // Both channels are stored before WaveFormChanged is triggered, so a page that reacts at once
    // finds the new data.
    if (hooks_.publishWaveform)
        for (int n = 1; n <= 2; ++n) hooks_.publishWaveform(n, channels[static_cast<size_t>(n - 1)]);
    if (auto* p = registry_.getParameter(ParameterName::WaveForm::WaveFormChanged)) p->trigger();
    // Without a current song the list keeps its one empty item.
    if (auto* p = registry_.getParameter(ParameterName::WaveForm::WaveFormFilePath)) {
        if (hasSong)
            p->setList({"0", "1"}, ParameterValue::fromInt(0), ParameterValue::fromInt(1), ParameterValue::fromInt(0));
        else
            p->setList({""}, ParameterValue::fromInt(0), ParameterValue::fromInt(0), ParameterValue::fromInt(0));
    }
}

// Sets its own filling mark, since it may be called directly as well as from refresh. The record
// is blank except for the title, so the previous song's tags are cleared from the fields and the
// sound settings go to a new record's defaults.
void SongInformationParameters::showRecordingInformation() {
    const PanelFilling filling(this);
    const Hooks::Recording recording = hooks_.recording ? hooks_.recording() : Hooks::Recording{};
    LumivexPlaylistRecord record;
    record.Title = recording.title;
    for (const auto& field : fields())
        if (field.text != nullptr) setText(field.name, record.*field.text);
    setText(N::FilePath, "");
    setText(N::Format, recording.format);
    setText(N::Channel, "STEREO");
    setText(N::SampleRate, rateText(recording.sampleRate));
    char depth[32];
    std::snprintf(depth, sizeof depth, "%d bit", recording.bits);
    setText(N::BitDepth, depth);
    setText(N::TotalTime, recording.totalTime);
    writeSoundSettings(record);
    refreshWaveform();
}

// Both callers hold a PanelFilling. Without one, each of these writes would be taken as an edit of
// the current song.
void SongInformationParameters::writeSoundSettings(const LumivexPlaylistRecord& record) {
    setInt(N::FadeInType, record.FadeInType);
    setInt(N::FadeOutType, record.FadeOutType);
    setFloat(N::FadeInTimeSec, record.FadeInTime);
    setFloat(N::FadeOutTimeSec, record.FadeOutTime);
    setFloat(N::GaindB, record.Gain);
    setText(N::Balance, balanceToText(record.Balance));
    setInt(N::DCCut, record.DCCut ? 1 : 0);
    setInt(N::PhonoEQType, record.PhonoEQType);
    setInt(N::InvertPhase, record.InvertPhase ? 1 : 0);
}

void SongInformationParameters::refresh() {
    const PanelFilling filling(this);
    const auto* status = registry_.getParameter(ParameterName::RecoderInformation::RecorderStatus);
    // Any status other than 0 shows the recording in place of the current song.
    if (status != nullptr && status->getValue().asInt() != 0) {
        showRecordingInformation();
        // The device rate, with the phono equaliser the recording goes through.
        const Hooks::Recording recording = hooks_.recording ? hooks_.recording() : Hooks::Recording{};
        std::string rate = rateText(recording.sampleRate);
        // The separator appears only between two texts: with no known rate the equaliser's name
        // stands alone. This has to follow showRecordingInformation, which writes the plain rate
        // to the same field.
        if (!recording.phonoEq.empty()) rate += (rate.empty() ? "" : " / ") + recording.phonoEq;
        setText(N::SampleRate, rate);
        return;
    }
    LumivexPlaylistRecord record;
    LumivexPlaylist* playlist = nullptr;
    uint64_t rowId = 0;
    const bool found = currentRecord(record, playlist, rowId);
    // Starts again from a blank record, so a failed read leaves nothing behind and the fields are
    // emptied.
    if (!found) record = LumivexPlaylistRecord();
    for (const auto& field : fields())
        if (field.text != nullptr) setText(field.name, record.*field.text);
    const std::string path = record.FilePaths.empty() ? std::string() : firstFilePathOfFileInfoXml(record.FilePaths);
    setText(N::FilePath, path);
    setText(N::Format, record.FileFormat);
    const int channels = found ? record.NumChannels : 0;
    // 0 channels, also used when no song was found, shows nothing; 1 and 2 have names of their
    // own, and other numbers show as "MULTI".
    setText(N::Channel, channels == 0 ? "" : channels == 1 ? "MONO" : channels == 2 ? "STEREO" : "MULTI");
    setText(N::SampleRate, found ? rateText(record.SampleRate) : "");
    std::string depth;
    if (found) {
        char text[32];
        // A compressed song's row keeps no bit depth: whether it is lossless
        // (FLAC, ALAC show their bit depth) is read from its files.
        TrackInfo track;
        track.loadFromRecord(record);
        bool showBits = !track.compressed;
        // The files are opened only for a compressed song that needs it. If they cannot be read,
        // showBits stays false and the bit rate is shown.
        if (track.compressed && track.needsFileInfo && track.loadFromSong()) showBits = track.lossless;
        // An uncompressed song without a known bit depth falls through to the bit rate as well.
        // Adding 500 rounds to the nearest thousand: 127600 gives 128 kbps.
        if (showBits && track.bitsPerSample > 0)
            std::snprintf(text, sizeof text, "%d bit", track.bitsPerSample);
        else
            std::snprintf(text, sizeof text, "%d kbps", static_cast<int>((track.bitRate + 500) / 1000));
        depth = text;
    }
    setText(N::BitDepth, depth);
    setText(N::TotalTime, found ? formatTimeFromSeconds(record.getTotalTimeSeconds(), 0) : "--:--:--.---");
    writeSoundSettings(record);
    refreshNormalizedGainEnable();
    refreshWaveform();
}

// Writes 0 as well as 1, so the button is switched off again when the song goes away or has no
// SongID.
void SongInformationParameters::refreshNormalizedGainEnable() {
    LumivexPlaylistRecord record;
    LumivexPlaylist* playlist = nullptr;
    uint64_t rowId = 0;
    const bool found = currentRecord(record, playlist, rowId) && rowId != 0 && record.SongID != 0;
    if (auto* p = registry_.getParameter(N::SetNormalizedGain_Enable)) p->setValue(ParameterValue::fromInt(found ? 1 : 0));
}

}  // namespace Lumivex
