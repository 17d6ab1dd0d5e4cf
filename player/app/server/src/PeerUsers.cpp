#include <player/app/server/PeerUsers.h>

#include <Poco/Net/SocketAddress.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Lumivex {

PeerUsers::PeerUsers() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
    // The kernel answers before the request's send returns; the timeout
    // only keeps a kernel that never answers from stopping the caller.
    const timeval most{1, 0};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
}

PeerUsers::~PeerUsers() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<uint32_t> PeerUsers::of(const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& server) {
    if (fd_ < 0 || client.family() != server.family()) return std::nullopt;
    const bool v4 = client.family() == Poco::Net::AddressFamily::IPv4;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = ++sequence_;
    message.request.sdiag_family = v4 ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The client's socket: its own end is the client, its other end this server.
    message.request.id.idiag_sport = htons(client.port());
    message.request.id.idiag_dport = htons(server.port());
    std::memcpy(message.request.id.idiag_src, client.host().addr(), v4 ? 4 : 16);
    std::memcpy(message.request.id.idiag_dst, server.host().addr(), v4 ? 4 : 16);
    message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (::send(fd_, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) return std::nullopt;
    // Each answer carries its request's number, so an answer that came too
    // late for an earlier request is never taken for a later one's.
    alignas(nlmsghdr) char answer[1024];
    for (;;) {
        const ssize_t n = ::recv(fd_, answer, sizeof answer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        if (!NLMSG_OK(header, static_cast<size_t>(n))) return std::nullopt;
        if (header->nlmsg_seq != sequence_) continue;  // an earlier request's
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;  // not found, or an error
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (found->id.idiag_sport != message.request.id.idiag_sport ||
            found->id.idiag_dport != message.request.id.idiag_dport)
            return std::nullopt;
        return found->idiag_uid;
    }
}

}  // namespace Lumivex
