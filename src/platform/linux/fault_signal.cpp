// Everything reachable from the signal handler below is async-signal-safe:
// fixed buffers, write/open/read/close, clock_gettime, sigaction, raise. The
// stack's return addresses come from glibc's backtrace(), which is loaded and
// run once at install time so that the handler never loads a library.
#include "platform/fault_signal.hpp"
#include "platform/fixed_text.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace varlune::platform {
namespace {

constexpr std::size_t PATH_CAPACITY = 4096;
constexpr int MAX_FRAMES = 32;
constexpr std::size_t ALT_STACK_SIZE = 64 * 1024;

char g_log_path[PATH_CAPACITY];
// The record's target, copied at installation (the handler reads only this).
char g_log_target[64];
char g_crash_path[PATH_CAPACITY];
std::atomic<bool> g_recorded{false};

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// "[YYYY-MM-DD][HH:MM:SS]" in UTC without gmtime (not async-signal-safe):
// days to civil date by Howard Hinnant's algorithm.
void add_timestamp(FixedText& out) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long seconds = now.tv_sec;
    long days = seconds / 86400;
    long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long doe = days - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long day = doy - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    out.add("[");
    out.add_dec(year, 4);
    out.add("-");
    out.add_dec(month, 2);
    out.add("-");
    out.add_dec(day, 2);
    out.add("][");
    out.add_dec(rest / 3600, 2);
    out.add(":");
    out.add_dec(rest / 60 % 60, 2);
    out.add(":");
    out.add_dec(rest % 60, 2);
    out.add("]");
}

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    default: return "?";
    }
}

struct Frame {
    std::uintptr_t pc = 0;
    std::uintptr_t base = 0;  // where the module's first mapping starts
    char module[256] = {};
};

std::uintptr_t parse_hex(const char*& p, const char* end) {
    std::uintptr_t v = 0;
    while (p < end) {
        const char c = *p;
        int d = -1;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else {
            break;
        }
        v = (v << 4) | static_cast<std::uintptr_t>(d);
        ++p;
    }
    return v;
}

void skip_field(const char*& p, const char* end) {
    while (p < end && *p != ' ') {
        ++p;
    }
    while (p < end && *p == ' ') {
        ++p;
    }
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
// `module_base` and `module_path` carry the last mapping at file offset 0,
// which is where a module's first segment, its load address, lies.
void match_mapping(const char* line, const char* end, Frame* frames, int count, std::uintptr_t& module_base,
                   char* module_path) {
    const char* p = line;
    const std::uintptr_t start = parse_hex(p, end);
    ++p;  // '-'
    const std::uintptr_t stop = parse_hex(p, end);
    skip_field(p, end);  // the rest of the range
    skip_field(p, end);  // perms
    const std::uintptr_t offset = parse_hex(p, end);
    skip_field(p, end);  // offset
    skip_field(p, end);  // dev
    skip_field(p, end);  // inode
    if (p >= end || *p != '/') {
        return;  // anonymous memory, the stack, the heap
    }
    const std::size_t length = static_cast<std::size_t>(end - p);
    const std::size_t n = length < 255 ? length : 255;
    if (offset == 0) {
        module_base = start;
        std::memcpy(module_path, p, n);
        module_path[n] = '\0';
    }
    const bool same_module = std::strncmp(module_path, p, n) == 0 && module_path[n] == '\0';
    for (int i = 0; i < count; ++i) {
        Frame& f = frames[i];
        if (f.module[0] == '\0' && f.pc >= start && f.pc < stop) {
            std::memcpy(f.module, p, n);
            f.module[n] = '\0';
            f.base = same_module ? module_base : start - offset;
        }
    }
}

void find_modules(Frame* frames, int count) {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    static char buffer[8192];
    static char module_path[256];
    module_path[0] = '\0';
    std::uintptr_t module_base = 0;
    std::size_t have = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer + have, sizeof buffer - have);
        if (n <= 0) {
            break;
        }
        have += static_cast<std::size_t>(n);
        std::size_t start = 0;
        for (std::size_t i = 0; i < have; ++i) {
            if (buffer[i] == '\n') {
                match_mapping(buffer + start, buffer + i, frames, count, module_base, module_path);
                start = i + 1;
            }
        }
        std::memmove(buffer, buffer + start, have - start);
        have -= start;
        if (have == sizeof buffer) {
            have = 0;  // a line longer than the buffer: skipped
        }
    }
    ::close(fd);
}

void add_frame(FixedText& out, const Frame& f) {
    if (f.module[0] != '\0') {
        out.add(f.module);
        out.add("+");
        out.add_hex(f.pc - f.base);
    } else {
        out.add("?");
    }
    out.add(" (");
    out.add_hex(f.pc);
    out.add(")");
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (!g_recorded.exchange(true)) {
        static Frame frames[MAX_FRAMES];
        static void* addresses[MAX_FRAMES];
        int count = ::backtrace(addresses, MAX_FRAMES);
        // The faulting instruction itself comes first.
        std::uintptr_t pc = 0;
#if defined(__x86_64__)
        pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
        pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
        // backtrace() starts in this handler; the caller's frames follow the
        // faulting instruction's own address when it finds it, else the
        // handler's two frames (itself and the signal trampoline).
        int after = count < 2 ? count : 2;
        for (int i = 0; i < count; ++i) {
            if (reinterpret_cast<std::uintptr_t>(addresses[i]) == pc) {
                after = i + 1;
                break;
            }
        }
        int n = 0;
        if (pc != 0) {
            frames[n++].pc = pc;
        }
        for (int i = after; i < count && n < MAX_FRAMES; ++i) {
            frames[n++].pc = reinterpret_cast<std::uintptr_t>(addresses[i]);
        }
        if (n == 0) {
            frames[n++].pc = 0;
        }
        find_modules(frames, n);

        static FixedText record;
        add_timestamp(record);
        record.add("[");
        record.add(g_log_target, std::strlen(g_log_target));
        record.add("][ERROR] PANIC: panicked at ");
        add_frame(record, frames[0]);
        record.add(":\n  señal fatal ");
        record.add_dec(sig);
        record.add(" (");
        record.add(signal_name(sig));
        record.add("), dirección ");
        record.add_hex(reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr));
        for (int i = 0; i < n; ++i) {
            record.add("\n  #");
            record.add_dec(i);
            record.add(" ");
            add_frame(record, frames[i]);
        }
        record.add("\n  (funciones y líneas: en el próximo inicio)\n");
        write_all(STDOUT_FILENO, record.data(), record.size());
        if (g_log_path[0] != '\0') {
            const int fd = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                write_all(fd, record.data(), record.size());
                ::close(fd);
            }
        }
        // The crash file: "signal N" then one "pc base module" line per frame.
        if (g_crash_path[0] != '\0') {
            const int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) {
                static FixedText crash;
                crash.add("signal ");
                crash.add_dec(sig);
                crash.add("\n");
                for (int i = 0; i < n; ++i) {
                    crash.add_hex(frames[i].pc);
                    crash.add(" ");
                    crash.add_hex(frames[i].base);
                    crash.add(" ");
                    crash.add(frames[i].module[0] != '\0' ? frames[i].module : "?");
                    crash.add("\n");
                }
                write_all(fd, crash.data(), crash.size());
                ::close(fd);
            }
        }
    }
    errno = saved_errno;
    // The action is back at its default (SA_RESETHAND): the signal ends the
    // process as it would have without this handler (core dump, status).
    ::raise(sig);
}

void copy_path(char* target, const std::filesystem::path& path) {
    const std::string text = path.string();
    const std::size_t n = text.size() < PATH_CAPACITY - 1 ? text.size() : 0;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

struct AltStack {
    void* memory = nullptr;
    AltStack() {
        memory = ::mmap(nullptr, ALT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            memory = nullptr;
            return;
        }
        stack_t st{};
        st.ss_sp = memory;
        st.ss_size = ALT_STACK_SIZE;
        ::sigaltstack(&st, nullptr);
    }
    ~AltStack() {
        if (memory == nullptr) {
            return;
        }
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory, ALT_STACK_SIZE);
    }
};

}  // namespace

void prepare_thread_for_faults() { thread_local AltStack stack; }

void mark_fault_recorded() { g_recorded.store(true); }

void install_fault_signal_handlers(const std::filesystem::path& log_file, const std::filesystem::path& crash_file,
                                   std::string_view log_target) {
    const std::size_t target_size = std::min(log_target.size(), sizeof g_log_target - 1);
    std::memcpy(g_log_target, log_target.data(), target_size);
    g_log_target[target_size] = '\0';
    copy_path(g_log_path, log_file);
    copy_path(g_crash_path, crash_file);
    // The first backtrace() loads the unwinder; done here, never in the handler.
    void* warm[2];
    (void)::backtrace(warm, 2);
    prepare_thread_for_faults();
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) {
        ::sigaction(sig, &action, nullptr);
    }
}

}  // namespace varlune::platform
