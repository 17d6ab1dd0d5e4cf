/*
 * Runs undoable actions and commands, moving work to the message thread when asked. performAction
 * either calls doPerform at once or posts a PostedAction, which handleMessage unpacks and passes
 * to the same doPerform. Disc playlist actions are kept in a separate list outside the undo
 * history; the others go through the undo manager under a readable step name. The same names
 * appear in the Undo and Redo menu texts.
 */
#include <player/parameters/actions/CommandManager.h>
#include <player/parameters/actions/UndoableActions.h>

#include <shared/support/CZRTResource.h>
#include <shared/support/CZRTSingleton.h>

namespace Lumivex {

namespace {

enum MessageType { performActionMessage = 0, invokeCommandMessage = 1 };

}  // namespace

// Carries either kind of message. An invoke message uses only commandId; the remaining fields
// belong to a perform message, which owns its action until handleMessage releases it.
struct CommandManager::PostedAction : juce::Message {
    PostedAction(int type, juce::CommandID id) : type(type), commandId(id) {}
    int type;
    juce::CommandID commandId = 0;
    std::unique_ptr<juce::UndoableAction> action;
    bool startNewTransaction = false;
    juce::String transactionName;
    ResultCallback onResult;
};

CommandManager::CommandManager(TextLookup lookup) : lookup_(std::move(lookup)) {}

CommandManager::~CommandManager() {
    clearUndoHistory();
    while (!nonUndoableActions_.empty()) nonUndoableActions_.pop_back();
}

// Tries the lookup given at construction, then the shared string resource if one exists, and
// otherwise returns an empty string.
juce::String CommandManager::text(const char* key) const {
    if (lookup_) return lookup_(key);
    if (auto* strings = CZRTSingleton<CZRTResource>::peekInstance()) return strings->getString(key);
    return {};
}

bool CommandManager::performAction(juce::UndoableAction* action, bool startNewTransaction,
                                   const juce::String& transactionName, bool postIfNotMessageThread,
                                   ResultCallback onResult) {
    // Takes ownership at once, so the caller must not delete the action, whatever the result.
    std::unique_ptr<juce::UndoableAction> owned(action);
    if (owned == nullptr) return false;
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    // Without a message manager there is nowhere to post, so the action runs on the calling
    // thread.
    if (postIfNotMessageThread && messages != nullptr && !messages->isThisTheMessageThread()) {
        auto* posted = new PostedAction(performActionMessage, 0);
        posted->action = std::move(owned);
        posted->startNewTransaction = startNewTransaction;
        posted->transactionName = transactionName;
        posted->onResult = std::move(onResult);
        postMessage(posted);
        // True here means only that the work was queued; the real result reaches onResult later.
        return true;
    }
    const bool result = doPerform(owned.release(), startNewTransaction, transactionName);
    if (onResult) onResult(result);
    return result;
}

bool CommandManager::doPerform(juce::UndoableAction* action, bool startNewTransaction,
                               const juce::String& transactionName) {
    auto* base = dynamic_cast<UndoableActionBase*>(action);
    if (base != nullptr && base->isDiscPlaylistAction()) {
        // A new transaction drops the kept disc playlist actions, newest first. Otherwise they
        // pile up until the next one or the destructor.
        if (startNewTransaction)
            while (!nonUndoableActions_.empty()) nonUndoableActions_.pop_back();
        // Stored before it runs, so the list owns the action even if perform fails.
        nonUndoableActions_.emplace_back(action);
        return action->perform();
    }
    const juce::String name = stepName(transactionName);
    if (startNewTransaction)
        beginNewTransaction(name);
    else if (name.isNotEmpty())
        setCurrentTransactionName(name);
    // The undo manager takes over ownership here.
    return perform(action);
}

juce::String CommandManager::stepName(const juce::String& transactionName) const {
    // Callers may name a step by its string-table key: the history keeps the
    // text the user reads in the Edit menu.
    if (transactionName.isEmpty() || !transactionName.containsChar('_')) return transactionName;
    // A name with an underscore is tried as a key; if no text is found, it is kept unchanged.
    const juce::String found = text(transactionName.toRawUTF8());
    return found.isNotEmpty() ? found : transactionName;
}

void CommandManager::invokeAsync(juce::CommandID commandId) {
    postMessage(new PostedAction(invokeCommandMessage, commandId));
}

void CommandManager::handleMessage(const juce::Message& message) {
    auto* posted = dynamic_cast<const PostedAction*>(&message);
    if (posted == nullptr) return;
    // The handler receives a const message, but the action has to be moved out of it.
    auto& work = const_cast<PostedAction&>(*posted);
    if (work.type == performActionMessage && work.action != nullptr) {
        const bool result = doPerform(work.action.release(), work.startNewTransaction, work.transactionName);
        if (work.onResult) work.onResult(result);
    } else if (work.type == invokeCommandMessage) {
        // False means run now, since this is already the message thread.
        invokeDirectly(work.commandId, false);
    }
}

juce::String CommandManager::getUndoMenuItemText() const {
    auto entry = text("Menu_Item_Undo");
    const auto description = getUndoDescription();
    return description.isEmpty() ? entry : entry + " : " + description;
}

juce::String CommandManager::getRedoMenuItemText() const {
    auto entry = text("Menu_Item_Redo");
    const auto description = getRedoDescription();
    return description.isEmpty() ? entry : entry + " : " + description;
}

// Puts the target's text in place of the first %1: "Change %1" with the target "Volume" gives
// "Change Volume". Without a lookup the key itself is inserted, and a pattern without %1 is
// returned as it is.
std::string changeStepName(const CommandManager::TextLookup& lookup, const char* targetKey) {
    auto name = lookup ? lookup("Action_Change") : juce::String();
    if (name.isEmpty()) name = "Change %1";
    const auto target = lookup ? lookup(targetKey) : juce::String(targetKey);
    const int at = name.indexOf("%1");
    if (at >= 0) name = name.substring(0, at) + target + name.substring(at + 2);
    return name.toStdString();
}

}  // namespace Lumivex
