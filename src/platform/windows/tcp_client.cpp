// Windows loopback TCP streams (Winsock). Sockets are created without handle
// inheritance, so that child processes such as rigctld.exe never hold a
// connection.
#include "platform/tcp_client.hpp"

#include "common/try.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/winsock.hpp"

#include <algorithm>
#include <utility>

namespace varlune::platform {
namespace {

using windows::error_text;

// m_fd holds the SOCKET as intptr_t, and -1 converts back to INVALID_SOCKET.
SOCKET as_socket(std::intptr_t fd) { return static_cast<SOCKET>(fd); }

// With SO_RCVTIMEO a blocking call that times out fails with WSAETIMEDOUT;
// a non-blocking one with WSAEWOULDBLOCK, which is named a time-out too.
std::string io_error_text(int error) { return error_text(error == WSAEWOULDBLOCK ? WSAETIMEDOUT : error); }

// FIONBIO takes a nonzero value to turn non-blocking mode on, hence the inverted flag.
std::expected<void, std::string> set_blocking(SOCKET s, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
        return std::unexpected(error_text(WSAGetLastError()));
    }
    return {};
}

// Winsock takes SO_RCVTIMEO and SO_SNDTIMEO as a DWORD of milliseconds, where 0 means no time-out.
std::expected<void, std::string> set_timeout(SOCKET s, int option, std::chrono::milliseconds timeout) {
    const DWORD ms = static_cast<DWORD>(timeout.count());
    if (setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms) != 0) {
        return std::unexpected(error_text(WSAGetLastError()));
    }
    return {};
}

}  // namespace

std::expected<TcpStream, std::string> TcpStream::connect_loopback(std::uint16_t port,
                                                                  std::chrono::milliseconds timeout) {
    TRY(windows::ensure_winsock());
    SOCKET s =
        WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        return std::unexpected(error_text(WSAGetLastError()));
    }
    // The socket is wrapped at once so that every early return below closes it through the
    // destructor.
    TcpStream stream(static_cast<std::intptr_t>(s));
    // While non-blocking, connect returns WSAEWOULDBLOCK at once, and WSAPoll below bounds the
    // wait by `timeout`.
    TRY(set_blocking(s, false));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            return std::unexpected(error_text(error));
        }
        WSAPOLLFD pfd{s, POLLWRNORM, 0};
        const int rc = WSAPoll(&pfd, 1, static_cast<INT>(timeout.count()));
        if (rc == 0) {
            return std::unexpected(error_text(WSAETIMEDOUT));
        }
        if (rc < 0) {
            return std::unexpected(error_text(WSAGetLastError()));
        }
        // The outcome of a pending connect is read from SO_ERROR; for example, a port with no
        // listener gives WSAECONNREFUSED here.
        int socket_error = 0;
        int length = sizeof socket_error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socket_error), &length) != 0) {
            return std::unexpected(error_text(WSAGetLastError()));
        }
        if (socket_error != 0) {
            return std::unexpected(error_text(socket_error));
        }
        // If SO_ERROR is zero but poll reported an error or hang-up, the connect is reported as
        // refused.
        if ((pfd.revents & (POLLERR | POLLHUP)) != 0) {
            return std::unexpected(error_text(WSAECONNREFUSED));
        }
    }
    // Back to blocking mode, so read_some and write_all wait, bounded only by the receive and send
    // time-outs.
    TRY(set_blocking(s, true));
    // Commands are a couple of bytes; do not let Nagle hold them back.
    BOOL one = TRUE;
    // The result is ignored, because a failure here only adds latency.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return stream;
}

// The source is left at -1, so its destructor and close() do nothing.
TcpStream::TcpStream(TcpStream&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

// The stream's own socket is closed before it takes the other's; a self-move changes nothing.
TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

TcpStream::~TcpStream() { close(); }

// Can be called repeatedly: after the first call m_fd is -1.
void TcpStream::close() {
    if (m_fd != -1) {
        closesocket(as_socket(m_fd));
        m_fd = -1;
    }
}

std::expected<void, std::string> TcpStream::set_receive_timeout(std::chrono::milliseconds timeout) {
    return set_timeout(as_socket(m_fd), SO_RCVTIMEO, timeout);
}

std::expected<void, std::string> TcpStream::set_send_timeout(std::chrono::milliseconds timeout) {
    return set_timeout(as_socket(m_fd), SO_SNDTIMEO, timeout);
}

// Gives a second socket handle for the same connection in this process, also not inheritable; each
// TcpStream closes only its own handle.
std::expected<TcpStream, std::string> TcpStream::duplicate() const {
    WSAPROTOCOL_INFOW info{};
    if (WSADuplicateSocketW(as_socket(m_fd), GetCurrentProcessId(), &info) != 0) {
        return std::unexpected(error_text(WSAGetLastError()));
    }
    SOCKET copy = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (copy == INVALID_SOCKET) {
        return std::unexpected(error_text(WSAGetLastError()));
    }
    return TcpStream(static_cast<std::intptr_t>(copy));
}

std::expected<std::size_t, std::string> TcpStream::read_some(std::span<std::byte> buffer) {
    const int n = ::recv(as_socket(m_fd), reinterpret_cast<char*>(buffer.data()),
                         static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30)), 0);
    if (n >= 0) {
        return static_cast<std::size_t>(n);
    }
    return std::unexpected(io_error_text(WSAGetLastError()));
}

// send may take only part of the data, so the loop sends the rest; for example, with 10 bytes and
// 4 accepted, the next call sends the remaining 6.
std::expected<void, std::string> TcpStream::write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const int n = ::send(as_socket(m_fd), reinterpret_cast<const char*>(bytes.data()),
                             static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)), 0);
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        } else if (n == 0) {
            return std::unexpected(std::string("failed to write whole buffer"));
        } else {
            return std::unexpected(io_error_text(WSAGetLastError()));
        }
    }
    return {};
}

}  // namespace varlune::platform
