#include <shared/support/InstanceChannel.h>

#include <platform/threads/StopSignals.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace support {

namespace {

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(mode & 0777));
    return text;
}

// Whether nobody but this user is in the group: no other account lists it,
// none has it as its own (a user's private group, as many systems give).
bool groupIsMineAlone(gid_t gid) {
    if (gid != ::getegid()) return false;
    const passwd* me = ::getpwuid(::geteuid());
    const std::string myName = me && me->pw_name ? me->pw_name : "";
    if (const group* g = ::getgrgid(gid)) {
        for (char** member = g->gr_mem; member && *member; ++member)
            if (myName.empty() || myName != *member) return false;
    }
    bool alone = true;
    ::setpwent();
    while (const passwd* pw = ::getpwent())
        if (pw->pw_gid == gid && pw->pw_uid != ::geteuid()) alone = false;
    ::endpwent();
    return alone;
}

// Why another user could take a folder's place through the folder above it
// (rename it away and put one of theirs there), or "" when nobody can: one
// that belongs to another user (root aside), or that others may write to
// without the sticky bit, which keeps them to their own entries.
std::string whyLoose(const std::string& above) {
    struct stat st {};
    if (::stat(above.c_str(), &st) != 0)
        return "the folder " + above + " above it cannot be read: " + std::strerror(errno);
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "the folder " + above + " above it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    const bool othersWrite = (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !groupIsMineAlone(st.st_gid));
    if (othersWrite && !(st.st_mode & S_ISVTX))
        return "the folder " + above + " above it can be written by other users and is not sticky (mode " +
               modeText(st.st_mode) + ")";
    return {};
}

// Every folder that is looked in on the way to `folder`: those its path
// names and those its links lead through.
std::vector<std::string> foldersAbove(const std::string& folder) {
    std::vector<std::string> above;
    const auto addPrefixes = [&above](const std::string& path) {
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const std::string prefix = slash == 0 ? "/" : path.substr(0, slash);
            if (std::find(above.begin(), above.end(), prefix) == above.end()) above.push_back(prefix);
        }
    };
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    addPrefixes(path);
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        addPrefixes(resolved);
        std::free(resolved);
    }
    return above;
}

std::string whyAboveNotSafe(const std::string& folder) {
    for (const std::string& above : foldersAbove(folder))
        if (std::string why = whyLoose(above); !why.empty()) return why;
    return {};
}

// Why a folder may not hold runtime files, or "" when it may: a real
// directory (not a link) owned by this user with mode 700, so that nobody
// else can list, read or replace what is in it, under folders through which
// nobody else can replace it either.
std::string whyNotPrivate(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return std::string("it cannot be read: ") + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != ::geteuid()) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 0777) != 0700) return "its mode is " + modeText(st.st_mode) + ", not 700";
    return whyAboveNotSafe(folder);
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
        } else if (why = whyAboveNotSafe(folder); why.empty()) {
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
    // The name goes with the program also when a deadline ends it.
    forcedEndToken_ = platform::runAtForcedEnd([path = path_] { ::unlink(path.c_str()); });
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
    platform::cancelRunAtForcedEnd(forcedEndToken_);
}

}  // namespace support
