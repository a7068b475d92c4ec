// Child processes: exit codes, termination with and without cooperation,
// no terminal, no leaked descriptors, captured output.
#include "platform/linux/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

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

TEST(ChildProcess, HasNoTerminalAndOnlyTheStandardDescriptors) {
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0);  // deliberately without close-on-exec
    auto run = run_and_capture("/bin/sh", {"-c", "cat /proc/$$/stat; ls /proc/$$/fd"});
    ::close(leaky[0]);
    ::close(leaky[1]);
    ASSERT_TRUE(run) << run.error();
    std::istringstream out(run->standard_output);
    std::string stat_line;
    std::getline(out, stat_line);
    // Fields after "(comm)": state ppid pgrp session tty_nr
    std::istringstream fields(stat_line.substr(stat_line.rfind(')') + 2));
    std::string state, ppid, pgrp, session, tty;
    fields >> state >> ppid >> pgrp >> session >> tty;
    EXPECT_EQ(session, stat_line.substr(0, stat_line.find(' '))) << "leads its own session";
    EXPECT_EQ(tty, "0") << "no controlling terminal";
    std::vector<std::string> fds;
    for (std::string fd; std::getline(out, fd);) {
        fds.push_back(fd);
    }
    EXPECT_THAT(fds, ElementsAre("0", "1", "2"));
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
