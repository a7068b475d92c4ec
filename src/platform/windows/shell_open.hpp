// The system's "open" action (ShellExecuteExW) for the opener and the update
// launcher. Internal to src/platform/windows/.
#pragma once

#include <expected>
#include <string>

namespace varlune::platform::windows {

// Opens `file` (an address, a folder, a program) with the verb "open" and
// the given parameters, detached from this process (nothing waits for it).
// COM is started on the calling thread for the call, as the shell needs it.
// Error: the system's text.
std::expected<void, std::string> shell_open(const std::wstring& file, const std::wstring& parameters = {},
                                            const std::wstring& directory = {});

}  // namespace varlune::platform::windows
