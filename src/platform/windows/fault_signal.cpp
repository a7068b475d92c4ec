// Windows: an unhandled structured exception (access violation, stack
// overflow, illegal instruction, …) and the C run-time's abort end in one
// handler that writes the record prepared in fixed buffers with WriteFile
// only, into the log and the crash file, as the Linux signal handler does.
// Threads reserve stack for it, so a stack overflow still reaches it.
#include "platform/fault_signal.hpp"
#include "platform/fixed_text.hpp"

#include "platform/windows/text.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace varlune::platform {
namespace {

constexpr int MAX_FRAMES = 32;
constexpr ULONG RESERVED_STACK = 64 * 1024;

wchar_t g_log_path[MAX_PATH * 4];
wchar_t g_crash_path[MAX_PATH * 4];
char g_log_target[64];
std::atomic<bool> g_recorded{false};
std::atomic<bool> g_writing{false};

// A UTF-16 module path as UTF-8 (no allocation).
void add_wide(FixedText& out, const wchar_t* s) {
    char utf8[MAX_PATH * 4];
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, utf8, sizeof utf8, nullptr, nullptr);
    if (n > 1) {
        out.add(utf8, static_cast<std::size_t>(n - 1));
    }
}

struct Frame {
    std::uintptr_t pc = 0;
    std::uintptr_t base = 0;
    wchar_t module[MAX_PATH * 2] = {};
};

void find_module(Frame& frame) {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(frame.pc), &module)) {
        frame.base = reinterpret_cast<std::uintptr_t>(module);
        GetModuleFileNameW(module, frame.module, static_cast<DWORD>(std::size(frame.module)));
    }
}

void add_frame(FixedText& out, const Frame& frame) {
    if (frame.module[0] != L'\0') {
        add_wide(out, frame.module);
    } else {
        out.add("?");
    }
    out.add("+");
    out.add_hex(frame.pc - frame.base);
}

void append_to(const wchar_t* path, DWORD disposition, const FixedText& text, bool append) {
    if (path[0] == L'\0') {
        return;
    }
    HANDLE file = CreateFileW(path, append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

const char* code_name(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_BREAKPOINT: return "EXCEPTION_BREAKPOINT";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
    case 0x40000015: return "abort";  // STATUS_FATAL_APP_EXIT, this layer's code for abort()
    default: return "?";
    }
}

// The record and the crash file for a fault with `code` at `address`.
void record_fault(DWORD code, std::uintptr_t address) {
    if (g_recorded.load() || g_writing.exchange(true)) {
        return;
    }
    static Frame frames[MAX_FRAMES];
    void* addresses[MAX_FRAMES];
    const USHORT captured = RtlCaptureStackBackTrace(0, MAX_FRAMES, addresses, nullptr);
    int n = 0;
    if (address != 0) {
        frames[n++].pc = address;
    }
    // The frames after the faulting address (the handler's own come first).
    int after = 0;
    for (int i = 0; i < captured; ++i) {
        if (reinterpret_cast<std::uintptr_t>(addresses[i]) == address) {
            after = i + 1;
            break;
        }
    }
    for (int i = after; i < captured && n < MAX_FRAMES; ++i) {
        frames[n++].pc = reinterpret_cast<std::uintptr_t>(addresses[i]);
    }
    for (int i = 0; i < n; ++i) {
        find_module(frames[i]);
    }

    static FixedText record;
    SYSTEMTIME now{};
    GetSystemTime(&now);
    record.add("[");
    record.add_dec(now.wYear, 4);
    record.add("-");
    record.add_dec(now.wMonth, 2);
    record.add("-");
    record.add_dec(now.wDay, 2);
    record.add("][");
    record.add_dec(now.wHour, 2);
    record.add(":");
    record.add_dec(now.wMinute, 2);
    record.add(":");
    record.add_dec(now.wSecond, 2);
    record.add("][");
    record.add(g_log_target);
    record.add("][ERROR] PANIC: panicked at ");
    if (n > 0) {
        add_frame(record, frames[0]);
    } else {
        record.add("?");
    }
    record.add(":\n  excepción fatal ");
    record.add_hex(code);
    record.add(" (");
    record.add(code_name(code));
    record.add("), dirección ");
    record.add_hex(address);
    for (int i = 0; i < n; ++i) {
        record.add("\n  #");
        record.add_dec(static_cast<unsigned long>(i));
        record.add(" ");
        add_frame(record, frames[i]);
    }
    record.add("\n  (funciones y líneas: en el próximo inicio)\n");
    DWORD written = 0;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) {
        WriteFile(out, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    }
    append_to(g_log_path, OPEN_ALWAYS, record, true);

    static FixedText crash;
    // As a signed number, which the crash file's reader takes.
    crash.add("signal ");
    const auto as_int = static_cast<std::int32_t>(code);
    if (as_int < 0) {
        crash.add("-");
        crash.add_dec(static_cast<unsigned long>(-static_cast<std::int64_t>(as_int)));
    } else {
        crash.add_dec(static_cast<unsigned long>(as_int));
    }
    crash.add("\n");
    for (int i = 0; i < n; ++i) {
        crash.add_hex(frames[i].pc);
        crash.add(" ");
        crash.add_hex(frames[i].base);
        crash.add(" ");
        if (frames[i].module[0] != L'\0') {
            add_wide(crash, frames[i].module);
        } else {
            crash.add("?");
        }
        crash.add("\n");
    }
    append_to(g_crash_path, CREATE_ALWAYS, crash, false);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    const DWORD code = info != nullptr && info->ExceptionRecord != nullptr ? info->ExceptionRecord->ExceptionCode : 0;
    const auto address = info != nullptr && info->ExceptionRecord != nullptr
                             ? reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress)
                             : 0;
    record_fault(code, address);
    // The system ends the process as it would have without this filter.
    return EXCEPTION_CONTINUE_SEARCH;
}

// abort() raises SIGABRT first: a fault not recorded yet (one outside
// std::terminate) is recorded here, then the run-time ends the process.
void on_abort(int) { record_fault(0x40000015, 0); }

void copy_path(wchar_t* target, std::size_t capacity, const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    const std::size_t n = text.size() < capacity - 1 ? text.size() : 0;
    std::wmemcpy(target, text.data(), n);
    target[n] = L'\0';
}

}  // namespace

void mark_fault_recorded() { g_recorded.store(true); }

void install_fault_signal_handlers(const std::filesystem::path& log_file, const std::filesystem::path& crash_file,
                                   std::string_view log_target) {
    const std::size_t target_size = std::min(log_target.size(), sizeof g_log_target - 1);
    std::memcpy(g_log_target, log_target.data(), target_size);
    g_log_target[target_size] = '\0';
    copy_path(g_log_path, std::size(g_log_path), log_file);
    copy_path(g_crash_path, std::size(g_crash_path), crash_file);
    prepare_thread_for_faults();
    // No dialog of the system's own ("… has stopped working"): the record is
    // the report.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(on_unhandled_exception);
    std::signal(SIGABRT, on_abort);
}

void prepare_thread_for_faults() {
    ULONG reserve = RESERVED_STACK;
    SetThreadStackGuarantee(&reserve);
}

}  // namespace varlune::platform
