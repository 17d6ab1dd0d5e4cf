#pragma once
// Every test process gets its own empty settings folder, so tests never read or
// write the real user's settings and never see each other's.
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

}  // namespace suite_test
