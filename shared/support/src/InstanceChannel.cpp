#include <shared/support/InstanceChannel.h>

#include <fcntl.h>
#include <pwd.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace support {

namespace {

// Why a folder may not hold runtime files, or "" when it may: a real
// directory (not a link) owned by this user with mode 700, so that nobody
// else can list, read or replace what is in it.
std::string whyNotPrivate(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return std::string("it cannot be read: ") + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != ::geteuid()) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 0777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        return std::string("its mode is ") + mode + ", not 700";
    }
    return {};
}

bool isPrivateFolder(const std::string& folder) { return whyNotPrivate(folder).empty(); }

// A folder the socket may be made in: a real directory owned by this user
// that nobody else can write to (the runtime folders are chosen stricter).
bool isOwnUnwritableFolder(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder under the user's home used when no runtime folder is named.
std::string homeRuntimeFolder() {
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h == '/') home = h;
    else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir == '/') home = pw->pw_dir;
    if (home.empty()) return {};
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    std::string folder = home == "/" ? std::string() : home;
    for (const char* part : {"/.local", "/.local/state", "/.local/state/lumivex", "/.local/state/lumivex/run"})
        ::mkdir((folder + part).c_str(), 0700);
    return folder + "/.local/state/lumivex/run";
}

bool makeAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int connectTo(const std::string& path) {
    sockaddr_un addr;
    if (!makeAddress(path, addr)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool peerIsSameUser(int fd) {
    ucred cred {};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Waits for the fd to be readable, at most timeoutMs; false on timeout.
bool waitReadable(int fd, int timeoutMs) {
    pollfd p {fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

}  // namespace

std::string InstanceChannel::defaultRuntimeFolder() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/' && isPrivateFolder(xdg)) return xdg;
    return homeRuntimeFolder();
}

std::string InstanceChannel::privateRuntimeFolder(std::vector<std::string>* refusals) {
    std::vector<std::string> candidates;
    for (const char* name : {"LUMIVEX_RUNTIME_DIR", "XDG_RUNTIME_DIR"})
        if (const char* value = std::getenv(name); value && *value) candidates.emplace_back(value);
    candidates.push_back(homeRuntimeFolder());
    for (std::string& folder : candidates) {
        if (folder.empty()) continue;
        std::string why;
        if (folder.front() != '/') {
            why = "it is not an absolute path";
        } else {
            // A named folder that does not exist yet is made, private.
            ::mkdir(folder.c_str(), 0700);
            why = whyNotPrivate(folder);
        }
        if (why.empty()) return folder;
        if (refusals) refusals->push_back("the runtime folder " + folder + " is refused: " + why);
    }
    return {};
}

InstanceChannel::InstanceChannel(std::string socketName, std::string runtimeFolder)
    : folder_(std::move(runtimeFolder)), path_(folder_ + "/" + socketName) {}

InstanceChannel::~InstanceChannel() { stop(); }

bool InstanceChannel::sendToRunningInstance(const std::string& commandLine, std::string* reply) const {
    if (!isOwnUnwritableFolder(folder_)) return false;
    const int fd = connectTo(path_);
    if (fd < 0) return false;
    bool ok = peerIsSameUser(fd) && commandLine.size() <= kMaxMessageBytes &&
              writeAll(fd, commandLine.data(), commandLine.size()) && ::shutdown(fd, SHUT_WR) == 0;
    // The running instance answers one byte once it has the whole message.
    char ack = 0;
    ok = ok && waitReadable(fd, 5000) && ::recv(fd, &ack, 1, 0) == 1 && ack == '1';
    // What follows the acknowledgement, up to the end, is the reply.
    if (ok && reply != nullptr) {
        reply->clear();
        char buffer[512];
        while (reply->size() < kMaxReplyBytes && waitReadable(fd, 5000)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            reply->append(buffer, static_cast<size_t>(n));
        }
        if (reply->size() > kMaxReplyBytes) reply->resize(kMaxReplyBytes);
    }
    ::close(fd);
    return ok;
}

bool InstanceChannel::listen(Receiver receiver) {
    return listenAndReply([receiver = std::move(receiver)](const std::string& commandLine) {
        if (receiver) receiver(commandLine);
        return std::string();
    });
}

bool InstanceChannel::listenAndReply(Replier replier) {
    if (isListening() || !isOwnUnwritableFolder(folder_)) return false;
    sockaddr_un addr;
    if (!makeAddress(path_, addr)) return false;

    // A socket file nobody answers on is left over from a program that ended
    // without cleaning up; anything else at that name is not ours to remove.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return false;
        const int probe = connectTo(path_);
        if (probe >= 0) {
            ::close(probe);
            return false;
        }
        ::unlink(path_.c_str());
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const mode_t old = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old);
    if (!bound || ::listen(fd, 8) != 0 || ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    replier_ = std::move(replier);
    thread_ = std::thread([this] { serve(); });
    return true;
}

void InstanceChannel::serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        if (peerIsSameUser(client)) {
            std::string message;
            std::vector<char> buffer(4096);
            bool complete = false;
            while (message.size() <= kMaxMessageBytes && waitReadable(client, 2000)) {
                const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    complete = n == 0;
                    break;
                }
                message.append(buffer.data(), static_cast<size_t>(n));
            }
            if (complete && message.size() <= kMaxMessageBytes) {
                // An empty message is a probe or a start without arguments: nothing to open.
                // The receiver has the message before the sender hears it was taken.
                std::string reply;
                if (replier_ && !message.empty()) reply = replier_(message);
                if (reply.size() > kMaxReplyBytes) reply.resize(kMaxReplyBytes);
                if (writeAll(client, "1", 1) && !reply.empty()) writeAll(client, reply.data(), reply.size());
            }
        }
        ::close(client);
    }
}

void InstanceChannel::stop() {
    if (!isListening()) return;
    const char wake = 'x';
    (void) !::write(wakeFd_[1], &wake, 1);
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
    listenFd_ = -1;
    ::unlink(path_.c_str());
}

}  // namespace support
