#include "platform/files.hpp"

#include <string>

namespace varlune::platform {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    // "e": O_CLOEXEC, so the programs the host starts do not inherit it.
    const std::string with_close_on_exec = std::string(mode) + "e";
    return std::fopen(path.c_str(), with_close_on_exec.c_str());
}

}  // namespace varlune::platform
