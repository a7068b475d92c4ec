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
// The temporary folder ($TMPDIR, default /tmp).
std::filesystem::path temp_dir();
// The folder that holds the running executable.
std::filesystem::path executable_dir();
// The running executable itself.
std::filesystem::path executable_path();

}  // namespace varlune::platform
