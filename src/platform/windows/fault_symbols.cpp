// Windows: frames are named by module and offset. The executable's debugging
// information is DWARF (mingw-w64), which the system's symbol library does
// not read; the offset is what a developer resolves with addr2line against
// the build's own executable.
#include "platform/fault_symbols.hpp"

#include "platform/windows/text.hpp"

#include <fmt/format.h>

namespace varlune::platform {

std::vector<std::string> describe_frames(const std::vector<FaultFrame>& frames) {
    std::vector<std::string> lines;
    lines.reserve(frames.size());
    for (const auto& f : frames) {
        lines.push_back(fmt::format("{}+{:#x}", f.module.empty() ? "?" : f.module, f.pc - f.base));
    }
    return lines;
}

std::vector<FaultFrame> current_stack(int skip) {
    void* addresses[64];
    const USHORT n = RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), 64, addresses, nullptr);
    std::vector<FaultFrame> frames;
    for (USHORT i = 0; i < n; ++i) {
        FaultFrame f;
        f.pc = reinterpret_cast<std::uintptr_t>(addresses[i]);
        HMODULE module = nullptr;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(addresses[i]), &module)) {
            f.base = reinterpret_cast<std::uintptr_t>(module);
            wchar_t name[MAX_PATH * 2];
            const DWORD length = GetModuleFileNameW(module, name, static_cast<DWORD>(std::size(name)));
            f.module = windows::narrow(std::wstring_view(name, length));
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

}  // namespace varlune::platform
