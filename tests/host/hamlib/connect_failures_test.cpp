// connect when the program started as rigctld runs and passes the start check
// but the session cannot go on: a stand-in takes rigctld's place on 4532.
#include "hamlib/rig_commands.hpp"
#include "hamlib/rig_state.hpp"
#include "rig_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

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
        EXPECT_FALSE(test::RigStateProbe::process(state)->has_value());
        EXPECT_FALSE(test::RigStateProbe::session(state)->has_value());
        EXPECT_FALSE(test::RigStateProbe::connection(state)->has_value());
        EXPECT_FALSE(test::RigStateProbe::tcp_port(state)->has_value());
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
    app.use_rig_script(
        fmt::format("exec socat TCP-LISTEN:4532,bind=127.0.0.1,reuseaddr,fork EXEC:{}", responder.string()));
    auto connected = connect(state, app.resource_dir(), "COM3", "1", "9600");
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
    // The daemon listens on 4532 and never accepts, with room for one waiting
    // connection: the start check's connection fills its queue, so the
    // session's connection gets no answer within the connect time-out.
    app.use_rig_script(fmt::format("exec '{}' 4532 0", VARLUNE_HOLD_PORT));

    auto connected = connect(state, app.resource_dir(), "COM3", "1", "9600");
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

TEST_F(ConnectFailureTest, PortHeldByAnotherProgramIsReportedAndNothingIsKept) {
    // Another program listens on 4532 before "Conectar". The real rigctld
    // cannot listen and ends at once; a daemon that is slow to listen lets
    // the start check reach the other program. Neither session may go on
    // talking to that program.
    const struct {
        const char* what;
        std::function<void()> install;
    } cases[] = {
        {"rigctld that cannot listen", [this] { app.use_real_rigctld(); }},
        {"daemon still starting", [this] { app.use_rig_script("exec sleep 600"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(app.rigctld_path());
        c.install();
        logs.clear();
        test::PortHolderProgram other(4532);
        auto connected = connect(state, app.resource_dir(), "COM3", "1", "9600");
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error(), "El puerto 4532 ya está en uso por otro programa");
        EXPECT_THAT(messages("CAT: sesión iniciada"), ::testing::IsEmpty());
        expect_nothing_stored();
        EXPECT_EQ(get_cat_data(state), std::unexpected(std::string("No conectado")));
    }
    // The daemon of the second case was stopped: only hold_port was left on 4532.
    EXPECT_EQ(platform::loopback_port_holder(4532, 0), platform::PortHolder::Nobody);
}

}  // namespace
}  // namespace varlune::hamlib
