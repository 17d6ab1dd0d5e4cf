/*
 * Keeps the playlists of one SQLite file as open tables and tells listeners when that set changes.
 * names_ and playlists_ run in parallel, and the playlist choice parameter holds a position in
 * them, so creating, renaming and removing must keep both lists in step under one mutex. Methods
 * call each other while holding that mutex, so it has to be re-entrant. Errors in these three
 * changes are logged and come back as null, an empty string or false, while the constructor and
 * loadTableNames let them out. PlaylistInfo stores the sort settings, matched to playlists by
 * name.
 */
#include <player/library/PlaylistGroup.h>

#include <player/app/params/ParameterBase.h>

#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Exception.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>

namespace Lumivex {

namespace {

std::string lowercase(const std::string& text) {
    // Letter case as SQLite compares table names: ASCII only.
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Set by logLibraryError and not cleared again while the process runs. It is atomic because it is
// read and written without the group mutex.
std::atomic<bool> g_libraryDamaged{false};

}  // namespace

bool isLibraryDamage(const std::exception& error) {
    // SQLITE_CORRUPT and SQLITE_NOTADB; a table or column the statement
    // names but the file lacks comes as a plain SQLITE_ERROR, told only by
    // SQLite's own words.
    if (dynamic_cast<const Poco::Data::SQLite::CorruptImageException*>(&error) != nullptr) return true;
    // what() of a Poco exception gives only the exception's class description; displayText() adds
    // the message, which is where SQLite's words are.
    const auto* poco = dynamic_cast<const Poco::Exception*>(&error);
    const std::string said = poco ? poco->displayText() : error.what();
    for (const char* words : {"no such table", "no such column", "database disk image is malformed",
                              "file is not a database"})
        if (said.find(words) != std::string::npos) return true;
    return false;
}

bool libraryFoundDamaged() { return g_libraryDamaged.load(); }

void logLibraryError(const std::string& operation, const std::exception& error) {
    if (isLibraryDamage(error)) g_libraryDamaged.store(true);
    const auto* poco = dynamic_cast<const Poco::Exception*>(&error);
    // In the loop below, the cast to unsigned char keeps UTF-8 names intact: where char is signed,
    // bytes from 0x80 up would be negative and so count as below 0x20.
    std::string line = "Song library: " + operation + " failed: " + (poco ? poco->displayText() : error.what());
    // Names come from users: a control character would start a forged log line.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = '.';
    juce::Logger::writeToLog(juce::String::fromUTF8(line.c_str()));
}

PlaylistGroup::PlaylistGroup(std::string databasePath, std::string groupName)
    : databasePath_(std::move(databasePath)), groupName_(std::move(groupName)) {
    // A named group has a main table, which is opened first so that it sits at index 0. With an
    // empty name there is none, and getMainTable returns null.
    if (!groupName_.empty()) {
        auto main = std::make_unique<LumivexPlaylist>(groupName_);
        main->open(databasePath_);
        playlists_.push_back(std::move(main));
    }
    // Playlists are opened in the order of names_, which also starts with the main table, so both
    // lists line up from the start.
    loadTableNames();
    for (const auto& name : names_) {
        if (name == groupName_) continue;
        auto playlist = std::make_unique<LumivexPlaylist>(name);
        playlist->open(databasePath_);
        playlists_.push_back(std::move(playlist));
    }
}

PlaylistGroup::~PlaylistGroup() = default;

void PlaylistGroup::addListener(Listener* listener) {
    std::lock_guard lock(*mutex_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void PlaylistGroup::removeListener(Listener* listener) {
    std::lock_guard lock(*mutex_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

int PlaylistGroup::getNumPlaylists() const {
    std::lock_guard lock(*mutex_);
    return static_cast<int>(playlists_.size());
}

// An index out of range gives null, so the -1 of a failed search or an unset choice can be passed
// straight in. The group keeps ownership: the pointer is good only until the playlist is removed.
LumivexPlaylist* PlaylistGroup::getPlaylist(int index) const {
    std::lock_guard lock(*mutex_);
    return index >= 0 && index < static_cast<int>(playlists_.size()) ? playlists_[index].get() : nullptr;
}

std::vector<std::string> PlaylistGroup::getPlaylistNames() const {
    std::lock_guard lock(*mutex_);
    return names_;
}

bool PlaylistGroup::contains(const LumivexPlaylist* playlist) const { return indexOf(playlist) >= 0; }

int PlaylistGroup::indexOf(const LumivexPlaylist* playlist) const {
    std::lock_guard lock(*mutex_);
    for (size_t i = 0; i < playlists_.size(); ++i)
        if (playlists_[i].get() == playlist) return static_cast<int>(i);
    return -1;
}

int PlaylistGroup::findPlaylistIndex(const std::string& name) const {
    std::lock_guard lock(*mutex_);
    auto found = std::find(names_.begin(), names_.end(), name);
    return found == names_.end() ? -1 : static_cast<int>(found - names_.begin());
}

LumivexPlaylist* PlaylistGroup::getMainTable() const {
    std::lock_guard lock(*mutex_);
    return !groupName_.empty() && !playlists_.empty() ? playlists_.front().get() : nullptr;
}

int PlaylistGroup::choiceValue() const { return playlistChoice_ ? playlistChoice_->getValue().asInt() : -1; }

void PlaylistGroup::setChoiceValue(int value) {
    if (playlistChoice_) playlistChoice_->setValue(ParameterValue::fromInt(value));
}

LumivexPlaylist* PlaylistGroup::getCurrentPlaylist() const {
    if (!playlistChoice_) return nullptr;
    return getPlaylist(choiceValue());
}

bool PlaylistGroup::isCurrentGroup() const { return groupChoice_ && groupChoice_->getValue().asInt() == index_; }

// Compares without regard to ASCII case and appends a number until the name is free: with "Rock"
// and "rock 1" present, "Rock" becomes "Rock 2". The name in ignored does not count as taken, so a
// playlist can be renamed from "rock" to "Rock".
std::string PlaylistGroup::makeUniqueTableName(const std::string& proposed, const std::string& ignored) const {
    std::lock_guard lock(*mutex_);
    auto taken = [&](const std::string& candidate) {
        const std::string lowered = lowercase(candidate);
        for (const auto& name : names_)
            if (name != ignored && lowercase(name) == lowered) return true;
        return false;
    };
    std::string candidate = proposed;
    for (int n = 1; taken(candidate); ++n) candidate = proposed + " " + std::to_string(n);
    return candidate;
}

void PlaylistGroup::loadTableNames() {
    std::lock_guard lock(*mutex_);
    std::vector<std::string> listed;
    Zentrix::SQLiteDatabase::listTables(listed, databasePath_);
    // Cleared only once the listing has succeeded, so a failed read leaves the old names in place.
    names_.clear();
    if (!groupName_.empty()) names_.push_back(groupName_);
    for (auto& name : listed)
        if (name != groupName_) names_.push_back(std::move(name));
}

LumivexPlaylist* PlaylistGroup::createPlaylist(const std::string& proposedName) {
    std::unique_lock lock(*mutex_);
    LumivexPlaylist* made = nullptr;
    try {
        const std::string name = makeUniqueTableName(proposedName, {});
        auto playlist = std::make_unique<LumivexPlaylist>(name);
        playlist->open(databasePath_);
        loadTableNames();
        // The new playlist goes where the fresh listing puts its name, which need not be the end.
        // The clamp keeps the insert position valid even if the name is not found (-1 becomes 0).
        const int index = findPlaylistIndex(name);
        made = playlist.get();
        playlists_.insert(playlists_.begin() + std::clamp(index, 0, static_cast<int>(playlists_.size())),
                          std::move(playlist));
    } catch (const std::exception& error) {
        logLibraryError("creating the playlist \"" + proposedName + "\"", error);
        // The names are read again so that they follow the file after a change that failed
        // halfway. A second failure is swallowed, since loadTableNames then keeps the list it had.
        try {
            loadTableNames();
        } catch (...) {
        }
        return nullptr;
    }
    // Looping over a copy lets a listener add or remove itself during the call. The mutex is still
    // held, so a callback must not wait for another thread that needs it.
    for (auto* listener : std::vector(listeners_)) listener->playlistAdded(*this, *made);
    return made;
}

std::string PlaylistGroup::renamePlaylist(const std::string& oldName, const std::string& newName) {
    std::unique_lock lock(*mutex_);
    // The main table keeps its name, because the group finds it by groupName_. An unchanged name
    // is returned as it is; an empty result means an unknown playlist or a failed rename.
    if (oldName == newName || oldName == groupName_) return oldName;
    const int oldIndex = findPlaylistIndex(oldName);
    if (oldIndex < 0 || oldIndex >= static_cast<int>(playlists_.size())) return {};
    // Remembered as a pointer, because the selected playlist's index may shift when the renamed
    // one moves.
    LumivexPlaylist* current = getCurrentPlaylist();
    LumivexPlaylist* renamed = playlists_[oldIndex].get();
    std::string finalName;
    try {
        finalName = makeUniqueTableName(newName, oldName);
        renamed->renameTable(finalName);
        loadTableNames();
    } catch (const std::exception& error) {
        logLibraryError("renaming the playlist \"" + oldName + "\"", error);
        try {
            loadTableNames();
        } catch (...) {
        }
        return {};
    }
    auto moved = std::move(playlists_[oldIndex]);
    playlists_.erase(playlists_.begin() + oldIndex);
    // Taken after the erase, so the largest valid value is the end of the shortened list. If A in
    // Library, A, B, C becomes Z and is now listed last, it moves from 1 to 3, and a selected B
    // goes from 2 to 1.
    const int newIndex = std::clamp(findPlaylistIndex(finalName), 0, static_cast<int>(playlists_.size()));
    playlists_.insert(playlists_.begin() + newIndex, std::move(moved));
    if (isCurrentGroup() && current) setChoiceValue(indexOf(current));
    for (auto* listener : std::vector(listeners_)) listener->playlistRenamed(*this, *renamed);
    return finalName;
}

bool PlaylistGroup::removePlaylist(const std::string& name) {
    std::unique_lock lock(*mutex_);
    const int index = findPlaylistIndex(name);
    if (index < 0 || index >= static_cast<int>(playlists_.size()) || name == groupName_) return false;
    LumivexPlaylist* removed = playlists_[index].get();
    // Read before the listeners run, since a playlistRemoving handler may itself change a choice
    // parameter.
    LumivexPlaylist* current = getCurrentPlaylist();
    const int selection = choiceValue();
    for (auto* listener : std::vector(listeners_)) listener->playlistRemoving(*this, *removed);
    try {
        Zentrix::SQLiteDatabase::dropTable(name, databasePath_);
    } catch (const std::exception& error) {
        logLibraryError("removing the playlist \"" + name + "\"", error);
        return false;
    }
    // Holds the playlist until the method returns, so that the reference passed to playlistRemoved
    // below is still valid.
    auto owned = std::move(playlists_[index]);
    playlists_.erase(playlists_.begin() + index);
    names_.erase(names_.begin() + index);
    if (isCurrentGroup()) {
        const int count = static_cast<int>(playlists_.size());
        if (current == removed) {
            // The selection stays at the same position, or steps back if that was the last:
            // position 3 of four playlists becomes 2. In the other branch, removing index 1 while
            // 3 is selected also gives 2, which is still the same playlist.
            const int next = std::min(selection, count - 1);
            if (next >= 0) setChoiceValue(next);
        } else if (index < selection) {
            setChoiceValue(selection - 1);
        }
    }
    for (auto* listener : std::vector(listeners_)) listener->playlistRemoved(*this, *removed);
    return true;
}

void PlaylistGroup::applySortSettings(PlaylistInfo& settings) {
    std::lock_guard lock(*mutex_);
    std::vector<LumivexPlaylistDatabaseRecord> rows;
    settings.table().loadAll(rows);
    for (const auto& row : rows) {
        // Settings whose playlist no longer exists in this group are passed over.
        const int index = findPlaylistIndex(row.PlaylistName);
        if (index >= 0 && index < static_cast<int>(playlists_.size()))
            playlists_[index]->setSortField(row.PlaylistSortField, row.SortOrder);
    }
}

// ---------------------------------------------------------------- PlaylistInfo

PlaylistInfo::PlaylistInfo(std::string databasePath) : databasePath_(std::move(databasePath)) {
    table_.open(databasePath_);
}

bool PlaylistInfo::saveSortSettings(PlaylistGroup& group) {
    // Holding the group's mutex over the whole loop keeps the count and the indexes valid until
    // every record is built.
    std::lock_guard lock(group.mutex());
    std::vector<LumivexPlaylistDatabaseRecord> rows;
    const int count = group.getNumPlaylists();
    for (int i = 0; i < count; ++i) {
        rows.push_back(makeSettingsRecord(*group.getPlaylist(i)));
    }
    try {
        table_.replaceByName(rows);
        return true;
    } catch (const std::exception& error) {
        logLibraryError("storing the playlist sort settings", error);
        return false;
    }
}

}  // namespace Lumivex
