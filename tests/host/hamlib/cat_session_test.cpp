// Polling with recovery against scripted fake rigctld servers: status
// answers, lost connections, a dead rigctld, a vanished serial port, and the
// exact log lines each case leaves.
#include "hamlib/cat_session.hpp"
#include "hamlib/rig_state.hpp"
#include "rig_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varlune::hamlib {
namespace {

using test::FakeClient;
using test::FakeRigctld;
using test::LogCapture;
using test::LogLine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// The record's start is put 125 seconds in the past, so every heartbeat and failure line these
// tests expect reads uptime=125s.
constexpr auto SESSION_AGE = std::chrono::seconds(125);

// Each test gets a fresh log capture, a live process held in rigctld, a session record and an
// empty connection slot. poll hands all of these to poll_cat_with_recovery, which updates record
// and connection in place, so later checks read the counters it left.
class CatPollTest : public ::testing::Test {
protected:
    CatPollTest() {
        record.modelo = "1";
        record.com = "/dev/ttyUSB0";
        record.baud = "9600";
        // rigctld_pid in the log lines is this process's pid. Whether it still runs decides
        // rigctld_vivo; DeadRigctldFailsAtOnce kills it to get vivo=false.
        record.pid = rigctld.get().pid();
        record.started_at = CatSession::Clock::now() - SESSION_AGE;
    }

    std::expected<CatData, std::string> poll(const FakeRigctld& server) {
        // The serial-port check answers present only while port_present is set and the name equals
        // record.com. VanishedSerialPortFailsAtOnce clears the flag to get com_listado=false.
        return poll_cat_with_recovery(server.port(), connection, record, rigctld.get(),
                                      [this](const std::string& name) { return port_present && name == record.com; });
    }
    std::vector<std::string> messages(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const LogLine& line : logs.starting_with(prefix)) {
            found.push_back(line.message);
        }
        return found;
    }
    // Builds the expected final failure line from the record's current counters, so it must be
    // called after the poll. last_ok_hace defaults to "nunca", the text used when no poll has ever
    // succeeded. uptime and com are fixed to SESSION_AGE and record.com.
    std::string error_line(std::string_view categoria, std::string_view error, std::string_view vivo, bool com_listado,
                           std::string_view last_ok_hace = "nunca") const {
        return fmt::format(
            "CAT fallo definitivo: categoria={} error=\"{}\" rigctld_pid={} rigctld_vivo={} com=/dev/ttyUSB0 "
            "com_listado={} uptime=125s polls_ok={} polls_err={} last_ok_hace={} socket_reconnects={} "
            "tcp_errors_recovered={}",
            categoria, error, record.pid, vivo, com_listado, record.polls_ok, record.polls_err, last_ok_hace,
            record.socket_reconnects, record.tcp_errors_recovered);
    }

    LogCapture logs;
    test::StandInProcess rigctld;
    CatSession record;
    // Empty at the start; tests that need a connection already open before the first poll emplace
    // one themselves.
    std::optional<RigctldConnection> connection;
    bool port_present = true;
};

// Answers every command with the given line.
FakeRigctld::Script answer_always(std::string line) {
    // Sends the same line after every command until read_command returns an empty string.
    return [line](FakeClient& client, int) {
        while (!client.read_command().empty()) {
            client.send(line);
        }
    };
}

// Closes the first `broken` connections after their first command, then
// behaves like a healthy rig.
FakeRigctld::Script break_first(int broken) {
    // index counts the server's connections from 0. Connections below `broken` read one command
    // and return unanswered, which the poll reports as "rigctld cerró la conexión (EOF)".
    return [broken](FakeClient& client, int index) {
        if (index < broken) {
            client.read_command();
            return;
        }
        test::answer_healthy(client);
    };
}

TEST_F(CatPollTest, HealthyPollGivesTheRadioDataAndTheFirstHeartbeat) {
    FakeRigctld server([](FakeClient& client, int) { test::answer_healthy(client); });
    auto data = poll(server);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(data->freq_hz, 14074000.0);
    EXPECT_EQ(data->mode, "USB");
    EXPECT_EQ(data->band, "20m");
    EXPECT_EQ(record.polls_ok, 1u);
    EXPECT_TRUE(record.last_ok);
    // freq=14.074 is freq_hz 14074000 shown in MHz with three decimals. last_ok=0.0s because the
    // good poll has only just happened.
    EXPECT_THAT(messages("CAT heartbeat"),
                ElementsAre(fmt::format("CAT heartbeat: uptime=125s polls_ok=1 polls_err=0 last_ok=0.0s freq=14.074 "
                                        "mode=USB modelo=1 com=/dev/ttyUSB0 baud=9600 rigctld_pid={} alive=true "
                                        "socket_reconnects=0 tcp_errors_recovered=0",
                                        record.pid)));
    EXPECT_EQ(logs.starting_with("CAT heartbeat").front().target, "varlune_desktop::hamlib");

    // The next poll within the minute logs none; one whose last heartbeat is
    // a minute old logs the next.
    ASSERT_TRUE(poll(server));
    EXPECT_EQ(messages("CAT heartbeat").size(), 1u);
    // With no heartbeat logged since the first, a second poll adds none. Moving last_heartbeat
    // back 60 seconds makes the third poll log one, and polls_ok=3 counts all three polls.
    // connections()==1 shows that every poll reused the first connection.
    record.last_heartbeat = CatSession::Clock::now() - std::chrono::seconds(60);
    ASSERT_TRUE(poll(server));
    EXPECT_EQ(messages("CAT heartbeat").size(), 2u);
    EXPECT_THAT(messages("CAT heartbeat").back(), ::testing::HasSubstr(" polls_ok=3 "));
    EXPECT_EQ(server.connections(), 1);
}

// RPRT -5 on every command uses up the three attempts, each logged as a warning numbered 1/3 to
// 3/3. One error line closes the poll, and polls_err grows by one per poll, not per attempt.
// socket_reconnects stays 0.
TEST_F(CatPollTest, StatusAnswerThreeTimesFailsAsHamlibWithoutReconnecting) {
    FakeRigctld server(answer_always("RPRT -5\n"));
    auto data = poll(server);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), "[hamlib] RPRT -5: timeout de comunicación (Hamlib↔radio)");
    EXPECT_THAT(messages("CAT hamlib"),
                ElementsAre("CAT hamlib: RPRT -5 (timeout de comunicación (Hamlib↔radio)) — intento 1/3",
                            "CAT hamlib: RPRT -5 (timeout de comunicación (Hamlib↔radio)) — intento 2/3",
                            "CAT hamlib: RPRT -5 (timeout de comunicación (Hamlib↔radio)) — intento 3/3"));
    for (const LogLine& line : logs.starting_with("CAT hamlib")) {
        EXPECT_EQ(line.level, log::Level::Warn);
    }
    EXPECT_THAT(messages("CAT fallo definitivo"),
                ElementsAre(error_line("hamlib", "RPRT -5: timeout de comunicación (Hamlib↔radio)", "true", true)));
    EXPECT_EQ(logs.starting_with("CAT fallo definitivo").front().level, log::Level::Error);
    EXPECT_EQ(record.polls_err, 1u);
    EXPECT_EQ(record.socket_reconnects, 0u);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_TRUE(connection) << "a status answer leaves the connection in place";
    EXPECT_THAT(messages("CAT heartbeat"), IsEmpty());
}

// One RPRT -9, then healthy answers on the same connection. The status answer counts as a
// recovered error (tcp_errors_recovered=1), but it causes no reconnect (socket_reconnects=0, one
// connection).
TEST_F(CatPollTest, StatusThenSuccessCountsARecovery) {
    FakeRigctld server([](FakeClient& client, int) {
        client.read_command();
        client.send("RPRT -9\n");
        test::answer_healthy(client);
    });
    auto data = poll(server);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(data->freq_hz, 14074000.0);
    EXPECT_THAT(messages("CAT TCP: reconexión exitosa"), ElementsAre("CAT TCP: reconexión exitosa"));
    EXPECT_THAT(messages("CAT: sesión recuperada"), ElementsAre("CAT: sesión recuperada"));
    EXPECT_EQ(logs.starting_with("CAT TCP: reconexión exitosa").front().level, log::Level::Warn);
    EXPECT_EQ(logs.starting_with("CAT: sesión recuperada").front().level, log::Level::Info);
    EXPECT_EQ(record.tcp_errors_recovered, 1u);
    EXPECT_EQ(record.socket_reconnects, 0u);
    EXPECT_EQ(record.polls_ok, 1u);
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(CatPollTest, ConnectionBrokenOnceIsReopened) {
    FakeRigctld server(break_first(1));
    // The test opens connection 0 itself. break_first(1) breaks it, so the poll opens connection
    // 1; that counts once as a reconnect and once as a recovery.
    connection.emplace(*open_rigctld_connection(server.port()));
    auto data = poll(server);
    ASSERT_TRUE(data) << data.error();
    EXPECT_THAT(messages("CAT TCP: conexión perdida"),
                ElementsAre("CAT TCP: conexión perdida (rigctld cerró la conexión (EOF))"));
    EXPECT_EQ(record.socket_reconnects, 1u);
    EXPECT_EQ(record.tcp_errors_recovered, 1u);
    EXPECT_EQ(server.connections(), 2);
}

// Connecting an empty slot is part of the poll itself, not a recovery from an error.
TEST_F(CatPollTest, EmptySlotIsConnectedFirst) {
    FakeRigctld server([](FakeClient& client, int) { test::answer_healthy(client); });
    ASSERT_FALSE(connection);
    ASSERT_TRUE(poll(server));
    EXPECT_TRUE(connection);
    EXPECT_EQ(record.tcp_errors_recovered, 0u) << "a first connect is no recovery";
}

// A non-numeric frequency answer ("catorce") is logged as a lost connection with its own reason,
// and the poll moves on to a new connection. connections()==2 shows that the second connection
// then answers.
TEST_F(CatPollTest, InvalidFrequencyIsADataFailure) {
    FakeRigctld server([](FakeClient& client, int index) {
        if (index == 0) {
            client.read_command();
            client.send("catorce\n");
            client.hold();
            return;
        }
        test::answer_healthy(client);
    });
    auto data = poll(server);
    ASSERT_TRUE(data) << data.error();
    EXPECT_THAT(messages("CAT TCP: conexión perdida"),
                ElementsAre("CAT TCP: conexión perdida (Frecuencia inválida recibida de rigctld)"));
    EXPECT_EQ(server.connections(), 2);
}

// break_first(1000) breaks every connection. Three attempts give three "conexión perdida" lines
// and three reconnects, and the slot is left empty. The failure is classed tcp with a fixed text.
TEST_F(CatPollTest, BrokenOnEveryAttemptFailsAsTcp) {
    FakeRigctld server(break_first(1000));
    auto data = poll(server);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), "[tcp] sin conexión tras reintentos acotados");
    EXPECT_EQ(messages("CAT TCP: conexión perdida").size(), 3u);
    EXPECT_EQ(record.socket_reconnects, 3u);
    EXPECT_FALSE(connection);
    EXPECT_THAT(messages("CAT fallo definitivo"),
                ElementsAre(error_line("tcp", "sin conexión tras reintentos acotados", "true", true)));
}

TEST_F(CatPollTest, LastAttemptUnableToConnectFailsAsDesconocido) {
    // The script needs the server that runs it, so the pointer is set only after construction. The
    // script runs on the first command, which the poll sends later.
    FakeRigctld* server_ptr = nullptr;
    FakeRigctld server([&server_ptr](FakeClient& client, int) {
        client.read_command();
        // Once the port is closed, the reconnect is refused. That error is passed through under
        // the category desconocido, after a single reconnect.
        server_ptr->stop_listening();  // rigctld's port is gone from now on
    });
    server_ptr = &server;
    connection.emplace(*open_rigctld_connection(server.port()));
    auto data = poll(server);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), "[desconocido] No se pudo conectar con rigctld: Connection refused (os error 111)");
    EXPECT_EQ(record.socket_reconnects, 1u);
    EXPECT_EQ(messages("CAT fallo definitivo").size(), 1u);
}

// With the serial port gone, the first EOF ends the poll at once as com_desaparecido. No "conexión
// perdida" line is logged and no second connection is made.
TEST_F(CatPollTest, VanishedSerialPortFailsAtOnce) {
    FakeRigctld server(break_first(1000));
    connection.emplace(*open_rigctld_connection(server.port()));
    port_present = false;
    auto data = poll(server);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), "[com_desaparecido] rigctld cerró la conexión (EOF)");
    EXPECT_THAT(messages("CAT TCP: conexión perdida"), IsEmpty());
    EXPECT_EQ(server.connections(), 1);
    EXPECT_THAT(messages("CAT fallo definitivo"),
                ElementsAre(error_line("com_desaparecido", "rigctld cerró la conexión (EOF)", "true", false)));
}

// With rigctld's process dead, the first EOF ends the poll at once as rigctld_muerto with
// rigctld_vivo=false, and no reconnect is tried.
TEST_F(CatPollTest, DeadRigctldFailsAtOnce) {
    FakeRigctld server(break_first(1000));
    connection.emplace(*open_rigctld_connection(server.port()));
    rigctld.kill_and_reap();
    auto data = poll(server);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), "[rigctld_muerto] rigctld cerró la conexión (EOF)");
    EXPECT_EQ(server.connections(), 1);
    EXPECT_THAT(messages("CAT fallo definitivo"),
                ElementsAre(error_line("rigctld_muerto", "rigctld cerró la conexión (EOF)", "false", true)));
}

// After one good poll, the failure line gives last_ok_hace as seconds with one decimal instead of
// "nunca". It counts polls_ok=1 and polls_err=1.
TEST_F(CatPollTest, FailureAfterSuccessReportsTheAgeOfTheLastGoodPoll) {
    FakeRigctld server([](FakeClient& client, int index) {
        if (index == 0) {
            test::answer_healthy(client);
        } else {
            answer_always("RPRT -20\n")(client, index);
        }
    });
    ASSERT_TRUE(poll(server));
    // Emptying the slot makes the next poll open connection 1, which answers only RPRT -20.
    connection.reset();  // the next poll reaches the rig that no longer answers
    auto data = poll(server);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), "[hamlib] RPRT -20: el equipo no está encendido");
    EXPECT_THAT(messages("CAT fallo definitivo").front(),
                MatchesRegex(".* polls_ok=1 polls_err=1 last_ok_hace=[0-9]+\\.[0-9]s socket_reconnects=0 .*"));
}

}  // namespace
}  // namespace varlune::hamlib

namespace varlune::hamlib {
namespace {

// get_cat_data reports the first missing piece in this order: TCP port, rigctld process, CAT
// session. Each step fills one slot and uncovers the next refusal.
TEST(GetCatData, RefusesWhenASlotIsMissing) {
    RigState state{[](const std::string&) { return true; }};
    EXPECT_EQ(get_cat_data(state), std::unexpected(std::string("No conectado")));

    *test::RigStateProbe::tcp_port(state) = RIGCTLD_TCP_PORT;
    EXPECT_EQ(get_cat_data(state), std::unexpected(std::string("Sin proceso rigctld activo")));

    // A sleeping child fills the process slot with something that stays alive for the whole test.
    auto child = platform::ChildProcess::spawn("/bin/sleep", {"600"});
    ASSERT_TRUE(child) << child.error();
    test::RigStateProbe::process(state)->emplace(std::move(*child));
    EXPECT_EQ(get_cat_data(state), std::unexpected(std::string("Sin sesión CAT activa")));

    test::LogCapture logs;
    // With no session registered, disconnect still logs its reason and empties both the process
    // slot and the port slot.
    disconnect(state, "logout");
    EXPECT_EQ(logs.lines().front().message, "CAT: deteniendo rigctld — motivo=logout (sin sesión registrada)");
    EXPECT_FALSE(test::RigStateProbe::process(state)->has_value());
    EXPECT_FALSE(test::RigStateProbe::tcp_port(state)->has_value());
}

}  // namespace
}  // namespace varlune::hamlib
