#pragma once
// The daemon's wire: framed little-endian messages over a Unix stream socket.
// Frame: uint32 length of what follows, uint32 type, uint64 sequence, payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace platform::devsim::wire {

enum Type : uint32_t {
    kOpen = 1,        // access u32, path           -> error u32, handle u64
    kClose = 2,       // handle u64                 (no reply)
    // carriesEvent: 0, or 1 + the offset in "in" of an event token the daemon
    // stands in for. mapped: 1 when the reply also carries (as a descriptor
    // passed with the frame) the memory the answer's addresses point into,
    // with its address in the daemon and its length.
    // carriesOut: 1 when the output buffer's bytes follow (a property set's value).
    kIoctl = 3,       // handle u64, code u32, outSize u32, carriesEvent u32, carriesOut u32, [out], in
                      //   -> error u32, returned u32, mapped u32 [address u64, length u64], out
    kSubmit = 4,      // handle u64, request u64, isRead u32, size u32, data (no reply: a refusal completes it)
    kPower = 5,       // handle u64                 -> error u32, on u32
    kInterfaces = 6,  // class                      -> count u32, 6 texts per interface
    kControl = 7,     // command text (UTF-8)       -> ok u32, answer text
    kCreatePin = 8,   // filter handle u64, connection request -> error u32, pin handle u64
    kReply = 100,
    kComplete = 101,  // request u64, error u32, data
    kEventSet = 102,  // token u64
    kChange = 103,    // change u32
};

struct Writer {
    std::vector<std::byte> bytes;
    void u32(uint32_t v) { raw(&v, 4); }
    void u64(uint64_t v) { raw(&v, 8); }
    void raw(const void* p, size_t n) {
        if (n == 0) return;
        const size_t at = bytes.size();
        bytes.resize(at + n);
        std::memcpy(bytes.data() + at, p, n);
    }
    void text(const std::u16string& s) {
        u32(static_cast<uint32_t>(s.size()));
        raw(s.data(), s.size() * 2);
    }
    void utf8(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        raw(s.data(), s.size());
    }
};

struct Reader {
    const std::byte* p;
    size_t left;
    bool ok = true;
    Reader(const std::vector<std::byte>& v) : p(v.data()), left(v.size()) {}
    bool take(void* out, size_t n) {
        if (!ok || left < n) return ok = false;
        if (n == 0) return true;
        std::memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
    uint32_t u32() {
        uint32_t v = 0;
        take(&v, 4);
        return v;
    }
    uint64_t u64() {
        uint64_t v = 0;
        take(&v, 8);
        return v;
    }
    std::u16string text() {
        const uint32_t n = u32();
        if (!ok || n > left / 2) {
            ok = false;
            return {};
        }
        std::u16string s(n, u'\0');
        take(s.data(), n * 2u);
        return s;
    }
    std::string utf8() {
        const uint32_t n = u32();
        if (!ok || n > left) {
            ok = false;
            return {};
        }
        std::string s(n, '\0');
        take(s.data(), n);
        return s;
    }
    std::vector<std::byte> rest() {
        std::vector<std::byte> v(p, p + left);
        p += left;
        left = 0;
        return v;
    }
};

inline constexpr uint32_t kMaxFrame = 64u << 20;

inline bool writeAll(int fd, const void* data, size_t n) {
    const auto* b = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::send(fd, b, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        b += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

inline bool readAll(int fd, void* data, size_t n) {
    auto* b = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::recv(fd, b, n, 0);
        if (r <= 0) return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// One frame, written by a caller that holds the connection's send lock.
inline bool writeFrame(int fd, uint32_t type, uint64_t seq, const std::vector<std::byte>& payload) {
    std::byte header[16];
    const uint32_t length = static_cast<uint32_t>(12 + payload.size());
    std::memcpy(header, &length, 4);
    std::memcpy(header + 4, &type, 4);
    std::memcpy(header + 8, &seq, 8);
    return writeAll(fd, header, sizeof header) && (payload.empty() || writeAll(fd, payload.data(), payload.size()));
}

inline bool sendFrame(int fd, std::mutex& lock, uint32_t type, uint64_t seq, const std::vector<std::byte>& payload) {
    std::lock_guard guard(lock);
    return writeFrame(fd, type, seq, payload);
}

// A frame whose payload is a small prefix and a large block, sent without
// joining them first.
inline bool sendFrame(int fd, std::mutex& lock, uint32_t type, uint64_t seq, const std::vector<std::byte>& prefix,
                      const std::byte* block, size_t blockSize) {
    std::byte header[16];
    const uint32_t length = static_cast<uint32_t>(12 + prefix.size() + blockSize);
    std::memcpy(header, &length, 4);
    std::memcpy(header + 4, &type, 4);
    std::memcpy(header + 8, &seq, 8);
    std::lock_guard guard(lock);
    return writeAll(fd, header, sizeof header) && (prefix.empty() || writeAll(fd, prefix.data(), prefix.size())) &&
           (blockSize == 0 || writeAll(fd, block, blockSize));
}

// Audio buffers are large: both ends of a connection get big socket buffers.
inline void widenBuffers(int fd) {
    const int bytes = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// A frame with a descriptor passed along (SCM_RIGHTS on its first bytes).
inline bool sendFrameWithFd(int fd, std::mutex& lock, uint32_t type, uint64_t seq, const std::vector<std::byte>& payload,
                            int passFd) {
    std::vector<std::byte> frame(16 + payload.size());
    const uint32_t length = static_cast<uint32_t>(12 + payload.size());
    std::memcpy(frame.data(), &length, 4);
    std::memcpy(frame.data() + 4, &type, 4);
    std::memcpy(frame.data() + 8, &seq, 8);
    if (!payload.empty()) std::memcpy(frame.data() + 16, payload.data(), payload.size());
    iovec io{frame.data(), frame.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    std::lock_guard guard(lock);
    const ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    return static_cast<size_t>(sent) == frame.size() ||
           writeAll(fd, frame.data() + sent, frame.size() - static_cast<size_t>(sent));
}

// Reads a frame's first bytes with recvmsg, so a descriptor passed with the
// frame is received (passedFd, else -1) instead of being dropped.
inline bool readHead(int fd, void* data, size_t n, int* passedFd) {
    if (passedFd == nullptr) return readAll(fd, data, n);
    iovec io{data, n};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t r = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (r <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(passedFd, CMSG_DATA(c), sizeof(int));
    return static_cast<size_t>(r) == n || readAll(fd, static_cast<char*>(data) + r, n - static_cast<size_t>(r));
}

inline bool receiveFrame(int fd, uint32_t& type, uint64_t& seq, std::vector<std::byte>& payload,
                         int* passedFd = nullptr) {
    uint32_t length = 0;
    if (passedFd != nullptr) *passedFd = -1;
    if (!readHead(fd, &length, 4, passedFd) || length < 12 || length > kMaxFrame) return false;
    if (!readAll(fd, &type, 4) || !readAll(fd, &seq, 8)) return false;
    payload.resize(length - 12);
    return payload.empty() || readAll(fd, payload.data(), payload.size());
}

}  // namespace platform::devsim::wire
