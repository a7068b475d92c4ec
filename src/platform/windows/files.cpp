#include "platform/files.hpp"

#include "platform/windows/text.hpp"

#include <cstdio>
#include <string>

namespace varlune::platform {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    // "N": not inherited by the programs the host starts.
    const std::wstring wide_mode = windows::widen(mode) + L"N";
    return _wfopen(path.c_str(), wide_mode.c_str());
}

}  // namespace varlune::platform
