// Saving a file the user asked for into a folder of theirs without ever
// overwriting one: "qsos-abc.adi", then "qsos-abc (2).adi", and so on.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace varlune::platform {

// A name that is safe to create inside a folder: the last component of
// `suggested` (after any "/" or "\"), without control characters and leading
// dots or blanks; `fallback` when nothing remains.
std::string safe_file_name(std::string_view suggested, std::string_view fallback);

// The n-th candidate for `name` (n from 1): the name itself, then the name
// with " (n)" before its extension ("qsos-abc (2).adi", "notas (3)").
std::string numbered_file_name(std::string_view name, unsigned n);

// Creates `folder` when missing, then a new empty file in it under the first
// free candidate of `name`, and gives its path. An existing file is never
// opened, so two saves at once never share a name. Error: a Spanish reason
// ("no hay permiso para escribir en /home/ana/Descargas").
std::expected<std::filesystem::path, std::string> create_new_file(const std::filesystem::path& folder,
                                                                  std::string_view name);

}  // namespace varlune::platform
