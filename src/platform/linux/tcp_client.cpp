// Linux loopback TCP streams (BSD sockets). Every descriptor is close-on-exec
// so that child processes such as rigctld never inherit a connection.
#include "platform/tcp_client.hpp"

#include "common/try.hpp"
#include "platform/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <utility>

namespace varlune::platform {
namespace {

// Splits the milliseconds into whole seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
timeval to_timeval(std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return tv;
}

// Only O_NONBLOCK is changed. The other status flags read by F_GETFL are written back unchanged.
std::expected<void, std::string> set_blocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return std::unexpected(os_error_text(errno));
    }
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    return {};
}

// With SO_RCVTIMEO/SO_SNDTIMEO a blocking call that times out fails with
// EAGAIN, whose system text ("Resource temporarily unavailable") hides what
// happened; name the time-out instead.
std::string io_error_text(int error_number) {
    if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
        return os_error_text(ETIMEDOUT);
    }
    return os_error_text(error_number);
}

}  // namespace

// The socket starts non-blocking, so the connect can be bounded by `timeout`. After it connects,
// it is switched back to blocking for reads and writes.
std::expected<TcpStream, std::string> TcpStream::connect_loopback(std::uint16_t port,
                                                                  std::chrono::milliseconds timeout) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return std::unexpected(os_error_text(errno));
    }
    // From here the stream owns the descriptor, so every early return below closes it.
    TcpStream stream(fd);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // An immediate success skips the wait and goes straight to blocking mode.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            return std::unexpected(os_error_text(errno));
        }
        pollfd pfd{fd, POLLOUT, 0};
        // The deadline is fixed once so that EINTR retries never extend the total. For example,
        // with a 500 ms timeout interrupted after 300 ms, the next poll waits about 200 ms.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // poll treats a negative timeout as no limit, so a passed deadline becomes an
            // immediate check instead.
            if (left.count() < 0) {
                left = std::chrono::milliseconds(0);
            }
            int rc = ::poll(&pfd, 1, static_cast<int>(left.count()));
            // A ready descriptor means the connect finished either way. The outcome is read from
            // SO_ERROR below.
            if (rc > 0) {
                break;
            }
            if (rc == 0) {
                return std::unexpected(os_error_text(ETIMEDOUT));
            }
            if (errno != EINTR) {
                return std::unexpected(os_error_text(errno));
            }
        }
        int socket_error = 0;
        socklen_t length = sizeof socket_error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &socket_error, &length) != 0) {
            return std::unexpected(os_error_text(errno));
        }
        // For example, ECONNREFUSED when nothing listens on the port.
        if (socket_error != 0) {
            return std::unexpected(os_error_text(socket_error));
        }
    }
    TRY(set_blocking(fd, true));
    // Commands are a couple of bytes; do not let Nagle hold them back.
    int one = 1;
    // The result is ignored, since without TCP_NODELAY the stream still works, only with possible
    // delays.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return stream;
}

// The moved-from stream gets -1, so its destructor and close() do nothing.
TcpStream::TcpStream(TcpStream&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    // Without this check a self-move would close the descriptor and then keep the closed number.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

TcpStream::~TcpStream() { close(); }

// Setting -1 makes repeated calls, and the destructor after an explicit close, harmless.
void TcpStream::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Once set, a receive that waits longer fails with EAGAIN, which io_error_text reports as a
// time-out.
std::expected<void, std::string> TcpStream::set_receive_timeout(std::chrono::milliseconds timeout) {
    timeval tv = to_timeval(timeout);
    if (setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    return {};
}

std::expected<void, std::string> TcpStream::set_send_timeout(std::chrono::milliseconds timeout) {
    timeval tv = to_timeval(timeout);
    if (setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    return {};
}

// The copy refers to the same connection through its own descriptor, so closing or destroying one
// stream leaves the other usable.
std::expected<TcpStream, std::string> TcpStream::duplicate() const {
    int fd = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return std::unexpected(os_error_text(errno));
    }
    return TcpStream(fd);
}

std::expected<std::size_t, std::string> TcpStream::read_some(std::span<std::byte> buffer) {
    for (;;) {
        // Zero is returned as a count when the peer has closed the connection. Interrupted calls
        // are retried.
        ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return std::unexpected(io_error_text(errno));
        }
    }
}

std::expected<void, std::string> TcpStream::write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that has gone away gives EPIPE, not SIGPIPE.
        ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Partial sends advance the span: 10 bytes with 4 sent leaves 6 for the next send.
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        } else if (n == 0) {
            return std::unexpected(std::string("failed to write whole buffer"));
        } else if (errno != EINTR) {
            return std::unexpected(io_error_text(errno));
        }
    }
    return {};
}

}  // namespace varlune::platform
