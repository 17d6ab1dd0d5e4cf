/*
 * Resolves the paths of the installers that lie beside the running program and starts one on
 * request. The table's constructor fills the folder entries first and derives installer entries
 * from them, so a missing folder gives an empty installer path instead of an error. Launcher turns
 * a Launch into a path, tests it and hands it to startInstaller, which checks the resolved file
 * before spawning it. Failure travels as an empty path or as false, and Launcher::launch turns it
 * into an alert key.
 */
#include <setup/app/InstallerTable.h>

#include <shared/support/CZRTResource.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace VarnSetup {

// The string table must be in place before this runs, since isJapaneseUi answers false without
// one; the result is a snapshot.
SetupEnvironment SetupEnvironment::fromProcess() {
    SetupEnvironment e;
    e.baseFolder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    e.is64Bit = isWow64();
    e.japaneseUi = isJapaneseUi();
    return e;
}

bool isWow64() {
    const char* answer = std::getenv("LUMIVEX_SETUP_32BIT");
    // Just the exact text "1" gives false: unset, empty, "0" or "true" all leave the answer true.
    return !(answer != nullptr && juce::String(answer) == "1");
}

bool isJapaneseUi() {
    auto* strings = CZRTSingleton<CZRTResource>::peekInstance();
    return strings != nullptr && strings->getString("Common_Language") == "ja";
}

bool pathExists(const juce::String& path) {
    struct stat st{};
    return path.isNotEmpty() && ::stat(path.toRawUTF8(), &st) == 0;
}

bool pathIsFile(const juce::String& path) {
    struct stat st{};
    // A device or a socket passes too; startInstaller narrows this to regular files.
    return path.isNotEmpty() && ::stat(path.toRawUTF8(), &st) == 0 && !S_ISDIR(st.st_mode);
}

namespace {

juce::String child(const juce::String& folder, const juce::String& name) {
    return juce::File(folder).getChildFile(name).getFullPathName();
}

// A path built inside a folder entry: empty when that folder is empty or
// does not exist.
juce::String inside(const juce::String& folder, const juce::String& name) {
    // The folder alone is tested. The joined path may name a file that is not there, which
    // Launcher::launch finds out later.
    return pathExists(folder) ? child(folder, name) : juce::String();
}

}  // namespace

juce::String InstallerTable::findVersionFile(const juce::String& folder, const char* pattern) {
    if (!pathExists(folder)) return {};
    // Counting down makes the first hit the newest: with 1_2_9 and 1_3_0 both present, minor 3 is
    // tried before minor 2, so 1_3_0 is returned. Each part is a single digit, so 1_10_0 is not
    // found. A search without a match makes 900 tests.
    for (int major = 9; major >= 1; --major)
        for (int minor = 9; minor >= 0; --minor)
            for (int patch = 9; patch >= 0; --patch) {
                char name[256];
                std::snprintf(name, sizeof name, pattern, major, minor, patch);
                const juce::String path = child(folder, juce::String::fromUTF8(name));
                if (pathExists(path)) return path;
            }
    return {};
}

juce::String InstallerTable::findVersionFolder(const char* pattern) const {
    return findVersionFile(base_.getFullPathName(), pattern);
}

InstallerTable::InstallerTable(const SetupEnvironment& environment) : base_(environment.baseFolder) {
    auto& e = entries_;
    // A folder entry must be filled before the installer entry built from it; read too early it
    // would be empty and the installer would seem missing.
    e[mainApplicationFolder] = findVersionFolder("VARN_Lumivex_%d_%d_%d");
    e[usbDacDriverFolder] = findVersionFolder("VARN_TDDAC_DRIVER_%d_%d_%d");
    e[mainApplicationInstaller] = findVersionFile(e[mainApplicationFolder], "Lumivex_%d_%d_%d.exe");
    e[settingToolFolder] = base_.getChildFile("VARN_TDDAC3R").getFullPathName();
    e[settingToolInstaller] =
        inside(e[settingToolFolder], environment.japaneseUi ? "Jpn/setup.exe" : "En/setup.exe");
    e[studioApplicationFolder] = findVersionFolder("VARN_LumivexStudio_%d_%d_%d");
    e[studioApplicationInstaller] = findVersionFile(e[studioApplicationFolder], "LumivexStudio_%d_%d_%d.exe");
    // No installer entry is kept for this folder; Launcher::installerPath searches it at each
    // launch, so a file added later is still found.
    e[multiChannelDriverFolder] = findVersionFolder("VARN_VarnExAsioDriver_%d_%d_%d");
    e[twoChannelDriverFolder] = findVersionFolder("VARN_2vi1rudAruvoDarero_%d_%d_%d");
    e[twoChannelDriverInstaller] =
        inside(e[twoChannelDriverFolder],
               environment.is64Bit ? "VARN2vi1rudAruvoDarero_x64.exe" : "VARN2vi1rudAruvoDarero_x86.exe");
}

const LaunchRow& launchRow(Launch launch) {
    // The enumerator's value is the index, so the rows must keep the order of Launch:
    // multiChannelDriver is 3 and picks the fourth row.
    static const LaunchRow rows[] = {
        {false, "Setup_LumivexInstallerNotFound", "Setup_CannotStartupLumivexInstaller"},
        {false, "Setup_TDDACInstallerNotFound", "Setup_CannotStartupTDDACInstaller"},
        {false, "Setup_LumivexStudioInstallerNotFound", "Setup_CannotStartupLumivexStudiInstaller"},
        {true, "Setup_Qo1DriverInstallerNotFound", "Setup_CannotStartupQo1DriverInstaller"},
        {false, "Setup_TDDAC3RInstallerNotFound", "Setup_CannotStartupTDDAC3RInstaller"},
        {true, "Setup_TDDAC3RSettingToolInstallerNotFound", "Setup_CannotStartupTDDAC3RSettingToolInstaller"},
    };
    return rows[static_cast<int>(launch)];
}

bool startInstaller(const juce::String& path, const juce::File& baseFolder) {
    char resolved[PATH_MAX];
    char base[PATH_MAX];
    // Links and ".." have to be gone before the prefix test below. realpath also fails for a file
    // that does not exist.
    if (::realpath(path.toRawUTF8(), resolved) == nullptr) return false;
    if (::realpath(baseFolder.getFullPathName().toRawUTF8(), base) == nullptr) return false;
    const juce::String file = juce::String::fromUTF8(resolved);
    const juce::String folder = juce::String::fromUTF8(base);
    // The added slash keeps a sibling out: with base /opt/setup, /opt/setup2/a.exe would otherwise
    // match. A base of "/" already ends in one.
    if (!file.startsWith(folder == "/" ? folder : folder + "/")) return false;

    struct stat st{};
    if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    if (::access(resolved, X_OK) != 0) return false;

    char* argv[] = {resolved, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Reads from standard input end at once instead of taking Setup's own input; the environment
    // is passed on unchanged.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, resolved, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    // Setup does not wait for the installer; only its exit status is collected.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return true;
}

juce::String Launcher::installerPath(Launch launch) const {
    using E = InstallerTable::Entry;
    switch (launch) {
        case Launch::mainApplication:
            return table_[E::mainApplicationInstaller];
        case Launch::usbDacDriver:
            return inside(table_[E::usbDacDriverFolder], "VARN USB Audio Device Driver/setup.exe");
        case Launch::studioApplication:
            return table_[E::studioApplicationInstaller];
        case Launch::multiChannelDriver:
            return InstallerTable::findVersionFile(table_[E::multiChannelDriverFolder], "VarnExAsioDriver_%d_%d_%d.exe");
        case Launch::twoChannelDriver:
            return table_[E::twoChannelDriverInstaller];
        case Launch::settingTool:
            return table_[E::settingToolInstaller];
    }
    // Reached just by a value outside the enumerators; launch then reports the installer as
    // missing.
    return {};
}

bool Launcher::launch(Launch launch) {
    const LaunchRow& row = launchRow(launch);
    const juce::String path = installerPath(launch);
    // An empty path fails either test and leads to missingKey. Where mustBeFile is false, a folder
    // in the installer's place passes here, is refused by startInstaller and leads to
    // startFailureKey.
    const bool present = row.mustBeFile ? pathIsFile(path) : pathExists(path);
    if (!present) {
        if (alert_) alert_(row.missingKey);
        return false;
    }
    if (!startInstaller(path, table_.baseFolder())) {
        if (alert_) alert_(row.startFailureKey);
        return false;
    }
    return true;
}

}  // namespace VarnSetup
