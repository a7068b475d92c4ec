// Per-user folders and the program's own location.
#pragma once

#include <filesystem>

namespace varlune::platform {

// Per-user local application data ($XDG_DATA_HOME, default ~/.local/share).
std::filesystem::path local_data_dir();
// Per-user roaming application data ($XDG_CONFIG_HOME, default ~/.config).
std::filesystem::path roaming_data_dir();
// Per-user cache ($XDG_CACHE_HOME, default ~/.cache).
std::filesystem::path cache_dir();
// The user's download folder: $XDG_DOWNLOAD_DIR, else the XDG_DOWNLOAD_DIR
// line of user-dirs.dirs in the roaming folder (what the desktop's
// xdg-user-dirs keeps, often localised: ~/Descargas), else ~/Downloads.
// Not created here.
std::filesystem::path download_dir();
// The temporary folder ($TMPDIR, default /tmp).
std::filesystem::path temp_dir();
// The folder that holds the running executable.
std::filesystem::path executable_dir();
// The running executable itself.
std::filesystem::path executable_path();

}  // namespace varlune::platform
