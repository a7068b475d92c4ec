// Windows: addresses and files go to the system's "open" action (the
// default browser, Explorer); a file is shown selected in its folder with
// "explorer /select,".
#include "platform/desktop_open.hpp"

#include "platform/windows/shell_open.hpp"
#include "platform/windows/text.hpp"

namespace varlune::platform {

std::expected<void, std::string> open_address(const std::string& address) {
    if (auto opened = windows::shell_open(windows::widen(address)); !opened) {
        return std::unexpected("no se pudo abrir la dirección: " + opened.error());
    }
    return {};
}

std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& path) {
    std::error_code ec;
    std::expected<void, std::string> opened;
    if (std::filesystem::is_directory(path, ec)) {
        opened = windows::shell_open(path.native());
    } else {
        opened = windows::shell_open(L"explorer.exe", L"/select," + windows::quote_argument(path.native()));
    }
    if (!opened) {
        return std::unexpected("no se pudo mostrar la carpeta: " + opened.error());
    }
    return {};
}

}  // namespace varlune::platform
