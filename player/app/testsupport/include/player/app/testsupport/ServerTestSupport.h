#pragma once
// Shared pieces of the server tests: temporary folders, a running server and
// outside clients (curl, Python's websockets) run as child processes.

#include <player/app/server/MLogger.h>
#include <player/app/server/WebEditServer.h>
#include <player/app/server/WebSocketRequestHandler.h>

#include <player/app/params/LXParameterManager.h>
#include <player/app/params/ParameterJobManager.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <suite_test_paths.h>
#include <suite_wait.h>

namespace servertest {

// Polls until done() holds; a Python client starting on a loaded machine can
// take seconds, and a wait that succeeds returns as soon as the condition holds.
template <class Done> bool waitUntil(Done&& done, std::chrono::milliseconds limit = suite_test::kEventBound) {
    return suite_test::waitUntil(std::forward<Done>(done), limit, std::chrono::milliseconds(20));
}

// Runs a shell command and returns what it printed. Its input is /dev/null,
// never the test's: ffmpeg reads its keys from standard input while it runs
// (a "q" in whatever the caller's input held ended a decode early on a busy
// machine, where a decode takes long enough to look).
inline std::string runCommand(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(("exec </dev/null\n" + command).c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The session exchange tried by another local user (uid and gid 65534, no
// groups) with a code it has read: over IPv4 or IPv6 ("4", "6"), bound to
// bindAddress:bindPort when given. The answer's status line and "secret" or
// "nothing" for what its body held.
inline std::string exchangeAsAnotherUser(uint16_t port, const std::string& family, const std::string& code,
                                         const std::string& bindAddress = "", uint16_t bindPort = 0) {
    std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 - " +
                          std::to_string(port) + " " + family + " " + code;
    if (!bindAddress.empty()) command += " " + bindAddress + " " + std::to_string(bindPort);
    // The script goes in on standard input: the other user need not read our folders.
    return runCommand(command + " < '" + std::string(WSCLIENT_DIR) + "/peer_attack.py' 2>&1");
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/lumivex-server-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    void write(const std::string& relative, const std::string& content) const {
        const auto full = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << content;
    }

private:
    std::string path_;
};

// Captures the server log for the duration of a test.
class LogCapture {
public:
    LogCapture() {
        Lumivex::MLogger::getInstance().setSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { Lumivex::MLogger::getInstance().setSink(nullptr); }
    bool contains(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    size_t count(const std::string& text) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A server on a free loopback port with the registry and the job queue, torn
// down in shutdown order: server, job queue, registry.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Lumivex::WebSocketRequestHandler::setWebSocketServing(true);
        Lumivex::WebSocketRequestHandler::setQuitHook([this] { ++quitCalls; });
        registry = &Lumivex::LXParameterManager::getInstance();
        auto& config = Lumivex::WebEditServerConfig::getInstance();
        config.get("BaseDir") = root.path();
        config.get("ServerRoot") = "html";
        ASSERT_TRUE(server.startOnPort(0));
        port = server.getPort();
    }
    void TearDown() override {
        server.stop();
        Lumivex::ParameterJobManager::deleteInstance();
        Lumivex::LXParameterManager::deleteInstance();
        Lumivex::WebSocketRequestHandler::setQuitHook(nullptr);
        Lumivex::WebSocketRequestHandler::setWebSocketServing(true);
    }

    // The client takes a connection as drained once it has been quiet for a
    // while; a server under ThreadSanitizer on a loaded machine can take several
    // times that to push a change, so the quiet time is stretched there.
#if defined(__SANITIZE_THREAD__)
    static constexpr int kQuietScale = 5;
#else
    static constexpr int kQuietScale = 1;
#endif
    // Runs a Python client script (given the port as argv[1]); returns its output.
    std::string python(const std::string& script) {
        const std::string file = root.path() + "/client.py";
        std::ofstream(file) << "from wsclient import *\n" << script;
        return runCommand("PYTHONPATH='" + std::string(WSCLIENT_DIR) + "' WSCLIENT_QUIET_SCALE=" + std::to_string(kQuietScale) +
                          " /usr/bin/python3 " + file + " " + std::to_string(port) + " 2>&1");
    }
    std::string curl(const std::string& arguments) {
        return runCommand("curl -s --max-time 5 " + arguments + " 2>&1");
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    // The times the last connection's close ended the session, once it has
    // done so at least `count` times. The server handles a close on its own
    // thread, after the client that closed may already have ended.
    int quitCallsOnceAtLeast(int count) {
        waitUntil([&] { return quitCalls >= count; });
        return quitCalls;
    }

    LogCapture log;
    TempDir root;
    Lumivex::LXParameterManager* registry = nullptr;
    Lumivex::WebEditServer server;
    uint16_t port = 0;
    std::atomic<int> quitCalls{0};
};

}  // namespace servertest
