// The one way this host starts a program (start_program in process.hpp).
// Everything the child needs is prepared before fork; between fork and exec
// the child makes only async-signal-safe calls, because other threads of the
// host may have held locks (the allocator's among them) at the moment of the
// fork. The child closes every descriptor above standard error itself:
// libraries of the host (the HTTP server of the sign-in bridge, WebKit, GLib)
// open descriptors without close-on-exec, and none of them may reach a
// browser, a file manager or an installer.
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace varlune::platform {
namespace {

// Owned texts and the null-terminated pointer array over them that exec wants.
class TextVector {
public:
    void add(std::string text) { m_texts.push_back(std::move(text)); }
    char* const* pointers() {
        m_pointers.clear();
        for (std::string& t : m_texts) {
            m_pointers.push_back(t.data());
        }
        m_pointers.push_back(nullptr);
        return m_pointers.data();
    }

private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;
};

// The host's environment with the start's variables set or replaced.
TextVector child_environment(const ProgramStart& start) {
    TextVector env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : start.environment) {
            replaced = replaced || key == name;
        }
        if (!replaced) {
            env.add(std::string(entry));
        }
    }
    for (const auto& [key, value] : start.environment) {
        std::string entry;
        entry.reserve(key.size() + 1 + value.size());
        entry.append(key).append(1, '=').append(value);
        env.add(std::move(entry));
    }
    return env;
}

// The program's path: as given, or the first executable of that name in PATH
// when the start asks for a search and the name has no "/".
std::expected<std::string, int> resolve_program(const ProgramStart& start) {
    const std::string name = start.program.string();
    if (name.empty()) {
        return std::unexpected(ENOENT);
    }
    if (!start.search_path || name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        if (dir.empty()) {
            dir.assign(1, '.');
        }
        std::string candidate;
        candidate.reserve(dir.size() + 1 + name.size());
        candidate.append(dir).append(1, '/').append(name);
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        dirs.remove_prefix(colon + 1);
    }
    return std::unexpected(ENOENT);
}

// Child side, async-signal-safe only from here to exec.
[[noreturn]] void fail_in_child(int report_fd, int error) {
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

void connect_stream(const StreamTarget& target, int standard_fd, int report_fd) {
    if (target.kind == StreamTarget::Kind::Inherit) {
        return;
    }
    int fd = target.fd;
    if (target.kind == StreamTarget::Kind::Null) {
        fd = ::open("/dev/null", standard_fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (fd < 0) {
            fail_in_child(report_fd, errno);
        }
    }
    if (fd == standard_fd) {
        // Already in place; make sure it survives exec.
        ::fcntl(fd, F_SETFD, 0);
        return;
    }
    if (::dup2(fd, standard_fd) < 0) {
        fail_in_child(report_fd, errno);
    }
    if (target.kind == StreamTarget::Kind::Null) {
        ::close(fd);
    }
}

// Closes every descriptor above standard error except `keep` (the report
// pipe, which closes itself on exec).
void close_other_descriptors(int keep, int fallback_limit) {
    const auto close_span = [fallback_limit](unsigned from, unsigned to) {
        if (from > to) {
            return;
        }
        if (::close_range(from, to, 0) == 0) {
            return;
        }
        // Kernels before 5.9 have no close_range.
        const unsigned last = to < static_cast<unsigned>(fallback_limit) ? to : fallback_limit - 1;
        for (unsigned fd = from; fd <= last; ++fd) {
            ::close(static_cast<int>(fd));
        }
    };
    close_span(STDERR_FILENO + 1, static_cast<unsigned>(keep) - 1);
    close_span(static_cast<unsigned>(keep) + 1, ~0U);
}

[[noreturn]] void run_child(const ProgramStart& start, const char* program, char* const* argv, char* const* envp,
                            int report_fd, pid_t host, int fallback_limit) {
    // Signals: nothing blocked (toolkits block signals in their threads),
    // every action at its default (an ignored SIGPIPE or SIGTERM would
    // otherwise stay ignored across exec).
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            ::sigaction(sig, &default_action, nullptr);
        }
    }
    if (start.end_with_host) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The host may have died before the signal was asked for.
        if (::getppid() != host) {
            ::_exit(127);
        }
    }
    connect_stream(start.standard_input, STDIN_FILENO, report_fd);
    connect_stream(start.standard_output, STDOUT_FILENO, report_fd);
    connect_stream(start.standard_error, STDERR_FILENO, report_fd);
    close_other_descriptors(report_fd, fallback_limit);
    ::execve(program, argv, envp);
    fail_in_child(report_fd, errno);
}

std::expected<int, std::string> wait_reaped(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected(os_error_text(errno));
        }
    }
    return 0;
}

}  // namespace

std::expected<int, std::string> start_program(const ProgramStart& start) {
    auto program = resolve_program(start);
    if (!program) {
        return std::unexpected(os_error_text(program.error()));
    }
    TextVector argv;
    argv.add(*program);
    for (const auto& a : start.args) {
        argv.add(a);
    }
    TextVector envp = child_environment(start);
    char* const* argv_pointers = argv.pointers();
    char* const* envp_pointers = envp.pointers();
    rlimit limit{};
    const int fallback_limit =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;

    // The child writes exec's errno here; a successful exec closes the pipe
    // (close-on-exec) without writing, so an empty read means the program runs.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    const pid_t host = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(os_error_text(error));
    }
    if (pid == 0) {
        ::close(report[0]);
        ::setsid();
        if (start.detached) {
            // The intermediate process ends at once; the program becomes an
            // orphan that the system adopts, so nobody here waits for it.
            const pid_t grandchild = ::fork();
            if (grandchild < 0) {
                fail_in_child(report[1], errno);
            }
            if (grandchild > 0) {
                ::_exit(0);
            }
        }
        run_child(start, program->c_str(), argv_pointers, envp_pointers, report[1], host, fallback_limit);
    }
    ::close(report[1]);
    int exec_error = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (start.detached) {
        (void)wait_reaped(pid);  // the intermediate process
    }
    if (n == static_cast<ssize_t>(sizeof exec_error)) {
        if (!start.detached) {
            (void)wait_reaped(pid);
        }
        return std::unexpected(os_error_text(exec_error));
    }
    return start.detached ? 0 : static_cast<int>(pid);
}

}  // namespace varlune::platform
