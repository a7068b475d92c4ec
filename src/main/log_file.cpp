#include "main/log_file.hpp"

#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace varlune::log {

namespace {

// Length of the UTF-8 sequence that starts with `lead` (1 for anything that
// is not a lead byte: such bytes are copied one by one).
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    if (lead >= 0xC2 && lead < 0xE0) {
        return 2;
    }
    return 1;
}

// Appends `text` with every character that could start or fake a line of its
// own written as "\u{hex}": C0 controls other than tab (and other than the
// line feed when `keep_line_feeds`), DEL, NEL and the Unicode line and
// paragraph separators. Each kept line feed is followed by two blanks, so
// that a continuation line can never be taken for a record of its own.
void append_escaped(std::string& out, std::string_view text, bool keep_line_feeds) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' && keep_line_feeds) {
            out += "\n  ";
            ++i;
            continue;
        }
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
            ++i;
            continue;
        }
        // A sequence ends at the first byte that does not continue it, so a
        // line break or control after a stray lead byte is still seen.
        const std::size_t longest = std::min(utf8_length(c), text.size() - i);
        std::size_t n = 1;
        while (n < longest && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) {
            ++n;
        }
        const std::string_view seq = text.substr(i, n);
        if (seq == "\xC2\x85") {
            out += "\\u{85}";
        } else if (seq == "\xE2\x80\xA8") {
            out += "\\u{2028}";
        } else if (seq == "\xE2\x80\xA9") {
            out += "\\u{2029}";
        } else {
            out.append(seq);
        }
        i += n;
    }
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message) {
    using namespace std::chrono;
    const auto seconds_since_epoch = floor<seconds>(when);
    const auto day = floor<days>(seconds_since_epoch);
    const year_month_day date{day};
    const hh_mm_ss time{seconds_since_epoch - day};
    std::string line = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   time.hours().count(), time.minutes().count(), time.seconds().count());
    line.reserve(line.size() + target.size() + message.size() + 16);
    append_escaped(line, target, false);
    line += "][";
    line += level_name(level);
    line += "] ";
    append_escaped(line, message, true);
    line += '\n';
    return line;
}

std::expected<std::shared_ptr<LogFile>, std::string> LogFile::open(const std::filesystem::path& folder, bool to_stdout,
                                                                   Clock clock) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(
            fmt::format("no se pudo crear la carpeta de logs {}: {}", platform::path_text(folder), ec.message()));
    }
    auto path = folder / LOG_FILE_NAME;
    std::FILE* file = platform::open_file(path, "ab");
    if (file == nullptr) {
        return std::unexpected(fmt::format("no se pudo abrir {}: {}", platform::path_text(path), std::strerror(errno)));
    }
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    return std::make_shared<LogFile>(std::move(path), file, size > 0 ? static_cast<std::uint64_t>(size) : 0, to_stdout,
                                     std::move(clock));
}

LogFile::LogFile(std::filesystem::path path, std::FILE* file, std::uint64_t size, bool to_stdout, Clock clock)
    : m_path(std::move(path)), m_file(file), m_size(size), m_to_stdout(to_stdout), m_clock(std::move(clock)) {}

LogFile::~LogFile() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

void LogFile::write(Level level, std::string_view target, std::string_view message) {
    const std::string line = format_line(m_clock(), level, target, message);
    std::lock_guard lock(m_mutex);
    if (m_to_stdout) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    // Rotation keeps one file: delete it and start afresh when this line
    // would take it past the limit. A longer line still goes whole into an
    // empty file.
    if (m_size != 0 && m_size + line.size() > LOG_FILE_MAX_SIZE) {
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
        m_file = platform::open_file(m_path, "wb");
        m_size = 0;
    }
    if (m_file == nullptr) {
        // A failed write or rotation loses the line; the caller goes on.
        m_file = platform::open_file(m_path, "ab");
        if (m_file == nullptr) {
            return;
        }
    }
    if (std::fwrite(line.data(), 1, line.size(), m_file) == line.size()) {
        m_size += line.size();
    }
    std::fflush(m_file);
}

}  // namespace varlune::log
