/*
 * Asks the shell to open a file, folder or address with its registered handler through
 * ShellExecuteExW, with COM initialized on the calling thread around the call and any failure
 * turned into the system's error text.
 */
#include "platform/windows/shell_open.hpp"

#include "platform/windows/text.hpp"

#include <objbase.h>
#include <shellapi.h>

namespace varlune::platform::windows {

std::expected<void, std::string> shell_open(const std::wstring& file, const std::wstring& parameters,
                                            const std::wstring& directory) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No dialog of the shell's own: the caller words the error.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool opened = ShellExecuteExW(&info) != FALSE;
    // The last error is read before CoUninitialize, which could overwrite the thread's last-error
    // value.
    const DWORD error = opened ? 0 : GetLastError();
    // S_FALSE (COM already initialized on this thread) also counts as success and needs its own
    // CoUninitialize; a failed initialization, such as a different apartment mode, is not
    // balanced.
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    if (!opened) {
        return std::unexpected(error_text(error));
    }
    return {};
}

}  // namespace varlune::platform::windows
