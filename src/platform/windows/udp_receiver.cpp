// Windows UDP receiver (Winsock). The socket is not inherited by child
// processes. A receive waits on two events, the socket's (FD_READ) and a
// wake-up event, so interrupt() ends it from any thread at once.
//
// Windows cannot bind a socket to a multicast group's address, so a group's
// socket is bound to 0.0.0.0 on the port and reads each datagram's
// destination (IP_PKTINFO): datagrams that were not sent to the group are
// dropped, as the Linux socket bound to the group never sees them.
#include "platform/udp_receiver.hpp"

#include "common/try.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/winsock.hpp"

#include <iphlpapi.h>
#include <mswsock.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace varlune::platform {
namespace {

using windows::error_text;

// The largest UDP payload over IPv4: datagrams are read whole into a buffer
// of this size, so that a datagram larger than the caller's buffer still
// gives its full size.
constexpr std::size_t MAX_UDP_PAYLOAD = 65'535;

// Owns one socket.
class Socket {
public:
    explicit Socket(SOCKET s = INVALID_SOCKET) : m_socket(s) {}
    Socket(Socket&& other) noexcept : m_socket(std::exchange(other.m_socket, INVALID_SOCKET)) {}
    Socket& operator=(Socket&&) = delete;
    ~Socket() {
        if (m_socket != INVALID_SOCKET) {
            closesocket(m_socket);
        }
    }
    SOCKET get() const { return m_socket; }

private:
    SOCKET m_socket;
};

// Owns one event handle.
class Event {
public:
    explicit Event(HANDLE h = nullptr) : m_handle(h) {}
    Event(Event&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Event& operator=(Event&&) = delete;
    ~Event() {
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
        }
    }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

UdpError error_of(int error) {
    UdpError::Kind kind = UdpError::Kind::Other;
    // WSAEACCES: the port is held by a socket with SO_EXCLUSIVEADDRUSE.
    if (error == WSAEADDRINUSE || error == WSAEACCES) {
        kind = UdpError::Kind::AddressInUse;
    } else if (error == WSAEADDRNOTAVAIL) {
        kind = UdpError::Kind::AddressNotLocal;
    }
    return {kind, error_text(static_cast<DWORD>(error))};
}

UdpError last_error() { return error_of(WSAGetLastError()); }

// The IPv4 addresses of this machine's interfaces (only those that are up
// when `up_only`), loopback included.
std::expected<std::vector<in_addr>, UdpError> local_addresses(bool up_only) {
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    std::vector<unsigned char> buffer(16 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                  &size);
    }
    if (rc != NO_ERROR) {
        return std::unexpected(UdpError{UdpError::Kind::Other, error_text(rc)});
    }
    std::vector<in_addr> addresses;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (up_only && adapter->OperStatus != IfOperStatusUp) {
            continue;
        }
        for (auto* address = adapter->FirstUnicastAddress; address != nullptr; address = address->Next) {
            const SOCKADDR* sa = address->Address.lpSockaddr;
            if (sa != nullptr && sa->sa_family == AF_INET) {
                addresses.push_back(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
            }
        }
    }
    return addresses;
}

// Whether a unicast address is this machine's: 0.0.0.0, loopback, or an
// address of one of its interfaces. Windows' bind refuses the others
// (WSAEADDRNOTAVAIL); asking first gives the same answer on every Winsock,
// Wine's included, which binds some of them.
std::expected<bool, UdpError> is_local(in_addr address) {
    const std::uint32_t host = ntohl(address.s_addr);
    if (host == INADDR_ANY || (host >> 24) == 127) {
        return true;
    }
    const auto addresses = TRY(local_addresses(false));
    return std::ranges::any_of(addresses, [&](in_addr a) { return a.s_addr == address.s_addr; });
}

// Joins `group` on every IPv4 address of every interface that is up, loopback
// included: a sender may send its multicast datagrams out of any of them
// (WSJT-X sends through loopback unless told otherwise). Fails only when no
// join succeeds.
std::expected<void, UdpError> join_everywhere(SOCKET s, in_addr group) {
    const auto addresses = TRY(local_addresses(true));
    int joined = 0;
    int last = WSAENETDOWN;
    for (const in_addr& local : addresses) {
        ip_mreq request{};
        request.imr_multiaddr = group;
        request.imr_interface = local;
        if (setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&request), sizeof request) ==
            0) {
            ++joined;
        } else if (WSAGetLastError() == WSAEADDRINUSE) {
            ++joined;  // already joined through another address of this interface
        } else {
            last = WSAGetLastError();
        }
    }
    if (joined == 0) {
        return std::unexpected(error_of(last));
    }
    return {};
}

LPFN_WSARECVMSG recvmsg_function(SOCKET s) {
    LPFN_WSARECVMSG function = nullptr;
    GUID id = WSAID_WSARECVMSG;
    DWORD bytes = 0;
    if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function, &bytes, nullptr,
                 nullptr) != 0) {
        return nullptr;
    }
    return function;
}

class WindowsUdpReceiver final : public UdpReceiver {
public:
    WindowsUdpReceiver(Socket socket, Event readable, Event wake, std::uint16_t port, std::optional<in_addr> group,
                       LPFN_WSARECVMSG recvmsg)
        : m_socket(std::move(socket)),
          m_readable(std::move(readable)),
          m_wake(std::move(wake)),
          m_port(port),
          m_group(group),
          m_recvmsg(recvmsg),
          m_scratch(MAX_UDP_PAYLOAD) {}

    std::uint16_t port() const override { return m_port; }
    bool multicast() const override { return m_group.has_value(); }

    std::expected<std::optional<UdpDatagram>, std::string> receive(std::span<std::byte> buffer) override {
        for (;;) {
            if (WaitForSingleObject(m_wake.get(), 0) == WAIT_OBJECT_0) {
                return std::nullopt;  // the wake-up event stays set: later calls end here too
            }
            // Reset before reading: a datagram that arrives after the read
            // below sets the event again (reading re-arms FD_READ).
            WSAResetEvent(m_readable.get());
            auto read = TRY(read_one(buffer));
            if (read) {
                return std::move(read);
            }
            const HANDLE handles[2] = {m_wake.get(), m_readable.get()};
            if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_FAILED) {
                return std::unexpected(error_text());
            }
        }
    }

    void interrupt() override { SetEvent(m_wake.get()); }

private:
    // One datagram when one is waiting (datagrams not for the group are
    // read and dropped); nullopt when none is.
    std::expected<std::optional<UdpDatagram>, std::string> read_one(std::span<std::byte> buffer) {
        for (;;) {
            sockaddr_in from{};
            WSABUF data{static_cast<ULONG>(m_scratch.size()), reinterpret_cast<char*>(m_scratch.data())};
            char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
            WSAMSG message{};
            message.name = reinterpret_cast<sockaddr*>(&from);
            message.namelen = sizeof from;
            message.lpBuffers = &data;
            message.dwBufferCount = 1;
            message.Control = {sizeof control, control};
            DWORD received = 0;
            if (m_recvmsg(m_socket.get(), &message, &received, nullptr, nullptr) != 0) {
                const int error = WSAGetLastError();
                if (error == WSAEWOULDBLOCK) {
                    return std::nullopt;
                }
                // A port-unreachable answer to something sent earlier, or a
                // datagram cut short: neither ends the receiving.
                if (error == WSAECONNRESET || error == WSAEMSGSIZE || error == WSAEINTR) {
                    continue;
                }
                return std::unexpected(error_text(static_cast<DWORD>(error)));
            }
            if (m_group && !sent_to_group(message)) {
                continue;
            }
            const std::size_t kept = std::min<std::size_t>(received, buffer.size());
            std::copy_n(m_scratch.data(), kept, buffer.data());
            char address[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
            UdpDatagram datagram;
            datagram.size = received;
            datagram.truncated = datagram.size > buffer.size();
            datagram.sender = std::string(address) + ":" + std::to_string(ntohs(from.sin_port));
            return datagram;
        }
    }

    bool sent_to_group(WSAMSG& message) const {
        for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c != nullptr; c = WSA_CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                const auto* info = reinterpret_cast<const IN_PKTINFO*>(WSA_CMSG_DATA(c));
                return info->ipi_addr.s_addr == m_group->s_addr;
            }
        }
        return false;  // no destination given: not known to be the group's
    }

    Socket m_socket;
    Event m_readable;
    Event m_wake;
    std::uint16_t m_port;
    std::optional<in_addr> m_group;
    LPFN_WSARECVMSG m_recvmsg;
    std::vector<std::byte> m_scratch;
};

}  // namespace

std::expected<std::unique_ptr<UdpReceiver>, UdpError> UdpReceiver::open(const std::string& address,
                                                                        std::uint16_t port) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        return std::unexpected(UdpError{UdpError::Kind::InvalidAddress, "not an IPv4 address"});
    }
    if (auto started = windows::ensure_winsock(); !started) {
        return std::unexpected(UdpError{UdpError::Kind::Other, started.error()});
    }
    const bool multicast = IN_MULTICAST(ntohl(parsed.s_addr));
    if (!multicast) {
        if (!TRY(is_local(parsed))) {
            return std::unexpected(error_of(WSAEADDRNOTAVAIL));
        }
    }

    Socket socket(WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (socket.get() == INVALID_SOCKET) {
        return std::unexpected(last_error());
    }
    // Several programs may listen to one group on one port; a unicast port
    // stays exclusive (on Windows SO_REUSEADDR of another program could
    // otherwise take it over) so that a second listener is told at once.
    const DWORD on = 1;
    const int sharing = multicast ? SO_REUSEADDR : SO_EXCLUSIVEADDRUSE;
    if (setsockopt(socket.get(), SOL_SOCKET, sharing, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        return std::unexpected(last_error());
    }
    if (multicast &&
        setsockopt(socket.get(), IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        return std::unexpected(last_error());
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = multicast ? htonl(INADDR_ANY) : parsed.s_addr;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return std::unexpected(last_error());
    }
    if (multicast) {
        TRY(join_everywhere(socket.get(), parsed));
    }
    int length = sizeof local;
    if (getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return std::unexpected(last_error());
    }
    const LPFN_WSARECVMSG recvmsg = recvmsg_function(socket.get());
    if (recvmsg == nullptr) {
        return std::unexpected(last_error());
    }
    Event readable(WSACreateEvent());
    if (readable.get() == WSA_INVALID_EVENT) {
        return std::unexpected(last_error());
    }
    // Also makes the socket non-blocking.
    if (WSAEventSelect(socket.get(), readable.get(), FD_READ) != 0) {
        return std::unexpected(last_error());
    }
    Event wake(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (wake.get() == nullptr) {
        return std::unexpected(UdpError{UdpError::Kind::Other, error_text()});
    }
    std::optional<in_addr> group;
    if (multicast) {
        group = parsed;
    }
    return std::make_unique<WindowsUdpReceiver>(std::move(socket), std::move(readable), std::move(wake),
                                                ntohs(local.sin_port), group, recvmsg);
}

}  // namespace varlune::platform
