#include <player/app/startup/UnfinishedTakes.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace Lumivex;
namespace fs = std::filesystem;

namespace {

struct MarkerTemp {
    MarkerTemp() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumivex-takes-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~MarkerTemp() { fs::remove_all(path); }
    std::string path;
};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace

// A take's marker is private and names the take; it is no unfinished take
// while this process runs, and is gone once removed.
TEST(UnfinishedTakes, AMarkerOfThisProcessIsPrivateAndNotListed) {
    MarkerTemp data;
    const mode_t saved = ::umask(0);
    const std::string folder = takeMarkerFolder(data.path);
    const std::string marker = markTakeStarted(folder, "/music/Recording_20261215101500.wav");
    ::umask(saved);
    ASSERT_FALSE(marker.empty());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(marker), 0600u);
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "/music/Recording_20261215101500.wav");
    EXPECT_TRUE(findUnfinishedTakes(folder).empty());
    const std::string second = markTakeStarted(folder, "/music/b.wav");
    EXPECT_NE(second, marker);
    removeTakeMarker(marker);
    removeTakeMarker(second);
    EXPECT_TRUE(fs::is_empty(folder));
}

// Markers of ended processes are the unfinished takes; markers of running
// processes and other files stay unlisted and untouched; a marker of an
// ended process that names no absolute path goes.
TEST(UnfinishedTakes, MarkersOfEndedProcessesAreTheUnfinishedTakes) {
    MarkerTemp data;
    const std::string folder = takeMarkerFolder(data.path);
    fs::create_directories(folder);
    const std::string dead = std::to_string(endedProcess());
    const auto put = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder + "/" + name) << text;
        return folder + "/" + name;
    };
    const std::string first = put("take-" + dead + "-1", "/music/a take.wav\n");
    const std::string second = put("take-" + dead + "-2", "/music/b.dff\n");
    const std::string relative = put("take-" + dead + "-3", "music/c.wav\n");
    const std::vector<std::string> kept = {put("take-1-1", "/music/running.wav\n"), put("take-" + dead, "/music/d.wav\n"),
                                           put("notes.txt", "/music/e.wav\n"), put("take-" + dead + "-x", "/f.wav\n")};
    fs::create_directory(folder + "/take-" + dead + "-4");  // a folder is no marker
    const auto takes = findUnfinishedTakes(folder);
    ASSERT_EQ(takes.size(), 2u);
    EXPECT_EQ(takes[0].marker, first);
    EXPECT_EQ(takes[0].take, "/music/a take.wav");
    EXPECT_EQ(takes[1].marker, second);
    EXPECT_EQ(takes[1].take, "/music/b.dff");
    EXPECT_FALSE(fs::exists(relative));
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    // No folder yet: nothing unfinished.
    EXPECT_TRUE(findUnfinishedTakes(data.path + "/none").empty());
}

// A process of the same id before a restart of the machine may have left
// markers of the names this process would use: they stay as they are and
// the new take gets a marker of its own.
TEST(UnfinishedTakes, AMarkerLeftUnderThisProcessIdIsNotTakenOver) {
    MarkerTemp data;
    const std::string folder = takeMarkerFolder(data.path);
    const std::string probe = markTakeStarted(folder, "/music/probe.wav");
    ASSERT_FALSE(probe.empty());
    removeTakeMarker(probe);
    // The numbers that follow the probe's.
    const std::string stem = probe.substr(0, probe.rfind('-') + 1);
    const uint64_t number = std::stoull(probe.substr(probe.rfind('-') + 1));
    std::vector<std::string> left;
    for (uint64_t n = number + 1; n <= number + 3; ++n) {
        left.push_back(stem + std::to_string(n));
        std::ofstream(left.back()) << "/music/old take.wav\n";
    }
    const std::string marker = markTakeStarted(folder, "/music/new.wav");
    ASSERT_FALSE(marker.empty());
    for (const auto& path : left) {
        EXPECT_NE(marker, path);
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "/music/old take.wav") << path;
    }
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "/music/new.wav");
}

// An import's marker names its target and every path it was given; markers
// of ended processes are the imports to go on with, and one cut short (no
// final line break, a path that is not absolute) or naming no path goes.
TEST(UnfinishedImports, MarkersOfEndedProcessesNameTheirTargetAndPaths) {
    MarkerTemp data;
    const std::string folder = importMarkerFolder(data.path);
    const std::string own = markImportStarted(folder, "Road trip", {"/music/a", "/music/b c.flac", "relative", "/x\ny"});
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(modeOf(own), 0600u);
    EXPECT_TRUE(findUnfinishedImports(folder).empty()) << "this process's own import runs";
    const pid_t ended = endedProcess();
    const auto left = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder + "/import-" + std::to_string(ended) + "-" + name) << text;
    };
    left("1", "\n/music/library one\n/music/two.wav\n");
    left("2", "Mix\n/music/three.wav\n");
    left("3", "Mix\n/music/cut");
    left("4", "Mix\n");
    left("5", "Mix\nnot/absolute\n");
    const auto imports = findUnfinishedImports(folder);
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(imports[0].target, "");
    EXPECT_EQ(imports[0].paths, (std::vector<std::string>{"/music/library one", "/music/two.wav"}));
    EXPECT_EQ(imports[1].target, "Mix");
    EXPECT_EQ(imports[1].paths, std::vector<std::string>{"/music/three.wav"});
    for (const char* name : {"3", "4", "5"})
        EXPECT_FALSE(fs::exists(folder + "/import-" + std::to_string(ended) + "-" + name)) << name;
    // This process's marker holds what it was given that can be told apart.
    std::ifstream in(own);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Road trip\n/music/a\n/music/b c.flac\n");
    removeTakeMarker(own);
    EXPECT_FALSE(fs::exists(own));
}
