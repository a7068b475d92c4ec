// The TCP client against scripted fake rigctld servers: what goes on the
// wire, and how silence, a closed connection and a missing server read.
#include "hamlib/rigctld_client.hpp"
#include "rig_test_support.hpp"

#include <gtest/gtest.h>

namespace varlune::hamlib {
namespace {

using test::FakeClient;
using test::FakeRigctld;

TEST(RigctldClient, SendsOneLinePerCommandAndReadsTheAnswerLines) {
    std::vector<std::string> received;
    {
        FakeRigctld server([&](FakeClient& client, int) {
            received.push_back(client.read_command());
            client.send("14074000\r\n");
            received.push_back(client.read_command());
            client.send("RPRT -11\n");
            received.push_back(client.read_command());
            client.send("\nUSB\n");
        });
        auto connection = open_rigctld_connection(server.port());
        ASSERT_TRUE(connection) << connection.error();

        EXPECT_EQ(rigctld_exchange(*connection, "f", 1), std::vector<std::string>{"14074000"});
        auto status = rigctld_exchange(*connection, "m", 2);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), CatError::from_rprt(-11));
        // After a status line the connection is still in step.
        EXPECT_EQ(rigctld_exchange(*connection, "m", 2), (std::vector<std::string>{"", "USB"}));
    }  // the server's thread has ended here
    EXPECT_EQ(received, (std::vector<std::string>{"f", "m", "m"}));
}

TEST(RigctldClient, ServerClosingMidAnswerIsEndOfStream) {
    FakeRigctld server([](FakeClient& client, int) {
        client.read_command();
        client.send("USB\n");  // the passband line never comes
    });
    auto connection = open_rigctld_connection(server.port());
    ASSERT_TRUE(connection) << connection.error();
    auto answer = rigctld_exchange(*connection, "m", 2);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), CatError::from_message("rigctld cerró la conexión (EOF)"));
}

TEST(RigctldClient, SilentServerFailsAfterTheReceiveTimeout) {
    // Waits the real 4 s: the receive time-out is not shortened for tests.
    FakeRigctld server([](FakeClient& client, int) {
        client.read_command();
        client.hold();
    });
    auto connection = open_rigctld_connection(server.port());
    ASSERT_TRUE(connection) << connection.error();
    auto answer = rigctld_exchange(*connection, "f", 1);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, CatError::Kind::Message);
    EXPECT_EQ(answer.error().message, "Error leyendo de rigctld: Connection timed out (os error 110)");
}

TEST(RigctldClient, NothingListeningIsAConnectFailure) {
    std::uint16_t port = 0;
    {
        FakeRigctld closed([](FakeClient&, int) {});
        port = closed.port();
    }
    auto connection = open_rigctld_connection(port);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), "No se pudo conectar con rigctld: Connection refused (os error 111)");
}

TEST(RigctldClient, WritingToAClosedConnectionFails) {
    FakeRigctld server([](FakeClient&, int) {});  // closes at once
    auto connection = open_rigctld_connection(server.port());
    ASSERT_TRUE(connection) << connection.error();
    // The first writes may still be accepted by the kernel (the answer then
    // reads as EOF or a reset); once the peer's reset has arrived, writes
    // fail, and the process is not killed by SIGPIPE.
    std::optional<CatError> write_failure;
    for (int i = 0; i < 50 && !write_failure; ++i) {
        auto answer = rigctld_exchange(*connection, "f", 1);
        ASSERT_FALSE(answer);
        ASSERT_EQ(answer.error().kind, CatError::Kind::Message);
        if (answer.error().message.starts_with("Error escribiendo a rigctld: ")) {
            write_failure = answer.error();
        }
    }
    ASSERT_TRUE(write_failure);
    EXPECT_EQ(write_failure->message, "Error escribiendo a rigctld: Broken pipe (os error 32)");
}

}  // namespace
}  // namespace varlune::hamlib
