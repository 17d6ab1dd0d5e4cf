#pragma once
// The playlists of one database file: the library group (fixed first playlist
// "Library" and the user's playlists) or the disc group (one playlist per
// loaded disc). A playlist's table name is its name as the user sees it.
//
// Database errors do not leave these operations: they are logged and the
// operation reports failure (null, an empty name, false).

#include <player/library/LibraryTables.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Lumivex {

class ParameterBase;
class PlaylistInfo;

class PlaylistGroup {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void playlistAdded(PlaylistGroup& group, LumivexPlaylist& playlist) = 0;
        virtual void playlistRenamed(PlaylistGroup& group, LumivexPlaylist& playlist) = 0;
        // Before the playlist leaves the group.
        virtual void playlistRemoving(PlaylistGroup& group, LumivexPlaylist& playlist) = 0;
        // After it has left the group and its table is dropped; deleted right after.
        virtual void playlistRemoved(PlaylistGroup& group, LumivexPlaylist& playlist) = 0;
    };

    // Opens (creating when needed) the fixed playlist named groupName, then
    // every other table of the file. Throws when the file cannot be read.
    PlaylistGroup(std::string databasePath, std::string groupName);
    ~PlaylistGroup();
    PlaylistGroup(const PlaylistGroup&) = delete;
    PlaylistGroup& operator=(const PlaylistGroup&) = delete;

    const std::string& getDatabasePath() const noexcept { return databasePath_; }
    const std::string& getGroupName() const noexcept { return groupName_; }
    int getIndex() const noexcept { return index_; }
    void setIndex(int index) noexcept { index_ = index; }
    void setGroupChoiceParameter(ParameterBase* parameter) noexcept { groupChoice_ = parameter; }
    void setPlaylistChoiceParameter(ParameterBase* parameter) noexcept { playlistChoice_ = parameter; }
    ParameterBase* getPlaylistChoiceParameter() const noexcept { return playlistChoice_; }

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    int getNumPlaylists() const;
    LumivexPlaylist* getPlaylist(int index) const;
    std::vector<std::string> getPlaylistNames() const;
    bool contains(const LumivexPlaylist* playlist) const;
    int indexOf(const LumivexPlaylist* playlist) const;
    // Index of the name (exact bytes), -1 when absent.
    int findPlaylistIndex(const std::string& name) const;
    // The fixed first playlist, or null for a group without one.
    LumivexPlaylist* getMainTable() const;
    // The playlist at the playlist choice; null without one or past the end.
    LumivexPlaylist* getCurrentPlaylist() const;
    bool isCurrentGroup() const;

    // A new playlist under the proposed name made unique; null on failure.
    LumivexPlaylist* createPlaylist(const std::string& proposedName);
    // The final name; the old name for the fixed playlist or an unchanged
    // name; empty when the playlist is not in the group or the rename failed.
    std::string renamePlaylist(const std::string& oldName, const std::string& newName);
    // False for a name not in the group, the fixed playlist, or a failure.
    bool removePlaylist(const std::string& name);

    // The proposed name, or "proposed n" (n = 1, 2, ...) when a name of the
    // group other than ignored equals it ignoring case.
    std::string makeUniqueTableName(const std::string& proposed, const std::string& ignored) const;
    void loadTableNames();
    void applySortSettings(PlaylistInfo& settings);

    // Held for a group of calls that must see the playlists unchanged. The
    // playlist manager gives both of its groups its own lock, so the library
    // has one lock order: this lock, then a file's connection lock.
    std::recursive_mutex& mutex() const noexcept { return *mutex_; }
    void shareMutex(std::shared_ptr<std::recursive_mutex> mutex) { mutex_ = std::move(mutex); }

private:
    int choiceValue() const;
    void setChoiceValue(int value);

    std::string databasePath_;
    std::string groupName_;
    int index_ = -1;
    ParameterBase* groupChoice_ = nullptr;
    ParameterBase* playlistChoice_ = nullptr;
    std::vector<Listener*> listeners_;
    std::vector<std::unique_ptr<LumivexPlaylist>> playlists_;
    std::vector<std::string> names_;
    std::shared_ptr<std::recursive_mutex> mutex_ = std::make_shared<std::recursive_mutex>();
};

// The sort setting of every playlist, kept in its own file across runs: one
// row per playlist name.
class PlaylistInfo {
public:
    explicit PlaylistInfo(std::string databasePath);

    // Writes the sort setting of every playlist of the group (the fixed one
    // only when the group has one). False when the write failed.
    bool saveSortSettings(PlaylistGroup& group);
    LumivexPlaylistDatabase& table() noexcept { return table_; }

private:
    std::string databasePath_;
    LumivexPlaylistDatabase table_;
};

// Writes a database failure to the application log; one that shows the
// library's file damaged is remembered for libraryFoundDamaged().
void logLibraryError(const std::string& operation, const std::exception& error);

// Whether a database failure shows the file itself damaged (a table or
// column of it gone, pages that do not read as a database), not its folder
// or disk refusing a write.
bool isLibraryDamage(const std::exception& error);

// Whether a failure logged since the program started showed the library damaged.
bool libraryFoundDamaged();

}  // namespace Lumivex
