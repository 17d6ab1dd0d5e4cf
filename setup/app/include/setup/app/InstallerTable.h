#pragma once
// Where each product's installer lies beside the running Setup, and starting
// one. The package holds one folder per product and version next to Setup;
// the newest version of each is found once, when the window opens.
#include <array>
#include <functional>

#include <juce_core/juce_core.h>

namespace VarnSetup {

// What the table and the launches depend on, taken from the process once.
struct SetupEnvironment {
    juce::File baseFolder;  // the folder that holds the running program
    bool is64Bit = true;
    bool japaneseUi = false;

    static SetupEnvironment fromProcess();
};

// The system counts as 64-bit; setting LUMIVEX_SETUP_32BIT=1 makes it answer
// no, so that the 32-bit choice can be tried.
bool isWow64();
// The localised "Common_Language" of the program's string table is "ja".
bool isJapaneseUi();

// Stat-based tests: "exists" is a non-empty path the file system has
// attributes for (links followed); "is a file" also is not a directory.
bool pathExists(const juce::String& path);
bool pathIsFile(const juce::String& path);

class InstallerTable {
public:
    enum Entry {
        mainApplicationFolder,     // VARN_Lumivex_x_y_z
        usbDacDriverFolder,        // VARN_TDDAC_DRIVER_x_y_z
        settingToolFolder,         // VARN_TDDAC3R (whether it exists or not)
        twoChannelDriverFolder,    // VARN_2vi1rudAruvoDarero_x_y_z
        studioApplicationFolder,   // VARN_LumivexStudio_x_y_z
        multiChannelDriverFolder,  // VARN_VarnExAsioDriver_x_y_z
        mainApplicationInstaller,  // Lumivex_x_y_z.exe in its folder
        twoChannelDriverInstaller, // the _x64 or _x86 installer in its folder
        settingToolInstaller,      // En/setup.exe or Jpn/setup.exe in its folder
        studioApplicationInstaller,// LumivexStudio_x_y_z.exe in its folder
        entryCount
    };

    explicit InstallerTable(const SetupEnvironment& environment);

    const juce::String& operator[](Entry entry) const { return entries_[static_cast<size_t>(entry)]; }
    const juce::File& baseFolder() const { return base_; }

    // The newest existing child named by the pattern (three "%d" for major,
    // minor and patch; major 9..1, minor and patch 9..0, newest first), or
    // the empty path when the folder does not exist or nothing matches.
    static juce::String findVersionFile(const juce::String& folder, const char* pattern);
    juce::String findVersionFolder(const char* pattern) const;

private:
    juce::File base_;
    std::array<juce::String, entryCount> entries_;
};

// One launch per install button.
enum class Launch { mainApplication, usbDacDriver, studioApplication, multiChannelDriver, twoChannelDriver, settingTool };

struct LaunchRow {
    bool mustBeFile;             // "is a file" rather than "exists"
    const char* missingKey;      // alert when the installer is not there
    const char* startFailureKey; // alert when it cannot be started
};
const LaunchRow& launchRow(Launch launch);

// Starts an installer with an argument vector (never through a shell) and
// does not wait for it. Only a regular executable file inside the base
// folder once links are resolved, owned by the user or by root and not
// writable by group or others, is started. True when the process started.
bool startInstaller(const juce::String& path, const juce::File& baseFolder);

class Launcher {
public:
    using Alert = std::function<void(const juce::String& key)>;

    Launcher(const InstallerTable& table, Alert alert) : table_(table), alert_(std::move(alert)) {}

    // The installer of a launch; the multi-channel driver's is searched now.
    juce::String installerPath(Launch launch) const;

    // Starts the installer, or shows the row's alert. True when it started.
    bool launch(Launch launch);

private:
    const InstallerTable& table_;
    Alert alert_;
};

}  // namespace VarnSetup
