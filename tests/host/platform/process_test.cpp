// Child processes: exit codes, termination with and without cooperation,
// no terminal, no leaked descriptors, an end with the host, captured output.
#include "platform/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace varlune::platform {
namespace {

using ::testing::ElementsAre;

ChildProcess spawn_shell(const std::string& script) {
    auto child = ChildProcess::spawn("/bin/sh", {"-c", script});
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
}

TEST(ChildProcess, ReportsTheExitCodeOnceEnded) {
    ChildProcess child = spawn_shell("read _ < /dev/null; exit 3");
    EXPECT_EQ(child.wait(), 3);
    EXPECT_EQ(child.try_wait().value(), std::optional<int>(3)) << "the code stays known after the end";
    EXPECT_EQ(child.wait(), 3);
    EXPECT_FALSE(child.terminate()) << "no signal to a reaped pid";
}

TEST(ChildProcess, RunningChildTestsAsRunningAndTerminates) {
    ChildProcess child = spawn_shell("exec sleep 600");
    EXPECT_EQ(child.try_wait().value(), std::nullopt);
    EXPECT_TRUE(child.terminate());
    EXPECT_EQ(child.wait(), 128 + SIGTERM);
}

TEST(ChildProcess, ChildIgnoringTerminationIsKilled) {
    // An ignored signal stays ignored across exec.
    ChildProcess child = spawn_shell("trap '' TERM; exec sleep 600");
    // Signal only once the shell has set the trap and become sleep.
    for (;;) {
        std::ifstream comm("/proc/" + std::to_string(child.pid()) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "sleep") {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(child.terminate());
    EXPECT_EQ(child.wait(), 128 + SIGKILL);
}

TEST(ChildProcess, MissingProgram) {
    auto child = ChildProcess::spawn("/nonexistent/program", {});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

// What a probe script prints about itself: its stat line, then its descriptors.
std::string probe_output_of_spawned_child(const std::string& script) {
    const auto file = std::filesystem::temp_directory_path() / ("varlune-probe-" + std::to_string(::getpid()));
    auto child = ChildProcess::spawn("/bin/sh", {"-c", "exec > '" + file.string() + "'; " + script});
    EXPECT_TRUE(child) << child.error();
    if (!child) {
        return {};
    }
    EXPECT_EQ(child->wait(), 0);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(file);
    return text.str();
}

// What a detached start's probe script wrote to its file, once it is there.
std::string probe_output_of_detached_start(const std::string& script,
                                           const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    const auto file = std::filesystem::temp_directory_path() / ("varlune-detached-" + std::to_string(::getpid()));
    std::filesystem::remove(file);
    ProgramStart start;
    start.program = "sh";  // looked up in PATH, as the desktop's handlers are
    start.search_path = true;
    start.args = {"-c", "exec > '" + file.string() + ".part'; " + script + "; mv '" + file.string() + ".part' '" +
                            file.string() + "'"};
    start.environment = environment;
    start.detached = true;
    start.standard_input = StreamTarget::null();
    start.standard_output = StreamTarget::null();
    start.standard_error = StreamTarget::null();
    auto started = start_program(start);
    EXPECT_TRUE(started) << started.error();
    for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(file);
    return text.str();
}

// Every way the host starts a program gives the child its own session, no
// terminal and only standard input, output and error, whatever the host
// holds open without close-on-exec (libraries' sockets, a pipe, a file).
TEST(ChildProcess, HasNoTerminalAndOnlyTheStandardDescriptors) {
    const std::string probe = "cat /proc/$$/stat; ls /proc/$$/fd";
    for (const char* way : {"run_and_capture", "ChildProcess::spawn", "detached start"}) {
        SCOPED_TRACE(way);
        int leaky[2];
        ASSERT_EQ(::pipe(leaky), 0);                        // deliberately without close-on-exec
        const int high = ::fcntl(leaky[0], F_DUPFD, 1500);  // above the old 1024 limit
        ASSERT_GE(high, 1500);
        const int file = ::open("/proc/self/status", O_RDONLY);  // without close-on-exec either
        std::string output;
        if (std::string_view(way) == "run_and_capture") {
            auto run = run_and_capture("/bin/sh", {"-c", probe});
            ASSERT_TRUE(run) << run.error();
            output = run->standard_output;
        } else if (std::string_view(way) == "ChildProcess::spawn") {
            output = probe_output_of_spawned_child(probe);
        } else {
            output = probe_output_of_detached_start(probe);
        }
        for (int fd : {leaky[0], leaky[1], high, file}) {
            ::close(fd);
        }
        std::istringstream out(output);
        std::string stat_line;
        std::getline(out, stat_line);
        ASSERT_NE(stat_line.rfind(')'), std::string::npos) << output;
        // Fields after "(comm)": state ppid pgrp session tty_nr
        std::istringstream fields(stat_line.substr(stat_line.rfind(')') + 2));
        std::string state, ppid, pgrp, session, tty;
        fields >> state >> ppid >> pgrp >> session >> tty;
        if (std::string_view(way) == "detached start") {
            // Started through a session leader that has ended: a session of
            // its own, which it does not lead (so it can never acquire a
            // terminal).
            EXPECT_NE(session, std::to_string(::getsid(0)));
        } else {
            EXPECT_EQ(session, stat_line.substr(0, stat_line.find(' '))) << "leads its own session";
        }
        EXPECT_EQ(tty, "0") << "no controlling terminal";
        std::vector<std::string> fds;
        for (std::string fd; std::getline(out, fd);) {
            fds.push_back(fd);
        }
        EXPECT_THAT(fds, ElementsAre("0", "1", "2"));
    }
}

TEST(ProgramStart, EnvironmentOverridesReplaceAndAddVariables) {
    ::setenv("VARLUNE_TEST_KEPT", "kept", 1);
    const std::string out =
        probe_output_of_detached_start("printf '%s|%s|%s' \"$TMPDIR\" \"$VARLUNE_TEST_KEPT\" \"$VARLUNE_TEST_NEW\"",
                                       {{"TMPDIR", "/var/tmp/varlune instalador"}, {"VARLUNE_TEST_NEW", "nuevo"}});
    EXPECT_EQ(out, "/var/tmp/varlune instalador|kept|nuevo");
    ::unsetenv("VARLUNE_TEST_KEPT");
}

TEST(ProgramStart, AProgramThatCannotBeExecutedIsAnErrorInEveryWay) {
    for (const bool detached : {false, true}) {
        ProgramStart start;
        start.program = "varlune-no-such-program";
        start.search_path = true;
        start.detached = detached;
        auto started = start_program(start);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
        start.program = "/";  // a folder
        EXPECT_EQ(start_program(start).error(), "Permission denied (os error 13)");
    }
}

TEST(ChildProcess, DroppingARunningChildEndsAndReapsIt) {
    int pid = 0;
    {
        ChildProcess child = spawn_shell("exec sleep 600");
        pid = static_cast<int>(child.pid());
    }
    // Reaped: the pid is no child of this process any more (no zombie left).
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // Moving a child over another ends the one it replaces.
    ChildProcess first = spawn_shell("exec sleep 600");
    const int first_pid = static_cast<int>(first.pid());
    first = spawn_shell("exit 0");
    EXPECT_EQ(::waitpid(first_pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(first.wait(), 0);
}

TEST(ChildProcess, StartsWithNoSignalBlockedWhateverTheStartingThreadBlocks) {
    // Toolkits block signals in their threads; a rigctld started from such a
    // thread must still end on SIGTERM, not only after the SIGKILL grace.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    ChildProcess child = spawn_shell("exec sleep 600");
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_TRUE(child.terminate());
    EXPECT_EQ(child.wait(), 128 + SIGTERM);
}

TEST(ChildProcess, EndsWhenTheHostDiesWithoutStoppingIt) {
    // This test adopts orphans, so that it can reap the child of the "host"
    // it kills and see how that child ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        ::close(report[0]);
        auto child = ChildProcess::spawn("/bin/sleep", {"600"});
        const int pid = child ? static_cast<int>(child->pid()) : -1;
        (void)!::write(report[1], &pid, sizeof pid);
        for (;;) {
            ::pause();
        }
    }
    ::close(report[1]);
    int child_pid = -1;
    ASSERT_EQ(::read(report[0], &child_pid, sizeof child_pid), static_cast<ssize_t>(sizeof child_pid));
    ::close(report[0]);
    ASSERT_GT(child_pid, 0);

    ::kill(host, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(host, &status, 0), host);

    pid_t reaped = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((reaped = ::waitpid(child_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (reaped == 0) {
        ::kill(child_pid, SIGKILL);
        ::waitpid(child_pid, &status, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(reaped, child_pid) << "the child outlived its host";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(RunAndCapture, StandardOutputAndExitCode) {
    auto run = run_and_capture("/bin/sh", {"-c", "printf 'a\\r\\nb'; echo noise >&2; exit 2"});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->standard_output, "a\r\nb");
    EXPECT_EQ(run->exit_code, 2);

    const std::string big(1 << 20, 'x');  // more than a pipe holds
    auto large = run_and_capture("/bin/sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' x"});
    ASSERT_TRUE(large) << large.error();
    EXPECT_EQ(large->standard_output, big);

    EXPECT_EQ(run_and_capture("/nonexistent/program", {}).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace varlune::platform
