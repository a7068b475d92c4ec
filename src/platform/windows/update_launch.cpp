// Windows: a private folder for the downloaded installer, and starting the
// setup program or msiexec through the system's "open" action so that it
// outlives this process and may ask for elevation.
#include "platform/update_launch.hpp"

#include "platform/windows/shell_open.hpp"
#include "platform/windows/text.hpp"

#include <bcrypt.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varlune::platform {
std::expected<std::filesystem::path, std::string> create_private_folder(const std::filesystem::path& parent,
                                                                        const std::string& prefix) {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char random[12];
        if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
            return std::unexpected(std::string("no se pudo obtener azar del sistema"));
        }
        std::string name = prefix;
        for (unsigned char r : random) {
            name.push_back(ALPHABET[r % (sizeof ALPHABET - 1)]);
        }
        const auto folder = parent / name;
        // The user's temporary folder already belongs to the user alone; a new
        // folder inherits its access rights.
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            return folder;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::unexpected(windows::error_text());
        }
    }
    return std::unexpected(std::string("no se pudo crear una carpeta temporal nueva"));
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, const void* bytes, std::size_t size,
                                                unsigned /*mode: no POSIX bits here*/) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::unexpected(windows::error_text());
    }
    const auto* data = static_cast<const char*>(bytes);
    std::size_t written_total = 0;
    while (written_total < size) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - written_total, 1u << 30));
        if (!WriteFile(file, data + written_total, chunk, &written, nullptr)) {
            const std::string error = windows::error_text();
            CloseHandle(file);
            return std::unexpected(error);
        }
        written_total += written;
    }
    const bool flushed = FlushFileBuffers(file) != 0;
    const std::string error = flushed ? std::string() : windows::error_text();
    CloseHandle(file);
    if (!flushed) {
        return std::unexpected(error);
    }
    return {};
}

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                const std::vector<std::pair<std::string, std::string>>& environment) {
    // "msiexec" is the system's own program; anything else is the installer
    // written by the updater, started by its full path.
    std::filesystem::path executable = program;
    if (program == "msiexec") {
        wchar_t system[MAX_PATH + 1];
        const UINT n = GetSystemDirectoryW(system, MAX_PATH + 1);
        executable = std::filesystem::path(std::wstring(system, n)) / L"msiexec.exe";
    }
    std::wstring parameters;
    for (const auto& arg : args) {
        if (!parameters.empty()) {
            parameters += L' ';
        }
        parameters += windows::quote_argument(windows::widen(arg));
    }
    // The system's "open" action, so that an installer that asks for
    // elevation gets the consent prompt. It passes this process's environment
    // on, so the requested variables are set here for the call and put back
    // after it.
    static std::mutex environment_lock;
    std::lock_guard lock(environment_lock);
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
    for (const auto& [key, value] : environment) {
        const std::wstring name = windows::widen(key);
        const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
        std::optional<std::wstring> previous;
        if (size > 0) {
            std::wstring text(size, L'\0');
            const DWORD n = GetEnvironmentVariableW(name.c_str(), text.data(), size);
            text.resize(n);
            previous = text;
        }
        saved.emplace_back(name, previous);
        SetEnvironmentVariableW(name.c_str(), windows::widen(value).c_str());
    }
    auto opened = windows::shell_open(executable.native(), parameters);
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }
    return opened;
}

}  // namespace varlune::platform
