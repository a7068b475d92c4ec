// The rigctld program: catalogue runs (with stand-in scripts and the real
// program), starting and verifying the daemon, stopping it, port names.
#include "hamlib/rigctld_process.hpp"
#include "hamlib/rig_commands.hpp"
#include "hamlib/rig_state.hpp"
#include "rig_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace varlune::hamlib {
namespace {

using test::LogCapture;
using test::TestApp;
using ::testing::ElementsAre;

// Reads the whole file in binary mode, so CR bytes and trailing blanks stay as they are for exact
// comparison. The pid file's trailing line feed is harmless to std::stoi.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Keeps only the message text of each record, in arrival order, so ElementsAre checks both the
// count and the order of log lines.
std::vector<std::string> messages(const LogCapture& logs) {
    std::vector<std::string> found;
    for (const auto& line : logs.lines()) {
        found.push_back(line.message);
    }
    return found;
}

// The fixture has CRLF line ends and an indented heading. Rows come back with their leading spaces
// but without the CR, and the heading is not among them.
TEST(ModelList, KeepsModelRowsWithTheirLeadingBlanks) {
    EXPECT_THAT(parse_rigctld_model_list(read_file(test::fixture("model_list_crlf_indented_heading.txt"))),
                ElementsAre("     1  Hamlib                 Dummy                   20221128.0      Stable      "
                            "RIG_MODEL_DUMMY",
                            "     2  Hamlib                 NET rigctl              20230106.0      Stable      "
                            "RIG_MODEL_NETRIGCTL",
                            "  1035  Yaesu                  FT-991                  20220529.0      Stable      "
                            "RIG_MODEL_FT991"));
    EXPECT_THAT(parse_rigctld_model_list("a\r\rb\n"), ElementsAre("a\r\rb"));  // only CR before LF is a line end
    // The first line is dropped as a heading, while the indented "  x" that follows it is kept
    // whole, spaces included.
    EXPECT_THAT(parse_rigctld_model_list("Rig #1 Hamlib\n  x\n"), ElementsAre("  x"));
}

// The script records its arguments in `args` and then prints the fixture, so this checks both the
// three parsed rows and that list_rig_models passes "-l" and nothing else.
TEST(ListRigModels, RunsRigctldWithDashL) {
    TestApp app;
    const auto args_file = app.resource_dir() / "args";
    app.use_script(fmt::format("printf '%s\\n' \"$@\" > '{}'\ncat '{}'", args_file.string(),
                               test::fixture("model_list_crlf_indented_heading.txt")));
    auto rows = list_rig_models(app.resource_dir());
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->size(), 3u);
    EXPECT_THAT(read_lines(args_file), ElementsAre("-l"));
}

TEST(ListRigModels, Failures) {
    TestApp heading_only;
    // Exit status 0 with only a heading is still a failure: an empty catalogue becomes an error,
    // not an empty vector.
    heading_only.use_script(fmt::format("cat '{}'; exit 0", test::fixture("model_list_heading_only.txt")));
    EXPECT_EQ(list_rig_models(heading_only.resource_dir()),
              std::unexpected(std::string("rigctld no devolvió ningún modelo (-l vacío)")));

    // No use_* call was made, so the resource path has no rigctld file and spawning fails with
    // ENOENT. Each error names the flag of the run it attempted.
    TestApp missing;  // no rigctld in its resources
    EXPECT_EQ(list_rig_models(missing.resource_dir()),
              std::unexpected(std::string("No se pudo ejecutar rigctld -l: No such file or directory (os error 2)")));
    EXPECT_EQ(get_rig_caps(missing.resource_dir(), "1"),
              std::unexpected(std::string("No se pudo ejecutar rigctld -u: No such file or directory (os error 2)")));
}

TEST(GetRigCaps, WholeOutputOnSuccessAndTheModelTextOtherwise) {
    TestApp app;
    const auto args_file = app.resource_dir() / "args";
    // The script exits 2 unless its second argument is 1035, so "999999" makes a failing run.
    // get_rig_caps reports that as an invalid model. The final echo adds a "  " line to show the
    // output is not trimmed.
    app.use_script(fmt::format("printf '%s\\n' \"$@\" > '{}'\n[ \"$2\" = 1035 ] || exit 2\ncat '{}'\necho '  '",
                               args_file.string(), test::fixture("caps_serial_rig.txt")));
    auto caps = get_rig_caps(app.resource_dir(), "1035");
    ASSERT_TRUE(caps) << caps.error();
    EXPECT_EQ(*caps, read_file(test::fixture("caps_serial_rig.txt")) + "  \n") << "untrimmed";
    EXPECT_THAT(read_lines(args_file), ElementsAre("-m", "1035", "-u"));
    EXPECT_EQ(get_rig_caps(app.resource_dir(), "999999"),
              std::unexpected(std::string("Modelo Hamlib 999999 inválido o no soportado.")));
}

// Runs /usr/bin/rigctld through a symlink. Every real row must have lost its trailing blanks and
// must not be the "Rig #" heading.
TEST(RealRigctldCatalogue, ListsTheDummyAndRefusesAnUnknownModel) {
    TestApp app;
    app.use_real_rigctld();
    auto rows = list_rig_models(app.resource_dir());
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_THAT(*rows, ::testing::Contains(::testing::MatchesRegex(" +1 +Hamlib +Dummy .*")));
    for (const std::string& row : *rows) {
        EXPECT_FALSE(row.ends_with(' ')) << row;
        EXPECT_EQ(row.find("Rig #"), std::string::npos);
    }

    auto caps = get_rig_caps(app.resource_dir(), "1");
    ASSERT_TRUE(caps) << caps.error();
    EXPECT_THAT(*caps, ::testing::HasSubstr("Model name:\tDummy\n"));
    EXPECT_THAT(*caps, ::testing::HasSubstr("Port type:"));
    EXPECT_EQ(get_rig_caps(app.resource_dir(), "999999"),
              std::unexpected(std::string("Modelo Hamlib 999999 inválido o no soportado.")));
}

TEST(StartRigctld, ProgramThatCannotStart) {
    // Spawning fails before any port is touched, so no Port4532Lock is taken here.
    auto started = start_rigctld("/nonexistent/rigctld", "COM3", "1", "9600");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No se pudo iniciar rigctld: No such file or directory (os error 2)");
}

TEST(StartRigctld, ProgramThatExitsAtOnceFailsConnectWithItsCode) {
    // connect uses the fixed port 4532, hence the lock. use_rig_script answers the "-u"
    // capabilities run first, and the daemon run then exits with code 1.
    test::Port4532Lock port_lock;
    LogCapture logs;
    TestApp app;
    app.use_rig_script("exit 1");
    RigState state;
    auto connected = connect(state, app.resource_dir(), "COM3", "1", "9600");
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(),
              "rigctld terminó inmediatamente (código 1). Verificá que el puerto COM3 no esté en uso por otro "
              "programa CAT.");
    // After the failure the process slot is left empty and the state reads as not connected. The
    // only log record is the connect attempt, under target "varlune_desktop".
    EXPECT_FALSE(test::RigStateProbe::process(state)->has_value());
    EXPECT_EQ(get_cat_data(state), std::unexpected(std::string("No conectado")));
    EXPECT_THAT(messages(logs), ElementsAre("CAT: conectando modelo Hamlib 1 en COM3 @ 9600 baud"));
    EXPECT_EQ(logs.lines().front().target, "varlune_desktop");
}

TEST(StartRigctld, ProgramThatNeverListensIsTerminated) {
    test::Port4532Lock port_lock;
    TestApp app;
    const auto args_file = app.resource_dir() / "args";
    const auto pid_file = app.resource_dir() / "pid";
    // exec replaces the shell with sleep, keeping the pid written to the file. That pid is
    // therefore the very process start_rigctld spawned, and it never listens.
    app.use_script(fmt::format("printf '%s\\n' \"$@\" > '{}'\necho $$ > '{}'\nexec sleep 30", args_file.string(),
                               pid_file.string()));
    auto started = start_rigctld(app.rigctld_path(), "/dev/ttyUSB0", "1035", "38400");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "rigctld no respondió en el puerto 4532: Connection refused (os error 111)");
    // Model, serial port, baud rate, then the loopback host and fixed port 4532, in this order.
    EXPECT_THAT(read_lines(args_file),
                ElementsAre("-m", "1035", "-r", "/dev/ttyUSB0", "-s", "38400", "-T", "127.0.0.1", "-t", "4532"));
    // Terminated and reaped: the pid no longer exists.
    const pid_t pid = std::stoi(read_file(pid_file));
    // kill(pid, 0) failing with ESRCH means no process or zombie with that pid remains, so
    // start_rigctld both terminated and reaped it.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(StopRigctld, ProcessThatHadAlreadyEnded) {
    LogCapture logs;
    auto process = platform::ChildProcess::spawn("/bin/true", {});
    ASSERT_TRUE(process) << process.error();
    // waitid with WNOWAIT leaves the ended child unreaped. stop_rigctld can then still collect it
    // and log exit code 0.
    test::wait_until_ended(process->pid());
    // A null session record yields the "sin sesión registrada" variant of the stop line.
    stop_rigctld(std::move(*process), nullptr, "unknown");
    EXPECT_THAT(messages(logs), ElementsAre("CAT: deteniendo rigctld — motivo=unknown (sin sesión registrada)",
                                            "CAT: rigctld ya había terminado antes del kill (código 0)"));
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.target, "varlune_desktop::hamlib");
        EXPECT_EQ(line.level, log::Level::Info);
    }
}

TEST(StopRigctld, RunningProcessWithASessionRecord) {
    LogCapture logs;
    auto process = platform::ChildProcess::spawn("/bin/sleep", {"600"});
    ASSERT_TRUE(process) << process.error();
    const std::uint32_t pid = process->pid();
    CatSession record;
    record.pid = pid;
    // started_at lies 3725 s in the past, so the stop line reports uptime=3725s. The four counters
    // then appear in the order set here.
    record.started_at = CatSession::Clock::now() - std::chrono::seconds(3725);
    record.polls_ok = 7;
    record.polls_err = 2;
    record.socket_reconnects = 1;
    record.tcp_errors_recovered = 4;
    stop_rigctld(std::move(*process), &record, "user_disconnect");
    EXPECT_THAT(messages(logs),
                ElementsAre(fmt::format("CAT: deteniendo rigctld — motivo=user_disconnect pid={} uptime=3725s "
                                        "polls_ok=7 polls_err=2 socket_reconnects=1 tcp_errors_recovered=4",
                                        pid),
                            "CAT: rigctld seguía vivo antes del kill"));
    // A failing kill(pid, 0) shows stop_rigctld killed the sleep and reaped it.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1) << "stopped and reaped";
}

TEST(SerialPortNames, SortedInNaturalOrder) {
    std::vector<std::string> names = {"COM3",         "COM10",        "COM4",       "/dev/ttyUSB10", "/dev/ttyUSB2",
                                      "/dev/ttyS10",  "/dev/ttyS1",   "/dev/ttyé",  "/dev/ttyz",     "/dev/ttyS01",
                                      "/dev/ttyACM0", "/dev/ttyUSB1", "/dev/ttyS2", "/dev/ttyUSB"};
    // Digit runs compare as numbers: COM4 < COM10 and ttyS2 < ttyS10. Other bytes compare as
    // bytes, so "/dev/..." precedes "COM..." and "/dev/ttyz" precedes the multibyte "/dev/ttyé".
    // "/dev/ttyUSB" without digits comes before "/dev/ttyUSB1", and "/dev/ttyS01" before
    // "/dev/ttyS1".
    sort_port_names(names);
    EXPECT_THAT(names, ElementsAre("/dev/ttyACM0", "/dev/ttyS01", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS10",
                                   "/dev/ttyUSB", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyz",
                                   "/dev/ttyé", "COM3", "COM4", "COM10"));
}

TEST(SerialPortNames, NaturalOrderIsStrictWeak) {
    // Long digit runs (beyond any integer type) and leading zeros.
    const std::vector<std::string> names = {
        "a9",  "a09", "a10", "a99999999999999999999999", "a100000000000000000000000", "a", "a0", "a00", "b",
        "a1b", "a1a", "a01b"};
    // Checks irreflexivity, and that for every distinct pair exactly one direction holds.
    // Transitivity is not checked here.
    for (const auto& x : names) {
        EXPECT_FALSE(port_name_less(x, x)) << x;
        for (const auto& y : names) {
            if (x != y) {
                EXPECT_NE(port_name_less(x, y), port_name_less(y, x)) << x << " / " << y;
            }
        }
    }
    // The digit runs are 24 and 25 digits long, beyond any integer type, so the comparison must
    // work on the digit text itself.
    EXPECT_TRUE(port_name_less("a99999999999999999999999", "a100000000000000000000000"));
}

TEST(SerialPortNames, ListedNamesMatchExactly) {
    // Depends on the host's serial devices; with none, the loop does nothing.
    auto names = list_ports();
    ASSERT_TRUE(names) << names.error();
    EXPECT_TRUE(std::is_sorted(names->begin(), names->end()));
    for (const std::string& name : *names) {
        EXPECT_TRUE(is_serial_port_listed(name)) << name;
        std::string upper = name;
        // The cast to unsigned char keeps std::toupper defined for bytes above 127. The
        // upper-cased copy must not match, so the lookup is case-sensitive.
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        EXPECT_FALSE(is_serial_port_listed(upper)) << upper;
    }
    EXPECT_FALSE(is_serial_port_listed("/dev/ttyVARLUNE-NOT-THERE"));
}

}  // namespace
}  // namespace varlune::hamlib
