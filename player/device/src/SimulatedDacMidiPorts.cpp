/*
 * Plays the DAC's side of a MIDI link using two files in a folder: "sent" logs outgoing messages
 * as hex and "panel" holds the input type and volume step. send() reads a request, changes the
 * panel or queues a reply, and the thread in run() hands queued replies to the input callback. The
 * lock guards the queue, names and flags, but is released while the callback runs, so a callback
 * may call send().
 */
#include <player/device/SimulatedDacMidiPorts.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace Lumivex {

namespace {
constexpr uint8_t kHeader[] = {0xF0, 0x6A, 0x30, 0x00, 0x01, 0x3A};

std::string hexLine(const std::vector<uint8_t>& message) {
    std::string line;
    char byte[4];
    for (uint8_t b : message) {
        // Four chars hold the widest piece: a space, two digits and the terminator. F0 then 6A
        // gives "F0 6A".
        std::snprintf(byte, sizeof byte, line.empty() ? "%02X" : " %02X", b);
        line += byte;
    }
    return line + "\n";
}
}  // namespace

SimulatedDacMidiPorts::SimulatedDacMidiPorts(std::filesystem::path folder)
    : folder_(std::move(folder)), thread_([this] { run(); }) {}

SimulatedDacMidiPorts::~SimulatedDacMidiPorts() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool SimulatedDacMidiPorts::setDefaultOutput(const std::string& name) {
    std::lock_guard guard(lock_);
    if (name != kPortName) return false;
    outputName_ = name;
    return true;
}

std::string SimulatedDacMidiPorts::defaultOutputName() const {
    std::lock_guard guard(lock_);
    return outputName_;
}

bool SimulatedDacMidiPorts::enableInput(const std::string& name,
                                        std::function<void(const std::vector<uint8_t>&)> callback) {
    std::lock_guard guard(lock_);
    if (name != kPortName) return false;
    callback_ = std::move(callback);
    return true;
}

void SimulatedDacMidiPorts::disableInput(const std::string&) {
    // Once disabled, no reply reaches the old callback (its owner may go next).
    std::unique_lock guard(lock_);
    callback_ = nullptr;
    // Clearing callback_ is not enough, because run() may be inside a copy of it. For the same
    // reason the callback must not call this itself: the wait would never end.
    wake_.wait(guard, [this] { return !delivering_; });
}

void SimulatedDacMidiPorts::send(const std::vector<uint8_t>& message) {
    std::lock_guard guard(lock_);
    if (outputName_.empty()) return;
    std::ofstream(folder_ / "sent", std::ios::app) << hexLine(message);
    // Short or foreign messages are logged but get no answer. The size check also makes bytes 6
    // and 7 readable below.
    if (message.size() < 8 || !std::equal(std::begin(kHeader), std::end(kHeader), message.begin())) return;
    int type = 0, step = 0;
    {
        std::ifstream panel(folder_ / "panel");
        // A missing or malformed panel file counts as type 0, step 0.
        if (!(panel >> type >> step)) type = step = 0;
    }
    if (message[6] == 0x50) {
        // The answer to the inquiry: byte 9 = 0x55 says "here".
        replies_.push_back({0xF0, 0x6A, 0x30, 0x00, 0x01, 0x3A, 0x50, 0x00, 0x00, 0x55, 0xF7});
    } else if (message[6] == 0x0E) {
        type = std::clamp(type, 0, 127);
        step = std::clamp(step, 0, 255);
        // MIDI data bytes carry seven bits, so the step is split: 200 becomes 1 and 72, and 1 *
        // 128 + 72 restores it.
        replies_.push_back({0xF0, 0x6A, 0x30, 0x00, 0x01, 0x3A, 0x51, 0x00, static_cast<uint8_t>(type),
                            static_cast<uint8_t>(step >> 7), static_cast<uint8_t>(step & 0x7F), 0xF7});
    } else if (message[6] == 0x41 && message.size() >= 10) {
        // The DAC takes the input type and the volume it is sent, as its panel shows them.
        if (message[7] == 0x00) type = message[9];
        else if (message[7] == 0x01) step = (message[8] & 1) * 128 + (message[9] & 0x7F);
        else return;
        // Written aside and renamed, so a reader of "panel" doesn't meet a half-written file.
        std::ofstream(folder_ / "panel.part") << type << ' ' << step << '\n';
        std::error_code ec;
        std::filesystem::rename(folder_ / "panel.part", folder_ / "panel", ec);
        return;
    } else {
        return;
    }
    wake_.notify_all();
}

void SimulatedDacMidiPorts::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !replies_.empty(); });
        // Stopping wins over queued replies, which are dropped.
        if (stopping_) return;
        auto reply = std::move(replies_.front());
        replies_.pop_front();
        auto callback = callback_;
        delivering_ = true;
        guard.unlock();
        if (callback) callback(reply);
        guard.lock();
        delivering_ = false;
        wake_.notify_all();
    }
}

}  // namespace Lumivex
