// Handing addresses and files to the desktop's default handlers.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace varlune::platform {

// Opens an address with the default handler ($BROWSER first, like xdg-open).
// The address is passed as one argument, never through a shell.
std::expected<void, std::string> open_address(const std::string& address);
// Shows a file or folder in the file manager (its folder is opened).
std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace varlune::platform
