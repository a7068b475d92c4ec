/*
 * Captures the running stack and turns frames into readable lines. current_stack records each
 * return address with the file and load base of its module (via dladdr); describe_frames reports
 * every distinct module once to an offline libdwfl session at that base, then looks up a demangled
 * symbol and a source line per frame, falling back to module plus offset.
 */
#include "platform/fault_symbols.hpp"

#include <fmt/format.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace varlune::platform {
namespace {

// Left null, so dwfl_standard_find_debuginfo searches its default debuginfo locations.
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
    // __cxa_demangle returns a malloc'd buffer, released with std::free; a name that is not
    // mangled (a C function, for one) gives a nonzero status and is returned unchanged.
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string module_and_offset(const FaultFrame& f) {
    // The offset is relative to the module's load base: pc 0x7f0000001234 with base 0x7f0000001000
    // gives "libfoo.so+0x234"; a frame without a module prints "?".
    return fmt::format("{}+{:#x}", f.module.empty() ? "?" : f.module, f.pc - f.base);
}

}  // namespace

std::vector<std::string> describe_frames(const std::vector<FaultFrame>& frames) {
    std::unique_ptr<Dwfl, DwflDeleter> dwfl(dwfl_begin(&OFFLINE_CALLBACKS));
    if (dwfl) {
        dwfl_report_begin(dwfl.get());
        std::map<std::string, std::uintptr_t> reported;
        for (const auto& f : frames) {
            if (!f.module.empty() && !reported.contains(f.module)) {
                reported.emplace(f.module, f.base);
                // An fd of -1 makes libdwfl open the file by its path; later frames of the same
                // module reuse this report and its base.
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
        // A resolved frame reads like "name file:line (module+0x10)"; an unresolved one is just
        // "module+0x10".
        lines.push_back(text.empty() ? module_and_offset(f) : fmt::format("{} ({})", text, module_and_offset(f)));
    }
    return lines;
}

std::vector<FaultFrame> current_stack(int skip) {
    void* addresses[48];
    const int count = ::backtrace(addresses, 48);
    std::vector<FaultFrame> frames;
    // Index 0 is current_stack's own frame, so skip + 1 also drops `skip` of its callers.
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

}  // namespace varlune::platform
