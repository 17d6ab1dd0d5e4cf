// What the session exchange pays to learn its peer's user, beside the number
// of other TCP connections on the machine: the kernel's answer for one exact
// address pair, and, for comparison, a read of the whole socket tables (which
// the exchange no longer does). Arguments: connection pairs held besides the
// one asked about (each pair is two sockets of this process).

#include <player/app/server/PeerUsers.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct HeldConnections {
    Poco::Net::ServerSocket listener{Poco::Net::SocketAddress("127.0.0.1", 0), 4096};
    std::vector<Poco::Net::StreamSocket> sockets;
    explicit HeldConnections(int64_t pairs) {
        rlimit most{};
        ::getrlimit(RLIMIT_NOFILE, &most);
        most.rlim_cur = most.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &most);
        for (int64_t i = 0; i < pairs; ++i) {
            sockets.emplace_back(listener.address());
            sockets.push_back(listener.acceptConnection());
        }
    }
};

void PeerUserByAddressPair(benchmark::State& state) {
    HeldConnections held(state.range(0));
    Poco::Net::StreamSocket client(held.listener.address());
    Poco::Net::StreamSocket server = held.listener.acceptConnection();
    Lumivex::PeerUsers users;
    for (auto _ : state) benchmark::DoNotOptimize(users.of(client.address(), held.listener.address()));
    if (!users.of(client.address(), held.listener.address())) state.SkipWithError("the kernel did not tell");
}

void WholeSocketTables(benchmark::State& state) {
    HeldConnections held(state.range(0));
    for (auto _ : state) {
        std::ifstream tcp("/proc/net/tcp"), tcp6("/proc/net/tcp6");
        std::string tables((std::istreambuf_iterator<char>(tcp)), {});
        tables.append((std::istreambuf_iterator<char>(tcp6)), {});
        benchmark::DoNotOptimize(tables);
    }
}

}  // namespace

BENCHMARK(PeerUserByAddressPair)->Arg(0)->Arg(9000)->Unit(benchmark::kMicrosecond);
BENCHMARK(WholeSocketTables)->Arg(0)->Arg(9000)->Unit(benchmark::kMicrosecond);
