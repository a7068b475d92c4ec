// Linux child processes: waiting, terminating and capturing output. Every
// start goes through start_program (process_start.cpp). Long-running children
// (ChildProcess) are tied to the host's life: they get SIGTERM when the host
// dies without stopping them, so a crash never leaves a rigctld holding the
// serial port and TCP port 4532.
#include "platform/process.hpp"
#include "common/try.hpp"
#include "platform/folders.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace varlune::platform {
namespace {

// How long a child gets to end after SIGTERM before it is killed.
constexpr auto TERMINATE_GRACE = std::chrono::milliseconds(1000);
constexpr auto TERMINATE_POLL = std::chrono::milliseconds(5);

int exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

std::expected<int, std::string> wait_pid_blocking(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t rc = waitpid(pid, &status, 0);
        if (rc == pid) {
            return exit_code_of(status);
        }
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        return std::unexpected(os_error_text(errno));
    }
}

}  // namespace

std::string os_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r returns the text, which may not be in `buffer`.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args) {
    ProgramStart start;
    start.program = program;
    start.args = args;
    start.end_with_host = true;
    return ChildProcess(TRY(start_program(start)));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)), m_exit_code(std::exchange(other.m_exit_code, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        end_and_reap();
        m_pid = std::exchange(other.m_pid, 0);
        m_exit_code = std::exchange(other.m_exit_code, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { end_and_reap(); }

void ChildProcess::end_and_reap() noexcept {
    if (m_pid == 0 || m_exit_code) {
        return;
    }
    try {
        (void)terminate();
        (void)wait();
    } catch (...) {
        // Out of memory while wording an error: the child is left as it is.
    }
}

std::expected<std::optional<int>, std::string> ChildProcess::try_wait() {
    if (m_exit_code) {
        return m_exit_code;
    }
    if (m_pid == 0) {
        return std::unexpected(std::string("no hay proceso"));
    }
    int status = 0;
    for (;;) {
        pid_t rc = waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
        if (rc == 0) {
            return std::optional<int>{};
        }
        if (rc == static_cast<pid_t>(m_pid)) {
            m_exit_code = exit_code_of(status);
            return m_exit_code;
        }
        if (errno == EINTR) {
            continue;
        }
        return std::unexpected(os_error_text(errno));
    }
}

std::expected<void, std::string> ChildProcess::terminate() {
    if (m_pid == 0) {
        return std::unexpected(std::string("no hay proceso"));
    }
    if (m_exit_code) {
        // Reaped already: the pid may belong to another process by now.
        return std::unexpected(os_error_text(ESRCH));
    }
    if (kill(static_cast<pid_t>(m_pid), SIGTERM) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    const auto deadline = std::chrono::steady_clock::now() + TERMINATE_GRACE;
    while (std::chrono::steady_clock::now() < deadline) {
        auto ended = try_wait();
        if (!ended || ended->has_value()) {
            return {};
        }
        std::this_thread::sleep_for(TERMINATE_POLL);
    }
    if (kill(static_cast<pid_t>(m_pid), SIGKILL) != 0 && errno != ESRCH) {
        return std::unexpected(os_error_text(errno));
    }
    return {};
}

std::expected<int, std::string> ChildProcess::wait() {
    if (m_exit_code) {
        return *m_exit_code;
    }
    if (m_pid == 0) {
        return std::unexpected(std::string("no hay proceso"));
    }
    auto code = wait_pid_blocking(static_cast<pid_t>(m_pid));
    if (code) {
        m_exit_code = *code;
    }
    return code;
}

std::expected<CapturedRun, std::string> run_and_capture(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    ProgramStart start;
    start.program = program;
    start.args = args;
    start.standard_output = StreamTarget::descriptor(fds[1]);
    start.standard_error = StreamTarget::null();
    auto pid = start_program(start);
    close(fds[1]);
    if (!pid) {
        close(fds[0]);
        return std::unexpected(pid.error());
    }

    CapturedRun run;
    int read_error = 0;
    char buffer[16384];
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            run.standard_output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            read_error = errno;
            break;
        }
    }
    // Closing the read end first lets a child still writing get SIGPIPE
    // instead of blocking forever on a full pipe.
    close(fds[0]);
    const int code = TRY(wait_pid_blocking(*pid));
    if (read_error != 0) {
        return std::unexpected(os_error_text(read_error));
    }
    run.exit_code = code;
    return run;
}

}  // namespace varlune::platform

namespace varlune::platform {

std::string run_again(const std::vector<std::string>& args) {
    const auto self = executable_path();
    std::vector<char*> argv;
    // argv[0] as this run was given it (glibc keeps it).
    argv.push_back(program_invocation_name);
    std::vector<std::string> owned(args);
    for (auto& arg : owned) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    return os_error_text(errno);
}

}  // namespace varlune::platform

namespace varlune::platform {

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace varlune::platform
