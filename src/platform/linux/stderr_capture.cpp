/*
 * Sends this process's standard error, and that of every program it starts afterwards, into a pipe
 * whose read end a reader thread drains. The thread passes the text it reads to deliver_lines with
 * `on_line`. start() swaps descriptor 2 for the pipe's write end and keeps a private copy of the
 * old one. The destructor puts the old descriptor back, wakes the reader through an eventfd and
 * joins it before closing what the reader uses.
 */
#include "platform/stderr_capture.hpp"

#include "platform/line_delivery.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <thread>

namespace varlune::platform {

// Owned by the StandardErrorCapture object. The reader thread holds a raw pointer to it, which
// stays valid because the destructor joins the thread before the State is freed.
struct StandardErrorCapture::State {
    int read_end = -1;
    int stop = -1;          // eventfd: the destructor asks the reader to end
    int saved_stderr = -1;  // the original descriptor 2
    LineHandler on_line;
    std::thread reader;

    void run() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{read_end, POLLIN, 0}, {stop, POLLIN, 0}};
            // The poll has no time limit, so the thread sleeps until the pipe has data, ends, or
            // the stop eventfd is signalled. EINTR retries the poll, and any other failure ends
            // the loop.
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            // Stop is checked only after the pipe is read. Data and stop arriving in the same
            // wake-up still give one read of up to 4096 bytes before the loop ends.
            const bool stopping = (fds[1].revents & POLLIN) != 0;
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(read_end, buffer, sizeof buffer);
                if (n > 0) {
                    pending.append(buffer, static_cast<std::size_t>(n));
                    deliver_lines(pending, false, on_line);
                } else if (n == 0) {
                    break;
                }
            }
            if (stopping) {
                break;
            }
        }
        // Whatever remains in `pending` after the loop is passed on once more, this time with the
        // final flag set.
        deliver_lines(pending, true, on_line);
    }
};

std::expected<std::unique_ptr<StandardErrorCapture>, std::string> StandardErrorCapture::start(
    LineHandler on_line, std::function<void()> on_thread_start) {
    auto state = std::make_unique<State>();
    state->on_line = std::move(on_line);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    state->read_end = fds[0];
    state->stop = ::eventfd(0, EFD_CLOEXEC);
    // The saved copy is numbered 3 or above and is close-on-exec, so started programs never see
    // the real standard error. If it fails it stays -1, and the destructor then closes descriptor
    // 2 instead.
    state->saved_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    // dup2 leaves the new descriptor 2 without close-on-exec: the processes
    // WebKit starts inherit it, which is the point.
    if (state->stop < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
        // errno is saved first because the close calls below may overwrite it.
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        if (state->stop >= 0) {
            ::close(state->stop);
        }
        if (state->saved_stderr >= 0) {
            ::close(state->saved_stderr);
        }
        return std::unexpected(os_error_text(error));
    }
    ::close(fds[1]);
    State* raw = state.get();
    state->reader = std::thread([raw, on_thread_start = std::move(on_thread_start)] {
        if (on_thread_start) {
            on_thread_start();
        }
        raw->run();
    });
    return std::unique_ptr<StandardErrorCapture>(new StandardErrorCapture(std::move(state)));
}

StandardErrorCapture::StandardErrorCapture(std::unique_ptr<State> state) : m_state(std::move(state)) {}

StandardErrorCapture::~StandardErrorCapture() {
    // Descriptor 2 goes back to where it pointed; other processes may still
    // hold the pipe's write end, so the reader is told to end rather than
    // waiting for the end of the pipe.
    if (m_state->saved_stderr >= 0) {
        ::dup2(m_state->saved_stderr, STDERR_FILENO);
        ::close(m_state->saved_stderr);
    } else {
        ::close(STDERR_FILENO);
    }
    // Writing 1 to the eventfd makes it readable, which wakes the reader's poll even if other
    // processes still keep the pipe open.
    const std::uint64_t one = 1;
    (void)!::write(m_state->stop, &one, sizeof one);
    if (m_state->reader.joinable()) {
        m_state->reader.join();
    }
    ::close(m_state->stop);
    ::close(m_state->read_end);
}

}  // namespace varlune::platform
