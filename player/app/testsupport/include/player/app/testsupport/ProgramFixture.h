#pragma once
// The ground the tests that run Lumivex as a program stand on: a home,
// settings and a private runtime folder of the test's own (so its library and
// its single-instance socket are this test's only), a browser shell that
// keeps the page's address, the simulated output in the settings, the wait
// for that address with its one-time code exchanged as the page does, and a
// Python client run over the page's WebSocket.
#include <player/app/testsupport/ProgramProcess.h>
#include <player/app/testsupport/ServerTestSupport.h>

#include <shared/support/CLXPreferences.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>
#include <suite_test_paths.h>
#include <unistd.h>

namespace servertest {

inline std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Lumivex, started with these arguments, its output (both streams) in `output`.
struct Program : ProgramProcess {
    Program(const std::vector<std::string>& arguments, const std::string& output)
        : ProgramProcess(LUMIVEX_PROGRAM, arguments, output) {}
};

class ProgramFixture : public ::testing::Test {
protected:
    // The settings, the library and the runtime folder are the test's own,
    // also when one process runs several tests (a test may change them).
    void SetUp() override {
        startFolder();  // taken before any test of the process moves
        const std::string run = root.path() + "/run", config = root.path() + "/config";
        std::filesystem::create_directories(run);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(config);
        for (const char* name : {"LUMIVEX_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) ::setenv(name, run.c_str(), 1);
        for (const char* name : {"LUMIVEX_CONFIG_DIR", "XDG_CONFIG_HOME"}) ::setenv(name, config.c_str(), 1);
        for (const auto& [name, folder] : {std::pair{"XDG_DATA_HOME", "/data"}, {"XDG_STATE_HOME", "/state"},
                                           {"XDG_CACHE_HOME", "/cache"}})
            ::setenv(name, (root.path() + folder).c_str(), 1);
        ::setenv("HOME", root.path().c_str(), 1);
        shell = root.path() + "/shell.sh";
        std::ofstream(shell) << browserShellScript(root.path());
        std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    }

    // A test may start its programs from a folder of its own (under root,
    // which goes with the test): the next test starts where the process did.
    void TearDown() override {
        if (!startFolder().empty()) (void)::chdir(startFolder().c_str());
    }

    // The simulated output device and the test's browser shell, in the settings.
    void useSimulatedOutput() const {
        CLXPreferences preferences;
        preferences.setString("AudioDriverTypeName", u"Simulated");
        preferences.setString("AudioDevice", u"Simulated Output");
        preferences.setString("BrowserShellProgram", wide(shell));
    }

    // The address the program gave its browser shell (url, port, code);
    // exchange: its one-time code is exchanged for the session secret
    // (token), as the page does. False when it does not come.
    bool waitForShellAddress(bool exchange = true) {
        const std::string file = root.path() + "/url";
        if (!waitUntil([&] { return std::filesystem::exists(file); })) return false;
        url = readFile(file);
        std::smatch m;
        if (!findPageAddress(url, m)) return false;
        port = m[2];
        code = m[3];
        url = m[1].str();
        if (!exchange) return true;
        token = exchangeCode(code);
        return token.size() == 32;
    }
    // POST /session with the code: the secret, or "" with the refusal's status.
    std::string exchangeCode(const std::string& oneTimeCode, const std::string& extra = "") const {
        return exchangeOneTimeCode(port, oneTimeCode, extra);
    }

    // Runs a Python client (the shared pageclient.py importable, the page's
    // strings in STRINGS_DIR) with the port, the secret and `arguments` on its
    // command line: what it printed, its errors included.
    std::string runClient(const std::string& text, const std::string& arguments) const {
        const std::string file = root.path() + "/client.py";
        std::ofstream(file) << text;
        return runCommand("PYTHONPATH='" + std::string(WSCLIENT_DIR) + "' STRINGS_DIR='" + LUMIVEX_STRINGS_DIR +
                          "' /usr/bin/python3 " + file + " " + port + " " + token + " " + arguments + " 2>&1");
    }

    TempDir root;
    std::string shell, url, port, code, token;

private:
    static const std::string& startFolder() {
        static const std::string folder = [] {
            std::error_code unknown;
            return std::filesystem::current_path(unknown).string();
        }();
        return folder;
    }
};

}  // namespace servertest
