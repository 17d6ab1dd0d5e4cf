#pragma once
// Every test process gets its own empty settings and runtime folder, so tests
// never read or write the real user's settings and never see each other's.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace suite_test {

class ScopedSettingsFolder {
public:
    ScopedSettingsFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumivex-test-settings-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) {
            folder_ = made;
            ::setenv("LUMIVEX_CONFIG_DIR", made, 1);
            ::setenv("XDG_CONFIG_HOME", made, 1);
            ::setenv("LUMIVEX_RUNTIME_DIR", made, 1);  // named objects and sockets: private to the process tree
            // The programs' single-instance sockets: a program of the same
            // user running beside the tests (or another test run) neither
            // takes a test's program for a second start nor is taken for one.
            ::setenv("XDG_RUNTIME_DIR", made, 1);
            // What a program writes into the desktop's data folder (the
            // studio's file type registration) stays in the test's folder too.
            ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
            // testing::TempDir(): the files tests name there (fixed names
            // among them) are this process's alone and go with the folder.
            std::error_code ignored;
            if (std::filesystem::create_directory(folder_ / "tmp", ignored))
                ::setenv("TEST_TMPDIR", (folder_ / "tmp").c_str(), 1);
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

}  // namespace suite_test
