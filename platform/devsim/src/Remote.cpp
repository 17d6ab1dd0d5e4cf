/*
 * Connects this process to the machine daemon and presents the daemon's devices as the process's
 * own device namespace. Each connection is a Remote, whose reader thread takes in every frame:
 * replies wake the caller waiting on their sequence number, while completions, event signals and
 * device changes are acted on directly on that thread. Each open device is a RemoteFile, which
 * turns file operations into frames carrying the daemon's handle and keeps its Remote alive. The
 * functions at the end swap the current connection under clientLock(). A Remote must be owned by a
 * shared_ptr before start(), and a lost connection is replaced by a new Remote, not revived.
 */
#include <platform/devsim/Daemon.h>
#include <platform/coreaudio/CoreAudio.h>
#include <platform/devsim/TwoChannelCodes.h>

#include <platform/win32/Kernel.h>
#include <platform/win32/Ks.h>
#include <platform/win32/Windows.h>

#include "Protocol.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::devsim {

using namespace win32;

namespace {

// Returns a connected descriptor that the caller owns, or -1 with the reason in message. For an
// empty path daemonSocketPath is called just to learn why there is no folder.
int connectSocket(const std::string& path, std::string& message) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty()) {
        std::string why;
        (void)daemonSocketPath(&why);
        message = "no private namespace folder for the socket" + (why.empty() ? std::string() : " (" + why + ")");
        return -1;
    }
    // An equal length is refused too, because strcpy also writes the closing NUL: with Linux's
    // 108-byte sun_path, 107 characters are the most that fit.
    if (path.size() >= sizeof addr.sun_path) {
        message = path + ": the socket path is too long";
        return -1;
    }
    std::strcpy(addr.sun_path, path.c_str());
    // Close-on-exec keeps the connection out of programs this process starts; an inherited copy
    // would hold the socket open after this side closed it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        message = "no machine daemon at " + path;
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// The machine of another process, seen through its daemon.
class Remote final : public DeviceNamespace, public std::enable_shared_from_this<Remote> {
public:
    explicit Remote(int fd) : fd_(fd) {}

    // Kept out of the constructor because shared_from_this needs an owning shared_ptr to exist
    // first. The thread's own reference keeps the object alive while readLoop runs.
    void start() {
        reader_ = std::thread([self = shared_from_this()] { self->readLoop(); });
    }
    // The order matters: shutdown makes the reader's blocked receive return, the join waits for it
    // to finish, and then the descriptor is closed. A second call, such as the destructor's after
    // an explicit stop, finds fd_ at -1 and nothing left to join.
    void stop() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
        {
            // Closed under the send lock: a file closed on another thread
            // while the connection ends must not write its frame to a
            // descriptor number the process has given to something else.
            std::lock_guard guard(sendLock_);
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        }
        // Descriptors whose replies were not collected by a call() still belong to this object.
        std::lock_guard guard(lock_);
        for (auto& [seq, fd] : passedFds_) ::close(fd);
        passedFds_.clear();
    }
    // The unmapping waits for destruction, not for stop(): each RemoteFile holds a reference to
    // its Remote, so buffer addresses handed out through a file stay mapped while that file
    // exists, even after a disconnect.
    ~Remote() override {
        stop();
        for (auto& [key, mapping] : mappings_) ::munmap(mapping.first, mapping.second);
    }

    // One request and its reply (and a descriptor passed with it, when
    // passedFd is given; -1 for none); false when the daemon is gone.
    bool call(uint32_t type, const wire::Writer& w, std::vector<std::byte>& reply, int* passedFd = nullptr) {
        uint64_t seq;
        {
            // Numbers start at 1, which leaves 0 to the one-way frames of post().
            std::lock_guard guard(lock_);
            if (dead_) return false;
            seq = nextSeq_++;
        }
        // Sent without holding lock_: the write may block on a full socket, and the reader needs
        // lock_ to store replies meanwhile.
        if (!send(type, seq, w)) return false;
        std::unique_lock guard(lock_);
        // The reply may arrive before this wait begins. The predicate is tested first, so that
        // wake-up isn't lost, and with several callers waiting each looks for its own number.
        changed_.wait(guard, [&] { return dead_ || replies_.count(seq) != 0; });
        // Tests for the reply and not for dead_, so an answer that came in just before the
        // connection ended is still delivered.
        if (replies_.count(seq) == 0) return false;
        reply = std::move(replies_[seq]);
        replies_.erase(seq);
        const auto fd = passedFds_.find(seq);
        if (fd != passedFds_.end()) {
            // Ownership of the descriptor moves to a caller that asked for it; otherwise it is
            // closed here.
            if (passedFd != nullptr)
                *passedFd = fd->second;
            else
                ::close(fd->second);
            passedFds_.erase(fd);
        } else if (passedFd != nullptr) {
            *passedFd = -1;
        }
        return true;
    }

    // Maps memory the daemon shares (the DAC's channel buffers) into this
    // process, once per shared object: the same buffers asked for again map
    // to the same place. Mappings stay until the connection ends, so a host
    // never loses buffers it may still touch. Takes the descriptor.
    std::byte* mapShared(int fd, uint64_t length) {
        // The object must really be as long as claimed: touching mapped pages past the end of a
        // file raises SIGBUS.
        struct stat info {};
        if (::fstat(fd, &info) != 0 || uint64_t(info.st_size) < length) {
            ::close(fd);
            return nullptr;
        }
        std::lock_guard guard(lock_);
        // Each reply brings a new descriptor number, so the object is recognised by its device and
        // inode instead.
        const auto key = std::make_pair(uint64_t(info.st_dev), uint64_t(info.st_ino));
        const auto it = mappings_.find(key);
        if (it != mappings_.end() && it->second.second >= length) {
            ::close(fd);
            return it->second.first;
        }
        // Shared, so writes on either side are seen by the other. A mapping doesn't need its
        // descriptor afterwards, which is why that is closed at once whatever the result.
        void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (memory == MAP_FAILED) return nullptr;
        mappings_[key] = {static_cast<std::byte*>(memory), length};
        return static_cast<std::byte*>(memory);
    }
    // Sends without waiting for an answer; true means that the socket took the bytes, not that the
    // daemon acted on them.
    bool post(uint32_t type, const wire::Writer& w) { return send(type, 0, w); }
    bool dead() {
        std::lock_guard guard(lock_);
        return dead_;
    }

    // Keeps the request until its completion frame names this id. It must be registered before the
    // frame goes out, or a fast completion would find nothing.
    uint64_t track(std::shared_ptr<IoRequest> request) {
        std::lock_guard guard(lock_);
        const uint64_t id = nextRequest_++;
        requests_[id] = std::move(request);
        return id;
    }
    void untrack(uint64_t id) {
        std::lock_guard guard(lock_);
        requests_.erase(id);
    }
    // Gives the daemon a number to send back in place of an event handle, which means nothing
    // outside this process. The reader leaves the entry in place, so one token can be signalled
    // repeatedly.
    uint64_t eventToken(std::shared_ptr<SignalTarget> target) {
        std::lock_guard guard(lock_);
        const uint64_t token = nextToken_++;
        events_[token] = std::move(target);
        return token;
    }

    DWORD open(const std::u16string& path, DWORD access, std::shared_ptr<DeviceFile>& file) override;
    // A dead connection gives an empty list, the same as a daemon without matching devices.
    std::vector<DeviceInterfaceInfo> interfaces(const std::u16string& classGuid) override {
        wire::Writer w;
        w.text(classGuid);
        std::vector<std::byte> reply;
        std::vector<DeviceInterfaceInfo> out;
        if (!call(wire::kInterfaces, w, reply)) return out;
        wire::Reader r(reply);
        const uint32_t n = r.u32();
        // The count comes off the wire, so the loop also ends at the first short read; the
        // incomplete entry isn't added.
        for (uint32_t i = 0; i < n && r.ok; ++i) {
            DeviceInterfaceInfo info;
            // The order of these members is the order of the texts on the wire; the state follows
            // them as a u32.
            for (auto* t : {&info.path, &info.instanceId, &info.service, &info.description, &info.hardwareId, &info.friendlyName})
                *t = r.text();
            info.state = static_cast<InterfaceState>(r.u32());
            if (r.ok) out.push_back(std::move(info));
        }
        return out;
    }

private:
    // The descriptor is tested under the same lock under which stop() closes it, and the lock
    // keeps frames of different threads from mixing.
    bool send(uint32_t type, uint64_t seq, const wire::Writer& w) {
        std::lock_guard guard(sendLock_);
        return fd_ >= 0 && wire::writeFrame(fd_, type, seq, w.bytes);
    }

    // Runs on the reader thread until the peer closes, stop() shuts the socket down or a frame has
    // an invalid length. Whatever it calls holds up all later frames, replies included.
    void readLoop() {
        uint32_t type = 0;
        uint64_t seq = 0;
        std::vector<std::byte> payload;
        int passedFd = -1;
        while (wire::receiveFrame(fd_, type, seq, payload, &passedFd)) {
            wire::Reader r(payload);
            if (type == wire::kReply) {
                std::lock_guard guard(lock_);
                // The payload is moved out; the next receiveFrame gives the vector a new size
                // before filling it.
                replies_[seq] = std::move(payload);
                if (passedFd >= 0) passedFds_[seq] = passedFd;
                changed_.notify_all();
                continue;
            }
            if (passedFd >= 0) ::close(passedFd);
            if (type == wire::kComplete) {
                // The fields take 8 + 4 + 4 = 16 bytes, so a payload of 528 bytes leaves 512 bytes
                // of data at r.p.
                const uint64_t id = r.u64();
                const DWORD error = r.u32();
                const uint32_t n = r.u32();
                // Valid just until the next frame is received into payload, so completeRead has to
                // be done with it by then.
                const std::span<const std::byte> data(r.p, r.left);  // read straight from the frame
                std::shared_ptr<IoRequest> request;
                {
                    std::lock_guard guard(lock_);
                    const auto it = requests_.find(id);
                    // An id that was untracked meanwhile is ignored. Taking the request out of the
                    // map under the lock means a repeated frame can't complete it twice.
                    if (it == requests_.end()) continue;
                    request = std::move(it->second);
                    requests_.erase(it);
                }
                // Completed with lock_ released: a completion that submits the next transfer comes
                // back through track(), which takes that lock.
                if (error != ERROR_SUCCESS)
                    request->fail(error);
                else if (request->isRead())
                    request->completeRead(data);
                else
                    request->completeWrite(nullptr, nullptr);
                (void)n;
            } else if (type == wire::kEventSet) {
                // The copied pointer keeps the target alive while it is set outside the lock.
                std::shared_ptr<SignalTarget> target;
                {
                    std::lock_guard guard(lock_);
                    const auto it = events_.find(r.u64());
                    if (it != events_.end()) target = it->second;
                }
                if (target) target->set();
            } else if (type == wire::kChange) {
                switch (static_cast<DeviceChange>(r.u32())) {
                case DeviceChange::Arrival: broadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, kAudioInterfaceClass); break;
                case DeviceChange::Removal: broadcastDeviceInterfaceChange(DBT_DEVICEREMOVECOMPLETE, kAudioInterfaceClass); break;
                case DeviceChange::SystemSuspend: broadcastPower(PBT_APMSUSPEND); break;
                case DeviceChange::SystemResume: broadcastPower(PBT_APMRESUMEAUTOMATIC); break;
                default: break;
                }
            }
        }
        // No more frames will come, so outstanding transfers are failed rather than left pending.
        // They are swapped out under the lock and failed outside it, for the same reason as
        // completions.
        std::map<uint64_t, std::shared_ptr<IoRequest>> orphans;
        {
            std::lock_guard guard(lock_);
            dead_ = true;
            orphans.swap(requests_);
            // Wakes the callers in call(): those without a stored reply return false.
            changed_.notify_all();
        }
        for (auto& [id, request] : orphans) request->fail(ERROR_DEVICE_NOT_CONNECTED);
    }

    // Becomes -1 in stop(); senders test it under sendLock_.
    int fd_;
    // Separate from lock_, so that a sender blocked on the socket doesn't keep the reader from
    // delivering.
    std::mutex sendLock_;
    std::thread reader_;
    // Guards dead_, the counters and the maps below.
    std::mutex lock_;
    std::condition_variable changed_;
    bool dead_ = false;
    uint64_t nextSeq_ = 1;
    uint64_t nextRequest_ = 1;
    uint64_t nextToken_ = 1;
    std::map<uint64_t, std::vector<std::byte>> replies_;
    std::map<uint64_t, std::shared_ptr<IoRequest>> requests_;
    std::map<uint64_t, std::shared_ptr<SignalTarget>> events_;
    std::map<uint64_t, int> passedFds_;
    std::map<std::pair<uint64_t, uint64_t>, std::pair<std::byte*, uint64_t>> mappings_;
};

// An open device or pin of the daemon. The daemon's handle leads the payload of each frame it
// sends.
class RemoteFile final : public DeviceFile {
public:
    RemoteFile(std::shared_ptr<Remote> remote, uint64_t id, bool processor)
        : remote_(std::move(remote)), id_(id), processor_(processor) {}

    DWORD control(DWORD code, std::span<const std::byte> in, std::span<std::byte> out, DWORD& returned) override {
        returned = 0;
        // Worked on as a copy, because a token may replace the event handle and the caller's
        // buffer must stay as it was.
        std::vector<std::byte> input(in.begin(), in.end());
        // An event sent as data travels as a handle of this process: it is
        // resolved here, and the daemon signals it through a token. So go the
        // processors' command event (at the start of the input) and the DAC's
        // buffer event (behind the property header).
        size_t eventAt = SIZE_MAX;
        if (processor_ && code == IOCTL_PROC_REGISTER_EVENT && input.size() == 8) eventAt = 0;
        KSPROPERTY property{};
        if (code == IOCTL_KS_PROPERTY && input.size() == sizeof property + 8) {
            std::memcpy(&property, input.data(), sizeof property);
            if (property.Set == KSPROPSETID_TwoChannelPrivate && property.Id == KSPROPERTY_TWOCH_BUFFER_EVENT &&
                property.Flags == KSPROPERTY_TYPE_SET)
                eventAt = sizeof property;
        }
        uint32_t carriesEvent = 0;
        if (eventAt != SIZE_MAX) {
            uint64_t value = 0;
            std::memcpy(&value, input.data() + eventAt, 8);
            // A handle that can't be resolved fails here, before anything is sent.
            auto target = referenceEventHandle(value);
            if (!target) return ERROR_INVALID_HANDLE;
            const uint64_t token = remote_->eventToken(std::move(target));
            std::memcpy(input.data() + eventAt, &token, 8);
            // Shifted by one so that 0 can mean no event: the processors' event at offset 0 is
            // sent as 1, one behind a 24-byte property header as 25.
            carriesEvent = static_cast<uint32_t>(eventAt + 1);
        }
        // A kernel-streaming set carries its value in the output buffer.
        const bool carriesOut = code == IOCTL_KS_PROPERTY && input.size() >= sizeof property &&
                                (std::memcpy(&property, input.data(), sizeof property),
                                 (property.Flags & KSPROPERTY_TYPE_SET) != 0);
        wire::Writer w;
        w.u64(id_);
        w.u32(code);
        w.u32(static_cast<uint32_t>(out.size()));
        w.u32(carriesEvent);
        w.u32(carriesOut ? 1 : 0);
        // The output bytes go ahead of the input; their number is the outSize field already
        // written.
        if (carriesOut) w.raw(out.data(), out.size());
        w.raw(input.data(), input.size());
        std::vector<std::byte> reply;
        int region = -1;
        if (!remote_->call(wire::kIoctl, w, reply, &region)) return ERROR_DEVICE_NOT_CONNECTED;
        wire::Reader r(reply);
        const DWORD error = r.u32();
        returned = r.u32();
        const bool mapped = r.u32() != 0;
        uint64_t address = 0, length = 0;
        if (mapped) {
            address = r.u64();
            length = r.u64();
        }
        const auto data = r.rest();
        // Copies the smaller of both sizes, so a longer answer is cut to the caller's buffer while
        // returned keeps the daemon's count.
        if (!data.empty() && !out.empty()) std::memcpy(out.data(), data.data(), std::min(data.size(), out.size()));
        // The reply speaks of shared memory but brought no descriptor, so its addresses can't be
        // translated.
        if (mapped && region < 0) return ERROR_GEN_FAILURE;
        if (mapped) {
            // Channel-buffer records: their halves' addresses become this process's.
            std::byte* local = remote_->mapShared(region, length);
            if (local == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
            // Whole records only: a partial one at the end is left untouched, and neither returned
            // nor the buffer size is overrun.
            for (size_t at = 0; at + sizeof(ChannelBufferRecord) <= std::min<size_t>(returned, out.size());
                 at += sizeof(ChannelBufferRecord))
                for (size_t half : {offsetof(ChannelBufferRecord, half[0]), offsetof(ChannelBufferRecord, half[1])}) {
                    uint64_t v = 0;
                    std::memcpy(&v, out.data() + at + half, 8);
                    // With the daemon's block at 0x7000 and length 0x1000, 0x7200 becomes local +
                    // 0x200. A value outside the block, such as 0, stays as it is.
                    if (v >= address && v < address + length) v = reinterpret_cast<uintptr_t>(local) + (v - address);
                    std::memcpy(out.data() + at + half, &v, 8);
                }
        }
        // Missing fields read as 0, which would pass for success, so a short reply is turned into
        // an error.
        return r.ok ? error : ERROR_GEN_FAILURE;
    }
    // The pin is a file of its own on the same connection, with the handle the daemon returned for
    // it.
    DWORD createPin(std::span<const std::byte> connect, std::shared_ptr<DeviceFile>& pin) override {
        wire::Writer w;
        w.u64(id_);
        w.raw(connect.data(), connect.size());
        std::vector<std::byte> reply;
        if (!remote_->call(wire::kCreatePin, w, reply)) return ERROR_DEVICE_NOT_CONNECTED;
        wire::Reader r(reply);
        const DWORD error = r.u32();
        const uint64_t id = r.u64();
        if (!r.ok) return ERROR_GEN_FAILURE;
        if (error != ERROR_SUCCESS) return error;
        pin = std::make_shared<RemoteFile>(remote_, id, false);
        return ERROR_SUCCESS;
    }
    // Success means that the transfer was handed over; its outcome arrives later as a completion
    // on the reader thread, possibly before this returns.
    DWORD submit(std::shared_ptr<IoRequest> request) override {
        const bool read = request->isRead();
        const uint32_t size = request->size();
        wire::Writer w;
        // The fields take 8 + 8 + 4 + 4 = 24 bytes, so a 512-byte write reserves 536 and is built
        // without reallocating. A read sends the fields alone.
        w.bytes.reserve(24 + (read ? 0 : size));
        w.u64(id_);
        const uint64_t rid = remote_->track(request);
        w.u64(rid);
        w.u32(read ? 1 : 0);
        w.u32(size);
        if (!read && !request->copyWriteData(w.bytes)) {  // the buffer goes straight behind the fields
            remote_->untrack(rid);
            return ERROR_OPERATION_ABORTED;
        }
        // One way: a transfer the device refuses comes back as a failed
        // completion. A round trip per transfer put four scheduler hops on
        // every period's path and a loaded machine could not keep time.
        if (!remote_->post(wire::kSubmit, w)) {
            remote_->untrack(rid);
            return ERROR_DEVICE_NOT_CONNECTED;
        }
        return ERROR_SUCCESS;
    }
    DWORD powerState(bool& on) override {
        wire::Writer w;
        w.u64(id_);
        std::vector<std::byte> reply;
        if (!remote_->call(wire::kPower, w, reply)) return ERROR_DEVICE_NOT_CONNECTED;
        wire::Reader r(reply);
        const DWORD error = r.u32();
        on = r.u32() != 0;
        return error;
    }
    // The result is ignored: once the connection is gone, nobody is left to tell.
    void closed() override {
        wire::Writer w;
        w.u64(id_);
        remote_->post(wire::kClose, w);
    }

private:
    std::shared_ptr<Remote> remote_;
    uint64_t id_;
    // Set for the processor paths, the ones on which control() looks for a command event in the
    // input.
    bool processor_;
};

DWORD Remote::open(const std::u16string& path, DWORD access, std::shared_ptr<DeviceFile>& file) {
    wire::Writer w;
    w.u32(access);
    w.text(path);
    std::vector<std::byte> reply;
    if (!call(wire::kOpen, w, reply)) return ERROR_DEVICE_NOT_CONNECTED;
    wire::Reader r(reply);
    const DWORD error = r.u32();
    const uint64_t id = r.u64();
    if (!r.ok) return ERROR_GEN_FAILURE;
    if (error != ERROR_SUCCESS) return error;
    std::u16string lowered = path;
    // Folds ASCII letters alone, in a copy for the suffix test ('O', 79, becomes 'o', 111); the
    // daemon was sent the path as given.
    for (auto& c : lowered)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    const bool processor = lowered.ends_with(u"\\oaproc") || lowered.ends_with(u"\\iaproc");
    file = std::make_shared<RemoteFile>(shared_from_this(), id, processor);
    return ERROR_SUCCESS;
}

// Allocated and deliberately kept, as is the pointer in client(), so both remain usable while
// static objects are destroyed at exit.
std::mutex& clientLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Read or replaced with clientLock() held.
std::shared_ptr<Remote>& client() {
    static auto* c = new std::shared_ptr<Remote>;
    return *c;
}

}  // namespace

// Replaces any current connection. When the socket can't be reached, it returns before touching
// the old connection or the namespace.
bool connectToDaemon(std::string& message, const std::string& socketPath) {
    const int fd = connectSocket(socketPath, message);
    if (fd < 0) return false;
    wire::widenBuffers(fd);
    auto remote = std::make_shared<Remote>(fd);
    remote->start();
    std::shared_ptr<Remote> old;
    {
        std::lock_guard guard(clientLock());
        old = std::exchange(client(), remote);
    }
    // Stopped outside clientLock(), because stop() waits for the reader, which may be running code
    // that asks for the same lock.
    if (old) old->stop();
    setDeviceNamespace(remote);
    // The DACs' audio endpoints belong to their devices: this process sees
    // one render and one capture endpoint per DAC the daemon serves.
    std::vector<coreaudio::Endpoint> endpoints;
    for (const auto& i : remote->interfaces(kAudioInterfaceClass))
        if (i.service == kTwoChannelService) {
            endpoints.push_back({u"Speakers (" + i.friendlyName + u")", coreaudio::eRender});
            endpoints.push_back({u"Line (" + i.friendlyName + u")", coreaudio::eCapture});
        }
    // With no such device the endpoints set earlier are left alone.
    if (!endpoints.empty()) coreaudio::setEndpoints(std::move(endpoints));
    return true;
}

bool ensureDaemonConnection(std::string& message, const std::string& socketPath) {
    std::shared_ptr<Remote> current;
    {
        std::lock_guard guard(clientLock());
        current = client();
    }
    // Without a client, a namespace installed by other means counts as a machine and is kept; a
    // client whose connection died is replaced.
    if (current ? !current->dead() : deviceNamespace() != nullptr) return true;
    return connectToDaemon(message, socketPath);
}

// False also when there was no connection or it was ended by disconnectFromDaemon, which clears
// the client.
bool daemonConnectionLost() {
    std::shared_ptr<Remote> current;
    {
        std::lock_guard guard(clientLock());
        current = client();
    }
    return current && current->dead();
}

bool isConnectedToDaemon() {
    std::lock_guard guard(clientLock());
    return client() != nullptr && !client()->dead();
}

// The namespace goes first, so new opens don't reach a connection being stopped. Files still open
// keep their Remote and report ERROR_DEVICE_NOT_CONNECTED from then on.
void disconnectFromDaemon() {
    std::shared_ptr<Remote> old;
    {
        std::lock_guard guard(clientLock());
        old = std::exchange(client(), nullptr);
    }
    setDeviceNamespace(nullptr);
    if (old) old->stop();
}

bool sendDaemonCommand(const std::string& command, std::string& answer, const std::string& socketPath) {
    // A connected process sends its command behind its own transfers, so the
    // daemon sees them first.
    std::shared_ptr<Remote> connected;
    {
        std::lock_guard guard(clientLock());
        connected = client();
    }
    // The existing connection serves only the default socket; for another path a connection is
    // made for this one command.
    if (connected && socketPath == daemonSocketPath()) {
        wire::Writer w;
        w.utf8(command);
        std::vector<std::byte> reply;
        if (!connected->call(wire::kControl, w, reply)) {
            answer = "the daemon closed the connection";
            return false;
        }
        wire::Reader r(reply);
        const bool done = r.u32() != 0;
        answer = r.utf8();
        // When the daemon refuses the command this is false, and answer holds the text it sent.
        return done && r.ok;
    }
    const int fd = connectSocket(socketPath, answer);
    if (fd < 0) return false;
    // Needed by sendFrame's signature; no other thread writes to this descriptor.
    std::mutex sendLock;
    wire::Writer w;
    w.utf8(command);
    uint32_t type = 0;
    uint64_t seq = 0;
    std::vector<std::byte> reply;
    bool ok = wire::sendFrame(fd, sendLock, wire::kControl, 1, w.bytes);
    // Device-change frames may come first; the answer is the reply.
    while (ok && (ok = wire::receiveFrame(fd, type, seq, reply)) && type != wire::kReply) {
    }
    ::close(fd);
    if (!ok) {
        answer = "the daemon closed the connection";
        return false;
    }
    wire::Reader r(reply);
    const bool done = r.u32() != 0;
    answer = r.utf8();
    return done && r.ok;
}

}  // namespace platform::devsim
