#pragma once
// Sharing one simulated machine among this user's processes: a daemon serves
// it on a Unix socket in the user's private namespace folder, and a client
// installs a proxy of it as its process's device namespace.
//
// The daemon accepts only peers of the same user (checked on every
// connection). A client's event handles sent as data (the processors'
// command events) are resolved in the client's own handle table: the daemon
// signals a stand-in and the client sets the real event. Device arrivals,
// removals and system power events reach the windows of every client.
#include <platform/devsim/Machine.h>

#include <memory>
#include <string>

namespace platform::devsim {

// The daemon's socket path in the user's namespace folder (empty when the
// folder is not private, with the folder and what is wrong with it in why).
std::string daemonSocketPath(std::string* why = nullptr);

// Serves machine until stop() or a "quit" command. readyFd, when not -1,
// gets one line "ready\n" once the socket listens (and is then closed).
class Daemon {
public:
    explicit Daemon(std::shared_ptr<Machine> machine);
    ~Daemon();
    bool listen(const std::string& socketPath, std::string& message);
    void run(int readyFd = -1);  // returns after stop() or "quit"
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Text commands of the tool, answered by the machine: list (a line per
// device: its id, "processing", "lost=N" input periods its host never got
// when there were any, "periods=N"), plug ID,
// unplug ID, power ID on|off, suspend, resume, fault ID, errors ID N,
// signal ID on|off (the inputs carry the known signal), capture ID BYTES (keep what the device plays), save ID FILE (write what
// was kept to a new file), step [N], quit. ok is false for an unknown or
// failed command.
std::string runCommand(Machine& machine, const std::string& command, bool& ok);

// Connects this process to the daemon and installs the proxy as its device
// namespace; false (with a message) when no daemon answers. Through the
// proxy, reads and writes are handed over without waiting for the daemon: a
// transfer the device refuses fails through its completion.
// The DAC's channel buffers are mapped into this process and stay mapped
// until the connection ends.
bool connectToDaemon(std::string& message, const std::string& socketPath = daemonSocketPath());
void disconnectFromDaemon();
// For a daemon that starts late or restarts: connects when this process has
// no machine or its daemon connection has ended; true when a machine is
// there (already or now). An in-process machine is left as it is.
bool ensureDaemonConnection(std::string& message, const std::string& socketPath = daemonSocketPath());
// True when this process was connected and its daemon has gone away.
bool daemonConnectionLost();
// Whether this process is connected (a second connection would replace the first).
bool isConnectedToDaemon();
// Sends a tool command: over this process's connection when it has one (so
// the command comes after its transfers), else over a fresh connection.
bool sendDaemonCommand(const std::string& command, std::string& answer, const std::string& socketPath = daemonSocketPath());

}  // namespace platform::devsim
