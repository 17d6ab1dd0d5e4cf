/*
 * Turns two parameters into editing commands: a trigger of the Divide parameter becomes the divide
 * command, and the name typed in the side bar becomes an undoable rename of the current playlist.
 * For a disc playlist the rename goes on to the album field of its songs. When a typed name is not
 * taken, the side bar is told to show the kept name again.
 */
#include <player/app/host/EditParameters.h>

#include <player/parameters/actions/UndoableActions.h>
#include <player/parameters/names/ParameterNames.h>

namespace Lumivex {

namespace N = ParameterName;

struct EditParameters::DivideListener final : ParameterBase::Listener {
    explicit DivideListener(CommandManager& c) : commands(c) {}
    // The command is only queued here, so the division does not run inside the parameter's own
    // callback.
    void triggered(ParameterBase&) override { commands.invokeAsync(kDivideCommand); }
    CommandManager& commands;
};

EditParameters::EditParameters(LXParameterManager& registry, CommandManager& commands,
                               CommandManager::TextLookup lookup, Hooks hooks)
    : registry_(registry), commands_(commands), lookup_(std::move(lookup)), hooks_(std::move(hooks)),
      divide_(std::make_unique<DivideListener>(commands)) {
    if (auto* p = registry_.getParameter(N::Transport::Divide)) p->addListener(divide_.get());
}

EditParameters::~EditParameters() {
    stopTimer();
    if (auto* p = registry_.getParameter(N::Transport::Divide)) p->removeListener(divide_.get());
}

juce::String EditParameters::text(const char* key) const {
    // A missing lookup and an empty translation both fall back to the key itself, so an undo step
    // has a name.
    const juce::String localised = lookup_ ? lookup_(key) : juce::String();
    return localised.isNotEmpty() ? localised : juce::String(key);
}

void EditParameters::renameCurrentPlaylist() {
    stopTimer();
    auto& playlists = PlaylistManager::getInstance();
    LumivexPlaylist* playlist = playlists.getCurrentPlaylist();
    auto* typed = registry_.getParameter(N::SideBar::RenamePlaylist);
    if (playlist == nullptr || typed == nullptr) return;
    const std::string oldName = playlist->getTableName();
    const std::string newName = typed->getValue().asString();
    if (newName == oldName) return;
    // Group index 1 is the disc group; the flag is read before the rename and used after it.
    const bool disc = playlists.getCurrentGroupIndex() == 1;
    PlaylistGroup* group = playlists.getCurrentGroup();
    // An empty typed name or a missing group leaves this empty, which the next test treats as no
    // rename.
    const std::string unique = newName.empty() || group == nullptr ? std::string()
                                                                   : group->makeUniqueTableName(newName, oldName);
    if (unique.empty() || unique == oldName) {
        if (hooks_.refreshPlaylistNames) hooks_.refreshPlaylistNames(disc);
        return;
    }
    if (!commands_.performAction(new RenamePlaylistAction(playlist, newName), true, text("Action_RenamePlaylist"),
                                 false)) {
        // The side bar shows the name the playlist kept.
        if (hooks_.refreshPlaylistNames) hooks_.refreshPlaylistNames(disc);
        return;
    }
    if (!disc) return;
    // A disc playlist's songs carry the disc's name as their album.
    LumivexPlaylist* renamed = playlists.getCurrentPlaylist();
    if (renamed == nullptr) return;
    // The name is read back after the action, so the songs get the name the playlist really has,
    // even if it differs from the typed one.
    const std::string album = renamed->getTableName();
    if (hooks_.discPlaylistRenamed) hooks_.discPlaylistRenamed(oldName, album);
    std::vector<uint64_t> rows;
    for (const auto id : renamed->selectAllRowIds()) {
        LumivexPlaylistRecord record;
        // Rows that already carry the album are left out; if none remain, no empty undo step is
        // made.
        if (renamed->selectById(record, id) && record.Album != album) rows.push_back(id);
    }
    if (rows.empty()) return;
    // The album change opens an undo step of its own, apart from the rename.
    commands_.performAction(new SongFieldSetAction<std::string>(renamed, rows, fieldSetter(&LumivexPlaylistRecord::Album),
                                                                fieldGetter(&LumivexPlaylistRecord::Album), album),
                            true, text("Action_Change").replace("%1", text("ChangeTarget_Album")), false);
}

}  // namespace Lumivex
