/*
 * Resolves per-user folders the XDG way: an environment variable counts only when it holds an
 * absolute path, otherwise a fixed subfolder of the home folder is used. The download folder also
 * consults user-dirs.dirs under the config folder, and the executable's location comes from
 * /proc/self/exe.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace varlune::platform {
namespace {

// HOME first, then the password database entry for the real user, then "/" so a path is always
// returned.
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

// The value of `variable` in a user-dirs.dirs file: lines of the form
// XDG_DOWNLOAD_DIR="$HOME/Descargas" or XDG_DOWNLOAD_DIR="/absolute/path"
// (the only two forms the format allows).
std::optional<std::filesystem::path> user_dirs_entry(const std::filesystem::path& file, std::string_view variable) {
    std::ifstream in(file);
    std::string line;
    const std::string key = std::string(variable) + "=\"";
    while (std::getline(in, line)) {
        // The size check rejects a line that is only the key with its opening quote, whose last
        // character would otherwise pass as the closing quote.
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') {
            continue;
        }
        // Drops the key and the closing quote: XDG_DOWNLOAD_DIR="$HOME/Descargas" yields
        // $HOME/Descargas.
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.starts_with("$HOME")) {
            // "/Descargas" becomes home / "Descargas"; an empty rest is the home folder itself;
            // "$HOMEX" is skipped. The leading slash is dropped because appending an absolute path
            // with operator/ would replace the home folder.
            const std::string rest = value.substr(5);
            if (!rest.empty() && rest[0] != '/') {
                continue;
            }
            return rest.empty() ? home_dir() : home_dir() / rest.substr(1);
        }
        if (value.starts_with('/')) {
            return std::filesystem::path(value);
        }
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path download_dir() {
    if (const char* value = std::getenv("XDG_DOWNLOAD_DIR"); value != nullptr && value[0] == '/') {
        return value;
    }
    // Read only when the variable itself is unset or relative.
    if (auto entry = user_dirs_entry(roaming_data_dir() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR")) {
        return *entry;
    }
    return home_dir() / "Downloads";
}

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
    // An empty path on failure, which executable_dir passes on as another empty path.
    return ec ? std::filesystem::path() : path;
}

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

}  // namespace varlune::platform
