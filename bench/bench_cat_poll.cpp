// Benchmark: one CAT poll (get_cat_data: "f" and "m" with the recovery
// bookkeeping) against the real rigctld -m 1, beside the same two exchanges
// made by a minimal direct TCP client, in the same run and interleaved in
// rounds so that both see the same machine load. Prints median and p99 of
// each and their ratio. Not a test: it asserts nothing.
//
//   bench_cat_poll [polls]      (default 2000 of each; needs port 4532 free)
#include "summary.hpp"

#include "hamlib/rig_commands.hpp"
#include "hamlib/rig_state.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The least a client can do: blocking socket, one write per command, reads
// until the expected number of line feeds.
class DirectClient {
public:
    DirectClient() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(4532);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::perror("direct connect");
            std::exit(1);
        }
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~DirectClient() { ::close(m_fd); }

    void exchange(const char* command, int lines) {
        (void)::send(m_fd, command, std::char_traits<char>::length(command), 0);
        char buffer[256];
        int seen = 0;
        while (seen < lines) {
            ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                std::fprintf(stderr, "direct read failed\n");
                std::exit(1);
            }
            seen += static_cast<int>(std::count(buffer, buffer + n, '\n'));
        }
    }

private:
    int m_fd = -1;
};

using varlune::bench::summarise;
using varlune::bench::Summary;

}  // namespace

int main(int argc, char** argv) {
    const int polls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    const int rounds = 10;
    const int per_round = polls / rounds;

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / fmt::format("varlune-bench-{}", getpid());
    std::filesystem::create_directories(dir / "resources/hamlib");
    std::filesystem::create_symlink("/usr/bin/rigctld", dir / "resources/hamlib/rigctld");
    varlune::hamlib::RigState state([](const std::string&) { return true; });

    if (auto connected = varlune::hamlib::connect(state, dir, "/dev/null", "1", "9600"); !connected) {
        fmt::print(stderr, "connect failed: {}\n", connected.error());
        std::filesystem::remove_all(dir);
        return 1;
    }
    DirectClient direct;

    std::vector<double> through_api;
    std::vector<double> direct_tcp;
    through_api.reserve(static_cast<std::size_t>(polls));
    direct_tcp.reserve(static_cast<std::size_t>(polls));
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < per_round; ++i) {
            const auto start = Clock::now();
            auto data = varlune::hamlib::get_cat_data(state);
            through_api.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            failures += data ? 0 : 1;
        }
        for (int i = 0; i < per_round; ++i) {
            const auto start = Clock::now();
            direct.exchange("f\n", 1);
            direct.exchange("m\n", 2);
            direct_tcp.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    varlune::hamlib::disconnect(state, "unknown");
    std::filesystem::remove_all(dir);

    const Summary api = summarise(through_api);
    const Summary raw = summarise(direct_tcp);
    fmt::print("get_cat_data vs direct TCP against rigctld -m 1 ({} polls each, {} failed)\n", through_api.size(),
               failures);
    fmt::print("  get_cat_data (C++ API)   median {:8.1f} us   p99 {:8.1f} us\n", api.median_us, api.p99_us);
    fmt::print("  direct TCP client        median {:8.1f} us   p99 {:8.1f} us\n", raw.median_us, raw.p99_us);
    fmt::print("  ratio (API / direct)     median {:8.2f}      p99 {:8.2f}\n", api.median_us / raw.median_us,
               api.p99_us / raw.p99_us);
    fmt::print("  page polling rhythm      300000 us\n");
    return failures == 0 ? 0 : 1;
}
