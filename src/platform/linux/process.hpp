// Child processes: start a program with arguments and no terminal, test
// without blocking whether it has ended, terminate it, wait for it, and run a
// program to its end capturing its standard output. Windows gets its own
// implementation of this header; callers see only these types.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varlune::platform {

// A started child process. Move-only. Destroying it releases the handle
// without ending the process (callers that own a long-running child stop it
// explicitly with terminate() and wait()). Not thread-safe: one owner at a
// time.
class ChildProcess {
public:
    // Starts `program` with `args` (argv[1..]), in its own session so that it
    // has no controlling terminal. Working directory, environment, standard
    // input, output and error are inherited; no other descriptor is.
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
    explicit ChildProcess(int pid) : m_pid(static_cast<std::uint32_t>(pid)) {}

    std::uint32_t m_pid = 0;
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

// "<strerror text> (os error N)": how this layer words a system error.
std::string os_error_text(int error_number);

}  // namespace varlune::platform
