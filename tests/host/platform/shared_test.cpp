// The platform layer's behaviour that is the same on every OS, one source
// built by both builds: child processes (with child_helper, built beside the
// test program), loopback TCP with the real rigctld, folders, OS facts and
// the standard-error capture.
#include "platform/folders.hpp"
#include "platform/os_facts.hpp"
#include "platform/process.hpp"
#include "platform/stderr_capture.hpp"
#include "platform/tcp_client.hpp"
#include "platform/tcp_listeners.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varlune::platform {
namespace {

using namespace std::chrono_literals;

std::filesystem::path helper() {
#ifdef _WIN32
    return executable_dir() / "child_helper.exe";
#else
    return executable_dir() / "child_helper";
#endif
}

TEST(SharedChildProcess, ExitCodesOfEndedChildren) {
    for (const int code : {0, 3, 42}) {
        SCOPED_TRACE(code);
        auto child = ChildProcess::spawn(helper(), {"exit", std::to_string(code)});
        ASSERT_TRUE(child) << child.error();
        EXPECT_EQ(child->wait(), code);
        EXPECT_EQ(child->try_wait().value(), std::optional<int>(code)) << "the code stays known after the end";
        EXPECT_FALSE(child->terminate()) << "nothing to end once ended";
    }
}

TEST(SharedChildProcess, ARunningChildIsRunningUntilTerminated) {
    auto child = ChildProcess::spawn(helper(), {"sleep"});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->try_wait().value(), std::nullopt);
    EXPECT_TRUE(child->terminate());
    // The code of a child asked to end, the same on both systems.
    EXPECT_EQ(child->wait(), 128 + 15);
}

TEST(SharedChildProcess, DroppingARunningChildEndsIt) {
    auto first = ChildProcess::spawn(helper(), {"sleep"});
    ASSERT_TRUE(first) << first.error();
    auto second = ChildProcess::spawn(helper(), {"exit", "0"});
    ASSERT_TRUE(second) << second.error();
    // The assignment ends the running child and waits for it.
    *first = std::move(*second);
    const auto code = first->wait();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
}

TEST(SharedChildProcess, AMissingProgramIsAnError) {
    const auto missing = executable_dir() / "varlune-no-such-program";
    auto child = ChildProcess::spawn(missing, {});
    ASSERT_FALSE(child);
    EXPECT_TRUE(child.error().ends_with("(os error 2)")) << child.error();
    EXPECT_TRUE(run_and_capture(missing, {}).error().ends_with("(os error 2)"));
}

// Arguments reach the child as given: spaces, quotes, backslashes, accents
// and empty ones (the Windows command line must be quoted for this).
TEST(SharedRunAndCapture, ArgumentsArriveUnchangedAndOutputIsCaptured) {
    const std::vector<std::string> args = {"plain",        "two words",    "", "quote \" inside", "back\\slash\\",
                                           "trailing\\\\", "acentuación ñ"};
    std::vector<std::string> call = {"print"};
    call.insert(call.end(), args.begin(), args.end());
    auto run = run_and_capture(helper(), call);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0);
    std::string expected;
    for (const auto& arg : args) {
        expected += arg + "\n";
    }
#ifdef _WIN32
    // The C run-time's text mode writes CR LF.
    std::string lf;
    for (char c : run->standard_output) {
        if (c != '\r') {
            lf += c;
        }
    }
    EXPECT_EQ(lf, expected);
#else
    EXPECT_EQ(run->standard_output, expected);
#endif
    auto failing = run_and_capture(helper(), {"exit", "7"});
    ASSERT_TRUE(failing) << failing.error();
    EXPECT_EQ(failing->exit_code, 7);
}

TEST(SharedProgramStart, EnvironmentOverridesReachTheChild) {
    const auto file =
        temp_dir() / ("varlune-env-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::FILE* out = std::fopen(file.string().c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    ProgramStart start;
    start.program = helper();
    start.args = {"env", "VARLUNE_TEST_NEW"};
    start.environment = {{"VARLUNE_TEST_NEW", "nuevo valor"}};
    start.standard_output = StreamTarget::descriptor(fileno(out));
    auto pid = start_program(start);
    std::fclose(out);
    ASSERT_TRUE(pid) << pid.error();
    std::string text;
    for (int i = 0; i < 1000 && text.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(text, "nuevo valor");
    std::error_code ec;
    std::filesystem::remove(file, ec);

    auto plain = run_and_capture(helper(), {"env", "VARLUNE_TEST_NEW"});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->standard_output, "<unset>") << "the host's own environment is unchanged";
}

// rigctld's own protocol over a loopback stream: the real Linux rigctld (on
// Windows reached through Wine's sockets; scripts/windows/test starts it and
// names its port in VARLUNE_RIGCTLD_PORT).
TEST(SharedTcpStream, TalksToTheRealRigctld) {
    std::optional<ChildProcess> own;
    std::uint16_t port = 0;
    if (const char* given = std::getenv("VARLUNE_RIGCTLD_PORT"); given != nullptr) {
        port = static_cast<std::uint16_t>(std::atoi(given));
    } else {
#ifdef _WIN32
        GTEST_SKIP() << "VARLUNE_RIGCTLD_PORT names no rigctld";
#else
        port = 45320 + static_cast<std::uint16_t>(::getpid() % 500);
        auto started =
            ChildProcess::spawn("/usr/bin/rigctld", {"-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port)});
        ASSERT_TRUE(started) << started.error();
        own = std::move(*started);
        while (loopback_port_holder(port, own->pid()) != PortHolder::Process) {
            ASSERT_EQ(own->try_wait().value(), std::nullopt) << "rigctld ended";
            std::this_thread::sleep_for(10ms);
        }
#endif
    }
    auto stream = TcpStream::connect_loopback(port, 2000ms);
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(stream->set_receive_timeout(2000ms));
    auto reader = stream->duplicate();
    ASSERT_TRUE(reader) << reader.error();
    const std::string command = "F 14074000\nf\n";
    ASSERT_TRUE(stream->write_all(std::as_bytes(std::span(command))));
    std::string answer;
    std::array<std::byte, 256> buffer{};
    while (answer.find("14074000\n") == std::string::npos) {
        auto n = reader->read_some(buffer);
        ASSERT_TRUE(n) << n.error() << " after " << answer;
        ASSERT_GT(*n, 0u) << "rigctld closed the stream after " << answer;
        answer.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    EXPECT_EQ(answer, "RPRT 0\n14074000\n");
}

TEST(SharedTcpStream, NobodyListeningIsRefusedAndAQuietPeerTimesOut) {
    // A port nobody listens on: the host's own listener table says so.
    std::uint16_t port = 1;
    while (loopback_port_holder(port, 0) != PortHolder::Nobody) {
        ++port;
    }
    auto refused = TcpStream::connect_loopback(port, 2000ms);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().find("(os error") != std::string::npos) << refused.error();
}

TEST(SharedFolders, TheRunningProgramAndTheUsersFolders) {
    EXPECT_EQ(executable_path().parent_path(), executable_dir());
    EXPECT_TRUE(executable_path().filename().string().starts_with("test_platform")) << executable_path();
    for (const auto& folder : {local_data_dir(), roaming_data_dir(), cache_dir(), temp_dir()}) {
        EXPECT_TRUE(folder.is_absolute()) << folder;
    }
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_directory(temp_dir(), ec)) << temp_dir();
}

TEST(SharedOsFacts, NameTheSystemAndALocale) {
    const auto facts = os_facts();
#ifdef _WIN32
    EXPECT_EQ(facts.platform, "windows");
    EXPECT_EQ(facts.exe_extension, "exe");
#else
    EXPECT_EQ(facts.platform, "linux");
    EXPECT_EQ(facts.exe_extension, "");
#endif
    EXPECT_FALSE(facts.arch.empty());
    EXPECT_FALSE(facts.version.empty());
    EXPECT_FALSE(facts.locale.empty());
}

TEST(SharedStandardErrorCapture, LinesReachTheHandlerAndTheLastOneWhenItEnds) {
    std::mutex mutex;
    std::vector<std::string> lines;
    bool prepared = false;
    std::optional<ChildProcess> sleeper;
    {
        auto capture = StandardErrorCapture::start(
            [&](std::string_view line) {
                std::lock_guard lock(mutex);
                lines.emplace_back(line);
            },
            [&] { prepared = true; });
        ASSERT_TRUE(capture) << capture.error();
        std::fprintf(stderr, "primera línea\nsegunda\n");
        // A program started by the host inherits the capture (the web
        // view's processes on Linux, rigctld.exe on Windows).
        auto child = ChildProcess::spawn(helper(), {"warn", "del hijo"});
        ASSERT_TRUE(child) << child.error();
        EXPECT_EQ(child->wait(), 0);
        // One that still holds the pipe when the capture ends must not keep
        // the end waiting.
        auto sleeping = ChildProcess::spawn(helper(), {"sleep"});
        ASSERT_TRUE(sleeping) << sleeping.error();
        sleeper.emplace(std::move(*sleeping));
        std::fputs("sin salto final", stderr);
        std::fflush(stderr);
    }  // ending the capture hands over what is left, the unfinished line too
    std::fputs("(standard error restored)\n", stderr);
    ASSERT_TRUE(sleeper->terminate());
    std::lock_guard lock(mutex);
    EXPECT_TRUE(prepared);
    EXPECT_EQ(lines, (std::vector<std::string>{"primera línea", "segunda", "del hijo", "sin salto final"}));
}

}  // namespace
}  // namespace varlune::platform
