#pragma once
// The one place where menu commands are invoked and undoable edits of the song
// library are performed and recorded. All library edits and the undo history
// belong to the message thread: a caller on another thread posts its action
// (and learns the real result through its callback), and commands invoked
// from other threads always run later on the message thread.
//
// Edits of disc playlists are performed without undo history; they are kept
// alive until the next disc edit starts a new transaction.

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <memory>
#include <vector>

namespace Lumivex {

class CommandManager : public juce::ApplicationCommandManager,
                       public juce::UndoManager,
                       private juce::MessageListener {
public:
    // The localised text of a string-table key.
    using TextLookup = std::function<juce::String(const juce::String& key)>;
    using ResultCallback = std::function<void(bool performed)>;

    // Without a lookup the program's string table is used.
    explicit CommandManager(TextLookup lookup = {});
    ~CommandManager() override;

    // Takes the action, recorded under transactionName (a string-table key
    // is recorded as its text). Performs it at once on the calling thread and returns
    // its result, unless postIfNotMessageThread is set and the caller is not
    // the message thread: then the action runs later on the message thread,
    // true is returned at once and onResult (when given) receives the real
    // result there.
    bool performAction(juce::UndoableAction* action, bool startNewTransaction, const juce::String& transactionName,
                       bool postIfNotMessageThread, ResultCallback onResult = {});
    bool doPerform(juce::UndoableAction* action, bool startNewTransaction, const juce::String& transactionName);

    // Runs the command later on the message thread (from any thread). An id
    // no command target answers does nothing.
    void invokeAsync(juce::CommandID commandId);

    // "Undo" or "Undo : <name of the step undo would take back>".
    juce::String getUndoMenuItemText() const;
    juce::String getRedoMenuItemText() const;

    // Disc-playlist actions currently held (never undone).
    int getNumNonUndoableActions() const noexcept { return static_cast<int>(nonUndoableActions_.size()); }

private:
    struct PostedAction;
    void handleMessage(const juce::Message& message) override;
    juce::String text(const char* key) const;
    // The name a step is recorded under: the text of a string-table key, any other name as it is.
    juce::String stepName(const juce::String& transactionName) const;

    TextLookup lookup_;
    std::vector<std::unique_ptr<juce::UndoableAction>> nonUndoableActions_;
};

// The name of the undo step that changes one field of songs: the localised
// "Action_Change" ("Change %1" without one) with %1 replaced by the localised
// target key.
std::string changeStepName(const CommandManager::TextLookup& lookup, const char* targetKey);

}  // namespace Lumivex
