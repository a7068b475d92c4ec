// The listener over real UDP sockets on the loopback interface: unicast and
// multicast delivery, undecodable and oversized datagrams logged once per
// sender and dropped, a port already in use, reconfiguration and stop.
#include "wsjtx/listener.hpp"

#include "../support/test_sockets.hpp"
#include "../support/thread_faults.hpp"
#include "common/log.hpp"
#include "datagram_builder.hpp"
#include "wsjtx/decoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace varlune::wsjtx {
namespace {

using namespace std::chrono_literals;

// Collects what the listener hands over, for the test thread to wait on.
class Received {
public:
    // The returned callback holds `this`, so this object must outlive any Listener given the sink.
    // Each call runs on the listener's receiving thread, so the fault flag is sampled there, under
    // the same lock as the queue.
    Listener::Sink sink() {
        return [this](const Message& m) {
            std::lock_guard lock(m_mutex);
            m_alt_stack = varlune::test::thread_prepared_for_faults();
            m_messages.push_back(m);
            m_changed.notify_all();
        };
    }
    // Waits until `count` messages have arrived (or 10 s have passed).
    std::vector<Message> wait_for(std::size_t count) {
        std::unique_lock lock(m_mutex);
        // The predicate guards against spurious wakeups; on timeout the wait just ends, so callers
        // get whatever has arrived and check the size themselves rather than hang.
        m_changed.wait_for(lock, 10s, [&] { return m_messages.size() >= count; });
        // A copy is taken under the lock, so the test can read it while the listener keeps
        // appending.
        return {m_messages.begin(), m_messages.end()};
    }

    // Whether the receiving thread was prepared for faults at the last
    // message (test::thread_prepared_for_faults).
    bool alt_stack() {
        std::lock_guard lock(m_mutex);
        return m_alt_stack;
    }

private:
    std::mutex m_mutex;
    bool m_alt_stack = false;
    std::condition_variable m_changed;
    std::deque<Message> m_messages;
};

// The host log's warning lines, captured.
class LogLines final : public log::Sink {
public:
    // Only warnings are kept and the category argument is ignored, so the tests count exactly the
    // lines the listener warns with.
    void write(log::Level level, std::string_view, std::string_view message) override {
        std::lock_guard lock(m_mutex);
        if (level == log::Level::Warn) {
            m_lines.emplace_back(message);
        }
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// WSJT-X sending from a port of its own (varlune::test::UdpSender), failing the test
// when a datagram does not leave.
class Sender {
public:
    void send(const std::vector<std::uint8_t>& bytes, std::uint16_t port, const char* address = "127.0.0.1") const {
        // ASSERT_TRUE here leaves only this helper, but it records a fatal failure with the size
        // and destination.
        ASSERT_TRUE(m_socket.send(bytes, port, address)) << bytes.size() << " bytes to " << address;
    }
    void send(const test::Datagram& d, std::uint16_t port, const char* address = "127.0.0.1") const {
        send(d.bytes(), port, address);
    }

private:
    varlune::test::UdpSender m_socket;
};

using varlune::test::UdpPortHolder;

// Header type 0 followed by a u32 of 3 and a version string; the message JSON tests show that u32
// coming back as maxSchema.
test::Datagram heartbeat(std::string_view id = "WSJT-X") { return test::Datagram().header(0, id).u32(3).utf8("2.7.0"); }

class ListenerTest : public ::testing::Test {
protected:
    // The capture is installed per test and removed afterwards, so warnings from other tests never
    // land in this fixture's lines.
    void SetUp() override { log::install_sink(m_log); }
    void TearDown() override { log::install_sink(nullptr); }
    std::shared_ptr<LogLines> m_log = std::make_shared<LogLines>();
};

TEST_F(ListenerTest, UnicastDeliversTheFourTypesInOrderAndDropsTheRest) {
    Received received;
    Listener listener(received.sink());
    // Port 0 lets the system pick a free port; the returned info carries the port actually bound,
    // which the senders then use.
    auto info = listener.start({"127.0.0.1", 0});
    ASSERT_TRUE(info) << info.error();
    EXPECT_FALSE(info->multicast);
    EXPECT_EQ(listener.current(), info);

    Sender wsjtx;
    // Of these six datagrams only three are expected: the heartbeat, the QSO logged and the logged
    // ADIF. The Decode is ignored, and the garbage and the truncated status are dropped.
    wsjtx.send(heartbeat(), info->port);
    wsjtx.send(test::Datagram().header(2).raw("a decode"), info->port);  // Decode: ignored
    wsjtx.send(test::Datagram().raw("garbage that is no message"), info->port);
    wsjtx.send(test::Datagram().header(1).u64(14'074'000).utf8("FT8"), info->port);  // cut short: dropped
    wsjtx.send(test::qso_logged("WSJT-X", 2, 1, 6), info->port);
    wsjtx.send(test::Datagram().header(12).utf8("<call:6>EA4XYZ <eor>"), info->port);

    const auto messages = received.wait_for(3);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<Heartbeat>(messages[0]));
    EXPECT_EQ(std::get<QsoLogged>(messages[1]).dx_call, "EA4XYZ");
    EXPECT_EQ(std::get<LoggedAdif>(messages[2]).adif, "<call:6>EA4XYZ <eor>");
    // True only if the thread that called the sink had been prepared for faults by then.
    EXPECT_TRUE(received.alt_stack());

    // Two undecodable datagrams from one sender: one log line.
    const auto lines = m_log->lines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    // Only the prefix is checked because the sender's port is chosen by the system and varies
    // between runs.
    EXPECT_TRUE(lines[0].starts_with("WSJT-X: datagrama descartado de 127.0.0.1:")) << lines[0];
    // Both bad datagrams come from one sender, so only the first, the garbage, is logged, and the
    // line names its leading magic value in hex.
    EXPECT_NE(lines[0].find("número mágico 0x67617262"), std::string::npos) << lines[0];
}

TEST_F(ListenerTest, UndecodableDatagramsAreLoggedOncePerSender) {
    Received received;
    Listener listener(received.sink());
    auto info = listener.start({"127.0.0.1", 0});
    ASSERT_TRUE(info) << info.error();

    Sender first;
    Sender second;
    // Twenty identical bad datagrams from one sender still give just the one warning line.
    for (int i = 0; i < 20; ++i) {
        first.send(test::Datagram().raw("xxxx"), info->port);
    }
    // The expected text implies MAX_DATAGRAM_BYTES is 32768, so this datagram is 32868 bytes. It
    // is the second sender's first fault, so it gets its own line, and the "yyyy" that follows
    // adds none.
    second.send(std::vector<std::uint8_t>(MAX_DATAGRAM_BYTES + 100, 0xAD), info->port);
    second.send(test::Datagram().raw("yyyy"), info->port);
    // A valid message after the garbage still arrives.
    first.send(heartbeat("JTDX"), info->port);
    const auto messages = received.wait_for(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(std::get<Heartbeat>(messages[0]).header.id, "JTDX");

    const auto lines = m_log->lines();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("número mágico 0x78787878"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("datagrama de 32868 bytes, más que los 32768 admitidos"), std::string::npos) << lines[1];
}

TEST_F(ListenerTest, PortInUseGivesTheOperatorsText) {
    UdpPortHolder other_program;
    ASSERT_TRUE(other_program.bound());
    Received received;
    Listener listener(received.sink());
    auto info = listener.start({"127.0.0.1", other_program.port()});
    ASSERT_FALSE(info);
    // A failed bind returns operator-facing text naming the port, and current() stays empty.
    EXPECT_EQ(info.error(), "El puerto UDP " + std::to_string(other_program.port()) +
                                " ya está en uso por otro programa. Cerrá ese programa o elegí otro puerto (el mismo "
                                "en WSJT-X/JTDX); para compartirlo con otros programas usá un grupo multicast en "
                                "todos.");
    EXPECT_EQ(listener.current(), std::nullopt);
}

TEST_F(ListenerTest, AddressErrors) {
    Received received;
    Listener listener(received.sink());
    // A host name is rejected even when it names this machine; only a dotted IPv4 address is
    // accepted.
    auto bad = listener.start({"localhost", 2237});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "La dirección «localhost» no es una dirección IPv4 válida (por ejemplo 127.0.0.1, o 239.255.0.1 para "
              "multicast).");
    auto foreign = listener.start({"192.0.2.10", 0});  // TEST-NET-1: never this machine's
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(),
              "La dirección 192.0.2.10 no pertenece a esta computadora. Usá 127.0.0.1 o un grupo multicast.");
}

TEST_F(ListenerTest, ReconfigureReleasesTheOldPortAndStopEndsListening) {
    Received received;
    Listener listener(received.sink());
    auto first = listener.start({"127.0.0.1", 0});
    ASSERT_TRUE(first) << first.error();
    // Starting again while running replaces the first configuration.
    auto second = listener.start({"127.0.0.1", 0});
    ASSERT_TRUE(second) << second.error();
    ASSERT_NE(first->port, second->port);
    // Binding the first port from the test succeeds only if the listener let it go.
    EXPECT_TRUE(UdpPortHolder(first->port).bound()) << "the first port is still held";

    Sender wsjtx;
    wsjtx.send(heartbeat(), second->port);
    ASSERT_EQ(received.wait_for(1).size(), 1u);

    const auto before = std::chrono::steady_clock::now();
    listener.stop();
    // stop() has to wake the receiving thread promptly; a thread left blocked waiting for data
    // would break this two-second bound.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_EQ(listener.current(), std::nullopt);
    // After stop() the second port is free again for another program.
    EXPECT_TRUE(UdpPortHolder(second->port).bound());
    listener.stop();  // a second stop does nothing
}

TEST_F(ListenerTest, MulticastGroupIsSharedByTwoListeners) {
    Received a;
    Received b;
    Listener first(a.sink());
    Listener second(b.sink());
    auto info = first.start({"239.255.0.1", 0});
    ASSERT_TRUE(info) << info.error();
    EXPECT_TRUE(info->multicast);
    // Both listeners bind the same port, which succeeds here for the multicast group, where
    // PortInUseGivesTheOperatorsText shows that a held unicast port fails.
    auto shared = second.start({"239.255.0.1", info->port});
    ASSERT_TRUE(shared) << shared.error();

    Sender wsjtx;
    wsjtx.send(test::qso_logged("WSJT-X", 3, 1, 6), info->port, "239.255.0.1");
    // A unicast datagram to the same port is not for the group.
    wsjtx.send(heartbeat(), info->port, "127.0.0.1");
    wsjtx.send(heartbeat("JTDX"), info->port, "239.255.0.1");

    // Each listener must receive both group datagrams, in send order, and neither may see the
    // unicast heartbeat in between.
    for (Received* r : {&a, &b}) {
        const auto messages = r->wait_for(2);
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(std::get<QsoLogged>(messages[0]).header.schema, 3u);
        EXPECT_EQ(std::get<Heartbeat>(messages[1]).header.id, "JTDX");
    }
}

}  // namespace
}  // namespace varlune::wsjtx
