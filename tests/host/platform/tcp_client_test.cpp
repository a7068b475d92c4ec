// Loopback TCP streams: connect failures and time-outs, duplicated
// descriptors, end of stream and the receive time-out.
#include "platform/tcp_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace varlune::platform {
namespace {

using namespace std::chrono_literals;

// A listening socket on an ephemeral loopback port that accepts nothing by
// itself.
class Listener {
public:
    // The address is value-initialised, so its port stays zero and bind lets the kernel pick a
    // free loopback port. getsockname then writes the chosen port back into the same struct.
    explicit Listener(int backlog = 8) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, backlog);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    std::uint16_t port() const { return m_port; }
    // Both address arguments are null because the tests only need the connected descriptor.
    // SOCK_CLOEXEC keeps it out of any program this process starts. It returns -1 when accepting
    // fails.
    int accept() { return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// This only views the text's characters as bytes, so the text must outlive the span; string
// literals always do.
std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

// Makes one read_some call into a 64-byte buffer and turns both outcomes into text. Bytes read
// come back as they are, zero bytes give "", and a failure gives "error: " plus its message, so
// one EXPECT_EQ checks any case.
std::string read_text(TcpStream& stream) {
    std::array<std::byte, 64> buffer{};
    auto n = stream.read_some(buffer);
    return n ? std::string(reinterpret_cast<const char*>(buffer.data()), *n) : "error: " + n.error();
}

TEST(TcpStream, ConnectRefused) {
    std::uint16_t port = 0;
    {
        // The listener is destroyed at the end of this block. Its port is then known but closed,
        // so the connection attempt below is refused.
        Listener gone;
        port = gone.port();
    }
    auto stream = TcpStream::connect_loopback(port, 800ms);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), "Connection refused (os error 111)");
}

TEST(TcpStream, ConnectGivesUpAfterItsTimeOut) {
    // A listener whose queue is full drops further connection requests, so
    // they are never answered.
    Listener full(0);
    // Connections that succeed are kept alive here so they keep holding their places in the full
    // queue; dropping them would free room for the next attempt.
    std::vector<TcpStream> queued;
    std::optional<std::string> failure;
    // This makes at most eight attempts of 200 ms each and stops at the first failure, which is
    // the time-out under test.
    for (int i = 0; i < 8 && !failure; ++i) {
        auto stream = TcpStream::connect_loopback(full.port(), 200ms);
        if (stream) {
            queued.push_back(std::move(*stream));
        } else {
            failure = stream.error();
        }
    }
    ASSERT_TRUE(failure) << "every connection was queued";
    EXPECT_EQ(*failure, "Connection timed out (os error 110)");
}

TEST(TcpStream, DuplicateSharesTheConnection) {
    Listener listener;
    auto writer = TcpStream::connect_loopback(listener.port(), 800ms);
    ASSERT_TRUE(writer) << writer.error();
    int peer = listener.accept();
    // The duplicate is a second descriptor on the same connection. Bytes written through one can
    // be answered and read through the other.
    auto reader = writer->duplicate();
    ASSERT_TRUE(reader) << reader.error();

    ASSERT_TRUE(writer->write_all(bytes_of("f\n")));
    char got[2] = {};
    // MSG_WAITALL makes recv wait until both bytes have arrived instead of returning a partial
    // read.
    ASSERT_EQ(::recv(peer, got, 2, MSG_WAITALL), 2);
    EXPECT_EQ(std::string(got, 2), "f\n");

    ASSERT_EQ(::send(peer, "14074000\n", 9, 0), 9);
    EXPECT_EQ(read_text(*reader), "14074000\n");

    // Closing one descriptor leaves the other usable.
    writer->close();
    ASSERT_EQ(::send(peer, "USB\n", 4, 0), 4);
    EXPECT_EQ(read_text(*reader), "USB\n");

    ::close(peer);
    // Once the peer has closed, the read returns zero bytes, which read_text reports as "" and not
    // as an error.
    EXPECT_EQ(read_text(*reader), "") << "end of stream";
}

TEST(TcpStream, ReceiveTimeOutIsNamed) {
    Listener listener;
    auto stream = TcpStream::connect_loopback(listener.port(), 800ms);
    ASSERT_TRUE(stream) << stream.error();
    // The peer is accepted but never writes, so the only way the read below can end is the receive
    // time-out.
    int peer = listener.accept();
    ASSERT_TRUE(stream->set_receive_timeout(100ms));
    EXPECT_EQ(read_text(*stream), "error: Connection timed out (os error 110)");
    ::close(peer);
}

}  // namespace
}  // namespace varlune::platform
