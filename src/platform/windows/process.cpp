// Windows child processes. Every start goes through one CreateProcessW with
// an explicit list of the handles the child inherits (its three standard
// streams, nothing else of the host), no console window, and the host's
// environment with the requested changes. Long-running children
// (ChildProcess: rigctld.exe) alone join a job object that kills its members
// when its last handle closes, which happens when the host ends in any way;
// the installer and the desktop's handlers never join it.
#include "platform/process.hpp"
#include "common/try.hpp"
#include "platform/folders.hpp"
#include "platform/windows/text.hpp"

#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>
#include <utility>

namespace varlune::platform {
namespace {

using windows::error_text;
using windows::widen;

// Windows has no request to end that a program without a window receives:
// terminate() ends the process at once and reports the code a Linux child
// ended by SIGTERM reports, so callers see one code on both systems.
constexpr DWORD TERMINATED_EXIT_CODE = 128 + 15;

// The host's job: every member is killed when the host ends (its handle is
// never closed, so the system closes it with the process).
HANDLE host_job() {
    static const HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (created != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        return created;
    }();
    return job;
}

// The calling process's environment block with `overrides` set or replaced
// (names compare without case, as Windows does).
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::wstring block;
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* e = current; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
        const std::wstring entry(e);
        const std::wstring name = entry.substr(0, entry.find(L'=', 1));
        const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
            return _wcsicmp(widen(o.first).c_str(), name.c_str()) == 0;
        });
        if (!replaced) {
            block += entry;
            block.push_back(L'\0');
        }
    }
    if (current != nullptr) {
        FreeEnvironmentStringsW(current);
    }
    for (const auto& [key, value] : overrides) {
        block += widen(key) + L"=" + widen(value);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

struct OwnedHandle {
    HANDLE h = nullptr;
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : h(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};

// An inheritable duplicate of the handle a stream target names; null when
// there is none (a host without that standard stream).
std::expected<HANDLE, std::string> stream_handle(const StreamTarget& target, DWORD standard) {
    HANDLE source = nullptr;
    switch (target.kind) {
    case StreamTarget::Kind::Null: {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
        if (nul == INVALID_HANDLE_VALUE) {
            return std::unexpected(error_text());
        }
        return nul;
    }
    case StreamTarget::Kind::Descriptor: source = reinterpret_cast<HANDLE>(_get_osfhandle(target.fd)); break;
    case StreamTarget::Kind::Inherit: source = GetStdHandle(standard); break;
    }
    if (source == nullptr || source == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        // A console pseudo-handle of an older system cannot be duplicated:
        // the child simply goes without that stream.
        return nullptr;
    }
    return copy;
}

// The program a start names: used as given, or looked up in PATH (with
// ".exe" added when it has no extension) for a bare name with search_path.
std::expected<std::filesystem::path, std::string> resolve_program(const ProgramStart& start) {
    const std::wstring& name = start.program.native();
    if (!start.search_path || name.find_first_of(L"\\/:") != std::wstring::npos) {
        return start.program;
    }
    wchar_t found[MAX_PATH * 4];
    const DWORD n = SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(std::size(found)), found, nullptr);
    if (n == 0 || n >= std::size(found)) {
        return std::unexpected(error_text(ERROR_FILE_NOT_FOUND));
    }
    return std::filesystem::path(std::wstring(found, n));
}

struct Started {
    DWORD pid = 0;
    HANDLE process = nullptr;
};

std::expected<Started, std::string> start(const ProgramStart& start) {
    const auto program = TRY(resolve_program(start));
    std::wstring command = windows::command_line(program, start.args);
    std::wstring environment = environment_block(start.environment);

    HANDLE streams[3] = {};
    const StreamTarget* targets[3] = {&start.standard_input, &start.standard_output, &start.standard_error};
    const DWORD standards[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    OwnedHandle owned[3];
    for (int i = 0; i < 3; ++i) {
        const HANDLE handle = TRY(stream_handle(*targets[i], standards[i]));
        streams[i] = handle;
        owned[i].h = handle;
    }
    // Only these handles reach the child, whatever else of the host is
    // inheritable.
    std::vector<HANDLE> inherited;
    for (HANDLE h : streams) {
        if (h != nullptr && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
            inherited.push_back(h);
        }
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto storage = std::make_unique<unsigned char[]>(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        return std::unexpected(error_text());
    }
    struct AttributesGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributesGuard() { DeleteProcThreadAttributeList(list); }
    } guard{attributes};
    if (!inherited.empty() &&
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        return std::unexpected(error_text());
    }

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = streams[0];
    info.StartupInfo.hStdOutput = streams[1];
    info.StartupInfo.hStdError = streams[2];
    info.lpAttributeList = attributes;

    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (start.detached) {
        flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    } else {
        flags |= CREATE_NO_WINDOW;
    }
    // Joins the job before it runs a single instruction.
    if (start.end_with_host) {
        flags |= CREATE_SUSPENDED;
    }
    // Wine now and then loses a new process while it starts: the child ends
    // before it has reported itself started, before the program's own code
    // runs, and CreateProcessW fails with ERROR_INTERNAL_ERROR. Such a start
    // is tried again; every other failure is reported at once.
    constexpr int START_ATTEMPTS = 3;
    PROCESS_INFORMATION process{};
    DWORD failure = ERROR_INTERNAL_ERROR;
    for (int attempt = 0; attempt < START_ATTEMPTS && failure == ERROR_INTERNAL_ERROR; ++attempt) {
        // CreateProcessW may write into the command line it is given.
        std::wstring command_copy = command;
        failure = CreateProcessW(program.c_str(), command_copy.data(), nullptr, nullptr, !inherited.empty(), flags,
                                 environment.data(), nullptr, &info.StartupInfo, &process)
                      ? ERROR_SUCCESS
                      : GetLastError();
    }
    if (failure != ERROR_SUCCESS) {
        return std::unexpected(error_text(failure));
    }
    if (start.end_with_host) {
        const HANDLE job = host_job();
        if (job == nullptr || !AssignProcessToJobObject(job, process.hProcess)) {
            const std::string error = error_text();
            TerminateProcess(process.hProcess, TERMINATED_EXIT_CODE);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            return std::unexpected(error);
        }
        ResumeThread(process.hThread);
    }
    CloseHandle(process.hThread);
    return Started{process.dwProcessId, process.hProcess};
}

std::expected<int, std::string> wait_for(HANDLE process) {
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
        return std::unexpected(error_text());
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) {
        return std::unexpected(error_text());
    }
    return static_cast<int>(code);
}

}  // namespace

std::expected<int, std::string> start_program(const ProgramStart& program) {
    const auto started = TRY(start(program));
    CloseHandle(started.process);
    return program.detached ? 0 : static_cast<int>(started.pid);
}

std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args) {
    ProgramStart request;
    request.program = program;
    request.args = args;
    request.end_with_host = true;
    const auto started = TRY(start(request));
    return ChildProcess(static_cast<int>(started.pid), started.process);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)),
      m_handle(std::exchange(other.m_handle, nullptr)),
      m_exit_code(std::exchange(other.m_exit_code, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        end_and_reap();
        m_pid = std::exchange(other.m_pid, 0);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_exit_code = std::exchange(other.m_exit_code, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { end_and_reap(); }

void ChildProcess::end_and_reap() noexcept {
    if (m_handle == nullptr) {
        return;
    }
    if (!m_exit_code) {
        try {
            (void)terminate();
            (void)wait();
        } catch (...) {
            // Out of memory while wording an error: the job still ends it with the host.
        }
    }
    CloseHandle(m_handle);
    m_handle = nullptr;
}

std::expected<std::optional<int>, std::string> ChildProcess::try_wait() {
    if (m_exit_code) {
        return m_exit_code;
    }
    if (m_handle == nullptr) {
        return std::unexpected(std::string("no hay proceso"));
    }
    switch (WaitForSingleObject(m_handle, 0)) {
    case WAIT_TIMEOUT: return std::optional<int>{};
    case WAIT_OBJECT_0: {
        DWORD code = 0;
        if (!GetExitCodeProcess(m_handle, &code)) {
            return std::unexpected(error_text());
        }
        m_exit_code = static_cast<int>(code);
        return m_exit_code;
    }
    default: return std::unexpected(error_text());
    }
}

std::expected<void, std::string> ChildProcess::terminate() {
    if (m_handle == nullptr) {
        return std::unexpected(std::string("no hay proceso"));
    }
    if (m_exit_code) {
        return std::unexpected(error_text(ERROR_PROCESS_ABORTED));
    }
    if (auto ended = try_wait(); ended && ended->has_value()) {
        return std::unexpected(error_text(ERROR_PROCESS_ABORTED));
    }
    if (!TerminateProcess(m_handle, TERMINATED_EXIT_CODE)) {
        // Ended on its own in the meantime: nothing left to do.
        if (WaitForSingleObject(m_handle, 0) == WAIT_OBJECT_0) {
            return {};
        }
        return std::unexpected(error_text());
    }
    return {};
}

std::expected<int, std::string> ChildProcess::wait() {
    if (m_exit_code) {
        return *m_exit_code;
    }
    if (m_handle == nullptr) {
        return std::unexpected(std::string("no hay proceso"));
    }
    auto code = wait_for(m_handle);
    if (code) {
        m_exit_code = *code;
    }
    return code;
}

std::expected<CapturedRun, std::string> run_and_capture(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, nullptr, 0)) {
        return std::unexpected(error_text());
    }
    OwnedHandle reader(read_end);
    const int write_fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), 0);
    if (write_fd < 0) {
        CloseHandle(write_end);
        return std::unexpected(os_error_text(errno));
    }
    ProgramStart request;
    request.program = program;
    request.args = args;
    request.standard_output = StreamTarget::descriptor(write_fd);
    request.standard_error = StreamTarget::null();
    auto started = start(request);
    _close(write_fd);  // the child holds its own copy
    if (!started) {
        return std::unexpected(started.error());
    }
    OwnedHandle process(started->process);

    CapturedRun run;
    char buffer[16384];
    DWORD read_error = 0;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(read_end, buffer, sizeof buffer, &n, nullptr)) {
            const DWORD error = GetLastError();
            if (error != ERROR_BROKEN_PIPE) {
                read_error = error;
            }
            break;
        }
        if (n == 0) {
            break;
        }
        run.standard_output.append(buffer, n);
    }
    CloseHandle(reader.h);
    reader.h = nullptr;
    const int code = TRY(wait_for(process.h));
    if (read_error != 0) {
        return std::unexpected(error_text(read_error));
    }
    run.exit_code = code;
    return run;
}

std::string run_again(const std::vector<std::string>& args) {
    ProgramStart request;
    request.program = executable_path();
    request.args = args;
    request.standard_input = StreamTarget::inherit();
    auto started = start(request);
    if (!started) {
        return started.error();
    }
    CloseHandle(started->process);
    std::exit(0);
}

}  // namespace varlune::platform

namespace varlune::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return {argv, argv + argc};
    }
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        args.push_back(windows::narrow(wide[i]));
    }
    LocalFree(wide);
    return args;
}

}  // namespace varlune::platform
