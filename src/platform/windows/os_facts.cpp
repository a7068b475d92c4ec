// Windows: the system's version (RtlGetVersion, which no compatibility shim
// rewrites), the processor and the user's default locale.
#include "platform/os_facts.hpp"

#include "platform/windows/text.hpp"

#include <string>

namespace varlune::platform {
namespace {

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

// Asks RtlGetVersion for major.minor.build, so 10, 0 and 19045 give "10.0.19045"; an empty string
// means the version could not be read.
std::string system_version() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // Only looks up the ntdll already loaded in the process, without loading it; a null handle
    // leaves get_version null.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get_version =
        ntdll != nullptr
            ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
            : nullptr;
    // A nonzero status is a failure, so it also gives the empty string.
    if (get_version == nullptr || get_version(&info) != 0) {
        return "";
    }
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

std::string machine() {
    SYSTEM_INFO info{};
    // The native call reports the real processor even when a 32-bit build runs under emulation on
    // 64-bit Windows.
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64: return "aarch64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    default: return "unknown";
    }
}

}  // namespace

OsFacts os_facts() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    std::string locale;
    // Zero means the call failed, so the locale stays empty.
    if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 0) {
        locale = windows::narrow(name);  // already "es-AR"
    }
    // Covers both a failed call and a name that narrowed to nothing.
    if (locale.empty()) {
        locale = "es";
    }
    return OsFacts{.platform = "windows",
                   .arch = machine(),
                   .family = "windows",
                   .type = "Windows_NT",
                   .version = system_version(),
                   .locale = locale,
                   .exe_extension = "exe"};
}

}  // namespace varlune::platform
