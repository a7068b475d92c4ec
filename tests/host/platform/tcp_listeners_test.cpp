// Who listens on a local TCP port: the table reader, and the real tables for
// a socket of this process, of a child and of nobody.
#include "platform/tcp_listeners.hpp"
#include "platform/linux/system_tables.hpp"
#include "platform/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace varlune::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// This is the column heading that begins every table text. Each row after it has the slot, the
// local and remote address:port in hex, the state, and the inode in the tenth column.
constexpr const char* HEADING =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Only inodes 101, 102 and 106 are expected. The malformed row 6 is skipped, and the rows before
// it are still returned, so one bad line does not spoil the table. Inodes come back in table
// order.
TEST(ListeningInodes, ReadsListenersThatTakeLoopbackConnections) {
    // Port 4532 = 0x11B4. Each row: local address, state, inode.
    const std::string tcp =
        std::string(HEADING) +
        "   0: 0100007F:11B4 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 101 1\n"
        "   1: 00000000:11B4 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 102 1\n"
        "   2: 0100A8C0:11B4 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 103 1\n"
        "   3: 0100007F:11B4 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000 0 104 1\n"
        "   4: 0100007F:11B5 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 105 1\n"
        "   5: 0302017F:11B4 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 106 1\n"
        "   6: garbage\n";
    // 192.168.0.1 (row 2) does not take 127.0.0.1; row 3 is a connection, row 4 another port.
    EXPECT_THAT(linux_tables::listening_inodes(tcp, 4532), ElementsAre(101ul, 102ul, 106ul));

    // This is the IPv6 table for the same port: rows 0 to 2 are expected to accept loopback
    // connections and row 3 is not.
    const std::string tcp6 =
        std::string(HEADING) +
        "   0: 00000000000000000000000001000000:11B4 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1000 0 201 1\n"
        "   1: 00000000000000000000000000000000:11B4 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1000 0 202 1\n"
        "   2: 0000000000000000FFFF00000100007F:11B4 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1000 0 203 1\n"
        "   3: 000080FE00000000000000000100000A:11B4 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1000 0 204 1\n";
    EXPECT_THAT(linux_tables::listening_inodes(tcp6, 4532), ElementsAre(201ul, 202ul, 203ul));
    // Empty text has not even the heading, and it yields no inodes rather than a failure.
    EXPECT_THAT(linux_tables::listening_inodes("", 4532), IsEmpty());
}

// A listening socket on an ephemeral loopback port.
class Listener {
public:
    // It is set up like the client test's listener, with a backlog of 4. Nothing here ever
    // accepts, since only the socket's presence in the tables matters.
    Listener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(); }
    // Setting m_fd to -1 makes a second close, including the destructor's, do nothing. Without it,
    // a descriptor number that another file may have reused would be closed.
    void close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

TEST(LoopbackPortHolder, TellsTheListenersProcessFromAnother) {
    Listener ours;
    // The process id is widened to the uint32 form that loopback_port_holder takes for the process
    // to compare against.
    const auto self = static_cast<std::uint32_t>(::getpid());
    EXPECT_EQ(loopback_port_holder(ours.port(), self), PortHolder::Process);

    // The sleeping child gives a real, running pid that does not own the listening socket.
    auto child = ChildProcess::spawn("/bin/sleep", {"30"});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(loopback_port_holder(ours.port(), child->pid()), PortHolder::Another);
    // Pid 0 is matched by no process, so it also gives Another while the port is held.
    EXPECT_EQ(loopback_port_holder(ours.port(), 0), PortHolder::Another);
    (void)child->terminate();
    (void)child->wait();

    const std::uint16_t port = ours.port();
    // With the only listener closed, no row for the port remains, so the answer is Nobody whatever
    // pid is asked about.
    ours.close();
    EXPECT_EQ(loopback_port_holder(port, self), PortHolder::Nobody);
}

}  // namespace
}  // namespace varlune::platform
