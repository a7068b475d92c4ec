// Plain IPv4 sockets for tests on both systems, standing for other programs
// (a WSJT-X that sends datagrams, a program that holds a port, a browser
// that connects): BSD sockets on Linux, Winsock on Windows.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varlune::test {

#ifdef _WIN32
using NativeSocket = SOCKET;
inline const NativeSocket NO_SOCKET = INVALID_SOCKET;
#else
using NativeSocket = int;
inline const NativeSocket NO_SOCKET = -1;
#endif

// Owns one socket (none when creation or connection failed).
class TestSocket {
public:
    explicit TestSocket(NativeSocket s = NO_SOCKET) : m_socket(s) {}
    TestSocket(TestSocket&& other) noexcept : m_socket(std::exchange(other.m_socket, NO_SOCKET)) {}
    TestSocket& operator=(TestSocket&& other) noexcept {
        std::swap(m_socket, other.m_socket);
        return *this;
    }
    ~TestSocket() {
        if (m_socket != NO_SOCKET) {
#ifdef _WIN32
            ::closesocket(m_socket);
#else
            ::close(m_socket);
#endif
        }
    }
    NativeSocket get() const { return m_socket; }
    bool valid() const { return m_socket != NO_SOCKET; }

    // A new socket of `type` (SOCK_STREAM, SOCK_DGRAM), not inherited by
    // child processes.
    static TestSocket make(int type) {
#ifdef _WIN32
        static const bool started = [] {
            WSADATA data{};
            return WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }();
        (void)started;
        return TestSocket(::WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
#else
        return TestSocket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
#endif
    }

    template <typename T>
    bool set_option(int level, int name, const T& value) const {
        return ::setsockopt(m_socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
    }

private:
    NativeSocket m_socket;
};

inline sockaddr_in ipv4(const char* address, std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &at.sin_addr);
    return at;
}

inline bool bind_to(const TestSocket& s, const sockaddr_in& at) {
    return ::bind(s.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
}

inline std::uint16_t bound_port(const TestSocket& s) {
    sockaddr_in at{};
    socklen_t length = sizeof at;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&at), &length);
    return ntohs(at.sin_port);
}

// A TCP connection to 127.0.0.1:`port`; an invalid socket when refused.
inline TestSocket connect_loopback(std::uint16_t port) {
    TestSocket s = TestSocket::make(SOCK_STREAM);
    const sockaddr_in at = ipv4("127.0.0.1", port);
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        return TestSocket();
    }
    return s;
}

// Sends all of `bytes`; false when the connection refused some (a closed
// peer never raises SIGPIPE).
inline bool send_all(const TestSocket& s, std::string_view bytes) {
#ifdef _WIN32
    const int flags = 0;
#else
    const int flags = MSG_NOSIGNAL;
#endif
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(s.get(), bytes.data() + sent, static_cast<int>(bytes.size() - sent), flags);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the peer closes the connection (or it fails).
inline void read_to_end(const TestSocket& s) {
    char buffer[256];
    while (::recv(s.get(), buffer, sizeof buffer, 0) > 0) {
    }
}

// Whether this process can listen on the loopback port again: no socket
// listens there (connections of an ended server may linger in TIME_WAIT,
// which SO_REUSEADDR lets a new listener share on Linux; Windows lets it
// anyway).
inline bool tcp_port_bindable(std::uint16_t port) {
    TestSocket s = TestSocket::make(SOCK_STREAM);
#ifndef _WIN32
    s.set_option(SOL_SOCKET, SO_REUSEADDR, 1);
#endif
    return bind_to(s, ipv4("127.0.0.1", port)) && ::listen(s.get(), 1) == 0;
}

// A UDP socket that sends datagrams from its own port; for multicast it
// sends out of the loopback interface, as WSJT-X does by default.
class UdpSender {
public:
    UdpSender() : m_socket(TestSocket::make(SOCK_DGRAM)) {
        in_addr loopback{};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        m_socket.set_option(IPPROTO_IP, IP_MULTICAST_IF, loopback);
#ifdef _WIN32
        const DWORD on = 1;
#else
        const unsigned char on = 1;
#endif
        m_socket.set_option(IPPROTO_IP, IP_MULTICAST_LOOP, on);
    }
    // Whether the whole datagram left.
    bool send(const std::vector<std::uint8_t>& bytes, std::uint16_t port, const char* address = "127.0.0.1") const {
        const sockaddr_in to = ipv4(address, port);
        const auto n = ::sendto(m_socket.get(), reinterpret_cast<const char*>(bytes.data()),
                                static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return n == static_cast<decltype(n)>(bytes.size());
    }

private:
    TestSocket m_socket;
};

// A plain UDP socket holding a loopback port, as another program would.
class UdpPortHolder {
public:
    explicit UdpPortHolder(std::uint16_t port = 0) : m_socket(TestSocket::make(SOCK_DGRAM)) {
        m_bound = bind_to(m_socket, ipv4("127.0.0.1", port));
        m_port = bound_port(m_socket);
    }
    bool bound() const { return m_bound; }
    std::uint16_t port() const { return m_port; }

private:
    TestSocket m_socket;
    bool m_bound = false;
    std::uint16_t m_port = 0;
};

}  // namespace varlune::test
