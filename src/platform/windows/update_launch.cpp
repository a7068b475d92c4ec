// Windows implementation of platform/update_launch.hpp: the temporary folder,
// a private folder for the downloaded installer, and starting the setup
// program or msiexec so that it outlives this process. Built only by the
// Windows build (the Linux build compiles src/platform/linux/).
#include "platform/update_launch.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace varlune::platform {
namespace {

std::string last_error_text(DWORD code = GetLastError()) {
    wchar_t* buffer = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n > 0 ? std::wstring(buffer, n) : std::wstring();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return std::filesystem::path(text).string() + " (os error " + std::to_string(code) + ")";
}

// One argument quoted by the rules CommandLineToArgvW reads back: backslashes
// are literal except before a quote, quotes are escaped.
std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace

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
            return std::unexpected(last_error_text());
        }
    }
    return std::unexpected(std::string("no se pudo crear una carpeta temporal nueva"));
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, const void* bytes, std::size_t size,
                                                unsigned /*mode: no POSIX bits here*/) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::unexpected(last_error_text());
    }
    const auto* data = static_cast<const char*>(bytes);
    std::size_t written_total = 0;
    while (written_total < size) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - written_total, 1u << 30));
        if (!WriteFile(file, data + written_total, chunk, &written, nullptr)) {
            const std::string error = last_error_text();
            CloseHandle(file);
            return std::unexpected(error);
        }
        written_total += written;
    }
    const bool flushed = FlushFileBuffers(file) != 0;
    const std::string error = flushed ? std::string() : last_error_text();
    CloseHandle(file);
    if (!flushed) {
        return std::unexpected(error);
    }
    return {};
}

// The calling process's environment block with `overrides` set or replaced.
static std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::wstring block;
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* e = current; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
        const std::wstring entry(e);
        const std::wstring name = entry.substr(0, entry.find(L'=', 1));
        const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
            return _wcsicmp(std::filesystem::path(o.first).wstring().c_str(), name.c_str()) == 0;
        });
        if (!replaced) {
            block += entry;
            block.push_back(L'\0');
        }
    }
    if (current != nullptr) {
        FreeEnvironmentStringsW(current);
    }
    for (const auto& [key, value] : overrides) {
        block += std::filesystem::path(key).wstring() + L"=" + std::filesystem::path(value).wstring();
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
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
    std::wstring command_line = quote_argument(executable.wstring());
    for (const auto& arg : args) {
        command_line += L' ';
        command_line += quote_argument(std::filesystem::path(arg).wstring());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring env = environment.empty() ? std::wstring() : environment_block(environment);
    // bInheritHandles FALSE: no handle of this process reaches the installer.
    if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                        env.empty() ? nullptr : env.data(), nullptr, &startup, &process)) {
        return std::unexpected(last_error_text());
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

}  // namespace varlune::platform
