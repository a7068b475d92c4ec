// File names as the host's text (UTF-8) and files opened through the C
// library by wide or narrow name, as the OS names files. Each OS implements
// open_file; the conversions are the same everywhere.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace varlune::platform {

// The path as UTF-8 text: for messages, the log and UTF-8 interfaces such as
// SQLite's file names. (path::string() would use the ANSI code page on
// Windows and throws for a name it cannot express.)
inline std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The path named by UTF-8 text.
inline std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// std::fopen with `mode` ("ab", "wb", "rb", …) for any file name, the handle
// never inherited by the programs the host starts. nullptr on failure, with
// errno set.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

}  // namespace varlune::platform
