// Linux child processes: the child gets its own session (no controlling
// terminal) and inherits only the standard descriptors. Long-running children
// (ChildProcess) are also tied to the host's life: they get SIGTERM when the
// host dies without stopping them, so a crash never leaves a rigctld holding
// the serial port and TCP port 4532.
#include "platform/linux/process.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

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

// Owns a posix_spawn file-actions object and attribute set for one start.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attr);
        // A new session: the child has no controlling terminal and does not
        // receive the terminal's signals meant for the host.
        posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSID);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t* actions() { return &m_actions; }
    posix_spawnattr_t* attr() { return &m_attr; }

private:
    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attr{};
};

// The program path and a null-terminated argv over owned copies of the
// arguments, ready before a child is started.
class ArgumentVector {
public:
    ArgumentVector(const std::filesystem::path& program, const std::vector<std::string>& args)
        : m_program(program.string()), m_args(args) {
        m_argv.reserve(m_args.size() + 2);
        m_argv.push_back(m_program.data());
        for (std::string& arg : m_args) {
            m_argv.push_back(arg.data());
        }
        m_argv.push_back(nullptr);
    }
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    const char* program() const { return m_program.c_str(); }
    char* const* argv() { return m_argv.data(); }

private:
    std::string m_program;
    std::vector<std::string> m_args;
    std::vector<char*> m_argv;
};

std::expected<int, std::string> spawn_with(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           SpawnSetup& setup) {
    // Descriptors of the host (sockets, the log file, pipes of other runs)
    // must not leak into the child.
    posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);

    ArgumentVector command(program, args);
    pid_t pid = 0;
    // posix_spawn (not posix_spawnp): the path is used as given, never
    // searched for in PATH.
    int rc = posix_spawn(&pid, command.program(), setup.actions(), setup.attr(), command.argv(), environ);
    if (rc != 0) {
        return std::unexpected(os_error_text(rc));
    }
    return pid;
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
    // posix_spawn cannot ask for a parent-death signal, so this start forks
    // and sets it up in the child before exec. Everything the child needs is
    // prepared here: between fork and exec only async-signal-safe calls are
    // allowed, because other threads of the host may hold locks.
    ArgumentVector command(program, args);

    // The child writes exec's errno here; a successful exec closes the pipe
    // (O_CLOEXEC) without writing, so an empty read means the program runs.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    const pid_t host = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return std::unexpected(os_error_text(error));
    }
    if (pid == 0) {
        close(report[0]);
        setsid();
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The host may have died before the signal was asked for.
        if (getppid() != host) {
            _exit(127);
        }
        // Descriptors of the host (sockets, the log file, pipes of other
        // runs) must not leak into the child; the report pipe closes on exec.
        if (report[1] > 3) {
            close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
        }
        close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
        // execv (not execvp): the path is used as given, never searched for in PATH.
        execv(command.program(), command.argv());
        const int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int exec_error = 0;
    ssize_t n = 0;
    do {
        n = read(report[0], &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof exec_error)) {
        (void)wait_pid_blocking(pid);
        return std::unexpected(os_error_text(exec_error));
    }
    return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)), m_exit_code(std::exchange(other.m_exit_code, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        m_pid = std::exchange(other.m_pid, 0);
        m_exit_code = std::exchange(other.m_exit_code, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() = default;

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
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(setup.actions(), fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(setup.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto pid = spawn_with(program, args, setup);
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
    auto code = wait_pid_blocking(*pid);
    if (!code) {
        return std::unexpected(code.error());
    }
    if (read_error != 0) {
        return std::unexpected(os_error_text(read_error));
    }
    run.exit_code = *code;
    return run;
}

}  // namespace varlune::platform
