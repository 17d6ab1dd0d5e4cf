#pragma once
// A server fixture for parameters whose listeners post their work to the
// message thread: the test's thread runs the message loop while an outside
// WebSocket client drives the server.

#include <player/app/testsupport/ServerTestSupport.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <future>
#include <suite_wait_juce.h>

namespace servertest {

class MessageThreadServerFixture : public ServerFixture {
protected:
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
};

inline void MessageThreadServerFixture::settle(int rounds) {
    for (int round = 0; round < rounds; ++round) {
        Lumivex::ParameterJobManager::getInstance().waitUntilIdle();
        bool ran = false;
        juce::MessageManager::callAsync([&ran] { ran = true; });
        suite_test::pumpUntil([&] { return ran; });
    }
}

inline std::string MessageThreadServerFixture::drive(const std::vector<std::vector<std::string>>& messages) {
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
    // Served until the client ends (its every wait is bounded): work it has
    // posted is run only while this thread runs the message loop.
    while (client.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    const std::string output = client.get();
    settle();
    return output;
}

}  // namespace servertest
