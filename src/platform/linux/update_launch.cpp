/*
 * Helpers that prepare and start an update. One makes a uniquely named private folder, one writes
 * a new file that must not exist yet and removes it again on failure, and one starts a program
 * detached with all standard streams on the null device. Errors are given as the system's text
 * alone.
 */
#include "platform/update_launch.hpp"

#include "platform/process.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace varlune::platform {
namespace {

// Unlike os_error_text, this adds no " (os error N)" suffix.
std::string system_text(int error) { return std::strerror(error); }

}  // namespace

std::expected<std::filesystem::path, std::string> create_private_folder(const std::filesystem::path& parent,
                                                                        const std::string& prefix) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the six X's in `pattern` in place, so on success `pattern` is the name of
    // the created folder.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(system_text(errno));
    }
    return std::filesystem::path(pattern);
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, const void* bytes, std::size_t size,
                                                unsigned mode) {
    // O_EXCL makes the open fail if anything already exists at `path`, so an existing file is
    // never overwritten. `mode` is still reduced by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        return std::unexpected(system_text(errno));
    }
    const auto* p = static_cast<const char*>(bytes);
    std::size_t left = size;
    // write may take fewer bytes than asked, so the loop advances by what was written until
    // nothing is left.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return std::unexpected(system_text(error));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data is flushed to disk before the file counts as written. A failure here also removes
    // the file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return std::unexpected(system_text(error));
    }
    return {};
}

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                const std::vector<std::pair<std::string, std::string>>& environment) {
    ProgramStart start;
    start.program = program;
    start.args = args;
    start.environment = environment;
    // A detached start gives pid 0, and only success or failure is used here.
    start.detached = true;
    start.standard_input = StreamTarget::null();
    start.standard_output = StreamTarget::null();
    start.standard_error = StreamTarget::null();
    auto started = start_program(start);
    if (!started) {
        // The updater shows the system's text alone.
        const std::string& text = started.error();
        // When the suffix is missing, rfind gives npos and the whole text is kept. Otherwise "No
        // such file or directory (os error 2)" becomes "No such file or directory".
        return std::unexpected(text.substr(0, text.rfind(" (os error ")));
    }
    return {};
}

}  // namespace varlune::platform
