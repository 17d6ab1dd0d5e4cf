// What the tests of the song-editing parameter groups share: a song library
// of the test's own with the user playlist "P", a host that is never playing
// (the library writes song fields only while a host is attached), and the
// command manager of the undo steps with the English step names.
#pragma once

#include <player/library/PlaylistManager.h>

#include "../../library/tests/LibraryTestSupport.h"
#include <player/parameters/actions/CommandManager.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace parametertest {

inline juce::String englishStepName(const juce::String& key) {
    if (key == "Action_Change") return "Change %1";
    if (key == "Action_EditInfo") return "Batch Edit Metadata";
    if (key.startsWith("ChangeTarget_")) return key.fromFirstOccurrenceOf("ChangeTarget_", false, false);
    return key;
}

class SongEditLibrary {
public:
    // Opens the library in folder and adds songs (their Ids filled in) to "P".
    void open(const std::string& folder, std::vector<LumivexPlaylistRecord>& songs) {
        ::setenv("LUMIVEX_CONFIG_DIR", folder.c_str(), 1);
        Lumivex::PlaylistManager::deleteInstance();
        auto& playlists = Lumivex::PlaylistManager::getInstance();
        ASSERT_TRUE(playlists.openDatabases());
        playlists.setHost(&host);
        playlist = playlists.getLibraryGroup()->createPlaylist("P");
        ASSERT_TRUE(playlists.addSongs(playlist, songs));
        commands = std::make_unique<Lumivex::CommandManager>(englishStepName);
    }
    // After the group under test has gone: the undo history first, it reaches the library.
    void close() {
        if (commands) commands->clearUndoHistory();
        commands.reset();
        Lumivex::PlaylistManager::deleteInstance();
        ::unsetenv("LUMIVEX_CONFIG_DIR");
    }

    librarytest::IdleHost host;
    LumivexPlaylist* playlist = nullptr;
    std::unique_ptr<Lumivex::CommandManager> commands;
};

}  // namespace parametertest
