/*
 * Turns stack frames into readable log lines and carries a crash's stack over to the next run.
 * current_stack captures addresses with their module path and load base, and read_crash_file
 * parses the same frame data back from a file. describe_frames resolves each frame offline into a
 * function name and source line, falling back to module plus offset. report_previous_crash
 * combines the last two at start-up and deletes the file once it is logged.
 */
#include "main/fault_symbols.hpp"

#include "main/log.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace varlune {
namespace {

char* debuginfo_path = nullptr;
const Dwfl_Callbacks OFFLINE_CALLBACKS = {
    dwfl_build_id_find_elf,
    dwfl_standard_find_debuginfo,
    dwfl_offline_section_address,
    &debuginfo_path,
};

struct DwflDeleter {
    void operator()(Dwfl* d) const { dwfl_end(d); }
};

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string module_and_offset(const FaultFrame& f) {
    return fmt::format("{}+{:#x}", f.module.empty() ? "?" : f.module, f.pc - f.base);
}

}  // namespace

std::vector<std::string> describe_frames(const std::vector<FaultFrame>& frames) {
    std::unique_ptr<Dwfl, DwflDeleter> dwfl(dwfl_begin(&OFFLINE_CALLBACKS));
    if (dwfl) {
        dwfl_report_begin(dwfl.get());
        // Each module is reported once, at the base of its first frame, so the session knows where
        // every module was loaded before any address is looked up.
        std::map<std::string, std::uintptr_t> reported;
        for (const auto& f : frames) {
            if (!f.module.empty() && !reported.contains(f.module)) {
                reported.emplace(f.module, f.base);
                dwfl_report_elf(dwfl.get(), f.module.c_str(), f.module.c_str(), -1, f.base, false);
            }
        }
        dwfl_report_end(dwfl.get(), nullptr, nullptr);
    }
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FaultFrame& f = frames[i];
        // A return address points after its call.
        const Dwarf_Addr lookup = i == 0 || f.pc == 0 ? f.pc : f.pc - 1;
        std::string text;
        Dwfl_Module* module = dwfl && !f.module.empty() ? dwfl_addrmodule(dwfl.get(), lookup) : nullptr;
        if (module != nullptr) {
            GElf_Off offset = 0;
            GElf_Sym sym{};
            if (const char* name = dwfl_module_addrinfo(module, lookup, &offset, &sym, nullptr, nullptr, nullptr)) {
                text = demangle(name);
            }
            if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
                int number = 0;
                if (const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
                    text += fmt::format("{}{}:{}", text.empty() ? "" : " en ", file, number);
                }
            }
        }
        // With base 0x400000 and pc 0x401234, an unresolved frame prints as its module path
        // followed by +0x1234. A resolved frame prints its name and file:line, followed by that
        // text in parentheses.
        lines.push_back(text.empty() ? module_and_offset(f) : fmt::format("{} ({})", text, module_and_offset(f)));
    }
    return lines;
}

std::vector<FaultFrame> current_stack(int skip) {
    void* addresses[48];
    const int count = ::backtrace(addresses, 48);
    std::vector<FaultFrame> frames;
    // Starting at skip + 1 leaves out this function's own frame as well as `skip` callers. At most
    // 48 addresses are captured, and a frame that dladdr cannot place keeps an empty module.
    for (int i = skip + 1; i < count; ++i) {
        FaultFrame f;
        f.pc = reinterpret_cast<std::uintptr_t>(addresses[i]);
        Dl_info info{};
        if (::dladdr(addresses[i], &info) != 0 && info.dli_fname != nullptr) {
            f.module = info.dli_fname;
            f.base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

std::optional<RecordedCrash> read_crash_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    RecordedCrash crash;
    std::string word;
    // A file that opens but lacks the "signal" header still yields a crash, with no frames, so the
    // caller reports and removes it instead of meeting it again on the next start.
    if (!(in >> word >> crash.signal) || word != "signal") {
        return RecordedCrash{};
    }
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string pc, base;
        FaultFrame f;
        if (!(fields >> pc >> base)) {
            continue;
        }
        // The rest of the line after pc and base is the module path, which may contain spaces. A
        // "?" stands for no module, and lines without both hex fields are skipped.
        std::getline(fields >> std::ws, f.module);
        if (f.module == "?") {
            f.module.clear();
        }
        f.pc = std::strtoull(pc.c_str(), nullptr, 16);
        f.base = std::strtoull(base.c_str(), nullptr, 16);
        crash.frames.push_back(std::move(f));
    }
    return crash;
}

void report_previous_crash(const std::filesystem::path& crash_file) {
    const auto crash = read_crash_file(crash_file);
    if (!crash) {
        return;
    }
    std::string text = fmt::format("PANIC: la ejecución anterior terminó por la señal {}; su pila:", crash->signal);
    const auto lines = describe_frames(crash->frames);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += fmt::format("\n#{} {}", i, lines[i]);
    }
    log::write(log::Level::Error, log::TARGET_HOST, text);
    std::error_code ec;
    // Removal errors are ignored. Deleting the file after logging it is what keeps one crash from
    // being reported again on every later start.
    std::filesystem::remove(crash_file, ec);
}

}  // namespace varlune
