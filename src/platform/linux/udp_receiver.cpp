// Linux UDP receiver (BSD sockets). The socket and the wake-up eventfd are
// close-on-exec so that child processes never inherit them. A receive waits
// in poll() on both, so interrupt() ends it from any thread at once.
#include "platform/udp_receiver.hpp"

#include "common/try.hpp"
#include "platform/process.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <utility>

namespace varlune::platform {
namespace {

// Owns one descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

UdpError error_of(int error_number) {
    UdpError::Kind kind = UdpError::Kind::Other;
    if (error_number == EADDRINUSE) {
        kind = UdpError::Kind::AddressInUse;
    } else if (error_number == EADDRNOTAVAIL) {
        kind = UdpError::Kind::AddressNotLocal;
    }
    return {kind, os_error_text(error_number)};
}

// Joins `group` on every IPv4 interface that is up, loopback included: a
// sender may send its multicast datagrams out of any of them (WSJT-X sends
// through loopback unless told otherwise). Fails only when no join succeeds.
std::expected<void, UdpError> join_everywhere(int fd, in_addr group) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return std::unexpected(error_of(errno));
    }
    int joined = 0;
    int last_error = ENODEV;
    for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET || (ifa->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        ip_mreqn request{};
        request.imr_multiaddr = group;
        request.imr_ifindex = static_cast<int>(if_nametoindex(ifa->ifa_name));
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0) {
            ++joined;
        } else if (errno == EADDRINUSE) {
            ++joined;  // an interface with several addresses: already joined
        } else {
            last_error = errno;
        }
    }
    freeifaddrs(list);
    if (joined == 0) {
        return std::unexpected(error_of(last_error));
    }
    return {};
}

class LinuxUdpReceiver final : public UdpReceiver {
public:
    LinuxUdpReceiver(Fd socket, Fd wake, std::uint16_t port, bool multicast)
        : m_socket(std::move(socket)), m_wake(std::move(wake)), m_port(port), m_multicast(multicast) {}

    std::uint16_t port() const override { return m_port; }
    bool multicast() const override { return m_multicast; }

    std::expected<std::optional<UdpDatagram>, std::string> receive(std::span<std::byte> buffer) override {
        for (;;) {
            pollfd fds[2] = {{m_socket.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::unexpected(os_error_text(errno));
            }
            if ((fds[1].revents & POLLIN) != 0) {
                return std::nullopt;  // the eventfd stays readable: later calls end here too
            }
            if ((fds[0].revents & (POLLIN | POLLERR)) == 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            const ssize_t n = ::recvfrom(m_socket.get(), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &from_length);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                    continue;
                }
                return std::unexpected(os_error_text(errno));
            }
            char address[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
            UdpDatagram datagram;
            datagram.size = static_cast<std::size_t>(n);
            datagram.truncated = datagram.size > buffer.size();
            datagram.sender = std::string(address) + ":" + std::to_string(ntohs(from.sin_port));
            return datagram;
        }
    }

    void interrupt() override {
        const std::uint64_t one = 1;
        // A full counter still leaves the eventfd readable; nothing to do on failure.
        [[maybe_unused]] ssize_t n = ::write(m_wake.get(), &one, sizeof one);
    }

private:
    Fd m_socket;
    Fd m_wake;
    std::uint16_t m_port;
    bool m_multicast;
};

}  // namespace

std::expected<std::unique_ptr<UdpReceiver>, UdpError> UdpReceiver::open(const std::string& address,
                                                                        std::uint16_t port) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        return std::unexpected(UdpError{UdpError::Kind::InvalidAddress, "not an IPv4 address"});
    }
    const bool multicast = IN_MULTICAST(ntohl(parsed.s_addr));

    Fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        return std::unexpected(error_of(errno));
    }
    if (multicast) {
        // Several programs may listen to one group on one port; a unicast
        // port stays exclusive so that a second listener is told at once.
        const int on = 1;
        if (setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            return std::unexpected(error_of(errno));
        }
    }
    // Bound to the group itself, the socket receives that group's datagrams
    // and nothing sent to the port on another address.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr = parsed;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return std::unexpected(error_of(errno));
    }
    if (multicast) {
        TRY(join_everywhere(socket.get(), parsed));
    }
    socklen_t length = sizeof local;
    if (getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return std::unexpected(error_of(errno));
    }
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) {
        return std::unexpected(error_of(errno));
    }
    return std::make_unique<LinuxUdpReceiver>(std::move(socket), std::move(wake), ntohs(local.sin_port), multicast);
}

}  // namespace varlune::platform
