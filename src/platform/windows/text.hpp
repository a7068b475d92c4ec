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

// "<the system's message> (os error N)" for a Win32 error code.
std::string error_text(DWORD code = GetLastError());

// One argument quoted by the rules CommandLineToArgvW reads back: backslashes
// are literal except before a quote, quotes are escaped.
std::wstring quote_argument(std::wstring_view arg);
// A whole command line: the program, then each argument, quoted.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace varlune::platform::windows
