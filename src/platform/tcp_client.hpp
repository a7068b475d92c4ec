// A connected TCP stream on the loopback interface: connect with a time-out,
// receive and send time-outs, duplicate the descriptor (so a buffered reader
// and an unbuffered writer can each own one), read and write. Each OS
// implements this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace varlune::platform {

// One socket. Move-only; destroying it closes the descriptor.
// Not thread-safe: one owner at a time.
class TcpStream {
public:
    // Connects to 127.0.0.1:`port`, giving up after `timeout`.
    // Error: the system's text ("Connection refused (os error 111)", …).
    static std::expected<TcpStream, std::string> connect_loopback(std::uint16_t port,
                                                                  std::chrono::milliseconds timeout);

    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream();

    // A read that waits longer than this fails with a time-out error.
    std::expected<void, std::string> set_receive_timeout(std::chrono::milliseconds timeout);
    // A write that cannot proceed for this long fails with a time-out error.
    std::expected<void, std::string> set_send_timeout(std::chrono::milliseconds timeout);

    // A second descriptor of the same socket (time-outs are shared).
    std::expected<TcpStream, std::string> duplicate() const;

    // Reads what is available, up to buffer.size() bytes; 0 means the peer
    // closed the stream. Interrupted reads are repeated. A receive time-out
    // is reported as "Connection timed out (os error 110)".
    std::expected<std::size_t, std::string> read_some(std::span<std::byte> buffer);

    // Writes every byte; interrupted writes are repeated, a write that
    // accepts no byte is an error.
    std::expected<void, std::string> write_all(std::span<const std::byte> bytes);

    // Closes the descriptor now (also done by the destructor).
    void close();

private:
    explicit TcpStream(std::intptr_t fd) : m_fd(fd) {}

    // The socket: a descriptor on Linux, a SOCKET on Windows; -1 when closed.
    std::intptr_t m_fd = -1;
};

}  // namespace varlune::platform
