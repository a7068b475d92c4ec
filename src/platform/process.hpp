// Child processes: start a program with arguments and no terminal, test
// without blocking whether it has ended, terminate it, wait for it, and run a
// program to its end capturing its standard output. Each OS implements this
// header; callers see only these types.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varlune::platform {

// Where one of a started program's standard streams goes.
struct StreamTarget {
    enum class Kind { Inherit, Null, Descriptor };
    Kind kind = Kind::Inherit;
    int fd = -1;  // Kind::Descriptor: this descriptor of the host

    static StreamTarget inherit() { return {}; }
    static StreamTarget null() { return {Kind::Null, -1}; }
    static StreamTarget descriptor(int fd) { return {Kind::Descriptor, fd}; }
};

// Everything about one program start. The one way this host starts a
// program: the child runs in its own session (no controlling terminal) with
// no signal blocked and every signal at its default action, and holds only
// standard input, output and error: every other descriptor is closed in the
// child before exec, whatever flags the host's libraries gave it.
struct ProgramStart {
    // Used as given. With `search_path`, a name without "/" is looked up in
    // PATH (the desktop's handlers); never otherwise.
    std::filesystem::path program;
    std::vector<std::string> args;  // argv[1..]; argv[0] is the program
    bool search_path = false;
    // Variables set or replaced in the child's environment; the rest of the
    // host's environment is passed on unchanged.
    std::vector<std::pair<std::string, std::string>> environment;
    StreamTarget standard_input;
    StreamTarget standard_output;
    StreamTarget standard_error;
    // The child gets SIGTERM when the thread that started it ends (which
    // includes the host dying without stopping it).
    bool end_with_host = false;
    // Not a child of this process: it lives on after the host and nobody
    // waits for it (started through an intermediate process that exits).
    bool detached = false;
};

// Starts the program. Succeeds once it has been executed (a program that
// cannot be executed is an error, not a child that exits 127) and gives its
// pid, or 0 for a detached start. Error: the system's text,
// "<strerror> (os error N)". Any thread.
std::expected<int, std::string> start_program(const ProgramStart& start);

// A started child process. Move-only. Destroying one whose process has not
// been waited for ends it (terminate, then wait), so a child is never left
// running or unreaped by a path that drops it; callers that stop a child in
// order call terminate() and wait() themselves. Not thread-safe: one owner at
// a time.
class ChildProcess {
public:
    // Starts `program` with `args` (argv[1..]) through start_program: its own
    // session, only the standard descriptors, which are inherited with the
    // working directory and the environment.
    // The child is asked to end (SIGTERM) if the thread that started it ends
    // first, which includes the host dying without stopping it: start
    // long-running children from a thread that outlives them.
    // Error: the system's text.
    static std::expected<ChildProcess, std::string> spawn(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    std::uint32_t pid() const { return m_pid; }

    // Non-blocking: the exit code once the process has ended, std::nullopt
    // while it runs. A process ended by a signal reports 128 + the signal
    // number, as shells do. Error: the system's text.
    std::expected<std::optional<int>, std::string> try_wait();

    // Asks the process to end (SIGTERM) and, when it has not ended after a
    // short grace period, kills it (SIGKILL). Error when the process had
    // already ended or cannot be signalled.
    std::expected<void, std::string> terminate();

    // Blocks until the process has ended; gives its exit code.
    std::expected<int, std::string> wait();

private:
    explicit ChildProcess(int pid, void* handle = nullptr) : m_pid(static_cast<std::uint32_t>(pid)), m_handle(handle) {}
    void end_and_reap() noexcept;

    std::uint32_t m_pid = 0;
    // The system's handle of the process where it has one (Windows; null on
    // Linux, where the pid is the handle until the process is reaped).
    void* m_handle = nullptr;
    // Set once the process has been reaped; the kernel may then reuse the
    // pid, so no signal is sent after that.
    std::optional<int> m_exit_code;
};

struct CapturedRun {
    int exit_code = 0;            // 128 + signal number when ended by a signal
    std::string standard_output;  // raw bytes
};

// Runs `program` with `args` to its end, without a terminal, collecting its
// standard output; standard error is discarded. No time limit.
// Error: the system's text when it cannot be started or waited for.
std::expected<CapturedRun, std::string> run_and_capture(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args);

// Replaces the running program with a new run of its own executable, given
// `args` (argv[1..]): on Linux the process image is replaced (same pid); on
// Windows a new process starts and this one ends. Returns only when that
// failed, with the system's text.
std::string run_again(const std::vector<std::string>& args);

// The program's arguments, argv[0] first, as UTF-8 text: main's own on Linux;
// on Windows read from the wide command line (main's are in the ANSI code
// page, which cannot hold every character).
std::vector<std::string> program_arguments(int argc, char** argv);

// "<strerror text> (os error N)": how this layer words a system error.
std::string os_error_text(int error_number);

}  // namespace varlune::platform
