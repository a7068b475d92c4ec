// Windows folders: the known folders of the user's profile (%APPDATA% for
// roaming data, %LOCALAPPDATA% for local data and the cache), the temporary
// folder (GetTempPathW: %TMP%, %TEMP%, else the profile's own) and the
// running executable.
#include "platform/folders.hpp"

#include "platform/windows/text.hpp"

#include <knownfolders.h>
#include <shlobj.h>

namespace varlune::platform {
namespace {

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path)) && path != nullptr) {
        folder = path;
    }
    CoTaskMemFree(path);
    return folder;
}

}  // namespace

std::filesystem::path local_data_dir() { return known_folder(FOLDERID_LocalAppData); }

std::filesystem::path roaming_data_dir() { return known_folder(FOLDERID_RoamingAppData); }

std::filesystem::path cache_dir() { return known_folder(FOLDERID_LocalAppData); }

std::filesystem::path temp_dir() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(static_cast<DWORD>(std::size(buffer)), buffer);
    if (n == 0 || n >= std::size(buffer)) {
        return local_data_dir() / L"Temp";
    }
    std::filesystem::path path(std::wstring(buffer, n));
    // "C:\Users\x\AppData\Local\Temp\" → without the final separator.
    return path.has_filename() ? path : path.parent_path();
}

std::filesystem::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

}  // namespace varlune::platform
