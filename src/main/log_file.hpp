// The log's writer: one line per record, "[date][time][target][LEVEL] message",
// UTC, to standard output and to "Varlune Desktop.log", which is deleted and
// started afresh when it would grow past LOG_FILE_MAX_SIZE. One lock guards
// the file, its size and the rotation; every line is flushed. The file is
// opened close-on-exec.
#pragma once

#include "common/log.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace varlune::log {

inline constexpr std::uint64_t LOG_FILE_MAX_SIZE = 2'000'000;
inline constexpr std::string_view LOG_FILE_NAME = "Varlune Desktop.log";

// "[2025-03-14][18:05:09][target][INFO] message\n", the time in UTC. A line
// break in the message is kept, and every line after the first starts with
// two blanks (a continuation line: no record begins with a blank). Other
// control characters, in the message and the target, are written as
// "\u{hex}", so that no text (a page's, a library's) can forge a record.
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message);

class LogFile final : public Sink {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Creates the folder and opens (appending) the file in it. Error: the
    // system's reason, for the fatal start-up message.
    static std::expected<std::shared_ptr<LogFile>, std::string> open(const std::filesystem::path& folder,
                                                                     bool to_stdout = true,
                                                                     Clock clock = std::chrono::system_clock::now);
    ~LogFile() override;

    void write(Level level, std::string_view target, std::string_view message) override;
    const std::filesystem::path& path() const { return m_path; }

    LogFile(std::filesystem::path path, std::FILE* file, std::uint64_t size, bool to_stdout, Clock clock);

private:
    std::mutex m_mutex;
    std::filesystem::path m_path;
    std::FILE* m_file;
    std::uint64_t m_size;
    bool m_to_stdout;
    Clock m_clock;
};

}  // namespace varlune::log
