// The CAT commands against the real rigctld (Hamlib's dummy rig, model 1),
// started by connect from the application's resources.
#include "hamlib/rig_commands.hpp"
#include "hamlib/rig_state.hpp"
#include "rig_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

namespace varlune::hamlib {
namespace {

using test::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The dummy rig ignores its serial port, so any name serves; the port check
// of failed polls is given the same name as present, which keeps the
// classification of failures what it would be with a real adapter.
const std::string PORT = "/dev/ttyVARLUNE0";

class RealRigctldTest : public ::testing::Test {
protected:
    RealRigctldTest() { app.use_real_rigctld(); }
    ~RealRigctldTest() override { disconnect(state, "test_teardown"); }

    std::vector<std::string> messages(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& line : logs.starting_with(prefix)) {
            found.push_back(line.message);
        }
        return found;
    }
    std::uint32_t session_pid() {
        auto session = test::RigStateProbe::session(state);
        return session->has_value() ? (*session)->pid : 0;
    }
    // Tunes the dummy rig through a second connection, as another program
    // would; each set command answers with the status line "RPRT 0".
    static void tune(const std::string& frequency, const std::string& mode) {
        auto other = open_rigctld_connection(4532);
        ASSERT_TRUE(other) << other.error();
        EXPECT_EQ(rigctld_exchange(*other, "F " + frequency, 1), std::unexpected(CatError::from_rprt(0)));
        EXPECT_EQ(rigctld_exchange(*other, "M " + mode, 1), std::unexpected(CatError::from_rprt(0)));
    }

    test::Port4532Lock port_lock;
    LogCapture logs;
    test::TestApp app;
    RigState state{[](const std::string& name) { return name == PORT; }};
};

TEST_F(RealRigctldTest, ConnectPollTuneAndDisconnect) {
    EXPECT_EQ(get_cat_data(state), std::unexpected(std::string("No conectado")));

    auto connected = connect(state, app.resource_dir(), PORT, "1", "9600");
    ASSERT_TRUE(connected) << connected.error();
    const std::uint32_t pid = session_pid();
    ASSERT_NE(pid, 0u);
    EXPECT_THAT(messages("CAT: conectando"),
                ElementsAre("CAT: conectando modelo Hamlib 1 en " + PORT + " @ 9600 baud"));
    EXPECT_THAT(messages("CAT: sesión iniciada"),
                ElementsAre(fmt::format("CAT: sesión iniciada — pid={} modelo=1 puerto={} baud=9600", pid, PORT)));
    EXPECT_EQ(logs.starting_with("CAT: sesión iniciada").front().target, "varlune_desktop");
    // The verification poll logs the session's first heartbeat.
    EXPECT_THAT(messages("CAT heartbeat"),
                ElementsAre(fmt::format("CAT heartbeat: uptime=0s polls_ok=1 polls_err=0 last_ok=0.0s freq=145.000 "
                                        "mode=FM modelo=1 com={} baud=9600 rigctld_pid={} alive=true "
                                        "socket_reconnects=0 tcp_errors_recovered=0",
                                        PORT, pid)));

    auto data = get_cat_data(state);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(data->freq_hz, 145000000.0);
    EXPECT_EQ(data->mode, "FM");
    EXPECT_EQ(data->band, "Fuera de banda");

    tune("14074000", "USB 2400");
    data = get_cat_data(state);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(cat_data_to_json(*data).dump(), R"({"freq_hz":14074000.0,"mode":"USB","band":"20m"})");

    EXPECT_EQ(connect(state, app.resource_dir(), PORT, "1", "9600"),
              std::unexpected(std::string("Ya hay una conexión activa. Desconectá primero.")));
    ASSERT_TRUE(get_cat_data(state)) << "the first session keeps working";
    EXPECT_EQ(session_pid(), pid);

    logs.clear();
    disconnect(state, "user_disconnect");
    EXPECT_THAT(messages(""),
                ElementsAre(fmt::format("CAT: deteniendo rigctld — motivo=user_disconnect pid={} uptime=0s "
                                        "polls_ok=4 polls_err=0 socket_reconnects=0 tcp_errors_recovered=0",
                                        pid),
                            "CAT: rigctld seguía vivo antes del kill"));
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1) << "rigctld stopped and reaped";
    EXPECT_EQ(get_cat_data(state), std::unexpected(std::string("No conectado")));

    logs.clear();
    disconnect(state, "user_disconnect");
    EXPECT_THAT(messages(""), IsEmpty()) << "nothing open, nothing logged";
}

TEST_F(RealRigctldTest, PortThatDoesNotFitTheModelStartsNothing) {
    // Model 1035 (FT-991) is serial ("Port type: RS-232"), model 2 (NET
    // rigctl) a network link, by the real rigctld's capabilities.
    const struct {
        const char* model;
        const char* port;
    } cases[] = {
        {"1035", "COM3"},
        {"1035", "/dev/ttyVARLUNE-NONE"},
        {"1035", "localhost:4532"},
        {"1035", "/etc/hostname"},
        {"2", "COM3"},
        {"2", "localhost"},
        {"2", "/dev/null"},
        {"2", "localhost:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.port);
        logs.clear();
        EXPECT_EQ(connect(state, app.resource_dir(), c.port, c.model, "9600"),
                  std::unexpected("Puerto no válido para este equipo: " + std::string(c.port)));
        EXPECT_FALSE(test::RigStateProbe::process(state)->has_value());
        EXPECT_THAT(messages("CAT: deteniendo rigctld"), IsEmpty()) << "no rigctld was started";
        EXPECT_THAT(messages("CAT: el puerto"), ::testing::SizeIs(1));
    }
    EXPECT_EQ(platform::loopback_port_holder(4532, 0), platform::PortHolder::Nobody);
}

TEST_F(RealRigctldTest, RigctldKilledFromOutside) {
    ASSERT_TRUE(connect(state, app.resource_dir(), PORT, "1", "9600"));
    const std::uint32_t pid = session_pid();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    test::wait_until_ended(pid);

    auto data = get_cat_data(state);
    ASSERT_FALSE(data);
    EXPECT_THAT(data.error(), ::testing::StartsWith("[rigctld_muerto] "));
    auto failure = messages("CAT fallo definitivo");
    ASSERT_EQ(failure.size(), 1u);
    EXPECT_THAT(failure.front(), ::testing::HasSubstr(fmt::format(" rigctld_pid={} rigctld_vivo=false com={} "
                                                                  "com_listado=true uptime=",
                                                                  pid, PORT)));

    logs.clear();
    disconnect(state, "cat_failure");
    // The connection counters are left out: when the first poll's connection
    // to the freshly started rigctld fails, the session reconnects and
    // recovers before the kill, and the line counts that (seen once in CI).
    EXPECT_THAT(messages(""),
                ElementsAre(::testing::AllOf(::testing::StartsWith(fmt::format(
                                                 "CAT: deteniendo rigctld — motivo=cat_failure pid={} uptime=", pid)),
                                             ::testing::HasSubstr(" polls_ok=1 polls_err=1 socket_reconnects=")),
                            "CAT: rigctld ya había terminado antes del kill (código 137)"));
}

TEST_F(RealRigctldTest, ShutdownStopsRigctldOnce) {
    ASSERT_TRUE(connect(state, app.resource_dir(), PORT, "1", "9600"));
    const std::uint32_t pid = session_pid();
    logs.clear();
    shutdown_rig_control(state);
    shutdown_rig_control(state);
    auto stops = messages("CAT: deteniendo rigctld");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_THAT(stops.front(),
                ::testing::StartsWith(fmt::format("CAT: deteniendo rigctld — motivo=app_shutdown pid={} ", pid)));
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
    EXPECT_EQ(get_cat_data(state), std::unexpected(std::string("Sin proceso rigctld activo")));
}

}  // namespace
}  // namespace varlune::hamlib
