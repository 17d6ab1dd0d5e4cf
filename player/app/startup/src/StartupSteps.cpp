#include <player/app/startup/StartupSteps.h>

#include <player/app/support/DiskHelpers.h>
#include <player/app/support/WideText.h>

#include <shared/support/CLXPreferences.h>

#include <platform/files/SafeFiles.h>
#include <platform/threads/StopSignals.h>

#include <juce_core/juce_core.h>

#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>
#include <thread>

extern char** environ;

namespace Lumivex {

namespace fs = std::filesystem;

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char c : commandLine) {
        if (c == '"') quoted = !quoted;
        if (!quoted && isBlank(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            continue;
        }
        word += c;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::string joinCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& a : arguments) {
        if (!line.empty()) line += ' ';
        const bool quote = std::any_of(a.begin(), a.end(), isBlank);
        line += quote ? "\"" + a + "\"" : a;
    }
    return line;
}

CommandLine parseCommandLine(std::string_view commandLine) {
    CommandLine result;
    const std::vector<std::string> words = splitCommandLine(commandLine);
    if (words.empty()) return result;
    if (juce::String(words[0]).equalsIgnoreCase("LumivexBrowser")) {
        result.startedByBrowserShell = true;
        return result;
    }
    for (std::string word : words) {
        if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
            word.erase(0, 1);
            if (!word.empty() && (word.back() == '"' || word.back() == '\'')) word.pop_back();
        }
        const bool absolute = !word.empty() && (word[0] == '/' || word[0] == '\\' || (word.size() > 1 && word[1] == ':'));
        if (absolute) result.files.push_back(word);
    }
    return result;
}

void deleteLeftoverTempFiles(const std::vector<std::string>& folders) {
    static constexpr std::string_view kPrefix = "LumivexTempFile.", kSuffix = ".tmp";
    for (const std::string& folder : folders) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() != kPrefix.size() + 3 + kSuffix.size() || name.rfind(kPrefix, 0) != 0 ||
                name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
                continue;
            std::error_code typeError;
            if (!it->is_regular_file(typeError)) continue;
            (void)deleteFile(it->path().string());
        }
    }
}

std::string discTempFolder(const CLXPreferences& preferences) {
    const juce::String privateTemp = juce::String::fromUTF8(platform::files::privateStateFolder("temp").c_str());
    const std::u16string fallback(reinterpret_cast<const char16_t*>(privateTemp.toUTF16().getAddress()));
    return wideToUtf8(preferences.getString("Export_Disc_TempDirectory", fallback));
}

bool checkAbnormalEnd(CLXPreferences& preferences, const std::vector<std::string>& temporaryFolders) {
    if (preferences.getDword("AppHasNormallyQuit", 1) == 0) {
        removeDiscImageFolders(discTempFolder(preferences));
        deleteLeftoverTempFiles(temporaryFolders);
        return true;
    }
    preferences.setDword("AppHasNormallyQuit", 0);
    return false;
}

namespace {

// The display variables as the process was started, once withheld: a name
// without a value was not set.
std::vector<std::pair<std::string, std::optional<std::string>>>& withheldDisplay() {
    static std::vector<std::pair<std::string, std::optional<std::string>>> kept;
    return kept;
}

}  // namespace

void withholdDisplayFromThisProcess() {
    if (!withheldDisplay().empty()) return;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        withheldDisplay().emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // A name no display can have: the X library refuses it without connecting.
    ::setenv("DISPLAY", ":none", 1);
    ::unsetenv("WAYLAND_DISPLAY");
}

std::string browserShellPath(const std::string& program) {
    struct stat info {};
    if (!program.empty() && ::stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(program.c_str(), X_OK) == 0)
        return program;
    // The desktop's browser: xdg-open from the usual places.
    for (const char* candidate : {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open", "/bin/xdg-open"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return {};
}

bool launchBrowserShell(const std::string& program, const std::string& url, std::string* started,
                        std::function<void(int exitStatus)> onExit) {
    std::string path = browserShellPath(program);
    if (path.empty()) return false;
    std::string argument0 = path, argument1 = url;
    char* argv[] = {argument0.data(), argument1.data(), nullptr};
    // The browser gets the display the program was given.
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v) {
        const std::string_view variable(*v);
        if (variable.rfind("DISPLAY=", 0) == 0 || variable.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
        variables.emplace_back(variable);
    }
    // Withheld, the display is the one the process was started with (none
    // when it had none: never the stand-in name, which would send xdg-open
    // looking for an X browser on a display that does not exist).
    if (withheldDisplay().empty()) {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
            if (const char* own = std::getenv(name)) variables.push_back(std::string(name) + "=" + own);
    } else {
        for (const auto& [name, value] : withheldDisplay())
            if (value) variables.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // The child gets standard input, output and error only: never a socket
    // or file of ours, whether or not it was opened close-on-exec.
    // No child starts without that closing.
    // The program blocks SIGTERM and SIGINT in every thread; the browser
    // must not inherit that, or it could not be stopped.
    const platform::ChildStopSignals attributes;
    if (attributes.get() == nullptr) return false;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    pid_t child = 0;
    // What the shell says goes nowhere: the program's terminal holds the
    // addresses it printed, and a shell that fails adds one line of ours.
    const int spawned = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
                                posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                                posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0
                            ? ::posix_spawn(&child, path.c_str(), &actions, attributes.get(), argv, envp.data())
                            : -1;
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    // Reap the child whenever it ends; the program does not wait for it.
    std::thread([child, onExit = std::move(onExit)] {
        int status = 0;
        if (::waitpid(child, &status, 0) != child) return;
        if (onExit) onExit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }).detach();
    if (started) *started = path;
    return true;
}

}  // namespace Lumivex
