#pragma once
// The batch tag editor of the browser user interface ("InfoEditor/...").
// Opening it takes the song list's selection as its target songs and shows
// each field, or a neutral value where the songs differ. While it is shown,
// writes become pending edits of all target songs; OK performs them as one
// undo step (the sound fields only where their check box is ticked), Cancel
// discards them. While it is closed, a write edits the one selected song at
// once as a step of its own.
//
// Listeners post their work to the message thread, where the song library
// and the undo history live. A number field takes digits only: other text is
// refused with a log line, and an empty text clears the number.

#include <player/app/params/LXParameterManager.h>
#include <player/library/PlaylistManager.h>
#include <player/parameters/actions/CommandManager.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace Lumivex {

// One field compared over the songs a window shows: the first song's value
// is shown, or a neutral value once another song's differs.
class FieldCheckerBase {
public:
    virtual ~FieldCheckerBase() = default;
    // Notes whether the record's value differs (nothing once one did).
    virtual void check(const LumivexPlaylistRecord& record) = 0;
    // Writes what the field shows to its parameter.
    virtual void publish() = 0;
};

// T is bool (on/off), uint8_t (a list index), float, std::string or an
// optional number (shown as its decimal text, empty when there is none or
// the songs differ). Values compare exactly.
template <class T>
class FieldChecker : public FieldCheckerBase {
public:
    using Getter = std::function<T(const LumivexPlaylistRecord&)>;
    FieldChecker(const LumivexPlaylistRecord& first, Getter getter, T mixedValue, ParameterBase* parameter)
        : getter_(std::move(getter)), value_(getter_(first)), mixedValue_(std::move(mixedValue)),
          parameter_(parameter) {}

    void check(const LumivexPlaylistRecord& record) override {
        if (!mixed_) mixed_ = !(getter_(record) == value_);
    }
    void publish() override {
        if (parameter_ == nullptr) return;
        const T& v = shown();
        if constexpr (std::is_same_v<T, bool>) parameter_->setValue(ParameterValue::fromInt(v ? 1 : 0));
        else if constexpr (std::is_same_v<T, uint8_t>) parameter_->setValue(ParameterValue::fromInt(v));
        else if constexpr (std::is_same_v<T, float>) parameter_->setValue(ParameterValue::fromFloat(v));
        else if constexpr (std::is_same_v<T, std::string>) parameter_->setValue(ParameterValue::fromString(v));
        else parameter_->setValue(ParameterValue::fromString(v ? std::to_string(*v) : std::string()));
    }
    bool isMixed() const noexcept { return mixed_; }
    const T& shown() const noexcept { return mixed_ ? mixedValue_ : value_; }

protected:
    Getter getter_;
    T value_;
    T mixedValue_;
    ParameterBase* parameter_;
    bool mixed_ = false;
};

// The balance, shown as its text ("C", "L25", "R25").
class BalanceFieldChecker final : public FieldChecker<float> {
public:
    using FieldChecker<float>::FieldChecker;
    void publish() override;
};

// A recording date or time, shown as three part texts (no leading zeros,
// empty for a part that is no number; all three empty when the songs differ).
class DateTimeFieldChecker final : public FieldChecker<std::string> {
public:
    using Splitter = std::function<std::array<std::optional<int32_t>, 3>(const std::string&)>;
    DateTimeFieldChecker(const LumivexPlaylistRecord& first, Getter getter, std::string mixedValue,
                         Splitter splitter, std::array<ParameterBase*, 3> parts)
        : FieldChecker<std::string>(first, std::move(getter), std::move(mixedValue), nullptr),
          splitter_(std::move(splitter)), parts_(parts) {}
    void publish() override;

private:
    Splitter splitter_;
    std::array<ParameterBase*, 3> parts_;
};

class InfoEditorParameters {
public:
    struct Hooks {
        // Runs a job later on the message thread (from any thread).
        std::function<void(std::function<void()>)> post;
        // The song list's selection (row Ids) and the playlist it is shown from.
        std::function<std::vector<uint64_t>()> selectedRowIds;
        std::function<LumivexPlaylist*()> currentPlaylist;
        // The phono EQ the host's current song was recorded through (0: none).
        std::function<uint8_t()> currentSongFilePhonoEq;
        // A recorder is armed or records, or the input is monitored: no edits.
        std::function<bool()> editsBlocked;
        std::function<void(const std::string& title, const std::string& message)> showWarning;
        // Stores the artwork bytes for the page (refused unless they are a picture).
        // Publishes for the page the picture a chosen path names (as the song
        // information does); none for an empty path or one that gives no picture.
        std::function<void(const std::string& path)> showArtwork;
    };

    InfoEditorParameters(LXParameterManager& registry, CommandManager& commands, CommandManager::TextLookup lookup,
                         Hooks hooks);
    ~InfoEditorParameters();
    InfoEditorParameters(const InfoEditorParameters&) = delete;
    InfoEditorParameters& operator=(const InfoEditorParameters&) = delete;

    // The target songs of the open window, ascending.
    const std::vector<uint64_t>& targetRowIds() const noexcept { return targets_; }

    // A number as the editor reads it: digits only, at most 65535; an empty
    // text is no number; anything else is refused (null outer optional).
    static std::optional<std::optional<uint16_t>> readNumber(const std::string& text);

    struct Field;
    // The listener of one field: holds the field's pending edit while the
    // window is shown, until OK takes it or Cancel discards it.
    class MetaDataListenerBase;
    // By the field's value type: text, byte, float, on/off, number.
    template <class T> class MetaDataListener;
    class BalanceListener;
    // The listener of one part of the recording date or time.
    class RecDateTimeListener;
    // The window's other listeners: OK, Cancel, opening, the chosen picture,
    // the phono EQ and invert-phase ticks, and the file section's (no work).
    class EditorListener;
    class OkListener;
    class CancelListener;
    class ShowInfoEditorWindowListener;
    class SelectedArtworkListener;
    class PhonoEQTypeListener;
    class InvertPhaseListener;
    class FilePathListener;
    class FilePhonoEQTypeListener;

private:
    // Gives the listener to the named parameter (destroyed when there is none).
    void attach(std::string_view name, ParameterBase::Listener* listener);
    void attachField(const Field& field);
    void open(int value);
    // One checker per shown field, in the order the window is filled.
    std::vector<std::unique_ptr<FieldCheckerBase>> makeFieldCheckers(const LumivexPlaylistRecord& first);
    void ok();
    void cancel();
    void phonoEqChosen();
    std::string changeName(const char* targetKey) const;
    std::string text(const char* key) const;
    bool windowShown() const;
    // A recorder is armed or records, or the input is monitored.
    bool editsBlocked() const;
    LumivexPlaylist* currentPlaylist() const;
    std::vector<uint64_t> selectedRowIds() const;
    void setText(std::string_view name, const std::string& value);
    void setInt(std::string_view name, int value);
    void setFloat(std::string_view name, float value);

    // True while this thread fills the window: the filling's own writes are
    // no edits. Per thread, so a page's write that arrives meanwhile (on the
    // thread that applies the page's writes) is one; it runs after the
    // filling, and the value the page wrote is the one kept.
    static thread_local bool isPopulating_;

    LXParameterManager& registry_;
    CommandManager& commands_;
    CommandManager::TextLookup lookup_;
    Hooks hooks_;
    std::shared_ptr<std::atomic<InfoEditorParameters*>> self_;
    // "InfoEditor/ShowInfoEditorWindow": not 0 while the window is shown.
    ParameterBase* showWindowParameter_ = nullptr;
    std::vector<uint64_t> targets_;
    // The field listeners by parameter name, ascending (OK performs their
    // edits in this order); each is owned by its parameter.
    std::map<std::string, MetaDataListenerBase*> fieldListeners_;
    // The check box that gates a sound field at OK, by the field's name.
    std::map<std::string, std::string> checkBoxOfField_;
    // The shared pending edits of the recording date and time parts.
    std::unique_ptr<juce::UndoableAction> pendingRecDateEdit_, pendingRecTimeEdit_;
};

}  // namespace Lumivex
