// Text at the Windows API's edge: the host speaks UTF-8, the W functions
// UTF-16; system errors are worded as on Linux, "<text> (os error N)".
// Internal to src/platform/windows/.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varlune::platform::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// A path from UTF-8 text, and a path's UTF-8 text, whatever the process's
// code page.
inline std::filesystem::path utf8_path(std::string_view utf8) { return std::filesystem::path(widen(utf8)); }
inline std::string path_utf8(const std::filesystem::path& path) { return narrow(path.native()); }

// "<the system's message> (os error N)" for a Win32 error code.
std::string error_text(DWORD code = GetLastError());

// One argument quoted by the rules CommandLineToArgvW reads back: backslashes
// are literal except before a quote, quotes are escaped.
std::wstring quote_argument(std::wstring_view arg);
// A whole command line: the program, then each argument, quoted.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace varlune::platform::windows
