/*
 * Serves one machine to several client processes over a Unix socket. The thread in Daemon::run()
 * accepts connections and gives each a thread of its own, where Connection::serve() turns frames
 * into calls on the machine and its open files. Most requests are answered with a reply carrying
 * their sequence number, while closes and submissions get none. Transfer completions, event
 * signals and device changes travel the other way with sequence number 0 and may come from other
 * threads, so frames to a client share its send lock. listen() has to succeed before run(), and
 * run() joins the connection threads before it returns.
 */
#include <platform/devsim/Daemon.h>
#include <platform/devsim/TwoChannelCodes.h>
#include <platform/threads/StopSignals.h>

#include <platform/win32/Kernel.h>
#include <platform/win32/Ks.h>
#include <platform/win32/UserNamespace.h>

#include "Protocol.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::devsim {

using namespace win32;

namespace {

// For display only: a UTF-16 unit from 0x80 up prints as '?', so an id with such characters cannot
// be typed back from the list.
std::string narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// Each byte becomes one UTF-16 unit, without UTF-8 decoding. Reading it as unsigned char matters:
// byte 0xE9 becomes 0x00E9, where a signed char would be extended to 0xFFE9.
std::u16string widenId(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out.push_back(c);
    return out;
}

struct Connection;

// A transfer forwarded from a client: completing it sends the result back.
struct ProxyRequest final : IoRequest {
    // Weak, because a device may hold the request longer than the client stays; completing it then
    // simply sends nothing.
    std::weak_ptr<Connection> connection;
    uint64_t id = 0;
    bool read = false;
    uint32_t bytes = 0;
    std::vector<std::byte> data;
    mutable std::mutex lock;
    bool finished = false;

    bool isRead() const override { return read; }
    DWORD size() const override { return bytes; }
    bool done() const override {
        std::lock_guard guard(lock);
        return finished;
    }
    // Claims the one completion a request may have. Device completion, failure and closing the
    // file can race; the first caller gets true and goes on, later ones get false and must send
    // nothing.
    bool finish() {
        std::lock_guard guard(lock);
        if (finished) return false;
        finished = true;
        return true;
    }
    bool completeRead(std::span<const std::byte> in) override;
    bool completeWrite(void (*sink)(void*, std::span<const std::byte>), void* context) override;
    bool fail(DWORD error) override;
    bool copyWriteData(std::vector<std::byte>& out) const override {
        // Appends to out and leaves the request open, so the device can look at the data now and
        // complete the write later.
        std::lock_guard guard(lock);
        if (finished || read) return false;
        out.insert(out.end(), data.begin(), data.end());
        return true;
    }
};

struct Forwarder {
    HANDLE event = nullptr;
    HANDLE stop = nullptr;
    std::thread thread;
};

// One client. The file, pending and forwarder containers have no lock because only the
// connection's own thread touches them; sendLock covers the socket, which completions, forwarders
// and the machine's listener also write to.
struct Connection : std::enable_shared_from_this<Connection> {
    int fd = -1;
    std::mutex sendLock;
    std::shared_ptr<Machine> machine;
    std::function<void()> quit;
    std::map<uint64_t, std::shared_ptr<DeviceFile>> files;
    std::map<uint64_t, std::vector<std::shared_ptr<ProxyRequest>>> pending;
    // Ids start at 1, so the 0 sent with a failed open or pin creation can't be mistaken for a
    // file.
    uint64_t nextFile = 1;
    std::vector<std::unique_ptr<Forwarder>> forwarders;
    std::thread thread;
    std::atomic<bool> finished{false};

    void send(uint32_t type, uint64_t seq, const wire::Writer& w) { wire::sendFrame(fd, sendLock, type, seq, w.bytes); }
    // Matched by the client through the request id in the payload, as sequence number 0 belongs to
    // no call. The frame holds id, error and byte count, then any data read.
    void complete(uint64_t id, DWORD error, uint32_t n, std::span<const std::byte> out) {
        wire::Writer w;
        w.u64(id);
        w.u32(error);
        w.u32(n);
        wire::sendFrame(fd, sendLock, wire::kComplete, 0, w.bytes, out.data(), out.size());
    }
    // The client's event stands in here as a local one; its signal is passed on.
    HANDLE forwardEvent(uint64_t token) {
        auto f = std::make_unique<Forwarder>();
        f->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        f->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::weak_ptr<Connection> weak = weak_from_this();
        HANDLE ev = f->event, stop = f->stop;
        f->thread = std::thread([weak, ev, stop, token] {
            HANDLE both[] = {stop, ev};
            // Stop comes first in the array, so it wins when both are signalled, and any result
            // but the second handle's ends the loop. The event resets itself on each wake; signals
            // that arrive before the thread waits again merge into one frame.
            while (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
                auto c = weak.lock();
                if (!c) break;
                wire::Writer w;
                w.u64(token);
                c->send(wire::kEventSet, 0, w);
            }
        });
        forwarders.push_back(std::move(f));
        return ev;
    }
    void closeFile(uint64_t id) {
        const auto it = files.find(id);
        if (it == files.end()) return;
        // Done before closed(), so that if the device completes or fails its outstanding requests
        // while closing, finish() returns false and no completion reaches the client.
        for (auto& r : pending[id]) r->finish();  // the client has taken its buffers back
        pending.erase(id);
        auto file = it->second;
        files.erase(it);
        file->closed();
    }
    void serve();
    void shutdown() {
        // The ids are copied first because closeFile() erases from the map being walked. Files go
        // before forwarders, so the events handed to devices still exist while closed() runs; each
        // handle is closed only once the thread waiting on it is joined.
        std::vector<uint64_t> ids;
        for (const auto& [id, f] : files) ids.push_back(id);
        for (uint64_t id : ids) closeFile(id);
        for (auto& f : forwarders) {
            SetEvent(f->stop);
            f->thread.join();
            CloseHandle(f->event);
            CloseHandle(f->stop);
        }
        forwarders.clear();
    }
};

bool ProxyRequest::completeRead(std::span<const std::byte> in) {
    // The direction is tested first, so a completion of the wrong kind doesn't use up the
    // request's only finish(). A device offering 4096 bytes to a 1024-byte read sends 1024 and
    // reports that count.
    if (!read || !finish()) return false;
    if (auto c = connection.lock()) {
        const size_t n = std::min<size_t>(in.size(), bytes);
        c->complete(id, ERROR_SUCCESS, static_cast<uint32_t>(n), in.first(n));
    }
    return true;
}

bool ProxyRequest::completeWrite(void (*sink)(void*, std::span<const std::byte>), void* context) {
    if (read || !finish()) return false;
    // The device takes the data before the client hears of the completion. No lock is needed here:
    // data is filled before submission and not changed afterwards.
    if (sink != nullptr) sink(context, data);
    if (auto c = connection.lock()) c->complete(id, ERROR_SUCCESS, bytes, {});
    return true;
}

bool ProxyRequest::fail(DWORD error) {
    if (!finish()) return false;
    // A failure must not look like a success to the client, so an error code of ERROR_SUCCESS is
    // sent as ERROR_GEN_FAILURE.
    if (auto c = connection.lock()) c->complete(id, error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error, 0, {});
    return true;
}

void Connection::serve() {
    uint32_t type = 0;
    uint64_t seq = 0;
    std::vector<std::byte> payload;
    // Handles one frame at a time, in the order received, until receiveFrame() fails, as it does
    // once run() has shut the socket down. Cases that break send the reply after the switch; those
    // that continue have answered already or need no answer.
    while (wire::receiveFrame(fd, type, seq, payload)) {
        wire::Reader r(payload);
        wire::Writer reply;
        switch (type) {
        case wire::kOpen: {
            const uint32_t access = r.u32();
            const std::u16string path = r.text();
            std::shared_ptr<DeviceFile> file;
            DWORD error = r.ok ? machine->open(path, access, file) : ERROR_INVALID_PARAMETER;
            uint64_t id = 0;
            if (error == ERROR_SUCCESS) {
                id = nextFile++;
                files[id] = std::move(file);
            }
            reply.u32(error);
            reply.u64(id);
            break;
        }
        case wire::kClose:
            closeFile(r.u64());
            continue;
        case wire::kIoctl: {
            const uint64_t id = r.u64();
            const uint32_t code = r.u32();
            // The client names the output size, so it is capped at 1 MiB (1048576 bytes) before
            // the buffer is allocated.
            const uint32_t outSize = std::min<uint32_t>(r.u32(), 1u << 20);
            const uint32_t carriesEvent = r.u32();
            std::vector<std::byte> out(outSize);
            if (r.u32() != 0) r.take(out.data(), out.size());  // a set's value
            std::vector<std::byte> in = r.rest();
            const auto it = files.find(id);
            DWORD returned = 0;
            DWORD error = ERROR_INVALID_HANDLE;
            if (r.ok && it != files.end()) {
                const size_t at = carriesEvent - 1;
                if (carriesEvent && in.size() >= at + 8) {
                    uint64_t token = 0;
                    std::memcpy(&token, in.data() + at, 8);
                    const uint64_t local = reinterpret_cast<uintptr_t>(forwardEvent(token));
                    std::memcpy(in.data() + at, &local, 8);
                }
                error = it->second->control(code, in, out, returned);
            }
            // The DAC's channel buffers: the answer names addresses of this
            // process; the client maps the same memory and translates them.
            int region = -1;
            uint64_t address = 0, length = 0;
            KSPROPERTY property{};
            // Only a get of the channel buffers, a property followed by exactly one byte, can
            // bring a shared memory region along; that byte selects which one.
            if (error == ERROR_SUCCESS && code == IOCTL_KS_PROPERTY && in.size() == sizeof property + 1) {
                std::memcpy(&property, in.data(), sizeof property);
                if (property.Set == KSPROPSETID_TwoChannelPrivate && property.Id == KSPROPERTY_TWOCH_CHANNEL_BUFFERS &&
                    property.Flags == KSPROPERTY_TYPE_GET)
                    it->second->mappedRegion(static_cast<uint32_t>(in.back()), region, address, length);
            }
            reply.u32(error);
            reply.u32(returned);
            reply.u32(region >= 0 ? 1 : 0);
            if (region >= 0) {
                reply.u64(address);
                reply.u64(length);
            }
            // The device may report more bytes than the buffer holds, as when a caller asks for
            // the needed size: with returned 88 and an empty buffer, 88 is reported and no data
            // follows.
            reply.raw(out.data(), std::min<size_t>(returned, out.size()));
            // The descriptor travels with the reply and the client receives its own duplicate, so
            // this process closes its copy after sending.
            if (region >= 0) {
                wire::sendFrameWithFd(fd, sendLock, wire::kReply, seq, reply.bytes, region);
                ::close(region);
                continue;
            }
            break;
        }
        case wire::kCreatePin: {
            const uint64_t id = r.u64();
            const std::vector<std::byte> connect = r.rest();
            const auto it = files.find(id);
            std::shared_ptr<DeviceFile> pin;
            DWORD error = r.ok && it != files.end() ? it->second->createPin(connect, pin) : ERROR_INVALID_HANDLE;
            uint64_t pinId = 0;
            if (error == ERROR_SUCCESS && pin) {
                pinId = nextFile++;
                files[pinId] = std::move(pin);
            } else if (error == ERROR_SUCCESS) {
                // Success without a pin would give the client file id 0, so it is turned into an
                // error.
                error = ERROR_GEN_FAILURE;
            }
            reply.u32(error);
            reply.u64(pinId);
            break;
        }
        case wire::kSubmit: {
            auto request = std::make_shared<ProxyRequest>();
            const uint64_t id = r.u64();
            request->connection = weak_from_this();
            request->id = r.u64();
            request->read = r.u32() != 0;
            request->bytes = r.u32();
            if (!request->read) request->data = r.rest();
            const auto it = files.find(id);
            DWORD error = ERROR_INVALID_HANDLE;
            if (r.ok && it != files.end()) {
                // Finished requests are dropped here so the list stays short. The new one is
                // listed before submit() because the device may complete it during that call.
                auto& list = pending[id];
                std::erase_if(list, [](const auto& p) { return p->done(); });
                list.push_back(request);
                error = it->second->submit(request);
                // Marking the refused request finished keeps a later device completion from
                // sending a second answer. It is still the last entry, since only this thread
                // changes the list.
                if (error != ERROR_SUCCESS) {
                    request->finish();
                    list.pop_back();
                }
            }
            // Submissions are one way: a refusal is the transfer's completion.
            if (error != ERROR_SUCCESS) complete(request->id, error, 0, {});
            continue;
        }
        case wire::kPower: {
            const auto it = files.find(r.u64());
            bool on = false;
            const DWORD error = it == files.end() ? ERROR_INVALID_HANDLE : it->second->powerState(on);
            reply.u32(error);
            reply.u32(on ? 1 : 0);
            break;
        }
        case wire::kInterfaces: {
            const auto list = machine->interfaces(r.text());
            reply.u32(static_cast<uint32_t>(list.size()));
            for (const auto& i : list) {
                for (const auto* t : {&i.path, &i.instanceId, &i.service, &i.description, &i.hardwareId, &i.friendlyName})
                    reply.text(*t);
                reply.u32(static_cast<uint32_t>(i.state));
            }
            break;
        }
        case wire::kControl: {
            const std::string command = r.utf8();
            bool ok = false;
            const std::string answer = runCommand(*machine, command, ok);
            reply.u32(ok ? 1 : 0);
            reply.utf8(answer);
            // Answered before quitting, because run() shuts down every connection once woken and
            // the client would otherwise miss its "bye".
            send(wire::kReply, seq, reply);
            if (ok && command == "quit" && quit) quit();
            continue;
        }
        default:
            // An unknown request still gets a reply, so a client waiting on its sequence number is
            // released and the connection goes on.
            reply.u32(ERROR_INVALID_FUNCTION);
            break;
        }
        send(wire::kReply, seq, reply);
    }
}

}  // namespace

std::string runCommandChecked(Machine& machine, const std::string& command, bool& ok);

std::string daemonSocketPath(std::string* why) {
    const std::string folder = userNamespaceFolder(why);
    return folder.empty() ? std::string() : folder + "/devsim.sock";
}

std::string runCommand(Machine& machine, const std::string& command, bool& ok) {
    try {
        // std::stoul and std::stoull throw for text without a leading number and for values out of
        // range; both end in the handler below.
        return runCommandChecked(machine, command, ok);
    } catch (const std::exception&) {  // a count that is no number
        ok = false;
        return "bad number in: " + command + "\n";
    }
}

std::string runCommandChecked(Machine& machine, const std::string& command, bool& ok) {
    std::istringstream in(command);
    // Words are split at white space and any after the third are ignored; missing ones stay empty.
    // A verb with an unfit argument, such as "power ID maybe", matches no branch and is answered
    // as unknown.
    std::string verb, id, arg;
    in >> verb >> id >> arg;
    const std::u16string device = widenId(id);
    ok = true;
    if (verb == "list") {
        std::string out;
        for (const auto& d : machine.deviceIds()) {
            const uint64_t lost = machine.lostInputPeriods(d);
            out += narrow(d) + (machine.processingOn(d) ? " processing" : "") +
                   (lost > 0 ? " lost=" + std::to_string(lost) : std::string()) + " periods=" +
                   std::to_string(machine.periods(d)) + "\n";
        }
        return out;
    }
    if (verb == "plug") ok = machine.replug(device);
    else if (verb == "unplug") ok = machine.unplug(device);
    else if (verb == "power" && (arg == "on" || arg == "off")) ok = machine.setPower(device, arg == "on");
    else if (verb == "suspend") machine.suspendSystem();
    else if (verb == "resume") machine.resumeSystem();
    else if (verb == "fault") ok = machine.raiseFault(device);
    else if (verb == "errors") ok = !arg.empty() && machine.injectTransferErrors(device, static_cast<uint32_t>(std::stoul(arg)));
    else if (verb == "signal" && (arg == "on" || arg == "off")) ok = machine.setInputSignal(device, arg == "on");
    else if (verb == "capture") ok = !arg.empty() && machine.captureOutput(device, std::stoull(arg));
    else if (verb == "save") {
        // A new file only: a command never overwrites or follows a link.
        const std::vector<std::byte> bytes = machine.capturedOutput(device);
        const int fd = arg.empty() ? -1 : ::open(arg.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        ok = fd >= 0;
        // write() may take only part of the data, so the loop continues from what was written. An
        // interrupted call is repeated; any other error, or a write of nothing, fails the command.
        for (size_t done = 0; ok && done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += static_cast<size_t>(n);
        }
        // close() can report a write error that surfaced late, so its result counts too.
        if (fd >= 0 && ::close(fd) != 0) ok = false;
        if (ok) return std::to_string(bytes.size()) + "\n";
    } else if (verb == "step") {
        // The count stands where other commands have the id. The answer sums the devices ticked
        // over all steps: "step 3" with two running devices gives 6.
        const unsigned long n = id.empty() ? 1 : std::stoul(id);
        size_t ticked = 0;
        for (unsigned long i = 0; i < n; ++i) ticked += machine.step();
        return std::to_string(ticked) + "\n";
    } else if (verb == "quit") return "bye\n";
    else {
        ok = false;
        return "unknown command: " + command + "\n";
    }
    return ok ? "ok\n" : "failed: " + command + "\n";
}

// Shared by the Daemon, run() and, weakly, the machine's listener. The lock guards connections;
// wake is a pipe whose write end stop() uses and whose read end run() polls.
struct Daemon::State {
    std::shared_ptr<Machine> machine;
    int listenFd = -1;
    int wake[2] = {-1, -1};
    std::string socketPath;
    int forcedEndToken = 0;
    std::mutex lock;
    std::vector<std::shared_ptr<Connection>> connections;
    int listener = 0;
};

Daemon::Daemon(std::shared_ptr<Machine> machine) : state_(std::make_shared<State>()) {
    state_->machine = std::move(machine);
    if (::pipe2(state_->wake, O_CLOEXEC) != 0) state_->wake[0] = state_->wake[1] = -1;
    std::weak_ptr<State> weak = state_;
    // The machine keeps this callback and the state keeps the machine, so a strong pointer here
    // would form a cycle that frees neither.
    state_->listener = state_->machine->addListener([weak](const std::u16string&, DeviceChange change) {
        auto s = weak.lock();
        if (!s) return;
        // Held while sending: run() removes a connection from the list under this lock before
        // closing its descriptor, so no change is written to a closed or reused one.
        std::lock_guard guard(s->lock);
        for (auto& c : s->connections) {
            wire::Writer w;
            w.u32(static_cast<uint32_t>(change));
            c->send(wire::kChange, 0, w);
        }
    });
}

Daemon::~Daemon() {
    // This only asks run() to end and doesn't wait for it, so run() must have returned before the
    // Daemon is destroyed.
    stop();
    state_->machine->removeListener(state_->listener);
    if (state_->listenFd >= 0) ::close(state_->listenFd);
    for (int fd : state_->wake)
        if (fd >= 0) ::close(fd);
    if (!state_->socketPath.empty()) ::unlink(state_->socketPath.c_str());
    // Without this, a forced end later in the process would still remove whatever socket then has
    // this path.
    platform::cancelRunAtForcedEnd(state_->forcedEndToken);
}

bool Daemon::listen(const std::string& socketPath, std::string& message) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.empty()) {
        message = "no private namespace folder for the socket";
        return false;
    }
    // Equality is refused as well, to leave room for the terminating zero that strcpy writes: a
    // 108-byte sun_path takes at most 107 characters.
    if (socketPath.size() >= sizeof addr.sun_path) {
        message = socketPath + ": the socket path is too long";
        return false;
    }
    std::strcpy(addr.sun_path, socketPath.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(socketPath.c_str());  // a socket left by a daemon that died; the folder is ours alone
    // The mode is narrowed before listen(), and a socket that isn't listening refuses connections,
    // so nobody can connect under the wider mode bind() may have left.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(socketPath.c_str(), 0600) != 0 ||
        ::listen(fd, 16) != 0) {
        // The message is built before close(), which may change errno.
        message = socketPath + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    state_->listenFd = fd;
    state_->socketPath = socketPath;
    // The socket goes with the daemon also when a deadline ends it.
    state_->forcedEndToken = platform::runAtForcedEnd([socketPath] { ::unlink(socketPath.c_str()); });
    return true;
}

void Daemon::run(int readyFd) {
    if (readyFd >= 0) {
        (void)!::write(readyFd, "ready\n", 6);
        ::close(readyFd);
    }
    auto s = state_;
    for (;;) {
        pollfd fds[2] = {{s->listenFd, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The wake byte is left unread, so a stop() that comes before run() still ends it at the
        // first poll.
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int fd = ::accept4(s->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ucred peer{};
        socklen_t len = sizeof peer;
        // The kernel supplies the peer's user id, so the check depends on nothing the client
        // sends.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
            ::close(fd);  // another user's process: never served
            continue;
        }
        wire::widenBuffers(fd);
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->machine = s->machine;
        // Called on a connection's thread, which run() later joins, so it may only signal the end
        // and not wait for it. It holds a plain pointer to the Daemon.
        c->quit = [this] { stop(); };
        std::vector<std::shared_ptr<Connection>> ended;
        {
            std::lock_guard guard(s->lock);
            // Clients that went away: their threads have ended and are joined here.
            for (auto it = s->connections.begin(); it != s->connections.end();)
                if ((*it)->finished) {
                    ended.push_back(*it);
                    it = s->connections.erase(it);
                } else {
                    ++it;
                }
            s->connections.push_back(c);
        }
        // Joined outside the lock so the listener isn't held up. Ended clients are collected only
        // when another one connects or run() ends; until then their descriptors stay open.
        for (auto& old : ended) {
            old->thread.join();
            ::close(old->fd);
        }
        c->thread = std::thread([c] {
            c->serve();
            c->shutdown();
            // Set last: it tells run() that the thread is done with the descriptor and joining it
            // won't block for long.
            c->finished = true;
        });
    }
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard guard(s->lock);
        all.swap(s->connections);
    }
    // All sockets are shut down first, which wakes threads blocked in receiveFrame() and lets them
    // wind up side by side. Each descriptor is closed only after its thread is joined, as that
    // thread may still be using it.
    for (auto& c : all) ::shutdown(c->fd, SHUT_RDWR);
    for (auto& c : all) {
        if (c->thread.joinable()) c->thread.join();
        ::close(c->fd);
    }
}

void Daemon::stop() {
    if (state_->wake[1] >= 0) (void)!::write(state_->wake[1], "x", 1);
}

}  // namespace platform::devsim
