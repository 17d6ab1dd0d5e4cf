/*
 * Binds the named menu parameters to work on the message thread and rebuilds the lists they show.
 * The constructor attaches listeners; when a client triggers or changes such a parameter, its
 * listener posts a job that finds the instance through a shared atomic pointer and then runs a
 * command, calls a hook or sets another parameter. The refresh methods go the other way: they
 * collect the state of commands, playlists and player and write a finished list into the menu's
 * parameter. A list can be older than the state it shows, so many handlers check again whether
 * they may act. Parameters must be registered before construction.
 */
#include <player/parameters/menus/MenuParameters.h>

#include <player/app/server/MenuEntries.h>
#include <player/library/PlaylistManager.h>
#include <player/parameters/actions/UndoableActions.h>
#include <player/parameters/names/ParameterNames.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace Lumivex {

namespace N = ParameterName;

// Carries one parameter's event over to the message thread. An instance answers to only one of the
// two events: with onTrigger it posts on a trigger and ignores value changes, without it the
// reverse. It holds the shared pointer cell and not the instance, because it belongs to the
// parameter and can still be attached there when the menus are gone.
class MenuParameters::Listener final : public ParameterBase::Listener {
public:
    using Work = std::function<void(MenuParameters&, const ParameterValue&)>;
    // merge: a trigger that comes while the work of an earlier one still
    // waits takes its place (a menu's refresh, which gives the same list
    // however many times it runs in a row) instead of queuing it again.
    Listener(std::shared_ptr<std::atomic<MenuParameters*>> self, Work work, bool onTrigger, bool merge)
        : self_(std::move(self)), work_(std::move(work)), onTrigger_(onTrigger), merge_(merge) {}
    void triggered(ParameterBase& parameter) override {
        if (onTrigger_) post(parameter.getValue());
    }
    void valueChanged(ParameterBase& parameter) override {
        if (!onTrigger_) post(parameter.getValue());
    }

private:
    void post(ParameterValue value) {
        auto* menus = self_->load();
        if (menus == nullptr || !menus->hooks_.post) return;
        // The job copies the cell, the work and the value instead of capturing this, so it depends
        // neither on the listener nor on what the parameter holds later. The instance is looked up
        // again when the job runs, since it may have been destroyed while the job waited; a null
        // then drops the work.
        auto job = [self = self_, work = work_, value = std::move(value)] {
            if (auto* target = self->load()) work(*target, value);
        };
        // The listener's own address is the merge key, so a waiting refresh is replaced only by a
        // newer one of the same menu. Without postMerged the triggers queue one by one, which
        // gives the same list at more cost.
        if (merge_ && menus->hooks_.postMerged) menus->hooks_.postMerged(this, std::move(job));
        else menus->hooks_.post(std::move(job));
    }
    std::shared_ptr<std::atomic<MenuParameters*>> self_;
    Work work_;
    bool onTrigger_;
    bool merge_;
};

namespace {

// Invoking an empty std::function throws, so a hook the host left out is skipped here.
void call(const std::function<void()>& hook) {
    if (hook) hook();
}

}  // namespace

// The small factories below return handlers that receive the instance as m and do not capture
// this, so they work on the instance the job found when it ran. Targets and text keys are kept as
// views or plain pointers, not copies: what is passed in must live as long as the listeners, as
// string literals do.
MenuParameters::MenuParameters(LXParameterManager& registry, CommandManager& commands,
                               CommandManager::TextLookup lookup, MenuHooks hooks)
    : registry_(registry), commands_(commands), lookup_(std::move(lookup)), hooks_(std::move(hooks)),
      self_(std::make_shared<std::atomic<MenuParameters*>>(this)) {
    // The entry's work already runs on the message thread, in its client's
    // turn: the command runs there and then, not as one more message behind
    // the ones waiting (a client that floods an entry would queue them
    // without end).
    const auto invoke = [](int command) {
        return [command](MenuParameters& m, const ParameterValue&) { m.commands_.invokeDirectly(command, false); };
    };
    // Hands the entry on to another parameter by writing 1 to it, for example to ask for a window.
    // A target that is not registered is ignored.
    const auto setOne = [](std::string_view target) {
        return [target](MenuParameters& m, const ParameterValue&) {
            if (auto* p = m.registry_.getParameter(target)) p->setValue(ParameterValue::fromInt(1));
        };
    };
    // A pointer to the member is kept rather than the hook, so the hook is read from the
    // instance's hooks_ when the entry is used.
    const auto hook = [](std::function<void()> MenuHooks::*member) {
        return [member](MenuParameters& m, const ParameterValue&) { call(m.hooks_.*member); };
    };
    // The address is itself a localised text, looked up at the moment of use. A table that gives
    // no text for the key opens nothing.
    const auto link = [](const char* key) {
        return [key](MenuParameters& m, const ParameterValue&) {
            const auto address = m.text(key);
            if (!address.empty() && m.hooks_.openLink) m.hooks_.openLink(address);
        };
    };
    // Passes the chosen index on unchanged, so the source and target lists must keep the same
    // order. Index 7, for instance, has to be the endless hold in both the View menu's list and
    // the level meter's.
    const auto copyTo = [](std::string_view target) {
        return [target](MenuParameters& m, const ParameterValue& v) {
            if (auto* p = m.registry_.getParameter(target)) p->setValue(ParameterValue::fromInt(v.asInt()));
        };
    };
    // An entry that acts by itself (not through the command table, which
    // checks its own rule) acts only while its command is enabled: an entry
    // the menu shows disabled does nothing when a page triggers it all the same.
    using Work = std::function<void(MenuParameters&, const ParameterValue&)>;
    // The extra condition is asked at every use, after the command's own rule has passed; left
    // empty, it adds nothing.
    const auto whileEnabled = [](int command, Work work, std::function<bool()> alsoDisabled = {}) {
        return [command, work = std::move(work), alsoDisabled = std::move(alsoDisabled)](MenuParameters& m,
                                                                                          const ParameterValue& v) {
            if (m.isCommandEnabled(command) && !(alsoDisabled && alsoDisabled())) work(m, v);
        };
    };
    // The playlist context menu shows Export and Burn Disc disabled on the
    // library and on an empty playlist (Export only on an empty disc).
    const auto playlistUnfit = [](bool libraryToo) {
        // Returns a test that runs when the entry is used, so it judges the playlist current at
        // that time. The null check comes first because the row count needs a playlist. With
        // libraryToo false, a filled playlist is fit even if it is the library.
        return [libraryToo] {
            auto& playlists = PlaylistManager::getInstance();
            auto* playlist = playlists.getCurrentPlaylist();
            return playlist == nullptr || playlist->countRows() == 0 ||
                   (libraryToo && playlist == playlists.getLibraryPlaylist());
        };
    };
    // An entry attached with trigger acts when it is pressed and mostly ignores the value; one
    // attached with change takes the new value as its argument, such as a list index or a key
    // text.
    const bool trigger = true, change = false, merged = true;

    attach(N::FileMenu::ImportItunesSong, whileEnabled(3, hook(&MenuHooks::importItunesLibrary)), trigger);
    attach(N::FileMenu::RemoveSongs, invoke(4), trigger);
    attach(N::FileMenu::RemoveNonselectedSongs, invoke(5), trigger);
    attach(N::FileMenu::Export, whileEnabled(6, setOne("Export/ShowExportWindow")), trigger);
    attach(N::FileMenu::BurnDisc, whileEnabled(7, setOne("DiscBurn/ShowDiscBurnWindow")), trigger);
    attach(N::FileMenu::RefreshMenuList, [](MenuParameters& m, const ParameterValue&) { m.refreshFileMenu(); },
           trigger, merged);

    attach(N::EditMenu::Undo, invoke(9), trigger);
    attach(N::EditMenu::Redo, invoke(10), trigger);
    attach(N::EditMenu::SelectAllSongs, whileEnabled(14, hook(&MenuHooks::selectAllSongs)), trigger);
    attach(N::EditMenu::SelectAllMarks, whileEnabled(16, hook(&MenuHooks::selectAllMarks)), trigger);
    attach(N::EditMenu::InvertSongSelection, whileEnabled(15, hook(&MenuHooks::invertSongSelection)), trigger);
    attach(N::EditMenu::InvertMarkSelection, whileEnabled(17, hook(&MenuHooks::invertMarkSelection)), trigger);
    attach(N::EditMenu::Divide, invoke(18), trigger);
    attach(N::EditMenu::DivideAtMarks, invoke(19), trigger);
    attach(N::EditMenu::RemoveAllMarks, invoke(20), trigger);
    attach(N::EditMenu::Combine, invoke(21), trigger);
    attach(N::EditMenu::ChannelLink, invoke(22), trigger);
    attach(N::EditMenu::BatchEditMetadata, whileEnabled(23, setOne("InfoEditor/ShowInfoEditorWindow")), trigger);
    attach(N::EditMenu::Preferences, whileEnabled(24, setOne("Preferences/ShowPreferencesWindow")), trigger);
    attach(N::EditMenu::RefreshMenuList, [](MenuParameters& m, const ParameterValue&) { m.refreshEditMenu(); },
           trigger, merged);

    attach(N::HelpMenu::UsersGuide, invoke(54), trigger);
    // Needs no enabled check, because refreshHelpMenu lists this entry as enabled at all times.
    attach(N::HelpMenu::ListOfShortcutKeys, setOne(N::ShortcutKey::ShowListOfShortcutKeysWindow), trigger);
    attach(N::HelpMenu::CheckForUpdate, whileEnabled(56, hook(&MenuHooks::checkForUpdates)), trigger);
    attach(N::HelpMenu::LumivexWebSite, whileEnabled(57, link("Link_OfficialWeb")), trigger);
    attach(N::HelpMenu::LumivexTwitterAccount, whileEnabled(58, link("Link_OfficialTwitter")), trigger);
    attach(N::HelpMenu::AboutLumivex, whileEnabled(61, setOne("AboutWindow/ShowAboutWindow")), trigger);
    attach(N::HelpMenu::RefreshMenuList, [](MenuParameters& m, const ParameterValue&) { m.refreshHelpMenu(); },
           trigger, merged);

    attach(N::ControlMenu::PlayPause, invoke(35), trigger);
    attach(N::ControlMenu::Stop, invoke(37), trigger);
    attach(N::ControlMenu::RecPause, invoke(36), trigger);
    attach(N::ControlMenu::PlayFrom, invoke(38), trigger);
    attach(N::ControlMenu::PlayTo, invoke(39), trigger);
    attach(N::ControlMenu::NextMark, whileEnabled(40, hook(&MenuHooks::nextMark)), trigger);
    attach(N::ControlMenu::PreviousMark, whileEnabled(41, hook(&MenuHooks::previousMark)), trigger);
    for (const bool forward : {true, false})
        attach(forward ? N::ControlMenu::NextSong : N::ControlMenu::PreviousSong,
               [forward](MenuParameters& m, const ParameterValue&) {
                   // These two go by the host's word on a current song and do not run commands 42
                   // and 43, from which refreshControlMenu takes the entries' shown state. Both
                   // hooks have to be set for anything to happen. The direction is captured by
                   // value, as the loop variable is gone when the job runs.
                   if (m.hooks_.hasCurrentSong && m.hooks_.hasCurrentSong() && m.hooks_.changeSong)
                       m.hooks_.changeSong(forward);
               },
               trigger);
    attach(N::ControlMenu::EjectDisc, invoke(53), trigger);
    attach(N::ControlMenu::RefreshMenuList, [](MenuParameters& m, const ParameterValue&) { m.refreshControlMenu(); },
           trigger, merged);

    attach(N::ViewMenu::ShowFileInfoWindow, setOne("InfoEditor/ShowInfoEditorWindow"), trigger);
    attach(N::ViewMenu::PeakHoldDuration, copyTo("LevelMeter/PeakHoldDuration"), change);
    attach(N::ViewMenu::ClipHoldDuration, copyTo("LevelMeter/ClipHoldDuration"), change);
    attach(N::ViewMenu::RefreshMenuList, [](MenuParameters& m, const ParameterValue&) { m.refreshViewMenu(); },
           trigger, merged);

    attach(N::SongContextMenu::SelectAllSongs, whileEnabled(14, hook(&MenuHooks::selectAllSongs)), trigger);
    attach(N::SongContextMenu::InvertSongSelection, whileEnabled(15, hook(&MenuHooks::invertSongSelection)), trigger);
    // Delete and CropSongs obey the rules of commands 4 and 5 but call the song list's hooks,
    // whereas the File menu's entries run the commands themselves.
    attach(N::SongContextMenu::Delete, whileEnabled(4, hook(&MenuHooks::removeSelectedSongs)), trigger);
    attach(N::SongContextMenu::CropSongs, whileEnabled(5, hook(&MenuHooks::cropSelectedSongs)), trigger);
    attach(N::SongContextMenu::CreatePlaylist,
           [](MenuParameters& m, const ParameterValue&) { m.createPlaylistFromSelection(); }, trigger);
    attach(N::SongContextMenu::AddToPlaylist,
           [](MenuParameters& m, const ParameterValue& v) { m.addSelectionToPlaylist(v.asInt()); }, change);
    attach(N::SongContextMenu::Combine, invoke(21), trigger);
    attach(N::SongContextMenu::ChannelLink, invoke(22), trigger);
    attach(N::SongContextMenu::BatchEditMetaData, whileEnabled(23, setOne("InfoEditor/ShowInfoEditorWindow")), trigger);
    attach(N::SongContextMenu::RefreshMenuList,
           [](MenuParameters& m, const ParameterValue&) { m.refreshSongContextMenu(); }, trigger, merged);

    attach(N::PlaylistContextMenu::RemovePlaylist, invoke(62), trigger);
    // The factories are captured by copy because they are locals of the constructor. Whether a
    // disc is shown is read when the entry is used: on a disc only an empty playlist blocks the
    // export, otherwise the library blocks it too.
    attach(N::PlaylistContextMenu::Export,
           [whileEnabled, playlistUnfit, setOne](MenuParameters& m, const ParameterValue& v) {
               const bool disc = m.value(N::SongListControl::IsDiskPlayList) == 1;
               whileEnabled(6, setOne("Export/ShowExportWindow"), playlistUnfit(!disc))(m, v);
           },
           trigger);
    attach(N::PlaylistContextMenu::BurnDisc, whileEnabled(7, setOne("DiscBurn/ShowDiscBurnWindow"), playlistUnfit(true)),
           trigger);
    attach(N::PlaylistContextMenu::EjectDisc, invoke(53), trigger);
    attach(N::PlaylistContextMenu::RefreshMenuList,
           [](MenuParameters& m, const ParameterValue&) { m.refreshPlaylistContextMenu(); }, trigger, merged);

    attach(N::SideBar::CreatePlaylist,
           [](MenuParameters& m, const ParameterValue&) {
               m.perform(new CreatePlaylistAction(m.newPlaylistName()), "Action_CreatePlaylist");
           },
           trigger);
    attach(N::SideBar::RemovePlaylist,
           [](MenuParameters& m, const ParameterValue& v) {
               // The value is a position in the library group. It is turned into the playlist's
               // table name at once, because the action identifies its playlist by name; a
               // position without a playlist does nothing.
               auto* playlist = PlaylistManager::getInstance().getLibraryGroupPlaylist(v.asInt());
               if (playlist != nullptr)
                   m.perform(new RemovePlaylistAction(playlist->getTableName()), "Action_RemovePlaylist");
           },
           change);
    // The new value is not used here: each change only restarts the host's timer, so changes that
    // follow one another within its 200 ms lead to a single expiry.
    attach(N::SideBar::RenamePlaylist, hook(&MenuHooks::restartRenameTimer), change);

    attach(N::ShortcutKey::KeyCommand,
           [](MenuParameters& m, const ParameterValue& v) {
               const auto key = parseKeyCommandEntry(KeyCommandUtil::getInstance(), v.asString());
               if (!key.isValid()) return;
               // When the hook is set its answer is final: even if it reports the key as unused,
               // the search through the command table is not tried, so one key press cannot act
               // twice.
               if (m.hooks_.keyPressed) {
                   (void)m.hooks_.keyPressed(key);
                   return;
               }
               if (const int command = m.findCommandForKey(key); command != 0) m.commands_.invokeDirectly(command, false);
           },
           change);
}

// Listeners and waiting jobs share this cell, so clearing it reaches them without detaching
// anything from the registry. Work that loads the pointer afterwards finds null and stops.
MenuParameters::~MenuParameters() { *self_ = nullptr; }

void MenuParameters::attach(std::string_view name, std::function<void(MenuParameters&, const ParameterValue&)> work,
                            bool onTrigger, bool merge) {
    // The parameter takes ownership of the listener. A name that is not registered is skipped
    // silently, so its entry simply has no work.
    if (auto* parameter = registry_.getParameter(name))
        parameter->addOwnedListener(new Listener(self_, std::move(work), onTrigger, merge));
}

// Without a lookup every text is empty, which link takes as no address and newPlaylistName as no
// translation.
std::string MenuParameters::text(const char* key) const {
    const auto localised = lookup_ ? lookup_(key) : juce::String();
    return localised.toStdString();
}

std::string MenuParameters::newPlaylistName() const {
    // The name a user sees is the playlist's own: it is made in the user's language.
    // A table without the text gives nothing or the key back.
    const std::string name = text("SongList_NewPlaylist");
    return name.empty() || name == "SongList_NewPlaylist" ? std::string("Playlist") : name;
}

bool MenuParameters::isCommandEnabled(int command) const {
    juce::ApplicationCommandInfo info(command);
    // getTargetForCommand fills info with the command's present state, so the flags may be read
    // only after it has run, which the order of the && ensures. A command without a target counts
    // as disabled.
    return commands_.getTargetForCommand(command, info) != nullptr &&
           (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
}

// An unregistered name reads as 0, so it counts as "not a disc" in the context menus but passes a
// comparison with 0, such as the player status test in refreshControlMenu.
int MenuParameters::value(std::string_view name) const {
    auto* parameter = registry_.getParameter(name);
    return parameter != nullptr ? parameter->getValue().asInt() : 0;
}

void MenuParameters::setMenu(std::string_view name, std::vector<std::string> entries) {
    // Trimming comes first because the highest index is taken from what is left: five remaining
    // entries give the range 0 to 4, and an empty list gives -1 as its upper end.
    trimMenuEntries(entries);
    if (auto* parameter = registry_.getParameter(name))
        parameter->setList(entries, ParameterValue::fromInt(0),
                           ParameterValue::fromInt(static_cast<int32_t>(entries.size()) - 1),
                           ParameterValue::fromInt(0));
}

// An action whose text is not in the table goes by its key, so its name is not empty. The result
// tells the caller whether a step that builds on this one may follow.
bool MenuParameters::perform(juce::UndoableAction* action, const char* transactionKey) {
    auto name = lookup_ ? lookup_(transactionKey) : juce::String();
    if (name.isEmpty()) name = transactionKey;
    return commands_.performAction(action, true, name, false);
}

// ---- menu lists ----

void MenuParameters::refreshFileMenu() {
    std::vector<std::string> e;
    // The number selects the command whose state the entry shows, while the name is the parameter
    // the entry acts on, so the two must belong together. The last argument disables the entry
    // whatever the command says; only refreshPlaylistContextMenu makes use of it. Kind 'l' is
    // given to entries such as PeakHoldDuration, whose parameter offers a list of choices, and 'e'
    // to those that are triggered.
    e.push_back(makeCommandMenuEntry(commands_, 1, N::FileMenu::AddAudioFiles, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 2, N::FileMenu::OpenFolder, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 3, N::FileMenu::ImportItunesSong, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 4, N::FileMenu::RemoveSongs, 'e', false));
    appendMenuSeparator(e);
    e.push_back(makeCommandMenuEntry(commands_, 6, N::FileMenu::Export, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 7, N::FileMenu::BurnDisc, 'e', false));
    setMenu(N::FileMenu::MenuList, std::move(e));
}

void MenuParameters::refreshEditMenu() {
    std::vector<std::string> e;
    e.push_back(makeCommandMenuEntry(commands_, 9, N::EditMenu::Undo, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 10, N::EditMenu::Redo, 'e', false));
    appendMenuSeparator(e);
    e.push_back(makeCommandMenuEntry(commands_, 14, N::EditMenu::SelectAllSongs, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 15, N::EditMenu::InvertSongSelection, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 16, N::EditMenu::SelectAllMarks, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 17, N::EditMenu::InvertMarkSelection, 'e', false));
    appendMenuSeparator(e);
    e.push_back(makeCommandMenuEntry(commands_, 18, N::EditMenu::Divide, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 19, N::EditMenu::DivideAtMarks, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 20, N::EditMenu::RemoveAllMarks, 'e', false));
    appendMenuSeparator(e);
    e.push_back(makeCommandMenuEntry(commands_, 21, N::EditMenu::Combine, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 22, N::EditMenu::ChannelLink, 'e', false));
    appendMenuSeparator(e);
    // The batch edit opens the info editor directly.
    e.push_back(makeCommandMenuEntry(commands_, 23, "InfoEditor/ShowInfoEditorWindow", 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 24, N::EditMenu::Preferences, 'e', false));
    setMenu(N::EditMenu::MenuList, std::move(e));
}

void MenuParameters::refreshHelpMenu() {
    std::vector<std::string> e;
    e.push_back(makeCommandMenuEntry(commands_, 54, N::HelpMenu::UsersGuide, 'e', false));
    e.push_back(makeMenuEntry(true, text("Menu_Item_EditShortcutKeys"), N::HelpMenu::ListOfShortcutKeys, 'e'));
    e.emplace_back(kMenuSeparator);
    e.push_back(makeCommandMenuEntry(commands_, 56, N::HelpMenu::CheckForUpdate, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 57, N::HelpMenu::LumivexWebSite, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 58, N::HelpMenu::LumivexTwitterAccount, 'e', false));
    e.emplace_back(kMenuSeparator);
    e.push_back(makeCommandMenuEntry(commands_, 61, N::HelpMenu::AboutLumivex, 'e', false));
    setMenu(N::HelpMenu::MenuList, std::move(e));
}

void MenuParameters::refreshControlMenu() {
    std::vector<std::string> e;
    // Play and record labels name what pressing the entry does next, not the present state: player
    // status 0 gives the Pause text and recorder status 2 the RecStandby text. The command numbers
    // stay 35 and 36 either way, which is why these labels are passed in separately.
    const bool playing = value(N::PlayerInformation::PlayerStatus) == 0;
    const bool recording = value(N::RecoderInformation::RecorderStatus) == 2;
    e.push_back(makeCommandMenuEntryWithLabel(commands_, 35, text(playing ? "Menu_Item_Pause" : "Menu_Item_Play"),
                                              N::ControlMenu::PlayPause, 'e', false));
    e.push_back(makeCommandMenuEntryWithLabel(commands_, 36,
                                              text(recording ? "Menu_Item_RecStandby" : "Menu_Item_Rec"),
                                              N::ControlMenu::RecPause, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 37, N::ControlMenu::Stop, 'e', false));
    appendMenuSeparator(e);
    e.push_back(makeCommandMenuEntry(commands_, 38, N::ControlMenu::PlayFrom, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 39, N::ControlMenu::PlayTo, 'e', false));
    appendMenuSeparator(e);
    e.push_back(makeCommandMenuEntry(commands_, 40, N::ControlMenu::NextMark, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 41, N::ControlMenu::PreviousMark, 'e', false));
    appendMenuSeparator(e);
    e.push_back(makeCommandMenuEntry(commands_, 42, N::ControlMenu::NextSong, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 43, N::ControlMenu::PreviousSong, 'e', false));
    appendMenuSeparator(e);
    e.push_back(makeCommandMenuEntry(commands_, 53, N::ControlMenu::EjectDisc, 'e', false));
    setMenu(N::ControlMenu::MenuList, std::move(e));
}

void MenuParameters::refreshViewMenu() {
    std::vector<std::string> e;
    // The view switch is left out, not greyed, while a recorder is armed or running. A host
    // without this hook counts as not busy and keeps the entry.
    if (!(hooks_.transportBusy && hooks_.transportBusy()))
        e.push_back(makeCommandMenuEntry(commands_, 31, N::ViewMenu::SwitchView, 'l', false));
    e.push_back(makeMenuEntry(true, text("Menu_Item_Background"), "BackgroundImage/Image", 'l'));
    appendMenuSeparator(e);
    e.push_back(makeMenuEntry(true, text("Menu_Item_PeakHold"), N::ViewMenu::PeakHoldDuration, 'l'));
    // The clip hold time is offered only while SwitchView is 1, so the menu has to be rebuilt
    // after the view changes.
    if (value(N::ViewMenu::SwitchView) == 1)
        e.push_back(makeMenuEntry(true, text("Menu_Item_ClipHold"), N::ViewMenu::ClipHoldDuration, 'l'));
    setMenu(N::ViewMenu::MenuList, std::move(e));
}

void MenuParameters::refreshSongContextMenu() {
    const bool disc = value(N::SongListControl::IsDiskPlayList) == 1;
    std::vector<std::string> e;
    e.push_back(makeMenuEntry(true, text("Menu_Item_Play"), N::SongContextMenu::Play, 'e'));
    e.push_back(makeCommandMenuEntry(commands_, 14, N::SongContextMenu::SelectAllSongs, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 15, N::SongContextMenu::InvertSongSelection, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 4, N::SongContextMenu::Delete, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 5, N::SongContextMenu::CropSongs, 'e', false));
    // Songs shown from a disc cannot go into a playlist, so both playlist entries are disabled
    // there and the list of targets further down stays empty.
    e.push_back(makeMenuEntry(!disc, text("Menu_Item_CreatePlaylist"), N::SongContextMenu::CreatePlaylist, 'e'));
    e.push_back(makeMenuEntry(!disc, text("Menu_Item_AddToPlaylist"), N::SongContextMenu::AddToPlaylist, 'l'));
    e.push_back(makeCommandMenuEntry(commands_, 21, N::SongContextMenu::Combine, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 22, N::SongContextMenu::ChannelLink, 'e', false));
    e.push_back(makeCommandMenuEntry(commands_, 23, "InfoEditor/ShowInfoEditorWindow", 'e', false));
    if (auto* parameter = registry_.getParameter(N::SongContextMenu::MenuList))
        parameter->setList(e, ParameterValue::fromInt(0), ParameterValue::fromInt(static_cast<int32_t>(e.size()) - 1),
                           ParameterValue::fromInt(0));

    std::vector<std::string> names;
    auto& playlists = PlaylistManager::getInstance();
    auto* current = playlists.getCurrentPlaylist();
    // Position 0 of the library group is left out by starting at 1, and so is the playlist already
    // shown. With playlist 2 of 1, 2 and 3 current, the list holds 1 and 3, so an item's index is
    // not its position; addSelectionToPlaylist does the conversion and must follow the same rule.
    if (current != nullptr && !disc)
        for (int i = 1; i < playlists.getFirstGroupPlaylistCount(); ++i)
            if (auto* playlist = playlists.getLibraryGroupPlaylist(i); playlist != nullptr && playlist != current)
                names.push_back(playlist->getTableName());
    // The value starts at -1, meaning nothing is chosen. The handler listens for changes, so
    // picking the first item, index 0, must differ from the value before it;
    // addSelectionToPlaylist ignores the -1 itself.
    if (auto* parameter = registry_.getParameter(N::SongContextMenu::AddToPlaylist))
        parameter->setList(names, ParameterValue::fromInt(0),
                           ParameterValue::fromInt(static_cast<int32_t>(names.size()) - 1),
                           ParameterValue::fromInt(-1));
}

void MenuParameters::refreshPlaylistContextMenu() {
    auto& playlists = PlaylistManager::getInstance();
    auto* playlist = playlists.getCurrentPlaylist();
    // No current playlist counts as both library and empty, which disables the entries that depend
    // on either. These conditions repeat those of playlistUnfit in the constructor and must change
    // together with them, or an entry would be shown in one state and act in the other.
    const bool isLibrary = playlist == nullptr || playlist == playlists.getLibraryPlaylist();
    const bool isEmpty = playlist == nullptr || playlist->countRows() == 0;
    std::vector<std::string> e;
    if (value(N::SongListControl::IsDiskPlayList) != 1) {
        e.push_back(makeCommandMenuEntry(commands_, 62, N::PlaylistContextMenu::RemovePlaylist, 'e', false));
        e.push_back(makeCommandMenuEntry(commands_, 6, N::PlaylistContextMenu::Export, 'e', isLibrary || isEmpty));
        e.push_back(makeCommandMenuEntry(commands_, 7, N::PlaylistContextMenu::BurnDisc, 'e', isLibrary || isEmpty));
    } else {
        e.push_back(makeCommandMenuEntry(commands_, 6, N::PlaylistContextMenu::Export, 'e', isEmpty));
        e.push_back(makeCommandMenuEntry(commands_, 53, N::PlaylistContextMenu::EjectDisc, 'e', false));
    }
    if (auto* parameter = registry_.getParameter(N::PlaylistContextMenu::MenuList))
        parameter->setList(e, ParameterValue::fromInt(0), ParameterValue::fromInt(static_cast<int32_t>(e.size()) - 1),
                           ParameterValue::fromInt(0));
}

void MenuParameters::refreshAllMenus() {
    refreshFileMenu();
    refreshEditMenu();
    refreshViewMenu();
    refreshControlMenu();
    refreshHelpMenu();
    refreshSongContextMenu();
    refreshPlaylistContextMenu();
    if (hooks_.refreshLevelMeterMenu) hooks_.refreshLevelMeterMenu();
}

void MenuParameters::initialiseViewValues(int peakHoldMs, int clipHoldMs) {
    // The position in this table is the parameter's value, so 1000 ms is 2, and -1 is the hold
    // without end. The level meter receives the bare index through copyTo, so reordering or adding
    // a time here also needs the same change there, as well as in the upper limit of 7 below.
    static constexpr int kHoldTimesMs[] = {0, 500, 1000, 2000, 3000, 4000, 10000, -1};
    std::vector<std::string> items;
    for (const int ms : kHoldTimesMs) {
        if (ms < 0) {
            items.push_back(text("Symbol_Infinity"));
            continue;
        }
        char seconds[32];
        // The width of 4 pads short times to line up with the longest: 500 gives " 0.5 " and 10000
        // gives "10.0 ". Dividing by 1000.0 keeps the half second that an integer division would
        // lose.
        std::snprintf(seconds, sizeof seconds, "%4.1f ", ms / 1000.0);
        items.push_back(seconds + text("Unit_Second"));
    }
    // A time missing from the table makes the search end one past the last entry: 750 ms gives 8,
    // above the highest index 7, so no choice matches it.
    const auto indexOf = [](int ms) {
        const auto at = std::find(std::begin(kHoldTimesMs), std::end(kHoldTimesMs), ms);
        return static_cast<int32_t>(at - std::begin(kHoldTimesMs));  // 8 when not in the table
    };
    for (const auto& [name, ms] : {std::pair{N::ViewMenu::PeakHoldDuration, peakHoldMs},
                                   std::pair{N::ViewMenu::ClipHoldDuration, clipHoldMs}})
        if (auto* parameter = registry_.getParameter(name))
            parameter->setList(items, ParameterValue::fromInt(0), ParameterValue::fromInt(7),
                               ParameterValue::fromInt(indexOf(ms)));
}

// ---- playlists from the song context menu ----

void MenuParameters::createPlaylistFromSelection() {
    // Selection and source are read before the playlist is created, so they are the ones the user
    // acted on, whatever the creation does to the current playlist.
    const auto selected = hooks_.selection ? hooks_.selection() : std::set<uint64_t>{};
    auto& playlists = PlaylistManager::getInstance();
    auto* source = playlists.getCurrentPlaylist();
    auto* create = new CreatePlaylistAction(newPlaylistName());
    if (!perform(create, "Action_CreatePlaylist")) return;
    // The action stays alive in the undo history and keeps the name it chose.
    auto* target = playlists.findPlaylist(create->getName());
    // With nothing selected the new playlist is still created and just stays empty.
    if (target != nullptr && source != nullptr && !selected.empty())
        perform(new AddSongAction(source, target, selected), "Action_AddAudioFiles");
}

void MenuParameters::addSelectionToPlaylist(int item) {
    if (item < 0) return;
    auto& playlists = PlaylistManager::getInstance();
    auto* current = playlists.getCurrentPlaylist();
    if (current == nullptr) return;
    // Turns the item of the AddToPlaylist list back into a position in the library group. One is
    // added for the skipped position 0, and one more if the current playlist, which the list
    // leaves out, lies at or before that position. With playlist 2 current, item 0 stays at 1,
    // while item 1 starts at 2, meets the current playlist there and moves on to 3.
    int index = item + 1;
    for (int i = 1; i <= item + 1; ++i)
        if (playlists.getLibraryGroupPlaylist(i) == current) index = item + 2;
    // The item comes from a client and may refer to a list older than the playlists, so a position
    // past the end is dropped.
    if (index >= playlists.getFirstGroupPlaylistCount()) return;
    auto* target = playlists.getLibraryGroupPlaylist(index);
    const auto selected = hooks_.selection ? hooks_.selection() : std::set<uint64_t>{};
    if (target != nullptr && !selected.empty())
        perform(new AddSongAction(current, target, selected), "Action_AddAudioFiles");
}

// ---- shortcut keys ----

void MenuParameters::addMenuHeading(std::vector<std::string>& items, const std::string& heading) {
    // A heading takes three items, so a list that ends in a separator ends in a heading with no
    // command after it, and those three go. If File got no commands, adding Edit first empties the
    // list and then starts it with Edit. The size check keeps the unsigned subtraction from
    // wrapping.
    if (items.size() >= 3 && items.back() == kMenuSeparator) items.resize(items.size() - 3);
    items.insert(items.end(), {std::string(kMenuSeparator), heading, std::string(kMenuSeparator)});
}

void MenuParameters::initialiseShortcutKeys() {
    std::vector<std::string> items;
    const auto& mappings = *commands_.getKeyMappings();
    for (int n = 1; n <= 62; ++n) {
        // Headings are placed before the command is looked at, because the command that opens a
        // menu may itself have no target or no key and be skipped, while later ones of that menu
        // still need their heading.
        if (n == 1) addMenuHeading(items, text("Menu_Name_File"));
        if (n == 9) addMenuHeading(items, text("Menu_Name_Edit"));
        if (n == 31) addMenuHeading(items, text("Menu_Name_View"));
        if (n == 32) addMenuHeading(items, text("Menu_Name_Controls"));
        juce::ApplicationCommandInfo info(n);
        if (commands_.getTargetForCommand(n, info) == nullptr) continue;
        // Three commands show keys that are assigned under another number. Command 8 uses 0x1001,
        // JUCE's standard quit command, and 48 and 49 use the keys of 44 and 45. One key thus
        // appears on two lines, and the hold-down text added to 44 and 45 below tells them apart.
        const int keyCommand = n == 8 ? 0x1001 : n == 48 ? 44 : n == 49 ? 45 : n;
        const auto keys = mappings.getKeyPressesAssignedToCommand(keyCommand);
        if (keys.isEmpty()) continue;
        const auto name = n == 8 ? juce::String(text("Menu_Item_Exit")) : info.shortName;
        // Only the first assigned key is listed; the check for an empty array above guarantees
        // that there is one.
        auto keyText = keys[0].getTextDescriptionWithIcons();
        if (n == 44 || n == 45) keyText += " (" + juce::String(text("Key_HoldDown")) + ")";
        items.push_back((name + juce::String::charToString(kMenuFieldSeparator) + keyText).toStdString());
    }
    // addMenuHeading removes an empty heading only when another one follows, so one left at the
    // very end is removed here. Separators enter the list only as part of a heading, so three
    // items are there to take away.
    if (!items.empty() && items.back() == kMenuSeparator) items.resize(items.size() - 3);
    if (auto* parameter = registry_.getParameter(N::ShortcutKey::ShortcutKeys))
        parameter->setList(items, ParameterValue::fromInt(0),
                           ParameterValue::fromInt(static_cast<int32_t>(items.size()) - 1), ParameterValue::fromInt(0));
}

// Commands are tried in ascending order and the lowest enabled match wins, so a key shared by two
// commands reaches the second while the first is disabled. It compares the default keys, whereas
// initialiseShortcutKeys lists the assigned ones, and the two can differ. Numbering starts at 1,
// which leaves 0 free to mean no command.
int MenuParameters::findCommandForKey(const juce::KeyPress& key) {
    if (!key.isValid()) return 0;
    for (int n = 1; n <= 62; ++n) {
        juce::ApplicationCommandInfo info(n);
        if (commands_.getTargetForCommand(n, info) == nullptr) continue;
        if ((info.flags & juce::ApplicationCommandInfo::isDisabled) != 0) continue;
        for (const auto& press : info.defaultKeypresses)
            if (press == key) return n;
    }
    return 0;
}

}  // namespace Lumivex
