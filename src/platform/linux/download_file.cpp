// New files in the user's folders, created exclusively (O_EXCL).
#include "platform/download_file.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace varlune::platform {
namespace {

// How many numbered names are tried before giving up.
constexpr unsigned MAX_CANDIDATES = 10000;

// The reason for a failed write into `folder`, in the operator's terms.
std::string failure_reason(int error, const std::filesystem::path& folder) {
    // EEXIST can only come from create_directories here, because the open loop handles a taken
    // name itself.
    switch (error) {
    case EACCES:
    case EPERM: return fmt::format("no hay permiso para escribir en {}", folder.string());
    case EROFS: return fmt::format("{} es de solo lectura", folder.string());
    case ENOSPC:
    case EDQUOT: return fmt::format("no queda espacio en el disco de {}", folder.string());
    case ENOTDIR:
    case EEXIST: return fmt::format("{} no es una carpeta", folder.string());
    default: return fmt::format("{} ({})", std::strerror(error), folder.string());
    }
}

}  // namespace

// Example: "a/b/..informe .adi " keeps "..informe .adi " after the last slash, loses its leading
// dots and then its trailing blank, giving "informe .adi".
std::string safe_file_name(std::string_view suggested, std::string_view fallback) {
    if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    std::string name;
    for (char c : suggested) {
        // Bytes from 0x80 up are kept, so UTF-8 letters pass; only control bytes below 0x20 and
        // DEL are dropped.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
            name += c;
        }
    }
    const auto start = name.find_first_not_of(". ");
    // A name made only of dots and blanks, such as "..", becomes empty here and takes the
    // fallback.
    name = start == std::string::npos ? std::string() : name.substr(start);
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    return name.empty() ? std::string(fallback) : name;
}

std::string numbered_file_name(std::string_view name, unsigned n) {
    // n of 0 or 1 gives the name unchanged, so the first candidate is always the plain name.
    if (n <= 1) {
        return std::string(name);
    }
    // The last dot decides: "a.tar.gz" with n = 2 gives "a.tar (2).gz".
    const auto dot = name.rfind('.');
    // A dot at the start is not an extension; safe_file_name removes those.
    const bool has_extension = dot != std::string_view::npos && dot > 0;
    const std::string_view stem = has_extension ? name.substr(0, dot) : name;
    const std::string_view extension = has_extension ? name.substr(dot) : std::string_view{};
    return fmt::format("{} ({}){}", stem, n, extension);
}

std::expected<std::filesystem::path, std::string> create_new_file(const std::filesystem::path& folder,
                                                                  std::string_view name) {
    std::error_code ec;
    // An existing folder is not an error here.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(failure_reason(ec.value(), folder));
    }
    for (unsigned n = 1; n <= MAX_CANDIDATES; ++n) {
        const auto path = folder / numbered_file_name(name, n);
        // O_EXCL fails with EEXIST instead of opening an existing file, so checking and creating a
        // name is one step; the file is left empty and closed for the caller to write by path.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name moves on to the next candidate; any other error ends the search with
        // its reason.
        if (errno != EEXIST) {
            return std::unexpected(failure_reason(errno, folder));
        }
    }
    // Reached when "x.adi" through "x (10000).adi" all exist.
    return std::unexpected(fmt::format("ya hay demasiados archivos llamados {} en {}", name, folder.string()));
}

}  // namespace varlune::platform
