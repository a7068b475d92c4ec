// What the updater needs of the operating system: a new private folder for an
// installer, and starting an installer that outlives this process.
// Windows gets its own implementation of this header. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace varlune::platform {

// Creates a new folder, readable by this user only, named `prefix` plus
// random characters, inside `parent`. Error: the system's text.
std::expected<std::filesystem::path, std::string> create_private_folder(const std::filesystem::path& parent,
                                                                        const std::string& prefix);

// Writes `bytes` to a new file `path` (it must not exist) with the given
// permission bits, and flushes it to disk. Error: the system's text.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, const void* bytes, std::size_t size,
                                                unsigned mode);

// Starts `program` with `args` fully detached: its own session (no
// terminal), standard streams on /dev/null, no descriptor of this process,
// not a child of this process (so it lives on after this process ends and
// nothing needs to wait for it). `environment` sets or replaces variables of
// the inherited environment (TMPDIR for an installer, say). Succeeds once the
// program has been executed; error when it could not be started (the
// system's text).
std::expected<void, std::string> start_detached(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace varlune::platform
