#pragma once
// The user of the client end of a loopback connection to this server, asked
// of the kernel by the connection's exact address pair: one small netlink
// request, never a walk over the machine's socket tables.

#include <cstdint>
#include <optional>

namespace Poco::Net { class SocketAddress; }

namespace Lumivex {

class PeerUsers {
public:
    PeerUsers();
    ~PeerUsers();
    PeerUsers(const PeerUsers&) = delete;
    PeerUsers& operator=(const PeerUsers&) = delete;

    // The user of the socket whose own end is `client` and whose other end is
    // `server`, exactly (a socket on another loopback address with the same
    // port is another socket); nullopt when the kernel has none or cannot
    // tell. One caller at a time.
    std::optional<uint32_t> of(const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& server);

private:
    int fd_;
    uint32_t sequence_ = 0;
};

}  // namespace Lumivex
