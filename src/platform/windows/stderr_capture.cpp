// Windows: an anonymous pipe becomes the process's standard error, both the
// C library's descriptor 2 and STD_ERROR_HANDLE (what child processes are
// given); a reader thread splits what arrives into lines. Programs started
// later may hold the write end, so the destructor does not wait for the end
// of the pipe: it cancels the reader's blocking read.
#include "platform/stderr_capture.hpp"

#include "platform/line_delivery.hpp"
#include "platform/windows/text.hpp"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace varlune::platform {

struct StandardErrorCapture::State {
    HANDLE read_end = nullptr;
    HANDLE saved_handle = nullptr;   // the original STD_ERROR_HANDLE, when there was no descriptor 2
    int saved_fd = -1;               // a copy of the original descriptor 2
    HANDLE reader_thread = nullptr;  // for CancelSynchronousIo
    HANDLE thread_ready = nullptr;   // set once reader_thread is known
    std::atomic<bool> stopping{false};
    std::atomic<bool> done{false};
    LineHandler on_line;
    std::thread reader;

    void run() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(read_end, buffer, sizeof buffer, &n, nullptr)) {
                // ERROR_BROKEN_PIPE: every writer has gone; ERROR_OPERATION_ABORTED:
                // the destructor cancelled the read.
                if (GetLastError() != ERROR_OPERATION_ABORTED || stopping) {
                    break;
                }
                continue;
            }
            pending.append(buffer, n);
            deliver_lines(pending, false, on_line);
        }
        deliver_lines(pending, true, on_line);
    }
};

std::expected<std::unique_ptr<StandardErrorCapture>, std::string> StandardErrorCapture::start(
    LineHandler on_line, std::function<void()> on_thread_start) {
    auto state = std::make_unique<State>();
    state->on_line = std::move(on_line);
    // The read end stays this process's; the write end is inheritable so
    // that programs started with inheritance write into the log too.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!CreatePipe(&state->read_end, &write_end, &inherit, 0)) {
        return std::unexpected(windows::error_text());
    }
    SetHandleInformation(state->read_end, HANDLE_FLAG_INHERIT, 0);
    state->thread_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const int write_fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_TEXT);
    if (state->thread_ready == nullptr || write_fd < 0) {
        const std::string error = windows::error_text();
        if (write_fd < 0) {
            CloseHandle(write_end);
        } else {
            _close(write_fd);
        }
        CloseHandle(state->read_end);
        if (state->thread_ready != nullptr) {
            CloseHandle(state->thread_ready);
        }
        return std::unexpected(error);
    }
    std::fflush(stderr);
    state->saved_fd = _dup(2);
    state->saved_handle = GetStdHandle(STD_ERROR_HANDLE);
    // _dup2 copies the pipe's handle into descriptor 2; write_fd (and with
    // it write_end) is closed after, so descriptor 2 holds the only copy.
    if (_dup2(write_fd, 2) != 0) {
        const std::string error = windows::error_text();
        _close(write_fd);
        CloseHandle(state->read_end);
        CloseHandle(state->thread_ready);
        if (state->saved_fd >= 0) {
            _close(state->saved_fd);
        }
        return std::unexpected(error);
    }
    _close(write_fd);
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    State* raw = state.get();
    state->reader = std::thread([raw, on_thread_start = std::move(on_thread_start)] {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &raw->reader_thread, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        SetEvent(raw->thread_ready);
        if (on_thread_start) {
            on_thread_start();
        }
        raw->run();
        raw->done = true;
    });
    return std::unique_ptr<StandardErrorCapture>(new StandardErrorCapture(std::move(state)));
}

StandardErrorCapture::StandardErrorCapture(std::unique_ptr<State> state) : m_state(std::move(state)) {}

StandardErrorCapture::~StandardErrorCapture() {
    State& st = *m_state;
    std::fflush(stderr);
    // Standard error goes back to where it pointed, which closes this
    // process's write end of the pipe.
    if (st.saved_fd >= 0) {
        _dup2(st.saved_fd, 2);
        _close(st.saved_fd);
        SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
    } else {
        _close(2);  // there was no standard error
        SetStdHandle(STD_ERROR_HANDLE, st.saved_handle);
    }
    // Other processes may still hold the write end: the reader's blocking
    // read is cancelled until it ends (a cancel before the read starts has
    // nothing to cancel, hence the loop).
    st.stopping = true;
    WaitForSingleObject(st.thread_ready, INFINITE);
    while (!st.done) {
        CancelSynchronousIo(st.reader_thread);
        Sleep(10);
    }
    st.reader.join();
    CloseHandle(st.reader_thread);
    CloseHandle(st.thread_ready);
    CloseHandle(st.read_end);
}

}  // namespace varlune::platform
