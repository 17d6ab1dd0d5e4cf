/*
 * Gives library tests a temporary folder of their own, ready-made song records and an outside view
 * of their databases through the sqlite3 shell. Setup creates the folder, then the message
 * manager, then makes sure the parameters are registered before setting the song list ones to 0.
 * The registry and the message manager outlive a single test, the folder does not.
 */
#include "LibraryTestSupport.h"

#include <player/app/params/LXParameterManager.h>
#include <player/parameters/names/ParameterTable.h>

#include <juce_events/juce_events.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

namespace librarytest {

namespace {

// The message manager the fixtures create goes when the tests end.
struct MessageManagerCleanup : ::testing::Environment {
    void TearDown() override { juce::MessageManager::deleteInstance(); }
};
// Runs during static initialization, before the tests start; GoogleTest takes ownership and
// deletes the object.
[[maybe_unused]] auto* const cleanup = ::testing::AddGlobalTestEnvironment(new MessageManagerCleanup);

}  // namespace

std::string fileInfoFor(const std::string& path) {
    // The path goes in unescaped, so it must hold no ampersand or less-than sign.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FileInfo><Section><Track><File>"
           "<FilePath type=\"string\" option=\"absolute\">" +
           path + "</FilePath><StartSample type=\"integer\">0</StartSample>"
                  "<StopSample type=\"integer\">-1</StopSample></File></Track></Section></FileInfo>";
}

LumivexPlaylistRecord song(const std::string& title, const std::string& artist, const std::string& album,
                           const std::string& path) {
    LumivexPlaylistRecord record;
    record.Title = title;
    record.Artist = artist;
    record.Album = album;
    record.FileFormat = "WAV";
    // Without a path the title supplies one: song("one") gets /music/one.wav.
    record.FilePaths = fileInfoFor(path.empty() ? "/music/" + title + ".wav" : path);
    return record;
}

std::string sqliteShell(const std::filesystem::path& file, const std::string& command) {
    // The command goes through a file on standard input, so it may hold any quotes.
    const auto script = std::filesystem::path(file.string() + ".sqlite3-input");
    {
        std::ofstream out(script, std::ios::binary);
        out << command << "\n";
    }
    // The paths stand in single quotes and so must hold none themselves.
    const std::string out = commandOutput("sqlite3 '" + file.string() + "' < '" + script.string() + "'");
    std::error_code ignored;
    std::filesystem::remove(script, ignored);
    return out;
}

std::string commandOutput(const std::string& line) {
    // The redirect binds to the last command: in "a && b" only the error text of b is captured. A
    // failed popen gives an empty result, just like a silent command.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((line + " 2>&1").c_str(), "r"), ::pclose);
    std::string out;
    if (pipe) {
        std::array<char, 4096> buffer;
        while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    }
    return out;
}

void ensureSongListParameters() {
    auto& registry = Lumivex::LXParameterManager::getInstance();
    // One name stands for the whole set, so later tests in the process do not register it again.
    if (!registry.getParameter("SongListControl/IsDiskPlayList")) Lumivex::registerFixedParameters(registry);
}

void setParameter(std::string_view name, int value) {
    // The lookup result is used unchecked, so the name must be registered first.
    Lumivex::LXParameterManager::getInstance().getParameter(name)->setValue(Lumivex::ParameterValue::fromInt(value));
}

int getParameter(std::string_view name) {
    return Lumivex::LXParameterManager::getInstance().getParameter(name)->getValue().asInt();
}

void LibraryTest::SetUp() {
    static std::mt19937_64 random{std::random_device{}()};
    folder_ = std::filesystem::temp_directory_path() / ("lumivex-library-" + std::to_string(random()));
    std::filesystem::create_directories(folder_);
    // The test thread is the message thread: notifiers post to it and a test
    // runs what is pending with handleUpdateNowIfNeeded.
    juce::MessageManager::getInstance();
    ensureSongListParameters();
    setParameter("SongListControl/IsDiskPlayList", 0);
    setParameter("SongListControl/SelectedSongList", 0);
    setParameter("SongListControl/SelectedDiskPlayList", 0);
}

void LibraryTest::TearDown() {
    // With an error code a failed removal does not throw. Members of a derived fixture, such as an
    // open manager, still exist at this point.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace librarytest
