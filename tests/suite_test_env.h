#pragma once
// Every test process gets its own empty settings and runtime folder, so tests
// never read or write the real user's settings and never see each other's;
// and whatever the caller's environment holds, every test sees the same one.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace suite_test {

// Variables of the caller's that a test reads on purpose: a test's own knob
// (the device-loss test's seed repeats a run) and what a test hands the copy
// of its own executable it starts as a helper. Every other LUMIVEX_* and XDG_*
// variable is the caller's session, not the test's: cleared, or set below.
inline constexpr std::string_view kCallersVariablesKept[] = {
    "LUMIVEX_DEVICE_LOSS_SEED", "LUMIVEX_PREFS_CHILD_ROLE", "LUMIVEX_PREFS_CHILD_SETTINGS_DIR"};

// The folder the process's own folder is made in: the caller's TMPDIR, unless
// it is too long for the sockets the tests' programs bind below it (a socket's
// path holds at most 107 bytes; the deepest lies about 60 bytes below the
// process's folder, whose own name takes 20), then /tmp.
inline std::filesystem::path testFolderBase() {
    constexpr size_t kMostBaseBytes = 107 - 60 - 20;
    std::error_code error;
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] == '/' && std::strlen(tmp) <= kMostBaseBytes &&
        std::filesystem::is_directory(tmp, error))
        return tmp;
    return "/tmp";
}

inline void clearCallersSessionVariables() {
    std::vector<std::string> names;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (!name.starts_with("LUMIVEX_") && !name.starts_with("XDG_")) continue;
        bool kept = false;
        for (std::string_view k : kCallersVariablesKept) kept = kept || k == name;
        if (!kept) names.emplace_back(name);
    }
    for (const std::string& name : names) ::unsetenv(name.c_str());
}

class ScopedSettingsFolder {
public:
    ScopedSettingsFolder() {
        clearCallersSessionVariables();
        std::string pattern = (testFolderBase() / "lumivex-test-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) {
            folder_ = made;
            ::setenv("LUMIVEX_CONFIG_DIR", made, 1);
            ::setenv("XDG_CONFIG_HOME", made, 1);
            ::setenv("LUMIVEX_RUNTIME_DIR", made, 1);  // named objects and sockets: private to the process tree
            // The programs' single-instance sockets: a program of the same
            // user running beside the tests (or another test run) neither
            // takes a test's program for a second start nor is taken for one.
            ::setenv("XDG_RUNTIME_DIR", made, 1);
            // What a program writes into the desktop's data, state and cache
            // folders (the studio's file type registration, the main
            // application's state) stays in the test's folder too.
            ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
            ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
            // testing::TempDir() and every temporary file of the test and the
            // programs it starts: the files tests name there (fixed names
            // among them) are this process's alone and go with the folder,
            // and their paths are short enough for sockets whatever TMPDIR
            // the caller set.
            std::error_code ignored;
            if (std::filesystem::create_directory(folder_ / "tmp", ignored)) {
                ::setenv("TEST_TMPDIR", (folder_ / "tmp").c_str(), 1);
                ::setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
            }
        }
    }
    ~ScopedSettingsFolder() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    ScopedSettingsFolder(const ScopedSettingsFolder&) = delete;
    ScopedSettingsFolder& operator=(const ScopedSettingsFolder&) = delete;

private:
    std::filesystem::path folder_;
};

// CTest may run an executable in shards (GoogleTest reads GTEST_TOTAL_SHARDS
// and GTEST_SHARD_INDEX once, before the first case). Tests that start this
// executable again as a helper process must not pass the shard on: the
// helper's own --gtest_filter would be cut by it, and it would run nothing.
class ShardVariablesNotInherited : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override {
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
    }
};

inline void keepShardVariablesFromHelpers() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ShardVariablesNotInherited);
}

// Fails the whole run before its first case, saying why: what the cases
// need (their own display) is missing, and none of them may run without it.
class RunFailsBeforeItsCases : public ::testing::Environment {
public:
    explicit RunFailsBeforeItsCases(std::string reason) : reason_(std::move(reason)) {}
    void SetUp() override { FAIL() << reason_; }

private:
    std::string reason_;
};

}  // namespace suite_test
