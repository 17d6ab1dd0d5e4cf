#pragma once
// Shared pieces of the song library tests: a fresh folder per test, song
// records made from a few tags, the sqlite3 shell as an outside reader.

#include <player/library/LibraryRecords.h>
#include <player/library/PlaylistManager.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace librarytest {

// A host with no player behind it: nothing is current, nothing to refresh.
struct IdleHost : Lumivex::PlaylistManager::Host {
    LumivexPlaylist* getCurrentPlaylist() override { return nullptr; }
    uint64_t getCurrentSongRowId() override { return 0; }
    uint64_t getCurrentSongId() override { return 0; }
    void refreshCurrentSong(const LumivexPlaylistRecord&) override {}
    void selectSong(LumivexPlaylist*, uint64_t) override {}
    void clearUndoHistory() override {}
};

// A FileInfo text naming one source file, as the song model writes it.
std::string fileInfoFor(const std::string& path);

LumivexPlaylistRecord song(const std::string& title, const std::string& artist = "A", const std::string& album = "B",
                           const std::string& path = {});

// Runs the sqlite3 shell on a file with one command (".schema", or SQL); its output.
std::string sqliteShell(const std::filesystem::path& file, const std::string& command);

// What a shell command line prints, its errors included.
std::string commandOutput(const std::string& line);

// The named parameters the playlist manager looks up, registered once.
void ensureSongListParameters();
void setParameter(std::string_view name, int value);
int getParameter(std::string_view name);

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path file(const std::string& name) const { return folder_ / name; }
    std::filesystem::path folder_;
};

}  // namespace librarytest
