#pragma once
// Shared pieces of the server tests: temporary folders, a running server and
// outside clients (curl, Python's websockets) run as child processes.

#include <player/app/server/MLogger.h>
#include <player/app/server/WebEditServer.h>
#include <player/app/server/WebSocketRequestHandler.h>

#include <player/app/params/LXParameterManager.h>
#include <player/app/params/ParameterJobManager.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace servertest {

// Polls until done() holds or the limit passes; returns done()'s last answer.
// The limit only bounds a wait that would otherwise never end: a Python client
// starting on a loaded machine can take seconds, so it is generous; a wait that
// succeeds returns as soon as the condition holds.
template <class Done> bool waitUntil(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::string runCommand(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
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

    // Runs a Python client script (given the port as argv[1]); returns its output.
    std::string python(const std::string& script) {
        const std::string file = root.path() + "/client.py";
        std::ofstream(file) << "from wsclient import *\n" << script;
        return runCommand("PYTHONPATH=" WSCLIENT_DIR " /usr/bin/python3 " + file + " " +
                          std::to_string(port) + " 2>&1");
    }
    // For listeners that post their work to the message thread (this test's
    // thread): waits until every parameter job and every job posted so far,
    // and what those post in turn, has run.
    static void settle(int rounds = 4);
    // Sends the messages (fields of each, after registering the names they
    // set) over the WebSocket, each followed by a quiet spell, while this
    // thread serves the message loop; then settles. Returns the client's output.
    std::string drive(const std::vector<std::vector<std::string>>& messages);
    static std::vector<std::string> set(std::string_view name, const char* type, const std::string& value) {
        return {"setvalue", std::string(name), type, value};
    }

    std::string curl(const std::string& arguments) {
        return runCommand("curl -s --max-time 5 " + arguments + " 2>&1");
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    LogCapture log;
    TempDir root;
    Lumivex::LXParameterManager* registry = nullptr;
    Lumivex::WebEditServer server;
    uint16_t port = 0;
    std::atomic<int> quitCalls{0};
};

inline void ServerFixture::settle(int rounds) {
    for (int round = 0; round < rounds; ++round) {
        Lumivex::ParameterJobManager::getInstance().waitUntilIdle();
        bool ran = false;
        juce::MessageManager::callAsync([&ran] { ran = true; });
        for (int i = 0; i < 1000 && !ran; ++i) juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
}

inline std::string ServerFixture::drive(const std::vector<std::vector<std::string>>& messages) {
    const auto quote = [](const std::string& text) {
        std::string out = "\"";
        for (const char c : text) {
            if (c == '\x1E') out += "\\x1e";
            else if (c == '"' || c == '\\') out += std::string("\\") + c;
            else out += c;
        }
        return out + "\"";
    };
    std::string script = "async def main(port):\n    async with connect(port) as ws:\n";
    std::vector<std::string> names;
    for (const auto& message : messages)
        if (message.size() > 1 && std::find(names.begin(), names.end(), message[1]) == names.end())
            names.push_back(message[1]);
    for (const auto& name : names) script += "        await send(ws, \"registparam\", " + quote(name) + ")\n";
    script += "        await drain(ws)\n";
    for (const auto& message : messages) {
        script += "        await send(ws";
        for (const auto& field : message) script += ", " + quote(field);
        script += ")\n        await drain(ws, 0.05)\n";
    }
    script += "run(main)\n";
    auto client = std::async(std::launch::async, [&] { return python(script); });
    for (int i = 0; i < 3000 && client.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    const std::string output = client.get();
    settle();
    return output;
}

}  // namespace servertest
