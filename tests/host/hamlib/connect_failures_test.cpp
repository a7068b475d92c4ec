// connect when the program started as rigctld runs and passes the start check
// but the session cannot go on: a stand-in takes rigctld's place on 4532.
#include "hamlib/rig_commands.hpp"
#include "hamlib/rig_state.hpp"
#include "rig_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varlune::hamlib {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

class ConnectFailureTest : public ::testing::Test {
protected:
    ~ConnectFailureTest() override { disconnect(state, "test_teardown"); }

    std::vector<std::string> messages(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& line : logs.starting_with(prefix)) {
            found.push_back(line.message);
        }
        return found;
    }
    void expect_nothing_stored() {
        EXPECT_FALSE(state.process.lock()->has_value());
        EXPECT_FALSE(state.session.lock()->has_value());
        EXPECT_FALSE(state.connection.lock()->has_value());
        EXPECT_FALSE(state.tcp_port.lock()->has_value());
    }

    test::Port4532Lock port_lock;
    test::LogCapture logs;
    test::TestApp app;
    RigState state{[](const std::string&) { return true; }};
};

TEST_F(ConnectFailureTest, RigThatNeverAnswersFailsTheVerificationPoll) {
    // Every command gets the status "timeout between Hamlib and the radio".
    const auto responder = app.resource_dir() / "responder.sh";
    std::ofstream(responder) << "#!/bin/sh\nwhile read -r line; do echo 'RPRT -5'; done\n";
    std::filesystem::permissions(responder, std::filesystem::perms::owner_all);
    app.use_script(fmt::format("exec socat TCP-LISTEN:4532,bind=127.0.0.1,reuseaddr,fork EXEC:{}", responder.string()));
    auto connected = connect(state, app, "COM3", "1", "9600");
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(),
              "El equipo no respondió ([hamlib] RPRT -5: timeout de comunicación (Hamlib↔radio)). Verificá que el "
              "puerto COM3 no esté en uso por otro programa CAT.");
    EXPECT_EQ(messages("CAT hamlib: RPRT -5").size(), 3u);
    auto failure = messages("CAT fallo definitivo");
    ASSERT_EQ(failure.size(), 1u);
    EXPECT_THAT(failure.front(), ::testing::HasSubstr(" polls_ok=0 polls_err=1 last_ok_hace=nunca "));
    EXPECT_THAT(messages("CAT: deteniendo rigctld"),
                ElementsAre(::testing::MatchesRegex("CAT: deteniendo rigctld — motivo=connect_verification_failed "
                                                    "pid=[0-9]+ uptime=0s polls_ok=0 polls_err=1 "
                                                    "socket_reconnects=0 tcp_errors_recovered=0")));
    EXPECT_THAT(messages("CAT: sesión iniciada"), ::testing::IsEmpty());
    expect_nothing_stored();
}

TEST_F(ConnectFailureTest, RigctldThatTakesNoSecondConnectionFailsTheConnection) {
    // A listener on 4532 that never accepts, with room for one waiting
    // connection: the start check's connection fills its queue, so the
    // session's connection gets no answer within the connect time-out.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const std::unique_ptr<const int, void (*)(const int*)> closer(&listener, [](const int* fd) { ::close(*fd); });
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(4532);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    app.use_script("exec sleep 600");

    auto connected = connect(state, app, "COM3", "1", "9600");
    ASSERT_FALSE(connected);
    EXPECT_THAT(connected.error(),
                StartsWith("No se pudo establecer la conexión CAT (No se pudo conectar con rigctld: "));
    EXPECT_THAT(connected.error(), ::testing::EndsWith(")."));
    EXPECT_THAT(messages("CAT: deteniendo rigctld"),
                ElementsAre(::testing::MatchesRegex("CAT: deteniendo rigctld — motivo=connect_verification_failed "
                                                    "pid=[0-9]+ uptime=0s polls_ok=0 polls_err=0 "
                                                    "socket_reconnects=0 tcp_errors_recovered=0")));
    EXPECT_THAT(messages("CAT fallo definitivo"), ::testing::IsEmpty());
    EXPECT_THAT(messages("CAT: sesión iniciada"), ::testing::IsEmpty());
    expect_nothing_stored();
}

}  // namespace
}  // namespace varlune::hamlib
