#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace varlune::platform {
namespace {

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/";
}

// XDG variables count only when set to an absolute path.
std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return value;
    }
    return home_dir() / fallback_under_home;
}

}  // namespace

std::filesystem::path local_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path roaming_data_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path temp_dir() {
    if (const char* value = std::getenv("TMPDIR"); value != nullptr && value[0] == '/') {
        return value;
    }
    return "/tmp";
}

std::filesystem::path executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

}  // namespace varlune::platform
